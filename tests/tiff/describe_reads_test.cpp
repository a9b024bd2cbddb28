// What describing every page costs in reads, in the orders callers take
// pages: each directory once, whether the pages come through the page
// index or the chain the open walked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/io.h"
#include "test_files.h"
#include "tiff/tiff.h"
#include "tiff/tiff_fixture.h"
#include "tiff/tiff_read.h"
#include "tiff/write_helpers.h"

namespace tiff_test {
namespace {

// Strips larger than a window block, so that no two directories share one.
constexpr uint32_t kWidth = 64, kHeight = 96;
constexpr uint32_t kPages = 1200;

uint8_t pixel(uint32_t page, uint32_t i) { return uint8_t(page * 7 + i); }

// Each strip, then its directory. With an index, the first directory
// carries tag PageIndex and the block follows the last directory: the same
// layout with the chain's positions listed.
bytes scan_file(bool indexed) {
    tiff_file f(false);
    std::vector<uint32_t> dirs;
    uint32_t field = 0;
    for (uint32_t k = 0; k < kPages; k++) {
        bytes data(kWidth * kHeight);
        for (uint32_t i = 0; i < data.size(); i++) data[i] = pixel(k, i);
        uint32_t at = f.blob(data);
        std::vector<ent> v = page_entries(f, kWidth, kHeight, {at}, {uint32_t(data.size())});
        set_entries(v, {f.sh(TAG_BITS_PER_SAMPLE, 8), f.sh(TAG_PHOTOMETRIC, 1)});
        if (indexed && k == 0) v.push_back(f.raw(TAG_PAGE_INDEX, 4, kPages + 4, 0));
        dirs.push_back(f.dir(v));
        if (indexed && k == 0) field = f.value_field(dirs[0], TAG_PAGE_INDEX);
    }
    bytes &b = f.data();
    if (!indexed) return b;
    while (b.size() % 4) b.push_back(0);
    const uint32_t block = uint32_t(b.size());
    for (uint32_t w : {0x41564F4Bu, 1u, kPages, block + 16 + 4 * kPages}) f.put32(b, w);
    for (uint32_t d : dirs) f.put32(b, d);
    f.patch32(field, block);
    return b;
}

// The same pages through lum's writer, as BigTIFF: its index has 8-byte
// entries after a 24-byte header.
void write_big(const std::string &path) {
    int d = write_test::create(path);
    ASSERT_GT(d, 0);
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_BIGTIFF_CREATE, nullptr), 0);
    for (uint32_t k = 0; k < kPages; k++) {
        const write_test::gray_page g{kWidth, kHeight, k};
        ASSERT_EQ(write_test::put_page(d, uint16_t(k + 1), g.info(), g.data()), 0) << "page " << k + 1;
    }
    ASSERT_EQ(lumclose(d), 0) << errno;
}

class DescribeReads : public TiffTest {};

TEST_F(DescribeReads, EveryPageCostsOneDirectoryReadInAnyOrder) {
    const std::string indexed = dir_.write("indexed.tif", scan_file(true));
    const std::string chain = dir_.write("chain.tif", scan_file(false));
    const std::string big = dir_.file("big.tif");
    write_big(big);
    enum order { IN_TURN, BACKWARDS, STRIDING };
    struct row {
        const char *name;
        const std::string &path;
        bool index;
        order how;
        bool bigtiff = false;
        // Loads beyond one a page: directories that straddle two blocks;
        // lum's writer also puts some values a block before a directory.
        uint32_t extra = kPages / 20;
    };
    const row rows[] = {
        {"index, in turn", indexed, true, IN_TURN},
        {"index, backwards", indexed, true, BACKWARDS},
        {"index, every seventh page round", indexed, true, STRIDING},
        {"chain, in turn", chain, false, IN_TURN},
        {"chain, backwards", chain, false, BACKWARDS},
        {"BigTIFF index, in turn", big, true, IN_TURN, true, kPages / 8},
        {"BigTIFF index, backwards", big, true, BACKWARDS, true, kPages / 8},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<uint16_t> pages;
        for (uint32_t k = 0; k < kPages; k++) {
            uint32_t p = r.how == IN_TURN ? k : r.how == BACKWARDS ? kPages - 1 - k : k * 7 % kPages;
            pages.push_back(uint16_t(p + 1));
        }
        int32_t format = 0, count = 0;
        int d = lumopen(r.path.c_str(), 0, &format, &count);
        ASSERT_GT(d, 0);
        ASSERT_EQ(count, int32_t(kPages));
        EXPECT_EQ(lum::tiff_of(entry(d))->page_index_pos != 0, r.index);
        EXPECT_EQ(lum::tiff_of(entry(d))->bigtiff != 0, r.bigtiff);
        // A caller's sequence: each page described, then its data read.
        uint32_t reads = 0;
        for (uint16_t p : pages) {
            image_info info;
            size_info sizes;
            const uint32_t before = lum::io_call_count(lum::IO_FAULT_READ);
            ASSERT_EQ(describe(d, p, info, sizes), 0) << "page " << p;
            reads += lum::io_call_count(lum::IO_FAULT_READ) - before;
            ASSERT_EQ(info.width, kWidth);
            read_result got = read(d, 0, kWidth * kHeight, p);
            ASSERT_EQ(got.code, 0) << "page " << p;
            ASSERT_EQ(got.data.size(), size_t(kWidth) * kHeight);
            EXPECT_EQ(got.data[5], pixel(p - 1, 5)) << "page " << p;
        }
        std::printf("[ figures  ] %s: %u reads\n", r.name, reads);
        // At most a directory a page; the index in a few runs (its entries
        // fill 4,800 bytes, 9,600 in BigTIFF).
        EXPECT_LE(reads, kPages + r.extra + 4);
        // In turn, directories this close come several to a load.
        if (r.how == IN_TURN) {
            EXPECT_LE(reads, kPages / 2);
        }
        EXPECT_EQ(lumclose(d), 0);
    }
}


// An indexed file is opened without a walk; describing its pages in turn
// is the walk, and it has the kernel read ahead only when the file is cold.
TEST_F(DescribeReads, PagesDescribedInTurnReadAheadOnlyWhenCold) {
    const std::string path = dir_.write("cold.tif", scan_file(true));
    for (bool cold : {false, true}) {
        SCOPED_TRACE(cold ? "cold" : "warm");
        int32_t format = 0, count = 0;
        int d = lumopen(path.c_str(), 0, &format, &count);
        ASSERT_GT(d, 0);
        if (cold && !lum_test::evicted(path)) {
            lumclose(d);
            GTEST_SKIP() << "this file system keeps the file in memory";
        }
        for (uint32_t p = 1; p <= kPages; p++) {
            image_info info;
            size_info sizes;
            ASSERT_EQ(describe(d, uint16_t(p), info, sizes), 0) << "page " << p;
            // Cold, each strip read would wait for the disk: a few of them.
            if (cold && p % 100 != 0) continue;
            read_result got = read(d, 0, 16, uint16_t(p));
            ASSERT_EQ(got.code, 0) << "page " << p;
            EXPECT_EQ(got.data[9], pixel(p - 1, 9)) << "page " << p;
        }
        const lum::file_walk &w = entry(d)->file.walk;
        EXPECT_EQ(w.cold, cold);
        EXPECT_EQ(w.advised != 0, cold) << "advice up to " << w.advised;
        EXPECT_EQ(lumclose(d), 0);
    }
}

// A descriptor open for update keeps reading the index through the window
// (its writer may rewrite the block); its pages are the same.
TEST_F(DescribeReads, AnUpdateDescribesThePagesTheIndexNames) {
    const std::string path = dir_.write("update.tif", scan_file(true));
    int32_t format = 0, count = 0;
    int d = lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, &format, &count);
    ASSERT_GT(d, 0);
    ASSERT_EQ(count, int32_t(kPages));
    for (uint16_t p : {uint16_t(kPages), uint16_t(1), uint16_t(600)}) {
        image_info info;
        size_info sizes;
        ASSERT_EQ(describe(d, p, info, sizes), 0) << "page " << p;
        read_result got = read(d, 0, 16, p);
        ASSERT_EQ(got.code, 0);
        EXPECT_EQ(got.data[3], pixel(p - 1, 3)) << "page " << p;
    }
    EXPECT_EQ(lumclose(d), 0);
}

}  // namespace
}  // namespace tiff_test
