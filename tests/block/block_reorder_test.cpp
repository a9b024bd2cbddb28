// Reorder requests: the move lists of codes 6, 7 and 8, and what a block
// file's directory holds after them, also once the file is closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "block/block_files.h"
#include "frame/move_list.h"

using namespace blk_test;
using lum_test::FrameTest;
using lum_test::read_all;

namespace {

// Turns reorder requests into lists of moves, applies them to open block files through lumopts and
// reads the pages back to see where they went. A move's two numbers are positions counted from 0:
// where the page goes, then where it stood before the request. The block files here give the page
// at index p a length of 100 + p, so lengths alone show the order. That order is checked again
// after lumclose, because a reorder stays in memory until the close or until a further page is
// completed.
class BlockReorder : public FrameTest {};

std::vector<uint32_t> sources(const lum::move_list &l) {
    std::vector<uint32_t> s;
    for (uint32_t i = 0; i < l.count; i++) s.push_back(l.moves[i].source);
    return s;
}

TEST_F(BlockReorder, BuiltInOrders) {
    struct Case {
        int32_t code;
        uint32_t first, count;
        std::vector<uint32_t> sources;
    };
    // Code 7 takes pages alternately from the front and the back of the range: six pages from page
    // 1 give 0, 5, 1, 4, 2, 3. Code 6 works outwards from the middle: with six pages it starts at
    // 3 and goes down first, to 2, 4, 1, 5, 0; with five it starts at 2 and goes up first, to 3,
    // 1, 4, 0. A range starting at page 3 shifts the sources by 2.
    const Case cases[] = {
        {7, 1, 6, {0, 5, 1, 4, 2, 3}}, {7, 1, 5, {0, 4, 1, 3, 2}}, {7, 3, 4, {2, 5, 3, 4}},
        {7, 1, 4, {0, 3, 1, 2}},       {7, 1, 1, {0}},             {6, 1, 6, {3, 2, 4, 1, 5, 0}},
        {6, 1, 5, {2, 3, 1, 4, 0}},    {6, 3, 4, {4, 3, 5, 2}},    {6, 2, 1, {1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " first " << c.first << " count " << c.count);
        lum::move_list l;
        ASSERT_EQ(lum::build_permutation(c.first, c.count, c.code, 10, &l), 0);
        EXPECT_EQ(sources(l), c.sources);
        for (uint32_t k = 0; k < l.count; k++) EXPECT_EQ(l.moves[k].target, c.first - 1 + k);
        EXPECT_EQ(lum::move_list_check(l.moves, l.count, 10), 0) << "every built list is a permutation";
        lum::move_list_free(&l);
    }
    lum::move_list l;
    // A count or first page of zero is EINVAL, while a range running past page 10 gets the page
    // range code: 9 to 11, or page 11 alone.
    EXPECT_EQ(lum::build_permutation(1, 0, 7, 10, &l), EINVAL);
    EXPECT_EQ(lum::build_permutation(0, 3, 7, 10, &l), EINVAL);
    EXPECT_EQ(lum::build_permutation(9, 3, 6, 10, &l), LUM_E_PAGE_RANGE);
    EXPECT_EQ(lum::build_permutation(11, 1, 6, 10, &l), LUM_E_PAGE_RANGE);
    // In 32 bits 2 + 0xFFFFFFFF wraps round to 1, so a check on the plain sum would find this
    // range within the 10 pages.
    EXPECT_EQ(lum::build_permutation(2, 0xFFFFFFFF, 7, 10, &l), LUM_E_PAGE_RANGE);
    EXPECT_EQ(l.moves, nullptr);
}

TEST_F(BlockReorder, CallersListsAreChecked) {
    using lum::page_move;
    struct Case {
        const char *what;
        std::vector<page_move> moves;
        int code;
    };
    // Each pair is target, then source, and a position that no move names keeps its page. The
    // first list puts page 4 at position 2 and shifts 2 and 3 to 3 and 4, so targets and sources
    // are the same set. With {0, 1} alone, page 1 would stand at positions 0 and 1 and page 0
    // nowhere.
    const Case cases[] = {
        {"a move of page 4 before page 2", {{2, 4}, {3, 2}, {4, 3}}, 0},
        {"a swap", {{0, 1}, {1, 0}}, 0},
        {"a page onto itself", {{5, 5}}, 0},
        {"target past the pages", {{6, 0}, {0, 6}}, LUM_E_PAGE_RANGE},
        {"source past the pages", {{0, 6}}, LUM_E_PAGE_RANGE},
        {"a page twice, another lost", {{0, 1}}, EINVAL},
        {"a target twice", {{0, 1}, {0, 0}, {1, 0}}, EINVAL},
        {"a source twice", {{0, 1}, {1, 1}}, EINVAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lum::move_list_check(c.moves.data(), uint32_t(c.moves.size()), 6), c.code);
    }
    EXPECT_EQ(lum::move_list_check(nullptr, 0, 6), 0);
}

// A file of n pages, page p holding page_data(100 + p, p).
std::string numbered(const lum_test::scratch_dir &dir, const std::string &name, uint32_t n) {
    std::string path = dir.file(name);
    std::vector<uint32_t> sizes;
    for (uint32_t p = 0; p < n; p++) sizes.push_back(100 + p);
    make_file(path, sizes);
    return path;
}

// The page (by its data) that stands at each position.
std::vector<int> order(int d, uint32_t n) {
    std::vector<int> o;
    for (uint32_t p = 1; p <= n; p++) {
        bytes data = read_page(d, uint16_t(p));
        // Length 105 stands for page 5; -1 marks a read that gave no data, so a failed read shows
        // up as a wrong order.
        o.push_back(data.empty() ? -1 : int(data.size()) - 100);
    }
    return o;
}

TEST_F(BlockReorder, ReordersPersistAfterClose) {
    std::string path = numbered(dir_, "six.blk", 6);
    const int rw = LUM_OPEN_READWRITE | LUM_OPEN_UPDATE;
    int d = lumopen(path.c_str(), rw, nullptr, nullptr);
    ASSERT_GT(d, 0);
    lum_range_data range{1, 6};
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_REORDER_B, &range), 0);
    EXPECT_EQ(order(d, 6), (std::vector<int>{0, 5, 1, 4, 2, 3}));
    ASSERT_EQ(lumclose(d), 0);

    // The order was written back, though no page was added.
    d = lumopen(path.c_str(), rw, nullptr, nullptr);
    ASSERT_GT(d, 0);
    EXPECT_EQ(order(d, 6), (std::vector<int>{0, 5, 1, 4, 2, 3}));
    // Moves refer to the order as it now stands, not to the pages as first written: position 0
    // gets page 5 and position 1 gets page 0.
    lum::page_move moves[] = {{0, 1}, {1, 0}};
    lum_move_list_data list{2, moves};
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_REORDER_LIST, &list), 0);
    range = {3, 4};
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_REORDER_A, &range), 0);
    // After the swap {5, 0, 1, 4, 2, 3}; code 6 over positions 2 to 5 takes
    // them from positions 4, 3, 5 and 2.
    EXPECT_EQ(order(d, 6), (std::vector<int>{5, 0, 2, 4, 3, 1}));
    ASSERT_EQ(lumclose(d), 0);
    d = lumopen(path.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(d, 0);
    EXPECT_EQ(order(d, 6), (std::vector<int>{5, 0, 2, 4, 3, 1}));
    EXPECT_EQ(lumclose(d), 0);
}

TEST_F(BlockReorder, RefusedRequestsChangeNothing) {
    std::string path = numbered(dir_, "four.blk", 4);
    bytes before = read_all(path);
    int d = lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, nullptr, nullptr);
    ASSERT_GT(d, 0);
    struct Case {
        const char *what;
        int32_t code;
        void *data;
        int error;
    };
    // Of four pages, {3, 3} asks for pages 3 to 5. Ranges count pages from 1, unlike the moves
    // below, where index 4 is already one too far.
    lum_range_data past{3, 3}, empty{1, 0}, zero{0, 2};
    lum::page_move out_of_range[] = {{0, 1}, {1, 4}};
    lum::page_move lossy[] = {{0, 1}, {1, 1}};
    lum_move_list_data bad_index{2, out_of_range}, bad_list{2, lossy}, none{0, nullptr};
    const Case cases[] = {
        {"range past the pages", LUM_OPT_REORDER_B, &past, LUM_E_PAGE_RANGE},
        {"empty range", LUM_OPT_REORDER_A, &empty, EINVAL},
        {"page 0", LUM_OPT_REORDER_B, &zero, EINVAL},
        {"index at the page count", LUM_OPT_REORDER_LIST, &bad_index, LUM_E_PAGE_RANGE},
        {"no permutation", LUM_OPT_REORDER_LIST, &bad_list, EINVAL},
        {"no data", LUM_OPT_REORDER_LIST, nullptr, LUM_E_OPTION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lumopts(d, 1, c.code, c.data), -1);
        // errno is looked at before the next lumopts call, which could change it; the same code
        // must also come back through LUM_OPT_ERROR.
        EXPECT_EQ(errno, c.error);
        int32_t last = 0;
        EXPECT_EQ(lumopts(d, 0, LUM_OPT_ERROR, &last), 0);
        EXPECT_EQ(last, c.error);
    }
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_REORDER_LIST, &none), 0) << "no moves, nothing to do";
    EXPECT_EQ(order(d, 4), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(lumclose(d), 0);
    // Compared after the close, since that is when a reorder is written: a refused request that
    // still left the directory changed would show here.
    EXPECT_EQ(read_all(path), before);

    // A read-only descriptor cannot keep a new order.
    d = lumopen(path.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(d, 0);
    lum_range_data all{1, 4};
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_REORDER_B, &all), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(lumclose(d), 0);
    EXPECT_EQ(read_all(path), before);
}

TEST_F(BlockReorder, ReorderAcrossTheDirectoryChain) {
    // 140 pages: the header's entries and a continuation block's.
    std::string path = dir_.file("chain.blk");
    {
        int32_t format = LUM_FORMAT_BLOCK;
        int d = lumcreat(path.c_str(), &format);
        ASSERT_GT(d, 0);
        put_options small{0, 4096, 0, 0};
        for (uint16_t p = 1; p <= 140; p++)
            ASSERT_EQ(put_page(d, p, page_data(100 + p - 1u, p - 1u), g4_info(), &small), int32_t(100 + p - 1));
        ASSERT_EQ(lumclose(d), 0);
    }
    int d = lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, nullptr, nullptr);
    ASSERT_GT(d, 0);
    // The header holds 127 entries and the continuation block the other 13, so the second swap
    // crosses from the header's last entry (index 126) to the chain's first (index 127).
    lum::page_move moves[] = {{0, 139}, {139, 0}, {126, 127}, {127, 126}};
    lum_move_list_data list{4, moves};
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_REORDER_LIST, &list), 0);
    ASSERT_EQ(lumclose(d), 0);
    d = lumopen(path.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(d, 0);
    // Page 1 now has the data of index 139, 100 + 139 = 239 bytes, and page 127 that of index 127,
    // 227 bytes. Page 2 is in no move and must be unchanged.
    EXPECT_EQ(read_page(d, 1).size(), 239u);
    EXPECT_EQ(read_page(d, 140).size(), 100u);
    EXPECT_EQ(read_page(d, 127).size(), 227u);
    EXPECT_EQ(read_page(d, 128).size(), 226u);
    EXPECT_EQ(read_page(d, 2), page_data(101, 1));
    EXPECT_EQ(lumclose(d), 0);
}

TEST_F(BlockReorder, AReorderIsWrittenWholeAndAtOnce) {
    // 140 pages of three blocks: page 128's blocks end at 384, the chain's
    // block is 385, the last page ends at 421.
    std::string path = numbered(dir_, "chain.blk", 140);
    const std::string copy = dir_.file("crash.blk");
    const bytes made = read_all(path);
    ASSERT_EQ(made.size(), 422u * BLOCK);
    ASSERT_EQ(be32(made, 0x404), 385u);
    std::vector<int> natural(140);
    for (int p = 0; p < 140; p++) natural[p] = p;
    std::vector<int> swapped = natural;
    std::swap(swapped[0], swapped[139]);
    std::swap(swapped[126], swapped[127]);

    const int rw = LUM_OPEN_READWRITE | LUM_OPEN_UPDATE;
    int d = lumopen(path.c_str(), rw, nullptr, nullptr);
    ASSERT_GT(d, 0);
    lum::page_move moves[] = {{0, 139}, {139, 0}, {126, 127}, {127, 126}};
    lum_move_list_data list{4, moves};
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_REORDER_LIST, &list), 0);
    // Nothing is written before the close: a crash keeps the old order.
    EXPECT_TRUE(read_all(path) == made);
    std::filesystem::copy_file(path, copy);
    int r = lumopen(copy.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(r, 0);
    EXPECT_EQ(order(r, 140), natural);
    EXPECT_EQ(lumclose(r), 0);
    ASSERT_EQ(lumclose(d), 0);

    // The whole chain anew after the last data, then the header; the old
    // chain's block is left as it was.
    bytes after = read_all(path);
    ASSERT_EQ(after.size(), 423u * BLOCK);
    // The header's link at 0x404 goes from block 385 to 422, and the new block starts with its
    // entry count, 140 - 127 = 13.
    EXPECT_EQ(be32(after, 0x404), 422u);
    EXPECT_EQ(be32(after, 12), 422u);
    EXPECT_EQ(be16(after, 422u * BLOCK), 13);
    // From block 1 on the old bytes must be the same; just the header and the appended block 422
    // may differ.
    EXPECT_TRUE(std::equal(made.begin() + BLOCK, made.end(), after.begin() + BLOCK));
    r = lumopen(path.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(r, 0);
    EXPECT_EQ(order(r, 140), swapped);
    EXPECT_EQ(lumclose(r), 0);

    // A reorder followed by a page: the page's completion writes the whole
    // chain anew after the page's blocks (chunk 423 and 424, page block
    // 425, chain 426), then the header, and the close writes nothing.
    d = lumopen(path.c_str(), rw, nullptr, nullptr);
    ASSERT_GT(d, 0);
    // The list is two swaps, so applying it again undoes it and the pages return to their natural
    // order.
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_REORDER_LIST, &list), 0);
    ASSERT_EQ(put_page(d, 141, page_data(240, 140)), 240);
    bytes committed = read_all(path);
    ASSERT_EQ(committed.size(), 427u * BLOCK);
    EXPECT_EQ(be32(committed, 0x404), 426u);
    EXPECT_EQ(be32(committed, 12), 426u);
    EXPECT_EQ(be16(committed, 426u * BLOCK), 14);
    // Entries of 8 bytes follow an 8-byte head, so page 141, the chain's 14th, is at 8 + 13 * 8 =
    // 112 and names page block 425.
    EXPECT_EQ(be32(committed, 426u * BLOCK + 8 + 13 * 8), 425u);
    std::vector<int> with_new = natural;
    with_new.push_back(140);
    r = lumopen(path.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(r, 0);
    EXPECT_EQ(order(r, 141), with_new);
    EXPECT_EQ(lumclose(r), 0);
    ASSERT_EQ(lumclose(d), 0);
    EXPECT_TRUE(read_all(path) == committed);
}

TEST_F(BlockReorder, OtherFormatsRefuse) {
    std::string raw = dir_.write("raw.bin", {1, 2, 3});
    int d = lumopen(raw.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(d, 0);
    // The open succeeds, so it is the reorder call that refuses a file of another format.
    lum_range_data range{1, 1};
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_REORDER_B, &range), -1);
    EXPECT_EQ(errno, LUM_E_NOT_SUPPORTED);
    EXPECT_EQ(lumclose(d), 0);
}

}  // namespace
