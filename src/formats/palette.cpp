// lumgtdata for GIF, TGA, BMP, PCX and DCX pages: the palette the reader
// described, from the file, or made up where the file holds none.
#include <cstring>

#include "formats/raster.h"
#include "platform/file.h"

namespace lum {

namespace {

// Palette A; palette B is A with the first and third byte of each entry
// exchanged.
constexpr uint8_t PALETTE_A[48] = {
    0,   0,   0,   128, 0,   0,   0,   128, 0,   128, 128, 0,   0,   0,   128, 128,
    0,   128, 0,   128, 128, 128, 128, 128, 192, 192, 192, 255, 0,   0,   0,   255,
    0,   255, 255, 0,   0,   0,   255, 255, 0,   255, 0,   255, 255, 255, 255, 255,
};

struct palette_b_table {
    uint8_t bytes[48];
    constexpr palette_b_table() : bytes() {
        for (int i = 0; i < 16; i++) {
            bytes[3 * i] = PALETTE_A[3 * i + 2];
            bytes[3 * i + 1] = PALETTE_A[3 * i + 1];
            bytes[3 * i + 2] = PALETTE_A[3 * i];
        }
    }
};
constexpr palette_b_table PALETTE_B;

// size bytes of the file at offset into the caller's buffer. A short read
// leaves the rest of the buffer as it was.
int read_palette(fct_entry *e, uint32_t offset, uint32_t size, uint8_t *out) {
    uint32_t got = 0;
    return file_read_at(&e->file, offset, out, size, &got);
}

}  // namespace

void grey_ramp(uint8_t *out, uint32_t entries) {
    for (uint32_t i = 0; i < entries; i++) out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = uint8_t(i);
}

const uint8_t *builtin_palette(bool three_planes) {
    return three_planes ? PALETTE_A : PALETTE_B.bytes;
}

int raster_get_data(fct_entry *e, image_info *info) {
    const lum_palette_area &area = info->colour.palette;
    if (info->image_type != LUM_TYPE_PALETTE || area.colormap_bytes == 0 || !area.colormap_buf)
        return 0;
    auto *out = reinterpret_cast<uint8_t *>(area.colormap_buf);
    // The buffer is as long as colormap_bytes, which the readers set to the
    // palette's length: never fill more than that.
    const uint32_t room = area.colormap_bytes;
    auto fits = [room](int64_t size) { return size <= 0 ? 0u : uint32_t(size < room ? size : room); };
    switch (e->format) {
    case LUM_FORMAT_BMP: {
        uint32_t size = fits(int16_t(info->max_strip_bytes & 0xFFFF));
        int32_t offset = int16_t(info->max_strip_bytes >> 16);
        if (offset != 0) return offset < 0 ? 0 : read_palette(e, uint32_t(offset), size, out);
        grey_ramp(out, size / 3);
        return 0;
    }
    case LUM_FORMAT_TGA:
        if ((info->compression_param.value & 0xFF) == 0) {
            uint32_t size = fits(int64_t(info->max_strip_bytes));
            if (info->strip_count != 0) return read_palette(e, info->strip_count, size, out);
            return 0;
        }
        // An 8-bit image without a colour map is grey.
        if (info->samples_per_pixel == 1 && info->bits_per_sample[0] == 8) grey_ramp(out, fits(768) / 3);
        return 0;
    case LUM_FORMAT_GIF:
    case LUM_FORMAT_PCX:
    case LUM_FORMAT_DCX: {
        uint32_t size = fits(int16_t(info->max_strip_bytes & 0xFFFF));
        if (info->strip_count != 0) return read_palette(e, info->strip_count, size, out);
        if (e->format == LUM_FORMAT_GIF) {
            grey_ramp(out, size / 3);
        } else {
            // Only the 16-colour palettes are reported at offset 0.
            uint32_t n = size < 48 ? size : 48;
            std::memcpy(out, builtin_palette((info->rows_per_strip >> 16) == 3), n);
        }
        return 0;
    }
    default:
        return 0;
    }
}

}  // namespace lum
