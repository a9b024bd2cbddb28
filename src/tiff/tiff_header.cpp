// Reading the 8-byte header of a TIFF stream, and the positioned read every
// TIFF step goes through.
#include <cerrno>
#include <cstring>

#include "platform/bytes.h"
#include "platform/io.h"
#include "platform/mem.h"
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

namespace {

constexpr uint32_t WINDOW_BYTES = 32768;
constexpr uint32_t WINDOW_ALIGN = 4096;

int64_t read_direct(fct_entry *e, uint32_t pos, uint8_t *out, uint32_t n) {
    if (io_seek_to(e->file.handle, pos) < 0) return -1;
    uint32_t got = 0;
    while (got < n) {
        int32_t r = io_read(e->file.handle, out + got, n - got);
        if (r < 0) return -1;
        if (r == 0) break;
        got += uint32_t(r);
    }
    return got;
}

}  // namespace

void tiff_window_drop(fct_entry *e) {
    if (e->tiff.window) mem_free(e->tiff.window);
    e->tiff.window = nullptr;
    e->tiff.window_pos = e->tiff.window_len = 0;
}

int64_t tiff_read_at(fct_entry *e, uint32_t pos, void *buffer, uint32_t n) {
    auto *out = static_cast<uint8_t *>(buffer);
    if (pos > IO_MAX_OFFSET) {
        errno = LUM_E_SEEK_RANGE;
        return -1;
    }
    if (n > WINDOW_BYTES / 2) return read_direct(e, pos, out, n);
    tiff_state &s = e->tiff;
    // A short window ends at the end of the file, so it answers every read
    // that starts inside it; a full one only reads that lie wholly inside.
    bool inside = s.window && pos >= s.window_pos &&
                  (s.window_len < WINDOW_BYTES ? pos - s.window_pos <= s.window_len
                                               : uint64_t(pos) + n <= uint64_t(s.window_pos) + s.window_len);
    if (!inside) {
        if (!s.window) {
            s.window = static_cast<uint8_t *>(mem_alloc(WINDOW_BYTES, 1));
            if (!s.window) return read_direct(e, pos, out, n);
        }
        uint32_t start = pos - pos % WINDOW_ALIGN;
        int64_t got = read_direct(e, start, s.window, WINDOW_BYTES);
        if (got < 0) {
            tiff_window_drop(e);
            return -1;
        }
        s.window_pos = start;
        s.window_len = uint32_t(got);
    }
    uint32_t skip = pos - s.window_pos;
    uint32_t have = s.window_len > skip ? s.window_len - skip : 0;
    uint32_t give = have < n ? have : n;
    std::memcpy(out, s.window + skip, give);
    return give;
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
