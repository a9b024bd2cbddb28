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

// Where the last page of a DCX file ends: a file cut while a page after it
// was being written holds that page's first bytes too, and nothing else
// bounds the last page. Its run-length codes are walked until they have
// given its rows' bytes (and then its palette trailer, for 256 colours);
// *end stays when they never do. 0 or the code of a failed read.
int dcx_last_page_end(fct_entry *e, uint32_t data, uint32_t *end, uint64_t row_bytes, bool trailer) {
    uint64_t given = 0;
    uint32_t pos = data;
    uint8_t buf[4096];
    while (given < row_bytes && pos < *end) {
        uint32_t got = 0;
        uint32_t want = *end - pos < sizeof buf ? *end - pos : uint32_t(sizeof buf);
        if (int status = file_read_at(&e->file, pos, buf, want, &got)) return status;
        if (got == 0) return 0;
        uint32_t i = 0;
        for (; i < got && given < row_bytes; i++) {
            if ((buf[i] & 0xC0) != 0xC0) {
                given++;
                continue;
            }
            if (i + 1 == got) break;  // the run's value is in the next read
            given += buf[i] & 0x3F;
            i++;
        }
        if (i == 0) return 0;  // a run code the file ends after
        pos += i;
    }
    if (given < row_bytes) return 0;
    if (!trailer) {
        *end = pos;
        return 0;
    }
    uint8_t mark = 0;
    uint32_t got = 0;
    if (uint64_t(pos) + 1 + 768 > *end) return 0;
    if (int status = file_read_at(&e->file, pos, &mark, 1, &got)) return status;
    if (got == 1 && mark == 0x0C) *end = pos + 1 + 768;
    return 0;
}

}  // namespace

int pcx_page_info(fct_entry *e, uint16_t page, image_info *info, size_info *sizes) {
    const uint32_t file_size = e->file.size;
    const bool dcx = e->format == LUM_FORMAT_DCX;
    uint32_t start = 0, end = file_size;
    if (dcx) {
        auto *s = static_cast<raster_state *>(e->state);
        if (!s || page >= s->dcx_count) return LUM_E_PAGE_RANGE;
        start = s->dcx_offsets[page];
        if (page + 1u < s->dcx_count) end = s->dcx_offsets[page + 1];
        if (end > file_size) end = file_size;
    }
    const uint32_t data = start + PCX_HEADER_BYTES;
    if (start > file_size || data > end) return LUM_E_BYTE_COUNT;
    uint8_t h[PCX_HEADER_BYTES];
    if (int status = file_read_exact(&e->file, start, h, sizeof h)) return status;
    byte_view v(h, sizeof h, false);
    const uint8_t version = v.u8_at(1);
    const uint32_t planes = v.u8_at(65);
    uint32_t bits = uint32_t(v.u8_at(3)) * planes;
    uint32_t palette_bytes = 0;
    if (bits > 1) {
        if (bits == 2 || bits == 3) bits = 4;
        palette_bytes = bits < 16 ? (3u << bits) & 0xFFFF : 0;
    }
    if (dcx && page + 1u == static_cast<raster_state *>(e->state)->dcx_count) {
        uint64_t rows = uint64_t(span(v.u16_at(6), v.u16_at(10))) * planes * v.u16_at(66);
        if (rows > 0)
            if (int status = dcx_last_page_end(e, data, &end, rows, palette_bytes == 768)) return status;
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
};

}  // namespace lum
