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

// Bytes of one entry as written: BigTIFF's are 20.
uint32_t entry_bytes(const tiff_write_state *w) { return w->bigtiff ? 20 : 12; }

// The tag of carried entry i (entries in the file's layout and order).
uint16_t carried_tag(const tiff_write_state *w, uint32_t i, bool big) {
    return load_u16(w->carried + entry_bytes(w) * size_t(i), big);
}

// One of the writer's own entries. BigTIFF's hold values of up to 8 bytes:
// those of 5 to 8 come from the page's values (where the entry names them)
// or else from the file; a single 8-byte integer is its number.
template <bool big>
int encode_entry(fct_entry *e, const tiff_write_state *w, const tiff_entry &t, uint8_t *p) {
    store_u16(p, t.tag, big);
    store_u16(p + 2, t.type, big);
    const uint32_t at = w->bigtiff ? 12 : 8;
    if (w->bigtiff) {
        store_u64(p + 4, t.count, big);
        std::memset(p + 12, 0, 8);
    } else {
        store_u32(p + 4, t.count, big);
    }
    uint64_t bytes = uint64_t(tiff_type_size(t.type)) * t.count;
    if (t.type == TIFF_SHORT && (t.count == 1 || t.count == 2)) {
        store_u16(p + at, uint16_t(t.value), big);
        store_u16(p + at + 2, uint16_t(t.value >> 16), big);
    } else if (!w->bigtiff || bytes <= 4) {
        store_u32(p + at, uint32_t(t.value), big);
    } else if ((t.type == TIFF_LONG8 || t.type == TIFF_IFD8) && t.count == 1) {
        store_u64(p + at, t.value, big);
    } else if (bytes <= 8) {
        uint64_t from = t.value - w->values_pos;
        if (t.value >= w->values_pos && from + bytes <= w->values_len)
            std::memcpy(p + at, w->values + from, size_t(bytes));
        else if (int code = file_read_exact(&e->file, t.value, p + at, uint32_t(bytes)))
            return code;
    } else {
        store_u64(p + at, t.value, big);
    }
    return 0;
}

// A directory in the file's byte order and layout: count, entries, next
// offset; *len receives its bytes. The carried entries join the writer's
// own by tag. One copy for each byte order, which each store then knows.
template <bool big>
int encode_ifd_as(fct_entry *e, const tiff_write_state *w, uint8_t *out, uint32_t *len) {
    const tiff_ifd *ifd = w->new_ifd;
    const uint32_t total = ifd->entry_count + w->carried_count;
    const uint32_t size = entry_bytes(w);
    uint8_t *p = out;
    if (w->bigtiff) {
        store_u64(p, total, big);
        p += 8;
    } else {
        store_u16(p, uint16_t(total), big);
        p += 2;
    }
    uint32_t k = 0;
    for (uint16_t i = 0; i <= ifd->entry_count; i++) {
        for (; k < w->carried_count &&
               (i == ifd->entry_count || carried_tag(w, k, big) < ifd->entries[i].tag);
             k++, p += size)
            std::memcpy(p, w->carried + size * size_t(k), size);
        if (i == ifd->entry_count) break;
        if (int code = encode_entry<big>(e, w, ifd->entries[i], p)) return code;
        p += size;
    }
    if (w->bigtiff) store_u64(p, ifd->next_ifd, big);
    else store_u32(p, uint32_t(ifd->next_ifd), big);
    *len = uint32_t(p - out) + link_bytes(w);
    return 0;
}

int encode_ifd(fct_entry *e, const tiff_write_state *w, bool big, uint8_t *out, uint32_t *len) {
    return big ? encode_ifd_as<true>(e, w, out, len) : encode_ifd_as<false>(e, w, out, len);
}

// Where own entry i lies in the directory as written.
uint32_t written_slot(const tiff_write_state *w, uint16_t i, uint16_t tag, bool big) {
    uint32_t before = 0;
    while (before < w->carried_count && carried_tag(w, before, big) < tag) before++;
    return i + before;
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
    uint64_t pos = (tiff_file_end(e) + 3) & ~3ull;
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
        if (n > 0xFFFF) return LUM_E_IFD_ENTRIES;
        w->prev_ifd_pos = pos;
        w->prev_entry_count = uint16_t(n);
        w->prev_valid = 1;
    }
    *field = next_field_of(w, w->prev_ifd_pos, w->prev_entry_count);
    return 0;
}

}  // namespace

int tiff_write_at(fct_entry *e, uint64_t pos, const void *buffer, uint32_t n) {
    const tiff_write_state *w = tiff_writer(e);
    if (w && w->batch_on) return tiff_batch_write(e, pos, buffer, n);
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
    uint64_t end = (tiff_file_end(e) + 3) & ~3ull;
    if (end + ifd_area_of(w) > tiff_limit(w)) return EFBIG;
    *position_out = end;
    return 0;
}

namespace {

// The page's private streams join the directory (again, when one grew
// after the image was on record).
void enter_streams(fct_entry *e, tiff_write_state *w) {
    tiff_ifd *ifd = w->new_ifd;
    // Four bytes or fewer lie inside the entry, in the file's order.
    bool big = tiff_big(e->write_byte_order);
    auto field = [&](uint32_t count, uint64_t offset, const uint8_t *head) -> uint64_t {
        return count <= 4 ? load_u32(head, big) : offset;
    };
    if (w->aux1_count)
        insert_before_index(ifd, {TAG_AUX1, TIFF_BYTE, w->aux1_count, field(w->aux1_count, w->aux1_offset, w->aux_head[0])});
    if (w->aux2_count)
        insert_before_index(ifd, {TAG_AUX2, TIFF_BYTE, w->aux2_count, field(w->aux2_count, w->aux2_offset, w->aux_head[1])});
}

// The streams join the directory, then its strip arrays are written.
int finish_entries(fct_entry *e, tiff_write_state *w) {
    tiff_ifd *ifd = w->new_ifd;
    enter_streams(e, w);
    // Entries may have moved: find the strip fields again by their tags.
    for (uint16_t i = 0; i < ifd->entry_count; i++) {
        uint16_t tag = ifd->entries[i].tag;
        if (tag == TAG_STRIP_OFFSETS || tag == TAG_TILE_OFFSETS) w->offsets_slot = i;
        if (tag == TAG_STRIP_BYTE_COUNTS || tag == TAG_TILE_BYTE_COUNTS) w->counts_slot = i;
    }
    return write_strip_arrays(e, w);
}

constexpr uint32_t DIR_ON_STACK = 2048;

// The directory area and the values after it, in one write: the head
// (header, first directory, zeros up to the first data) for the first
// page of a file, else the directory and zeros up to its values.
int write_directory(fct_entry *e, tiff_write_state *w, bool head, uint64_t here) {
    bool big = tiff_big(e->write_byte_order);
    uint64_t at = head ? 0 : here;
    const uint32_t first = first_ifd_of(w);
    uint32_t area = head ? first + w->dir_area : w->dir_area;
    bool joined = w->values_len && w->values_pos == at + area;
    uint32_t bytes = joined ? area + w->values_len : 0;
    // A usual directory and its values are built on the stack.
    const uint32_t need = joined ? bytes : area;
    uint8_t near[DIR_ON_STACK];
    mem_ptr<uint8_t> block(need > sizeof near ? static_cast<uint8_t *>(mem_alloc(need, 1)) : nullptr);
    if (need > sizeof near && !block) return mem_failure();
    uint8_t *raw = block ? block.get() : near;
    if (!block) std::memset(near, 0, need);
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
    if (int code = encode_ifd(e, w, big, raw + (head ? first : 0), &dir_bytes)) return code;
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

// Link the chain's last directory (the previous page's last image, or this
// page's) to this one; *link_out receives the field that names it.
int link_directory(fct_entry *e, tiff_write_state *w, bool head, uint64_t here,
                   uint64_t *link_out) {
    *link_out = header_link_of(w);
    if (!head && w->index_mode != 2) {
        uint64_t field = 0;
        if (int code = previous_link(e, w, &field)) return code;
        if (int code = write_link(e, field, here)) return code;
        *link_out = field;
    }
    // The page list gets its entry; the head's is there from creation.
    if (!head) return record_page_position(e, e->page_count, here);
    e->page_count++;
    return 0;
}

// The slot of a final PageIndex entry in the directory as written (its
// carried entries among its own), or -1.
int32_t index_slot_of(const tiff_write_state *w, const tiff_ifd *ifd, bool big) {
    if (ifd->entry_count > 0 && ifd->entries[ifd->entry_count - 1].tag == TAG_PAGE_INDEX)
        return int32_t(written_slot(w, uint16_t(ifd->entry_count - 1), TAG_PAGE_INDEX, big));
    return -1;
}

// The image's directory now lies at pos: the chain's last directory, the
// one whose PageIndex the index will be named in, and the live one.
void directory_moved(fct_entry *e, tiff_write_state *w, uint64_t pos) {
    int32_t slot = index_slot_of(w, w->new_ifd, tiff_big(e->write_byte_order));
    if (w->tag_dir_valid && w->tag_dir_pos == w->live_pos && slot >= 0) {
        w->tag_dir_pos = pos;
        w->tag_dir_slot = uint32_t(slot);
    }
    if (w->live_link == header_link_of(w)) {
        tiff_of(e)->ifd_pos = pos;
        if (slot >= 0) w->index_tag_slot = uint32_t(slot);
    }
    w->prev_ifd_pos = pos;
    w->prev_entry_count = uint16_t(w->new_ifd->entry_count + w->carried_count);
    w->live_pos = pos;
}

// The live directory written at pos, then named by its link and the list,
// each step flushed in durable mode.
int move_live(fct_entry *e, tiff_write_state *w, uint64_t pos) {
    // Carried entries make the directory larger than its usual area.
    mem_ptr<uint8_t> raw(static_cast<uint8_t *>(mem_alloc(w->dir_area, 1)));
    if (!raw) return mem_failure();
    uint32_t bytes = 0;
    if (int code = encode_ifd(e, w, tiff_big(e->write_byte_order), raw.get(), &bytes)) return code;
    if (int code = tiff_write_at(e, pos, raw.get(), bytes)) return code;
    if (int code = file_barrier(&e->file)) return code;
    if (int code = write_link(e, w->live_link, pos)) return code;
    if (int code = page_list_set(e, w->live_entry, pos)) return code;
    directory_moved(e, w, pos);
    return 0;
}

}  // namespace

int complete_page(fct_entry *e) {
    tiff_write_state *w = tiff_writer(e);
    if (!w) return EACCES;
    tiff_ifd *ifd = w->new_ifd;
    if (ifd->entry_count == 0) return LUM_E_PAGE_STATE;
    if (int code = finish_entries(e, w)) return code;

    // Every image ends the chain until the next one is linked to it.
    uint64_t here = w->ifd_pos;
    ifd->next_ifd = 0;
    bool first_of_page = w->page_dirs == 0;
    bool head = first_of_page && w->writing_page == 0 && w->pages_at_open == 0;
    int32_t index_slot = index_slot_of(w, ifd, tiff_big(e->write_byte_order));
    // The data before the directory, the directory before its link.
    if (int code = tiff_barrier(e)) return code;
    if (int code = write_directory(e, w, head, here)) return code;
    if (int code = tiff_barrier(e)) return code;
    uint64_t link = 0;
    if (int code = link_directory(e, w, head, here, &link)) return code;
    if (int code = tiff_barrier(e)) return code;

    // The first directory written that can hold the index keeps it, so
    // that a reopen finds it early in the chain.
    if (index_slot >= 0 && (head || !w->tag_dir_valid)) {
        w->tag_dir_pos = here;
        w->tag_dir_slot = uint32_t(index_slot);
        w->tag_dir_valid = 1;
        if (head) w->index_tag_slot = uint32_t(index_slot);
    }
    w->prev_ifd_pos = here;
    w->prev_entry_count = uint16_t(ifd->entry_count + w->carried_count);
    w->prev_valid = 1;
    w->live_pos = here;
    w->live_link = link;
    w->live_entry = uint16_t(e->page_count - 1);
    // The directory and the streams' counts stay: a stream may still grow.
    tiff_drop_strips(w, false);
    w->values_len = 0;
    w->last_strip = -1;
    w->page_dirs++;
    return 0;
}

int clear_stream_way(fct_entry *e) {
    tiff_write_state *w = tiff_writer(e);
    if (!w) return EACCES;
    // A copy at the end may lie where the stream grows: the image's own
    // area, which nothing names now, takes the directory back first.
    if (w->live_pos == w->ifd_pos) return 0;
    return move_live(e, w, w->ifd_pos);
}

int reenter_image(fct_entry *e) {
    tiff_write_state *w = tiff_writer(e);
    if (!w) return EACCES;
    enter_streams(e, w);
    uint64_t end = (e->file.size + 3) & ~3ull;
    if (end + w->dir_area > tiff_limit(w)) return EFBIG;
    // The stream's bytes before the directory that counts them.
    if (int code = file_barrier(&e->file)) return code;
    return move_live(e, w, end);
}

}  // namespace lum
