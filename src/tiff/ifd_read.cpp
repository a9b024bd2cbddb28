// Reading one image file directory, or the first one of a wanted subfile type
// along the chain.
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
uint32_t entry_field(byte_view &v, uint16_t type, uint32_t count) {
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

// Reads the directory at pos into ifd.
int read_one_ifd(fct_entry *e, bool big, uint32_t pos, tiff_ifd *ifd) {
    uint8_t head[2] = {};
    uint32_t got = 0;
    if (int status = tiff_read_at(e, pos, head, 2, &got)) return status;
    // A count cut off by the end of the file is no directory.
    if (got < 2) return LUM_E_IFD_ENTRIES;
    uint16_t n = byte_view(head, 2, big).u16();
    uint32_t limit = IFD_MAX_READ;
    if (e->carries_all()) {
        uint64_t room = e->file.size > uint64_t(pos) + 2 ? (e->file.size - uint64_t(pos) - 2) / 12 : 0;
        limit = uint32_t(room < IFD_MAX_CARRIED ? room : IFD_MAX_CARRIED);
        if (limit < IFD_MAX_READ) limit = IFD_MAX_READ;
    }
    if (n > limit) return LUM_E_IFD_ENTRIES;
    // A directory without entries is refused like one cut off by the end.
    if (n == 0) return LUM_E_UNSUPPORTED_IMAGE;
    std::vector<uint8_t> store;
    try {
        store.resize(size_t(n) * 12);
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    }
    uint8_t *raw = store.data();
    uint32_t bytes = uint32_t(n) * 12;
    if (int status = tiff_read_at(e, pos + 2, raw, bytes, &got)) return status;
    if (got == 0) return LUM_E_UNSUPPORTED_IMAGE;
    // Entries cut off by the end of the file read as zeros.
    std::memset(raw + got, 0, bytes - got);
    uint8_t tail[4] = {};
    uint32_t next_pos = 0, got_next = 0;
    if (!position_ok(uint64_t(pos) + 2 + bytes, &next_pos)) return LUM_E_SEEK_RANGE;
    if (int status = tiff_read_at(e, next_pos, tail, 4, &got_next)) return status;
    uint32_t next = 0;
    if (got_next == 4) {
        next = byte_view(tail, 4, big).u32();
    } else if (uint64_t(got) + 2 + got_next + pos != uint64_t(e->file.size)) {
        // Only a directory that ends exactly at the end of the file may lack
        // its next pointer.
        return LUM_E_UNSUPPORTED_IMAGE;
    }
    // A chain pointer that cannot be followed ends the chain.
    if (e->file.size < 4 || next > e->file.size - 4) next = 0;

    byte_view v(raw, bytes, big);
    ifd->entry_count = keep_entries(v, n, ifd);
    ifd->next_ifd = next;
    return 0;
}

bool subfile_matches(uint32_t have, uint32_t wanted) {
    // A page of a multi-page file counts as a full image.
    return have == wanted || (wanted == 0 && have == 2);
}

}  // namespace

uint32_t ifd_subfile_type(const tiff_ifd *ifd) {
    for (uint16_t i = 0; i < ifd->entry_count && i < IFD_SLOTS; i++)
        if (ifd->entries[i].tag == TAG_NEW_SUBFILE_TYPE) return ifd->entries[i].value;
    return 0;
}

int read_ifd(fct_entry *e, uint16_t byte_order, uint32_t base, uint32_t offset,
             uint32_t wanted_subfile_type, tiff_ifd *ifd, int this_one_only, uint32_t *found_at) {
    bool big = tiff_big(byte_order);
    offset_set seen;
    for (;;) {
        uint32_t pos = 0;
        if (!position_ok(uint64_t(base) + offset, &pos)) return LUM_E_SEEK_RANGE;
        if (int status = read_one_ifd(e, big, uint32_t(pos), ifd)) return status;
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
