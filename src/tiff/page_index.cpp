// Finding how a TIFF file lists its pages: tag PageTable in the first
// directory, a valid page index block, or the directory chain itself.
#include <algorithm>
#include <cstring>

#include "platform/bytes.h"
#include "platform/mem.h"
#include "tiff/open_steps.h"
#include "tiff/page_index.h"
#include "tiff/page_list.h"
#include "tiff/offset_set.h"
#include "tiff/tiff_internal.h"

namespace lum {
namespace {

// Appends a directory offset to the chain kept for page lookups.
int keep_offset(mem_ptr<uint64_t> &offsets, uint32_t &capacity, uint32_t n, uint64_t offset) {
    if (n == capacity) {
        uint32_t grown = capacity ? capacity * 2 : 64;
        if (grown > MAX_PAGES) grown = MAX_PAGES;
        void *p = offsets ? mem_realloc(offsets.get(), grown * 8) : mem_alloc(grown, 8);
        if (!p) return mem_failure();
        (void)offsets.release();
        offsets.reset(static_cast<uint64_t *>(p));
        capacity = grown;
    }
    offsets.get()[n] = offset;
    return 0;
}

// The block at pos is valid when its signature, version and recorded file
// size match: *valid with its page count. A block that cannot be read at
// all fails.
int check_block(fct_entry *e, uint64_t pos, bool *valid, uint32_t *pages) {
    *valid = false;
    uint8_t raw[PAGE_INDEX_BIG_HEADER] = {};
    uint32_t got = 0;
    if (int status = tiff_read_at(e, pos, raw, sizeof raw, &got)) return status;
    if (got == 0) return LUM_E_UNSUPPORTED_IMAGE;
    byte_view v(raw, sizeof raw, tiff_big(tiff_of(e)->byte_order));
    bool big_tiff = tiff_of(e)->bigtiff;
    uint32_t signature = v.u32(), version = v.u32(), count = v.u32();
    uint64_t size = 0;
    if (big_tiff) {
        v.skip(4);  // reserved
        size = v.u64();
    } else {
        size = v.u32();
    }
    uint32_t wanted = big_tiff ? PAGE_INDEX_VERSION_BIG : PAGE_INDEX_VERSION;
    if (signature != PAGE_INDEX_SIGNATURE || version != wanted || size != e->file.size) return 0;
    *valid = true;
    *pages = count;
    return 0;
}

// n bytes of the index block's entries at pos, from the run of them read
// last or a new run (runs are aligned to their size from the first entry,
// so pages described backwards read as few), no further than the block. A
// writer may rewrite the block: an update reads through the window.
int index_read(fct_entry *e, uint64_t pos, uint8_t *out, uint32_t n, uint32_t *got) {
    tiff_read_state &s = *tiff_of(e);
    *got = 0;
    const uint64_t width = s.bigtiff ? 8 : 4;
    const uint64_t first = s.page_index_pos + (s.bigtiff ? PAGE_INDEX_BIG_HEADER : PAGE_LIST_HEADER);
    const uint64_t block_end = first + width * e->page_count;
    // A position that does not fit (the block's own was checked by the
    // caller) reads the old way.
    if (s.write || first < s.page_index_pos || block_end < first || pos < first || pos + n > block_end)
        return tiff_read_at(e, pos, out, n, got);
    uint64_t run_end = s.index_run_pos + s.index_run_len;
    if (s.index_run_len == 0 || pos < s.index_run_pos || pos + n > run_end) {
        const uint64_t from = first + (pos - first) / sizeof s.index_run * sizeof s.index_run;
        uint32_t want = uint32_t(std::min<uint64_t>(sizeof s.index_run, block_end - from));
        uint32_t loaded = 0;
        s.index_run_len = 0;
        if (int status = file_read_at(&e->file, from, s.index_run, want, &loaded)) return status;
        s.index_run_pos = from;
        s.index_run_len = loaded;
        run_end = from + loaded;
    }
    if (pos >= run_end) return 0;
    *got = uint32_t(std::min<uint64_t>(n, run_end - pos));
    std::memcpy(out, s.index_run + (pos - s.index_run_pos), *got);
    return 0;
}

}  // namespace

int first_directory(fct_entry *e, first_dir *out) {
    tiff_header h;
    if (int status = read_tiff_header(e, 0, &h)) return status;
    tiff_of(e)->ifd_pos = h.first_ifd;
    tiff_of(e)->bigtiff = h.version == TIFF_BIG_VERSION;
    return read_ifd(e, tiff_of(e)->byte_order, 0, h.first_ifd, 0, &out->ifd, 1);
}

bool page_table_tag_in(fct_entry *e, const tiff_ifd *ifd) {
    for (int i = ifd->entry_count - 1; i >= 0; i--) {
        const tiff_entry &t = ifd->entries[i];
        if (t.tag < TAG_PAGE_TABLE) return false;
        if (t.tag == TAG_PAGE_TABLE) {
            tiff_of(e)->index_tag_slot = uint32_t(i);
            tiff_of(e)->page_table_pos = entry_value(t);
            return true;
        }
    }
    return false;
}

int page_index_from(fct_entry *e, const first_dir *first, bool *found, uint32_t *count) {
    *count = 0;
    *found = false;
    tiff_read_state &s = *tiff_of(e);
    free_chain(e);
    mem_ptr<uint64_t> chain;
    uint32_t capacity = 0, n = 0;
    offset_set seen;
    bool searching = true;
    uint64_t offset = s.ifd_pos;
    tiff_ifd ifd = first->ifd;
    // The walk lets the kernel read ahead of it once the file proves cold.
    file_walk_scope walk{&e->file};
    for (;;) {
        file_walk_step(&e->file, offset);
        if (n > 0)
            if (int status = read_ifd(e, s.byte_order, 0, offset, 0, &ifd, 1)) return status;
        keep_ifd(e, offset, ifd);
        if (int status = keep_offset(chain, capacity, n, offset)) return status;
        seen.insert(offset);
        // The tag sits near the end of a directory: scan back to the first
        // tag below it (the first entry is never it).
        for (int i = ifd.entry_count - 1; searching && i > 0; i--) {
            const tiff_entry &t = ifd.entries[i];
            if (t.tag < TAG_PAGE_INDEX) break;
            if (t.tag != TAG_PAGE_INDEX) continue;
            s.index_tag_slot = uint32_t(i);
            s.page_index_pos = t.value;
            uint32_t pages = 0;
            bool valid = false;
            if (t.value == 0) {
                // One directory whose tag has no block yet: one page.
                if (n == 0 && ifd.next_ifd == 0) {
                    s.index_ifd = 0;
                    e->page_count = 1;
                    *found = true;
                    return 0;
                }
            } else if (int status = check_block(e, t.value, &valid, &pages)) {
                return status;
            }
            if (valid) {
                // Page numbers are 16-bit: a longer index is read this far,
                // as a longer chain is counted.
                e->page_count = uint16_t(std::min(pages, MAX_PAGES));
                s.index_ifd = uint16_t(n);
                *found = true;
                return 0;
            }
            searching = false;
            s.index_tag_slot = 0;
            s.page_index_pos = 0;
        }
        n++;
        *count = n;
        // A chain that comes back to a directory already counted ends there;
        // page numbers are 16-bit, so counting stops at the last one.
        if (ifd.next_ifd == 0 || seen.contains(ifd.next_ifd) || n == MAX_PAGES) break;
        offset = ifd.next_ifd;
    }
    s.chain_offsets = chain.release();
    s.chain_count = n;
    return 0;
}

void free_chain(fct_entry *e) {
    if (tiff_of(e)->chain_offsets) mem_free(tiff_of(e)->chain_offsets);
    tiff_of(e)->chain_offsets = nullptr;
    tiff_of(e)->chain_count = 0;
}

int find_page_table_tag(fct_entry *e, bool *found) {
    first_dir first;
    if (int status = first_directory(e, &first)) return status;
    *found = page_table_tag_in(e, &first.ifd);
    return 0;
}

int find_page_index(fct_entry *e, bool *found, uint32_t *count) {
    first_dir first;
    if (int status = first_directory(e, &first)) return status;
    return page_index_from(e, &first, found, count);
}

int page_list_get(fct_entry *e, uint16_t page, uint64_t *position, int from_list) {
    uint8_t raw[8] = {};
    const tiff_read_state *s = tiff_of(e);
    const uint32_t width = s->bigtiff ? 8 : 4;
    uint64_t pos = (s->bigtiff ? PAGE_INDEX_BIG_HEADER : 16) + width * uint64_t(page);
    if (from_list) {
        // The page list is a work file of the writer that keeps the index.
        if (!s->write || !s->write->page_list_open) return LUM_E_NOT_SUPPORTED;
        return page_list_entry(e, page, position);
    }
    uint64_t at = 0;
    if (!add_ok(pos, s->page_index_pos, &at) || (!s->bigtiff && at > 0xFFFFFFFFu)) return LUM_E_SEEK_RANGE;
    uint32_t got = 0;
    if (int status = index_read(e, at, raw, width, &got)) return status;
    if (got != width) return LUM_E_BYTE_COUNT;
    byte_view v(raw, width, tiff_big(s->byte_order));
    *position = s->bigtiff ? v.u64() : v.u32();
    return 0;
}

void encode_page_index(uint8_t *out, const uint32_t *positions, uint32_t n, uint32_t file_size,
                       bool big) {
    const uint32_t head[4] = {PAGE_INDEX_SIGNATURE, PAGE_INDEX_VERSION, n, file_size};
    for (uint32_t i = 0; i < 4; i++) store_u32(out + 4 * i, head[i], big);
    for (uint32_t k = 0; k < n; k++) store_u32(out + PAGE_LIST_HEADER + 4 * k, positions[k], big);
}

void encode_big_page_index(uint8_t *out, const uint64_t *positions, uint32_t n, uint64_t file_size,
                           bool big) {
    const uint32_t head[4] = {PAGE_INDEX_SIGNATURE, PAGE_INDEX_VERSION_BIG, n, 0};
    for (uint32_t i = 0; i < 4; i++) store_u32(out + 4 * i, head[i], big);
    store_u64(out + 16, file_size, big);
    for (uint32_t k = 0; k < n; k++) store_u64(out + PAGE_INDEX_BIG_HEADER + 8 * k, positions[k], big);
}

}  // namespace lum
