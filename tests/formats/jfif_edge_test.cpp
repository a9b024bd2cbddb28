// JFIF: the header handed out without the JFXX segment.
#include <gtest/gtest.h>

#include "formats/raster_edges.h"

namespace raster_test {
namespace {

// JFXX sits between the first 20 bytes and the frame, so the header handed out cannot be one slice
// of the file; it is joined from the pieces on either side.
TEST_F(RasterEdges, JfxxSegmentIsLeftOutOfTheHeader) {
    bytes jfxx = {0xFF, 0xE0, 0, 10, 'J', 'F', 'X', 'X', 0, 0x10, 1, 2};
    bytes frame = sof(0xC0, 11);
    bytes body = jfxx;
    body.insert(body.end(), frame.begin(), frame.end());
    body.insert(body.end(), {0xFF, 0xDA, 0, 2, 0x77, 0x88});
    const bytes file = jfif_with(body);
    const std::string path = dir_.write("x.jpg", file);
    int d = lumopen(path.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(d, 0);
    image_info info{};
    size_info sizes{};
    ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
    const jpeg_info *j = info.compression_param.jpeg;
    ASSERT_NE(j, nullptr);
    // The file offset of the 0xFF 0xDA marker: 20 bytes, 12 of JFXX, then the frame. It still
    // counts the segment that header_length leaves out.
    const uint32_t scan = uint32_t(20 + jfxx.size() + frame.size());
    EXPECT_EQ(j->restart_interval, scan);
    EXPECT_EQ(j->header_length, 20 + (scan - (20 + jfxx.size())));
    bytes header(j->header, j->header + j->header_length);
    bytes want(file.begin(), file.begin() + 20);
    want.insert(want.end(), frame.begin(), frame.end());
    EXPECT_EQ(header, want);
    EXPECT_EQ(info.width, 7u);
    EXPECT_EQ(info.height, 5u);
    EXPECT_EQ(info.image_type, uint32_t(LUM_TYPE_GRAY_WHITE));
    EXPECT_EQ(info.res_unit, 1u);  // units 0: no unit, 200 each way
    EXPECT_EQ(info.x_res_num, 200u);
    // The stored data starts at the marker itself: two marker bytes, two of length, two of data.
    EXPECT_EQ(sizes.stored_bytes, 6u);
    EXPECT_EQ(lumclose(d), 0);
}

}  // namespace
}  // namespace raster_test
