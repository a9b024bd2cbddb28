// The BMP, PCX and DCX targets of lumtool copy, driven as the copy command
// drives them: uncompressed TIFF pages made by libtiff's tools and
// ImageMagick come out as pages that decode to the same pixels as the
// source, and pages that cannot be carried across are refused by name.
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/raster_files.h"
// The targets are part of lumtool; built in here so that they can be driven
// without the command around them.
#include "../../tool/copy_raster.cpp"
#include "../../tool/names.cpp"

namespace raster_test {
namespace {

// Copies every page of the sources into a new file of the format; the
// refusals, in order.
std::vector<std::string> copy_pages(const std::string &target, int32_t format, const std::vector<std::string> &sources) {
    std::vector<std::string> refused;
    int out = lumcreat(target.c_str(), &format);
    EXPECT_GT(out, 0);
    auto t = lumtool::make_raster_target(out, format);
    for (const std::string &src : sources) {
        int32_t f = 0, pages = 0;
        int d = lumopen(src.c_str(), 0, &f, &pages);
        EXPECT_GT(d, 0) << src;
        for (int p = 1; p <= pages; p++) {
            lumtool::SourcePage page;
            page.file = src.c_str();
            page.descriptor = d;
            page.number = unsigned(p);
            EXPECT_EQ(lumgeti(d, uint16_t(p), &page.info, &page.sizes), 0);
            const std::string why = t->refusal(page);
            if (!why.empty()) {
                refused.push_back(why);
                continue;
            }
            EXPECT_EQ(t->put_page(page), 0) << src << " page " << p;
        }
        EXPECT_EQ(lumclose(d), 0);
    }
    EXPECT_EQ(t->finish(), 0);
    return refused;
}

class CopyTargets : public RasterTest {
protected:
    void SetUp() override {
        RasterTest::SetUp();
        REQUIRE_TOOL("/usr/bin/tiffcp");
        REQUIRE_TOOL("/usr/bin/convert");
        REQUIRE_TOOL("pillow");
        make("src", "pgmramp -lr 61 37 > r.pgm && pgmramp -tb 61 37 > g.pgm && pgmramp -diagonal 61 37 > b.pgm && "
                    "rgb3toppm r.pgm g.pgm b.pgm > rgb.ppm && pbmtext -builtin fixed copy > bw.pbm && "
                    "convert rgb.ppm -compress none rgb.tif && "
                    "convert rgb.ppm -colors 16 -type Palette -depth 4 -compress none p4.tif && "
                    "convert rgb.ppm -colors 200 -type Palette -compress none p8.tif && "
                    "convert r.pgm -compress none g8.tif && "
                    "pnmtotiff -miniswhite bw.pbm > bw_white.tif && pnmtotiff -minisblack bw.pbm > bw_black.tif && "
                    "tiffcp -c none bw_white.tif bw.tif && tiffcp -c lzw rgb.tif lzw.tif && touch src");
    }
    // The source page as Pillow decodes it.
    rgb_image pillow_of(const std::string &path, uint32_t page = 0) {
        rgb_image img;
        EXPECT_EQ(decode(decoder::pillow, dir_.path(), path, page, &img), "");
        return img;
    }
};

TEST_F(CopyTargets, UncompressedTiffPagesDecodeAlike) {
    for (const char *name : {"rgb", "p4", "p8", "g8", "bw", "bw_black"}) {
        for (auto [format, ext] : {std::pair{LUM_FORMAT_BMP, ".bmp"}, std::pair{LUM_FORMAT_PCX, ".pcx"}}) {
            SCOPED_TRACE(std::string(name) + ext);
            const std::string src = dir_.file(std::string(name) + ".tif");
            const std::string dst = dir_.file(std::string("out_") + name + ext);
            EXPECT_TRUE(copy_pages(dst, format, {src}).empty());
            rgb_image want = pillow_of(src), got = pillow_of(dst);
            EXPECT_EQ(got.width, want.width);
            EXPECT_EQ(got.height, want.height);
            EXPECT_TRUE(got.rgb == want.rgb);
            if (format == LUM_FORMAT_BMP || std::string(name).substr(0, 2) != "bw") {
                rgb_image other;
                ASSERT_EQ(decode(decoder::netpbm, dir_.path(), dst, 0, &other), "");
                EXPECT_TRUE(other.rgb == want.rgb) << "netpbm";
            }
        }
    }
}

TEST_F(CopyTargets, MultiPageTiffBecomesOneDcxAndRefusalsNameTheReason) {
    make("multi.tif", "tiffcp rgb.tif p8.tif bw.tif lzw.tif g8.tif multi.tif");
    const std::string dst = dir_.file("out.dcx");
    const std::vector<std::string> refused = copy_pages(dst, LUM_FORMAT_DCX, {dir_.file("multi.tif")});
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0], "stored data is compressed (compression 5, LZW): DCX pages are carried across uncompressed only");
    const char *kept[] = {"rgb.tif", "p8.tif", "bw.tif", "g8.tif"};
    for (uint32_t k = 0; k < 4; k++) {
        SCOPED_TRACE(kept[k]);
        rgb_image want = pillow_of(dir_.file(kept[k]));
        rgb_image got;
        ASSERT_EQ(decode(decoder::imagemagick, dir_.path(), dst, k, &got), "");
        EXPECT_EQ(got.width, want.width);
        // ImageMagick sees bilevel PCX pages inverted (see the writer tests).
        if (k == 2)
            for (uint8_t &v : got.rgb) v = uint8_t(255 - v);
        EXPECT_TRUE(got.rgb == want.rgb);
    }
    // A single-page target takes one page and refuses the next.
    const std::vector<std::string> one = copy_pages(dir_.file("two.pcx"), LUM_FORMAT_PCX, {dir_.file("rgb.tif"), dir_.file("g8.tif")});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], "PCX holds one page (DCX holds many)");
}

}  // namespace
}  // namespace raster_test

namespace raster_test {
namespace {

// The whole command: lumtool copy --format bmp|pcx|dcx.
TEST_F(CopyTargets, LumtoolCopyWritesEachFormat) {
    make("lib.tif", "tiffcp -c none p8.tif lib.tif");
    auto copy = [&](const std::string &args, std::string *out) {
        bool ok = false;
        *out = run_in(dir_.path(), "s=0; " + std::string(LUMTOOL_PATH) + " copy " + args + " 2>&1 || s=$?; echo \"status=$s\"", ok);
        const size_t at = out->rfind("status=");
        return at == std::string::npos ? -1 : std::stoi(out->substr(at + 7));
    };
    std::string out;
    for (const char *format : {"bmp", "pcx"}) {
        SCOPED_TRACE(format);
        const std::string dst = std::string("lib.") + format;
        ASSERT_EQ(copy(std::string("--format ") + format + " lib.tif " + dst, &out), 0) << out;
        rgb_image got = pillow_of(dir_.file(dst)), want = pillow_of(dir_.file("lib.tif"));
        EXPECT_TRUE(got.rgb == want.rgb);
    }
    ASSERT_EQ(copy("--format dcx rgb.tif lib.tif g8.tif all.dcx", &out), 0) << out;
    int32_t format = 0, pages = 0;
    int d = lumopen(dir_.file("all.dcx").c_str(), 0, &format, &pages);
    ASSERT_GT(d, 0);
    EXPECT_EQ(format, LUM_FORMAT_DCX);
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(lumclose(d), 0);
    // A page it cannot carry: the file and page are named, nothing is made.
    EXPECT_EQ(copy("--format pcx lzw.tif bad.pcx", &out), 1);
    EXPECT_NE(out.find("lumtool: lzw.tif: page 1: stored data is compressed"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("bad.pcx")));
}

}  // namespace
}  // namespace raster_test
