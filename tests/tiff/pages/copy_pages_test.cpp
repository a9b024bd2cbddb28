// lumcpypgs against libtiff: pages carried between open files come out in
// order with their own pixels, strips and texts, between pages the caller
// writes itself and onto a file opened for update; refusals change nothing.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "frame/frame_fixture.h"
#include "platform/io.h"
#include "tiff/pages/pages_oracle.h"

namespace pages_test {
namespace {

class CopyPages : public lum_test::FrameTest {
protected:
    int open(const std::string &path, int32_t mode) {
        int32_t format = 0, pages = 0;
        int d = lumopen(path.c_str(), mode, &format, &pages);
        EXPECT_GT(d, 0) << path;
        return d;
    }
    // Strip count and page name of every page of a file.
    std::vector<std::pair<uint32_t, std::string>> strips_and_names(const std::string &path) {
        std::vector<std::pair<uint32_t, std::string>> out;
        int32_t format = 0, pages = 0;
        int d = lumopen(path.c_str(), 0, &format, &pages);
        EXPECT_GT(d, 0);
        for (int32_t p = 1; d > 0 && p <= pages; p++) {
            image_info info{};
            size_info sizes{};
            uint32_t strip_sizes[16];
            sizes.strip_capacity = 16;
            sizes.strip_sizes = strip_sizes;
            text_field_table texts{};
            info.text_fields = &texts;
            EXPECT_EQ(lumgeti(d, uint16_t(p), &info, &sizes), 0);
            std::string name(texts.fields[LUM_TEXT_PAGE_NAME].length, '\0');
            texts.fields[LUM_TEXT_PAGE_NAME].buffer = name.data();
            EXPECT_EQ(lumgtdata(d, &info), 0);
            out.emplace_back(sizes.strip_total, name.c_str());
        }
        if (d > 0) lumclose(d);
        return out;
    }
};

// The caller's own page between copies: page 1 of a one-strip file, read and
// written whole through the caller's memory, without its texts.
void put_own_page(int in, int out, uint16_t next) {
    image_info info{};
    size_info sizes{};
    ASSERT_EQ(lumgeti(in, 1, &info, &sizes), 0);
    std::vector<uint8_t> data(sizes.stored_bytes);
    int32_t remaining = 0;
    ASSERT_EQ(lumread(in, data.data(), 0, uint32_t(data.size()), &remaining, 1), int32_t(data.size()));
    ASSERT_EQ(lumputi(out, next, &info, nullptr), 0);
    ASSERT_EQ(lumwrite(out, data.data(), uint32_t(data.size()), next, 1), int32_t(data.size()));
}

TEST_F(CopyPages, CarriedPagesKeepOrderPixelsStripsAndTextsAmongTheCallersOwn) {
    std::string many = dir_.file("many.tif"), one = dir_.file("one.tif");
    make_file(many, 5, {false, COMPRESSION_CCITTFAX4, 8});  // four strips a page
    make_file(one, 1);
    std::string out = dir_.file("out.tif");
    int32_t tiff = LUM_FORMAT_TIFF;
    int t = lumcreat(out.c_str(), &tiff);
    ASSERT_GT(t, 0);
    int a = open(many, 0), b = open(one, 0);
    ASSERT_EQ(lumcpypgs(a, 2, 3, t), 0) << errno;
    put_own_page(b, t, 3);
    ASSERT_EQ(lumcpypgs(a, 5, 5, t), 0) << errno;
    ASSERT_EQ(lumcpypgs(a, 1, 1, t), 0) << errno;
    // The target's one-strip mode is its own again: a page of one strip.
    put_own_page(b, t, 6);
    ASSERT_EQ(lumclose(t), 0);

    std::vector<page_pixels> want = pick(decode(many), {1, 2});
    want.push_back(decode(one)[0]);
    for (uint32_t k : {4u, 0u}) want.push_back(decode(many)[k]);
    want.push_back(decode(one)[0]);
    EXPECT_EQ(decode(out), want);
    std::vector<std::pair<uint32_t, std::string>> expected = {
        {4, "page 2"}, {4, "page 3"}, {1, ""}, {4, "page 5"}, {4, "page 1"}, {1, ""}};
    EXPECT_EQ(strips_and_names(out), expected);
    expect_index_agrees(out);

    // Onto the result opened for update, after its six pages.
    int u = open(out, LUM_OPEN_READWRITE | LUM_OPEN_UPDATE);
    ASSERT_EQ(lumcpypgs(a, 4, 4, u), 0) << errno;
    ASSERT_EQ(lumclose(u), 0);
    want.push_back(decode(many)[3]);
    EXPECT_EQ(decode(out), want);
    expect_index_agrees(out);
    lumclose(a);
    lumclose(b);
}

TEST_F(CopyPages, RefusalsNameTheirCodeAndWriteNothing) {
    std::string src = dir_.file("src.tif");
    make_file(src, 3);
    std::string out = dir_.file("out.tif");
    int32_t tiff = LUM_FORMAT_TIFF;
    int t = lumcreat(out.c_str(), &tiff);
    ASSERT_GT(t, 0);
    int s = open(src, 0);
    int r = open(src, 0);
    // PCX rows are run-length coded the PCX way: no TIFF page holds them.
    int pcx = open(std::string(LUM_SOURCE_DIR) + "/samples/rgb.pcx", 0);
    struct refusal {
        const char *what;
        int source, first, last, target, code;
    };
    const refusal cases[] = {
        {"first page 0", s, 0, 1, t, LUM_E_PAGE_NUMBER},
        {"last before first", s, 3, 2, t, LUM_E_PAGE_NUMBER},
        {"last past the pages", s, 2, 4, t, LUM_E_PAGE_NUMBER},
        {"source and target one", t, 1, 1, t, EINVAL},
        {"target open for reading", s, 1, 1, r, EACCES},
        {"a PCX page", pcx, 1, 1, t, LUM_E_UNSUPPORTED_IMAGE},
        {"no such source", 999, 1, 1, t, EBADF},
        {"no such target", s, 1, 1, 999, EBADF},
    };
    for (const refusal &c : cases) {
        errno = 0;
        EXPECT_EQ(lumcpypgs(c.source, uint16_t(c.first), uint16_t(c.last), c.target), -1) << c.what;
        EXPECT_EQ(errno, c.code) << c.what;
    }
    int32_t code = 0;
    EXPECT_EQ(lumopts(t, 0, LUM_OPT_ERROR, &code), 0);
    EXPECT_EQ(code, EBADF) << "the target keeps the code of the last refusal naming it";
    // The writer took nothing: a full copy still starts at page 1.
    ASSERT_EQ(lumcpypgs(s, 1, 3, t), 0) << errno;
    ASSERT_EQ(lumclose(t), 0);
    EXPECT_EQ(decode(out), decode(src));
    lumclose(s);
    lumclose(r);
    lumclose(pcx);
}

// Pages a stretch brings go on record together: the stretch, their
// directories and the link to the first, whatever the page count. A run
// whose writes fail counts none of its pages, and the caller's next page
// follows the pages before it.
TEST_F(CopyPages, AStretchGoesOnRecordInAFewWritesAndAFailedOneCountsNothing) {
    std::string one = dir_.file("one.tif");
    make_file(one, 1);
    int b = open(one, 0);
    const std::vector<page_pixels> own = decode(one);
    for (const uint32_t rows : {0u, 8u}) {  // one strip a page, four
        uint32_t writes[2] = {};
        for (const uint32_t pages : {20u, 60u}) {
            SCOPED_TRACE(std::to_string(pages) + " pages, rows per strip " + std::to_string(rows));
            std::string src = dir_.file("src.tif"), out = dir_.file("out.tif");
            std::remove(out.c_str());
            make_file(src, pages, {false, COMPRESSION_CCITTFAX4, rows});
            int a = open(src, 0);
            int32_t tiff = LUM_FORMAT_TIFF;
            int t = lumcreat(out.c_str(), &tiff);
            ASSERT_GT(t, 0);
            put_own_page(b, t, 1);
            const uint32_t before = lum::io_call_count(lum::IO_FAULT_WRITE);
            ASSERT_EQ(lumcpypgs(a, 1, uint16_t(pages), t), 0) << errno;
            writes[pages == 60] = lum::io_call_count(lum::IO_FAULT_WRITE) - before;
            ASSERT_EQ(lumclose(t), 0);
            std::vector<page_pixels> want = own;
            for (const page_pixels &p : decode(src)) want.push_back(p);
            EXPECT_EQ(decode(out), want);
            expect_index_agrees(out);

            // Each write of the call failed in turn: the caller's page after
            // it is page 2, as if the call had never been made.
            for (uint32_t n = 1; n <= writes[pages == 60]; n++) {
                std::remove(out.c_str());
                t = lumcreat(out.c_str(), &tiff);
                ASSERT_GT(t, 0);
                put_own_page(b, t, 1);
                lum::io_fail_nth(lum::IO_FAULT_WRITE, n, ENOSPC);
                EXPECT_EQ(lumcpypgs(a, 1, uint16_t(pages), t), -1) << "write " << n;
                lum::io_fail_nth(0, 0, 0);
                EXPECT_EQ(errno, ENOSPC) << "write " << n;
                put_own_page(b, t, 2);
                EXPECT_EQ(lumclose(t), 0) << "write " << n;
                EXPECT_EQ(decode(out), std::vector<page_pixels>({own[0], own[0]})) << "write " << n;
                expect_index_agrees(out);
            }
            lumclose(a);
        }
        EXPECT_EQ(writes[0], writes[1]) << "rows per strip " << rows;
        EXPECT_LE(writes[1], 3u) << "rows per strip " << rows;
    }
    lumclose(b);
}

}  // namespace
}  // namespace pages_test
