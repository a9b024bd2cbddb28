// Finishing a written page: its strip arrays, its private data entries, the
// directory in its reserved area and the link from the directory before it.
// The order keeps every completed page readable whatever fails: nothing
// points at a directory until it is wholly written, and the link comes last.
#include <cerrno>
#include <cstring>

#include "platform/bytes.h"
#include "platform/io.h"
#include "platform/mem.h"
#include "tiff/page_list.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_write.h"

namespace lum {

namespace {

// A directory in the file's byte order: count, entries, next offset.
uint32_t encode_ifd(const tiff_ifd *ifd, bool big, uint8_t *out) {
    store_u16(out, ifd->entry_count, big);
    uint8_t *p = out + 2;
    for (uint16_t i = 0; i < ifd->entry_count; i++, p += 12) {
        const tiff_entry &t = ifd->entries[i];
        store_u16(p, t.tag, big);
        store_u16(p + 2, t.type, big);
        store_u32(p + 4, t.count, big);
        if (t.type == TIFF_SHORT && (t.count == 1 || t.count == 2)) {
            store_u16(p + 8, uint16_t(t.value), big);
            store_u16(p + 10, uint16_t(t.value >> 16), big);
        } else {
            store_u32(p + 8, uint32_t(t.value), big);
        }
    }
    store_u32(p, uint32_t(ifd->next_ifd), big);
    return 2 + 12u * ifd->entry_count + 4;
}

// The same in BigTIFF's layout: 8-byte count, 20-byte entries, 8-byte next
// offset. Values of 5 to 8 bytes belong in their entry there: they are
// taken from the page's values (where the entry names them) or else from
// the file. A single 8-byte integer is its number.
int encode_big_ifd(fct_entry *e, const tiff_write_state *w, bool big, uint8_t *out, uint32_t *len) {
    const tiff_ifd *ifd = w->new_ifd;
    store_u64(out, ifd->entry_count, big);
    uint8_t *p = out + 8;
    for (uint16_t i = 0; i < ifd->entry_count; i++, p += 20) {
        const tiff_entry &t = ifd->entries[i];
        store_u16(p, t.tag, big);
        store_u16(p + 2, t.type, big);
        store_u64(p + 4, t.count, big);
        std::memset(p + 12, 0, 8);
        uint64_t bytes = uint64_t(tiff_type_size(t.type)) * t.count;
        if (t.type == TIFF_SHORT && (t.count == 1 || t.count == 2)) {
            store_u16(p + 12, uint16_t(t.value), big);
            store_u16(p + 14, uint16_t(t.value >> 16), big);
        } else if (bytes <= 4) {
            store_u32(p + 12, uint32_t(t.value), big);
        } else if ((t.type == TIFF_LONG8 || t.type == TIFF_IFD8) && t.count == 1) {
            store_u64(p + 12, t.value, big);
        } else if (bytes <= 8) {
            uint64_t from = t.value - w->values_pos;
            if (t.value >= w->values_pos && from + bytes <= w->values_len)
                std::memcpy(p + 12, w->values + from, size_t(bytes));
            else if (int code = file_read_exact(&e->file, t.value, p + 12, uint32_t(bytes)))
                return code;
        } else {
            store_u64(p + 12, t.value, big);
        }
    }
    store_u64(p, ifd->next_ifd, big);
    *len = 8 + 20u * ifd->entry_count + 8;
    return 0;
}

// Private data entries go before a final PageIndex entry, keeping the
// directory in ascending tag order.
void insert_before_index(tiff_ifd *ifd, const tiff_entry &t) {
    if (ifd->entry_count >= IFD_SLOTS) return;
    // A completion tried again after a failure finds its entries in place.
    for (uint16_t i = 0; i < ifd->entry_count; i++)
        if (ifd->entries[i].tag == t.tag) {
            ifd->entries[i] = t;
            return;
        }
    uint16_t at = ifd->entry_count;
    if (at > 0 && ifd->entries[at - 1].tag == TAG_PAGE_INDEX) at--;
    std::memmove(&ifd->entries[at + 1], &ifd->entries[at],
                 (ifd->entry_count - at) * sizeof(tiff_entry));
    ifd->entries[at] = t;
    ifd->entry_count++;
}

void free_strips(tiff_write_state *w) {
    if (w->strip_offsets) mem_free(w->strip_offsets);
    if (w->strip_counts) mem_free(w->strip_counts);
    w->strip_offsets = nullptr;
    w->strip_counts = nullptr;
    w->strip_room = 0;
}

int write_strip_arrays(fct_entry *e, tiff_write_state *w) {
    tiff_ifd *ifd = w->new_ifd;
    uint32_t n = uint32_t(w->last_strip + 1);
    tiff_entry &offsets = ifd->entries[w->offsets_slot];
    tiff_entry &counts = ifd->entries[w->counts_slot];
    offsets.count = counts.count = n;
    if (n == 1) {
        offsets.value = w->strip_offsets[0];
        counts.value = w->strip_counts[0];
        return 0;
    }
    bool big = tiff_big(e->write_byte_order);
    // BigTIFF: both arrays of LONG8, so that none of them fits an entry.
    const uint32_t width = w->bigtiff ? 8 : 4;
    uint64_t pos = (e->file.size + 3) & ~3ull;
    uint64_t bytes = 2ull * width * n;
    if (pos + bytes > tiff_limit(w) || bytes > 0xFFFFFFFFu) return EFBIG;
    counts.value = pos;
    offsets.value = pos + uint64_t(width) * n;
    if (n == 0) return 0;
    mem_ptr<uint8_t> block(static_cast<uint8_t *>(mem_alloc(uint32_t(bytes), 1)));
    if (!block) return mem_failure();
    for (uint32_t i = 0; i < n; i++) {
        if (w->bigtiff) {
            store_u64(block.get() + 8 * size_t(i), w->strip_counts[i], big);
            store_u64(block.get() + 8 * (size_t(n) + i), w->strip_offsets[i], big);
        } else {
            store_u32(block.get() + 4 * size_t(i), w->strip_counts[i], big);
            store_u32(block.get() + 4 * (size_t(n) + i), uint32_t(w->strip_offsets[i]), big);
        }
    }
    if (int code = tiff_write_at(e, pos, block.get(), uint32_t(bytes))) return code;
    w->write_pos = pos + bytes;
    return 0;
}

// The last directory written, or for the first one of an update the last
// one the file held: where its next-directory field lies.
int previous_link(fct_entry *e, tiff_write_state *w, uint64_t *field) {
    if (!w->prev_valid) {
        if (e->page_count == 0) return LUM_E_PAGE_RANGE;
        uint64_t pos = 0;
        if (int code = page_list_entry(e, uint16_t(e->page_count - 1), &pos)) return code;
        uint8_t raw[8];
        const uint32_t head = w->bigtiff ? 8 : 2;
        if (int code = file_read_exact(&e->file, pos, raw, head)) return code;
        byte_view v(raw, head, tiff_big(e->write_byte_order));
        uint64_t n = w->bigtiff ? v.u64() : v.u16();
        if (n > IFD_SLOTS) return LUM_E_IFD_ENTRIES;
        w->prev_ifd_pos = pos;
        w->prev_entry_count = uint16_t(n);
        w->prev_valid = 1;
    }
    *field = next_field_of(w, w->prev_ifd_pos, w->prev_entry_count);
    return 0;
}

}  // namespace

int tiff_write_at(fct_entry *e, uint64_t pos, const void *buffer, uint32_t n) {
    return file_write_at(&e->file, pos, buffer, n);
}

int next_ifd_position(fct_entry *e, uint64_t *position_out) {
    tiff_write_state *w = tiff_writer(e);
    // The old index block, last in the file, takes the first new directory;
    // only once, since the block is written anew at close.
    if (w->old_block_free && w->page_index_pos) {
        // The block stops being an index before anything is written over
        // it: a failure from here on leaves the chain to find the pages,
        // never a block whose entries were partly overwritten.
        static constexpr uint8_t no_signature[4] = {};
        if (int code = tiff_write_at(e, w->page_index_pos, no_signature, 4)) return code;
        w->old_block_free = 0;
        *position_out = w->page_index_pos;
        return 0;
    }
    uint64_t end = (e->file.size + 3) & ~3ull;
    if (end + ifd_area_of(w) > tiff_limit(w)) return EFBIG;
    *position_out = end;
    return 0;
}

namespace {

// The page's private streams join the directory, then its strip arrays are
// written.
int finish_entries(fct_entry *e, tiff_write_state *w) {
    tiff_ifd *ifd = w->new_ifd;
    if (w->aux1_count) insert_before_index(ifd, {TAG_AUX1, TIFF_BYTE, w->aux1_count, w->aux1_offset});
    if (w->aux2_count) insert_before_index(ifd, {TAG_AUX2, TIFF_BYTE, w->aux2_count, w->aux2_offset});
    // Entries may have moved: find the strip fields again by their tags.
    for (uint16_t i = 0; i < ifd->entry_count; i++) {
        if (ifd->entries[i].tag == TAG_STRIP_OFFSETS) w->offsets_slot = i;
        if (ifd->entries[i].tag == TAG_STRIP_BYTE_COUNTS) w->counts_slot = i;
    }
    return write_strip_arrays(e, w);
}

// The directory area and the values after it, in one write: the head
// (header, first directory, zeros up to the first data) for the first
// page of a file, else the directory and zeros up to its values.
int write_directory(fct_entry *e, tiff_write_state *w, bool head, uint64_t here) {
    const tiff_ifd *ifd = w->new_ifd;
    bool big = tiff_big(e->write_byte_order);
    uint64_t at = head ? 0 : here;
    const uint32_t first = first_ifd_of(w);
    uint32_t area = head ? first + ifd_area_of(w) : ifd_area_of(w);
    bool joined = w->values_len && w->values_pos == at + area;
    uint32_t bytes = joined ? area + w->values_len : 0;
    mem_ptr<uint8_t> block(static_cast<uint8_t *>(mem_alloc(joined ? bytes : area, 1)));
    if (!block) return mem_failure();
    uint8_t *raw = block.get();
    if (head) {
        store_u16(raw, e->write_byte_order == TIFF_MM ? TIFF_MM : TIFF_II, false);
        if (w->bigtiff) {
            // BigTIFF's header: 43, offsets of 8 bytes, a reserved 0.
            store_u16(raw + 2, TIFF_BIG_VERSION, big);
            store_u16(raw + 4, 8, big);
            store_u16(raw + 6, 0, big);
            store_u64(raw + 8, first, big);
        } else {
            store_u16(raw + 2, 42, big);
            store_u32(raw + 4, first, big);
        }
    }
    uint32_t dir_bytes = 0;
    if (w->bigtiff) {
        if (int code = encode_big_ifd(e, w, big, raw + (head ? first : 0), &dir_bytes)) return code;
    } else {
        dir_bytes = encode_ifd(ifd, big, raw + (head ? first : 0));
    }
    if (!head && !joined) bytes = dir_bytes;
    if (joined) {
        std::memcpy(raw + area, w->values, w->values_len);
    } else {
        if (head) bytes = area;
        if (w->values_len) {
            if (int code = tiff_write_at(e, w->values_pos, w->values, w->values_len)) return code;
        }
    }
    return tiff_write_at(e, at, raw, bytes);
}

// Link the directory before this page's first one to it. A further
// image of the same page is reached through the next-directory offset
// its page's directory already carries.
int link_directory(fct_entry *e, tiff_write_state *w, bool head, bool first_of_page,
                   uint64_t here) {
    if (!head && first_of_page && w->index_mode != 2) {
        uint64_t field = 0;
        if (int code = previous_link(e, w, &field)) return code;
        if (int code = write_link(e, field, here)) return code;
    }
    // The page list gets its entry; the head's is there from creation.
    if (!head) return record_page_position(e, e->page_count, here);
    e->page_count++;
    return 0;
}

}  // namespace

int complete_page(fct_entry *e, int last) {
    tiff_write_state *w = tiff_writer(e);
    if (!w) return EACCES;
    tiff_ifd *ifd = w->new_ifd;
    if (ifd->entry_count == 0) return LUM_E_PAGE_STATE;
    if (int code = finish_entries(e, w)) return code;

    uint64_t here = w->ifd_pos;
    uint64_t next = 0;
    if (!last) {
        if (int code = next_ifd_position(e, &next)) return code;
    }
    ifd->next_ifd = next;
    bool first_of_page = w->page_dirs == 0;
    bool head = first_of_page && w->writing_page == 0 && w->pages_at_open == 0;
    int32_t index_slot = -1;
    if (ifd->entry_count > 0 && ifd->entries[ifd->entry_count - 1].tag == TAG_PAGE_INDEX)
        index_slot = ifd->entry_count - 1;
    if (int code = write_directory(e, w, head, here)) return code;
    if (int code = link_directory(e, w, head, first_of_page, here)) return code;

    // The first directory written that can hold the index keeps it, so
    // that a reopen finds it early in the chain.
    if (index_slot >= 0 && (head || !w->tag_dir_valid)) {
        w->tag_dir_pos = here;
        w->tag_dir_slot = uint32_t(index_slot);
        w->tag_dir_valid = 1;
        if (head) w->index_tag_slot = uint32_t(index_slot);
    }
    w->prev_ifd_pos = here;
    w->prev_entry_count = ifd->entry_count;
    w->prev_valid = 1;
    if (!last) w->ifd_pos = next;
    std::memset(ifd, 0, sizeof *ifd);
    free_strips(w);
    w->values_len = 0;
    w->last_strip = -1;
    w->aux1_count = w->aux2_count = 0;
    w->aux1_offset = w->aux2_offset = 0;
    w->page_dirs++;
    return 0;
}

}  // namespace lum
