// The page writer's call order, walked through the exported calls: each
// stage reached by a real sequence, each call not legal there refused with
// its code, and the file then unchanged; the writer goes on from where it
// was, and the file holds every page completed before and after.
#include <gtest/gtest.h>

#include <functional>

#include "block/block_files.h"
#include "frame/move_list.h"
#include "platform/io.h"

using namespace blk_test;
using lum_test::FrameTest;
using lum_test::read_all;

namespace {

constexpr int UPDATE = LUM_OPEN_READWRITE | LUM_OPEN_UPDATE;

// What a sequence leaves: the descriptor, the pages on record, and the data
// of the page in progress so far.
struct reached {
    int d = -1;
    std::vector<bytes> pages;
    bytes begun;
};

// A call refused in a stage, on the page after those on record; code 0 for
// a call that is ignored (returns 0, does nothing).
struct refusal {
    const char *call;
    int code;
};

struct sequence {
    const char *stage;
    std::function<reached(const std::string &path)> reach;
    std::vector<refusal> refused;
    // The legal calls that take the writer on to one more whole page.
    std::function<void(reached &r)> finish;
};

int32_t make_call(const char *call, int d, uint16_t next) {
    const std::string c = call;
    const bytes data = page_data(700, 99);
    image_info info = g4_info();
    uint32_t rows = 100;
    if (c == "lumputi") return lumputi(d, next, &info, nullptr);
    if (c == "lumwrite") return lumwrite(d, data.data(), 700, next, 0);
    if (c == "lumwrite last") return lumwrite(d, data.data(), 700, next, 1);
    if (c == "lumwrite to a completed page") return lumwrite(d, data.data(), 700, uint16_t(next - 1), 1);
    if (c == "row count") return lumopts(d, 1, LUM_OPT_ROW_COUNT, &rows);
    if (c == "multi-strip write") return lumopts(d, 1, LUM_OPT_MULTI_STRIP_WRITE, nullptr);
    ADD_FAILURE() << "no call " << c;
    return 0;
}

reached created(const std::string &path) {
    int32_t format = LUM_FORMAT_BLOCK;
    return {lumcreat(path.c_str(), &format), {}, {}};
}

reached one_page(const std::string &path) {
    reached r = created(path);
    r.pages.push_back(page_data(3000, 0));
    EXPECT_EQ(put_page(r.d, 1, r.pages[0]), 3000);
    return r;
}

reached reopened(const std::string &path) {
    make_file(path, {5000, 9000});
    return {lumopen(path.c_str(), UPDATE, nullptr, nullptr), {page_data(5000, 0), page_data(9000, 1)}, {}};
}

reached described(const std::string &path) {
    reached r = one_page(path);
    image_info info = g4_info();
    EXPECT_EQ(lumputi(r.d, 2, &info, nullptr), 0);
    return r;
}

reached begun(const std::string &path) {
    reached r = described(path);
    r.begun = page_data(9000, 1);
    EXPECT_EQ(lumwrite(r.d, r.begun.data(), 9000, 2, 0), 9000);
    return r;
}

// The page's last call writes its chunk and then fails at its page block:
// the page stays open, its chunk already in.
reached completion_failed(const std::string &path) {
    reached r = described(path);
    r.begun = page_data(5000, 1);
    lum::io_fail_nth(lum::IO_FAULT_WRITE, 2, EIO);
    errno = 0;
    EXPECT_EQ(lumwrite(r.d, r.begun.data(), 5000, 2, 1), -1);
    EXPECT_EQ(errno, EIO);
    lum::io_fail_nth(0, 0, 0);
    return r;
}

// The two pages swapped, the new order not yet in the file.
reached reordered(const std::string &path) {
    reached r = reopened(path);
    lum::page_move swap[] = {{0, 1}, {1, 0}};
    lum_move_list_data list{2, swap};
    EXPECT_EQ(lumopts(r.d, 1, LUM_OPT_REORDER_LIST, &list), 0);
    std::swap(r.pages[0], r.pages[1]);
    return r;
}

void put_next(reached &r) {
    r.pages.push_back(page_data(4100, 7));
    ASSERT_EQ(put_page(r.d, uint16_t(r.pages.size()), r.pages.back()), 4100);
}

void write_next(reached &r) {
    r.pages.push_back(page_data(8193, 7));
    ASSERT_EQ(lumwrite(r.d, r.pages.back().data(), 8193, uint16_t(r.pages.size()), 1), 8193);
}

void end_begun(reached &r) {
    const bytes rest = page_data(300, 8);
    ASSERT_EQ(lumwrite(r.d, rest.data(), 300, uint16_t(r.pages.size() + 1), 1), 300);
    r.pages.push_back(r.begun);
    r.pages.back().insert(r.pages.back().end(), rest.begin(), rest.end());
}

const std::vector<refusal> no_page = {
    {"lumwrite", LUM_E_PAGE_STATE}, {"lumwrite last", LUM_E_PAGE_STATE}, {"row count", 0}};
const std::vector<refusal> open_page = {{"lumputi", LUM_E_PAGE_STATE},
                                        {"multi-strip write", EACCES},
                                        {"lumwrite to a completed page", LUM_E_PAGE_NUMBER}};

const sequence kSequences[] = {
    {"created", created, no_page, put_next},
    {"reopened for update", reopened, no_page, put_next},
    {"a page completed", one_page, no_page, put_next},
    {"reordered, not yet written", reordered, no_page, put_next},
    {"described", described, {{"lumputi", LUM_E_PAGE_STATE}}, write_next},
    {"data begun", begun, open_page, end_begun},
    {"completion failed", completion_failed, open_page, end_begun},
};

class BlockSequence : public FrameTest {
protected:
    void TearDown() override {
        lum::io_fail_nth(0, 0, 0);
        FrameTest::TearDown();
    }
};

void expect_pages(const std::string &path, const std::vector<bytes> &want) {
    int32_t format = 0, pages = 0;
    int d = lumopen(path.c_str(), 0, &format, &pages);
    ASSERT_GT(d, 0) << errno;
    EXPECT_EQ(format, LUM_FORMAT_BLOCK);
    EXPECT_EQ(pages, int32_t(want.size()));
    for (size_t p = 0; p < want.size() && p < size_t(pages); p++)
        EXPECT_TRUE(read_page(d, uint16_t(p + 1)) == want[p]) << "page " << p + 1;
    EXPECT_EQ(lumclose(d), 0);
}

TEST_F(BlockSequence, IllegalCallsChangeNothingAndTheWriterGoesOn) {
    int n = 0;
    for (const sequence &s : kSequences) {
        for (const refusal &c : s.refused) {
            SCOPED_TRACE(std::string(s.stage) + ": " + c.call);
            const std::string path = dir_.file("seq" + std::to_string(n++) + ".blk");
            reached r = s.reach(path);
            ASSERT_GT(r.d, 0);
            const bytes before = read_all(path);
            errno = 0;
            const int32_t got = make_call(c.call, r.d, uint16_t(r.pages.size() + 1));
            EXPECT_EQ(got, c.code ? -1 : 0);
            EXPECT_EQ(errno, c.code);
            EXPECT_TRUE(read_all(path) == before) << "the refused call wrote";
            s.finish(r);
            ASSERT_EQ(lumclose(r.d), 0) << errno;
            expect_pages(path, r.pages);
        }
    }
}

// Closed in each stage instead, the file holds the pages on record; a page
// begun and not completed is left out.
TEST_F(BlockSequence, CloseInEveryStageKeepsThePagesOnRecord) {
    int n = 0;
    for (const sequence &s : kSequences) {
        SCOPED_TRACE(s.stage);
        const std::string path = dir_.file("close" + std::to_string(n++) + ".blk");
        reached r = s.reach(path);
        ASSERT_GT(r.d, 0);
        ASSERT_EQ(lumclose(r.d), 0) << errno;
        expect_pages(path, r.pages);
    }
}

}  // namespace
