// The out-of-line values of a directory being built: gathered in memory in
// the file's byte order and written as one block at the start of the page's
// data. Each value starts on a 4-byte boundary.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/bytes.h"

namespace lum {

struct value_sink {
    uint64_t base;  // file position of the first byte
    bool big;
    std::vector<uint8_t> bytes;

    uint64_t here() const { return base + bytes.size(); }
    void align() {
        while (bytes.size() % 4) bytes.push_back(0);
    }
    // Raw bytes, unconverted; their position.
    uint64_t raw(const void *p, uint32_t n) {
        uint64_t at = here();
        const auto *b = static_cast<const uint8_t *>(p);
        bytes.insert(bytes.end(), b, b + n);
        align();
        return at;
    }
    uint64_t u16s(const uint16_t *v, uint32_t n) {
        uint64_t at = here();
        for (uint32_t i = 0; i < n; i++) {
            uint8_t b[2];
            store_u16(b, v[i], big);
            bytes.insert(bytes.end(), b, b + 2);
        }
        align();
        return at;
    }
    uint64_t u32s(const uint32_t *v, uint32_t n) {
        uint64_t at = here();
        for (uint32_t i = 0; i < n; i++) {
            uint8_t b[4];
            store_u32(b, v[i], big);
            bytes.insert(bytes.end(), b, b + 4);
        }
        align();
        return at;
    }
    // Values of a caller's buffer in host order, converted by width.
    uint64_t host_values(const void *p, uint32_t n_bytes, uint32_t width) {
        uint64_t at = here();
        const auto *b = static_cast<const uint8_t *>(p);
        for (uint32_t i = 0; i + width <= n_bytes; i += width) {
            uint8_t out[4];
            if (width == 2) {
                uint16_t v;
                std::memcpy(&v, b + i, 2);
                store_u16(out, v, big);
            } else {
                uint32_t v;
                std::memcpy(&v, b + i, 4);
                store_u32(out, v, big);
            }
            bytes.insert(bytes.end(), out, out + width);
        }
        align();
        return at;
    }
};

}  // namespace lum
