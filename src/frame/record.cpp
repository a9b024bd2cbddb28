#include "frame/record.h"

#include <cerrno>

#include "platform/mem.h"
#include "tiff/tiff.h"

namespace lum {

void release_record(fct_entry *e) {
    int saved = errno;
    if (e->table_offsets) mem_free(e->table_offsets);
    if (e->text_offsets) mem_free(e->text_offsets);
    e->table_offsets = e->text_offsets = nullptr;
    if (e->info.compression == LUM_COMP_JPEG && e->info.compression_param.jpeg) {
        jpeg_info *jpeg = e->info.compression_param.jpeg;
        if (jpeg->header) mem_free(jpeg->header);
        jpeg->header = nullptr;
        mem_free(jpeg);
        e->info.compression_param.jpeg = nullptr;
    }
    if (e->dcx.dcx_offsets) mem_free(e->dcx.dcx_offsets);
    e->dcx.dcx_offsets = nullptr;
    errno = saved;
}

void release_format_state(fct_entry *e) {
    int saved = errno;
    if (e->format == LUM_FORMAT_TIFF) tiff_finish(e);
    release_record(e);
    errno = saved;
}

uint64_t row_bytes(const image_info &info, uint32_t format) {
    uint64_t bits = uint64_t(info.width) * info.bits_per_sample[0] * info.samples_per_pixel;
    if (format == LUM_FORMAT_XIF) return (bits + 31) / 32 * 4;
    return (bits + 7) / 8;
}

}  // namespace lum
