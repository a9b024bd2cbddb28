// Damaged block files: each fails with its own code, never reads past a
// buffer, never loops, and leaves the descriptor usable where it was opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "block/block_files.h"

using namespace blk_test;
using lum_test::FrameTest;
using lum_test::read_all;

namespace {

class BlockHostile : public FrameTest {
protected:
    // Page 1: 100 bytes in one chunk (block 1), page block 2. Page 2: 85
    // chunks (blocks 3 to 87), page block 88, one segment list block 89.
    std::string two_pages() {
        std::string path = dir_.file("base.blk");
        int32_t format = LUM_FORMAT_BLOCK;
        int d = lumcreat(path.c_str(), &format);
        EXPECT_GT(d, 0);
        put_options small{0, 4096, 0, 0};
        EXPECT_EQ(put_page(d, 1, page_data(100, 0), g4_info(), &small), 100);
        EXPECT_EQ(put_page(d, 2, page_data(85 * 4096, 1), g4_info(), &small), 85 * 4096);
        EXPECT_EQ(lumclose(d), 0);
        return path;
    }
    // 128 pages of one chunk each: the chain's one block is block 257.
    std::string chained() {
        std::string path = dir_.file("chain.blk");
        int32_t format = LUM_FORMAT_BLOCK;
        int d = lumcreat(path.c_str(), &format);
        EXPECT_GT(d, 0);
        put_options small{0, 4096, 0, 0};
        for (uint16_t p = 1; p <= 128; p++) EXPECT_EQ(put_page(d, p, page_data(10, p), g4_info(), &small), 10);
        EXPECT_EQ(lumclose(d), 0);
        return path;
    }
};

struct Damage {
    const char *what;
    std::function<void(bytes &)> patch;
    int code;
};

TEST_F(BlockHostile, RefusedAtOpen) {
    const bytes base = read_all(chained());
    ASSERT_EQ(base.size(), 258u * BLOCK);
    ASSERT_EQ(be32(base, 0x404), 257u);
    const size_t chain = 257 * BLOCK;
    const Damage cases[] = {
        {"header directory capacity 128", [](bytes &f) { put16(f, 0x402, 128); }, LUM_E_BLOCK_DIR_FULL},
        {"header directory capacity 513", [](bytes &f) { put16(f, 0x402, 513); }, LUM_E_BLOCK_DIR_FULL},
        {"continuation capacity 512", [&](bytes &f) { put16(f, chain + 2, 512); }, LUM_E_BLOCK_DIR_FULL},
        {"last block past the bitmap", [](bytes &f) { put32(f, 12, 16384); }, LUM_E_BLOCK_DAMAGED},
        {"last block 0xFFFFFFFF", [](bytes &f) { put32(f, 12, 0xFFFFFFFF); }, LUM_E_BLOCK_DAMAGED},
        {"chain past the file's extent", [](bytes &f) { put32(f, 0x404, 258); }, LUM_E_BLOCK_DAMAGED},
        {"chain past the bitmap", [](bytes &f) { put32(f, 0x404, 0x10000000); }, LUM_E_BLOCK_DAMAGED},
        // A chain is followed only as far as the page count needs it: 1200
        // pages need three blocks.
        {"chain onto itself", [&](bytes &f) {
             put16(f, 8, 1200);
             put32(f, chain + 4, 257);
         }, LUM_E_BLOCK_DAMAGED},
        {"chain loop of two", [&](bytes &f) {
             // Block 256 (page 128's page block) made a continuation block
             // that leads back to 257.
             put16(f, 8, 1200);
             put32(f, chain + 4, 256);
             put32(f, 256 * BLOCK + 4, 257);
             put16(f, 256 * BLOCK + 2, 511);
         }, LUM_E_BLOCK_DAMAGED},
        {"chain past the extent from its second block", [&](bytes &f) {
             put16(f, 8, 700);
             put32(f, chain + 4, 258);
         }, LUM_E_BLOCK_DAMAGED},
        {"file cut inside the chain block", [&](bytes &f) { f.resize(chain + 100); }, LUM_E_BLOCK_DAMAGED},
        {"header cut short", [](bytes &f) { f.resize(2048); }, LUM_E_BLOCK_DAMAGED},
    };
    for (const Damage &c : cases) {
        SCOPED_TRACE(c.what);
        bytes f = base;
        c.patch(f);
        std::string path = dir_.file("bad.blk");
        write_bytes(path, f);
        EXPECT_EQ(fetch(lumopen(path.c_str(), 0, nullptr, nullptr)), c.code);
        EXPECT_EQ(fetch(lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, nullptr, nullptr)), c.code);
        EXPECT_EQ(read_all(path), f) << "a refused file is not written";
    }
}

// A header that counts more pages than its chain holds: its first pages
// are still served, and a page added to it is refused instead of being
// entered in a continuation block that the chain cannot reach.
TEST_F(BlockHostile, PageCountPastTheChainRefusesNewPages) {
    bytes f = read_all(chained());
    put16(f, 8, 1150);  // needs three continuation blocks; the file has one
    std::string path = dir_.file("short-chain.blk");
    write_bytes(path, f);
    int32_t pages = 0;
    int d = lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, nullptr, &pages);
    ASSERT_GT(d, 0);
    EXPECT_EQ(pages, 1150);
    EXPECT_EQ(read_page(d, 128), page_data(10, 128));
    put_options small{0, 4096, 0, 0};
    errno = 0;
    EXPECT_EQ(put_page(d, 1151, page_data(10, 1), g4_info(), &small), -1);
    EXPECT_EQ(errno, LUM_E_BLOCK_DAMAGED);
    EXPECT_EQ(lumclose(d), 0);
    // The directory is as it was; the refused page's blocks are only
    // counted in the extent.
    bytes after = read_all(path);
    ASSERT_GE(after.size(), f.size());
    EXPECT_EQ(be16(after, 8), 1150u);
    EXPECT_TRUE(std::equal(f.begin() + 0x400, f.begin() + 0x800, after.begin() + 0x400));
    EXPECT_TRUE(std::equal(f.begin() + BLOCK, f.end(), after.begin() + BLOCK));
}

// A reorder on such a file moves the entries it has and the empty ones
// alike; the pages without a page block still say so.
TEST_F(BlockHostile, PageCountPastTheChainReorders) {
    bytes f = read_all(chained());
    put16(f, 8, 1150);
    std::string path = dir_.file("short-chain.blk");
    write_bytes(path, f);
    int d = lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, nullptr, nullptr);
    ASSERT_GT(d, 0);
    // Page 127 (in the header) and page 130 (past the chain) change places.
    uint32_t swap[4] = {126, 129, 129, 126};  // {target, source}, from 0
    lum_move_list_data list{2, swap};
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_REORDER_LIST, &list), 0);
    image_info info{};
    size_info sizes{};
    EXPECT_EQ(lumgeti(d, 127, &info, &sizes), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_RANGE);
    EXPECT_EQ(read_page(d, 128), page_data(10, 128));
    EXPECT_EQ(read_page(d, 130), page_data(10, 127));
    EXPECT_EQ(lumclose(d), 0);
    int32_t pages = 0;
    d = lumopen(path.c_str(), 0, nullptr, &pages);
    ASSERT_GT(d, 0);
    EXPECT_EQ(pages, 1150);
    EXPECT_EQ(read_page(d, 130), page_data(10, 127));
    EXPECT_EQ(lumclose(d), 0);
}

struct PageDamage {
    const char *what;
    uint16_t page;
    std::function<void(bytes &)> patch;
    int code;
};

TEST_F(BlockHostile, RefusedWhenThePageIsDescribed) {
    const bytes base = read_all(two_pages());
    ASSERT_EQ(base.size(), 90u * BLOCK);
    const size_t pb1 = 2 * BLOCK, pb2 = 88 * BLOCK, list = 89 * BLOCK;
    const size_t seg1 = pb1 + 0x810;
    const PageDamage cases[] = {
        {"entry past the extent", 1, [](bytes &f) { put32(f, 0x408, 90); }, LUM_E_BLOCK_DAMAGED},
        {"entry past the bitmap", 1, [](bytes &f) { put32(f, 0x408, 20000); }, LUM_E_BLOCK_DAMAGED},
        {"entry naming the header", 1, [](bytes &f) { put32(f, 0x408, 0); }, LUM_E_PAGE_RANGE},
        {"data type code 16", 1, [&](bytes &f) { put16(f, pb1 + 2, 16); }, LUM_E_UNSUPPORTED_IMAGE},
        {"data type code 0", 1, [&](bytes &f) { put16(f, pb1 + 2, 0); }, LUM_E_UNSUPPORTED_IMAGE},
        {"rotation code 4", 1, [&](bytes &f) { put16(f, pb1 + 0x14, 4); }, LUM_E_BLOCK_ROTATION},
        {"page list capacity 85", 1, [&](bytes &f) { put16(f, pb1 + 0x802, 85); }, LUM_E_BLOCK_DAMAGED},
        {"used above allocated", 1, [&](bytes &f) { put32(f, seg1 + 8, 4097); }, LUM_E_BLOCK_DAMAGED},
        {"segment past the extent", 1, [&](bytes &f) { put32(f, seg1, 90); }, LUM_E_BLOCK_DAMAGED},
        {"segment in the header", 1, [&](bytes &f) { put32(f, seg1, 0); }, LUM_E_BLOCK_DAMAGED},
        {"segment running past the extent", 1, [&](bytes &f) {
             put32(f, seg1, 89);
             put32(f, seg1 + 4, 8192);
             put32(f, seg1 + 8, 8192);
         }, LUM_E_BLOCK_DAMAGED},
        {"segment list onto itself", 2, [&](bytes &f) { put32(f, list + 8, 89); }, LUM_E_BLOCK_DAMAGED},
        {"segment list back to its page block", 2, [&](bytes &f) { put32(f, list + 8, 88); }, LUM_E_BLOCK_DAMAGED},
        {"segment list past the extent", 2, [&](bytes &f) { put32(f, pb2 + 0x808, 95); }, LUM_E_BLOCK_DAMAGED},
        {"segment list capacity 171", 2, [&](bytes &f) { put16(f, list + 2, 171); }, LUM_E_BLOCK_DAMAGED},
        {"segments that repeat", 2, [&](bytes &f) {
             // Every list slot filled and pointing at one chunk.
             for (uint32_t i = 0; i < 84; i++) put32(f, pb2 + 0x810 + 24 * i, 3);
         }, 0},
    };
    for (const PageDamage &c : cases) {
        SCOPED_TRACE(c.what);
        bytes f = base;
        c.patch(f);
        std::string path = dir_.file("bad.blk");
        write_bytes(path, f);
        int32_t pages = 0;
        int d = lumopen(path.c_str(), 0, nullptr, &pages);
        ASSERT_GT(d, 0);
        EXPECT_EQ(pages, 2);
        image_info info{};
        size_info sizes{};
        bytes buf(10);
        int32_t remaining = 0;
        if (c.code) {
            EXPECT_EQ(lumgeti(d, c.page, &info, &sizes), -1);
            EXPECT_EQ(errno, c.code);
            EXPECT_EQ(lumread(d, buf.data(), 0, 1, &remaining, c.page), -1)
                << "after a failed description no page is current";
        } else {
            // Chunks shared by segments are read as they are: no damage the
            // format can tell.
            EXPECT_EQ(lumgeti(d, c.page, &info, &sizes), 0);
            EXPECT_EQ(sizes.stored_bytes, 85u * 4096);
        }
        // The other page of the file is still served.
        uint16_t other = uint16_t(3 - c.page);
        EXPECT_EQ(read_page(d, other), page_data(other == 1 ? 100 : 85 * 4096, other - 1u));
        EXPECT_EQ(lumclose(d), 0);
    }
}

TEST_F(BlockHostile, FileEndingBeforeItsExtent) {
    bytes f = read_all(two_pages());
    // The header counts 200 blocks and page 1's chunk lies at block 150,
    // inside that extent but past the file's end.
    put32(f, 12, 199);
    put32(f, 2 * BLOCK + 0x810, 150);
    std::string path = dir_.file("short.blk");
    write_bytes(path, f);
    int d = lumopen(path.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(d, 0);
    image_info info{};
    size_info sizes{};
    ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
    bytes buf(100);
    int32_t remaining = 0;
    EXPECT_EQ(lumread(d, buf.data(), 0, 100, &remaining, 1), -1);
    EXPECT_EQ(errno, LUM_E_BLOCK_DAMAGED);
    EXPECT_EQ(read_page(d, 2).size(), 85u * 4096);
    EXPECT_EQ(lumclose(d), 0);
}

}  // namespace
