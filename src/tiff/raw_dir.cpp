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
    for (uint64_t i = 0; i + width <= bytes; i += width) std::reverse(values + i, values + i + width);
}

uint32_t field_value(const raw_entry &t, bool big) {
    byte_view v(t.field, 4, big);
    return t.type == TIFF_SHORT && t.count <= 2 ? v.u16() : v.u32();
}

void set_field_long(raw_entry &t, uint32_t v, bool big) { store_u32(t.field, v, big); }

int read_raw_dir(lum_file *f, uint32_t pos, bool big, raw_dir *out) {
    uint8_t head[2];
    uint32_t got = 0;
    if (int code = file_read_cached(f, pos, head, 2, &got)) return code;
    if (got != 2) return LUM_E_BYTE_COUNT;
    uint32_t n = byte_view(head, 2, big).u16();
    uint64_t bytes = 12ull * n + 4;
    if (n == 0) return LUM_E_IFD_ENTRIES;
    if (uint64_t(pos) + 2 + bytes > f->size) return LUM_E_BYTE_COUNT;
    std::vector<uint8_t> raw(static_cast<size_t>(bytes));
    if (int code = file_read_cached(f, pos + 2, raw.data(), uint32_t(bytes), &got)) return code;
    if (got != bytes) return LUM_E_BYTE_COUNT;
    byte_view v(raw.data(), raw.size(), big);
    out->entries.resize(n);
    for (raw_entry &t : out->entries) {
        t.tag = v.u16();
        t.type = v.u16();
        t.count = v.u32();
        v.bytes(t.field, 4);
    }
    out->next = v.u32();
    return v.ok() ? 0 : LUM_E_BYTE_COUNT;
}

std::vector<uint8_t> encode_raw_dir(const raw_dir &dir, bool big) {
    std::vector<uint8_t> out(2 + 12 * dir.entries.size() + 4);
    store_u16(out.data(), uint16_t(dir.entries.size()), big);
    uint8_t *p = out.data() + 2;
    for (const raw_entry &t : dir.entries) {
        store_u16(p, t.tag, big);
        store_u16(p + 2, t.type, big);
        store_u32(p + 4, t.count, big);
        std::memcpy(p + 8, t.field, 4);
        p += 12;
    }
    store_u32(p, uint32_t(dir.next), big);
    return out;
}

int read_big_raw_dir(lum_file *f, uint64_t pos, bool big, raw_dir *out) {
    uint8_t head[8];
    uint32_t got = 0;
    if (int code = file_read_cached(f, pos, head, 8, &got)) return code;
    if (got != 8) return LUM_E_BYTE_COUNT;
    uint64_t n = byte_view(head, 8, big).u64();
    if (n == 0) return LUM_E_IFD_ENTRIES;
    if (n > 0xFFFF || pos + 8 + 20 * n + 8 > f->size) return LUM_E_BYTE_COUNT;
    std::vector<uint8_t> raw(size_t(20 * n + 8));
    // Entries usually lie in the window the count came from.
    if (int code = file_read_cached(f, pos + 8, raw.data(), uint32_t(raw.size()), &got)) return code;
    if (got != raw.size()) return LUM_E_BYTE_COUNT;
    byte_view v(raw.data(), raw.size(), big);
    out->entries.resize(size_t(n));
    for (raw_entry &t : out->entries) {
        t.tag = v.u16();
        t.type = v.u16();
        uint64_t count = v.u64();
        if (count > 0xFFFFFFFFu) return LUM_E_UNSUPPORTED_IMAGE;
        t.count = uint32_t(count);
        v.bytes(t.field, 8);
    }
    out->next = v.u64();
    return v.ok() ? 0 : LUM_E_BYTE_COUNT;
}

int read_dir_of_kind(lum_file *f, uint64_t pos, bool big, bool wide, raw_dir *out) {
    if (wide) return read_big_raw_dir(f, pos, big, out);
    if (pos > 0xFFFFFFFFu) return LUM_E_SEEK_RANGE;
    return read_raw_dir(f, uint32_t(pos), big, out);
}

std::vector<uint8_t> encode_big_raw_dir(const raw_dir &dir, bool big) {
    std::vector<uint8_t> out(8 + 20 * dir.entries.size() + 8);
    store_u64(out.data(), dir.entries.size(), big);
    uint8_t *p = out.data() + 8;
    for (const raw_entry &t : dir.entries) {
        store_u16(p, t.tag, big);
        store_u16(p + 2, t.type, big);
        store_u64(p + 4, t.count, big);
        std::memcpy(p + 12, t.field, 8);
        p += 20;
    }
    store_u64(p, dir.next, big);
    return out;
}

}  // namespace lum
