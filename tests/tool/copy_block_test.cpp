// lumtool copy between TIFF and block files as whole processes: multi-page
// TIFF files made by libtiff's and netpbm's tools go to a block file and back,
// and libtiff decodes the result to the source's pixels on every page; the
// stored bytes and the description fields a block page keeps come through
// unchanged. Pages a block page cannot hold are refused by file and page,
// and nothing is left under the target.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_files.h"
#include "tiff/write_helpers.h"
#include "tool/tool_run.h"

namespace {

using namespace write_test;
using namespace lum_test;

const std::string kSamples = std::string(LUM_SOURCE_DIR) + "/samples/";

// One page as the library describes it, with its stored bytes (every strip,
// in order).
struct lum_page {
    image_info info{};
    uint32_t strips = 0;
    bytes data;
};

std::vector<lum_page> lum_pages(const std::string &path, int32_t *format = nullptr) {
    std::vector<lum_page> pages;
    int32_t f = 0, n = 0;
    errno = 0;
    int d = lumopen(path.c_str(), 0, &f, &n);
    EXPECT_GT(d, 0) << path << ": " << errno;
    if (d <= 0) return pages;
    if (format) *format = f;
    for (int32_t p = 1; p <= n; p++) {
        lum_page page;
        std::vector<uint32_t> sizes_buf(4096);
        size_info sizes{};
        sizes.strip_capacity = uint32_t(sizes_buf.size());
        sizes.strip_sizes = sizes_buf.data();
        EXPECT_EQ(lumgeti(d, uint16_t(p), &page.info, &sizes), 0) << path << " page " << p;
        page.strips = sizes.strip_total;
        EXPECT_EQ(lumopts(d, 1, LUM_OPT_STRIP_READ, nullptr), 0);
        for (uint32_t s = 0; s < sizes.strip_total; s++) {
            bytes strip(sizes_buf[s]);
            int32_t remaining = 0;
            if (strip.empty()) continue;
            EXPECT_EQ(lumread(d, strip.data(), 0, uint32_t(strip.size()), &remaining, uint16_t(s + 1)),
                      int32_t(strip.size()))
                << path << " page " << p << " strip " << s + 1;
            page.data.insert(page.data.end(), strip.begin(), strip.end());
        }
        EXPECT_EQ(lumopts(d, 0, LUM_OPT_STRIP_READ, nullptr), 0);
        page.info.text_fields = nullptr;
        pages.push_back(page);
    }
    EXPECT_EQ(lumclose(d), 0);
    return pages;
}

// The fields a block page keeps, equal in both records; image types are
// compared by the caller (a block page says "bilevel", TIFF "zero is white").
void expect_kept_fields(const image_info &a, const image_info &b, const std::string &where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.x_res_num * b.x_res_den, b.x_res_num * a.x_res_den);
    EXPECT_EQ(a.y_res_num * b.y_res_den, b.y_res_num * a.y_res_den);
    EXPECT_EQ(a.res_unit, b.res_unit);
    EXPECT_EQ(a.bits_per_sample[0], b.bits_per_sample[0]);
    EXPECT_EQ(a.samples_per_pixel, b.samples_per_pixel);
    EXPECT_EQ(a.compression, b.compression);
    EXPECT_EQ(a.fill_order, b.fill_order);
    EXPECT_EQ(a.compression_param.value, b.compression_param.value);
    EXPECT_EQ(a.rotation, b.rotation);
    EXPECT_EQ(a.mirrored, b.mirrored);
}

#ifdef LUM_HAVE_LIBTIFF
// Every page as libtiff decodes it: the whole image, row after row, however
// it is cut into strips.
struct pixels {
    uint32_t width = 0, height = 0;
    uint16_t photometric = 0;
    bytes rows;
};

std::vector<pixels> decode_pixels(const std::string &path, std::string *messages) {
    libtiff_messages().clear();
    TIFFErrorHandler old_warn = TIFFSetWarningHandler(collect);
    TIFFErrorHandler old_err = TIFFSetErrorHandler(collect);
    std::vector<pixels> pages;
    if (TIFF *t = TIFFOpen(path.c_str(), "r")) {
        do {
            pixels p;
            TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
            TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
            TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &p.photometric);
            const size_t want = size_t(TIFFScanlineSize(t)) * p.height;
            const tmsize_t strip_bytes = TIFFStripSize(t);
            for (tstrip_t s = 0; s < TIFFNumberOfStrips(t) && p.rows.size() < want; s++) {
                bytes b(static_cast<size_t>(strip_bytes));
                tmsize_t got = TIFFReadEncodedStrip(t, s, b.data(), strip_bytes);
                if (got <= 0) break;
                p.rows.insert(p.rows.end(), b.begin(), b.begin() + got);
            }
            EXPECT_EQ(p.rows.size() >= want, true) << path << " page " << pages.size() + 1;
            p.rows.resize(want);
            pages.push_back(p);
        } while (TIFFReadDirectory(t));
        TIFFClose(t);
    }
    TIFFSetWarningHandler(old_warn);
    TIFFSetErrorHandler(old_err);
    if (messages) *messages = libtiff_messages();
    return pages;
}

// The pages of the sources, in order, decode as the pages of copy.
void expect_same_images(const std::vector<std::string> &sources, const std::string &copy) {
    std::vector<pixels> want;
    for (const std::string &s : sources) {
        std::string m;
        auto pages = decode_pixels(s, &m);
        ASSERT_FALSE(pages.empty()) << s << ": " << m;
        want.insert(want.end(), pages.begin(), pages.end());
    }
    std::string m;
    auto got = decode_pixels(copy, &m);
    EXPECT_EQ(m, "") << copy;
    ASSERT_EQ(got.size(), want.size()) << copy;
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        EXPECT_EQ(got[i].width, want[i].width);
        EXPECT_EQ(got[i].height, want[i].height);
        EXPECT_EQ(got[i].photometric, want[i].photometric);
        EXPECT_FALSE(want[i].rows.empty());
        EXPECT_TRUE(got[i].rows == want[i].rows) << "pixels differ";
    }
}
#endif

class ToolCopyBlock : public ::testing::Test {
protected:
    // Runs a shell script in the scratch directory; the test is skipped
    // (failed under CI) when one of its tools is not installed.
    bool make(const std::string &script, const std::vector<const char *> &tools) {
        for (const char *tool : tools)
            if (access(tool, X_OK) != 0) {
                missing_ = tool;
                return false;
            }
        int status = 0;
        std::string out = run("cd " + q(dir_.path()) + " && set -e && " + script, &status);
        EXPECT_EQ(status, 0) << script << "\n" << out;
        return status == 0;
    }
    void skip_or_fail() {
        if (lum_test::tool_required()) FAIL() << "tool missing in CI: " << missing_;
        GTEST_SKIP() << "tool not installed: " << missing_;
    }
    std::string f(const std::string &name) const { return dir_.file(name); }

    lum_test::scratch_dir dir_;
    std::string missing_;
};

const std::vector<const char *> kTools = {"/usr/bin/pbmtext", "/usr/bin/pnmpad", "/usr/bin/pnmcat",
                                          "/usr/bin/pgmnoise", "/usr/bin/pgmtopbm", "/usr/bin/pnmtotiff",
                                          "/usr/bin/tiffcp", "/usr/bin/tiffset"};

// Pages of different sizes whose pixels tell them apart: a letter page with
// a band of noise (over 256 KiB of G4 data, so several chunks), a fax-sized
// text at fax resolutions, a page of noise turned by Orientation 6, and in
// a second file (big-endian, least significant bit first) two small texts.
constexpr const char *kMakeG4 =
    "pbmtext 'Dear reader, the first page' | pnmpad -width 1728 -height 1200 > top.pbm\n"
    "pgmnoise 1728 1000 | pgmtopbm -threshold -value 0.5 > band.pbm\n"
    "pnmcat -tb top.pbm band.pbm | pnmtotiff -miniswhite -xresolution 200 -yresolution 200 > letter.tif\n"
    "pbmtext 'page two' | pnmtotiff -miniswhite -xresolution 204 -yresolution 196 > two.tif\n"
    "pgmnoise 800 600 | pgmtopbm -threshold -value 0.6 | pnmtotiff -miniswhite > three.tif\n"
    "pbmtext 'four' | pnmtotiff -miniswhite -xresolution 300 -yresolution 300 > four.tif\n"
    "pbmtext 'and the fifth page' | pnmtotiff -miniswhite > five.tif\n"
    "tiffcp -c g4 -r 100000 letter.tif two.tif three.tif a.tif\n"
    "tiffset -d 2 -s 274 6 a.tif\n"
    "tiffcp -B -f lsb2msb -c g4 -r 100000 four.tif five.tif b.tif\n";

#ifdef LUM_HAVE_LIBTIFF
TEST_F(ToolCopyBlock, G4PagesToBlockAndBackKeepPixelsAndDescription) {
    if (!make(kMakeG4, kTools)) return skip_or_fail();
    const std::string a = f("a.tif"), b = f("b.tif"), blk = f("doc.blk"), back = f("back.tif");
    tool_result r = lumtool("copy --format block " + q(a) + " " + q(b) + " " + q(blk));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    r = lumtool("copy " + q(blk) + " " + q(back));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(hidden_files(dir_.path()), 0);
    expect_same_images({a, b}, back);
    EXPECT_EQ(tool_complaints(back), "");

    std::vector<lum_page> source = lum_pages(a), more = lum_pages(b);
    source.insert(source.end(), more.begin(), more.end());
    int32_t format = 0;
    std::vector<lum_page> block = lum_pages(blk, &format), tiff = lum_pages(back);
    EXPECT_EQ(format, LUM_FORMAT_BLOCK);
    ASSERT_EQ(source.size(), 5u);
    ASSERT_EQ(block.size(), 5u);
    ASSERT_EQ(tiff.size(), 5u);
    EXPECT_EQ(source[0].info.x_res_num, 200u);
    EXPECT_EQ(source[1].info.y_res_num, 196u);
    EXPECT_EQ(source[2].info.rotation, 270u);
    EXPECT_EQ(source[2].info.mirrored, 1u);
    EXPECT_EQ(source[3].info.fill_order, 2u);
    EXPECT_GT(source[0].data.size(), 256u * 1024) << "the letter page should take several chunks";
    for (size_t i = 0; i < source.size(); i++) {
        const std::string where = "page " + std::to_string(i + 1);
        EXPECT_EQ(source[i].strips, 1u) << where;
        EXPECT_EQ(source[i].info.image_type, uint32_t(LUM_TYPE_BILEVEL_WHITE)) << where;
        expect_kept_fields(source[i].info, block[i].info, where + " of the block file");
        EXPECT_EQ(block[i].info.image_type, uint32_t(LUM_TYPE_BILEVEL)) << where;
        EXPECT_EQ(block[i].info.x_res_den, 1u) << where;
        EXPECT_TRUE(block[i].data == source[i].data) << where << ": block data differ";
        // Chunks are whole blocks.
        EXPECT_EQ(block[i].info.max_strip_bytes % 4096, 0u) << where;
        expect_kept_fields(source[i].info, tiff[i].info, where + " of the TIFF copy");
        EXPECT_EQ(tiff[i].info.image_type, uint32_t(LUM_TYPE_BILEVEL_WHITE)) << where;
        EXPECT_EQ(tiff[i].strips, 1u) << where;
        EXPECT_TRUE(tiff[i].data == source[i].data) << where << ": TIFF data differ";
    }
    // The block copy of a block file is the same pages again.
    const std::string blk2 = f("again.blk");
    r = lumtool("copy --format block " + q(blk) + " " + q(blk2));
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<lum_page> again = lum_pages(blk2);
    ASSERT_EQ(again.size(), block.size());
    for (size_t i = 0; i < again.size(); i++) {
        expect_kept_fields(block[i].info, again[i].info, "page " + std::to_string(i + 1) + " again");
        EXPECT_TRUE(again[i].data == block[i].data) << "page " << i + 1;
    }

    // info names a block page's own words: its data type code (2: G4 most
    // significant bit first, 5: least significant first) and chunk size.
    r = lumtool("info " + q(blk));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("    data type code     2, chunks of " +
                            std::to_string(block[1].info.max_strip_bytes) + " bytes\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("    data type code     5, chunks of 4096 bytes\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("    strips "), std::string::npos) << r.output;
    r = lumtool("info " + q(back));
    EXPECT_NE(r.output.find("    strips             1, rows per strip 2200,"), std::string::npos)
        << r.output;
}

// Two modified Huffman pages (libtiff's CCITT RLE) of three strips each;
// the pixel pattern differs by page and strip.
void write_mh_pages(const std::string &path) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (uint32_t page = 0; page < 2; page++) {
        const uint32_t width = 64 + 40 * page, row = (width + 7) / 8, rows = 7;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 3 * rows - 1);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTRLE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows);
        bytes strip(size_t(row) * rows);
        for (uint32_t s = 0; s < 3; s++) {
            for (size_t i = 0; i < strip.size(); i++) strip[i] = uint8_t(i * 13 + s * 7 + page * 5);
            const tmsize_t n = tmsize_t(row) * (s == 2 ? rows - 1 : rows);
            ASSERT_EQ(TIFFWriteEncodedStrip(t, s, strip.data(), n), n);
        }
        ASSERT_EQ(TIFFWriteDirectory(t), 1);
    }
    TIFFClose(t);
}

// Uncompressed, PackBits, modified Huffman and 1-D G3 rows are coded on
// their own: the strips of such a page join into the one stream of a block
// page, which libtiff decodes, back in TIFF, to the same rows.
TEST_F(ToolCopyBlock, StripsOfRowCodedPagesAreJoined) {
    struct join_case {
        const char *name;
        const char *tiffcp;  // options; none: modified Huffman written by libtiff
        uint32_t compression, fill_order, options;
        int data_type;
    };
    const join_case cases[] = {
        {"none", "-c none -r 7", LUM_COMP_NONE, 1, 0, 6},
        {"packbits", "-B -c packbits -r 9", LUM_COMP_PACKBITS, 1, 0, 64},
        {"g3", "-c g3 -r 13", LUM_COMP_CCITT_T4, 1, LUM_CCITT_EOL, 13},
        {"g3_fill_lsb", "-B -c g3:fill -f lsb2msb -r 5", LUM_COMP_CCITT_T4, 2,
         LUM_CCITT_EOL | LUM_CCITT_FILL_BITS, 9},
        {"mh", nullptr, LUM_COMP_CCITT_MH, 1, LUM_CCITT_FILL_BITS, 15},
    };
    if (!make("pbmtext 'rows coded on their own' | pnmtotiff -miniswhite > s1.tif\n"
              "pgmnoise 203 97 | pgmtopbm -threshold -value 0.7 | pnmtotiff -miniswhite > s2.tif\n",
              kTools))
        return skip_or_fail();
    for (const join_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = f(std::string(c.name) + ".tif"), blk = f(std::string(c.name) + ".blk"),
                          back = f(std::string(c.name) + "_back.tif");
        if (c.tiffcp) ASSERT_TRUE(make(std::string("tiffcp ") + c.tiffcp + " s1.tif s2.tif " + q(src), kTools));
        else write_mh_pages(src);
        tool_result r = lumtool("copy --format block " + q(src) + " " + q(blk));
        ASSERT_EQ(r.status, 0) << r.output;
        r = lumtool("copy " + q(blk) + " " + q(back));
        ASSERT_EQ(r.status, 0) << r.output;
        expect_same_images({src}, back);
        EXPECT_EQ(tool_complaints(back), "");
        std::vector<lum_page> source = lum_pages(src), block = lum_pages(blk), tiff = lum_pages(back);
        ASSERT_EQ(source.size(), 2u);
        ASSERT_EQ(block.size(), 2u);
        ASSERT_EQ(tiff.size(), 2u);
        for (size_t i = 0; i < 2; i++) {
            const std::string where = "page " + std::to_string(i + 1);
            EXPECT_GT(source[i].strips, 1u) << where;
            EXPECT_EQ(source[i].info.compression, c.compression) << where;
            EXPECT_EQ(source[i].info.fill_order, c.fill_order) << where;
            EXPECT_EQ(source[i].info.compression_param.value, c.options) << where;
            expect_kept_fields(source[i].info, block[i].info, where + " of the block file");
            EXPECT_EQ(block[i].info.strip_count, uint32_t(c.data_type)) << where;
            EXPECT_EQ(block[i].strips, 1u) << where;
            EXPECT_TRUE(block[i].data == source[i].data) << where << ": the strips, joined";
            expect_kept_fields(source[i].info, tiff[i].info, where + " of the TIFF copy");
            EXPECT_EQ(tiff[i].strips, 1u) << where;
            EXPECT_TRUE(tiff[i].data == source[i].data) << where;
        }
    }
}

// Two uncompressed 16 x 4 pages of two strips; the second page's first
// strip is a byte longer than its rows. libtiff reads only the rows it needs
// from a strip; joined, that byte would shift every later row.
void write_padded_strips(const std::string &path) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (tmsize_t pad : {0, 1}) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 4);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
        uint8_t first[] = {1, 2, 3, 4, 0xEE}, second[] = {5, 6, 7, 8};
        ASSERT_EQ(TIFFWriteRawStrip(t, 0, first, 4 + pad), 4 + pad);
        ASSERT_EQ(TIFFWriteRawStrip(t, 1, second, 4), 4);
        ASSERT_EQ(TIFFWriteDirectory(t), 1);
    }
    TIFFClose(t);
}

// A one-page uncompressed little-endian bilevel TIFF (zero is white), laid
// out by hand: resolutions {x num, x den, y num, y den} in inches, one strip
// of `strip` bytes at offset 4096 holding `data`; the rest of a larger strip
// is a hole in a sparse file.
std::string write_hand_tiff(const std::string &path, uint32_t width, uint32_t height,
                            const std::vector<uint32_t> &res, const bytes &data, uint32_t strip) {
    bytes f(4096, 0);
    auto put16 = [&](size_t at, uint32_t v) {
        f[at] = uint8_t(v);
        f[at + 1] = uint8_t(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    f[0] = f[1] = 'I';
    put16(2, 42);
    put32(4, 8);
    const uint32_t entries[][3] = {{256, 4, width}, {257, 4, height}, {258, 3, 1},    {259, 3, 1},
                                   {262, 3, 0},     {273, 4, 4096},   {277, 3, 1},    {278, 4, height},
                                   {279, 4, strip}, {282, 5, 200},    {283, 5, 208},  {296, 3, 2}};
    const size_t n = sizeof entries / sizeof entries[0];
    put16(8, uint32_t(n));
    for (size_t i = 0; i < n; i++) {
        const size_t at = 10 + 12 * i;
        put16(at, entries[i][0]);
        put16(at + 2, entries[i][1]);
        put32(at + 4, 1);
        put32(at + 8, entries[i][2]);
    }
    for (size_t i = 0; i < 4; i++) put32(200 + 4 * i, res[i]);
    f.insert(f.end(), data.begin(), data.end());
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(f.data()), std::streamsize(f.size()));
    }
    std::filesystem::resize_file(path, 4096 + uint64_t(strip));
    return path;
}

// Each page the block format cannot hold exactly, as the second page of its
// file after one it can: refused by file and page with exit status 1, and
// neither DST nor a temporary file left, though the first page was written.
TEST_F(ToolCopyBlock, RefusalsNameFileAndPageAndLeaveNothing) {
    struct refusal_case {
        const char *name;
        const char *script;  // makes bad.tif from good.tif and the .pbm files
        const char *text;
    };
    const refusal_case cases[] = {
        {"black is zero", "pnmtotiff page.pbm > g.tif && tiffcp -c g4 -r 100000 good.tif g.tif bad.tif",
         "a bilevel page with black as zero would come back inverted (block pages are white as zero)"},
        {"gray", "pgmnoise 40 30 | pnmtotiff > g.tif && tiffcp good.tif g.tif bad.tif",
         "image type 11 (grayscale, zero is black): a block page holds bilevel images, white as zero"},
        {"G4 in strips", "tiffcp -c g4 -r 8 w.tif g.tif && tiffcp good.tif g.tif bad.tif",
         "4 strips of compression 4 (CCITT T.6): separately coded strips cannot be joined into the "
         "one stream of a block page"},
        {"2-D G3", "tiffcp -c g3:2d -r 100000 w.tif g.tif && tiffcp good.tif g.tif bad.tif",
         "a 2-D coded G3 page: a block page's data type code has no 2-D option"},
        {"G3 uncompressed mode", "tiffcp -c g3 -r 100000 w.tif g.tif && tiffset -s 292 2 g.tif && "
                                 "tiffcp good.tif g.tif bad.tif",
         "compression 3 (CCITT T.4) with parameter 0xa: a block page keeps none of the options 0x2"},
        {"LZW", "tiffcp -c lzw w.tif g.tif && tiffcp good.tif g.tif bad.tif",
         "compression 5 (LZW) has no block data type code"},
        {"centimetres", "cp w.tif g.tif && tiffset -s 282 80 g.tif && tiffset -s 283 80 g.tif && "
                        "tiffset -s 296 3 g.tif && tiffcp good.tif g.tif bad.tif",
         "resolution unit 3 (centimetre): a block page gives dots per inch"},
        {"fractional resolution", "cp w.tif g.tif && tiffset -s 282 200.5 g.tif && tiffcp good.tif g.tif bad.tif",
         "resolution 401/2 x 0/1: a block page gives whole dots per inch up to 65535"},
        {"reduced resolution", "cp w.tif g.tif && tiffset -s 254 1 g.tif && tiffcp good.tif g.tif bad.tif",
         "subfile type 1 (reduced resolution): a block page is a full image"},
        {"padded strip", "cp padded.tif bad.tif",
         "strip 1 holds 5 bytes, not its rows' 4: the strips cannot be joined into one stream"},
    };
    if (!make("pbmtext 'a page' > page.pbm && pnmtotiff -miniswhite page.pbm > w.tif && "
              "tiffcp -c g4 -r 100000 w.tif good.tif",
              kTools))
        return skip_or_fail();
    write_padded_strips(f("padded.tif"));
    const std::string dst = f("out.blk"), existing = f("existing.blk");
    const bytes kept = {0x80, 0x45, 1, 2};
    for (const refusal_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(f("bad.tif"));
        std::filesystem::remove(f("g.tif"));
        ASSERT_TRUE(make(c.script, kTools));
        const std::string bad = f("bad.tif");
        tool_result r = lumtool("copy --format block " + q(bad) + " " + q(dst));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "lumtool: " + bad + ": page 2: " + c.text + "\n");
        EXPECT_FALSE(std::filesystem::exists(dst));
        EXPECT_EQ(hidden_files(dir_.path()), 0) << "a temporary file was left";
        // The refused file after one that copies well, over a file kept
        // with --force: the old file stays as it was.
        dir_.write("existing.blk", kept);
        r = lumtool("copy --format block --force " + q(f("good.tif")) + " " + q(bad) + " " + q(existing));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "lumtool: " + bad + ": page 2: " + c.text + "\n");
        EXPECT_EQ(lum_test::read_all(existing), kept);
        EXPECT_EQ(hidden_files(dir_.path()), 0);
    }
    // A page of another format. (Until its reader describes GIF pages the
    // description fails first; either way the page is named.)
    const std::string gif = kSamples + "gray.gif";
    tool_result r = lumtool("copy --format block " + q(f("good.tif")) + " " + q(gif) + " " + q(dst));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.rfind("lumtool: " + gif + ": page 1: ", 0), 0u) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dst));
    EXPECT_EQ(hidden_files(dir_.path()), 0);
    // A strip larger than a block file (a sparse file: nothing is read).
    const std::string big = write_hand_tiff(f("big.tif"), 8192, 8192, {200, 1, 200, 1}, {}, 70u << 20);
    r = lumtool("copy --format block " + q(big) + " " + q(dst));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "lumtool: " + big + ": page 1: 73400320 bytes of data: more than a block file holds\n");
    EXPECT_FALSE(std::filesystem::exists(dst));
    // A source that is not there, after pages already written.
    r = lumtool("copy --format block " + q(f("good.tif")) + " " + q(f("none.tif")) + " " + q(dst));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output.rfind("lumtool: " + f("none.tif") + ": ", 0), 0u) << r.output;
    EXPECT_NE(r.output.find("(error 2)"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dst));
    EXPECT_EQ(hidden_files(dir_.path()), 0);
    // What was refused above copies to TIFF, untouched by the block target.
    r = lumtool("copy " + q(f("bad.tif")) + " " + q(f("bad_copy.tif")));
    EXPECT_EQ(r.status, 0) << r.output;
}

// 130 G4 pages, each its own width and pattern, written by libtiff: past
// the 127 pages the block file's header directory holds, so the order is
// kept across its continuation block both ways.
TEST_F(ToolCopyBlock, PagesPastTheHeaderDirectoryKeepTheirOrder) {
    const std::string src = f("many.tif"), blk = f("many.blk"), back = f("many_back.tif");
    TIFF *t = TIFFOpen(src.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (uint32_t page = 0; page < 130; page++) {
        const uint32_t width = 40 + page, height = 20, row = (width + 7) / 8;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        bytes rows(size_t(row) * height);
        for (size_t i = 0; i < rows.size(); i++) rows[i] = uint8_t((i / row + page) % 3 == 0 ? i * 11 : 0);
        ASSERT_EQ(TIFFWriteEncodedStrip(t, 0, rows.data(), tmsize_t(rows.size())), tmsize_t(rows.size()));
        ASSERT_EQ(TIFFWriteDirectory(t), 1);
    }
    TIFFClose(t);
    tool_result r = lumtool("copy --format block " + q(src) + " " + q(blk));
    ASSERT_EQ(r.status, 0) << r.output;
    r = lumtool("copy " + q(blk) + " " + q(back));
    ASSERT_EQ(r.status, 0) << r.output;
    expect_same_images({src}, back);
    std::vector<lum_page> source = lum_pages(src), block = lum_pages(blk);
    ASSERT_EQ(block.size(), 130u);
    for (size_t i = 0; i < block.size(); i++) {
        EXPECT_EQ(block[i].info.width, 40 + i);
        EXPECT_TRUE(block[i].data == source[i].data) << "page " << i + 1;
    }
}

// A resolution the block page holds as whole dots per inch once reduced
// (400/2, 300/3), and a page of exactly one 4096-byte chunk, whose last
// write must still carry data.
TEST_F(ToolCopyBlock, ReducedResolutionAndAPageOfOneWholeChunk) {
    bytes data(4096);
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 37 + i / 512);
    const std::string src = write_hand_tiff(f("exact.tif"), 256, 128, {400, 2, 300, 3}, data, 4096);
    const std::string blk = f("exact.blk"), back = f("exact_back.tif");
    tool_result r = lumtool("copy --format block " + q(src) + " " + q(blk));
    ASSERT_EQ(r.status, 0) << r.output;
    r = lumtool("copy " + q(blk) + " " + q(back));
    ASSERT_EQ(r.status, 0) << r.output;
    expect_same_images({src}, back);
    std::vector<lum_page> source = lum_pages(src), block = lum_pages(blk), tiff = lum_pages(back);
    ASSERT_EQ(block.size(), 1u);
    ASSERT_EQ(tiff.size(), 1u);
    EXPECT_EQ(block[0].info.x_res_num, 200u);
    EXPECT_EQ(block[0].info.y_res_num, 100u);
    EXPECT_EQ(block[0].info.max_strip_bytes, 4096u);
    EXPECT_TRUE(block[0].data == data);
    EXPECT_EQ(tiff[0].info.x_res_num, 200u);
    EXPECT_EQ(tiff[0].info.x_res_den, 1u);
    EXPECT_EQ(tiff[0].info.y_res_num, 100u);
    expect_kept_fields(source[0].info, tiff[0].info, "the TIFF copy");
    EXPECT_TRUE(tiff[0].data == data);
}
#endif

TEST_F(ToolCopyBlock, UsageNamesTheBlockFormat) {
    tool_result r = lumtool("copy --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("--format tiff|bigtiff|block|"), std::string::npos) << r.output;
    r = lumtool("copy --format block only.tif");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("usage: lumtool copy"), std::string::npos) << r.output;
}

}  // namespace
