// One row per format. A format joins the library with its own files and one
// line here.
#include "frame/format_ops.h"

#include "block/block.h"
#include "formats/awd.h"
#include "formats/raster.h"
#include "formats/xif.h"
#include "frame/record.h"
#include "tiff/tiff.h"

namespace lum {

const format_ops *format_ops_for(uint32_t format) {
    switch (format) {
    case LUM_FORMAT_RAW: return &raw_ops;
    case LUM_FORMAT_BLOCK: return &blk_ops;
    case LUM_FORMAT_TIFF: return &tiff_ops;
    case LUM_FORMAT_RESERVED4:
    case LUM_FORMAT_RESERVED5: return &reserved_ops;
    case LUM_FORMAT_GIF: return &gif_ops;
    case LUM_FORMAT_PCX: return &pcx_ops;
    case LUM_FORMAT_BMP: return &bmp_ops;
    case LUM_FORMAT_DCX: return &dcx_ops;
    case LUM_FORMAT_TGA: return &tga_ops;
    case LUM_FORMAT_JFIF: return &jfif_ops;
    case LUM_FORMAT_AWD: return &awd_ops;
    case LUM_FORMAT_XIF: return &xif_ops;
    default: return nullptr;
    }
}

}  // namespace lum
