// The TIFF writer's call order through the exported calls: each step is
// reached by a real sequence, and every call the step does not take is
// refused with its code, leaves the step as it was, and leaves the file
// with the pages completed before it readable.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "frame/fct.h"
#include "frame/frame_fixture.h"
#include "platform/io.h"
#include "tiff/tiff_write.h"
#include "tiff/write_helpers.h"

namespace {

using namespace write_test;
using lum::tiff_step;
using lum::writer_call;

class WriteSequence : public lum_test::FrameTest {
protected:
    void TearDown() override {
        lum::io_fail_write(0, 0);
        FrameTest::TearDown();
    }
};

// Pages of two strips of four rows (64 bytes each); page n's bytes tell n.
gray_page page(unsigned n) {
    gray_page g;
    g.number = n;
    return g;
}

image_info two_strips(unsigned n) {
    image_info info = page(n).info();
    info.strip_count = 2;
    info.rows_per_strip = 4;
    return info;
}

int code_of(int result) { return result < 0 ? errno : 0; }

int put(int d, uint16_t n) {
    image_info info = two_strips(n - 1u);
    errno = 0;
    return code_of(lumputi(d, n, &info, nullptr));
}

// Strip s (0 or 1) of page n, with lumwrite's flags.
int piece(int d, uint16_t n, unsigned s, int8_t flags) {
    bytes data = page(n - 1u).data();
    errno = 0;
    return code_of(lumwrite(d, data.data() + 64 * s, 64, n, flags) < 0 ? -1 : 0);
}

int whole(int d, uint16_t n) {
    int code = put(d, n);
    if (!code) code = piece(d, n, 0, 2);
    if (!code) code = piece(d, n, 1, 3);
    return code;
}

// Page 1 whole, then page 2 described.
int page_two_put(int d) {
    int code = whole(d, 1);
    return code ? code : put(d, 2);
}

tiff_step step_of(int d) { return lum::tiff_writer(lum::fct_lookup(d))->step; }

// Each call of the table as a caller makes it; `at` is the page under way
// (or the next one when none is).
int make_call(int d, writer_call call, uint16_t at) {
    errno = 0;
    switch (call) {
    case writer_call::put_info: return put(d, uint16_t(at + 1));
    case writer_call::write: return piece(d, at, 0, 0);
    case writer_call::write_last: return piece(d, at, 1, 3);
    case writer_call::strip_end: return piece(d, at, 0, 2);
    case writer_call::option: {
        const char text[] = "private";
        lum_stream_append_data a{sizeof text, text};
        return code_of(lumopts(d, 1, LUM_OPT_AUX1_APPEND, &a));
    }
    case writer_call::reorder: {
        lum_page_move_data move{1, 2};
        return code_of(lumopts(d, 1, LUM_OPT_MOVE_PAGE, &move));
    }
    case writer_call::byte_order: {
        uint16_t mm = 0x4D4D;
        return code_of(lumopts(d, 1, LUM_OPT_BYTE_ORDER, &mm));
    }
    case writer_call::strip_mode: return code_of(lumopts(d, 1, LUM_OPT_MULTI_STRIP_WRITE, nullptr));
    case writer_call::close: return code_of(lumclose(d));
    }
    return -1;
}

constexpr writer_call ALL_CALLS[] = {
    writer_call::put_info, writer_call::write,      writer_call::write_last,
    writer_call::strip_end, writer_call::option,    writer_call::reorder,
    writer_call::byte_order, writer_call::strip_mode, writer_call::close,
};

struct refused {
    writer_call call;
    int code;
};

struct sequence {
    const char *name;
    bool update;  // from an update open of a one-page file, else from lumcreat
    std::function<int(int)> calls;  // 0 once the step is reached
    tiff_step reached;
    uint16_t at;
    // Every call the step does not take, with its code.
    std::vector<refused> refusals;
    int close_code;        // of lumclose from the step
    int32_t pages_after;   // pages the file holds after it
};

const std::vector<sequence> &sequences() {
    using c = writer_call;
    constexpr int PS = LUM_E_PAGE_STATE;
    static const std::vector<sequence> all = {
        {"created", false, [](int) { return 0; }, tiff_step::empty, 1,
         {{c::write, PS}, {c::write_last, PS}, {c::strip_end, PS}, {c::option, PS}}, 0, 0},
        {"opened for update", true, [](int) { return 0; }, tiff_step::idle, 2,
         {{c::write, PS}, {c::write_last, PS}, {c::strip_end, PS}, {c::option, PS},
          {c::byte_order, EACCES}},
         0, 1},
        {"page 2 described", false, page_two_put,
         tiff_step::described, 2,
         {{c::put_info, PS}, {c::reorder, PS}, {c::byte_order, EACCES}, {c::close, PS}}, PS, 1},
        // The frame takes the next description once a piece was offered;
        // the writer, with no data for the page, completes no directory
        // without strips.
        {"page 2 described, its piece refused", false,
         [](int d) {
             int code = page_two_put(d);
             bytes none(1);
             if (!code && lumwrite(d, none.data(), 0, 2, 0) != -1) code = -1;
             return code;
         },
         tiff_step::described, 2,
         {{c::put_info, PS}, {c::reorder, PS}, {c::byte_order, EACCES}, {c::close, PS}}, PS, 1},
        // A stream would come between the strip's bytes.
        {"a strip of page 2 open", false,
         [](int d) { return page_two_put(d) ? -1 : piece(d, 2, 0, 0); }, tiff_step::writing, 2,
         {{c::option, PS}, {c::byte_order, EACCES}, {c::strip_mode, EACCES}}, 0, 2},
        {"a strip of page 2 ended", false,
         [](int d) { return page_two_put(d) ? -1 : piece(d, 2, 0, 2); }, tiff_step::strip_done,
         2, {{c::byte_order, EACCES}}, 0, 2},
        {"page 2's data ended", false, [](int d) { return whole(d, 1) ? -1 : whole(d, 2); },
         tiff_step::data_ended, 2,
         {{c::write, PS}, {c::write_last, PS}, {c::strip_end, PS}, {c::byte_order, EACCES}}, 0, 2},
        {"a piece of page 2 failed", false,
         [](int d) {
             int code = page_two_put(d);
             lum::io_fail_write(1, ENOSPC);
             if (!code) code = piece(d, 2, 0, 2) == ENOSPC ? 0 : -1;
             lum::io_fail_write(0, 0);
             return code;
         },
         tiff_step::broken, 2, {{c::reorder, ENOSPC}, {c::byte_order, EACCES}, {c::close, ENOSPC}},
         ENOSPC, 1},
        {"page 2 appended, described", true, [](int d) { return put(d, 2); }, tiff_step::described,
         2, {{c::put_info, PS}, {c::reorder, PS}, {c::byte_order, EACCES}, {c::close, PS}}, PS, 1},
    };
    return all;
}

// The descriptor at the sequence's step, strips in several pieces allowed.
int reach(const sequence &s, const std::string &path) {
    int d = -1;
    if (s.update) {
        int w = create(path);
        if (w < 0) return -1;
        EXPECT_EQ(lumopts(w, 1, LUM_OPT_MULTI_STRIP_WRITE, nullptr), 0);
        EXPECT_EQ(whole(w, 1), 0);
        EXPECT_EQ(lumclose(w), 0);
        d = lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, nullptr, nullptr);
    } else {
        d = create(path);
    }
    if (d < 0) return -1;
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_MULTI_STRIP_WRITE, nullptr), 0);
    EXPECT_EQ(s.calls(d), 0) << "the sequence itself failed";
    EXPECT_EQ(step_of(d), s.reached);
    return d;
}

// The file holds the pages completed, page 1 as written, for this library
// and for libtiff.
void expect_readable(const std::string &path, int32_t pages) {
    if (pages == 0) {
        EXPECT_TRUE(lum_test::read_all(path).empty());
        return;
    }
    int32_t format = 0, count = 0;
    int r = lumopen(path.c_str(), 0, &format, &count);
    ASSERT_GT(r, 0);
    EXPECT_EQ(count, pages);
    image_info info{};
    size_info sizes{};
    ASSERT_EQ(lumgeti(r, 1, &info, &sizes), 0);
    bytes got(sizes.stored_bytes);
    int32_t remaining = 0;
    EXPECT_EQ(lumread(r, got.data(), 0, sizes.stored_bytes, &remaining, 1), 128);
    EXPECT_TRUE(got == page(0).data());
    lumclose(r);
#ifdef LUM_HAVE_LIBTIFF
    auto decoded = decode_all(path, nullptr);
    ASSERT_EQ(int32_t(decoded.size()), pages);
    ASSERT_EQ(decoded[0].strips.size(), 2u);
    bytes first = decoded[0].strips[0];
    first.insert(first.end(), decoded[0].strips[1].begin(), decoded[0].strips[1].end());
    EXPECT_TRUE(first == page(0).data());
#endif
}

TEST_F(WriteSequence, EachStepRefusesTheCallsItsTableLeavesOut) {
    int n = 0;
    for (const sequence &s : sequences()) {
        // The test's list and the writer's table agree on what is refused.
        for (writer_call call : ALL_CALLS) {
            bool listed = false;
            for (const refused &r : s.refusals) listed = listed || r.call == call;
            EXPECT_EQ(lum::find_transition(lum::TIFF_WRITE_STEPS, s.reached, call) == nullptr, listed)
                << s.name << ", call " << int(call);
        }
        for (const refused &r : s.refusals) {
            SCOPED_TRACE(std::string(s.name) + ", call " + std::to_string(int(r.call)));
            std::string path = dir_.file("s" + std::to_string(n++) + ".tif");
            int d = reach(s, path);
            ASSERT_GT(d, 0);
            EXPECT_EQ(make_call(d, r.call, s.at), r.code);
            if (r.call != writer_call::close) {
                EXPECT_EQ(step_of(d), s.reached) << "a refused call moved the writer";
                EXPECT_EQ(make_call(d, writer_call::close, s.at), s.close_code);
            }
            expect_readable(path, s.pages_after);
        }
    }
}

// A further image left without its last piece is completed by the next
// page's description; the next page's strips start afresh.
TEST_F(WriteSequence, AnOpenFurtherImageIsCompletedByTheNextPage) {
    std::string path = dir_.file("further.tif");
    int d = create(path);
    ASSERT_GT(d, 0);
    ASSERT_EQ(put_page(d, 1, page(0).info(), page(0).data()), 0);
    gray_page small = page(9);
    small.width = 8;
    image_info reduced = small.info();
    reduced.subfile_type = 1;
    ASSERT_EQ(lumputi(d, 1, &reduced, nullptr), 0);
    bytes part = small.data();
    ASSERT_EQ(lumwrite(d, part.data(), uint32_t(part.size()), 1, 0), int32_t(part.size()));
    EXPECT_EQ(step_of(d), tiff_step::writing);
    ASSERT_EQ(put_page(d, 2, page(1).info(), page(1).data()), 0);
    ASSERT_EQ(lumclose(d), 0) << errno;
#ifdef LUM_HAVE_LIBTIFF
    std::string messages;
    auto pages = decode_all(path, &messages);
    EXPECT_EQ(messages, "");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_TRUE(pages[1].strips[0] == part);
    EXPECT_TRUE(pages[2].strips[0] == page(1).data());
#endif
}

}  // namespace
