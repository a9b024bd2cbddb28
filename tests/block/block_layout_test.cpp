// The header block, the directory chain and the bitmap, as files hold them
// after the exported calls have written them, also while a writer still has
// the file open.
#include <gtest/gtest.h>

#include <filesystem>

#include "block/block_files.h"
#include "platform/io.h"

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
            // Each continuation block lands right after the page that opens
            // it (page 128 + 511k): the header, that page's and the earlier
            // pages' two blocks each, and the k blocks of the chain before it.
            ASSERT_EQ(next, 1 + 2 * (128 + 511 * k) + k);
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

TEST_F(BlockLayout, ReopenedFileUpdatesItsChainInPlace) {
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
    // Header, 128 pages of two blocks, the chain's block, pages 129 and 130.
    ASSERT_EQ(be32(before, 0x404), 257u);
    ASSERT_EQ(be32(before, 12), 261u);
    ASSERT_EQ(before.size(), 262u * BLOCK);
    EXPECT_EQ(be16(before, 257u * BLOCK), 3);

    int d = lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, nullptr, nullptr);
    ASSERT_GT(d, 0);
    ASSERT_EQ(put_page(d, 131, page_data(5000, 130)), 5000);  // chunk 8192: two blocks
    ASSERT_EQ(lumclose(d), 0);

    bytes after = read_all(path);
    // The new page's chunk and page block at the end; the chain's block
    // keeps its place and takes the new entry; nothing else is added.
    ASSERT_EQ(after.size(), 265u * BLOCK);
    EXPECT_EQ(be32(after, 0x404), 257u);
    EXPECT_EQ(be32(after, 12), 264u);
    EXPECT_EQ(be16(after, 257u * BLOCK), 4);  // 131 - 127 entries
    EXPECT_EQ(be32(after, 257u * BLOCK + 4), 0u);
    EXPECT_EQ(be32(after, 257u * BLOCK + 8 + 3 * 8), 264u) << "page 131's page block";
    EXPECT_TRUE(std::equal(before.begin() + BLOCK, before.begin() + 257 * BLOCK, after.begin() + BLOCK));
    EXPECT_TRUE(std::equal(before.begin() + 258 * BLOCK, before.end(), after.begin() + 258 * BLOCK));
    expect_bitmap_for(after, 265);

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

namespace {

class BlockCommit : public FrameTest {};

// Pages of one 4096-byte chunk: page p holds small_page(p).
bytes small_page(uint32_t p) { return page_data(50 + p % 40, p); }

int32_t put_small(int d, uint32_t p) {
    put_options small{0, 4096, 0, 0};
    return put_page(d, uint16_t(p + 1), small_page(p), g4_info(), &small);
}

// What a second descriptor sees of the file: its page count, and the data
// of every page (all = true) or of the first and the last.
void expect_pages(const std::string &path, uint32_t n, bool all) {
    int32_t pages = -1;
    int d = lumopen(path.c_str(), 0, nullptr, &pages);
    ASSERT_GT(d, 0) << path << " errno " << errno;
    EXPECT_EQ(pages, int32_t(n));
    for (uint32_t p = 0; p < n; p++) {
        if (all || p == 0 || p + 1 == n) {
            EXPECT_EQ(read_page(d, uint16_t(p + 1)), small_page(p)) << "page " << p + 1;
        }
    }
    EXPECT_EQ(lumclose(d), 0);
}

// A crash: the writer's file as it stands, taken aside before any close.
std::string crash_copy(const std::string &path, const std::string &copy) {
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

uint32_t writes_so_far() { return lum::io_call_count(lum::IO_FAULT_WRITE); }

TEST_F(BlockCommit, EachPageIsOnRecordWhenItsLastWriteReturns) {
    std::string path = dir_.file("live.blk"), copy = dir_.file("crash.blk");
    int32_t format = LUM_FORMAT_BLOCK;
    int d = lumcreat(path.c_str(), &format);
    ASSERT_GT(d, 0);
    put_options small{0, 4096, 0, 0};
    for (uint32_t p = 0; p < 130; p++) {
        SCOPED_TRACE(p + 1);
        image_info info = g4_info();
        ASSERT_EQ(lumputi(d, uint16_t(p + 1), &info, &small), 0);
        bytes data = small_page(p);
        uint32_t half = uint32_t(data.size() / 2);
        ASSERT_EQ(lumwrite(d, data.data(), half, uint16_t(p + 1), 0), int32_t(half));
        // Begun, not complete: not yet a page of the file.
        if (p == 0 || p == 127) expect_pages(path, p, true);
        ASSERT_EQ(lumwrite(d, data.data() + half, uint32_t(data.size()) - half, uint16_t(p + 1), 1),
                  int32_t(data.size() - half));
        expect_pages(path, p + 1, false);
        if (p == 0 || p >= 126) {
            // Three blocks a page (two chunks and the page block). 127 pages
            // fill the header; the 128th opens the continuation block at 385,
            // right after its own blocks.
            expect_pages(crash_copy(path, copy), p + 1, true);
            bytes f = read_all(copy);
            EXPECT_EQ(be32(f, 12), 3 * (p + 1) + (p >= 127 ? 1 : 0));
            EXPECT_EQ(be32(f, 0x404), p >= 127 ? 385u : 0u);
            if (p >= 127) {
                EXPECT_EQ(be16(f, 385 * BLOCK), p - 126);
            }
        }
    }
    // Everything is on record: the close has nothing to write.
    bytes before = read_all(path);
    uint32_t writes = writes_so_far();
    ASSERT_EQ(lumclose(d), 0);
    EXPECT_EQ(writes_so_far(), writes);
    EXPECT_TRUE(read_all(path) == before);
    expect_pages(path, 130, true);
}

TEST_F(BlockCommit, ReopenedFileOfMoreThan127PagesTakesPagesInPlace) {
    std::string path = dir_.file("grow.blk"), copy = dir_.file("crash.blk");
    {
        int32_t format = LUM_FORMAT_BLOCK;
        int d = lumcreat(path.c_str(), &format);
        ASSERT_GT(d, 0);
        for (uint32_t p = 0; p < 130; p++) ASSERT_EQ(put_small(d, p), int32_t(small_page(p).size()));
        ASSERT_EQ(lumclose(d), 0);
    }
    int32_t pages = 0;
    int d = lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, nullptr, &pages);
    ASSERT_GT(d, 0);
    ASSERT_EQ(pages, 130);
    for (uint32_t p = 130; p < 133; p++) {
        SCOPED_TRACE(p + 1);
        ASSERT_EQ(put_small(d, p), int32_t(small_page(p).size()));
        expect_pages(path, p + 1, false);
        expect_pages(crash_copy(path, copy), p + 1, true);
        bytes f = read_all(copy);
        EXPECT_EQ(be32(f, 0x404), 257u) << "the chain keeps its block";
        EXPECT_EQ(be16(f, 257 * BLOCK), p - 126);
        EXPECT_EQ(be32(f, 257 * BLOCK + 8 + 8 * (p - 127)), 2 * (p + 1) + 1) << "the page's page block";
        EXPECT_EQ(be32(f, 12), 2 * (p + 1) + 1);
        ASSERT_EQ(f.size(), size_t(2 * (p + 1) + 2) * BLOCK);
    }
    uint32_t writes = writes_so_far();
    ASSERT_EQ(lumclose(d), 0);
    EXPECT_EQ(writes_so_far(), writes);
    expect_pages(path, 133, true);
}

TEST_F(BlockCommit, AFailedCommitOfTheSecondContinuationBlockKeepsTheFile) {
    // 638 pages fill the header and one continuation block; the 639th opens
    // a second one and links the first to it.
    std::string path = dir_.file("two.blk");
    int32_t format = LUM_FORMAT_BLOCK;
    int d = lumcreat(path.c_str(), &format);
    ASSERT_GT(d, 0);
    for (uint32_t p = 0; p < 638; p++) ASSERT_EQ(put_small(d, p), int32_t(small_page(p).size()));
    // Page 639's last write: its chunk (block 1278), page block (1279), the
    // new continuation block (1280), block 257 linked to it, the header.
    // The header's write fails.
    const bytes first = page_data(30, 638), rest = page_data(20, 639);
    image_info info = g4_info();
    put_options small{0, 4096, 0, 0};
    ASSERT_EQ(lumputi(d, 639, &info, &small), 0);
    lum::io_fail_nth(lum::IO_FAULT_WRITE, 5, ENOSPC);
    EXPECT_EQ(lumwrite(d, first.data(), uint32_t(first.size()), 639, 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    lum::io_fail_nth(0, 0, 0);
    {
        // Block 257 names a block the header does not count: not followed.
        bytes f = read_all(path);
        EXPECT_EQ(be32(f, 257 * BLOCK + 4), 1280u);
        EXPECT_EQ(be32(f, 12), 1277u);
        EXPECT_EQ(be16(f, 8), 638);
    }
    expect_pages(path, 638, false);

    // The page is still open; its next last write completes it, after the
    // chunk that reached the file before the failure.
    ASSERT_EQ(lumwrite(d, rest.data(), uint32_t(rest.size()), 639, 1), int32_t(rest.size()));
    bytes f = read_all(path);
    EXPECT_EQ(be16(f, 8), 639);
    EXPECT_EQ(be32(f, 12), 1281u);
    EXPECT_EQ(be32(f, 257 * BLOCK + 4), 1281u);
    EXPECT_EQ(be16(f, 1281 * BLOCK), 1);
    EXPECT_EQ(be32(f, 1281 * BLOCK + 8), 1280u);
    bytes both = first;
    both.insert(both.end(), rest.begin(), rest.end());
    // Seen by a second descriptor while the writer is open, and after it closed.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round ? "after close" : "before close");
        int32_t pages = 0;
        int r = lumopen(path.c_str(), 0, nullptr, &pages);
        ASSERT_GT(r, 0);
        EXPECT_EQ(pages, 639);
        EXPECT_EQ(read_page(r, 639), both);
        for (uint32_t p : {0u, 126u, 127u, 637u}) EXPECT_EQ(read_page(r, uint16_t(p + 1)), small_page(p));
        EXPECT_EQ(lumclose(r), 0);
        if (round == 0) {
            uint32_t writes = writes_so_far();
            ASSERT_EQ(lumclose(d), 0);
            EXPECT_EQ(writes_so_far(), writes);
        }
    }
}

}  // namespace
