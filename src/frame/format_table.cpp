// One row per format. A format joins the library with its own files and one
// line here.
#include "block/block.h"
#include "frame/format_ops.h"

namespace lum {

namespace {
// A format recognised but not served: every operation is refused.
constexpr format_ops unserved_ops{};
}  // namespace

const format_ops *format_ops_for(uint32_t format) {
    switch (format) {
    case LUM_FORMAT_BLOCK:
        return &blk_ops;
    case LUM_FORMAT_RAW:
    case LUM_FORMAT_TIFF:
    case LUM_FORMAT_RESERVED4:
    case LUM_FORMAT_RESERVED5:
    case LUM_FORMAT_GIF:
    case LUM_FORMAT_PCX:
    case LUM_FORMAT_BMP:
    case LUM_FORMAT_DCX:
    case LUM_FORMAT_TGA:
    case LUM_FORMAT_JFIF:
    case LUM_FORMAT_AWD:
    case LUM_FORMAT_XIF:
        return &unserved_ops;
    default:
        return nullptr;
    }
}

}  // namespace lum
