// BigTIFF read as TIFF: files by hand past 4 GiB (sparse) and by tiffcp -8,
// in both byte orders, every page's stored bytes against libtiff's raw
// strips; hostile headers and directories each refused with a named code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>

#include "frame/frame_fixture.h"
#include "tiff/big_builder.h"
#include "tiff/write_helpers.h"

namespace {

using namespace big_test;

// A page's bytes, its number in each.
bytes pattern(size_t n, uint8_t seed) {
    bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(seed * 31 + i);
    return b;
}

struct read_back {
    int32_t format = 0, pages = 0, big = -1;
    std::vector<std::vector<bytes>> strips;  // strip mode, page by page
    std::vector<bytes> whole;                // page mode
    std::vector<image_info> info;
};

// Every page through the library, in page mode and strip by strip.
read_back read_all_pages(const std::string &path) {
    read_back r;
    int d = lumopen(path.c_str(), 0, &r.format, &r.pages);
    if (d <= 0) {
        int32_t code = 0;
        lumopts(d, 0, LUM_OPT_ERROR, &code);
        ADD_FAILURE() << path << ": open failed with " << code;
        return r;
    }
    int32_t big = -1;
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_BIGTIFF, &big), 0);
    r.big = big;
    for (int32_t p = 1; p <= r.pages; p++) {
        image_info info{};
        size_info sizes{};
        EXPECT_EQ(lumgeti(d, uint16_t(p), &info, &sizes), 0) << "page " << p << " " << errno;
        r.info.push_back(info);
        bytes all(sizes.stored_bytes);
        int32_t remaining = 0;
        EXPECT_EQ(lumread(d, all.data(), 0, uint32_t(all.size()), &remaining, uint16_t(p)),
                  int32_t(all.size())) << "page " << p;
        r.whole.push_back(all);
        r.strips.emplace_back();
    }
    EXPECT_EQ(lumclose(d), 0);
    // Strip mode on a descriptor of its own.
    d = lumopen(path.c_str(), 0, nullptr, nullptr);
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_STRIP_READ, nullptr), 0);
    for (int32_t p = 1; p <= r.pages; p++) {
        image_info info{};
        size_info sizes{};
        EXPECT_EQ(lumgeti(d, uint16_t(p), &info, &sizes), 0);
        for (uint32_t s = 0; s < info.strip_count; s++) {
            bytes b(info.max_strip_bytes);
            int32_t remaining = 0;
            int32_t got = lumread(d, b.data(), 0, uint32_t(b.size()), &remaining, uint16_t(s + 1));
            b.resize(got > 0 ? size_t(got) : 0);
            r.strips[size_t(p - 1)].push_back(b);
        }
    }
    lumclose(d);
    return r;
}

#ifdef LUM_HAVE_LIBTIFF
// libtiff's raw strips, directory by directory.
std::vector<std::vector<bytes>> libtiff_raw_strips(const std::string &path) {
    std::vector<std::vector<bytes>> out;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return out;
    do {
        out.emplace_back();
        uint64_t *counts = nullptr;
        TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); s++) {
            bytes b(counts ? size_t(counts[s]) : 0);
            tmsize_t got = TIFFReadRawStrip(t, s, b.data(), tmsize_t(b.size()));
            b.resize(got > 0 ? size_t(got) : 0);
            out.back().push_back(b);
        }
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return out;
}
#endif

class BigTiffRead : public lum_test::FrameTest {};

// Two pages past 4 GiB: the first in two strips whose LONG8 offsets and
// counts lie outside the directory, the second in one strip whose LONG8
// offset and count sit in their entries, with texts of 3, 6 (inside the
// 8-byte field) and 30 bytes (outside, past 4 GiB).
TEST_F(BigTiffRead, SparsePast4GiBInBothOrders) {
    for (bool be : {false, true}) {
        SCOPED_TRACE(be ? "MM" : "II");
        const uint64_t far = 5ull << 30, farther = (6ull << 30) + 12;
        big_file f(be, far + 256);
        const bytes s1 = pattern(64, 1), s2 = pattern(64, 2), s3 = pattern(128, 3);
        f.at(far, s1);
        f.at(far + 4096, s2);
        f.at(farther - 200, s3);
        f.dir(far + 256, gray_entries(f, 16, 8, {far, far + 4096}, {64, 64}, 4), farther);
        auto p2 = gray_entries(f, 16, 8, {farther - 200}, {128}, 8);
        p2.push_back(f.ascii(TAG_IMAGE_DESCRIPTION, "two"));
        p2.push_back(f.ascii(TAG_PAGE_NAME, "p-two"));
        p2.push_back(f.ascii(TAG_SOFTWARE, "a writer of very large files"));
        f.dir(farther, p2, 0);
        std::string path = dir_.file(be ? "far-mm.tif" : "far-ii.tif");
        ASSERT_TRUE(f.write(path));

        read_back r = read_all_pages(path);
        EXPECT_EQ(r.format, int32_t(LUM_FORMAT_TIFF));
        EXPECT_EQ(r.big, 1);
        ASSERT_EQ(r.pages, 2);
        bytes both = s1;
        both.insert(both.end(), s2.begin(), s2.end());
        EXPECT_EQ(r.whole[0], both);
        EXPECT_EQ(r.whole[1], s3);
        EXPECT_EQ(r.strips[0], (std::vector<bytes>{s1, s2}));
        EXPECT_EQ(r.info[0].strip_count, 2u);
        EXPECT_EQ(r.info[1].width, 16u);
        EXPECT_EQ(r.info[1].x_res_num, 200u);
        // The texts, as the tool hands them out.
        std::string out = write_test::run(std::string(LUMTOOL_PATH) + " info --json '" + path + "'");
        EXPECT_NE(out.find("\"bigtiff\":true"), std::string::npos) << out;
        EXPECT_NE(out.find("\"p-two\""), std::string::npos) << out;
        EXPECT_NE(out.find("\"two\""), std::string::npos) << out;
        EXPECT_NE(out.find("\"a writer of very large files\""), std::string::npos) << out;
        out = write_test::run(std::string(LUMTOOL_PATH) + " info '" + path + "'");
        EXPECT_EQ(out.substr(0, out.find('\n')), path + ": tiff (format 3, BigTIFF), 2 pages");
#ifdef LUM_HAVE_LIBTIFF
        EXPECT_EQ(libtiff_raw_strips(path), r.strips);
        EXPECT_EQ(write_test::tool_complaints(path), "");
#endif
    }
}

#ifdef LUM_HAVE_LIBTIFF
// tiffcp -8 in both byte orders: every page of the copy is described as its
// classic source's and hands out the same stored bytes, which are libtiff's
// raw strips; the query tells the two apart.
TEST_F(BigTiffRead, TiffcpCopiesReadAsTheirSources) {
    std::string classic = dir_.file("classic.tif");
    write_test::write_gray_file(classic, 5);
    read_back src = read_all_pages(classic);
    EXPECT_EQ(src.big, 0);
    for (const char *order : {"-L", "-B"}) {
        SCOPED_TRACE(order);
        std::string big = dir_.file("big.tif");
        std::remove(big.c_str());
        int status = 0;
        std::string said = write_test::run(std::string("tiffcp -8 ") + order + " '" + classic + "' '" + big + "'", &status);
        ASSERT_EQ(status, 0) << said;
        read_back r = read_all_pages(big);
        EXPECT_EQ(r.big, 1);
        ASSERT_EQ(r.pages, 5);
        EXPECT_EQ(r.whole, src.whole);
        EXPECT_EQ(r.strips, src.strips);
        EXPECT_EQ(libtiff_raw_strips(big), r.strips);
        for (size_t p = 0; p < 5; p++) {
            EXPECT_EQ(r.info[p].width, src.info[p].width);
            EXPECT_EQ(r.info[p].height, src.info[p].height);
            EXPECT_EQ(r.info[p].image_type, src.info[p].image_type);
            EXPECT_EQ(r.info[p].x_res_num, src.info[p].x_res_num);
            EXPECT_EQ(r.info[p].rows_per_strip, src.info[p].rows_per_strip);
        }
    }
}
#endif

// The positions handed out in 32-bit fields: a private stream's query and an
// old-style JPEG stream's place fail with EFBIG past 4 GiB, while the
// stream's bytes are still read; below 4 GiB both answer.
TEST_F(BigTiffRead, ThirtyTwoBitHandOutsFailPast4GiB) {
    for (uint64_t stream_at : {uint64_t(0x1000), uint64_t(5ull << 30)}) {
        SCOPED_TRACE(stream_at);
        big_file f(false);
        const bytes strip = pattern(128, 4), stream = pattern(40, 5);
        f.at(1024, strip);
        f.at(stream_at, stream);
        auto v = gray_entries(f, 16, 8, {1024}, {128}, 8);
        v.push_back({TAG_AUX1, 1, stream.size(), f.num(stream_at, 8)});
        f.dir(16, v, 0);
        std::string path = dir_.file("aux.tif");
        ASSERT_TRUE(f.write(path));
        int d = lumopen(path.c_str(), 0, nullptr, nullptr);
        ASSERT_GT(d, 0);
        image_info info{};
        size_info sizes{};
        ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
        lum_stream_query_data q{};
        bytes got(stream.size());
        lum_stream_read_data r{uint32_t(got.size()), 0, got.data()};
        EXPECT_EQ(lumopts(d, 1, LUM_OPT_AUX1_READ, &r), 0);
        EXPECT_EQ(got, stream);
        if (stream_at > 0xFFFFFFFFu) {
            EXPECT_EQ(lumopts(d, 1, LUM_OPT_AUX1_QUERY, &q), -1);
            EXPECT_EQ(errno, EFBIG);
        } else {
            EXPECT_EQ(lumopts(d, 1, LUM_OPT_AUX1_QUERY, &q), 0);
            EXPECT_EQ(q.offset, uint32_t(stream_at));
            EXPECT_EQ(q.count, stream.size());
        }
        EXPECT_EQ(lumclose(d), 0);
    }
    // An old-style JPEG page whose interchange stream lies past 4 GiB.
    big_file f(true);
    const uint64_t far = 5ull << 30;
    f.at(far, {0xFF, 0xD8, 0xFF, 0xDA, 0, 2, 1, 2, 3, 0xFF, 0xD9});
    auto v = gray_entries(f, 16, 8, {far}, {11}, 8);
    v[3] = f.sh(TAG_COMPRESSION, 6);
    v.push_back(f.sh(TAG_JPEG_PROC, 1));
    v.push_back({TAG_JPEG_STREAM, 16, 1, f.num(far, 8)});
    f.dir(16, v, 0);
    std::string path = dir_.file("jpeg.tif");
    ASSERT_TRUE(f.write(path));
    int d = lumopen(path.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(d, 0);
    image_info info{};
    size_info sizes{};
    EXPECT_EQ(lumgeti(d, 1, &info, &sizes), -1);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(lumclose(d), 0);
}

// Headers and directories that a BigTIFF reader must refuse, each with its
// code; loops and far next offsets end the chain instead.
TEST_F(BigTiffRead, HostileHeadersAndDirectories) {
    struct hostile {
        const char *name;
        uint64_t next;                     // of the one directory, at 16
        std::function<void(bytes &)> patch;  // on the file's bytes
        int open_code;                     // 0: opens with one page
    };
    // Offsets: header 0-15, entry count 16-23, entry i at 24 + 20 i (tag,
    // type, 8-byte count at +4, 8-byte value at +12); entry 5 is StripOffsets.
    const hostile cases[] = {
        {"byte size 4", 0, [](bytes &b) { b[4] = 4; }, LUM_E_TIFF_MAGIC},
        {"reserved word 1", 0, [](bytes &b) { b[6] = 1; }, LUM_E_TIFF_MAGIC},
        {"header cut at 12", 0, [](bytes &b) { b.resize(12); }, LUM_E_TIFF_MAGIC},
        {"entry count 2^63", 0, [](bytes &b) { b[23] = 0x80; }, LUM_E_IFD_ENTRIES},
        {"entry count 55", 0, [](bytes &b) { b[16] = 55; }, LUM_E_IFD_ENTRIES},
        {"entry count 0", 0, [](bytes &b) { b[16] = 0; }, LUM_E_UNSUPPORTED_IMAGE},
        {"value count 2^32 + 1", 0, [](bytes &b) { b[24 + 4 + 4] = 1; }, LUM_E_UNSUPPORTED_IMAGE},
        {"LONG8 count 2^61 + 1 (its bytes pass 2^64)", 0, [](bytes &b) { b[24 + 100 + 4 + 7] = 0x20; },
         LUM_E_UNSUPPORTED_IMAGE},
        {"first directory at 2^64 - 8", 0,
         [](bytes &b) {
             std::fill(b.begin() + 8, b.begin() + 16, uint8_t(0xFF));
             b[8] = 0xF8;
         },
         LUM_E_IFD_ENTRIES},
        {"next directory is itself", 16, [](bytes &) {}, 0},
        {"next directory at 2^64 - 1", ~0ull, [](bytes &) {}, 0},
    };
    for (const hostile &h : cases) {
        SCOPED_TRACE(h.name);
        big_file f(false);
        f.at(1024, pattern(128, 1));
        f.dir(16, gray_entries(f, 16, 8, {1024}, {128}, 8), h.next);
        std::string path = dir_.file("h.tif");
        ASSERT_TRUE(f.write(path));
        bytes b = lum_test::read_all(path);
        h.patch(b);
        path = dir_.write("h.tif", b);
        int32_t format = 0, pages = 0;
        int d = lumopen(path.c_str(), 0, &format, &pages);
        if (h.open_code) {
            EXPECT_EQ(fetch(d), h.open_code);
            continue;
        }
        ASSERT_GT(d, 0) << errno;
        EXPECT_EQ(pages, 1);
        image_info info{};
        size_info sizes{};
        EXPECT_EQ(lumgeti(d, 1, &info, &sizes), 0);
        EXPECT_EQ(sizes.stored_bytes, 128u);
        EXPECT_EQ(lumclose(d), 0);
    }
}

}  // namespace

namespace {

// The structural check on BigTIFF: the header's own words, then every page
// described by the reader; a bad offset size is named, a directory the
// reader refuses fails the file.
TEST_F(BigTiffRead, TheCheckWalksBigTiffDirectories) {
    struct seen {
        std::vector<std::string> names;
    };
    auto check = [](const std::string &path, lum_check_summary *sum) {
        seen s;
        lumcheck(path.c_str(), [](const lum_problem *p, void *ctx) {
            static_cast<seen *>(ctx)->names.push_back(p->name);
            return 0;
        }, &s, sum);
        return s.names;
    };
    big_file f(false);
    f.at(1024, pattern(128, 1));
    f.dir(16, gray_entries(f, 16, 8, {1024}, {128}, 8), 2048);
    f.at(3072, pattern(128, 2));
    f.dir(2048, gray_entries(f, 16, 8, {3072}, {128}, 8), 0);
    std::string path = dir_.file("c.tif");
    ASSERT_TRUE(f.write(path));
    lum_check_summary sum{};
    EXPECT_EQ(check(path, &sum), std::vector<std::string>{});
    EXPECT_EQ(sum.pages, 2u);
    EXPECT_EQ(sum.errors, 0u);
    const bytes good = lum_test::read_all(path);
    // Damage in 8-byte fields, each found where it lies: (offset, bytes,
    // the one problem named).
    struct damage {
        size_t at;
        bytes with;
        const char *name;
    };
    auto u64 = [&](uint64_t v) { return f.num(v, 8); };
    const damage cases[] = {
        {4, {4, 0}, "header_version_unknown"},            // offset size 4
        {8, u64(1u << 30), "directory_outside_file"},     // first directory past the end
        {16, u64(0), "directory_empty"},                   // no entries
        {16, u64(1ull << 40), "directory_outside_file"},   // a count no file holds
        {16 + 8 + 5 * 20 + 4, u64(1ull << 33), "count_too_large"},  // StripOffsets' count
        {16 + 8 + 5 * 20 + 12, u64(1u << 30), "strip_outside_file"}, // its only offset
        {16 + 8 + 12 * 20, u64(16), "directory_loop"},    // next directory: the first again
        {16 + 8 + 0 * 20 + 2, {12, 0}, "type_not_allowed"}, // ImageWidth as DOUBLE
    };
    for (const damage &d : cases) {
        SCOPED_TRACE(d.name);
        bytes b = good;
        std::copy(d.with.begin(), d.with.end(), b.begin() + long(d.at));
        path = dir_.write("bad.tif", b);
        EXPECT_EQ(check(path, &sum), std::vector<std::string>{d.name});
        EXPECT_GE(sum.errors, 1u);
    }
    // ImageWidth as LONG8 is BigTIFF's own.
    bytes wide = good;
    wide[16 + 8 + 2] = 16;
    EXPECT_EQ(check(dir_.write("wide.tif", wide), &sum), std::vector<std::string>{});
#ifdef LUM_HAVE_LIBTIFF
    // A file the library wrote, with its page index: the check and libtiff agree.
    const std::string made = dir_.file("made.tif");
    {
        const int32_t tiff = LUM_FORMAT_TIFF;
        int d = lumcreat(made.c_str(), &tiff);
        ASSERT_GT(d, 0);
        ASSERT_EQ(lumopts(d, 1, LUM_OPT_BIGTIFF_CREATE, nullptr), 0);
        for (uint16_t p = 1; p <= 3; p++) {
            write_test::gray_page g = write_test::gray_page{16, 8};
            image_info info = g.info();
            bytes data = g.data();
            ASSERT_EQ(lumputi(d, p, &info, nullptr), 0);
            ASSERT_EQ(lumwrite(d, data.data(), uint32_t(data.size()), p, 1), int32_t(data.size()));
        }
        ASSERT_EQ(lumclose(d), 0);
    }
    EXPECT_EQ(std::system((std::string(LUMTOOL_PATH) + " index '" + made + "' >/dev/null").c_str()), 0);
    EXPECT_EQ(check(made, &sum), std::vector<std::string>{});
    EXPECT_EQ(sum.pages, 3u);
    EXPECT_EQ(write_test::tool_complaints(made), "");
    // A stale index is named as one.
    bytes b = lum_test::read_all(made);
    b.push_back(0);
    path = dir_.write("stale.tif", b);
    EXPECT_EQ(check(path, &sum), std::vector<std::string>{"page_index_stale"});
#endif
}

}  // namespace

namespace {

struct tag_value {
    uint16_t tag, type;
    uint32_t count;
    bytes value;
    bool operator==(const tag_value &) const = default;
};

// The page's tags (lumopts 26) with carrying on; *code the failure, if any.
std::vector<tag_value> page_tags(int d, uint16_t page, int32_t *code) {
    std::vector<tag_value> out;
    *code = 0;
    image_info info{};
    size_info sizes{};
    if (lumgeti(d, page, &info, &sizes) != 0) {
        lumopts(d, 0, LUM_OPT_ERROR, code);
        return out;
    }
    lum_tag_list_data q{};
    if (lumopts(d, 1, LUM_OPT_TAGS_READ, &q) != 0) {
        lumopts(d, 0, LUM_OPT_ERROR, code);
        return out;
    }
    std::vector<lum_tag> tags(q.count);
    bytes buffer(q.buffer_size + 1);
    q.tags = tags.data();
    q.buffer = buffer.data();
    if (lumopts(d, 1, LUM_OPT_TAGS_READ, &q) != 0) {
        lumopts(d, 0, LUM_OPT_ERROR, code);
        return out;
    }
    for (const lum_tag &t : tags)
        out.push_back({t.tag, t.type, t.count, bytes(buffer.begin() + t.offset, buffer.begin() + t.offset + t.bytes)});
    return out;
}

int open_carrying(const std::string &path, int32_t mode) {
    const int32_t tiff = LUM_FORMAT_TIFF;
    int d = mode < 0 ? lumcreat(path.c_str(), &tiff) : lumopen(path.c_str(), mode, nullptr, nullptr);
    if (d > 0) {
        EXPECT_EQ(lumopts(d, 1, LUM_OPT_CARRY_ALL, nullptr), 0);
    }
    return d;
}

}  // namespace

// Private tags of a BigTIFF page: a text inside the 8-byte field, a LONG
// array outside it and a SHORT; read as values, then carried by the page
// copy into classic TIFF and into BigTIFF unchanged. A tag that names a
// sub-directory is refused there (293), never handed out as a number.
TEST_F(BigTiffRead, TagsAreReadAndCarriedBothWays) {
    for (bool be : {false, true}) {
        SCOPED_TRACE(be ? "MM" : "II");
        big_file f(be);
        const bytes strip = pattern(128, 5);
        f.at(4096, strip);
        auto entries = gray_entries(f, 16, 8, {4096}, {128}, 8);
        // The tags with their values in one byte order.
        auto tags_in = [](bool order_be) {
            big_file o(order_be);
            bytes longs;
            for (uint32_t v : {1u, 2u, 3u, 4u, 0xDEADBEEFu}) o.put(longs, v, 4);
            return std::vector<tag_value>{{65000, 2, 6, {'i', 'n', 'n', 'e', 'r', 0}},
                                          {65001, 4, 5, longs},
                                          {65002, 3, 1, o.num(7, 2)}};
        };
        const std::vector<tag_value> want = tags_in(be);
        for (const tag_value &t : want) entries.push_back({t.tag, t.type, t.count, t.value});
        f.dir(16, entries, 0);
        const std::string path = dir_.file("tags.tif");
        ASSERT_TRUE(f.write(path));
        int32_t code = 0;
        int src = open_carrying(path, 0);
        ASSERT_GT(src, 0);
        EXPECT_EQ(page_tags(src, 1, &code), want);
        EXPECT_EQ(code, 0);
        for (bool to_big : {false, true}) {
            SCOPED_TRACE(to_big ? "to BigTIFF" : "to classic");
            const std::string out = dir_.file(std::string(be ? "mm" : "ii") + (to_big ? "-big.tif" : ".tif"));
            int dst = open_carrying(out, -1);
            ASSERT_GT(dst, 0);
            if (to_big) {
                ASSERT_EQ(lumopts(dst, 1, LUM_OPT_BIGTIFF_CREATE, nullptr), 0);
            }
            EXPECT_EQ(lumcpypgs(src, 1, 1, dst), 0);
            EXPECT_EQ(lumclose(dst), 0);
            int back = open_carrying(out, 0);
            ASSERT_GT(back, 0);
            int32_t big = -1;
            EXPECT_EQ(lumopts(back, 1, LUM_OPT_BIGTIFF, &big), 0);
            EXPECT_EQ(big, to_big ? 1 : 0);
            // Values come in the new file's byte order, little-endian here.
            EXPECT_EQ(page_tags(back, 1, &code), tags_in(false));
            EXPECT_EQ(lumclose(back), 0);
            EXPECT_EQ(read_all_pages(out).whole, std::vector<bytes>{strip});
#ifdef LUM_HAVE_LIBTIFF
            EXPECT_EQ(libtiff_raw_strips(out), std::vector<std::vector<bytes>>{{strip}});
#endif
        }
        EXPECT_EQ(lumclose(src), 0);

        entries.push_back({34665, 18, 1, f.num(4096 + 128, 8)});
        f.dir(16, entries, 0);
        f.dir(4096 + 128, {f.sh(65003, 1)}, 0);
        ASSERT_TRUE(f.write(path));
        src = open_carrying(path, 0);
        ASSERT_GT(src, 0);
        EXPECT_TRUE(page_tags(src, 1, &code).empty());
        EXPECT_EQ(code, int32_t(LUM_E_NOT_SUPPORTED));
        EXPECT_EQ(lumclose(src), 0);
    }
}
