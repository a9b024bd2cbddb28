// BMP writing: one uncompressed image, the headers and palette first, then
// the caller's row blocks placed from the end of the pixel data towards its
// start, so that the file comes out bottom-up.
#include <cerrno>
#include <cstring>

#include "formats/raster.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/mem.h"

namespace lum {

namespace {
constexpr uint32_t BMP_HEADERS = 54;
// Row bytes and the data offset travel in 16-bit halves of the record, used
// as signed values.
constexpr uint32_t BMP_MAX_ROW_BYTES = 0x7FFC;
constexpr uint32_t BMP_MAX_DATA_OFFSET = 0x7FFF;

uint32_t pixels_per_metre(uint32_t num, uint32_t den) { return num / (den ? den : 1) * 39; }
}  // namespace

int bmp_put_header(fct_entry *e, uint16_t page, image_info *info, put_options *) {
    // A BMP file holds one image: a second page would replace the first.
    if (page != 0) return LUM_E_PAGE_RANGE;
    const uint32_t bit_count = (info->bits_per_sample[0] * info->samples_per_pixel) & 0xFFFF;
    const uint64_t row = (uint64_t(bit_count) * info->width + 31) / 32 * 4;
    if (row == 0 || row > BMP_MAX_ROW_BYTES) return LUM_E_UNSUPPORTED_IMAGE;
    const uint32_t row_bytes = uint32_t(row);
    const uint32_t palette_bytes = info->colour.palette.colormap_bytes;
    if (palette_bytes > BMP_MAX_DATA_OFFSET - BMP_HEADERS) return LUM_E_UNSUPPORTED_IMAGE;
    if (palette_bytes != 0 && !info->colour.palette.colormap_buf) return EINVAL;
    const uint32_t data_offset = BMP_HEADERS + palette_bytes;
    const uint64_t image_size = uint64_t(row_bytes) * info->height;
    if (image_size + data_offset > 0x7FFFFFFF) return LUM_E_UNSUPPORTED_IMAGE;
    raster_state *s = raster_state_of(e);
    if (!s) return mem_failure();
    const transition<image_stage> *t = find_transition(image_calls, s->image, writer_call::put_info);
    if (!t) return LUM_E_PAGE_STATE;

    uint8_t h[BMP_HEADERS] = {'B', 'M'};
    store_u32(h + 2, uint32_t(image_size) + data_offset, false);
    store_u32(h + 10, data_offset, false);
    store_u32(h + 14, 40, false);
    store_u32(h + 18, info->width, false);
    store_u32(h + 22, info->height, false);
    store_u16(h + 26, 1, false);
    store_u16(h + 28, uint16_t(bit_count), false);
    store_u32(h + 34, uint32_t(image_size), false);
    store_u32(h + 38, pixels_per_metre(info->x_res_num, info->x_res_den), false);
    store_u32(h + 42, pixels_per_metre(info->y_res_num, info->y_res_den), false);
    store_u32(h + 46, palette_bytes / 4, false);
    if (int status = file_write_at(&e->file, 0, h, sizeof h)) return status;
    if (palette_bytes != 0) {
        if (int status = file_write_at(&e->file, BMP_HEADERS, info->colour.palette.colormap_buf, palette_bytes))
            return status;
    }
    s->data_offset = data_offset;
    s->row_bytes = row_bytes;
    s->height = info->height;
    s->rows_written = 0;
    s->image = t->to;
    info->strip_count = data_offset;
    info->rows_per_strip = row_bytes;
    return 0;
}

int bmp_write_rows(fct_entry *e, const void *data, uint32_t count, uint16_t, int8_t last, int32_t *written) {
    *written = 0;
    auto *s = static_cast<raster_state *>(e->state);
    if (!s || !find_transition(image_calls, s->image, last ? writer_call::write_last : writer_call::write))
        return LUM_E_PAGE_STATE;
    // Whole rows only, and no more than the image holds: anything else would
    // land on rows already written or in the headers.
    if (count % s->row_bytes != 0) return LUM_E_BYTE_COUNT;
    const uint32_t rows = count / s->row_bytes;
    if (rows > s->height - s->rows_written) return LUM_E_BYTE_COUNT;
    const uint64_t pos = s->data_offset + uint64_t(s->height - s->rows_written - rows) * s->row_bytes;
    if (int status = file_write_at(&e->file, uint32_t(pos), data, count)) return status;
    s->rows_written += rows;
    e->info.strip_count = (e->info.strip_count & 0xFFFF) | (s->rows_written & 0xFFFF) << 16;
    *written = int32_t(count);
    return 0;
}

}  // namespace lum
