// A one-strip uncompressed page whose StripByteCounts is below what its rows
// need: libtiff reads the rows' size (up to the end of the file), so the
// page's data is that, and a copy or an extraction decodes as the source.
#include <gtest/gtest.h>

#include "tiff/tiff_fixture.h"
#include "tiff/write_helpers.h"

namespace tiff_test {
namespace {

class ShortCount : public TiffTest {};

TEST_F(ShortCount, OneUncompressedStripIsTakenAtItsRowsSize) {
    struct count_case {
        const char *name;
        uint32_t count;
        uint32_t held;    // strip bytes the file holds (128 for the whole)
        uint32_t stored;  // the page's data as read
    };
    const count_case cases[] = {
        {"one byte of 128, all held", 1, 128, 128},
        {"127 of 128", 127, 128, 128},
        {"right", 128, 128, 128},
        {"one byte, 50 held to the end", 1, 50, 50},
    };
    for (const count_case &c : cases) {
        SCOPED_TRACE(c.name);
        tiff_file f(false);
        // The directory first, the strip last, so that the end of the file
        // can cut it.
        const bytes rows = pattern(128, 3);
        std::vector<ent> v = page_entries(f, 64, 16, {0}, {c.count});
        uint32_t dir = f.dir(v);
        uint32_t at = f.blob(bytes(rows.begin(), rows.begin() + c.held));
        f.patch32(f.value_field(dir, TAG_STRIP_OFFSETS), at);
        int d = open(f.data(), nullptr, "src.tif");
        ASSERT_GT(d, 0);
        image_info info{};
        size_info sizes{};
        ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
        EXPECT_EQ(sizes.stored_bytes, c.stored);
        bytes got(c.stored);
        int32_t left = -1;
        EXPECT_EQ(lumread(d, got.data(), 0, c.stored, &left, 1), int32_t(c.stored));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), rows.begin()));
        lumclose(d);
#ifdef LUM_HAVE_LIBTIFF
        // The extraction holds what libtiff decodes from the source.
        const std::string one = dir_.file("one.tif");
        std::remove(one.c_str());
        ASSERT_EQ(lumxtrct(path_.c_str(), one.c_str(), 1), 0) << errno;
        std::string m1, m2;
        auto src = write_test::decode_all(path_, &m1), out = write_test::decode_all(one, &m2);
        ASSERT_EQ(src.size(), 1u);
        ASSERT_EQ(out.size(), 1u);
        if (c.held == 128) {
            EXPECT_EQ(out[0].strips, src[0].strips);
            EXPECT_EQ(m2, "");
        }
#endif
    }
}

}  // namespace
}  // namespace tiff_test
