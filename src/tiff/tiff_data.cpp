// lumgtdata for TIFF pages: the texts and colour tables the last page
// description located, read into the caller's buffers.
#include <cstring>

#include "platform/bytes.h"
#include "tiff/tiff.h"
#include "tiff/tiff_internal.h"

namespace lum {
namespace {

struct table_request {
    void *buffer;
    uint32_t bytes;
    unsigned slot;        // in table_offsets
    uint32_t value_bytes; // width of its values, for the byte order
};

// The colour tables of an image type, in the order they are fetched.
int tables_of(image_info *info, table_request out[4]) {
    lum_colour_area &c = info->colour;
    switch (info->image_type) {
    case LUM_TYPE_GRAY_WHITE:
        out[0] = {c.gray.gray_curve_buf, c.gray.gray_curve_bytes, 0, 2};
        return 1;
    case LUM_TYPE_PALETTE:
        out[0] = {c.palette.colormap_buf, c.palette.colormap_bytes, 1, 2};
        out[1] = {c.palette.transfer_buf, c.palette.transfer_bytes, 0, 2};
        out[2] = {c.palette.white_point_buf, c.palette.white_point_bytes, 2, 4};
        out[3] = {c.palette.primaries_buf, c.palette.primaries_bytes, 3, 4};
        return 4;
    case LUM_TYPE_RGB:
        out[0] = {c.rgb.white_point_buf, c.rgb.white_point_bytes, 2, 4};
        out[1] = {c.rgb.primaries_buf, c.rgb.primaries_bytes, 3, 4};
        return 2;
    default: return 0;
    }
}

// Reads bytes at a file offset into a caller's buffer; a table wholly past
// the end of the file is not there (LUM_E_UNSUPPORTED_IMAGE), and one the
// end cuts short is refused (LUM_E_BYTE_COUNT) rather than made up.
int fetch(fct_entry *e, uint64_t offset, void *buffer, uint32_t bytes) {
    uint32_t got = 0;
    if (int status = tiff_read_at(e, offset, buffer, bytes, &got)) return status;
    if (got == 0) return LUM_E_UNSUPPORTED_IMAGE;
    return got == bytes ? 0 : LUM_E_BYTE_COUNT;
}

// Values read from a big-endian file into host order, in place (a last
// partial value stays as read).
void to_host(void *buffer, uint32_t bytes, uint32_t width) {
    byte_view v(buffer, bytes, true);
    if (width == 2) v.u16s(buffer, bytes / 2);
    else v.u32s(buffer, bytes / 4);
}

}  // namespace

int tiff_get_data(fct_entry *e, image_info *info) {
    if (info->text_fields && e->text_offsets) {
        for (unsigned i = 0; i < LUM_TEXT_COUNT; i++) {
            text_field &f = info->text_fields->fields[i];
            if (!f.buffer || f.length == 0) continue;
            const tiff_read_state *s = tiff_of(e);
            if (s->short_texts & (1u << i)) {
                std::memcpy(f.buffer, s->short_text_bytes[i], f.length < 4 ? f.length : 4);
                continue;
            }
            if (e->text_offsets[i] == 0) continue;
            if (int status = fetch(e, e->text_offsets[i], f.buffer, f.length)) return status;
        }
    }
    table_request tables[4];
    int n = tables_of(info, tables);
    bool filled[4] = {};
    for (int i = 0; i < n && e->table_offsets; i++) {
        const table_request &t = tables[i];
        uint64_t offset = e->table_offsets[t.slot];
        if (!t.buffer || t.bytes == 0) continue;
        // A curve of one or two values from its entry, in host order already.
        if (t.slot == 0 && (tiff_of(e)->short_values & 4) && t.bytes <= 4) {
            std::memcpy(t.buffer, tiff_of(e)->short_value_bytes[2], t.bytes);
            continue;
        }
        if (offset == 0) continue;
        if (int status = fetch(e, offset, t.buffer, t.bytes)) return status;
        filled[i] = true;
    }
    // Only what was read here is turned; a buffer left as the caller gave it
    // keeps its bytes.
    if (tiff_big(tiff_of(e)->byte_order))
        for (int i = 0; i < n; i++)
            if (filled[i]) to_host(tables[i].buffer, tables[i].bytes, tables[i].value_bytes);
    return 0;
}

}  // namespace lum
