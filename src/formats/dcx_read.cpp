// DCX: a table of up to 1024 page offsets after the magic, each the start of
// a PCX image. The table is read when the file is opened.
#include <cerrno>

#include "formats/raster.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/mem.h"

namespace lum {

// Identification takes a file with nothing after the magic as raw data, so
// a table follows; a file cut shorter still lists no pages.
int dcx_open(fct_entry *e) {
    const uint32_t after = file_reach32(&e->file) > 4 ? file_reach32(&e->file) - 4 : 0;
    const uint32_t want = after < DCX_HEADER_BYTES - 4 ? after : DCX_HEADER_BYTES - 4;
    mem_ptr<uint8_t> table(static_cast<uint8_t *>(mem_alloc(DCX_HEADER_BYTES - 4, 1)));
    if (!table) return mem_failure();
    uint32_t got = 0;
    if (int status = file_read_at(&e->file, 4, table.get(), want, &got)) return status;
    byte_view v(table.get(), got, false);
    uint32_t pages = 0;
    while (pages < DCX_MAX_PAGES && v.has(4) && v.u32() != 0) pages++;
    raster_state *s = raster_state_of(e);
    if (!s) return mem_failure();
    if (pages > 0) {
        s->dcx_offsets = static_cast<uint32_t *>(mem_alloc(pages, 4));
        if (!s->dcx_offsets) return mem_failure();
        for (uint32_t i = 0; i < pages; i++) s->dcx_offsets[i] = v.u32_at(4 * i);
    }
    s->dcx_count = pages;
    e->page_count = uint16_t(pages);
    return 0;
}

namespace {

// How far the run-length codes from *pos must go to give want bytes: *pos
// moves to the code after them. *ends is false when the file (up to end)
// runs out first, or when a run carries past them: codes that do not end
// there. 0 or a failed read's code.
int walk_rows(fct_entry *e, uint32_t *pos, uint32_t end, uint64_t want, bool *ends) {
    uint64_t given = 0;
    uint8_t buf[4096];
    *ends = false;
    while (given < want && *pos < end) {
        uint32_t got = 0;
        const uint32_t ask = end - *pos < sizeof buf ? end - *pos : uint32_t(sizeof buf);
        if (int status = file_read_at(&e->file, *pos, buf, ask, &got)) return status;
        if (got == 0) return 0;
        byte_view v(buf, got, false);
        uint32_t i = 0;
        while (i < got && given < want) {
            const uint8_t b = v.u8_at(i);
            if ((b & 0xC0) != 0xC0) {
                given++, i++;
                continue;
            }
            if (i + 1 == got) break;  // the run's value is in the next read
            given += b & 0x3F;
            i += 2;
        }
        if (i == 0) return 0;  // a run code the file ends after
        *pos += i;
    }
    *ends = given == want;
    return 0;
}

}  // namespace

// A DCX file has no end mark: one killed while a page after the last listed
// one was being written holds that page's first bytes after it. The last
// page ends where its rows' codes end (then its palette trailer), but only
// when they end exactly there and what follows is no part of the page
// itself: a trailer another tool wrote after a page of other depths, or an
// 8-bit page whose trailer is not where its rows end, keeps the end of the
// file, so no data of files written elsewhere is cut.
int dcx_page_end(fct_entry *e, uint16_t page, uint32_t *end) {
    const auto *s = static_cast<const raster_state *>(e->state);
    const uint32_t size = file_reach32(&e->file);
    const uint32_t start = s->dcx_offsets[page];
    *end = page + 1u < s->dcx_count ? s->dcx_offsets[page + 1] : size;
    if (*end > size) *end = size;
    if (page + 1u < s->dcx_count || start > size || size - start < PCX_HEADER_BYTES) return 0;
    uint8_t h[PCX_HEADER_BYTES];
    if (int status = file_read_exact(&e->file, start, h, sizeof h)) return status;
    byte_view v(h, sizeof h, false);
    const int32_t rows = int32_t(int16_t(v.u16_at(10))) - int32_t(int16_t(v.u16_at(6))) + 1;
    const uint64_t want = uint64_t(rows > 0 ? rows : 0) * v.u8_at(65) * v.u16_at(66);
    uint32_t pos = start + PCX_HEADER_BYTES;
    bool ends = false;
    if (want == 0) return 0;
    if (int status = walk_rows(e, &pos, *end, want, &ends)) return status;
    if (!ends || pos == *end) return 0;
    const bool depth8 = v.u8_at(3) == 8 && v.u8_at(65) == 1;
    uint8_t mark = 0;
    if (*end - pos >= 1 + PCX_PALETTE_BYTES)
        if (int status = file_read_exact(&e->file, pos, &mark, 1)) return status;
    const bool trailer = mark == 0x0C;
    if (depth8) {
        if (trailer && v.u8_at(1) == 5) *end = pos + 1 + PCX_PALETTE_BYTES;
    } else if (!(trailer && *end - pos == 1 + PCX_PALETTE_BYTES)) {
        *end = pos;
    }
    return 0;
}

namespace {
// Each page's data offset travels in compression_param.
int64_t dcx_data_offset(const image_info &info) { return info.compression_param.value; }
}  // namespace

const format_ops dcx_ops = {
    .open = dcx_open,
    .create = dcx_create,
    .close = dcx_close,
    .release = raster_release,
    .describe = pcx_page_info,
    .read = raster_read<dcx_data_offset>,
    .put_info = pcx_put_header,
    .write = pcx_write_rows,
    .get_data = raster_get_data,
    .option = option_without_streams,
    .keep_pages = dcx_keep_pages,
    .check = dcx_check,
};

}  // namespace lum
