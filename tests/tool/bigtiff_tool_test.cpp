// lumtool on BigTIFF files (libtiff's, by tiffcp -8, in both byte orders):
// info marks them; copy and extract turn their pages into classic TIFF with
// every page's stored bytes kept; delete, index, append, move and reorder
// work on them, checked in libtiff page by page.
#include <gtest/gtest.h>

#include <filesystem>

#include "frame/frame_fixture.h"
#include "frame/fct.h"
#include "tiff/big_builder.h"
#include "tiff/tiff_read.h"
#include "tiff/pages/pages_oracle.h"
#include "tiff/write_helpers.h"
#include "tool/tool_run.h"

namespace pages_test {
namespace {

using lum_test::read_all;
using outcome = lum_test::tool_outcome;

class BigTiffTool : public lum_test::FrameTest {
protected:
    outcome run(const std::vector<std::string> &args) { return lum_test::run_lumtool(args); }
    // A page's stored bytes as dump writes them.
    std::vector<uint8_t> dumped(const std::string &file, const std::string &page) {
        const std::string out = dir_.file("dump.bin");
        std::filesystem::remove(out);
        EXPECT_EQ(run({"dump", file, page, "-o", out}).status, 0) << file << " " << page;
        return read_all(out);
    }
};

TEST_F(BigTiffTool, EveryEditKeepsEveryPage) {
    const std::string classic = dir_.file("classic.tif"), other = dir_.file("other.tif");
    make_file(classic, 3);
    make_file(other, 1);
    for (const char *order : {"-L", "-B"}) {
        SCOPED_TRACE(order);
        const std::string big = dir_.file("big.tif");
        std::filesystem::remove(big);
        int status = 0;
        write_test::run(std::string("tiffcp -8 ") + order + " '" + classic + "' '" + big + "'", &status);
        ASSERT_EQ(status, 0);
        const std::vector<uint8_t> before = read_all(big);

        outcome r = run({"info", big});
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), big + ": tiff (format 3, BigTIFF), 3 pages");
        r = run({"info", "--json", classic});
        EXPECT_EQ(r.out.find("bigtiff"), std::string::npos) << "a classic file is not marked";

        // Into classic TIFF: the same pages, byte for byte, in libtiff too.
        const std::string copy = dir_.file("copy.tif"), one = dir_.file("one.tif");
        std::filesystem::remove(copy);
        std::filesystem::remove(one);
        ASSERT_EQ(run({"copy", "--format", "tiff", big, copy}).status, 0);
        EXPECT_EQ(run({"compare", big, copy}).status, 0);
        EXPECT_EQ(chain(copy).size(), 3u);
        ASSERT_EQ(run({"extract", big, "2", one}).status, 0);
        EXPECT_EQ(dumped(one, "1"), dumped(big, "2"));
        EXPECT_EQ(dumped(copy, "3"), dumped(classic, "3"));

        // Deleting a page of a copy: BigTIFF still, the other pages whole.
        const std::string cut = dir_.file("cut.tif");
        std::filesystem::copy_file(big, cut, std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(run({"delete", cut, "2"}).status, 0);
        r = run({"info", cut});
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), cut + ": tiff (format 3, BigTIFF), 2 pages");
        EXPECT_EQ(dumped(cut, "1"), dumped(classic, "1"));
        EXPECT_EQ(dumped(cut, "2"), dumped(classic, "3"));
        EXPECT_EQ(chain(cut).size(), 2u);
        EXPECT_EQ(write_test::tool_complaints(cut), "");
        EXPECT_EQ(read_all(big), before);
        // An index, then a page appended: libtiff walks the same pages plus
        // the new one, and the library finds the index at open.
        ASSERT_EQ(run({"index", big}).status, 0);
        ASSERT_EQ(run({"append", big, other}).status, 0);
        EXPECT_EQ(chain(big).size(), 4u);
        for (unsigned p = 1; p <= 3; p++)
            EXPECT_EQ(dumped(big, std::to_string(p)), dumped(classic, std::to_string(p))) << p;
        EXPECT_EQ(dumped(big, "4"), dumped(other, "1"));
        EXPECT_EQ(write_test::tool_complaints(big), "");
        int d = lumopen(big.c_str(), 0, nullptr, nullptr);
        ASSERT_GT(d, 0);
        EXPECT_NE(lum::tiff_of(lum::fct_lookup(d))->page_index_pos, 0u) << "the index is found";
        lumclose(d);
        // Moves and reorders in place: libtiff walks the new order, each
        // page with its own bytes; the library agrees through its index.
        std::vector<std::vector<uint8_t>> was;
        for (unsigned p = 1; p <= 4; p++) was.push_back(dumped(big, std::to_string(p)));
        ASSERT_EQ(run({"move", big, "1", "3"}).status, 0);                 // 3 1 2 4
        ASSERT_EQ(run({"reorder", big, "--order", "4,1,3,2"}).status, 0);  // 4 3 2 1
        const unsigned now[] = {4, 3, 2, 1};
        auto decoded = write_test::decode_all(big, nullptr);
        ASSERT_EQ(decoded.size(), 4u);
        for (unsigned p = 0; p < 4; p++) {
            const unsigned from = now[p] - 1;
            EXPECT_EQ(decoded[p].width, from < 3 ? page_width(from) : page_width(0)) << "libtiff, page " << p + 1;
            EXPECT_EQ(dumped(big, std::to_string(p + 1)), was[from]) << "page " << p + 1;
        }
        EXPECT_EQ(write_test::tool_complaints(big), "");
        d = lumopen(big.c_str(), 0, nullptr, nullptr);
        ASSERT_GT(d, 0);
        EXPECT_NE(lum::tiff_of(lum::fct_lookup(d))->page_index_pos, 0u) << "the new order is indexed";
        lumclose(d);
        EXPECT_EQ(lum_test::hidden_files(dir_.path()), 0);
    }
}

// Classic to BigTIFF and back: every page the same, stored bytes included,
// whatever the sources' formats; libtiff reads the BigTIFF copy.
TEST_F(BigTiffTool, CopiesBetweenTheTwoKeepEveryPage) {
    const std::string classic = dir_.file("classic.tif"), rgb = std::string(LUM_SOURCE_DIR) + "/samples/rgb-lzw-be.tif";
    make_file(classic, 4);
    const std::string big = dir_.file("big.tif"), back = dir_.file("back.tif");
    ASSERT_EQ(run({"copy", "--format", "bigtiff", classic, rgb, big}).status, 0);
    outcome r = run({"info", big});
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), big + ": tiff (format 3, BigTIFF), 5 pages");
    ASSERT_EQ(run({"copy", "--format", "tiff", big, back}).status, 0);
    r = run({"info", back});
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), back + ": tiff (format 3), 5 pages");
    for (unsigned p = 1; p <= 4; p++) {
        EXPECT_EQ(dumped(big, std::to_string(p)), dumped(classic, std::to_string(p))) << p;
        EXPECT_EQ(dumped(back, std::to_string(p)), dumped(classic, std::to_string(p))) << p;
    }
    EXPECT_EQ(dumped(big, "5"), dumped(rgb, "1"));
    EXPECT_EQ(run({"compare", big, back}).status, 0);
    EXPECT_EQ(write_test::tool_complaints(big), "");
}

// Pages that together pass 4 GiB (a sparse BigTIFF source of two 2.5 GiB
// strips): a classic copy is refused before DST is made, naming BigTIFF.
TEST_F(BigTiffTool, AClassicCopyPast4GiBIsRefused) {
    big_test::big_file f(false);
    const uint64_t strip = 5ull << 29;  // 2.5 GiB, a hole
    f.at(strip * 2 + 4096 - 1, {0});
    f.dir(16, big_test::gray_entries(f, 64, 64, {4096}, {strip}, 64), 4096 + 2 * strip);
    f.dir(4096 + 2 * strip, big_test::gray_entries(f, 64, 64, {4096 + strip}, {strip}, 64), 0);
    const std::string src = dir_.file("huge.tif"), dst = dir_.file("copy.tif");
    ASSERT_TRUE(f.write(src));
    outcome r = run({"copy", "--format", "tiff", src, dst});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("use --format bigtiff"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dst));
    EXPECT_EQ(lum_test::hidden_files(dir_.path()), 0);
}

// Deleting a page of a sparse BigTIFF file whose pages lie past 4 GiB: the
// copy of the kept page is found through 64-bit positions and packed at
// the start of the new file.
TEST_F(BigTiffTool, DeleteReadsPagesPast4GiB) {
    big_test::big_file f(true);
    const uint64_t far = 5ull << 30, farther = 6ull << 30;
    std::vector<uint8_t> one(128, 0x11), two(128, 0x22);
    f.at(far, one);
    f.at(farther, two);
    f.dir(16, big_test::gray_entries(f, 16, 8, {far}, {128}, 8), farther + 4096);
    f.dir(farther + 4096, big_test::gray_entries(f, 16, 8, {farther}, {128}, 8), 0);
    const std::string path = dir_.file("far.tif");
    ASSERT_TRUE(f.write(path));
    ASSERT_EQ(run({"delete", path, "1"}).status, 0);
    EXPECT_LT(std::filesystem::file_size(path), 4096u);
    EXPECT_EQ(dumped(path, "1"), two);
    EXPECT_EQ(write_test::tool_complaints(path), "");
}

}  // namespace
}  // namespace pages_test
