// Format identification of files written by real tools.
#include <cctype>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "interop/corpus.h"

#if LUM_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace {

using interop::LumFile;

// Where the expected page count comes from.
enum class Pages {
    one,      // a single-image format: always one page
    none,     // raw data: no pages
    libtiff,  // the directories libtiff counts
    pillow,   // the frames Pillow counts
};

struct IdCase {
    const char *file;
    int32_t format;
    Pages pages;
};

std::ostream &operator<<(std::ostream &os, const IdCase &c) { return os << c.file; }

const IdCase kCases[] = {
    {"bw.tif", LUM_FORMAT_TIFF, Pages::libtiff},
    {"tc_none_ii.tif", LUM_FORMAT_TIFF, Pages::libtiff},
    {"tc_none_mm.tif", LUM_FORMAT_TIFF, Pages::libtiff},
    {"tc_multi.tif", LUM_FORMAT_TIFF, Pages::libtiff},
    {"tc_multi_g4_mm.tif", LUM_FORMAT_TIFF, Pages::libtiff},
    {"fax_g3.tif", LUM_FORMAT_TIFF, Pages::libtiff},
    {"im_fax_mm.tif", LUM_FORMAT_TIFF, Pages::libtiff},
    {"im_multi.tif", LUM_FORMAT_TIFF, Pages::libtiff},
    {"pil_rgb.tif", LUM_FORMAT_TIFF, Pages::libtiff},
    {"pil_multi.tif", LUM_FORMAT_TIFF, Pages::libtiff},
    {"nb.gif", LUM_FORMAT_GIF, Pages::one},
    {"im.gif", LUM_FORMAT_GIF, Pages::one},
    {"pil.gif", LUM_FORMAT_GIF, Pages::one},
    {"nb.pcx", LUM_FORMAT_PCX, Pages::one},
    {"nb_bw.pcx", LUM_FORMAT_PCX, Pages::one},
    {"im.pcx", LUM_FORMAT_PCX, Pages::one},
    {"pil.pcx", LUM_FORMAT_PCX, Pages::one},
    {"nb.bmp", LUM_FORMAT_BMP, Pages::one},
    {"im.bmp", LUM_FORMAT_BMP, Pages::one},
    {"im3.bmp", LUM_FORMAT_BMP, Pages::one},
    {"pil.bmp", LUM_FORMAT_BMP, Pages::one},
    {"nb.jpg", LUM_FORMAT_JFIF, Pages::one},
    {"cj.jpg", LUM_FORMAT_JFIF, Pages::one},
    {"im.jpg", LUM_FORMAT_JFIF, Pages::one},
    {"pil.jpg", LUM_FORMAT_JFIF, Pages::one},
    {"nb.tga", LUM_FORMAT_TGA, Pages::one},
    {"nb_gray.tga", LUM_FORMAT_TGA, Pages::one},
    {"im.tga", LUM_FORMAT_TGA, Pages::one},
    {"im_rle.tga", LUM_FORMAT_TGA, Pages::one},
    {"pil.tga", LUM_FORMAT_TGA, Pages::one},
    {"pil_rle.tga", LUM_FORMAT_TGA, Pages::one},
    {"im.dcx", LUM_FORMAT_DCX, Pages::pillow},
    {"im.png", LUM_FORMAT_RAW, Pages::none},
    {"pil.png", LUM_FORMAT_RAW, Pages::none},
    // Binary PNM as every writer makes it: "P4\n", "P5\n", "P6\n". Nothing
    // claims the magic, but its third byte is a newline (10), one of the TGA
    // image types, and the TGA test comes before the raw fallback.
    {"bw.pbm", LUM_FORMAT_TGA, Pages::one},
    {"gray.pgm", LUM_FORMAT_TGA, Pages::one},
    {"rgb.ppm", LUM_FORMAT_TGA, Pages::one},
    {"pil.ppm", LUM_FORMAT_TGA, Pages::one},
};

class InteropIdentify : public ::testing::TestWithParam<IdCase> {};

// The page count by the case's oracle, or -1 with a failure recorded.
int32_t expected_pages(const IdCase &c, const std::string &path) {
    switch (c.pages) {
    case Pages::one:
        return 1;
    case Pages::none:
        return 0;
    case Pages::libtiff: {
#if LUM_HAVE_LIBTIFF
        TIFF *t = TIFFOpen(path.c_str(), "rc");
        if (!t) {
            ADD_FAILURE() << "libtiff cannot open " << path;
            return -1;
        }
        const int32_t n = TIFFNumberOfDirectories(t);
        TIFFClose(t);
        return n;
#else
        ADD_FAILURE() << "built without libtiff";
        return -1;
#endif
    }
    case Pages::pillow: {
        bool ok = false;
        const std::string out = interop::run_capture(
            "/usr/bin/python3 -c 'import sys; from PIL import Image; "
            "print(getattr(Image.open(sys.argv[1]), \"n_frames\", 1))' '" + path + "'", ok);
        if (!ok) {
            ADD_FAILURE() << "Pillow cannot count the frames of " << path;
            return -1;
        }
        return static_cast<int32_t>(std::strtol(out.c_str(), nullptr, 10));
    }
    }
    return -1;
}

TEST_P(InteropIdentify, FormatAndPageCount) {
    const IdCase &c = GetParam();
    INTEROP_MAKE(path, c.file);
    const int32_t pages = expected_pages(c, path);
    ASSERT_GE(pages, 0);

    LumFile f(path);
    ASSERT_TRUE(f.ok()) << "lumopen failed, errno " << f.err << " (" << lum_error_text(f.err) << ")";
    EXPECT_EQ(f.format, c.format);
    EXPECT_EQ(f.pages, pages);
}

std::string case_name(const ::testing::TestParamInfo<IdCase> &info) {
    std::string s = info.param.file;
    for (char &ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(, InteropIdentify, ::testing::ValuesIn(kCases), case_name);

} // namespace
