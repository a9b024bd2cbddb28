// Block files for tests: written through the exported calls, read back as
// bytes, and patched in place to make damaged ones.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "frame/frame_fixture.h"
#include "lum.h"

namespace blk_test {

using bytes = std::vector<uint8_t>;
constexpr uint32_t BLOCK = 4096;

inline uint16_t be16(const bytes &b, size_t at) { return uint16_t(b.at(at) << 8 | b.at(at + 1)); }
inline uint32_t be32(const bytes &b, size_t at) {
    return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 |
           b.at(at + 3);
}
inline void put16(bytes &b, size_t at, uint16_t v) {
    b.at(at) = uint8_t(v >> 8);
    b.at(at + 1) = uint8_t(v);
}
inline void put32(bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b.at(at + i) = uint8_t(v >> (24 - 8 * i));
}

// Data that tells its page and position apart: byte i of page p.
inline bytes page_data(uint32_t n, uint32_t page) {
    bytes d(n);
    for (uint32_t i = 0; i < n; i++) d[i] = uint8_t((i * 7 + page * 31 + (i >> 8)) & 0xFF);
    return d;
}

// A G4 page description, as a caller puts it.
inline image_info g4_info(uint32_t width = 1728, uint32_t height = 2200) {
    image_info info{};
    info.x_res_num = info.y_res_num = 200;
    info.x_res_den = info.y_res_den = 1;
    info.res_unit = 2;
    info.width = width;
    info.height = height;
    info.bits_per_sample[0] = 1;
    info.samples_per_pixel = 1;
    info.fill_order = 1;
    info.compression = LUM_COMP_CCITT_T6;
    info.image_type = LUM_TYPE_BILEVEL_WHITE;
    return info;
}

// Puts and writes one page in one call; the lumwrite result.
inline int32_t put_page(int d, uint16_t number, const bytes &data, image_info info = g4_info(),
                        put_options *settings = nullptr) {
    if (lumputi(d, number, &info, settings) != 0) return -1;
    return lumwrite(d, data.data(), uint32_t(data.size()), number, 1);
}

// A new block file of pages, page p holding page_data(sizes[p], p).
inline void make_file(const std::string &path, const std::vector<uint32_t> &sizes) {
    int32_t format = LUM_FORMAT_BLOCK;
    int d = lumcreat(path.c_str(), &format);
    ASSERT_GT(d, 0) << errno;
    for (size_t p = 0; p < sizes.size(); p++)
        ASSERT_EQ(put_page(d, uint16_t(p + 1), page_data(sizes[p], uint32_t(p))), int32_t(sizes[p]))
            << "page " << p + 1 << " errno " << errno;
    ASSERT_EQ(lumclose(d), 0) << errno;
}

// A page's stored data read back in one call, after describing it; sizes
// (when given) also says how many strip sizes to ask for.
inline bytes read_page(int d, uint16_t number, size_info *sizes_out = nullptr,
                       image_info *info_out = nullptr) {
    image_info info{};
    size_info sizes = sizes_out ? *sizes_out : size_info{};
    if (lumgeti(d, number, &info, &sizes) != 0) {
        ADD_FAILURE() << "lumgeti page " << number << " errno " << errno;
        return {};
    }
    bytes data(sizes.stored_bytes);
    int32_t remaining = -1;
    if (!data.empty()) {
        EXPECT_EQ(lumread(d, data.data(), 0, uint32_t(data.size()), &remaining, number),
                  int32_t(data.size()));
        EXPECT_EQ(remaining, 0);
    }
    if (sizes_out) *sizes_out = sizes;
    if (info_out) *info_out = info;
    return data;
}

inline void write_bytes(const std::string &path, const bytes &b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

}  // namespace blk_test
