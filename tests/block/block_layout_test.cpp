// The header block, the directory chain and the bitmap, as files hold them
// after the exported calls have written them.
#include <gtest/gtest.h>

#include "block/block_files.h"

using namespace blk_test;
using lum_test::FrameTest;
using lum_test::read_all;

namespace {

class BlockLayout : public FrameTest {};

// Bitmap byte k of a file's header.
uint8_t bitmap(const bytes &file, uint32_t k) { return file.at(0x800 + k); }

void expect_bitmap_for(const bytes &file, uint32_t blocks) {
    for (uint32_t k = 0; k < 2048; k++) {
        uint32_t first = k * 8;
        uint8_t want = first + 8 <= blocks ? 0x00 : first >= blocks ? 0xFF : uint8_t(0xFF >> (blocks - first));
        ASSERT_EQ(bitmap(file, k), want) << "bitmap byte " << k << " for " << blocks << " blocks";
    }
}

TEST_F(BlockLayout, EmptyFileIsOneHeaderBlock) {
    std::string path = dir_.file("empty.blk");
    make_file(path, {});
    bytes f = read_all(path);
    ASSERT_EQ(f.size(), BLOCK);
    EXPECT_EQ(f[0], 0x80);
    EXPECT_EQ(f[1], 0x45);
    EXPECT_EQ(be16(f, 2), 1);      // version
    EXPECT_EQ(be16(f, 6), 4);      // fixed word
    EXPECT_EQ(be16(f, 8), 0);      // pages
    EXPECT_EQ(be32(f, 12), 0u);    // last block
    EXPECT_EQ(be16(f, 0x400), 0);  // directory used
    EXPECT_EQ(be16(f, 0x402), 127);
    EXPECT_EQ(be32(f, 0x404), 0u);
    expect_bitmap_for(f, 1);
    EXPECT_EQ(bitmap(f, 0), 0x7F);

    int32_t format = 0, pages = -1;
    int d = lumopen(path.c_str(), 0, &format, &pages);
    ASSERT_GT(d, 0);
    EXPECT_EQ(format, LUM_FORMAT_BLOCK);
    EXPECT_EQ(pages, 0);
    EXPECT_EQ(lumclose(d), 0);
    EXPECT_EQ(read_all(path), f) << "opened and closed without change, the file is untouched";
}

TEST_F(BlockLayout, TwentyOneBlocksInTheBitmap) {
    // Each page of 8192 bytes: two blocks of chunk and its page block. Six
    // pages and the header make 19 blocks; a seventh page of one 4096-byte
    // chunk brings 21.
    std::string path = dir_.file("b21.blk");
    make_file(path, {8192, 8192, 8192, 8192, 8192, 8192});
    bytes f = read_all(path);
    ASSERT_EQ(f.size(), 19u * BLOCK);
    EXPECT_EQ(be32(f, 12), 18u);
    expect_bitmap_for(f, 19);

    int d = lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, nullptr, nullptr);
    ASSERT_GT(d, 0);
    put_options small{0, 4096, 0, 0};
    ASSERT_EQ(put_page(d, 7, page_data(100, 6), g4_info(), &small), 100);
    ASSERT_EQ(lumclose(d), 0);
    f = read_all(path);
    ASSERT_EQ(f.size(), 21u * BLOCK);
    EXPECT_EQ(be32(f, 12), 20u);
    EXPECT_EQ(bitmap(f, 0), 0x00);
    EXPECT_EQ(bitmap(f, 1), 0x00);
    EXPECT_EQ(bitmap(f, 2), 0x07);
    expect_bitmap_for(f, 21);
}

TEST_F(BlockLayout, HundredTwentyEightPagesStartTheChain) {
    struct Case {
        uint32_t pages;
        uint32_t chain_blocks;
    };
    for (Case c : {Case{127, 0}, Case{128, 1}, Case{638, 1}, Case{639, 2}}) {
        SCOPED_TRACE(c.pages);
        std::string path = dir_.file("p" + std::to_string(c.pages) + ".blk");
        // One block of chunk per page (chunk 4096) and its page block.
        int32_t format = LUM_FORMAT_BLOCK;
        int d = lumcreat(path.c_str(), &format);
        ASSERT_GT(d, 0);
        put_options small{0, 4096, 0, 0};
        for (uint32_t p = 0; p < c.pages; p++) {
            image_info info = g4_info();
            ASSERT_EQ(lumputi(d, uint16_t(p + 1), &info, &small), 0);
            bytes data = page_data(10 + p % 50, p);
            ASSERT_EQ(lumwrite(d, data.data(), uint32_t(data.size()), uint16_t(p + 1), 1),
                      int32_t(data.size()));
        }
        ASSERT_EQ(lumclose(d), 0);

        bytes f = read_all(path);
        uint32_t data_blocks = 1 + 2 * c.pages;
        ASSERT_EQ(f.size(), size_t(data_blocks + c.chain_blocks) * BLOCK);
        EXPECT_EQ(be16(f, 8), c.pages);
        EXPECT_EQ(be16(f, 0x400), 127);
        uint32_t next = be32(f, 0x404);
        for (uint32_t k = 0; k < c.chain_blocks; k++) {
            // The chain lands after the last data, block after block.
            ASSERT_EQ(next, data_blocks + k);
            size_t at = size_t(next) * BLOCK;
            uint32_t left = c.pages - 127 - 511 * k;
            EXPECT_EQ(be16(f, at), left < 511 ? left : 511);
            EXPECT_EQ(be16(f, at + 2), 511);
            next = be32(f, at + 4);
        }
        EXPECT_EQ(next, 0u);
        expect_bitmap_for(f, data_blocks + c.chain_blocks);

        int32_t pages = 0;
        d = lumopen(path.c_str(), 0, nullptr, &pages);
        ASSERT_GT(d, 0);
        EXPECT_EQ(pages, int32_t(c.pages));
        for (uint32_t p : {0u, 126u, c.pages - 1, c.pages > 127 ? 127u : 0u})
            EXPECT_EQ(read_page(d, uint16_t(p + 1)), page_data(10 + p % 50, p)) << "page " << p + 1;
        EXPECT_EQ(lumclose(d), 0);
    }
}

TEST_F(BlockLayout, ReopenedFileGrowsAndWritesANewChain) {
    std::string path = dir_.file("grow.blk");
    {
        int32_t format = LUM_FORMAT_BLOCK;
        int d = lumcreat(path.c_str(), &format);
        ASSERT_GT(d, 0);
        put_options small{0, 4096, 0, 0};
        for (uint16_t p = 1; p <= 130; p++)
            ASSERT_EQ(put_page(d, p, page_data(100, p - 1u), g4_info(), &small), 100);
        ASSERT_EQ(lumclose(d), 0);
    }
    bytes before = read_all(path);
    const uint32_t old_chain = be32(before, 0x404);
    ASSERT_EQ(old_chain, 261u);  // header, 130 pages of two blocks
    ASSERT_EQ(before.size(), 262u * BLOCK);

    int d = lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, nullptr, nullptr);
    ASSERT_GT(d, 0);
    ASSERT_EQ(put_page(d, 131, page_data(5000, 130)), 5000);  // chunk 8192: two blocks
    ASSERT_EQ(lumclose(d), 0);

    bytes after = read_all(path);
    // The new page's chunk and page block after the old chain, then the new chain.
    ASSERT_EQ(after.size(), 266u * BLOCK);
    EXPECT_EQ(be32(after, 0x404), 265u);
    EXPECT_EQ(be32(after, 12), 265u);
    EXPECT_EQ(be16(after, 265u * BLOCK), 4);  // 131 - 127 entries
    EXPECT_EQ(be32(after, 265u * BLOCK + 8 + 3 * 8), 264u) << "page 131's page block";
    // The old chain is left where it was, unreferenced.
    EXPECT_TRUE(std::equal(before.begin() + 261 * BLOCK, before.begin() + 262 * BLOCK,
                           after.begin() + 261 * BLOCK));
    expect_bitmap_for(after, 266);

    d = lumopen(path.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(d, 0);
    EXPECT_EQ(read_page(d, 131), page_data(5000, 130));
    EXPECT_EQ(read_page(d, 128), page_data(100, 127));
    EXPECT_EQ(read_page(d, 1), page_data(100, 0));
    EXPECT_EQ(lumclose(d), 0);
}

TEST_F(BlockLayout, PageLeftOpenAtCloseIsCountedButNotListed) {
    std::string path = dir_.file("open.blk");
    int32_t format = LUM_FORMAT_BLOCK;
    int d = lumcreat(path.c_str(), &format);
    ASSERT_GT(d, 0);
    ASSERT_EQ(put_page(d, 1, page_data(300, 0)), 300);
    image_info info = g4_info();
    ASSERT_EQ(lumputi(d, 2, &info, nullptr), 0);
    bytes half = page_data(9000, 1);
    ASSERT_EQ(lumwrite(d, half.data(), 9000, 2, 0), 9000);  // two chunks, no completion
    ASSERT_EQ(lumclose(d), 0);
    bytes f = read_all(path);
    EXPECT_EQ(be16(f, 8), 1);
    EXPECT_EQ(be32(f, 12), 7u);  // header, page 1 (3 blocks), page 2's chunks (4 blocks)
    ASSERT_EQ(f.size(), 8u * BLOCK);
    expect_bitmap_for(f, 8);
}

}  // namespace

namespace {

class BlockDescriptors : public FrameTest {};

// Twenty block files open at once, written and read in turn: every state
// its own, all of it released at close.
TEST_F(BlockDescriptors, TwentyFilesAtOnce) {
    std::vector<int> open;
    for (int i = 0; i < 20; i++) {
        int32_t format = LUM_FORMAT_BLOCK;
        int d = lumcreat(dir_.file("f" + std::to_string(i) + ".blk").c_str(), &format);
        ASSERT_GT(d, 0);
        open.push_back(d);
    }
    int32_t format = LUM_FORMAT_BLOCK;
    EXPECT_EQ(lumcreat(dir_.file("one-more.blk").c_str(), &format), -1);
    EXPECT_EQ(errno, ENFILE);
    for (int round = 0; round < 3; round++)
        for (int i = 0; i < 20; i++)
            ASSERT_EQ(put_page(open[i], uint16_t(round + 1), page_data(1000u * (i + 1) + round, i)),
                      int32_t(1000 * (i + 1) + round));
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(read_page(open[i], 2), page_data(1000u * (i + 1) + 1, i));
        EXPECT_EQ(lumclose(open[i]), 0);
    }
    for (int i = 0; i < 20; i++) {
        int32_t pages = 0;
        int d = lumopen(dir_.file("f" + std::to_string(i) + ".blk").c_str(), 0, nullptr, &pages);
        ASSERT_GT(d, 0);
        EXPECT_EQ(pages, 3);
        EXPECT_EQ(read_page(d, 3), page_data(1000u * (i + 1) + 2, i));
        EXPECT_EQ(lumclose(d), 0);
    }
}

}  // namespace
