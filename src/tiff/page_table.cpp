// Loading a stored page table and looking pages up through its window.
#include <algorithm>
#include <cstring>

#include "platform/bytes.h"
#include "platform/mem.h"
#include "tiff/page_table.h"
#include "tiff/tiff_internal.h"

namespace lum {
namespace {

// The table is hung on the read state as soon as it is allocated, so a caller that fails
// afterwards must take it off again. *created tells that caller whether the table is its own to
// free or was there before.
page_table *need_table(fct_entry *e, bool *created) {
    *created = false;
    tiff_read_state *s = tiff_of(e);
    if (s->table) return s->table;
    auto *t = static_cast<page_table *>(mem_alloc(1, sizeof(page_table)));
    if (!t) return nullptr;
    s->table = t;
    *created = true;
    return t;
}

// Reads up to n entries at pos into out, in host order; *whole receives how
// many were read in full. A read of nothing fails.
int read_entries(fct_entry *e, uint64_t pos, page_table_entry *out, uint32_t n, uint32_t *whole) {
    uint32_t at = 0;
    if (!position_ok(pos, &at)) return LUM_E_SEEK_RANGE;
    // Room for one window only, so n must not exceed PT_WINDOW; both callers cap it.
    uint8_t raw[PT_WINDOW * 8];
    uint32_t got = 0;
    if (int status = tiff_read_at(e, at, raw, n * 8, &got)) return status;
    if (got == 0) return LUM_E_BYTE_COUNT;
    // The view covers just the bytes that arrived. A read cut at 20 bytes yields two entries and
    // drops the odd 4; one under 8 bytes yields none yet still returns 0, so callers look at
    // *whole.
    byte_view v(raw, got, tiff_big(tiff_of(e)->byte_order));
    *whole = got / 8;
    for (uint32_t i = 0; i < *whole; i++) {
        out[i].header_pos = v.u32();
        out[i].length = v.u32();
    }
    return 0;
}

}  // namespace

// Only the version and the words at 32 to 47 were put in host order; the rest of the buffer is as
// stored. Without a header the result is 0, which makes a chunk count read as no chunks.
uint32_t pt_header_word(const page_table *t, uint32_t offset) {
    if (!t || !t->table_header || offset + 4 > PT_HEADER_BUFFER) return 0;
    uint32_t v;
    std::memcpy(&v, t->table_header + offset, 4);
    return v;
}

namespace {

// A page-table file whose tag names no table: no header, and no lookup
// finds an entry in it.
int load_empty_table(fct_entry *e) {
    tiff_read_state &s = *tiff_of(e);
    bool created;
    page_table *t = need_table(e, &created);
    if (!t) return mem_failure();
    // With the marker set but no table_header, pt_window_load returns 0 without loading, so a
    // lookup outside the window ends in LUM_E_PAGE_RANGE, not LUM_E_NO_PAGE_TABLE.
    s.page_table_marker = PT_MARKER;
    t->chunk_capacity = PT_WINDOW;
    e->page_count = 1;
    e->current_page = 0;
    s.header_base = 0;
    return 0;
}

// The stored header in host order: its version, then (past 28 reserved
// bytes, kept as stored) four words. *pages and *chunks from it.
int read_table_header(fct_entry *e, mem_ptr<uint8_t> &header, uint32_t *pages,
                      uint32_t *chunks) {
    tiff_read_state &s = *tiff_of(e);
    header.reset(static_cast<uint8_t *>(mem_alloc(PT_HEADER_BUFFER, 1)));
    if (!header) return mem_failure();
    uint8_t *h = header.get();
    uint32_t got = 0;
    if (int status = tiff_read_at(e, s.page_table_pos, h, PT_HEADER_BUFFER, &got)) return status;
    if (got == 0) return LUM_E_UNSUPPORTED_IMAGE;
    byte_view v(h, PT_HEADER_BUFFER, tiff_big(s.byte_order));
    uint32_t version = v.u32();
    std::memcpy(h + PT_VERSION, &version, 4);
    if (version != 1) return LUM_E_PAGE_TABLE_VERSION;
    s.relative_offsets = 1;
    v.seek(32);
    // Decoded in place: the words at 32, 36, 40 and 44, which include the page count, chunk count
    // and marker read below.
    v.u32s(h + 32, 4);
    std::memcpy(pages, h + PT_PAGE_COUNT, 4);
    std::memcpy(chunks, h + PT_CHUNK_COUNT, 4);
    // Keeps the low 16 bits, so 65540 pages become 4; *pages stays uncut for pt_load to notice.
    e->page_count = uint16_t(*pages);
    std::memcpy(&s.page_table_marker, h + PT_MARKER_WORD, 4);
    if (s.page_table_marker != PT_MARKER) return LUM_E_NO_PAGE_TABLE;
    return 0;
}

// The chunk directory after the header, host order. A chunk directory
// cannot be longer than the file.
int read_chunk_dir(fct_entry *e, uint32_t chunks, mem_ptr<uint32_t> &dir) {
    tiff_read_state &s = *tiff_of(e);
    uint32_t dir_bytes = 0;
    // Checked before allocating, so a damaged count can neither wrap the 32-bit size nor ask for
    // more memory than the file could fill.
    if (!mul_ok(chunks, 8, &dir_bytes) || dir_bytes > e->file.size)
        return LUM_E_UNSUPPORTED_IMAGE;
    // dir stays null here; fill_window then never enters its loop, and pt_window_load tests
    // chunk_dir.
    if (!chunks) return 0;
    dir.reset(static_cast<uint32_t *>(mem_alloc(chunks, 8)));
    if (!dir) return mem_failure();
    uint32_t dir_pos = 0, got = 0;
    if (!add_ok(s.page_table_pos, PT_HEADER_BYTES, &dir_pos)) return LUM_E_SEEK_RANGE;
    if (int status = tiff_read_at(e, dir_pos, dir.get(), dir_bytes, &got)) return status;
    if (got == 0) return LUM_E_UNSUPPORTED_IMAGE;
    byte_view d(dir.get(), got, tiff_big(s.byte_order));
    d.u32s(dir.get(), got / 4);
    return 0;
}

// The first entries of the table into window: it fills from the chunks
// that exist, however many pages the header counts. *have receives how
// many.
int fill_window(fct_entry *e, const uint32_t *dir, uint32_t chunks, uint32_t pages,
                page_table_entry *window, uint32_t *have) {
    uint32_t want = std::min<uint32_t>(pages, PT_WINDOW);
    *have = 0;
    for (uint32_t i = 0; i < chunks && *have < want; i++) {
        // For 25 pages in chunks of 4 and 30 entries, want is 10: the first chunk gives 4, the
        // second min(30, 6) = 6. This also keeps the read within the window.
        uint32_t n = std::min(dir[2 * i + 1], want - *have);
        if (n == 0) continue;
        uint32_t whole = 0;
        if (int status = read_entries(e, dir[2 * i], window + *have, n, &whole)) return status;
        *have += whole;
        // Going on to the next chunk after a short read would file its entries under the wrong
        // page numbers.
        if (whole < n) break;
    }
    return 0;
}

}  // namespace

int pt_load(fct_entry *e) {
    tiff_read_state &s = *tiff_of(e);
    if (s.page_table_pos == 0) return load_empty_table(e);
    mem_ptr<uint8_t> header;
    uint32_t pages = 0, chunks = 0;
    if (int status = read_table_header(e, header, &pages, &chunks)) return status;
    bool cut = pages > 0xFFFFu;
    mem_ptr<uint32_t> dir;
    if (int status = read_chunk_dir(e, chunks, dir)) return status;
    bool created;
    page_table *t = need_table(e, &created);
    if (!t) return mem_failure();
    // The new window is built in a local, so a failed read leaves an already loaded table as it
    // was.
    page_table_entry window[PT_WINDOW] = {};
    uint32_t have = 0;
    if (int status = fill_window(e, dir.get(), chunks, pages, window, &have)) {
        // Only a table made by this call is undone; an older one keeps its header, directory and
        // window.
        if (created) {
            mem_free(t);
            s.table = nullptr;
        }
        return status;
    }
    if (t->table_header) mem_free(t->table_header);
    if (t->chunk_dir) mem_free(t->chunk_dir);
    t->table_header = header.release();
    t->chunk_dir = dir.release();
    t->chunk_capacity = PT_WINDOW;
    t->window_first = 0;
    t->window_count = uint16_t(have);
    std::memcpy(t->window, window, sizeof window);
    return cut ? LUM_E_PAGE_TABLE_COUNT : 0;
}

int pt_window_load(fct_entry *e, uint16_t page) {
    const tiff_read_state *s = tiff_of(e);
    page_table *t = s->table;
    if (s->page_table_marker != PT_MARKER || !t || !t->table_header) return 0;
    uint32_t chunks = pt_header_word(t, PT_CHUNK_COUNT);
    // 64 bits wide, so large chunk counts cannot wrap the running total.
    uint64_t sum = 0;
    for (uint32_t i = 0; t->chunk_dir && i < chunks; i++) {
        uint32_t n = t->chunk_dir[2 * i + 1];
        sum += n;
        if (sum <= page) continue;
        // With chunks of 4 and 30 entries, page 12 passes the first (sum 4) and stops at sum 34:
        // first is 12 - 4 = 8, so reading starts 64 bytes into the second chunk.
        uint64_t first = page - (sum - n);
        // A window never crosses into the next chunk: page 2 of that example loads only pages 2
        // and 3.
        uint32_t take = uint32_t(std::min<uint64_t>(sum - page, PT_WINDOW));
        page_table_entry window[PT_WINDOW] = {};
        uint32_t whole = 0;
        if (int status = read_entries(e, uint64_t(t->chunk_dir[2 * i]) + 8 * first, window, take, &whole))
            return status;
        if (whole == 0) return LUM_E_BYTE_COUNT;
        t->window_first = page;
        t->window_count = uint16_t(whole);
        std::memcpy(t->window, window, sizeof window);
        return 0;
    }
    return LUM_E_PAGE_RANGE;
}

int pt_lookup(fct_entry *e, uint16_t page, uint32_t *base, uint32_t *length) {
    const tiff_read_state *s = tiff_of(e);
    page_table *t = s->table;
    if (s->page_table_marker != PT_MARKER || !t) return LUM_E_NO_PAGE_TABLE;
    auto in_window = [&] {
        // The first test must come first: page - window_first is a signed int, and a negative
        // result would pass the second.
        return page >= t->window_first && page - t->window_first < t->window_count;
    };
    if (!in_window())
        if (int status = pt_window_load(e, page)) return status;
    // Needed even after a successful load, since pt_window_load also returns 0 when there is no
    // stored header to load from.
    if (!in_window()) return LUM_E_PAGE_RANGE;
    const page_table_entry &slot = t->window[page - t->window_first];
    if (base) *base = slot.header_pos;
    if (length) *length = slot.length;
    return 0;
}

}  // namespace lum
