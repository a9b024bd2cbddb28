// GIF 87a and 89a: the first image of the file. Its stored data is the LZW
// sub-block stream after the minimum code size byte.
#include "formats/file_cursor.h"
#include "formats/raster.h"
#include "platform/bytes.h"

namespace lum {

namespace {
constexpr uint8_t GIF_EXTENSION = 0x21;
constexpr uint8_t GIF_IMAGE = 0x2C;
constexpr uint8_t GIF_TABLE_FLAG = 0x80;
}  // namespace

int gif_page_info(fct_entry *e, uint16_t, image_info *info, size_info *sizes) {
    const uint32_t file_size = file_reach32(&e->file);
    file_cursor in(&e->file, 0, file_size);
    uint8_t screen[13];
    if (!in.bytes(screen, sizeof screen)) return in.status();
    byte_view head(screen, sizeof screen, false);
    uint8_t flags = head.u8_at(10);
    uint32_t bits = (flags & 7u) + 1;
    // A file without any colour table keeps the screen's size field and no
    // offset, so that the palette call makes a grey ramp of that many entries.
    uint32_t palette_offset = 0;
    if (flags & GIF_TABLE_FLAG) {
        palette_offset = in.pos();
        in.skip(3u << bits);
    }
    for (;;) {
        uint8_t block = in.u8();
        if (!in.ok()) return in.status();
        if (block == GIF_EXTENSION) {
            in.u8();  // label: every extension is skipped alike
            for (uint8_t n = in.u8(); n != 0 && in.ok(); n = in.u8()) in.skip(n);
            if (!in.ok()) return in.status();
            continue;
        }
        if (block != GIF_IMAGE) return LUM_E_UNSUPPORTED_IMAGE;
        uint8_t d[9];
        if (!in.bytes(d, sizeof d)) return in.status();
        byte_view image(d, sizeof d, false);
        info->width = image.u16_at(4);
        info->height = image.u16_at(6);
        flags = image.u8_at(8);
        if (flags & GIF_TABLE_FLAG) {
            palette_offset = in.pos();
            bits = (flags & 7u) + 1;
            in.skip(3u << bits);
        }
        uint8_t code_size = in.u8();
        if (!in.ok()) return in.status();
        const uint32_t palette_bytes = 3u << bits;
        raster_defaults(info, LUM_FORMAT_GIF);
        info->compression = LUM_COMP_LZW;
        info->bits_per_sample[0] = bits;
        info->samples_per_pixel = 1;
        info->image_type = LUM_TYPE_PALETTE;
        info->colour.palette.colormap_bytes = palette_bytes;
        info->max_strip_bytes = palette_bytes;
        info->strip_count = palette_offset;
        info->rows_per_strip = in.pos();
        info->aux_flags = bits | uint32_t(code_size) << 8 | uint32_t(flags) << 16;
        e->page_count = 1;
        sizes->stored_bytes = file_size - in.pos();
        return 0;
    }
}

namespace {
// The stored data starts where the page's reader left rows_per_strip.
int64_t gif_data_offset(const image_info &info) { return info.rows_per_strip; }
}  // namespace

const format_ops gif_ops = {
    .open = raster_open_single,
    .create = raster_create,
    .close = raster_close,
    .release = raster_release,
    .describe = gif_page_info,
    .read = raster_read<gif_data_offset>,
    .put_info = gif_put_info,
    .write = gif_write,
    .get_data = raster_get_data,
    .option = option_without_streams,
};

}  // namespace lum
