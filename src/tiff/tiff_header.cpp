// Reading the 8-byte header of a TIFF stream, and the positioned read every
// TIFF step goes through.
#include <cerrno>

#include "platform/bytes.h"
#include "platform/io.h"
#include "tiff/tiff_internal.h"

namespace lum {

uint32_t tiff_type_size(uint16_t type) {
    switch (type) {
    case TIFF_BYTE:
    case TIFF_ASCII: return 1;
    case TIFF_SHORT: return 2;
    case TIFF_LONG: return 4;
    case TIFF_RATIONAL: return 8;
    default: return 0;
    }
}

int64_t tiff_read_at(fct_entry *e, uint32_t pos, void *buffer, uint32_t n) {
    if (io_seek_to(e->handle, pos) < 0) return -1;
    uint32_t got = 0;
    auto *out = static_cast<uint8_t *>(buffer);
    while (got < n) {
        int32_t r = io_read(e->handle, out + got, n - got);
        if (r < 0) return -1;
        if (r == 0) break;
        got += uint32_t(r);
    }
    return got;
}

int read_tiff_header(fct_entry *e, uint32_t base, tiff_header *header) {
    uint8_t raw[8] = {};
    int64_t got = tiff_read_at(e, base, raw, sizeof raw);
    if (got <= 0) return -1;
    // The version may be stored in either order whatever the mark says; a
    // header cut short by the end of the file is no header.
    uint16_t version_le = load_u16(raw + 2, false);
    if (got < 8 || (version_le != 0x002A && version_le != 0x2A00)) {
        errno = LUM_E_TIFF_MAGIC;
        return -1;
    }
    header->byte_order = load_u16(raw, false);
    bool big = tiff_big(header->byte_order);
    header->version = load_u16(raw + 2, big);
    header->first_ifd = load_u32(raw + 4, big);
    return 0;
}

}  // namespace lum
