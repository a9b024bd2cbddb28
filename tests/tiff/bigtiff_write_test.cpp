// BigTIFF written by the library (lumopts 30 before the first page): the
// header, pages libtiff reads page by page, an index the reader finds, data
// and directories past 4 GiB (a hole made through the writer's position),
// and the rules of the option.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "frame/fct.h"
#include "frame/frame_fixture.h"
#include "tiff/tiff_read.h"
#include "tiff/tiff_write.h"
#include "tiff/write_helpers.h"

namespace {

using namespace write_test;

gray_page page_of(unsigned i) {
    gray_page g;
    g.number = i;
    g.width = 16 + 8 * (i % 3);  // pages tell themselves apart by width too
    g.height = 8;
    return g;
}

// lumcreat with BigTIFF chosen, in the given byte order.
int create_big(const std::string &path, uint16_t order) {
    int d = create(path, order);
    int32_t on = 1;
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_BIGTIFF_CREATE, &on), 0) << errno;
    return d;
}

// Every page of a file as the library hands it out, with the query's answer.
struct pages_read {
    int32_t big = -1;
    std::vector<bytes> data;
    std::vector<uint32_t> widths;
    bool indexed = false;
};

pages_read read_pages(const std::string &path) {
    pages_read r;
    int32_t format = 0, pages = 0;
    int d = lumopen(path.c_str(), 0, &format, &pages);
    if (d <= 0) {
        ADD_FAILURE() << "open failed";
        return r;
    }
    lumopts(d, 1, LUM_OPT_BIGTIFF, &r.big);
    r.indexed = lum::tiff_of(lum::fct_lookup(d))->page_index_pos != 0;
    for (int32_t p = 1; p <= pages; p++) {
        image_info info{};
        size_info sizes{};
        EXPECT_EQ(lumgeti(d, uint16_t(p), &info, &sizes), 0) << "page " << p;
        bytes b(sizes.stored_bytes);
        int32_t remaining = 0;
        EXPECT_EQ(lumread(d, b.data(), 0, uint32_t(b.size()), &remaining, uint16_t(p)), int32_t(b.size()));
        r.data.push_back(b);
        r.widths.push_back(info.width);
    }
    lumclose(d);
    return r;
}

class BigTiffWrite : public lum_test::FrameTest {};

// Four pages, the last in four strips, in both byte orders: the 16-byte
// header, every page read back here and by libtiff, the index found.
TEST_F(BigTiffWrite, PagesReadBackHereAndInLibtiff) {
    for (uint16_t order : {uint16_t(0x4949), uint16_t(0x4D4D)}) {
        SCOPED_TRACE(order);
        std::string path = dir_.file(order == 0x4949 ? "ii.tif" : "mm.tif");
        int d = create_big(path, order);
        ASSERT_GT(d, 0);
        for (unsigned i = 0; i < 4; i++) {
            gray_page g = page_of(i);
            image_info info = g.info();
            bytes data = g.data();
            if (i != 3) {
                ASSERT_EQ(put_page(d, uint16_t(i + 1), info, data), 0) << "page " << i + 1;
                continue;
            }
            // Four strips of two rows, each piece ending its strip.
            ASSERT_EQ(lumopts(d, 1, LUM_OPT_MULTI_STRIP_WRITE, nullptr), 0);
            info.strip_count = 4;
            info.rows_per_strip = 2;
            ASSERT_EQ(lumputi(d, 4, &info, nullptr), 0);
            const uint32_t strip = uint32_t(data.size() / 4);
            for (uint32_t s = 0; s < 4; s++)
                ASSERT_EQ(lumwrite(d, data.data() + s * strip, strip, 4, int8_t(s == 3 ? 3 : 2)),
                          int32_t(strip));
        }
        ASSERT_EQ(lumclose(d), 0) << errno;

        bytes head = lum_test::read_all(path);
        ASSERT_GE(head.size(), 16u);
        const bool be = order == 0x4D4D;
        EXPECT_EQ(head[be ? 3 : 2], 43);
        EXPECT_EQ(head[be ? 5 : 4], 8);
        EXPECT_EQ(head[6] | head[7], 0);
        EXPECT_EQ(head[be ? 15 : 8], uint8_t(lum::BIG_FIRST_IFD));

        pages_read r = read_pages(path);
        EXPECT_EQ(r.big, 1);
        EXPECT_TRUE(r.indexed) << "the index block of a BigTIFF file is found";
        ASSERT_EQ(r.data.size(), 4u);
        for (unsigned i = 0; i < 4; i++) {
            EXPECT_EQ(r.data[i], page_of(i).data()) << "page " << i + 1;
            EXPECT_EQ(r.widths[i], page_of(i).width);
        }
#ifdef LUM_HAVE_LIBTIFF
        std::string messages;
        auto dec = decode_all(path, &messages);
        EXPECT_EQ(messages, "");
        ASSERT_EQ(dec.size(), 4u);
        for (unsigned i = 0; i < 4; i++) {
            bytes joined;
            for (const bytes &s : dec[i].strips) joined.insert(joined.end(), s.begin(), s.end());
            EXPECT_EQ(joined, page_of(i).data()) << "page " << i + 1;
            EXPECT_EQ(dec[i].width, page_of(i).width);
        }
        EXPECT_EQ(dec[3].strips.size(), 4u);
        EXPECT_EQ(tool_complaints(path), "");
#endif
    }
}

// A page whose strip the writer puts at 5 GiB (its position moved on: the
// file gets a hole), and a page after it: strips, directories and the index
// all past 4 GiB, read back here and by libtiff. The same move in a classic
// file is refused with EFBIG.
TEST_F(BigTiffWrite, DataAndDirectoriesPast4GiB) {
    for (int32_t bigtiff : {1, 0}) {
        SCOPED_TRACE(bigtiff);
        std::string path = dir_.file(bigtiff ? "far.tif" : "classic.tif");
        int d = create(path);
        ASSERT_GT(d, 0);
        ASSERT_EQ(lumopts(d, 1, LUM_OPT_BIGTIFF_CREATE, &bigtiff), 0);
        ASSERT_EQ(put_page(d, 1, page_of(0).info(), page_of(0).data()), 0);
        image_info info = page_of(1).info();
        ASSERT_EQ(lumputi(d, 2, &info, nullptr), 0);
        lum::tiff_writer(lum::fct_lookup(d))->write_pos = 5ull << 30;
        bytes data = page_of(1).data();
        errno = 0;
        int32_t wrote = lumwrite(d, data.data(), uint32_t(data.size()), 2, 1);
        if (!bigtiff) {
            EXPECT_EQ(wrote, -1);
            EXPECT_EQ(errno, EFBIG);
            lumclose(d);
            continue;
        }
        ASSERT_EQ(wrote, int32_t(data.size()));
        ASSERT_EQ(put_page(d, 3, page_of(2).info(), page_of(2).data()), 0);
        ASSERT_EQ(lumclose(d), 0) << errno;

        pages_read r = read_pages(path);
        EXPECT_TRUE(r.indexed);
        ASSERT_EQ(r.data.size(), 3u);
        for (unsigned i = 0; i < 3; i++) EXPECT_EQ(r.data[i], page_of(i).data()) << "page " << i + 1;
#ifdef LUM_HAVE_LIBTIFF
        std::string messages;
        auto dec = decode_all(path, &messages);
        EXPECT_EQ(messages, "");
        ASSERT_EQ(dec.size(), 3u);
        for (unsigned i = 0; i < 3; i++) EXPECT_EQ(dec[i].strips[0], page_of(i).data()) << "page " << i + 1;
        EXPECT_EQ(tool_complaints(path), "");
#endif
    }
}

// The option: off by default, on or off only before the first page of a
// file lumcreat made, refused on a descriptor that reads.
TEST_F(BigTiffWrite, TheOptionChoosesOnlyBeforeTheFirstPage) {
    std::string plain = dir_.file("plain.tif");
    write_gray_file(plain, 1);
    EXPECT_EQ(read_pages(plain).big, 0);

    std::string path = dir_.file("choice.tif");
    int d = create(path);
    int32_t on = 1, off = 0;
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_BIGTIFF_CREATE, &on), 0);
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_BIGTIFF_CREATE, &off), 0);
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_BIGTIFF_CREATE, nullptr), 0);  // null is on
    int32_t big = -1;
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_BIGTIFF, &big), 0);
    EXPECT_EQ(big, 1);
    ASSERT_EQ(put_page(d, 1, page_of(0).info(), page_of(0).data()), 0);
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_BIGTIFF_CREATE, &off), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_BIGTIFF_CREATE, &on), 0) << "the kind it has is no change";
    ASSERT_EQ(lumclose(d), 0);
    EXPECT_EQ(read_pages(path).big, 1);

    d = lumopen(path.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(d, 0);
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_BIGTIFF_CREATE, &on), -1);
    EXPECT_EQ(errno, LUM_E_NOT_SUPPORTED);
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_BIGTIFF, nullptr), -1);
    EXPECT_EQ(errno, LUM_E_OPTION);
    EXPECT_EQ(lumclose(d), 0);
}

}  // namespace
