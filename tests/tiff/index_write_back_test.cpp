// The index written back at close is the one a reopen finds, also in a file
// another tool appended to after this library indexed it: its stale
// PageIndex entry in the first directory stops every search, so the new
// block must be named there.
#include <gtest/gtest.h>

#include <string>

#include "frame/fct.h"
#include "frame/frame_fixture.h"
#include "tiff/tiff_internal.h"
#include "tiff/write_helpers.h"

namespace {

using namespace write_test;

class IndexWriteBack : public lum_test::FrameTest {};

// The page count and whether the open found an index block.
std::pair<int32_t, bool> open_found(const std::string &path) {
    int32_t format = 0, pages = 0;
    int d = lumopen(path.c_str(), LUM_OPEN_READ, &format, &pages);
    EXPECT_GT(d, 0) << path;
    if (d <= 0) return {0, false};
    bool found = lum::tiff_of(lum::fct_lookup(d))->page_index_pos != 0;
    EXPECT_EQ(lumclose(d), 0);
    return {pages, found};
}

int append_one(const std::string &path, unsigned number) {
    int32_t format = 0, pages = 0;
    int d = lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, &format, &pages);
    EXPECT_GT(d, 0);
    if (d <= 0) return -1;
    gray_page g;
    g.number = number;
    EXPECT_EQ(put_page(d, uint16_t(pages + 1), g.info(), g.data()), 0);
    return lumclose(d);
}

TEST_F(IndexWriteBack, AfterAnotherToolAppendedTheIndexWrittenIsTheOneFound) {
#ifdef LUM_HAVE_LIBTIFF
    const std::string path = dir_.file("mixed.tif"), extra = dir_.file("extra.tif");
    write_gray_file(path, 3);
    write_gray_file(extra, 2, 0x4949, 3);
    ASSERT_EQ(open_found(path), std::make_pair(int32_t(3), true));
    int status = 0;
    run("tiffcp -a '" + extra + "' '" + path + "'", &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(open_found(path), std::make_pair(int32_t(5), false)) << "the old block is stale now";
    // Two update sessions: each closes with an index the next open finds.
    for (unsigned session = 0; session < 2; session++) {
        SCOPED_TRACE(session);
        ASSERT_EQ(append_one(path, 5 + session), 0);
        EXPECT_EQ(open_found(path), std::make_pair(int32_t(6 + session), true));
    }
    std::string messages;
    auto decoded = decode_all(path, &messages);
    ASSERT_EQ(decoded.size(), 7u);
    for (unsigned p = 0; p < 7; p++) {
        gray_page g;
        g.number = p;
        EXPECT_EQ(decoded[p].strips.at(0), g.data()) << "page " << p + 1;
    }
#else
    GTEST_SKIP() << "libtiff makes the case";
#endif
}

}  // namespace
