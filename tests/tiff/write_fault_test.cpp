// A write made to fail at each write of a small multi-page file: the call
// reports the code, nothing leaks, and libtiff still reads every completed
// page, exactly as written.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "frame/fct.h"
#include "frame/frame_fixture.h"
#include "platform/io.h"
#include "tiff/tiff_write.h"
#include "tiff/write_helpers.h"

namespace {

using namespace write_test;

class WriteFaults : public lum_test::FrameTest {
protected:
    void TearDown() override {
        lum::io_fail_write(0, 0);
        FrameTest::TearDown();
    }
};

constexpr unsigned kPages = 4;

gray_page page_of(unsigned i) {
    gray_page g;
    g.number = i;
    g.height = 12;
    return g;
}

struct outcome {
    int code = 0;         // of the first call that failed
    std::string call;     // which call
    unsigned completed = 0;
};

// Writes the file as a caller would, stopping at the first failure; the
// descriptor is closed in every case.
outcome write_file(const std::string &path) {
    outcome o;
    int32_t format = LUM_FORMAT_TIFF;
    errno = 0;
    int d = lumcreat(path.c_str(), &format);
    if (d < 0) {
        o.call = "lumcreat";
        lumopts(d, 0, LUM_OPT_ERROR, &o.code);
        return o;
    }
    auto failed = [&](const char *call) {
        o.code = errno;
        o.call = call;
        o.completed = lum::fct_lookup(d)->page_count;
        lumclose(d);
        return o;
    };
    for (unsigned i = 0; i < kPages; i++) {
        gray_page g = page_of(i);
        image_info info = g.info();
        bytes data = g.data();
        bool strips = i == 1;  // the second page in three strips of four rows
        if (lumopts(d, strips ? 1 : 0, LUM_OPT_MULTI_STRIP_WRITE, nullptr) < 0) return failed("lumopts 4");
        if (strips) {
            info.strip_count = 3;
            info.rows_per_strip = 4;
        }
        if (lumputi(d, uint16_t(i + 1), &info, nullptr) < 0) return failed("lumputi");
        if (i == 2) {
            const char aux[] = "private";
            lum_stream_append_data a{sizeof aux, aux};
            if (lumopts(d, 1, LUM_OPT_AUX1_APPEND, &a) < 0) return failed("lumopts 21");
        }
        if (strips) {
            for (unsigned s = 0; s < 3; s++)
                if (lumwrite(d, data.data() + 64 * s, 64, uint16_t(i + 1), int8_t(s == 2 ? 3 : 2)) < 0)
                    return failed("lumwrite");
        } else if (lumwrite(d, data.data(), uint32_t(data.size()), uint16_t(i + 1), 1) < 0) {
            return failed("lumwrite");
        }
    }
    o.completed = lum::fct_lookup(d)->page_count;
    if (lumclose(d) < 0) {
        o.code = errno;
        o.call = "lumclose";
        return o;
    }
    o.completed = kPages;
    return o;
}

// Positions past what a TIFF file can address fail with EFBIG before any
// byte is written; the page is dropped and the pages before it stay.
TEST_F(WriteFaults, PositionsBeyondTheFileLimitFailWithEfbig) {
    std::string path = dir_.file("big.tif");
    int32_t format = LUM_FORMAT_TIFF;
    int d = lumcreat(path.c_str(), &format);
    ASSERT_GT(d, 0);
    gray_page g = page_of(0);
    ASSERT_EQ(put_page(d, 1, g.info(), g.data()), 0);
    g = page_of(1);
    image_info info = g.info();
    ASSERT_EQ(lumputi(d, 2, &info, nullptr), 0);
    lum::tiff_writer(lum::fct_lookup(d))->write_pos = 0xFFFFFFC0u;  // 64 bytes below the classic limit
    bytes data = g.data();
    errno = 0;
    EXPECT_EQ(lumwrite(d, data.data(), uint32_t(data.size()), 2, 1), -1);
    EXPECT_EQ(errno, EFBIG);
    errno = 0;
    EXPECT_EQ(lumclose(d), -1);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_LT(lum_test::read_all(path).size(), 100000u);
#ifdef LUM_HAVE_LIBTIFF
    std::string messages;
    auto pages = decode_all(path, &messages);
    EXPECT_EQ(messages, "");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].strips[0] == page_of(0).data());
#endif
}

// An append that fails half-way, to a file whose old index block is longer
// than a directory area: the new page's first piece lands inside the old
// block, so the block must no longer count as the index.
TEST_F(WriteFaults, AFailedAppendLeavesNoStaleIndex) {
    std::string path = dir_.file("many.tif");
    write_gray_file(path, 300);
    uint64_t size = lum_test::read_all(path).size();
    int d = lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, nullptr, nullptr);
    ASSERT_GT(d, 0);
    gray_page g = page_of(300);
    image_info info = g.info();
    ASSERT_EQ(lumputi(d, 301, &info, nullptr), 0);
    bytes data = g.data();
    ASSERT_EQ(lumwrite(d, data.data(), 64, 301, 0), 64);
    EXPECT_EQ(lum_test::read_all(path).size(), size) << "the first piece went inside the old block";
    lum::io_fail_write(1, ENOSPC);
    errno = 0;
    EXPECT_EQ(lumwrite(d, data.data() + 64, uint32_t(data.size() - 64), 301, 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    lum::io_fail_write(0, 0);
    errno = 0;
    EXPECT_EQ(lumclose(d), -1);
    EXPECT_EQ(errno, ENOSPC);
    // Every page the file held is still found, each with its own data.
    int32_t format = 0, pages = 0;
    int r = lumopen(path.c_str(), 0, &format, &pages);
    ASSERT_GT(r, 0);
    EXPECT_EQ(pages, 300);
    for (uint16_t p = 1; p <= 300; p++) {
        image_info back{};
        size_info sizes{};
        ASSERT_EQ(lumgeti(r, p, &back, &sizes), 0) << "page " << p;
        bytes got(sizes.stored_bytes);
        int32_t remaining = 0;
        ASSERT_GT(lumread(r, got.data(), 0, sizes.stored_bytes, &remaining, p), 0);
        gray_page want;
        want.number = p - 1u;
        EXPECT_TRUE(got == want.data()) << "page " << p;
    }
    lumclose(r);
}

#ifdef LUM_HAVE_LIBTIFF
TEST_F(WriteFaults, EachFailingWriteLeavesEveryCompletedPageReadable) {
    std::string clean = dir_.file("clean.tif");
    uint32_t before = lum::io_write_count();
    outcome ok = write_file(clean);
    ASSERT_EQ(ok.code, 0) << ok.call;
    uint32_t writes = lum::io_write_count() - before;
    ASSERT_GT(writes, 8u);
    uint32_t checked = 0;
    for (uint32_t n = 1; n <= writes; n++) {
        int injected = n % 2 ? ENOSPC : EFBIG;
        std::string path = dir_.file("f" + std::to_string(n) + ".tif");
        lum::io_fail_write(n, injected);
        outcome o = write_file(path);
        lum::io_fail_write(0, 0);
        SCOPED_TRACE("write " + std::to_string(n) + " failed in " + o.call);
        // The failure is reported with its own code (a work file that cannot
        // be made fails creation with LUM_E_TEMP_NAME).
        if (o.call == "lumcreat") EXPECT_EQ(o.code, LUM_E_TEMP_NAME);
        else EXPECT_EQ(o.code, injected);
        EXPECT_NE(o.call, "") << "a failed write was reported as success";
        if (o.completed == 0) continue;
        checked++;
        std::string messages;
        auto pages = decode_all(path, &messages);
        EXPECT_EQ(messages, "");
        ASSERT_GE(pages.size(), o.completed);
        for (size_t i = 0; i < pages.size(); i++) {
            bytes all;
            for (const bytes &s : pages[i].strips) all.insert(all.end(), s.begin(), s.end());
            EXPECT_TRUE(all == page_of(unsigned(i)).data()) << "page " << i;
        }
    }
    // Most failures come after the first page is complete.
    EXPECT_GT(checked, writes / 2) << writes << " writes";
}
#endif

}  // namespace
