// Loading a stored page table and looking pages up through its window.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/bytes.h"
#include "platform/mem.h"
#include "tiff/pages/page_table.h"
#include "tiff/tiff_internal.h"

namespace lum {
namespace {

// Words are moved with memcpy because they lie in byte buffers, where a cast to uint32_t would
// assume alignment.
void set_word(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t host_word(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Turns a stored word into host order in place.
void word_to_host(uint8_t *p, bool big) { set_word(p, load_u32(p, big)); }

// Hands back the descriptor's table, or makes one and attaches it; created tells the caller
// whether a later failure may free it.
page_table *need_table(fct_entry *e, bool *created) {
    *created = false;
    if (e->tiff.table) return e->tiff.table;
    auto *t = static_cast<page_table *>(mem_alloc(1, sizeof(page_table)));
    if (!t) return nullptr;
    e->tiff.table = t;
    *created = true;
    return t;
}

// Reads n entries at pos into out, in host order: entries delivered, or -1.
int64_t read_entries(fct_entry *e, uint64_t pos, page_table_entry *out, uint32_t n) {
    // The sum of a chunk's position and an entry's offset is made in 64 bits, so one past 32 bits
    // is refused here instead of wrapping to a wrong place.
    if (pos > 0xFFFFFFFFu) {
        errno = LUM_E_SEEK_RANGE;
        return -1;
    }
    // Room for one window: n must not exceed PT_WINDOW, and both callers clamp it.
    uint8_t raw[PT_WINDOW * 8];
    int64_t got = tiff_read_at(e, uint32_t(pos), raw, n * 8);
    if (got <= 0) return -1;
    bool big = tiff_big(e->tiff.byte_order);
    // A short read delivers whole entries and drops the tail: 20 bytes give 2 entries, and fewer
    // than 8 give 0.
    uint32_t whole = uint32_t(got) / 8;
    for (uint32_t i = 0; i < whole; i++)
        out[i] = {load_u32(raw + 8 * i, big), load_u32(raw + 8 * i + 4, big)};
    return whole;
}

}  // namespace

uint32_t pt_header_word(const page_table *t, uint32_t offset) {
    if (!t || !t->table_header || offset + 4 > PT_HEADER_BUFFER) return 0;
    uint32_t v;
    std::memcpy(&v, t->table_header + offset, 4);
    return v;
}

// Header, chunk directory and window are read into locals and handed to the table at the end, so a
// failed read leaves an existing table's contents alone. The descriptor's own fields, such as
// page_count and the marker, are set on the way and are not put back.
int pt_load(fct_entry *e) {
    bool created;
    if (e->tiff.page_table_pos == 0) {
        // An empty table: no header, and no lookup finds an entry in it.
        page_table *t = need_table(e, &created);
        if (!t) return -1;
        e->tiff.page_table_marker = PT_MARKER;
        t->chunk_capacity = PT_WINDOW;
        e->page_count = 1;
        e->current_page = 0;
        e->tiff.header_base = 0;
        return 0;
    }
    // Some failures below set no code of their own; clearing errno keeps a stale one from being
    // reported for them.
    errno = 0;
    bool big = tiff_big(e->tiff.byte_order);
    uint32_t pos = e->tiff.page_table_pos;
    mem_ptr<uint8_t> header(static_cast<uint8_t *>(mem_alloc(PT_HEADER_BUFFER, 1)));
    if (!header) return -1;
    if (tiff_read_at(e, pos, header.get(), PT_HEADER_BUFFER) <= 0) return -1;
    uint8_t *h = header.get();
    word_to_host(h + PT_VERSION, big);
    if (host_word(h + PT_VERSION) != 1) {
        errno = LUM_E_PAGE_TABLE_VERSION;
        return -1;
    }
    e->tiff.relative_offsets = 1;
    // The 28 reserved bytes stay as stored.
    for (uint32_t off = 32; off < 48; off += 4) word_to_host(h + off, big);
    uint32_t pages = host_word(h + PT_PAGE_COUNT);
    uint32_t chunks = host_word(h + PT_CHUNK_COUNT);
    // Page numbers are 16-bit: a header counting 70000 pages leaves page_count at 4464, and the
    // load reports it once the table is in place.
    bool cut = pages > 0xFFFFu;
    e->page_count = uint16_t(pages);
    e->tiff.page_table_marker = host_word(h + PT_MARKER_WORD);
    if (e->tiff.page_table_marker != PT_MARKER) {
        errno = LUM_E_NO_PAGE_TABLE;
        return -1;
    }
    // A chunk directory cannot be longer than the file.
    uint64_t dir_bytes = uint64_t(chunks) * 8;
    if (dir_bytes > e->file.size) return -1;
    mem_ptr<uint32_t> dir;
    if (chunks) {
        dir.reset(static_cast<uint32_t *>(mem_alloc(chunks, 8)));
        if (!dir) return -1;
        int64_t got = tiff_read_at(e, pos + PT_HEADER_BYTES, dir.get(), uint32_t(dir_bytes));
        if (got <= 0) return -1;
        auto *raw = reinterpret_cast<uint8_t *>(dir.get());
        // Each chunk has two words, its position and its entry count.
        for (uint32_t i = 0; i < 2 * chunks; i++) word_to_host(raw + 4 * i, big);
    }
    page_table *t = need_table(e, &created);
    if (!t) return -1;
    page_table_entry window[PT_WINDOW] = {};
    uint32_t want = std::min<uint32_t>(pages, PT_WINDOW), have = 0;
    // The window fills from the chunks that exist, however many pages the
    // header counts.
    for (uint32_t i = 0; i < chunks && have < want; i++) {
        // With 8 entries wanted and chunks of 3 and 10, the first gives 3 and the second 5.
        uint32_t n = std::min(dir.get()[2 * i + 1], want - have);
        if (n == 0) continue;
        int64_t got = read_entries(e, dir.get()[2 * i], window + have, n);
        if (got < 0) {
            if (created) {
                mem_free(t);
                e->tiff.table = nullptr;
            }
            return -1;
        }
        have += uint32_t(got);
        // Slots follow page order, so going on after a short read would put later entries under
        // wrong page numbers.
        if (uint32_t(got) < n) break;
    }
    if (t->table_header) mem_free(t->table_header);
    if (t->chunk_dir) mem_free(t->chunk_dir);
    t->table_header = header.release();
    t->chunk_dir = dir.release();
    t->chunk_capacity = PT_WINDOW;
    t->window_first = 0;
    t->window_count = uint16_t(have);
    std::memcpy(t->window, window, sizeof window);
    if (cut) {
        errno = LUM_E_PAGE_TABLE_COUNT;
        return -1;
    }
    return 0;
}

// Loads a window that starts at page itself and ends within its chunk. Without a header it returns
// 0 and loads nothing, so the caller must check the window again.
int pt_window_load(fct_entry *e, uint16_t page) {
    page_table *t = e->tiff.table;
    if (e->tiff.page_table_marker != PT_MARKER || !t || !t->table_header) return 0;
    uint32_t chunks = pt_header_word(t, PT_CHUNK_COUNT);
    uint64_t sum = 0;
    for (uint32_t i = 0; t->chunk_dir && i < chunks; i++) {
        uint32_t n = t->chunk_dir[2 * i + 1];
        sum += n;
        // sum counts the entries up to the end of this chunk. For page 5 and chunks of 3 and 10,
        // the second chunk matches with sum 13: first is 2, and at most 8 entries are taken.
        if (sum <= page) continue;
        uint64_t first = page - (sum - n);
        uint32_t take = uint32_t(std::min<uint64_t>(sum - page, PT_WINDOW));
        page_table_entry window[PT_WINDOW] = {};
        int64_t got = read_entries(e, uint64_t(t->chunk_dir[2 * i]) + 8 * first, window, take);
        if (got <= 0) return -1;
        t->window_first = page;
        t->window_count = uint16_t(got);
        std::memcpy(t->window, window, sizeof window);
        return 0;
    }
    errno = LUM_E_PAGE_RANGE;
    return -1;
}

// Either result pointer may be null. A miss replaces the window, so lookups in rising page order
// reread the file about once per window or chunk.
int pt_lookup(fct_entry *e, uint16_t page, uint32_t *base, uint32_t *length) {
    page_table *t = e->tiff.table;
    if (e->tiff.page_table_marker != PT_MARKER || !t) {
        errno = LUM_E_NO_PAGE_TABLE;
        return -1;
    }
    auto in_window = [&] {
        return page >= t->window_first && page - t->window_first < t->window_count;
    };
    if (!in_window() && pt_window_load(e, page) < 0) return -1;
    // A load that returned 0 may still not cover the page, as with an empty table.
    if (!in_window()) {
        errno = LUM_E_PAGE_RANGE;
        return -1;
    }
    const page_table_entry &slot = t->window[page - t->window_first];
    if (base) *base = slot.header_pos;
    if (length) *length = slot.length;
    return 0;
}

}  // namespace lum
