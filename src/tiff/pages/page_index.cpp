// Finding how a TIFF file lists its pages: tag PageTable in the first
// directory, a valid page index block, or the directory chain itself.
#include <cerrno>
#include <cstring>

#include "platform/bytes.h"
#include "platform/io.h"
#include "platform/mem.h"
#include "tiff/pages/open_steps.h"
#include "tiff/pages/page_index.h"
#include "tiff/offset_set.h"
#include "tiff/tiff_internal.h"

namespace lum {
namespace {

// Appends a directory offset to the chain kept for page lookups.
int keep_offset(mem_ptr<uint32_t> &offsets, uint32_t &capacity, uint32_t n, uint32_t offset) {
    if (n == capacity) {
        uint32_t grown = capacity ? capacity * 2 : 64;
        if (grown > MAX_PAGES) grown = MAX_PAGES;
        void *p = offsets ? mem_realloc(offsets.get(), grown * 4) : mem_alloc(grown, 4);
        if (!p) return -1;
        (void)offsets.release();
        offsets.reset(static_cast<uint32_t *>(p));
        capacity = grown;
    }
    offsets.get()[n] = offset;
    return 0;
}

// The block at pos is valid when its signature, version and recorded file
// size match: 1, with its page count; 0 when not; -1 when it cannot be read.
int check_block(fct_entry *e, uint32_t pos, uint32_t *pages) {
    uint8_t raw[16] = {};
    if (tiff_read_at(e, pos, raw, sizeof raw) <= 0) return -1;
    byte_view v(raw, sizeof raw, tiff_big(e->tiff.byte_order));
    uint32_t signature = v.u32(), version = v.u32(), count = v.u32(), size = v.u32();
    if (signature != PAGE_INDEX_SIGNATURE || version != 1 || size != e->file.size)
        return 0;
    *pages = count;
    return 1;
}

}  // namespace

int first_directory(fct_entry *e, first_dir *out) {
    tiff_header h;
    if (read_tiff_header(e, 0, &h) < 0) return -1;
    e->tiff.ifd_pos = h.first_ifd;
    return read_ifd(e, e->tiff.byte_order, 0, h.first_ifd, 0, &out->ifd, 1);
}

int page_table_tag_in(fct_entry *e, const tiff_ifd *ifd) {
    for (int i = ifd->entry_count - 1; i >= 0; i--) {
        const tiff_entry &t = ifd->entries[i];
        if (t.tag < TAG_PAGE_TABLE) return 0;
        if (t.tag == TAG_PAGE_TABLE) {
            e->tiff.index_tag_slot = uint32_t(i);
            e->tiff.page_table_pos = entry_value(t);
            return 1;
        }
    }
    return 0;
}

int page_index_from(fct_entry *e, const first_dir *first, uint32_t *count) {
    *count = 0;
    tiff_state &s = e->tiff;
    free_chain(e);
    mem_ptr<uint32_t> chain;
    uint32_t capacity = 0, n = 0;
    offset_set seen;
    bool searching = true;
    uint32_t offset = s.ifd_pos;
    tiff_ifd ifd = first->ifd;
    for (;;) {
        if (n > 0 && read_ifd(e, s.byte_order, 0, offset, 0, &ifd, 1) < 0) return -1;
        if (keep_offset(chain, capacity, n, offset) < 0) return -1;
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
            int valid = 0;
            if (t.value == 0) {
                // One directory whose tag has no block yet: one page.
                if (n == 0 && ifd.next_ifd == 0) {
                    s.index_ifd = 0;
                    e->page_count = 1;
                    return 1;
                }
            } else {
                valid = check_block(e, t.value, &pages);
                if (valid < 0) return -1;
            }
            if (valid) {
                e->page_count = uint16_t(pages);
                s.index_ifd = uint16_t(n);
                return 1;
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
    if (e->tiff.chain_offsets) mem_free(e->tiff.chain_offsets);
    e->tiff.chain_offsets = nullptr;
    e->tiff.chain_count = 0;
}

int find_page_table_tag(fct_entry *e) {
    first_dir first;
    if (first_directory(e, &first) < 0) return -1;
    return page_table_tag_in(e, &first.ifd);
}

int find_page_index(fct_entry *e, uint32_t *count) {
    first_dir first;
    if (first_directory(e, &first) < 0) return -1;
    return page_index_from(e, &first, count);
}

int page_list_get(fct_entry *e, uint16_t page, uint32_t *position, int from_list) {
    uint8_t raw[4];
    uint64_t pos = 16 + 4 * uint64_t(page);
    if (from_list) {
        if (io_seek_to(e->tiff.page_list_handle, uint32_t(pos)) < 0) return -1;
        if (io_read(e->tiff.page_list_handle, raw, 4) != 4) return -1;
        std::memcpy(position, raw, 4);
        return 0;
    }
    pos += e->tiff.page_index_pos;
    if (pos > 0xFFFFFFFFu) {
        errno = LUM_E_SEEK_RANGE;
        return -1;
    }
    if (tiff_read_at(e, uint32_t(pos), raw, 4) != 4) return -1;
    *position = load_u32(raw, tiff_big(e->tiff.byte_order));
    return 0;
}

}  // namespace lum
