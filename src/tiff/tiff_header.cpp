// Reading the 8-byte header of a TIFF stream, and the positioned read every
// TIFF step goes through.
#include "platform/bytes.h"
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

int tiff_read_at(fct_entry *e, uint32_t pos, void *buffer, uint32_t n, uint32_t *got) {
    return file_read_cached(&e->file, pos, buffer, n, got);
}

int read_tiff_header(fct_entry *e, uint32_t base, tiff_header *header) {
    uint8_t raw[8] = {};
    uint32_t got = 0;
    if (int status = tiff_read_at(e, base, raw, sizeof raw, &got)) return status;
    // The version may be stored in either order whatever the mark says; a
    // header cut short by the end of the file is no header.
    byte_view mark(raw, got, false);
    uint16_t byte_order = mark.u16();
    uint16_t version_le = mark.u16();
    if (got < 8 || (version_le != 0x002A && version_le != 0x2A00)) return LUM_E_TIFF_MAGIC;
    byte_view v(raw + 2, 6, tiff_big(byte_order));
    header->byte_order = byte_order;
    header->version = v.u16();
    header->first_ifd = v.u32();
    return 0;
}

}  // namespace lum
