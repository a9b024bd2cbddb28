// Files made by libtiff's tools, ImageMagick, netpbm and Pillow, and the
// samples, all check clean: the check's rules are those these writers keep.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "corpus.h"
#include "lum.h"

namespace {

// The vector arrives through the untyped context, so expect_clean must go on passing a
// std::vector<std::string>; the cast checks nothing. A problem on page 2 is stored as "2 name:
// detail".
int keep(const lum_problem *p, void *context) {
    static_cast<std::vector<std::string> *>(context)->push_back(std::to_string(p->page) + " " +
                                                                 p->name + ": " + p->detail);
    return 0;
}

// The ASSERT inside returns from this helper only, so a caller's loop goes on to the next file
// after one fails.
void expect_clean(const std::string &path) {
    std::vector<std::string> problems;
    lum_check_summary s{};
    // A failed call ends the helper here, since an empty problem list means nothing when the check
    // did not run to its end.
    ASSERT_EQ(lumcheck(path.c_str(), keep, &problems, &s), 0) << path;
    std::string all;
    for (const std::string &p : problems) all += "  " + p + "\n";
    EXPECT_TRUE(problems.empty()) << path << ":\n" << all;
    // A check that visited no page would report no problems either, so at least one page must have
    // been counted.
    EXPECT_GE(s.pages, 1u) << path;
}

TEST(CheckInterop, EveryCorpusImageChecksClean) {
    const char *names[] = {
        "bw.tif", "gray.tif", "gray_2strips.tif", "rgb.tif", "bw128.tif", "gray4_white.tif",
        "pal.tif", "tc_none_ii.tif", "tc_none_mm.tif", "tc_none_2strips_mm.tif", "tc_g3.tif",
        "tc_g3_2d_mm.tif", "tc_g4.tif", "tc_g4_lsb.tif", "tc_lzw.tif", "tc_lzw_pred_mm.tif",
        "tc_packbits_mm.tif", "tc_packbits_pal.tif", "tc_separate.tif", "tc_separate_lzw_mm.tif",
        "tc_multi.tif", "tc_multi_g4_mm.tif", "tc_orient.tif", "tc_res_cm.tif", "tc_tiled_g4.tif",
        "tc_tiled_narrow.tif", "tc_jpeg.tif", "tc_zip.tif", "tc_reduced.tif", "fax_g3.tif",
        "fax_g4.tif", "im_rgb_lzw.tif", "im_gray.tif", "im_pal.tif", "im_g4.tif", "im_fax_mm.tif",
        "im_multi.tif", "im_jpeg.tif", "pil_rgb.tif", "pil_gray_lzw.tif", "pil_pal_pb.tif",
        "pil_ccitt.tif", "pil_g3.tif", "pil_g4.tif", "pil_multi.tif", "nb.gif", "nb.pcx",
        "nb_bw.pcx", "nb.bmp", "nb.jpg", "nb.tga", "nb_gray.tga", "im.gif", "im.pcx", "im.bmp",
        "im3.bmp", "im.jpg", "im.tga", "im_rle.tga", "im.dcx", "pil.gif", "pil.bmp", "pil.pcx",
        "pil.jpg", "pil.tga", "pil_rle.tga"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        // The macro returns from the whole test when it skips or fails, so the names after a file
        // that could not be made are not checked in that run.
        INTEROP_MAKE(path, name);
        expect_clean(path);
    }
}

TEST(CheckInterop, EverySampleImageChecksClean) {
    const std::filesystem::path dir = std::filesystem::path(LUM_SOURCE_DIR) / "samples";
    int checked = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string ext = entry.path().extension().string();
        // The bare G3 stream is raw data to every reader, and the script and
        // text are no images.
        if (ext == ".md" || ext == ".sh" || ext == ".g3") continue;
        expect_clean(entry.path().string());
        checked++;
    }
    // Without this floor the test would pass on a directory where the filter left nothing to
    // check.
    EXPECT_GE(checked, 10);
}

}  // namespace
