// GIF: the local colour table over the global one.
#include <gtest/gtest.h>

#include <cstddef>

#include "formats/raster_edges.h"

namespace raster_test {
namespace {

// A GIF89a with a global table of 256 entries, a graphic control extension
// and an image with a local table of 4 entries: the local table is the one
// described, and the data starts after the code size byte.
TEST_F(RasterTest, GifLocalTableWins) {
    bytes g = {'G', 'I', 'F', '8', '9', 'a', 9, 0, 5, 0, 0xF7, 0, 0};
    g.resize(13 + 768, 0x10);
    g.insert(g.end(), {0x21, 0xF9, 4, 0, 0, 0, 0, 0});
    g.insert(g.end(), {0x21, 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0});  // a comment in two sub-blocks
    g.insert(g.end(), {0x2C, 0, 0, 0, 0, 7, 0, 3, 0, 0x81});
    const size_t local = g.size();
    g.insert(g.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    g.push_back(5);  // LZW minimum code size
    const size_t data = g.size();
    g.insert(g.end(), {2, 0x44, 0x01, 0, 0x3B});
    const std::string path = dir_.write("l.gif", g);
    int d = lumopen(path.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(d, 0);
    image_info info{};
    size_info sizes{};
    ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
    EXPECT_EQ(info.width, 7u);
    EXPECT_EQ(info.height, 3u);
    EXPECT_EQ(info.bits_per_sample[0], 2u);
    EXPECT_EQ(info.strip_count, local);
    EXPECT_EQ(info.max_strip_bytes, 12u);
    EXPECT_EQ(info.rows_per_strip, data);
    EXPECT_EQ(info.aux_flags, 2u | 5u << 8 | 0x81u << 16);
    EXPECT_EQ(info.compression, uint32_t(LUM_COMP_LZW));
    EXPECT_EQ(sizes.stored_bytes, g.size() - data);
    bytes pal(12);
    info.colour.palette.colormap_buf = reinterpret_cast<uint16_t *>(pal.data());
    ASSERT_EQ(lumgtdata(d, &info), 0);
    EXPECT_EQ(pal, bytes(g.begin() + std::ptrdiff_t(local), g.begin() + std::ptrdiff_t(local) + 12));
    EXPECT_EQ(read_stored(d, 1, sizes.stored_bytes), bytes(g.begin() + std::ptrdiff_t(data), g.end()));
    EXPECT_EQ(lumclose(d), 0);
}

}  // namespace
}  // namespace raster_test
