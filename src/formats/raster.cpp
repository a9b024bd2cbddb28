// What the GIF, TGA, JFIF, BMP, PCX and DCX descriptors share: their state,
// the offset read of their stored data, and the fields every reader sets.
#include <cerrno>
#include <cstring>

#include "formats/raster.h"
#include "platform/file.h"
#include "platform/mem.h"

namespace lum {

raster_state *raster_state_of(fct_entry *e) {
    if (!e->state) e->state = mem_alloc(1, sizeof(raster_state));
    return static_cast<raster_state *>(e->state);
}

void raster_release(fct_entry *e) {
    auto *s = static_cast<raster_state *>(e->state);
    if (!s) return;
    if (s->dcx_offsets) mem_free(s->dcx_offsets);
    if (s->stage) mem_free(s->stage);
    mem_free(s);
    e->state = nullptr;
}

int raster_close(fct_entry *e) {
    raster_release(e);
    return 0;
}

int raster_open_single(fct_entry *e) {
    e->page_count = 1;
    return 0;
}

int raster_read_at(fct_entry *e, int64_t data_offset, void *buffer, uint32_t start,
                   uint32_t count, int32_t *got, int32_t *remaining) {
    *got = 0;
    int64_t pos = data_offset + int64_t(start);
    // These formats' data offsets are 32-bit.
    if (pos < 0 || uint64_t(pos) > FILE_REACH_32) return LUM_E_SEEK_RANGE;
    uint32_t n = 0;
    int status = file_read_at(&e->file, uint32_t(pos), buffer, count, &n);
    if (status) return status;
    *got = int32_t(n);
    // The frame lets a read that starts inside the data run past its end, so
    // what remains may be negative.
    *remaining = int32_t(int64_t(e->data_size) - int64_t(start) - int64_t(n));
    return 0;
}

void raster_defaults(image_info *info, uint32_t format) {
    info->version = 4;
    info->subfile_type = 0;
    info->x_res_num = info->y_res_num = 100;
    info->x_res_den = info->y_res_den = 1;
    info->res_unit = 2;
    info->rotation_quarters = info->rotation = info->mirrored = 0;
    info->data_byte_order = 0x4949;
    info->fill_order = 1;
    info->compression = LUM_COMP_NONE;
    info->file_format = format;
}

int gif_put_info(fct_entry *, uint16_t, image_info *, put_options *) { return 0; }

int gif_write(fct_entry *, const void *, uint32_t, uint16_t, int8_t, int32_t *written) {
    *written = 0;
    return 0;
}

}  // namespace lum

namespace lum {

int raster_create(fct_entry *) { return 0; }

int single_next_page(fct_entry *e, uint16_t *page) {
    const auto *s = static_cast<const raster_state *>(e->state);
    *page = s && s->image == image_stage::rows ? 1 : 0;
    return 0;
}

}  // namespace lum
