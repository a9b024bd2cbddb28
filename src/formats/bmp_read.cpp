// BMP: Windows and OS/2 bitmaps of 1, 4, 8 and 24 bits, plain or run-length
// coded; the stored data starts at the file header's pixel data offset.
#include "formats/raster.h"
#include "platform/bytes.h"
#include "platform/file.h"

namespace lum {

namespace {
constexpr uint32_t BMP_FILE_HEADER = 14;
constexpr uint32_t BMP_INFO_HEADER = 40;
constexpr uint32_t BMP_CORE_HEADER = 12;
// The data offset travels in 16 bits used as a signed value.
constexpr uint32_t BMP_MAX_DATA_OFFSET = 0x7FFF;
}  // namespace

int bmp_page_info(fct_entry *e, uint16_t, image_info *info, size_info *sizes) {
    const uint32_t file_size = file_reach32(&e->file);
    // A file that ends inside the fields read fails the view.
    uint8_t h[BMP_FILE_HEADER + BMP_INFO_HEADER];
    uint32_t got = 0;
    if (int status = file_read_at(&e->file, 0, h, sizeof h, &got)) return status;
    byte_view v(h, got, false);
    const uint32_t data_offset = v.u32_at(10);
    const uint32_t header_size = v.u32_at(14);
    const bool os2 = header_size == BMP_CORE_HEADER;
    uint32_t width, height, bit_count, compression = 0, x_ppm = 0, y_ppm = 0, colours_used = 0;
    if (os2) {
        width = v.u16_at(18);
        height = v.u16_at(20);
        bit_count = v.u16_at(24);
    } else {
        width = v.u32_at(18);
        height = v.u32_at(22);
        bit_count = v.u16_at(28);
        compression = v.u32_at(30);
        x_ppm = v.u32_at(38);
        y_ppm = v.u32_at(42);
        colours_used = v.u32_at(46);
    }
    if (!v.ok()) return LUM_E_BYTE_COUNT;
    if (data_offset > BMP_MAX_DATA_OFFSET) return LUM_E_UNSUPPORTED_IMAGE;
    if (data_offset > file_size) return LUM_E_BYTE_COUNT;
    // The palette follows the information header, whatever its version (40
    // bytes, the OS/2 core header's 12, or the later 108 and 124).
    const uint32_t palette_offset = header_size >= BMP_CORE_HEADER && header_size <= BMP_MAX_DATA_OFFSET
                                        ? BMP_FILE_HEADER + header_size
                                        : BMP_FILE_HEADER + BMP_INFO_HEADER;
    const uint32_t entry_bytes = os2 ? 3 : 4;

    raster_defaults(info, LUM_FORMAT_BMP);
    info->width = width;
    info->height = height;
    info->samples_per_pixel = 1;
    uint32_t palette_bytes = 0;
    switch (bit_count) {
    case 1: {
        if (compression != 0) return LUM_E_UNSUPPORTED_IMAGE;
        uint8_t first = 0;
        if (int status = file_read_at(&e->file, palette_offset, &first, 1, &got)) return status;
        info->image_type = first != 0 ? LUM_TYPE_BILEVEL_WHITE : LUM_TYPE_BILEVEL_BLACK;
        info->bits_per_sample[0] = 1;
        break;
    }
    case 4:
    case 8: {
        if (compression != 0 && compression != (bit_count == 4 ? 2u : 1u)) return LUM_E_UNSUPPORTED_IMAGE;
        info->image_type = LUM_TYPE_PALETTE;
        info->bits_per_sample[0] = bit_count;
        uint64_t bytes = colours_used != 0 ? uint64_t(entry_bytes) * colours_used : uint64_t(entry_bytes) << bit_count;
        // The length travels in 16 bits.
        if (bytes > 0xFFFF) return LUM_E_UNSUPPORTED_IMAGE;
        palette_bytes = uint32_t(bytes);
        info->colour.palette.colormap_bytes = palette_bytes;
        break;
    }
    case 24:
        if (compression != 0) return LUM_E_UNSUPPORTED_IMAGE;
        info->image_type = LUM_TYPE_RGB;
        info->samples_per_pixel = 3;
        info->bits_per_sample[0] = info->bits_per_sample[1] = info->bits_per_sample[2] = 8;
        break;
    default:
        break;
    }
    info->x_res_num = x_ppm / 39;
    info->y_res_num = y_ppm / 39;
    info->x_res_den = info->y_res_den = 1;
    const uint32_t row_bytes = uint32_t(((uint64_t(bit_count) * width + 31) / 8) & 0x7FFC);
    info->max_strip_bytes = palette_bytes | (bit_count == 4 || bit_count == 8 ? palette_offset << 16 : 0);
    info->strip_count = data_offset;
    info->rows_per_strip = row_bytes | (os2 ? 1u << 16 : 0) | (compression & 0xFF) << 24;
    e->page_count = 1;
    sizes->stored_bytes = file_size - data_offset;
    return 0;
}

namespace {
// The data offset travels in the low half of strip_count, a signed value;
// what remains is reported as the start, as it always has been.
int bmp_read(fct_entry *e, void *buffer, uint32_t start, uint32_t count, uint16_t, int32_t *got,
             int32_t *remaining) {
    const int64_t data_offset = int16_t(e->info.strip_count & 0xFFFF);
    int status = raster_read_at(e, data_offset, buffer, start, count, got, remaining);
    if (status == 0) *remaining = int32_t(start);
    return status;
}
}  // namespace

const format_ops bmp_ops = {
    .open = raster_open_single,
    .create = raster_create,
    .close = raster_close,
    .release = raster_release,
    .describe = bmp_page_info,
    .read = bmp_read,
    .put_info = bmp_put_header,
    .write = bmp_write_rows,
    .get_data = raster_get_data,
    .option = option_without_streams,
    .next_page = single_next_page,
};

}  // namespace lum
