// PCX, and the PCX images of a DCX file: the stored data is the run-length
// coded rows after the 128-byte header, with a 256-colour palette trailer
// where there is one.
#include "formats/raster.h"
#include "platform/bytes.h"
#include "platform/file.h"

namespace lum {

namespace {

// Xmax - Xmin + 1 of the signed fields; a span that only makes sense
// unsigned (an image wider than 32767 pixels) is taken so.
uint32_t span(uint16_t low, uint16_t high) {
    int32_t s = int32_t(int16_t(high)) - int32_t(int16_t(low)) + 1;
    if (s <= 0 && high >= low) s = int32_t(high) - int32_t(low) + 1;
    return uint32_t(s);
}

}  // namespace

int pcx_page_info(fct_entry *e, uint16_t page, image_info *info, size_info *sizes) {
    const uint32_t file_size = file_reach32(&e->file);
    const bool dcx = e->format == LUM_FORMAT_DCX;
    uint32_t start = 0, end = file_size;
    if (dcx) {
        auto *s = static_cast<raster_state *>(e->state);
        if (!s || page >= s->dcx_count) return LUM_E_PAGE_RANGE;
        start = s->dcx_offsets[page];
        if (int status = dcx_page_end(e, page, &end)) return status;
    }
    const uint32_t data = start + PCX_HEADER_BYTES;
    if (start > file_size || data > end) return LUM_E_BYTE_COUNT;
    uint8_t h[PCX_HEADER_BYTES];
    // From the window: a page copy reads the header again at once.
    uint32_t got = 0;
    if (int status = file_read_cached(&e->file, start, h, sizeof h, &got)) return status;
    if (got != sizeof h) return LUM_E_BYTE_COUNT;
    byte_view v(h, sizeof h, false);
    const uint8_t version = v.u8_at(1);
    const uint32_t planes = v.u8_at(65);
    uint32_t bits = uint32_t(v.u8_at(3)) * planes;
    uint32_t palette_bytes = 0;
    if (bits > 1) {
        if (bits == 2 || bits == 3) bits = 4;
        palette_bytes = bits < 16 ? (3u << bits) & 0xFFFF : 0;
    }
    const uint32_t total = end - data;
    uint32_t palette_offset;
    if (palette_bytes == 48) {
        // Version 3 files carry no palette of their own.
        palette_offset = version == 3 ? 0 : start + 16;
    } else {
        if (palette_bytes > total) return LUM_E_BYTE_COUNT;
        palette_offset = end - palette_bytes;
    }

    raster_defaults(info, e->format);
    info->width = span(v.u16_at(4), v.u16_at(8));
    info->height = span(v.u16_at(6), v.u16_at(10));
    info->bits_per_sample[0] = bits;
    info->samples_per_pixel = 1;
    if (bits == 1) {
        info->image_type = LUM_TYPE_BILEVEL_BLACK;
    } else if (bits == 4 || bits == 8) {
        info->image_type = LUM_TYPE_PALETTE;
        info->colour.palette.colormap_bytes = palette_bytes;
    } else if (bits == 24) {
        info->image_type = LUM_TYPE_RGB;
        info->samples_per_pixel = 3;
        info->bits_per_sample[0] = info->bits_per_sample[1] = info->bits_per_sample[2] = 8;
    }
    info->max_strip_bytes = palette_bytes;
    info->strip_count = palette_offset;
    info->rows_per_strip = planes << 16 | (dcx ? 0 : PCX_HEADER_BYTES);
    info->aux_flags = (planes * v.u16_at(66)) & 0xFFFF;
    if (dcx) info->compression_param.value = data;
    sizes->stored_bytes = total;
    return 0;
}

namespace {
// The header size travels in the low half of rows_per_strip, a signed value.
int64_t pcx_data_offset(const image_info &info) { return int16_t(info.rows_per_strip & 0xFFFF); }
}  // namespace

const format_ops pcx_ops = {
    .open = raster_open_single,
    .create = raster_create,
    .close = raster_close,
    .release = raster_release,
    .describe = pcx_page_info,
    .read = raster_read<pcx_data_offset>,
    .put_info = pcx_put_header,
    .write = pcx_write_rows,
    .get_data = raster_get_data,
    .option = option_without_streams,
    .stored_range = raster_stored_range,
    .write_copied = raster_write_copied,
    .next_page = single_next_page,
    .adopt_page = raster_adopt_page,
};

}  // namespace lum
