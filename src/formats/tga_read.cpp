// TGA: colour-mapped, truecolour and grey images, plain or run-length coded;
// the stored data follows the image ID and the colour map.
#include "formats/raster.h"
#include "platform/bytes.h"
#include "platform/file.h"

namespace lum {

namespace {
constexpr uint32_t TGA_HEADER_BYTES = 18;
}  // namespace

// Reads the fixed header, then steps over the image ID and colour map to find where the pixel data
// starts. The positions found leave in info fields that otherwise describe strips, so a change to
// those fields also changes what tga_data_offset returns.
int tga_page_info(fct_entry *e, uint16_t, image_info *info, size_info *sizes) {
    const uint32_t file_size = file_reach32(&e->file);
    uint8_t h[TGA_HEADER_BYTES];
    uint32_t got = 0;
    if (int status = file_read_at(&e->file, 0, h, sizeof h, &got)) return status;
    byte_view head(h, got, false);
    const uint8_t id_length = head.u8_at(0);
    const uint8_t map_type = head.u8_at(1);
    const uint8_t image_kind = head.u8_at(2);
    const uint16_t map_length = head.u16_at(5);
    const uint8_t entry_bits = head.u8_at(7);
    const uint8_t depth = head.u8_at(16);
    const uint8_t descriptor = head.u8_at(17);
    const uint16_t width = head.u16_at(12), height = head.u16_at(14);
    // One test after all the field reads catches a file too short to hold the header.
    if (!head.ok()) return LUM_E_BYTE_COUNT;

    raster_defaults(info, LUM_FORMAT_TGA);
    uint32_t pos = TGA_HEADER_BYTES + id_length;
    uint32_t palette_offset = 0, palette_bytes = 0;
    // The map is tested before the depth, so a 24-bit image that carries one is still typed as
    // palette, with three samples.
    if (map_type != 0) {
        palette_offset = pos;
        // 15 and 16 bits take 2 bytes an entry, 24 take 3, 32 take 4; any
        // other size is rounded up to whole bytes.
        uint32_t entry_bytes = (entry_bits + 7u) / 8u;
        // With 256 entries of 24 bits this is 256 * 3 = 768 bytes, and without an image ID pos
        // moves from 18 to 786. The largest product, 65535 * 32, fits easily in 32 bits.
        palette_bytes = uint32_t(map_length) * entry_bytes;
        pos += palette_bytes;
        info->image_type = LUM_TYPE_PALETTE;
        info->colour.palette.colormap_bytes = palette_bytes;
        if (depth > 8) {
            info->bits_per_sample[0] = info->bits_per_sample[1] = info->bits_per_sample[2] = 8;
            info->samples_per_pixel = 3;
        } else {
            info->bits_per_sample[0] = 8;
            info->samples_per_pixel = 1;
        }
    } else if (depth > 8) {
        // Depths of 16, 24 and 32 are described alike; the real depth survives only in aux_flags.
        info->image_type = LUM_TYPE_RGB;
        info->bits_per_sample[0] = info->bits_per_sample[1] = info->bits_per_sample[2] = 8;
        info->samples_per_pixel = 3;
    } else if (depth == 8) {
        // Grey: the palette call makes a ramp.
        info->image_type = LUM_TYPE_PALETTE;
        info->bits_per_sample[0] = 8;
        info->samples_per_pixel = 1;
        // No map lies in the file here, so palette_bytes stays 0 and pos does not move.
        info->colour.palette.colormap_bytes = 768;
        info->compression_param.value = 1;
    } else {
        info->image_type = LUM_TYPE_BILEVEL_WHITE;
        info->bits_per_sample[0] = 1;
        info->samples_per_pixel = 1;
    }
    // Keeps the subtraction for stored_bytes from wrapping; pos equal to file_size passes and
    // gives 0.
    if (pos > file_size) return LUM_E_BYTE_COUNT;
    info->width = width;
    info->height = height;
    info->max_strip_bytes = palette_bytes;
    info->strip_count = palette_offset;
    info->rows_per_strip = pos;
    // Kind 2, no map entries, depth 24 and descriptor 0x20 pack to 0x20180002.
    info->aux_flags = uint32_t(image_kind) | uint32_t(entry_bits) << 8 | uint32_t(depth) << 16 |
                      uint32_t(descriptor) << 24;
    e->page_count = 1;
    sizes->stored_bytes = file_size - pos;
    return 0;
}

namespace {
// The stored data starts where the page's reader left rows_per_strip.
int64_t tga_data_offset(const image_info &info) { return info.rows_per_strip; }
}  // namespace

// Reading only, hence the null create, put_info and write.
const format_ops tga_ops = {
    .open = raster_open_single,
    .create = nullptr,
    .close = raster_close,
    .release = raster_release,
    .describe = tga_page_info,
    .read = raster_read<tga_data_offset>,
    .put_info = nullptr,
    .write = nullptr,
    .get_data = raster_get_data,
    .option = option_without_streams,
};

}  // namespace lum
