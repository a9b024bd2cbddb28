// lumcpypgs with a block file on one side: TIFF pages go into a block file
// with their stored data as it lies, between pages the caller writes itself
// and onto a file opened for update; block pages go back into TIFF, where
// libtiff decodes the source's pixels, and into a block file again.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "block/block_files.h"
#include "frame/frame_fixture.h"
#include "tiff/pages/pages_oracle.h"

namespace {

using blk_test::bytes;
using pages_test::decode;
using pages_test::make_file;
using pages_test::page_pixels;

// What a page shows of itself: its description's words that every format
// keeps, and its whole stored data.
struct page_facts {
    uint32_t width = 0, height = 0, compression = 0, fill_order = 0, x_res = 0, y_res = 0;
    bytes data;
    bool operator==(const page_facts &o) const {
        return width == o.width && height == o.height && compression == o.compression &&
               fill_order == o.fill_order && x_res == o.x_res && y_res == o.y_res && data == o.data;
    }
};

std::vector<page_facts> facts_of(const std::string &path, int32_t want_format) {
    std::vector<page_facts> out;
    int32_t format = 0, pages = 0;
    int d = lumopen(path.c_str(), 0, &format, &pages);
    EXPECT_GT(d, 0) << path;
    EXPECT_EQ(format, want_format) << path;
    for (int32_t p = 1; d > 0 && p <= pages; p++) {
        image_info info{};
        size_info sizes{};
        EXPECT_EQ(lumgeti(d, uint16_t(p), &info, &sizes), 0) << path << " page " << p;
        page_facts f{info.width, info.height, info.compression, info.fill_order, 0, 0, bytes(sizes.stored_bytes)};
        // Resolution as dots per inch, however the file keeps it.
        double scale = info.res_unit == 3 ? 2.54 : 1.0;
        f.x_res = uint32_t(double(info.x_res_num) / (info.x_res_den ? info.x_res_den : 1) * scale + 0.5);
        f.y_res = uint32_t(double(info.y_res_num) / (info.y_res_den ? info.y_res_den : 1) * scale + 0.5);
        int32_t remaining = 0;
        EXPECT_EQ(lumread(d, f.data.data(), 0, uint32_t(f.data.size()), &remaining, uint16_t(p)),
                  int32_t(f.data.size()))
            << path << " page " << p;
        out.push_back(std::move(f));
    }
    if (d > 0) lumclose(d);
    return out;
}

template <class T>
std::vector<T> pick(const std::vector<T> &all, std::initializer_list<unsigned> which) {
    std::vector<T> out;
    for (unsigned k : which) out.push_back(all.at(k));
    return out;
}

int open_read(const std::string &path) {
    int32_t format = 0, pages = 0;
    int d = lumopen(path.c_str(), 0, &format, &pages);
    EXPECT_GT(d, 0) << path;
    return d;
}

int create_as(const std::string &path, int32_t format) {
    int d = lumcreat(path.c_str(), &format);
    EXPECT_GT(d, 0) << path;
    return d;
}

// Pages 1 to last of the file from, copied by lumcpypgs into a new file to
// of the format: 0, or the copy's errno.
int copy_into(const std::string &from, uint16_t last, const std::string &to, int32_t format) {
    int t = create_as(to, format), s = open_read(from);
    errno = 0;
    int code = lumcpypgs(s, 1, last, t) == 0 ? 0 : errno;
    if (lumclose(t) != 0 && code == 0) code = errno;
    lumclose(s);
    return code;
}

class BlockCopyPages : public lum_test::FrameTest {};

TEST_F(BlockCopyPages, TiffPagesIntoABlockFileAndBackKeepTheirData) {
    const std::string tif = dir_.file("src.tif");
    make_file(tif, 5);
    const std::vector<page_facts> src = facts_of(tif, LUM_FORMAT_TIFF);
    ASSERT_EQ(src.size(), 5u);

    // Into a new block file: a copy, the caller's own page, another copy.
    const std::string blk = dir_.file("out.blk");
    int t = create_as(blk, LUM_FORMAT_BLOCK), a = open_read(tif);
    ASSERT_EQ(lumcpypgs(a, 2, 4, t), 0) << errno;
    image_info own = blk_test::g4_info(src[0].width, src[0].height);
    ASSERT_EQ(blk_test::put_page(t, 4, src[0].data, own), int32_t(src[0].data.size()));
    ASSERT_EQ(lumcpypgs(a, 5, 5, t), 0) << errno;
    ASSERT_EQ(lumclose(t), 0);
    // Onto the block file opened for update, after its five pages.
    int u = lumopen(blk.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, nullptr, nullptr);
    ASSERT_GT(u, 0);
    ASSERT_EQ(lumcpypgs(a, 1, 1, u), 0) << errno;
    ASSERT_EQ(lumclose(u), 0);
    lumclose(a);

    std::vector<page_facts> want = pick(src, {1, 2, 3, 0, 4, 0});
    std::vector<page_facts> got = facts_of(blk, LUM_FORMAT_BLOCK);
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); k++) {
        // The caller's own page states no resolution of the source's.
        if (k == 3) want[k].x_res = want[k].y_res = 200;
        EXPECT_TRUE(got[k] == want[k]) << "block page " << k + 1;
    }

    // Back into TIFF: libtiff decodes the source's pixels in the new order.
    const std::string back = dir_.file("back.tif");
    ASSERT_EQ(copy_into(blk, 6, back, LUM_FORMAT_TIFF), 0);
    EXPECT_EQ(decode(back), pick(decode(tif), {1, 2, 3, 0, 4, 0}));
    std::vector<page_facts> tiff_again = facts_of(back, LUM_FORMAT_TIFF);
    ASSERT_EQ(tiff_again.size(), 6u);
    for (size_t k = 0; k < 6; k++) EXPECT_TRUE(tiff_again[k].data == got[k].data) << "TIFF page " << k + 1;

    // And into a block file once more: the same pages as the first.
    const std::string again = dir_.file("again.blk");
    ASSERT_EQ(copy_into(back, 6, again, LUM_FORMAT_BLOCK), 0);
    EXPECT_TRUE(facts_of(again, LUM_FORMAT_BLOCK) == got);
}

// One page made by this library's TIFF writer, as described.
void make_tiff_page(const std::string &path, image_info info, const bytes &data) {
    int t = create_as(path, LUM_FORMAT_TIFF);
    ASSERT_EQ(blk_test::put_page(t, 1, data, info), int32_t(data.size()));
    ASSERT_EQ(lumclose(t), 0);
}

TEST_F(BlockCopyPages, ForeignDescriptionsAreRestatedOrRefused) {
    const bytes data = blk_test::page_data(3000, 1);
    struct row {
        const char *what;
        uint32_t res_num, res_den, res_unit;
        int code;       // of lumcpypgs
        uint32_t dpi;   // of the block page
    };
    const row rows[] = {
        {"dots per inch", 300, 1, 2, 0, 300},
        {"dots per centimetre", 7874, 100, 3, 0, 200},
        {"a fraction of an inch, rounded", 601, 2, 2, 0, 301},
        {"past the page block's field", 70000, 1, 2, LUM_E_UNSUPPORTED_IMAGE, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string tif = dir_.file("res.tif"), blk = dir_.file("res.blk");
        image_info info = blk_test::g4_info(1728, 100);
        info.x_res_num = info.y_res_num = r.res_num;
        info.x_res_den = info.y_res_den = r.res_den;
        info.res_unit = r.res_unit;
        make_tiff_page(tif, info, data);
        int t = create_as(blk, LUM_FORMAT_BLOCK), a = open_read(tif);
        errno = 0;
        EXPECT_EQ(lumcpypgs(a, 1, 1, t), r.code ? -1 : 0);
        EXPECT_EQ(errno, r.code);
        // After a refusal the target takes the caller's own page as page 1.
        if (r.code) {
            EXPECT_EQ(blk_test::put_page(t, 1, data), int32_t(data.size()));
        }
        ASSERT_EQ(lumclose(t), 0);
        lumclose(a);
        std::vector<page_facts> got = facts_of(blk, LUM_FORMAT_BLOCK);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].data == data);
        EXPECT_EQ(got[0].x_res, r.code ? 200 : r.dpi);
        EXPECT_EQ(got[0].y_res, r.code ? 200 : r.dpi);
        std::remove(tif.c_str());
        std::remove(blk.c_str());
    }
}

TEST_F(BlockCopyPages, StripsJoinWhereUncodedAndAreRefusedWhereCodedApart) {
    const std::string raw = dir_.file("raw.tif"), coded = dir_.file("coded.tif");
    make_file(raw, 2, {false, COMPRESSION_NONE, 8});
    make_file(coded, 2, {false, COMPRESSION_CCITTFAX4, 8});
    const std::string blk = dir_.file("out.blk");
    int t = create_as(blk, LUM_FORMAT_BLOCK), a = open_read(raw), c = open_read(coded);
    ASSERT_EQ(lumcpypgs(a, 1, 2, t), 0) << errno;
    // Four fax strips make no one fax stream: refused, the pages before kept.
    errno = 0;
    EXPECT_EQ(lumcpypgs(c, 1, 1, t), -1);
    EXPECT_EQ(errno, LUM_E_NOT_SUPPORTED);
    ASSERT_EQ(lumcpypgs(a, 2, 2, t), 0) << errno;
    ASSERT_EQ(lumclose(t), 0);
    lumclose(a);
    lumclose(c);
    // Each block page is the source page's four strips, joined.
    std::vector<page_facts> src = facts_of(raw, LUM_FORMAT_TIFF), got = facts_of(blk, LUM_FORMAT_BLOCK);
    ASSERT_EQ(got.size(), 3u);
    std::vector<page_facts> want = pick(src, {0, 1, 1});
    for (size_t k = 0; k < 3; k++) EXPECT_TRUE(got[k] == want[k]) << "block page " << k + 1;
    // Into TIFF again, libtiff sees the source's pixels.
    const std::string back = dir_.file("back.tif");
    ASSERT_EQ(copy_into(blk, 3, back, LUM_FORMAT_TIFF), 0);
    EXPECT_EQ(decode(back), pick(decode(raw), {0, 1, 1}));
}

TEST_F(BlockCopyPages, RasterRowsOfOtherFormatsAreRefused) {
    // A bilevel PCX page: its rows are run-length coded the PCX way.
    const std::string pcx = dir_.file("one.pcx");
    int p = create_as(pcx, LUM_FORMAT_PCX);
    image_info info{};
    info.width = 16;
    info.height = 2;
    info.bits_per_sample[0] = 1;
    info.samples_per_pixel = 1;
    info.image_type = LUM_TYPE_BILEVEL_BLACK;
    info.compression = LUM_COMP_NONE;
    const bytes rows(4, 0x0F);
    ASSERT_EQ(lumputi(p, 1, &info, nullptr), 0);
    ASSERT_GT(lumwrite(p, rows.data(), uint32_t(rows.size()), 1, 1), 0);
    ASSERT_EQ(lumclose(p), 0);
    const std::string blk = dir_.file("out.blk");
    int t = create_as(blk, LUM_FORMAT_BLOCK), a = open_read(pcx);
    errno = 0;
    EXPECT_EQ(lumcpypgs(a, 1, 1, t), -1);
    EXPECT_EQ(errno, LUM_E_UNSUPPORTED_IMAGE);
    ASSERT_EQ(lumclose(t), 0);
    lumclose(a);
    EXPECT_TRUE(facts_of(blk, LUM_FORMAT_BLOCK).empty());
}

}  // namespace
