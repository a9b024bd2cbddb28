// Reading one image file directory, or the first one of a wanted subfile type
// along the chain.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/bytes.h"
#include "tiff/offset_set.h"
#include "tiff/tiff_internal.h"

namespace lum {
namespace {

// An entry's value field in host order. SHORTs with one or two values keep
// each half in place; a SHORT with count 0 keeps the stored bytes untouched.
// Inlined: it runs for every entry of every directory an open walks.
[[gnu::always_inline]] inline uint32_t entry_field(byte_view &v, uint16_t type, uint32_t count) {
    if (type == TIFF_SHORT && (count == 1 || count == 2)) {
        uint32_t low = v.u16();
        return low | uint32_t(v.u16()) << 16;
    }
    if (type == TIFF_SHORT && count == 0) {
        uint8_t stored[4] = {};
        v.bytes(stored, 4);
        return byte_view(stored, 4, false).u32();
    }
    return v.u32();
}

// The largest directory read under lumopts 24: the file's size bounds it too.
constexpr uint32_t IFD_MAX_CARRIED = 4096;

bool entry_kept(uint16_t tag) {
    return tag_has_rule(tag) || tag == TAG_PAGE_INDEX || tag == TAG_PAGE_TABLE;
}

// The most entries of width bytes a directory whose entries start at pos
// may have: the record's, or under lumopts 24 what the rest of the file
// holds, up to IFD_MAX_CARRIED.
uint32_t entry_limit(const fct_entry *e, uint64_t pos, uint32_t width) {
    if (!e->carries_all()) return IFD_MAX_READ;
    uint64_t room = e->file.size > pos ? (e->file.size - pos) / width : 0;
    return uint32_t(std::clamp<uint64_t>(room, IFD_MAX_READ, IFD_MAX_CARRIED));
}

// A directory larger than the record keeps the entries it interprets (the
// rest are read again as the page's tags); the order stays the file's.
uint16_t keep_entries(byte_view &v, uint32_t n, tiff_ifd *ifd) {
    uint16_t kept = 0;
    for (uint32_t i = 0; i < n; i++) {
        tiff_entry t;
        t.tag = v.u16();
        t.type = v.u16();
        t.count = v.u32();
        t.value = entry_field(v, t.type, t.count);
        if (n > IFD_MAX_READ && !entry_kept(t.tag)) continue;
        if (kept < IFD_SLOTS) ifd->entries[kept++] = t;
    }
    return kept;
}

// A BigTIFF entry into the classic shape. The value field is 8 bytes:
// values of up to 4 bytes are taken as a classic entry holds them; longer
// ones that still fit the field are named by the field's own position, so
// that they are read like values held elsewhere; a single 8-byte integer is
// its number, and a LONG when it fits 32 bits, so that every tag reads it as
// it would a classic file's. False for a count no 32-bit count holds.
bool big_entry(byte_view &v, uint64_t field_pos, tiff_entry *t) {
    t->tag = v.u16();
    t->type = v.u16();
    uint64_t count = v.u64();
    if (count > 0xFFFFFFFFu) return false;
    t->count = uint32_t(count);
    uint64_t bytes = uint64_t(tiff_type_size(t->type)) * count;
    bool eight = t->type == TIFF_LONG8 || t->type == TIFF_SLONG8 || t->type == TIFF_IFD8;
    if (eight && count == 1) {
        t->value = v.u64();
        if (t->type != TIFF_SLONG8 && t->value <= 0xFFFFFFFFu) t->type = TIFF_LONG;
    } else if (bytes <= 4 && tiff_type_size(t->type) != 0) {
        t->value = entry_field(v, t->type, t->count);
        v.skip(4);
    } else if (bytes <= 8 && tiff_type_size(t->type) != 0) {
        t->value = field_pos;
        v.skip(8);
    } else {
        t->value = v.u64();
    }
    return true;
}

// Room for a directory's entries as stored: on the stack for directories
// the record holds, a block for larger ones (lumopts 24).
struct entry_room {
    uint8_t small[IFD_MAX_READ * 20 + 8];
    std::vector<uint8_t> large;
    // Null when there is no memory for it.
    uint8_t *get(uint32_t bytes) {
        if (bytes <= sizeof small) return small;
        try {
            large.resize(bytes);
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
        return large.data();
    }
};

// The BigTIFF directory at pos: an 8-byte count, 20-byte entries and an
// 8-byte next offset. Cut-off entries and next offsets follow the classic
// rules.
int read_one_big_ifd(fct_entry *e, bool big, uint64_t pos, tiff_ifd *ifd) {
    uint8_t head[8] = {};
    uint32_t got = 0;
    if (int status = tiff_read_at(e, pos, head, 8, &got)) return status;
    if (got < 8) return LUM_E_IFD_ENTRIES;
    uint64_t n = byte_view(head, 8, big).u64();
    if (n > entry_limit(e, pos + 8, 20)) return LUM_E_IFD_ENTRIES;
    if (n == 0) return LUM_E_UNSUPPORTED_IMAGE;
    uint32_t bytes = uint32_t(n) * 20 + 8;
    entry_room room;
    uint8_t *raw = room.get(bytes);
    if (!raw) return ENOMEM;
    uint64_t entries_pos = 0;
    if (!add_ok(pos, uint64_t(8), &entries_pos) || entries_pos > FILE_MAX_POS - bytes)
        return LUM_E_SEEK_RANGE;
    if (int status = tiff_read_at(e, entries_pos, raw, bytes, &got)) return status;
    if (got == 0) return LUM_E_UNSUPPORTED_IMAGE;
    // Only a directory that ends exactly at the end of the file may lack
    // its next offset; entries cut off read as zeros.
    if (got < bytes && got > bytes - 8) return LUM_E_UNSUPPORTED_IMAGE;
    if (got < bytes - 8 && entries_pos + got != e->file.size) return LUM_E_UNSUPPORTED_IMAGE;
    std::memset(raw + got, 0, bytes - got);
    byte_view v(raw, bytes, big);
    uint16_t kept = 0;
    for (uint32_t i = 0; i < n; i++) {
        tiff_entry t;
        if (!big_entry(v, entries_pos + 20ull * i + 12, &t)) return LUM_E_UNSUPPORTED_IMAGE;
        if (n > IFD_MAX_READ && !entry_kept(t.tag)) continue;
        if (kept < IFD_SLOTS) ifd->entries[kept++] = t;
    }
    ifd->entry_count = kept;
    ifd->stored_entries = uint32_t(n);
    uint64_t next = v.u64();
    // A chain pointer that cannot be followed ends the chain.
    if (e->file.size < 8 || next > e->file.size - 8) next = 0;
    ifd->next_ifd = next;
    return 0;
}

// Reads the directory at pos into ifd.
int read_one_ifd(fct_entry *e, bool big, uint64_t pos, tiff_ifd *ifd) {
    if (tiff_of(e)->bigtiff) return read_one_big_ifd(e, big, pos, ifd);
    uint8_t head[2] = {};
    uint32_t got = 0;
    if (int status = tiff_read_at(e, pos, head, 2, &got)) return status;
    // A count cut off by the end of the file is no directory.
    if (got < 2) return LUM_E_IFD_ENTRIES;
    uint16_t n = byte_view(head, 2, big).u16();
    if (n > entry_limit(e, pos + 2, 12)) return LUM_E_IFD_ENTRIES;
    // A directory without entries is refused like one cut off by the end.
    if (n == 0) return LUM_E_UNSUPPORTED_IMAGE;
    uint32_t bytes = uint32_t(n) * 12;
    entry_room room;
    uint8_t *raw = room.get(bytes);
    if (!raw) return ENOMEM;
    if (int status = tiff_read_at(e, pos + 2, raw, bytes, &got)) return status;
    if (got == 0) return LUM_E_UNSUPPORTED_IMAGE;
    // Entries cut off by the end of the file read as zeros.
    std::memset(raw + got, 0, bytes - got);
    uint8_t tail[4] = {};
    uint64_t next_pos = pos + 2 + bytes;
    uint32_t got_next = 0;
    if (int status = tiff_read_at(e, next_pos, tail, 4, &got_next)) return status;
    uint64_t next = 0;
    if (got_next == 4) {
        next = byte_view(tail, 4, big).u32();
    } else if (uint64_t(got) + 2 + got_next + pos != e->file.size) {
        // Only a directory that ends exactly at the end of the file may lack
        // its next pointer.
        return LUM_E_UNSUPPORTED_IMAGE;
    }
    // A chain pointer that cannot be followed ends the chain.
    if (e->file.size < 4 || next > e->file.size - 4) next = 0;

    byte_view v(raw, bytes, big);
    ifd->entry_count = keep_entries(v, n, ifd);
    ifd->stored_entries = n;
    ifd->next_ifd = next;
    return 0;
}

bool subfile_matches(uint32_t have, uint32_t wanted) {
    // A page of a multi-page file counts as a full image.
    return have == wanted || (wanted == 0 && have == 2);
}

}  // namespace

void keep_ifd(fct_entry *e, uint64_t pos, const tiff_ifd &ifd) {
    const bool bigtiff = tiff_of(e)->bigtiff;
    // A directory of more entries than the record holds is read again
    // whole when its tags are asked for.
    if (ifd.stored_entries == 0 || ifd.stored_entries > IFD_MAX_READ) return;
    struct range {
        uint64_t lo, hi;
    };
    // The directory and the values next to it go as one piece, with the
    // bytes between; values farther away as pieces of their own.
    constexpr uint64_t NEAR = 64;
    range near{pos, pos + (bigtiff ? 16 + 20ull * ifd.stored_entries : 6 + 12ull * ifd.stored_entries)};
    range apart[IFD_SLOTS];
    uint32_t count = 0;
    const uint32_t inside = bigtiff ? 8 : 4;
    for (uint16_t i = 0; i < ifd.entry_count; i++) {
        const tiff_entry &t = ifd.entries[i];
        uint64_t bytes = uint64_t(tiff_type_size(t.type)) * t.count;
        if (bytes <= inside || bytes > FILE_KEEP_PIECE || t.value > FILE_MAX_POS - bytes) continue;
        const range v{t.value, t.value + bytes};
        const range both{std::min(near.lo, v.lo), std::max(near.hi, v.hi)};
        const bool close = v.lo <= near.hi + NEAR && v.hi + NEAR >= near.lo;
        if (close && both.hi - both.lo <= FILE_KEEP_PIECE) near = both;
        else apart[count++] = v;
    }
    // Pieces are kept in order of position.
    std::sort(apart, apart + count, [](const range &a, const range &b) { return a.lo < b.lo; });
    auto keep = [e](const range &r) { file_keep(&e->file, r.lo, uint32_t(r.hi - r.lo)); };
    uint32_t k = 0;
    for (; k < count && apart[k].lo < near.lo; k++) keep(apart[k]);
    keep(near);
    for (; k < count; k++) keep(apart[k]);
}

uint32_t ifd_subfile_type(const tiff_ifd *ifd) {
    for (uint16_t i = 0; i < ifd->entry_count && i < IFD_SLOTS; i++)
        if (ifd->entries[i].tag == TAG_NEW_SUBFILE_TYPE) return entry_value(ifd->entries[i]);
    return 0;
}

int read_ifd(fct_entry *e, uint16_t byte_order, uint32_t base, uint64_t offset,
             uint32_t wanted_subfile_type, tiff_ifd *ifd, int this_one_only, uint64_t *found_at) {
    bool big = tiff_big(byte_order);
    // Classic positions (a page-table stream's base and its offsets) are
    // 32-bit.
    const uint64_t reach = tiff_of(e)->bigtiff ? ~0ull : 0xFFFFFFFFu;
    offset_set seen;
    for (;;) {
        uint64_t pos = 0;
        if (!add_ok(uint64_t(base), offset, &pos) || pos > reach) return LUM_E_SEEK_RANGE;
        if (int status = read_one_ifd(e, big, pos, ifd)) return status;
        if (found_at) *found_at = pos;
        if (this_one_only) return 0;
        if (subfile_matches(ifd_subfile_type(ifd), wanted_subfile_type)) return 0;
        seen.insert(offset);
        // A chain that comes back to a directory already read ends there.
        if (ifd->next_ifd == 0 || seen.contains(ifd->next_ifd)) return LUM_E_NO_SUBFILE;
        offset = ifd->next_ifd;
    }
}

}  // namespace lum
