// Reading the header of a TIFF stream (8 bytes, 16 for BigTIFF), and the
// positioned read every TIFF step goes through.
#include "platform/bytes.h"
#include "tiff/tiff_internal.h"

namespace lum {

uint32_t tiff_type_size(uint16_t type) {
    switch (type) {
    case TIFF_BYTE:
    case TIFF_ASCII: return 1;
    case TIFF_SHORT: return 2;
    case TIFF_LONG: return 4;
    case TIFF_RATIONAL:
    case TIFF_LONG8:
    case TIFF_SLONG8:
    case TIFF_IFD8: return 8;
    default: return 0;
    }
}

int tiff_read_at(fct_entry *e, uint64_t pos, void *buffer, uint32_t n, uint32_t *got) {
    return file_read_cached(&e->file, pos, buffer, n, got);
}

int read_tiff_header(fct_entry *e, uint32_t base, tiff_header *header) {
    uint8_t raw[16] = {};
    uint32_t got = 0;
    if (int status = tiff_read_at(e, base, raw, sizeof raw, &got)) return status;
    // The version may be stored in either order whatever the mark says; a
    // header cut short by the end of the file is no header.
    byte_view mark(raw, got, false);
    uint16_t byte_order = mark.u16();
    uint16_t version_le = mark.u16();
    bool big_tiff = version_le == 0x002B || version_le == 0x2B00;
    if (got < 8 || (version_le != 0x002A && version_le != 0x2A00 && !big_tiff))
        return LUM_E_TIFF_MAGIC;
    byte_view v(raw + 4, got - 4, tiff_big(byte_order));
    header->byte_order = byte_order;
    header->version = big_tiff ? TIFF_BIG_VERSION : TIFF_CLASSIC_VERSION;
    if (!big_tiff) {
        header->first_ifd = v.u32();
        return 0;
    }
    // BigTIFF: offsets of 8 bytes, and a reserved word of 0; any other
    // header is no BigTIFF this reader understands.
    uint16_t offset_bytes = v.u16(), reserved = v.u16();
    header->first_ifd = v.u64();
    if (!v.ok() || offset_bytes != 8 || reserved != 0) return LUM_E_TIFF_MAGIC;
    return 0;
}

}  // namespace lum
