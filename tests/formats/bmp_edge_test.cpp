// BMP: rows filled from the end of the file, and headers the file ends in.
#include <gtest/gtest.h>

#include <cerrno>

#include "formats/raster_edges.h"

namespace raster_test {
namespace {

TEST_F(RasterEdges, BmpBlocksFillFromTheEnd) {
    int d = create("h.bmp", LUM_FORMAT_BMP);
    image_info info = page(32, 100, 8);
    bytes palette(1024);
    info.colour.palette.colormap_buf = reinterpret_cast<uint16_t *>(palette.data());
    info.colour.palette.colormap_bytes = 1024;
    info.x_res_num = info.y_res_num = 200;
    info.x_res_den = 0;  // read as 1
    info.y_res_den = 1;
    ASSERT_EQ(lumputi(d, 1, &info, nullptr), 0);
    EXPECT_EQ(info.strip_count, 54u + 1024);
    EXPECT_EQ(info.rows_per_strip & 0xFFFF, 32u);
    bytes first(60 * 32, 1), second(40 * 32, 2);
    EXPECT_EQ(lumwrite(d, first.data(), uint32_t(first.size()), 1, 0), int32_t(first.size()));
    EXPECT_EQ(lumwrite(d, second.data(), uint32_t(second.size()), 1, 1), int32_t(second.size()));
    ASSERT_EQ(lumclose(d), 0);
    bytes file = lum_test::read_all(dir_.file("h.bmp"));
    ASSERT_EQ(file.size(), 54u + 1024 + 3200);
    const size_t data = 54 + 1024;
    EXPECT_EQ(file[data + 40 * 32], 1);      // file row 40: the first call's first row
    EXPECT_EQ(file[data + 39 * 32 + 31], 2); // file rows 0 to 39: the second call
    EXPECT_EQ(file[data], 2);
    EXPECT_EQ(file[38] | file[39] << 8, 200 * 39);
    EXPECT_EQ(file[42] | file[43] << 8, 200 * 39);
    EXPECT_EQ(file[46], 1024 / 4 % 256);
}

// A BMP that ends inside the header fields read is cut short, whatever
// offsets the bytes it has name; an OS/2 header needs only its own 26 bytes.
TEST_F(RasterEdges, BmpEndingInsideItsHeader) {
    bytes os2 = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 12, 0, 0, 0, 8, 0, 2, 0, 1, 0, 1, 0};
    os2.insert(os2.end(), {0, 0, 0, 255, 255, 255, 0xF0, 0, 0, 0, 0x0F, 0, 0, 0});
    bytes windows_cut = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0, 40, 0, 0, 0,
                         8, 0, 0, 0, 2, 0, 0, 0, 1, 0, 1, 0};
    bytes far_cut = windows_cut;
    far_cut[10] = 0x00, far_cut[11] = 0x80;
    const bad_file cases[] = {
        {"inside the file header", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}, LUM_E_BYTE_COUNT},
        {"inside the information header", windows_cut, LUM_E_BYTE_COUNT},
        {"inside it, naming data at 32768", far_cut, LUM_E_BYTE_COUNT},
        {"OS/2 header, whole", os2, 0},
    };
    for (const bad_file &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.write("cut.bmp", c.content);
        int d = lumopen(path.c_str(), 0, nullptr, nullptr);
        ASSERT_GT(d, 0);
        image_info info{};
        size_info sizes{};
        errno = 0;
        EXPECT_EQ(lumgeti(d, 1, &info, &sizes), c.code ? -1 : 0);
        EXPECT_EQ(errno, c.code);
        if (c.code == 0) {
            EXPECT_EQ(info.width, 8u);
            EXPECT_EQ(info.height, 2u);
            EXPECT_EQ(sizes.stored_bytes, 8u);
        }
        EXPECT_EQ(lumclose(d), 0);
    }
}

}  // namespace
}  // namespace raster_test
