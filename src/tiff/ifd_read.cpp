// Reading one image file directory, or the first one of a wanted subfile type
// along the chain.
#include <cerrno>
#include <cstring>

#include "platform/bytes.h"
#include "tiff/offset_set.h"
#include "tiff/tiff_internal.h"

namespace lum {
namespace {

// An entry's value field in host order. SHORTs with one or two values keep
// each half in place; a SHORT with count 0 keeps the stored bytes untouched.
uint32_t entry_field(const uint8_t *p, uint16_t type, uint32_t count, bool big) {
    if (type == TIFF_SHORT && (count == 1 || count == 2))
        return uint32_t(load_u16(p, big)) | uint32_t(load_u16(p + 2, big)) << 16;
    if (type == TIFF_SHORT && count == 0) return load_u32(p, false);
    return load_u32(p, big);
}

// Reads the directory at pos into ifd.
int read_one_ifd(fct_entry *e, bool big, uint32_t pos, tiff_ifd *ifd) {
    uint8_t head[2];
    if (tiff_read_at(e, pos, head, 2) <= 0) return -1;
    uint16_t n = load_u16(head, big);
    if (n > IFD_MAX_READ) {
        errno = LUM_E_IFD_ENTRIES;
        return -1;
    }
    // A directory without entries is refused like one cut off by the end.
    if (n == 0) return -1;
    uint8_t raw[IFD_MAX_READ * 12];
    uint32_t bytes = uint32_t(n) * 12;
    int64_t got = tiff_read_at(e, pos + 2, raw, bytes);
    if (got <= 0) return -1;
    // Entries cut off by the end of the file read as zeros.
    std::memset(raw + got, 0, bytes - uint32_t(got));
    uint8_t tail[4] = {};
    uint64_t next_pos = uint64_t(pos) + 2 + bytes;
    int64_t got_next = next_pos > 0xFFFFFFFFu ? -1 : tiff_read_at(e, uint32_t(next_pos), tail, 4);
    uint32_t next = 0;
    if (got_next == 4) {
        next = load_u32(tail, big);
    } else if (got_next < 0 ||
               uint64_t(got) + 2 + uint64_t(got_next) + pos != uint64_t(e->file.size)) {
        // Only a directory that ends exactly at the end of the file may lack
        // its next pointer.
        return -1;
    }
    // A chain pointer that cannot be followed ends the chain.
    if (e->file.size < 4 || next > e->file.size - 4) next = 0;

    ifd->entry_count = n;
    byte_view v(raw, bytes, big);
    for (uint16_t i = 0; i < n; i++) {
        tiff_entry &t = ifd->entries[i];
        t.tag = v.u16();
        t.type = v.u16();
        t.count = v.u32();
        t.value = entry_field(raw + 12 * i + 8, t.type, t.count, big);
        v.skip(4);
    }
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
             uint32_t wanted_subfile_type, tiff_ifd *ifd, int this_one_only) {
    bool big = tiff_big(byte_order);
    offset_set seen;
    for (;;) {
        uint64_t pos = uint64_t(base) + offset;
        if (pos > 0xFFFFFFFFu) {
            errno = LUM_E_SEEK_RANGE;
            return -1;
        }
        if (read_one_ifd(e, big, uint32_t(pos), ifd) < 0) return -1;
        if (this_one_only) return 0;
        if (subfile_matches(ifd_subfile_type(ifd), wanted_subfile_type)) return 0;
        seen.insert(offset);
        // A chain that comes back to a directory already read ends there.
        if (ifd->next_ifd == 0 || seen.contains(ifd->next_ifd)) {
            errno = LUM_E_NO_SUBFILE;
            return -1;
        }
        offset = ifd->next_ifd;
    }
}

}  // namespace lum
