// Moving and reordering pages (lumopts 22, 6, 7 and 8) on files opened for
// update, with libtiff as the oracle: after close the chain and the page
// index list the pages in the new order, each with its own pixels, and no
// page's data has moved. Directories that take a new place are copies after
// the file's end; the old bytes change only in links and the old block's
// signature.
#include <gtest/gtest.h>

#include <algorithm>

#include "frame/frame_fixture.h"
#include "frame/move_list.h"
#include "platform/io.h"
#include "tiff/pages/pages_oracle.h"
#include "tiff/write_helpers.h"

namespace pages_test {
namespace {

using lum_test::read_all;

constexpr int32_t UPDATE = LUM_OPEN_UPDATE | LUM_OPEN_READWRITE;

// Each page's strip offsets as libtiff reads them, in chain order.
std::vector<std::vector<uint64_t>> strip_offsets(const std::string &path) {
    std::vector<std::vector<uint64_t>> out;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return out;
    do {
        uint64_t *v = nullptr;
        TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &v);
        out.emplace_back(v, v + TIFFNumberOfStrips(t));
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return out;
}

template <class T>
std::vector<T> pick_any(const std::vector<T> &all, const std::vector<uint32_t> &order) {
    std::vector<T> out;
    for (uint32_t p : order) out.push_back(all.at(p));
    return out;
}

class Reorder : public lum_test::FrameTest {
protected:
    int open_update(const std::string &path, int32_t *pages = nullptr) {
        int32_t format = 0, count = 0;
        int d = lumopen(path.c_str(), UPDATE, &format, &count);
        if (d <= 0) ADD_FAILURE() << "update open failed with " << fetch(d);
        if (pages) *pages = count;
        return d;
    }
    int opts(int d, int32_t code, void *data) {
        errno = 0;
        return lumopts(d, 1, code, data) == 0 ? 0 : errno;
    }
    // Widths of the pages as this descriptor describes them.
    std::vector<uint32_t> widths(int d, int32_t pages) {
        std::vector<uint32_t> out;
        for (uint16_t p = 1; p <= pages; p++) {
            image_info info{};
            size_info sizes{};
            EXPECT_EQ(lumgeti(d, p, &info, &sizes), 0);
            out.push_back(info.width);
        }
        return out;
    }
    // Opens, applies one request, closes; then checks the file against the
    // expected order of source pages.
    void check(const std::string &path, const std::vector<uint32_t> &order,
               const std::vector<page_pixels> &before,
               const std::vector<std::vector<uint64_t>> &offsets_before) {
        EXPECT_EQ(decode(path), pick(before, order));
        EXPECT_EQ(strip_offsets(path), pick_any(offsets_before, order)) << "page data moved";
        std::vector<uint32_t> idx = lum_index(path);
        EXPECT_EQ(idx.size(), order.size()) << "no valid page index";
        expect_index_agrees(path);
    }
};

struct request {
    const char *name;
    int32_t code;
    uint32_t w0, w1;
    std::vector<lum::page_move> list;
    std::vector<uint32_t> order;  // source pages, from 0
};

TEST_F(Reorder, RequestsGiveTheOrderAfterClose) {
    const request requests[] = {
        {"move 5 to 2", LUM_OPT_MOVE_PAGE, 2, 5, {}, {0, 4, 1, 2, 3, 5}},
        {"move last to front", LUM_OPT_MOVE_PAGE, 1, 6, {}, {5, 0, 1, 2, 3, 4}},
        {"move 6 to 5", LUM_OPT_MOVE_PAGE, 5, 6, {}, {0, 1, 2, 3, 5, 4}},
        {"move 2 to 1", LUM_OPT_MOVE_PAGE, 1, 2, {}, {1, 0, 2, 3, 4, 5}},
        {"code 7 of 1-4", LUM_OPT_REORDER_B, 1, 4, {}, {0, 3, 1, 2, 4, 5}},
        {"code 7 of 2-6", LUM_OPT_REORDER_B, 2, 5, {}, {0, 1, 5, 2, 4, 3}},
        {"code 7 of 1-6", LUM_OPT_REORDER_B, 1, 6, {}, {0, 5, 1, 4, 2, 3}},
        {"code 7 of 1-1", LUM_OPT_REORDER_B, 1, 1, {}, {0, 1, 2, 3, 4, 5}},
        {"code 6 of 1-6", LUM_OPT_REORDER_A, 1, 6, {}, {3, 2, 4, 1, 5, 0}},
        {"code 8", LUM_OPT_REORDER_LIST, 0, 0, {{2, 4}, {3, 2}, {4, 3}}, {0, 1, 4, 2, 3, 5}},
        {"code 8 whole", LUM_OPT_REORDER_LIST, 0, 0,
         {{0, 5}, {1, 4}, {2, 3}, {3, 2}, {4, 1}, {5, 0}}, {5, 4, 3, 2, 1, 0}},
    };
    for (bool big : {false, true}) {
        for (bool indexed : {false, true}) {
            for (const request &r : requests) {
                SCOPED_TRACE(std::string(big ? "MM " : "II ") + (indexed ? "indexed " : "") + r.name);
                std::string path = dir_.file("r.tif");
                // An indexed file: one made by a deletion, which gives it
                // a page index.
                make_file(path, indexed ? 7 : 6, {big, COMPRESSION_CCITTFAX4, 0, true});
                if (indexed) {
                    ASSERT_EQ(lumdelpgs(path.c_str(), 7, 7), 0);
                }
                std::vector<page_pixels> before = decode(path);
                auto offsets = strip_offsets(path);
                int32_t pages = 0;
                int d = open_update(path, &pages);
                ASSERT_GT(d, 0);
                lum_page_move_data move{r.w0, r.w1};
                lum_range_data range{r.w0, r.w1};
                lum_move_list_data list{uint32_t(r.list.size()), const_cast<lum::page_move *>(r.list.data())};
                void *data = r.code == LUM_OPT_MOVE_PAGE ? static_cast<void *>(&move)
                             : r.code == LUM_OPT_REORDER_LIST ? static_cast<void *>(&list)
                                                              : static_cast<void *>(&range);
                ASSERT_EQ(opts(d, r.code, data), 0);
                // The descriptor itself sees the new order at once.
                std::vector<uint32_t> want;
                for (uint32_t p : r.order) want.push_back(page_width(p));
                EXPECT_EQ(widths(d, pages), want);
                ASSERT_EQ(lumclose(d), 0);
                check(path, r.order, before, offsets);
                std::remove(path.c_str());
            }
        }
    }
}

TEST_F(Reorder, SeveralRequestsInOneSessionAndLater) {
    std::string path = dir_.file("s.tif");
    make_file(path, 5, {true, COMPRESSION_NONE, 8, false});
    std::vector<page_pixels> before = decode(path);
    auto offsets = strip_offsets(path);
    int d = open_update(path);
    ASSERT_GT(d, 0);
    lum_page_move_data m1{1, 5};  // 4 0 1 2 3
    ASSERT_EQ(opts(d, LUM_OPT_MOVE_PAGE, &m1), 0);
    lum_range_data r{2, 4};  // code 7 on pages 2-5: 4 0 3 1 2
    ASSERT_EQ(opts(d, LUM_OPT_REORDER_B, &r), 0);
    ASSERT_EQ(lumclose(d), 0);
    check(path, {4, 0, 3, 1, 2}, before, offsets);

    // A second session starts from the index the first one wrote.
    d = open_update(path);
    ASSERT_GT(d, 0);
    lum_page_move_data m2{1, 2};
    ASSERT_EQ(opts(d, LUM_OPT_MOVE_PAGE, &m2), 0);
    ASSERT_EQ(lumclose(d), 0);
    check(path, {0, 4, 3, 1, 2}, before, offsets);
}

TEST_F(Reorder, RefusalsLeaveTheFileAsItWas) {
    std::string path = dir_.file("e.tif");
    make_file(path, 4);
    std::vector<uint8_t> bytes = read_all(path);
    struct refusal {
        const char *name;
        int32_t code;
        uint32_t w0, w1;
        std::vector<lum::page_move> list;
        int expected;
    };
    const refusal cases[] = {
        {"move to its own place", LUM_OPT_MOVE_PAGE, 3, 3, {}, LUM_E_PAGE_NUMBER},
        {"move backwards", LUM_OPT_MOVE_PAGE, 3, 2, {}, LUM_E_PAGE_NUMBER},
        {"move to 0", LUM_OPT_MOVE_PAGE, 0, 2, {}, LUM_E_PAGE_NUMBER},
        {"move past the end", LUM_OPT_MOVE_PAGE, 1, 5, {}, LUM_E_PAGE_NUMBER},
        {"code 7 count 0", LUM_OPT_REORDER_B, 1, 0, {}, EINVAL},
        {"code 6 past the end", LUM_OPT_REORDER_A, 3, 3, {}, LUM_E_PAGE_RANGE},
        {"code 8 page twice", LUM_OPT_REORDER_LIST, 0, 0, {{0, 1}, {1, 1}}, EINVAL},
        {"code 8 page lost", LUM_OPT_REORDER_LIST, 0, 0, {{0, 1}, {1, 2}}, EINVAL},
        {"code 8 past the end", LUM_OPT_REORDER_LIST, 0, 0, {{0, 4}, {4, 0}}, LUM_E_PAGE_RANGE},
    };
    for (const refusal &c : cases) {
        SCOPED_TRACE(c.name);
        int d = open_update(path);
        ASSERT_GT(d, 0);
        lum_page_move_data move{c.w0, c.w1};
        lum_range_data range{c.w0, c.w1};
        lum_move_list_data list{uint32_t(c.list.size()), const_cast<lum::page_move *>(c.list.data())};
        void *data = c.code == LUM_OPT_MOVE_PAGE ? static_cast<void *>(&move)
                     : c.code == LUM_OPT_REORDER_LIST ? static_cast<void *>(&list)
                                                      : static_cast<void *>(&range);
        EXPECT_EQ(opts(d, c.code, data), c.expected);
        int32_t last = 0;
        lumopts(d, 0, LUM_OPT_ERROR, &last);
        EXPECT_EQ(last, c.expected);
        EXPECT_EQ(lumclose(d), 0);
        EXPECT_EQ(read_all(path), bytes);
    }
    // A descriptor opened for reading cannot store an order.
    int32_t format = 0, pages = 0;
    int d = lumopen(path.c_str(), 0, &format, &pages);
    ASSERT_GT(d, 0);
    lum_page_move_data move{1, 2};
    EXPECT_EQ(opts(d, LUM_OPT_MOVE_PAGE, &move), EACCES);
    lum_range_data range{1, 4};
    EXPECT_EQ(opts(d, LUM_OPT_REORDER_B, &range), EACCES);
    lumclose(d);
    EXPECT_EQ(read_all(path), bytes);

    // Formats without pages to move.
    std::string gif = dir_.write("a.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B});
    d = lumopen(gif.c_str(), 0, &format, &pages);
    ASSERT_GT(d, 0);
    EXPECT_EQ(opts(d, LUM_OPT_MOVE_PAGE, &move), LUM_E_NOT_SUPPORTED);
    EXPECT_EQ(opts(d, LUM_OPT_REORDER_B, &range), LUM_E_NOT_SUPPORTED);
    lumclose(d);
}

// A file this library wrote, a move, then pages written after it: the page
// list keeps the move, and the new pages follow.
TEST_F(Reorder, PagesWrittenAfterAMoveFollowIt) {
    for (uint16_t order : {uint16_t(0x4949), uint16_t(0x4D4D)}) {
        SCOPED_TRACE(order == 0x4949 ? "II" : "MM");
        std::string path = dir_.file("w.tif");
        write_test::write_gray_file(path, 3, order);
        std::vector<page_pixels> before = decode(path);
        ASSERT_EQ(before.size(), 3u);
        int d = open_update(path);
        ASSERT_GT(d, 0);
        lum_page_move_data move{1, 3};
        ASSERT_EQ(opts(d, LUM_OPT_MOVE_PAGE, &move), 0);
        write_test::gray_page extra;
        extra.number = 3;
        ASSERT_EQ(write_test::put_page(d, 4, extra.info(), extra.data()), 0);
        lum_page_move_data again{2, 4};  // the new page to second place
        ASSERT_EQ(opts(d, LUM_OPT_MOVE_PAGE, &again), 0);
        ASSERT_EQ(lumclose(d), 0);
        std::vector<page_pixels> after = decode(path);
        ASSERT_EQ(after.size(), 4u);
        EXPECT_EQ(after[0], before[2]);
        EXPECT_EQ(after[2], before[0]);
        EXPECT_EQ(after[3], before[1]);
        EXPECT_EQ(after[1].rows, extra.data());
        EXPECT_EQ(lum_index(path).size(), 4u);
        expect_index_agrees(path);
        std::remove(path.c_str());
    }
}

// The descriptor that creates a file can reorder its pages before close.
TEST_F(Reorder, WhileCreating) {
    std::string path = dir_.file("new.tif");
    int d = write_test::create(path, 0x4D4D);
    ASSERT_GT(d, 0);
    std::vector<write_test::gray_page> pages(4);
    for (uint32_t k = 0; k < 4; k++) {
        pages[k].number = k;
        ASSERT_EQ(write_test::put_page(d, uint16_t(k + 1), pages[k].info(), pages[k].data()), 0);
    }
    lum_page_move_data move{1, 4};  // 3 0 1 2
    ASSERT_EQ(opts(d, LUM_OPT_MOVE_PAGE, &move), 0);
    lum_range_data range{2, 3};  // positions 2-4 of 3 0 1 2: 0 2 1
    ASSERT_EQ(opts(d, LUM_OPT_REORDER_B, &range), 0);
    ASSERT_EQ(lumclose(d), 0);
    std::vector<page_pixels> after = decode(path);
    ASSERT_EQ(after.size(), 4u);
    const uint32_t order[] = {3, 0, 2, 1};
    for (uint32_t k = 0; k < 4; k++) EXPECT_EQ(after[k].rows, pages[order[k]].data()) << k;
    EXPECT_EQ(lum_index(path).size(), 4u);
    expect_index_agrees(path);
}

// A write that fails part-way through a request: what it wrote is taken
// back, so that the request fails with the write's code and the file keeps
// its pages in their old order, for libtiff and for a reopen.
TEST_F(Reorder, AFailedWriteLeavesTheOldOrder) {
    struct request {
        const char *name;
        int32_t code;
        uint32_t w0, w1;
    };
    const request requests[] = {{"move last to front", LUM_OPT_MOVE_PAGE, 1, 6},
                                {"move 5 to 2", LUM_OPT_MOVE_PAGE, 2, 5},
                                {"code 7 of 1-6", LUM_OPT_REORDER_B, 1, 6}};
    for (bool indexed : {false, true}) {
        for (const request &r : requests) {
            SCOPED_TRACE(std::string(indexed ? "indexed " : "") + r.name);
            std::string path = dir_.file("f.tif");
            // Each attempt on a fresh file: a failed request may still leave
            // the file an index of its old order at close.
            auto fresh = [&] {
                std::remove(path.c_str());
                make_file(path, indexed ? 7 : 6, {true, COMPRESSION_CCITTFAX4, 0, false});
                if (indexed) {
                    ASSERT_EQ(lumdelpgs(path.c_str(), 7, 7), 0);
                }
            };
            fresh();
            std::vector<page_pixels> before = decode(path);
            lum_page_move_data move{r.w0, r.w1};
            lum_range_data range{r.w0, r.w1};
            void *data = r.code == LUM_OPT_MOVE_PAGE ? static_cast<void *>(&move) : &range;
            // The writes of the request when nothing fails.
            std::string copy = dir_.write("copy.tif", read_all(path));
            int d = open_update(copy);
            ASSERT_GT(d, 0);
            uint32_t start = lum::io_write_count();
            ASSERT_EQ(opts(d, r.code, data), 0);
            uint32_t writes = lum::io_write_count() - start;
            ASSERT_EQ(lumclose(d), 0);
            std::remove(copy.c_str());
            ASSERT_GT(writes, 1u);
            for (uint32_t n = 1; n <= writes; n++) {
                SCOPED_TRACE("write " + std::to_string(n));
                fresh();
                const std::vector<uint8_t> original = read_all(path);
                d = open_update(path);
                ASSERT_GT(d, 0);
                lum::io_fail_write(n, EIO);
                int code = opts(d, r.code, data);
                lum::io_fail_write(0, 0);
                EXPECT_EQ(code, EIO) << "of " << writes;
                EXPECT_EQ(lumclose(d), 0);
                EXPECT_EQ(decode(path), before);
                // An indexed file gets back every byte: the links, the
                // copies cut off, the old block marked again.
                if (indexed) {
                    EXPECT_EQ(read_all(path), original);
                }
                // An index, when the file has one, agrees with the chain.
                std::vector<uint32_t> idx = lum_index(path);
                if (!idx.empty()) {
                    EXPECT_EQ(idx, chain(path));
                }
            }
            std::remove(path.c_str());
        }
    }
}

TEST_F(Reorder, UnchangedOrderTouchesAnIndexedFileNot) {
    std::string path = dir_.file("u.tif");
    make_file(path, 4);
    ASSERT_EQ(lumdelpgs(path.c_str(), 4, 4), 0);  // now with an index
    std::vector<uint8_t> bytes = read_all(path);
    int d = open_update(path);
    ASSERT_GT(d, 0);
    lum_range_data range{1, 1};
    ASSERT_EQ(opts(d, LUM_OPT_REORDER_B, &range), 0);
    ASSERT_EQ(lumclose(d), 0);
    EXPECT_EQ(read_all(path), bytes);
}


// A move on an indexed file reads what it changes: the directories of the
// range it reorders (the range is put in by one link write, so that a crash
// never lists a page twice), never the pages before it. A move of 10 places
// reads as much at the end of the file as at its start.
TEST_F(Reorder, AMoveReadsWhatItChangesNotThePagesItPasses) {
    std::string base = dir_.file("base.tif");
    make_file(base, 1201);
    ASSERT_EQ(lumdelpgs(base.c_str(), 1201, 1201), 0);  // now with an index
    std::vector<page_pixels> pages = decode(base);
    struct move_case {
        uint32_t to, from;
    };
    std::vector<uint32_t> reads;
    for (move_case m : {move_case{1190, 1200}, move_case{1, 11}, move_case{200, 1200}}) {
        std::string path = dir_.file("m" + std::to_string(m.to) + "-" + std::to_string(m.from) + ".tif");
        std::filesystem::copy_file(base, path);
        int d = open_update(path);
        ASSERT_GT(d, 0);
        lum_page_move_data move{m.to, m.from};
        uint32_t before = lum::io_call_count(lum::IO_FAULT_READ);
        ASSERT_EQ(opts(d, LUM_OPT_MOVE_PAGE, &move), 0);
        reads.push_back(lum::io_call_count(lum::IO_FAULT_READ) - before);
        ASSERT_EQ(lumclose(d), 0);
        std::vector<uint32_t> order;
        for (uint32_t k = 0; k < 1200; k++) order.push_back(k);
        order.erase(order.begin() + (m.from - 1));
        order.insert(order.begin() + (m.to - 1), m.from - 1);
        EXPECT_EQ(decode(path), pick(pages, order)) << m.to << " " << m.from;
    }
    EXPECT_LE(reads[0] > reads[1] ? reads[0] - reads[1] : reads[1] - reads[0], 2u)
        << "reads grew with the pages before the move: " << reads[0] << " " << reads[1];
    EXPECT_LT(reads[0], 40u);
    // The long move reads its range's directories, about two reads a page.
    EXPECT_LT(reads[2], 2u * 1000 + 40) << reads[2];
}


// A request on an indexed file of six pages: the links it writes into the
// old bytes, and which places of the new order get copies.
struct layout_case {
    const char *name;
    int32_t code;
    uint32_t w0, w1;
    std::vector<lum::page_move> list;
    std::vector<uint32_t> order;   // source pages, from 0
    std::vector<uint32_t> copied;  // places (from 0) that hold copies
};

void *request_data(const layout_case &c, lum_page_move_data &move, lum_range_data &range,
                   lum_move_list_data &list) {
    move = {c.w0, c.w1};
    range = {c.w0, c.w1};
    list = {uint32_t(c.list.size()), const_cast<lum::page_move *>(c.list.data())};
    return c.code == LUM_OPT_MOVE_PAGE ? static_cast<void *>(&move)
           : c.code == LUM_OPT_REORDER_LIST ? static_cast<void *>(&list)
                                            : static_cast<void *>(&range);
}

const layout_case kLayouts[] = {
    // The move: copies of places a..b in their new order, put in by one
    // link, as a reorder of that range.
    {"move 5 to 2", LUM_OPT_MOVE_PAGE, 2, 5, {}, {0, 4, 1, 2, 3, 5}, {1, 2, 3, 4}},
    {"move last to front", LUM_OPT_MOVE_PAGE, 1, 6, {}, {5, 0, 1, 2, 3, 4}, {0, 1, 2, 3, 4, 5}},
    {"move 6 to 5", LUM_OPT_MOVE_PAGE, 5, 6, {}, {0, 1, 2, 3, 5, 4}, {4, 5}},
    // Reorders: copies from the first place that changes to the last one.
    {"code 7 of 1-6", LUM_OPT_REORDER_B, 1, 6, {}, {0, 5, 1, 4, 2, 3}, {1, 2, 3, 4, 5}},
    {"code 8", LUM_OPT_REORDER_LIST, 0, 0, {{2, 4}, {3, 2}, {4, 3}}, {0, 1, 4, 2, 3, 5}, {2, 3, 4}},
    {"code 8 whole", LUM_OPT_REORDER_LIST, 0, 0,
     {{0, 5}, {1, 4}, {2, 3}, {3, 2}, {4, 1}, {5, 0}}, {5, 4, 3, 2, 1, 0}, {0, 1, 2, 3, 4, 5}},
};

uint32_t word(const std::vector<uint8_t> &b, uint32_t at, bool big, int width) {
    return width == 2 ? lum::load_u16(b.data() + at, big) : lum::load_u32(b.data() + at, big);
}

// An indexed six-page file: the request shows in the chain as soon as it
// returns (for libtiff and for a second reader of this library, the old
// block no longer being an index); the old bytes change in exactly the
// links the design names and the old block's signature; the copies lie one
// after another from the old end, and close adds the new block right after
// them and nothing else.
TEST_F(Reorder, CopiesAfterTheEndAndOneLinkPutTheNewOrderInAtOnce) {
    for (bool big : {false, true}) {
        for (const layout_case &c : kLayouts) {
            SCOPED_TRACE(std::string(big ? "MM " : "II ") + c.name);
            std::string path = dir_.file("l.tif");
            make_file(path, 7, {big, COMPRESSION_CCITTFAX4, 0, true});
            ASSERT_EQ(lumdelpgs(path.c_str(), 7, 7), 0);
            const std::vector<uint8_t> old_bytes = read_all(path);
            const std::vector<uint32_t> old_chain = chain(path);
            ASSERT_EQ(old_chain.size(), 6u);
            ASSERT_EQ(lum_index(path), old_chain);
            const std::vector<page_pixels> before = decode(path);
            const uint32_t old_size = uint32_t(old_bytes.size());
            const uint32_t block = old_size - 16 - 4 * 6;  // the index block is last
            auto dir_bytes = [&](uint32_t dir) { return 2 + 12 * word(old_bytes, dir, big, 2) + 4; };
            auto next_field = [&](uint32_t dir) { return dir + dir_bytes(dir) - 4; };

            int d = open_update(path);
            ASSERT_GT(d, 0);
            lum_page_move_data move{};
            lum_range_data range{};
            lum_move_list_data list{};
            ASSERT_EQ(opts(d, c.code, request_data(c, move, range, list)), 0);

            EXPECT_EQ(decode(path), pick(before, c.order)) << "the chain is not the new order";
            EXPECT_TRUE(lum_index(path).empty()) << "the old block still reads as an index";
            {
                int32_t format = 0, pages = 0;
                int r = lumopen(path.c_str(), 0, &format, &pages);
                ASSERT_GT(r, 0);
                std::vector<uint32_t> want;
                for (uint32_t p : c.order) want.push_back(page_width(p));
                EXPECT_EQ(widths(r, pages), want);
                lumclose(r);
            }
            const std::vector<uint32_t> now_chain = chain(path);
            ASSERT_EQ(now_chain.size(), 6u);
            uint32_t at = (old_size + 3) & ~3u;
            for (uint32_t k = 0; k < 6; k++) {
                bool copy = std::find(c.copied.begin(), c.copied.end(), k) != c.copied.end();
                uint32_t source = old_chain[c.order[k]];
                if (!copy) {
                    EXPECT_EQ(now_chain[k], source) << "place " << k;
                    continue;
                }
                EXPECT_EQ(now_chain[k], at) << "place " << k;
                at += (dir_bytes(source) + 3) & ~3u;
            }
            const uint32_t copies_end = at;

            // The fields of the old bytes that may change, and must.
            uint32_t lo = c.copied.front();
            std::vector<uint32_t> fields;
            fields.push_back(lo == 0 ? 4 : next_field(old_chain[lo - 1]));
            fields.push_back(block);
            std::vector<uint8_t> now_bytes = read_all(path);
            ASSERT_GE(now_bytes.size(), size_t(copies_end));
            for (uint32_t f : fields)
                EXPECT_NE(word(now_bytes, f, big, 4), word(old_bytes, f, big, 4)) << "field at " << f;
            EXPECT_EQ(word(now_bytes, block, big, 4), 0u) << "old block's signature";
            for (uint32_t i = 0; i < old_size; i++) {
                if (now_bytes[i] == old_bytes[i]) continue;
                bool named = std::any_of(fields.begin(), fields.end(),
                                         [&](uint32_t f) { return i >= f && i < f + 4; });
                EXPECT_TRUE(named) << "byte " << i << " of the old file changed";
                if (!named) break;
            }

            ASSERT_EQ(lumclose(d), 0);
            EXPECT_EQ(decode(path), pick(before, c.order));
            EXPECT_EQ(chain(path), now_chain);
            EXPECT_EQ(lum_index(path), now_chain);
            EXPECT_EQ(read_all(path).size(), size_t(copies_end) + 16 + 4 * 6)
                << "close adds more than the new block";
            std::remove(path.c_str());
        }
    }
}

// A disk that takes no more writes from any point of a request, then takes
// them again: the failed request leaves the old order, the new one, or (a
// move) the new one with the moved page at its old place as well; then the
// same request again gives the new order, a close without it the old one,
// and pages written instead follow the old order's pages at once, each
// with an index that agrees with the chain at close.
TEST_F(Reorder, AFullDiskPartWayThenRoomAgain) {
    const layout_case cases[] = {kLayouts[0], kLayouts[1], kLayouts[3]};
    for (const layout_case &c : cases) {
        std::string path = dir_.file("full.tif");
        auto fresh = [&] {
            std::remove(path.c_str());
            make_file(path, 7, {false, COMPRESSION_CCITTFAX4, 0, false});
            ASSERT_EQ(lumdelpgs(path.c_str(), 7, 7), 0);
        };
        fresh();
        const std::vector<page_pixels> before = decode(path);
        std::vector<uint32_t> twice = c.order;
        if (c.code == LUM_OPT_MOVE_PAGE) twice.insert(twice.begin() + c.w1, c.w1 - 1);
        lum_page_move_data move{};
        lum_range_data range{};
        lum_move_list_data list{};
        void *data = request_data(c, move, range, list);
        // The writes of the request when nothing fails.
        int d = open_update(path);
        ASSERT_GT(d, 0);
        uint32_t start = lum::io_write_count();
        ASSERT_EQ(opts(d, c.code, data), 0);
        uint32_t writes = lum::io_write_count() - start;
        ASSERT_EQ(lumclose(d), 0);
        ASSERT_GT(writes, 2u);
        unsigned doubled = 0;
        // Then: the request again, a close, or two pages and a close.
        std::vector<write_test::gray_page> extra(2);
        extra[0].number = 6;
        extra[1].number = 7;
        for (int then : {0, 1, 2}) {
            for (uint32_t n = 1; n <= writes; n++) {
                static const char *const kThen[] = {", again", ", closed", ", pages"};
                SCOPED_TRACE(std::string(c.name) + kThen[then] + ": full from write " + std::to_string(n) +
                             " of " + std::to_string(writes));
                fresh();
                d = open_update(path);
                ASSERT_GT(d, 0);
                lum::io_fail_nth(lum::IO_FAULT_WRITE, n, ENOSPC, true);
                int code = opts(d, c.code, data);
                lum::io_fail_nth(0, 0, 0);
                EXPECT_EQ(code, ENOSPC);
                std::vector<page_pixels> held = decode(path);
                bool known = held == before || held == pick(before, c.order) ||
                             (c.code == LUM_OPT_MOVE_PAGE && held == pick(before, twice));
                EXPECT_TRUE(known) << held.size() << " pages in no order a request may leave";
                doubled += held.size() == 7;
                if (then == 0) {
                    EXPECT_EQ(opts(d, c.code, data), 0);
                }
                // Pages written after it: each is complete when its last
                // write returns, and the chain holds them after the old
                // order's pages.
                std::vector<page_pixels> want = then == 0 ? pick(before, c.order) : before;
                if (then == 2) {
                    for (uint16_t p = 0; p < 2; p++)
                        ASSERT_EQ(write_test::put_page(d, uint16_t(7 + p), extra[p].info(), extra[p].data()), 0);
                    std::vector<page_pixels> open_now = decode(path);
                    ASSERT_EQ(open_now.size(), 8u);
                    EXPECT_EQ(std::vector<page_pixels>(open_now.begin(), open_now.begin() + 6), before);
                    EXPECT_EQ(open_now[6].rows, extra[0].data());
                    EXPECT_EQ(open_now[7].rows, extra[1].data());
                }
                EXPECT_EQ(lumclose(d), 0);
                std::vector<page_pixels> after = decode(path);
                if (then == 2) {
                    ASSERT_EQ(after.size(), 8u);
                    EXPECT_EQ(after[6].rows, extra[0].data());
                    EXPECT_EQ(after[7].rows, extra[1].data());
                    after.resize(6);
                }
                EXPECT_EQ(after, want);
                EXPECT_EQ(lum_index(path), chain(path)) << "no index, or one the chain disagrees with";
            }
        }
        if (c.code == LUM_OPT_MOVE_PAGE) {
            EXPECT_EQ(doubled, 0u) << "a move is put in by one link write";
        }
        std::remove(path.c_str());
    }
}

// A file that had no index and a page written in this session that holds
// the index tag: the page moved elsewhere takes the tag with it, so that
// close writes an index that reopening finds.
TEST_F(Reorder, TheNewPageThatHoldsTheTagTakesItToItsCopy) {
    struct late_case {
        const char *name;
        int32_t code;
        std::vector<lum::page_move> list;
        std::vector<uint32_t> order;
    };
    const late_case cases[] = {
        {"move 4 to 2", LUM_OPT_MOVE_PAGE, {}, {0, 3, 1, 2}},
        {"code 8", LUM_OPT_REORDER_LIST, {{1, 3}, {2, 1}, {3, 2}}, {0, 3, 1, 2}},
        {"code 8 to the end", LUM_OPT_REORDER_LIST, {{2, 3}, {3, 2}}, {0, 1, 3, 2}},
    };
    for (const late_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.file("late.tif");
        make_file(path, 3, {true, COMPRESSION_NONE, 8, false});
        ASSERT_TRUE(lum_index(path).empty());
        std::vector<page_pixels> before = decode(path);
        int d = open_update(path);
        ASSERT_GT(d, 0);
        write_test::gray_page extra;
        extra.number = 3;
        ASSERT_EQ(write_test::put_page(d, 4, extra.info(), extra.data()), 0);
        lum_page_move_data move{2, 4};
        lum_move_list_data list{uint32_t(c.list.size()), const_cast<lum::page_move *>(c.list.data())};
        ASSERT_EQ(opts(d, c.code, c.code == LUM_OPT_MOVE_PAGE ? static_cast<void *>(&move) : &list), 0);
        ASSERT_EQ(lumclose(d), 0);
        std::vector<page_pixels> after = decode(path);
        ASSERT_EQ(after.size(), 4u);
        for (uint32_t k = 0; k < 4; k++) {
            if (c.order[k] == 3) EXPECT_EQ(after[k].rows, extra.data()) << k;
            else EXPECT_EQ(after[k], before[c.order[k]]) << k;
        }
        EXPECT_EQ(lum_index(path).size(), 4u) << "no valid page index";
        expect_index_agrees(path);
        std::remove(path.c_str());
    }
}

// A page with a reduced image: each directory is its own entry of the page
// list, and a page's directory names its reduced image through its
// next-directory offset. Moving the pair together keeps it a pair in the
// copies; moving the page after it links the copy in before them, leaving
// the pair's link alone.
TEST_F(Reorder, AReducedImageStaysAfterItsPage) {
    struct dir_seen {
        uint32_t width, subfile;
        std::vector<uint8_t> strip;
        bool operator==(const dir_seen &o) const {
            return width == o.width && subfile == o.subfile && strip == o.strip;
        }
    };
    auto dirs = [](const std::string &path) {
        std::vector<dir_seen> out;
        TIFF *t = TIFFOpen(path.c_str(), "r");
        if (!t) return out;
        do {
            dir_seen d{};
            uint32_t sub = 0;
            TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &d.width);
            if (TIFFGetField(t, TIFFTAG_SUBFILETYPE, &sub)) d.subfile = sub;
            d.strip.resize(size_t(TIFFStripSize(t)));
            TIFFReadEncodedStrip(t, 0, d.strip.data(), tmsize_t(d.strip.size()));
            out.push_back(d);
        } while (TIFFReadDirectory(t));
        TIFFClose(t);
        return out;
    };
    struct pair_case {
        const char *name;
        int32_t code;
        std::vector<lum::page_move> list;
        std::vector<uint32_t> order;  // directories, from 0: p0, p1, p1 reduced, p2
    };
    const pair_case cases[] = {
        {"pair to the front", LUM_OPT_REORDER_LIST, {{0, 1}, {1, 2}, {2, 0}}, {1, 2, 0, 3}},
        {"last page to the front", LUM_OPT_MOVE_PAGE, {}, {3, 0, 1, 2}},
        {"pair to the end", LUM_OPT_REORDER_LIST, {{1, 3}, {2, 1}, {3, 2}}, {0, 3, 1, 2}},
    };
    for (const pair_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.file("reduced.tif");
        int d = write_test::create(path);
        ASSERT_GT(d, 0);
        write_test::gray_page pages[4];
        for (uint32_t k = 0; k < 4; k++) pages[k].number = k;
        pages[2].width = 8;  // the reduced image of page 2
        ASSERT_EQ(write_test::put_page(d, 1, pages[0].info(), pages[0].data()), 0);
        ASSERT_EQ(write_test::put_page(d, 2, pages[1].info(), pages[1].data()), 0);
        image_info reduced = pages[2].info();
        reduced.subfile_type = 1;
        ASSERT_EQ(write_test::put_page(d, 2, reduced, pages[2].data()), 0);
        ASSERT_EQ(write_test::put_page(d, 3, pages[3].info(), pages[3].data()), 0);
        ASSERT_EQ(lumclose(d), 0);
        const std::vector<dir_seen> before = dirs(path);
        ASSERT_EQ(before.size(), 4u);
        ASSERT_EQ(before[2].subfile, 1u);
        ASSERT_EQ(lum_index(path).size(), 4u);

        d = open_update(path);
        ASSERT_GT(d, 0);
        lum_page_move_data move{1, 4};
        lum_move_list_data list{uint32_t(c.list.size()), const_cast<lum::page_move *>(c.list.data())};
        ASSERT_EQ(opts(d, c.code, c.code == LUM_OPT_MOVE_PAGE ? static_cast<void *>(&move) : &list), 0);
        ASSERT_EQ(lumclose(d), 0);
        std::vector<dir_seen> want;
        for (uint32_t k : c.order) want.push_back(before[k]);
        EXPECT_EQ(dirs(path), want);
        expect_index_agrees(path);
        std::remove(path.c_str());
    }
}

}  // namespace
}  // namespace pages_test
