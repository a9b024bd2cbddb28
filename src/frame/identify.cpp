#include "frame/identify.h"

#include <cstring>

#include "formats/xif.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/mem.h"

namespace lum {

namespace {
constexpr uint32_t DCX_MAGIC = 987654321;
}  // namespace

int identify_probe(const uint8_t *p, uint32_t *format, uint16_t *byte_order) {
    byte_view v(p, PROBE_SIZE, false);
    uint16_t w0 = v.u16_at(0), w1 = v.u16_at(2);
    if (w0 == 0x8045 || w0 == 0x4580) {
        *format = LUM_FORMAT_BLOCK;
    } else if ((w0 == 0x4D4D || w0 == 0x4949) && (w1 == 0x002A || w1 == 0x2A00)) {
        // The mark and the order of the 42 are not matched against each other.
        int is_xif = 0;
        int status = xif_test(p, PROBE_SIZE, &is_xif);
        if (status != 0) return status;
        *format = is_xif ? LUM_FORMAT_XIF : LUM_FORMAT_TIFF;
        *byte_order = w0;
    } else if (v.u32_at(0) == DCX_MAGIC) {
        *format = LUM_FORMAT_DCX;
    } else if ((w0 == 0x000A || w0 == 0x020A || w0 == 0x030A || w0 == 0x050A) && v.u8_at(2) == 1) {
        *format = LUM_FORMAT_PCX;
    } else if (std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0) {
        *format = LUM_FORMAT_GIF;
    } else if (v.u8_at(0) == 'B' && v.u8_at(1) == 'M') {
        *format = LUM_FORMAT_BMP;
    } else if (v.u8_at(0) == 0xFF && v.u8_at(1) == 0xD8 && v.u8_at(2) == 0xFF && v.u8_at(3) == 0xE0 &&
               std::memcmp(p + 6, "JFIF", 5) == 0) {
        *format = LUM_FORMAT_JFIF;
    } else if (uint8_t kind = v.u8_at(2); kind == 1 || kind == 2 || kind == 3 || kind == 9 || kind == 10 || kind == 11) {
        *format = LUM_FORMAT_TGA;
    } else {
        *format = LUM_FORMAT_RAW;
    }
    return 0;
}

int identify_format(fct_entry *record) {
    mem_ptr<uint8_t> probe(static_cast<uint8_t *>(mem_alloc(PROBE_SIZE, 1)));
    if (!probe) return mem_failure();
    uint32_t got = 0;
    if (int status = file_read_at(&record->file, 0, probe.get(), PROBE_SIZE, &got)) return status;
    if (got == 0) {
        record->format = LUM_FORMAT_RAW;
        return 0;
    }
    uint32_t format = LUM_FORMAT_RAW;
    uint16_t byte_order = 0;
    if (int status = identify_probe(probe.get(), &format, &byte_order)) return status;
    record->format = format;
    if (format == LUM_FORMAT_TIFF || format == LUM_FORMAT_XIF) record->write_byte_order = byte_order;
    return 0;
}

}  // namespace lum
