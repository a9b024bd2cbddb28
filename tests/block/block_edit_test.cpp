// Block files edited as callers edit them: pages appended through an update
// open, moved (lumopts 22), reordered and deleted (lumdelpgs, in place),
// each page's stored bytes read back exactly after every step and after the
// file is opened again; refused edits leave the file byte for byte as it was.
#include <gtest/gtest.h>

#include <numeric>

#include "block/block_files.h"
#include "frame/move_list.h"

using namespace blk_test;
using lum_test::read_all;

namespace {

constexpr int32_t kUpdate = LUM_OPEN_READWRITE | LUM_OPEN_UPDATE;

class BlockEdit : public lum_test::FrameTest {
protected:
    // Page p (from 0) of a file holds page_data(size_of(p), p); sizes cross
    // chunk boundaries so that pages span several segments.
    static uint32_t size_of(uint32_t p) { return 300 + (p * 2111) % 20000; }

    // Appends the pages ids names to a file of held pages, in one update open.
    void append(const std::string &path, uint32_t held, const std::vector<uint32_t> &ids) {
        int32_t pages = -1;
        int d = lumopen(path.c_str(), kUpdate, nullptr, &pages);
        ASSERT_GT(d, 0) << errno;
        ASSERT_EQ(uint32_t(pages), held);
        for (uint32_t k = 0; k < ids.size(); k++)
            ASSERT_EQ(put_page(d, uint16_t(held + k + 1), page_data(size_of(ids[k]), ids[k])), int32_t(size_of(ids[k])))
                << ids[k] << " " << errno;
        ASSERT_EQ(lumclose(d), 0) << errno;
    }

    // Checks that the file holds exactly the pages `expected` names, in order.
    void expect_pages(const std::string &path, const std::vector<uint32_t> &expected) {
        SCOPED_TRACE(testing::Message() << "expected order " << testing::PrintToString(expected));
        int32_t pages = -1;
        int d = lumopen(path.c_str(), 0, nullptr, &pages);
        ASSERT_GT(d, 0) << errno;
        EXPECT_EQ(uint32_t(pages), expected.size());
        for (uint32_t k = 0; k < expected.size() && k < uint32_t(pages); k++)
            EXPECT_EQ(read_page(d, uint16_t(k + 1)), page_data(size_of(expected[k]), expected[k])) << "position " << k + 1;
        EXPECT_EQ(lumclose(d), 0);
    }

    int move(const std::string &path, uint32_t to, uint32_t from) {
        int d = lumopen(path.c_str(), kUpdate, nullptr, nullptr);
        EXPECT_GT(d, 0);
        lum_page_move_data m{to, from};
        errno = 0;
        int code = lumopts(d, 1, LUM_OPT_MOVE_PAGE, &m) == 0 ? 0 : errno;
        EXPECT_EQ(lumclose(d), 0);
        return code;
    }

    static int delete_pages(const std::string &path, uint32_t first, uint32_t last) {
        errno = 0;
        return lumdelpgs(path.c_str(), first, last) == 0 ? 0 : errno;
    }
};

// A model of the file's order, changed as each edit changes the file.
void model_move(std::vector<uint32_t> &m, uint32_t to, uint32_t from) {
    uint32_t page = m[from - 1];
    m.erase(m.begin() + (from - 1));
    m.insert(m.begin() + (to - 1), page);
}

TEST_F(BlockEdit, CreateAppendMoveDeleteReorderKeepEveryPagesBytes) {
    const std::string path = dir_.file("doc.blk");
    make_file(path, {size_of(0), size_of(1), size_of(2)});
    append(path, 3, {3, 4, 5, 6, 7});
    std::vector<uint32_t> m(8);
    std::iota(m.begin(), m.end(), 0u);
    expect_pages(path, m);

    ASSERT_EQ(move(path, 1, 8), 0);
    model_move(m, 1, 8);
    ASSERT_EQ(move(path, 3, 5), 0);
    model_move(m, 3, 5);
    expect_pages(path, m);

    ASSERT_EQ(delete_pages(path, 2, 4), 0);
    m.erase(m.begin() + 1, m.begin() + 4);
    expect_pages(path, m);

    // Pages appended after a deletion come after the kept ones; a reorder on
    // the same descriptor as an append is written with it.
    append(path, uint32_t(m.size()), {8, 9});
    m.insert(m.end(), {8, 9});
    int d = lumopen(path.c_str(), kUpdate, nullptr, nullptr);
    ASSERT_GT(d, 0);
    lum::page_move swap[] = {{0, 6}, {6, 0}};
    lum_move_list_data list{2, swap};
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_REORDER_LIST, &list), 0);
    std::swap(m[0], m[6]);
    ASSERT_EQ(put_page(d, uint16_t(m.size() + 1), page_data(size_of(10), 10)), int32_t(size_of(10)));
    m.push_back(10);
    ASSERT_EQ(lumclose(d), 0);
    expect_pages(path, m);
    ASSERT_EQ(delete_pages(path, uint32_t(m.size()), uint32_t(m.size())), 0);
    m.pop_back();
    ASSERT_EQ(delete_pages(path, 1, 1), 0);
    m.erase(m.begin());
    expect_pages(path, m);
}

// Lumopts 22 takes a page to an earlier place, as for TIFF; every other pair
// is refused before anything changes, and a read-only file takes none.
TEST_F(BlockEdit, MoveRequestsAreCheckedLikeTiffs) {
    const std::string path = dir_.file("four.blk");
    make_file(path, {size_of(0), size_of(1), size_of(2), size_of(3)});
    const bytes before = read_all(path);
    struct Case {
        uint32_t to, from;
        int code;
    };
    const Case cases[] = {
        {0, 2, LUM_E_PAGE_NUMBER}, {2, 2, LUM_E_PAGE_NUMBER}, {3, 2, LUM_E_PAGE_NUMBER},
        {1, 5, LUM_E_PAGE_NUMBER}, {4, 70000, LUM_E_PAGE_NUMBER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "to " << c.to << " from " << c.from);
        EXPECT_EQ(move(path, c.to, c.from), c.code);
        EXPECT_EQ(read_all(path), before);
    }
    int d = lumopen(path.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(d, 0);
    lum_page_move_data m{1, 2};
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_MOVE_PAGE, &m), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_MOVE_PAGE, nullptr), -1);
    EXPECT_EQ(lumclose(d), 0);
    EXPECT_EQ(read_all(path), before);
    ASSERT_EQ(move(path, 1, 4), 0);
    expect_pages(path, {3, 0, 1, 2});
}

// Deletion across the header's 127 entries and the continuation block: the
// chain is written anew (or goes), and the header names it in one write.
TEST_F(BlockEdit, DeletionAcrossTheDirectoryChain) {
    const std::string path = dir_.file("long.blk");
    std::vector<uint32_t> sizes;
    for (uint32_t p = 0; p < 131; p++) sizes.push_back(size_of(p) % 600 + 1);
    make_file(path, sizes);
    auto sized = [](uint32_t p) { return size_of(p) % 600 + 1; };
    auto expect = [&](const std::vector<uint32_t> &m) {
        int32_t pages = -1;
        int d = lumopen(path.c_str(), 0, nullptr, &pages);
        ASSERT_GT(d, 0);
        ASSERT_EQ(uint32_t(pages), m.size());
        for (uint32_t k = 0; k < m.size(); k++)
            ASSERT_EQ(read_page(d, uint16_t(k + 1)), page_data(sized(m[k]), m[k])) << "position " << k + 1;
        EXPECT_EQ(lumclose(d), 0);
    };
    std::vector<uint32_t> m(131);
    std::iota(m.begin(), m.end(), 0u);
    ASSERT_EQ(delete_pages(path, 120, 129), 0);  // 121 left: the chain goes
    m.erase(m.begin() + 119, m.begin() + 129);
    expect(m);
    bytes file = read_all(path);
    EXPECT_EQ(be32(file, 0x404), 0u) << "no continuation block named";
    EXPECT_EQ(be16(file, 8), 121);

    int d = lumopen(path.c_str(), kUpdate, nullptr, nullptr);
    ASSERT_GT(d, 0);
    for (uint32_t p = 0; p < 10; p++) {
        ASSERT_EQ(put_page(d, uint16_t(m.size() + 1), page_data(sized(200 + p), 200 + p)), int32_t(sized(200 + p)));
        m.push_back(200 + p);
    }
    ASSERT_EQ(lumclose(d), 0);
    ASSERT_EQ(delete_pages(path, 1, 2), 0);  // 129 left: two in the chain
    m.erase(m.begin(), m.begin() + 2);
    expect(m);
    file = read_all(path);
    EXPECT_EQ(be16(file, 8), 129);
    EXPECT_NE(be32(file, 0x404), 0u);
}

// Refused deletions, and a deletion while another descriptor updates the
// file, leave it byte for byte as it was.
TEST_F(BlockEdit, RefusedDeletionsChangeNothing) {
    const std::string path = dir_.file("three.blk");
    make_file(path, {size_of(0), size_of(1), size_of(2)});
    const bytes before = read_all(path);
    struct Case {
        uint32_t first, last;
        int code;
    };
    for (const Case &c : {Case{0, 1, LUM_E_PAGE_NUMBER}, Case{2, 1, LUM_E_PAGE_NUMBER}, Case{2, 4, LUM_E_PAGE_NUMBER}}) {
        SCOPED_TRACE(testing::Message() << c.first << "-" << c.last);
        EXPECT_EQ(delete_pages(path, c.first, c.last), c.code);
        EXPECT_EQ(read_all(path), before);
    }
    int d = lumopen(path.c_str(), kUpdate, nullptr, nullptr);
    ASSERT_GT(d, 0);
    EXPECT_NE(delete_pages(path, 2, 2), 0);
    EXPECT_EQ(lumclose(d), 0);
    EXPECT_EQ(read_all(path), before);
    expect_pages(path, {0, 1, 2});
}

}  // namespace
