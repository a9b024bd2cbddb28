// A bounds-checked view of bytes read from a file: the one place where byte
// order is turned. The order is fixed when the view is made; a read past the
// end yields 0 and leaves the view failed (the failure sticks), so a record
// is read field by field and checked once at the end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lum {

inline uint16_t load_u16(const uint8_t *p, bool big) {
    return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}
inline uint32_t load_u32(const uint8_t *p, bool big) {
    return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
               : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
inline uint64_t load_u64(const uint8_t *p, bool big) {
    uint64_t hi = load_u32(p + (big ? 0 : 4), big), lo = load_u32(p + (big ? 4 : 0), big);
    return hi << 32 | lo;
}
inline void store_u16(uint8_t *p, uint16_t v, bool big) {
    if (big) {
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
    } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    }
}
inline void store_u32(uint8_t *p, uint32_t v, bool big) {
    for (int i = 0; i < 4; i++) p[big ? 3 - i : i] = uint8_t(v >> (8 * i));
}
inline void store_u64(uint8_t *p, uint64_t v, bool big) {
    for (int i = 0; i < 8; i++) p[big ? 7 - i : i] = uint8_t(v >> (8 * i));
}

// Checked arithmetic for sizes and offsets taken from files.
inline bool add_ok(uint32_t a, uint32_t b, uint32_t *out) {
    return !__builtin_add_overflow(a, b, out);
}
inline bool mul_ok(uint32_t a, uint32_t b, uint32_t *out) {
    return !__builtin_mul_overflow(a, b, out);
}
inline bool add_ok(uint64_t a, uint64_t b, uint64_t *out) {
    return !__builtin_add_overflow(a, b, out);
}

// A 32-bit file position made of parts from a file: false when the sum no
// longer fits the 32 bits it is kept in.
inline bool position_ok(uint64_t v, uint32_t *out) {
    if (v > 0xFFFFFFFFu) return false;
    *out = uint32_t(v);
    return true;
}

class byte_view {
public:
    byte_view(const void *data, size_t size, bool big_endian)
        : data_(static_cast<const uint8_t *>(data)), size_(size), big_(big_endian) {}

    size_t size() const { return size_; }
    size_t pos() const { return pos_; }
    bool ok() const { return ok_; }
    bool big_endian() const { return big_; }
    void seek(size_t pos) {
        if (pos > size_) ok_ = false;
        else pos_ = pos;
    }
    void skip(size_t n) { seek(n > size_ - pos_ ? size_ + 1 : pos_ + n); }
    bool has(size_t n) const { return ok_ && n <= size_ - pos_; }

    uint8_t u8() {
        if (!has(1)) return fail<uint8_t>();
        return data_[pos_++];
    }
    uint16_t u16() {
        if (!has(2)) return fail<uint16_t>();
        uint16_t v = load_u16(data_ + pos_, big_);
        pos_ += 2;
        return v;
    }
    uint32_t u32() {
        if (!has(4)) return fail<uint32_t>();
        uint32_t v = load_u32(data_ + pos_, big_);
        pos_ += 4;
        return v;
    }
    uint64_t u64() {
        if (!has(8)) return fail<uint64_t>();
        uint64_t v = load_u64(data_ + pos_, big_);
        pos_ += 8;
        return v;
    }
    // Copies n bytes out; on a short view copies nothing and fails.
    bool bytes(void *out, size_t n) {
        if (!has(n)) return fail<bool>();
        std::memcpy(out, data_ + pos_, n);
        pos_ += n;
        return true;
    }
    // n values into out, converted to host order; on a short view converts
    // nothing and fails. out may be the viewed bytes themselves: each value is
    // read before its place is written.
    bool u16s(void *out, size_t n) {
        if (n > SIZE_MAX / 2 || !has(2 * n)) return fail<bool>();
        auto *o = static_cast<uint8_t *>(out);
        for (size_t i = 0; i < n; i++) {
            uint16_t v = u16();
            std::memcpy(o + 2 * i, &v, 2);
        }
        return true;
    }
    bool u32s(void *out, size_t n) {
        if (n > SIZE_MAX / 4 || !has(4 * n)) return fail<bool>();
        auto *o = static_cast<uint8_t *>(out);
        for (size_t i = 0; i < n; i++) {
            uint32_t v = u32();
            std::memcpy(o + 4 * i, &v, 4);
        }
        return true;
    }
    bool u64s(void *out, size_t n) {
        if (n > SIZE_MAX / 8 || !has(8 * n)) return fail<bool>();
        auto *o = static_cast<uint8_t *>(out);
        for (size_t i = 0; i < n; i++) {
            uint64_t v = u64();
            std::memcpy(o + 8 * i, &v, 8);
        }
        return true;
    }
    // Values at a fixed offset, leaving the cursor alone; a read outside the
    // view, or on a failed one, yields 0 and fails it like the reads above.
    uint8_t u8_at(size_t off) {
        if (!has_at(off, 1)) return fail<uint8_t>();
        return data_[off];
    }
    uint16_t u16_at(size_t off) {
        if (!has_at(off, 2)) return fail<uint16_t>();
        return load_u16(data_ + off, big_);
    }
    uint32_t u32_at(size_t off) {
        if (!has_at(off, 4)) return fail<uint32_t>();
        return load_u32(data_ + off, big_);
    }

private:
    bool has_at(size_t off, size_t n) const { return ok_ && off <= size_ && n <= size_ - off; }
    template <class T>
    T fail() {
        ok_ = false;
        return T{};
    }
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
    bool big_;
    bool ok_ = true;
};

}  // namespace lum
