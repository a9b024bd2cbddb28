// The page list work file, the index block it becomes at close, and the
// chain links that must agree with it.
#include "tiff/page_list.h"

#include <cerrno>
#include <cstring>

#include "platform/bytes.h"
#include "platform/io.h"
#include "platform/mem.h"
#include "tiff/page_index.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_read.h"

namespace lum {

namespace {

// The work file under a free name, created exclusively and private.
int open_work(tiff_write_state *w) {
    // An open list is kept as it is, so a second call succeeds without a new name; write_list then
    // rewrites the file from position 0.
    if (w->page_list_open) return 0;
    if (!temp_name(w->work_name) || w->work_name[0] == 0) return LUM_E_TEMP_NAME;
    // errno is cleared first, so an old value cannot pass for the cause of this failure; if the
    // call sets none, LUM_E_TEMP_NAME is returned.
    errno = 0;
    int h = io_creat(w->work_name, IO_PRIVATE);
    if (h < 0) {
        int code = errno ? errno : LUM_E_TEMP_NAME;
        w->work_name[0] = 0;
        return code;
    }
    std::memset(&w->page_list, 0, sizeof w->page_list);
    w->page_list.handle = h;
    w->page_list_open = 1;
    return 0;
}

// Bytes of one entry of the list.
uint32_t list_width(const tiff_write_state *w) { return w->bigtiff ? 8 : 4; }

// n positions as the list's host-order words, into out.
void pack_entries(const tiff_write_state *w, const uint64_t *entries, uint32_t n, uint8_t *out) {
    for (uint32_t i = 0; i < n; i++) {
        // A classic position keeps only its low 32 bits here, so it must already be below 4 GiB.
        // The copies go through memcpy because out is a plain byte buffer with no alignment
        // promised.
        if (w->bigtiff) {
            std::memcpy(out + 8 * size_t(i), &entries[i], 8);
        } else {
            uint32_t v = uint32_t(entries[i]);
            std::memcpy(out + 4 * size_t(i), &v, 4);
        }
    }
}

// The list's header and entries, host order, from position 0.
int write_list(tiff_write_state *w, uint16_t pages, const uint64_t *entries, uint32_t n,
               uint32_t size_word) {
    // The list's header is the short one even for a BigTIFF file, whose block in the file has a
    // 24-byte header. Three pages take 16 + 12 = 28 bytes in a classic list and 16 + 24 = 40 in a
    // BigTIFF one.
    uint32_t bytes = PAGE_LIST_HEADER + list_width(w) * n;
    mem_ptr<uint8_t> block(static_cast<uint8_t *>(mem_alloc(bytes, 1)));
    if (!block) return mem_failure();
    // The page count is passed apart from n because a new list holds one entry while the count may
    // still be 0. Appending entries later leaves this word alone; e->page_count is the live count.
    const uint32_t head[4] = {PAGE_INDEX_SIGNATURE, PAGE_INDEX_VERSION, pages, size_word};
    std::memcpy(block.get(), head, sizeof head);
    pack_entries(w, entries, n, block.get() + PAGE_LIST_HEADER);
    return file_write_at(&w->page_list, 0, block.get(), bytes);
}

// Appended entries go to the work file in runs: one write per run.
int flush_pending(fct_entry *e, tiff_write_state *w) {
    if (w->pending_count == 0) return 0;
    // Pending entries are the last pending_count pages, already counted in e->page_count. With 10
    // pages and 3 pending, the run starts at entry 7, byte 16 + 28 = 44 of a classic list.
    uint32_t first = e->page_count - w->pending_count;
    uint8_t packed[sizeof w->pending];
    pack_entries(w, w->pending, w->pending_count, packed);
    int code = file_write_at(&w->page_list, PAGE_LIST_HEADER + list_width(w) * first, packed,
                             list_width(w) * w->pending_count);
    // On failure the entries stay pending, and a later flush writes the same run to the same
    // place.
    if (code == 0) w->pending_count = 0;
    return code;
}

// Entry i of the list.
int read_entry(tiff_write_state *w, uint32_t i, uint64_t *position) {
    uint8_t raw[8] = {};
    const uint32_t width = list_width(w);
    // This sees only what is in the work file, so pending entries must be flushed before the call.
    if (int code = file_read_exact(&w->page_list, PAGE_LIST_HEADER + uint64_t(width) * i, raw, width))
        return code;
    if (width == 8) {
        std::memcpy(position, raw, 8);
    } else {
        uint32_t v = 0;
        std::memcpy(&v, raw, 4);
        *position = v;
    }
    return 0;
}

int fail_closed(tiff_write_state *w, int code) {
    // The result of closing is dropped so that the caller gets the first failure; the half-made
    // work file is deleted.
    page_list_close(w);
    return code;
}

}  // namespace

// Closes and deletes the work file, reporting the first error but still trying the deletion after
// a failed close. Entries still pending are discarded, so the index block must be written before
// this. Without an open list it only resets the fields and returns 0.
int page_list_close(tiff_write_state *w) {
    int code = 0;
    if (w->page_list_open) {
        file_drop_window(&w->page_list);
        if (io_close(w->page_list.handle) < 0) code = errno ? errno : EIO;
        if (w->work_name[0] && io_delete(w->work_name) < 0 && !code) code = errno ? errno : EIO;
    }
    w->page_list.handle = 0;
    w->page_list_open = 0;
    w->pending_count = 0;
    w->work_name[0] = 0;
    return code;
}

// Starts the list from the index block when an existing file has one, otherwise from the single
// position ifd_pos. A failure after the work file is open closes and deletes it.
int page_list_create(fct_entry *e, int creating, uint64_t ifd_pos) {
    tiff_write_state *w = tiff_writer(e);
    if (!w) return EACCES;
    if (int code = open_work(w)) return code;
    if (!creating && w->page_index_pos && w->bigtiff) {
        // A BigTIFF block: 24 bytes of header, then 8-byte positions.
        uint32_t n = e->page_count;
        // At least one element is requested even for no pages, so a null pointer can only mean
        // that memory ran out.
        mem_ptr<uint8_t> raw(static_cast<uint8_t *>(mem_alloc(n ? n : 1, 8)));
        mem_ptr<uint64_t> entries(static_cast<uint64_t *>(mem_alloc(n ? n : 1, 8)));
        if (!raw || !entries) return fail_closed(w, mem_failure());
        if (int code = file_read_exact(&e->file, w->page_index_pos + PAGE_INDEX_BIG_HEADER, raw.get(), 8 * n))
            return fail_closed(w, code);
        byte_view v(raw.get(), 8 * size_t(n), tiff_big(w->byte_order));
        for (uint32_t i = 0; i < n; i++) entries.get()[i] = v.u64();
        if (int code = write_list(w, uint16_t(n), entries.get(), n, 0)) return fail_closed(w, code);
    } else if (!creating && w->page_index_pos) {
        // The block's words in the file's order become host order.
        uint32_t n = e->page_count;
        // The block is read whole as 32-bit words. With 3 pages that is 28 bytes or 7 words: 0 to
        // 3 are the header, 3 being the recorded file size, and the positions start at word 4.
        uint32_t bytes = PAGE_LIST_HEADER + 4 * n;
        mem_ptr<uint8_t> raw(static_cast<uint8_t *>(mem_alloc(bytes, 1)));
        mem_ptr<uint64_t> words(static_cast<uint64_t *>(mem_alloc(bytes / 4, 8)));
        if (!raw || !words) return fail_closed(w, mem_failure());
        if (int code = file_read_exact(&e->file, w->page_index_pos, raw.get(), bytes))
            return fail_closed(w, code);
        byte_view v(raw.get(), bytes, tiff_big(w->byte_order));
        for (uint32_t i = 0; i < bytes / 4; i++) words.get()[i] = v.u32();
        if (int code = write_list(w, uint16_t(n), words.get() + 4, n, uint32_t(words.get()[3])))
            return fail_closed(w, code);
    } else {
        // Entry 0 is written even while page_count is 0: for the first directory of a new file,
        // link_directory only raises the count and relies on this entry being there.
        if (int code = write_list(w, e->page_count, &ifd_pos, 1, 0)) return fail_closed(w, code);
    }
    return 0;
}

// Lists the pages from the directory chain instead of an index block, and needs e->page_count to
// be set already.
int page_list_build(fct_entry *e, uint64_t first_ifd) {
    tiff_write_state *w = tiff_writer(e);
    if (!w) return EACCES;
    if (int code = open_work(w)) return code;
    uint32_t n = e->page_count;
    mem_ptr<uint64_t> entries(static_cast<uint64_t *>(mem_alloc(n ? n : 1, 8)));
    if (!entries) return fail_closed(w, mem_failure());
    const tiff_read_state &s = *tiff_of(e);
    bool big = tiff_big(w->byte_order);
    // The kept chain may be longer than the page count; its first n offsets are enough. After
    // free_chain there are none, and the links are followed in the file.
    if (s.chain_offsets && s.chain_count >= n) {
        // The open walk passed every directory once already.
        std::memcpy(entries.get(), s.chain_offsets, 8 * size_t(n));
    } else {
        uint64_t pos = first_ifd;
        const uint32_t head = w->bigtiff ? 8 : 2, link = link_bytes(w);
        for (uint32_t i = 0; i < n; i++) {
            entries.get()[i] = pos;
            // The last page's link is not needed, so whatever follows it in the file is not read.
            if (i + 1 == n) break;
            uint8_t raw[8], next[8];
            if (int code = file_read_exact(&e->file, pos, raw, head)) return fail_closed(w, code);
            byte_view c(raw, head, big);
            uint64_t count = w->bigtiff ? c.u64() : c.u16();
            // The bound is tested on the full 64-bit count, before it is narrowed for
            // next_field_of.
            if (count > IFD_MAX_READ) return fail_closed(w, LUM_E_IFD_ENTRIES);
            uint64_t at = next_field_of(w, pos, uint32_t(count));
            if (int code = file_read_exact(&e->file, at, next, link)) return fail_closed(w, code);
            byte_view v(next, link, big);
            pos = w->bigtiff ? v.u64() : v.u32();
            // A chain that ends before page_count directories is an error, since the list would
            // otherwise name position 0 as a page.
            if (pos == 0) return fail_closed(w, LUM_E_PAGE_RANGE);
        }
    }
    if (int code = write_list(w, uint16_t(n), entries.get(), n, file_reach32(&e->file)))
        return fail_closed(w, code);
    return 0;
}

int page_list_entry(fct_entry *e, uint16_t page, uint64_t *position) {
    tiff_write_state *w = tiff_writer(e);
    if (!w || !w->page_list_open) return LUM_E_PAGE_RANGE;
    // Flushing first lets one read from the work file serve both old and just appended entries.
    if (int code = flush_pending(e, w)) return code;
    return read_entry(w, page, position);
}

// Replaces one position without changing the number of pages. With 10 pages and 3 pending, page 8
// is pending[1], while page 4 is rewritten in a classic work file at byte 16 + 16 = 32.
int page_list_set(fct_entry *e, uint16_t page, uint64_t pos) {
    tiff_write_state *w = tiff_writer(e);
    if (!w || !w->page_list_open || page >= e->page_count) return LUM_E_PAGE_RANGE;
    uint32_t first = e->page_count - w->pending_count;
    if (page >= first) {
        w->pending[page - first] = pos;
    } else {
        uint8_t raw[8];
        pack_entries(w, &pos, 1, raw);
        const uint32_t width = list_width(w);
        if (int code = file_write_at(&w->page_list, PAGE_LIST_HEADER + uint64_t(width) * page, raw, width))
            return code;
    }
    // The list now differs from the index block in the file; page_list_write_back clears the mark
    // once a new block is named.
    w->page_list_dirty = 1;
    return 0;
}

int page_list_entries(fct_entry *e, uint16_t first, uint32_t n, uint64_t *positions) {
    tiff_write_state *w = tiff_writer(e);
    if (!w || !w->page_list_open) return LUM_E_PAGE_RANGE;
    if (uint32_t(first) + n > e->page_count) return LUM_E_PAGE_RANGE;
    if (n == 0) return 0;
    if (int code = flush_pending(e, w)) return code;
    const uint32_t width = list_width(w);
    // BigTIFF entries are already 8-byte words in host order, so they are read straight into the
    // caller's array.
    if (width == 8)
        return file_read_exact(&w->page_list, PAGE_LIST_HEADER + 8ull * first, positions, 8 * n);
    // Classic entries are 4 bytes: read in place, then widened from the end.
    auto *raw = reinterpret_cast<uint8_t *>(positions);
    if (int code = file_read_exact(&w->page_list, PAGE_LIST_HEADER + 4ull * first, raw, 4 * n))
        return code;
    // Going down, a widened entry covers only bytes already taken. With n = 3, entry 2 moves from
    // bytes 8-11 to 16-23, then entry 1 from 4-7 to 8-15. Going up, entry 0 would fill bytes 0-7
    // and destroy entry 1.
    for (uint32_t i = n; i-- > 0;) {
        uint32_t v = 0;
        std::memcpy(&v, raw + 4 * size_t(i), 4);
        positions[i] = v;
    }
    return 0;
}

// Adds a page at the end or before an existing one, changing the list and the count but no link in
// the chain.
int record_page_position(fct_entry *e, uint16_t page, uint64_t position) {
    tiff_write_state *w = tiff_writer(e);
    if (!w || !w->page_list_open) return LUM_E_PAGE_RANGE;
    // A page past the end would leave a gap in the list, and one more than MAX_PAGES would wrap
    // the 16-bit count to 0.
    if (page > e->page_count || e->page_count == MAX_PAGES) return LUM_E_PAGE_RANGE;
    const uint32_t width = list_width(w);
    uint32_t at = PAGE_LIST_HEADER + width * page;
    if (page == e->page_count) {
        // A full run is flushed before the new entry is counted, because flush_pending works out
        // its place from page_count and pending_count together.
        if (w->pending_count == sizeof w->pending / 8) {
            if (int code = flush_pending(e, w)) return code;
        }
        w->pending[w->pending_count++] = position;
    } else {
        // The entries to be moved must all be in the work file before the tail is read from it.
        if (int code = flush_pending(e, w)) return code;
        // Later entries move one place on.
        uint32_t n = e->page_count - page;
        // The buffer has one free slot in front for the new position. Inserting page 2 of 5 in a
        // classic list reads 12 bytes from byte 24 into tail + 4, then writes 16 bytes back at 24.
        mem_ptr<uint8_t> tail(static_cast<uint8_t *>(mem_alloc(n + 1, width)));
        if (!tail) return mem_failure();
        if (int code = file_read_exact(&w->page_list, at, tail.get() + width, width * n)) return code;
        pack_entries(w, &position, 1, tail.get());
        if (int code = file_write_at(&w->page_list, at, tail.get(), width * (n + 1))) return code;
    }
    w->page_list_dirty = 1;
    // The count rises only after the entry is stored, so a failed call leaves the number of pages
    // unchanged.
    e->page_count++;
    return 0;
}

// Returns 1 with the slot, 0 when the directory has no PageIndex entry, or a negated error code.
// Callers must negate the last again before passing it on.
int find_index_tag(fct_entry *e, uint64_t pos, uint32_t *slot) {
    bool big = tiff_big(e->write_byte_order);
    const bool big_tiff = tiff_writer(e) && tiff_writer(e)->bigtiff;
    const uint32_t head = big_tiff ? 8 : 2, width = big_tiff ? 20 : 12;
    uint8_t start[8];
    if (int code = file_read_exact(&e->file, pos, start, head)) return -code;
    byte_view h(start, head, big);
    uint64_t count = big_tiff ? h.u64() : h.u16();
    // Directories of every tag (lumopts 24) are larger than the record.
    const uint32_t limit = e->carries_all() ? 4096 : IFD_MAX_READ;
    // An empty or oversized directory, or one running past the end of the file, counts as having
    // no tag and is not an error. The count is bounded before it is multiplied by the entry width.
    if (count == 0 || count > limit || pos + head + width * count > e->file.size) return 0;
    const size_t bytes = width * size_t(count);
    mem_ptr<uint8_t> raw(static_cast<uint8_t *>(mem_alloc(uint32_t(bytes), 1)));
    if (!raw) return -mem_failure();
    if (int code = file_read_exact(&e->file, pos + head, raw.get(), uint32_t(bytes))) return -code;
    byte_view v(raw.get(), bytes, big);
    // The scan runs from the end, so if the tag occurs twice the higher slot is returned.
    for (int i = int(count) - 1; i >= 0; i--) {
        if (v.u16_at(width * size_t(i)) == TAG_PAGE_INDEX) {
            *slot = uint32_t(i);
            return 1;
        }
    }
    return 0;
}

namespace {

// The first directory of the chain that carries PageIndex: a reader's
// search stops there, so the block must be named there (a stale entry left
// by a file another tool appended to, or the one this session wrote). 1 with
// its position and slot, 0 when none does, or the negative of a code.
int first_tag_dir(fct_entry *e, uint64_t *dir, uint32_t *slot) {
    tiff_write_state *w = tiff_writer(e);
    for (uint32_t page = 0; page < e->page_count; page++) {
        uint64_t pos = 0;
        if (int code = page_list_entry(e, uint16_t(page), &pos)) return -code;
        // The slot of a directory this session wrote is already known, which saves reading it
        // back.
        if (w->tag_dir_valid && pos == w->tag_dir_pos) {
            *dir = pos;
            *slot = w->tag_dir_slot;
            return 1;
        }
        int found = find_index_tag(e, pos, slot);
        if (found != 0) {
            *dir = pos;
            return found;
        }
    }
    return 0;
}

// The directory whose PageIndex entry will point at the block, and where
// that entry lies; never an entry that is not the tag.
int index_entry(fct_entry *e, tiff_write_state *w, uint64_t *entry_pos) {
    uint64_t dir = 0;
    uint32_t slot = 0;
    // Without a search, index_ifd is a page number that the list turns into a position, and the
    // slot is the remembered one.
    if (!w->index_tag_search) {
        if (int code = page_list_entry(e, w->index_ifd, &dir)) return code;
        slot = w->index_tag_slot;
    } else if (int found = first_tag_dir(e, &dir, &slot); found < 0) {
        return -found;
    } else if (found == 0) {
        return LUM_E_NO_SUBFILE;
    }
    const uint32_t head = w->bigtiff ? 8 : 2, width = w->bigtiff ? 20 : 12;
    uint8_t tag[2];
    *entry_pos = dir + head + uint64_t(width) * slot;
    // The tag is read back because the caller overwrites this entry's count and value; a slot that
    // no longer fits would damage another field. In a classic directory at 1000, slot 5 lies at
    // 1000 + 2 + 60 = 1062.
    if (int code = file_read_exact(&e->file, *entry_pos, tag, 2)) return code;
    if (byte_view(tag, 2, tiff_big(e->write_byte_order)).u16() != TAG_PAGE_INDEX) {
        int found = find_index_tag(e, dir, &slot);
        if (found < 0) return -found;
        if (found == 0) return LUM_E_NO_SUBFILE;
        *entry_pos = dir + head + uint64_t(width) * slot;
    }
    return 0;
}

// The block of n positions for the file's kind; *bytes its length.
int encode_block(fct_entry *e, tiff_write_state *w, uint64_t block_end, mem_ptr<uint8_t> &block,
                 uint32_t *bytes) {
    uint32_t n = e->page_count;
    bool big = tiff_big(e->write_byte_order);
    *bytes = (w->bigtiff ? PAGE_INDEX_BIG_HEADER : PAGE_LIST_HEADER) + list_width(w) * n;
    block.reset(static_cast<uint8_t *>(mem_alloc(*bytes, 1)));
    mem_ptr<uint64_t> entries(static_cast<uint64_t *>(mem_alloc(n ? n : 1, 8)));
    if (!block || !entries) return mem_failure();
    // The whole list in one read.
    if (int code = page_list_entries(e, 0, n, entries.get())) return code;
    if (w->bigtiff) {
        // block_end goes into the block as the file size, which check_block later compares with
        // the real one, so the block has to be the last thing in the file.
        encode_big_page_index(block.get(), entries.get(), n, block_end, big);
        return 0;
    }
    mem_ptr<uint32_t> narrow(static_cast<uint32_t *>(mem_alloc(n ? n : 1, 4)));
    if (!narrow) return mem_failure();
    for (uint32_t i = 0; i < n; i++) narrow.get()[i] = uint32_t(entries.get()[i]);
    encode_page_index(block.get(), narrow.get(), n, uint32_t(block_end), big);
    return 0;
}

}  // namespace

// Appends a fresh index block and points the PageIndex entry at it. Bytes added to the file
// afterwards make the recorded size wrong, and a reader then falls back to the chain.
int page_list_write_back(fct_entry *e) {
    tiff_write_state *w = tiff_writer(e);
    if (!w || !w->page_list_open) return LUM_E_PAGE_RANGE;
    if (e->file.size > tiff_limit(w)) return EFBIG;
    uint64_t end = e->file.size;
    if (end == 0) return LUM_E_PAGE_RANGE;
    // The block starts on a multiple of 4: a classic file of 1001 bytes with 3 pages gets it at
    // 1004, and the recorded size is 1004 + 28 = 1032.
    uint64_t p = (end + 3) & ~3ull;
    uint32_t n = e->page_count;
    uint64_t block_end = p + (w->bigtiff ? PAGE_INDEX_BIG_HEADER : PAGE_LIST_HEADER) +
                         uint64_t(list_width(w)) * n;
    if (block_end > tiff_limit(w)) return EFBIG;
    uint64_t entry_pos = 0;
    // The entry is located before anything is written, so a file with no place to name the block
    // fails with its contents untouched.
    if (int code = index_entry(e, w, &entry_pos)) return code;

    if (int code = flush_pending(e, w)) return code;
    mem_ptr<uint8_t> block;
    uint32_t bytes = 0;
    if (int code = encode_block(e, w, block_end, block, &bytes)) return code;
    // The block first, whole, with the size it leaves; the tag last, so that
    // a failure leaves the file as its chain describes it. The tag counts
    // the block in LONGs.
    if (int code = tiff_write_at(e, p, block.get(), bytes)) return code;
    // The block must be flushed before the tag names it.
    if (int code = file_barrier(&e->file)) return code;
    bool big = tiff_big(e->write_byte_order);
    uint8_t value[16];
    if (w->bigtiff) {
        // For 3 pages the block is 48 bytes, counted as 12; the classic count below is 3 + 4 = 7.
        store_u64(value, bytes / 4, big);
        store_u64(value + 8, p, big);
    } else {
        store_u32(value, n + 4, big);
        store_u32(value + 4, uint32_t(p), big);
    }
    // The write starts past the entry's tag and type, 2 bytes each, and replaces only its count
    // and value.
    if (int code = tiff_write_at(e, entry_pos + 4, value, w->bigtiff ? 16 : 8)) return code;
    w->page_list_dirty = 0;
    w->page_index_pos = p;
    return 0;
}

int write_link(fct_entry *e, uint64_t pos, uint64_t v) {
    uint8_t raw[8];
    bool big = tiff_big(e->write_byte_order);
    const tiff_write_state *w = tiff_writer(e);
    // The width follows the writer's file kind; with no writer the field is taken as a classic
    // 4-byte one.
    const uint32_t n = w && w->bigtiff ? 8 : 4;
    if (n == 8) store_u64(raw, v, big);
    else store_u32(raw, uint32_t(v), big);
    if (int code = tiff_write_at(e, pos, raw, n)) return code;
    // Durable mode: links reach the device in the order they are made (a
    // stretch's run orders its own).
    return tiff_barrier(e);
}

// Makes the header name the directory that the list has as page 0. ifd_pos changes only after the
// write succeeds, so a failed call can be repeated.
int settle_first(fct_entry *e) {
    uint64_t first = 0;
    if (int code = page_list_entry(e, 0, &first)) return code;
    tiff_read_state *s = tiff_of(e);
    if (first == s->ifd_pos) return 0;
    // The header's first-directory field is at byte 4 in a classic file and at byte 8 in a BigTIFF
    // one.
    if (int code = write_link(e, s->bigtiff ? 8 : 4, first)) return code;
    s->ifd_pos = first;
    return 0;
}

int restore_links(fct_entry *e) {
    tiff_write_state *w = tiff_writer(e);
    if (!w) return 0;
    // Saved links, pairs of field position and value, are put back last first, so a field saved
    // twice ends with its earliest value. The count drops only after a successful write, and a
    // repeated call resumes at the link that failed.
    while (w->unrestored_count > 0) {
        const uint64_t *l = w->unrestored[w->unrestored_count - 1];
        if (int code = write_link(e, l[0], l[1])) return code;
        w->unrestored_count--;
        // The chain is the list's order again; the old block was unmarked.
        if (w->unrestored_count == 0) w->page_list_dirty = 1;
    }
    return 0;
}

int finish_page_order(fct_entry *e) {
    tiff_write_state *w = tiff_writer(e);
    // With no writer, list or pages there is no order to settle, which counts as success.
    if (!w || !w->page_list_open || e->page_count == 0) return 0;
    // One 4-byte write: until it, the file is the old one plus bytes that
    // nothing names.
    return settle_first(e);
}

}  // namespace lum
