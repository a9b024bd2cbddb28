// Directories as they lie in a file, for the steps that copy or rewrite
// them whole: each entry's value field is kept as stored, so that values the
// library never interprets pass through unchanged.
#include "tiff/raw_dir.h"

#include <algorithm>
#include <cstring>

#include "lum.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "tiff/tiff_internal.h"

namespace lum {

uint64_t tiff_value_bytes(uint16_t type, uint32_t count) {
    // Widened before multiplying, so eight times the largest 32-bit count still fits; type 5 with
    // count 3 gives 24.
    uint64_t n = count;
    switch (type) {
    case 1: case 2: case 6: case 7: return n;
    case 3: case 8: return 2 * n;
    case 4: case 9: case 11: case 13: return 4 * n;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8 * n;
    default: return 0;
    }
}

void swap_values(uint8_t *values, uint16_t type, uint64_t bytes) {
    uint32_t width = 1;
    switch (type) {
    case 3: case 8: width = 2; break;
    case 4: case 9: case 11: case 13: case 5: case 10: width = 4; break;  // rationals: two words
    case 12: case 16: case 17: case 18: width = 8; break;
    default: return;
    }
    // A tail shorter than one value stays as it is: with width 4 and 7 bytes, only the first 4 are
    // reversed.
    for (uint64_t i = 0; i + width <= bytes; i += width) std::reverse(values + i, values + i + width);
}

// A SHORT sits at the front of the field, so big-endian bytes 00 05 00 00 must give 5, where a
// 32-bit read would give 327680. Only the first four bytes are looked at, so an 8-byte BigTIFF
// value does not come out whole.
uint32_t field_value(const raw_entry &t, bool big) {
    byte_view v(t.field, 4, big);
    return t.type == TIFF_SHORT && t.count <= 2 ? v.u16() : v.u32();
}

// Writes four bytes only; type, count and the field's last four bytes keep their values.
void set_field_long(raw_entry &t, uint32_t v, bool big) { store_u32(t.field, v, big); }

namespace {

// The widths of a directory's parts: its entry count, an entry's count and
// value field, the next offset.
struct dir_layout {
    uint32_t head, count, field, link;
    // The 4 is tag plus type: 12 bytes for a classic entry, 20 for a BigTIFF one.
    uint32_t entry() const { return 4 + count + field; }
};
constexpr dir_layout CLASSIC_DIR{2, 4, 4, 4};
constexpr dir_layout BIG_DIR{8, 8, 8, 8};

uint64_t take(byte_view &v, uint32_t width) { return width == 2 ? v.u16() : width == 4 ? v.u32() : v.u64(); }

// Bits above the width are dropped, so the caller must pass a value that fits.
void put(uint8_t *p, uint64_t value, uint32_t width, bool big) {
    if (width == 2) store_u16(p, uint16_t(value), big);
    else if (width == 4) store_u32(p, uint32_t(value), big);
    else store_u64(p, value, big);
}

// Reads the count first, as it gives the size of the rest, then entries and link in one piece.
// After a failure out may be partly filled and must not be used.
int read_dir(lum_file *f, uint64_t pos, bool big, const dir_layout &l, raw_dir *out) {
    uint8_t head[8];
    uint32_t got = 0;
    if (int code = file_read_cached(f, pos, head, l.head, &got)) return code;
    if (got != l.head) return LUM_E_BYTE_COUNT;
    byte_view h(head, l.head, big);
    const uint64_t n = take(h, l.head);
    if (n == 0) return LUM_E_IFD_ENTRIES;
    const uint64_t bytes = uint64_t(l.entry()) * n + l.link;
    // The limit on n is tested first: a huge BigTIFF count can wrap the product above, and the
    // size is used only once n is known to be small. It also caps the buffer at 65535 * 20 + 8
    // bytes.
    if (n > 0xFFFF || pos + l.head + bytes > f->size) return LUM_E_BYTE_COUNT;
    std::vector<uint8_t> raw(static_cast<size_t>(bytes));
    // Entries usually lie in the window the count came from.
    if (int code = file_read_cached(f, pos + l.head, raw.data(), uint32_t(bytes), &got)) return code;
    if (got != bytes) return LUM_E_BYTE_COUNT;
    byte_view v(raw.data(), raw.size(), big);
    out->entries.resize(size_t(n));
    for (raw_entry &t : out->entries) {
        t.tag = v.u16();
        t.type = v.u16();
        const uint64_t count = take(v, l.count);
        if (count > 0xFFFFFFFFu) return LUM_E_UNSUPPORTED_IMAGE;
        t.count = uint32_t(count);
        v.bytes(t.field, l.field);
    }
    out->next = take(v, l.link);
    return v.ok() ? 0 : LUM_E_BYTE_COUNT;
}

// Fields are copied untouched, so they must already be in the byte order asked for. Two classic
// entries give 2 + 24 + 4 = 30 bytes.
std::vector<uint8_t> encode_dir(const raw_dir &dir, bool big, const dir_layout &l) {
    std::vector<uint8_t> out(l.head + size_t(l.entry()) * dir.entries.size() + l.link);
    put(out.data(), dir.entries.size(), l.head, big);
    uint8_t *p = out.data() + l.head;
    for (const raw_entry &t : dir.entries) {
        store_u16(p, t.tag, big);
        store_u16(p + 2, t.type, big);
        put(p + 4, t.count, l.count, big);
        std::memcpy(p + 4 + l.count, t.field, l.field);
        p += l.entry();
    }
    put(p, dir.next, l.link, big);
    return out;
}

}  // namespace

int read_raw_dir(lum_file *f, uint32_t pos, bool big, raw_dir *out) {
    return read_dir(f, pos, big, CLASSIC_DIR, out);
}

std::vector<uint8_t> encode_raw_dir(const raw_dir &dir, bool big) {
    return encode_dir(dir, big, CLASSIC_DIR);
}

int read_big_raw_dir(lum_file *f, uint64_t pos, bool big, raw_dir *out) {
    return read_dir(f, pos, big, BIG_DIR, out);
}

int read_dir_of_kind(lum_file *f, uint64_t pos, bool big, bool wide, raw_dir *out) {
    if (wide) return read_big_raw_dir(f, pos, big, out);
    // Checked before the cast, which would turn 0x100000010 into 0x10 and read a directory from
    // the wrong place.
    if (pos > 0xFFFFFFFFu) return LUM_E_SEEK_RANGE;
    return read_raw_dir(f, uint32_t(pos), big, out);
}

std::vector<uint8_t> encode_big_raw_dir(const raw_dir &dir, bool big) {
    return encode_dir(dir, big, BIG_DIR);
}

}  // namespace lum
