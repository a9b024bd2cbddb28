// Pages of files made by real tools, copied with lumputi/lumwrite and
// extracted with lumxtrct, decode with libtiff to exactly the pixels of
// their source pages; tiffinfo and tiffdump read the copies without a word.
#include <gtest/gtest.h>

#include <string>

#include "frame/frame_fixture.h"
#include "interop/corpus.h"
#include "tiff/write_helpers.h"

#ifdef LUM_HAVE_LIBTIFF

namespace {

using namespace write_test;

class WriteInterop : public lum_test::FrameTest, public ::testing::WithParamInterface<const char *> {};

// uncompressed, G3 1-D and 2-D, G4, LZW with and without predictor,
// PackBits, one strip and several, II and MM, planar RGB, palettes, pages
// from several tools, several pages.
const char *const kSources[] = {
    "bw.tif",           "gray.tif",          "gray_2strips.tif",     "rgb.tif",
    "pal.tif",          "tc_none_ii.tif",    "tc_none_mm.tif",       "tc_none_2strips_mm.tif",
    "tc_g3.tif",        "tc_g3_2d_mm.tif",   "tc_g4.tif",            "tc_g4_lsb.tif",
    "tc_lzw.tif",       "tc_lzw_pred_mm.tif", "tc_packbits_mm.tif",  "tc_packbits_pal.tif",
    "tc_separate.tif",  "tc_separate_lzw_mm.tif", "tc_multi.tif",    "tc_multi_g4_mm.tif",
    "tc_orient.tif",    "tc_res_cm.tif",     "fax_g3.tif",           "fax_g4.tif",
    "im_rgb_lzw.tif",   "im_gray.tif",       "im_pal.tif",           "im_g4.tif",
    "im_multi.tif",     "pil_rgb.tif",       "pil_gray_lzw.tif",     "pil_pal_pb.tif",
    "pil_g3.tif",       "pil_g4.tif",        "pil_multi.tif",
};

INSTANTIATE_TEST_SUITE_P(Corpus, WriteInterop, ::testing::ValuesIn(kSources),
                         [](const auto &info) {
                             std::string n = info.param;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

TEST_P(WriteInterop, CopiedPagesDecodeToTheSourcePixels) {
    INTEROP_MAKE(src, GetParam());
    for (uint16_t order : {uint16_t(0x4949), uint16_t(0x4D4D)}) {
        std::string dst = dir_.file(std::string(order == 0x4949 ? "ii_" : "mm_") + GetParam());
        // Data of more than eight bits per sample is in its file's order; the
        // corpus has none, so either target order holds the same pixels.
        ASSERT_EQ(copy_file(src, dst, order), 0) << dst;
        expect_same_pixels(src, dst);
        EXPECT_EQ(tool_complaints(dst), "");
        // This library reads its own file back with the same page count.
        interop::LumFile a(src), b(dst);
        ASSERT_TRUE(a.ok() && b.ok());
        EXPECT_EQ(a.pages, b.pages);
    }
}

TEST_P(WriteInterop, EveryExtractedPageDecodesToItsSourcePage) {
    INTEROP_MAKE(src, GetParam());
    int32_t pages = 0;
    {
        interop::LumFile f(src);
        ASSERT_TRUE(f.ok());
        pages = f.pages;
    }
    for (int32_t p = 1; p <= pages; p++) {
        std::string dst = dir_.file("x" + std::to_string(p) + ".tif");
        errno = 0;
        ASSERT_EQ(lumxtrct(src.c_str(), dst.c_str(), uint16_t(p)), 0) << "page " << p << ": " << errno;
        expect_same_pixels(src, dst, size_t(p - 1), 1);
        EXPECT_EQ(tool_complaints(dst), "");
    }
}

}  // namespace

#endif
