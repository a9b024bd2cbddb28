// Short values read the standard way: two BitsPerSample values and texts of
// four bytes or fewer from their entries, as libtiff writes them; texts of
// files this library's family wrote, from the offset their writer used.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/frame_fixture.h"
#include "interop/corpus.h"
#include "platform/bytes.h"
#include "tiff/write_helpers.h"

#ifdef LUM_HAVE_LIBTIFF

namespace {

using namespace write_test;

class ShortValues : public lum_test::FrameTest {};

// A gray + alpha page with a two-byte PageName, written by libtiff.
std::string libtiff_page(const std::string &path, bool big) {
    TIFF *t = TIFFOpen(path.c_str(), big ? "wb" : "wl");
    EXPECT_NE(t, nullptr);
    if (!t) return path;
    uint16_t extra[] = {EXTRASAMPLE_ASSOCALPHA};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 2);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
    TIFFSetField(t, TIFFTAG_PAGENAME, "ab");
    TIFFSetField(t, TIFFTAG_MAKE, "xyz");
    uint8_t data[16];
    for (int i = 0; i < 16; i++) data[i] = uint8_t(i * 9);
    TIFFWriteEncodedStrip(t, 0, data, sizeof data);
    TIFFClose(t);
    return path;
}

struct texts_read {
    int code = 0;
    image_info info{};
    std::string page_name, make;
};

texts_read read_texts(const std::string &path) {
    texts_read r;
    interop::LumFile f(path);
    if (!f.ok()) {
        r.code = f.err;
        return r;
    }
    text_field_table texts{};
    r.info.text_fields = &texts;
    size_info sizes{};
    errno = 0;
    if (lumgeti(f.d, 1, &r.info, &sizes) != 0) {
        r.code = errno;
        return r;
    }
    char name[16] = {}, make[16] = {};
    if (texts.fields[LUM_TEXT_PAGE_NAME].length < sizeof name)
        texts.fields[LUM_TEXT_PAGE_NAME].buffer = name;
    if (texts.fields[LUM_TEXT_MAKE].length < sizeof make) texts.fields[LUM_TEXT_MAKE].buffer = make;
    if (lumgtdata(f.d, &r.info) != 0) r.code = errno;
    r.page_name = name;
    r.make = make;
    r.info.text_fields = nullptr;
    return r;
}

TEST_F(ShortValues, TwoSamplesAndShortTextsFromTheirEntries) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        std::string path = libtiff_page(dir_.file(big ? "mm.tif" : "ii.tif"), big);
        texts_read r = read_texts(path);
        ASSERT_EQ(r.code, 0);
        EXPECT_EQ(r.info.samples_per_pixel, 2u);
        EXPECT_EQ(r.info.bits_per_sample[0], 8u);
        EXPECT_EQ(r.info.bits_per_sample[1], 8u);
        EXPECT_EQ(r.page_name, "ab");
        EXPECT_EQ(r.make, "xyz");
        // Copied by this library, the page reads back the same here and in
        // libtiff.
        std::string copy = dir_.file(big ? "mm_copy.tif" : "ii_copy.tif");
        ASSERT_EQ(copy_file(path, copy, big ? 0x4D4D : 0x4949), 0);
        texts_read c = read_texts(copy);
        ASSERT_EQ(c.code, 0);
        EXPECT_EQ(c.info.bits_per_sample[1], 8u);
        EXPECT_EQ(c.page_name, "ab");
        EXPECT_EQ(c.make, "xyz");
        // libtiff reads the same pixels. It remarks on the copy's padded
        // texts (NULs after the text) and on the alpha sample, which the
        // page description has no field for (ExtraSamples is not carried).
        std::string messages;
        auto a = decode_all(path, nullptr), b = decode_all(copy, &messages);
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(b.size(), 1u);
        EXPECT_FALSE(a[0].strips.empty());
        EXPECT_EQ(a[0].strips, b[0].strips);
        EXPECT_EQ(messages.find("rror"), std::string::npos) << messages;
        TIFFSetWarningHandler(nullptr);
        TIFF *t = TIFFOpen(copy.c_str(), "r");
        ASSERT_NE(t, nullptr);
        char *name = nullptr;
        ASSERT_EQ(TIFFGetField(t, TIFFTAG_PAGENAME, &name), 1);
        EXPECT_STREQ(name, "ab");
        TIFFClose(t);
    }
}

// A file of this library's family: a short text stored outside the entry,
// which its Software text vouches for. The same bytes under another
// Software text are read from the entry.
TEST_F(ShortValues, FilesOfTheFamilyKeepShortTextsOutside) {
    std::string path = dir_.file("family.tif");
    int d = create(path);
    ASSERT_GT(d, 0);
    gray_page g;
    image_info info = g.info();
    text_field_table texts{};
    char name[] = "ab";
    texts.fields[LUM_TEXT_PAGE_NAME] = {3, name};
    info.text_fields = &texts;
    ASSERT_EQ(put_page(d, 1, info, g.data()), 0);
    ASSERT_EQ(lumclose(d), 0);
    // The writer padded the text to five bytes; make its count 3, as the
    // family's older writer left it, with the value still an offset, and
    // the mark after the release that writer's.
    bytes f = lum_test::read_all(path);
    const size_t software = recount_first_entry(f, 285, 3);
    ASSERT_NE(software, 0u);
    ASSERT_EQ(f[software + 24], 'Q');
    f[software + 24] = 'P';
    std::string legacy = dir_.write("legacy.tif", f);
    texts_read r = read_texts(legacy);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.page_name, "ab");
    f[software] = 'X';
    std::string other = dir_.write("other.tif", f);
    texts_read o = read_texts(other);
    ASSERT_EQ(o.code, 0);
    EXPECT_NE(o.page_name, "ab") << "a file of another writer keeps short texts in the entry";
}

}  // namespace

#endif
