// TIFF pages described and read by lum, checked against libtiff's view of the
// same files: every field of image_info that a TIFF tag decides, the sizes,
// and the stored bytes in page mode and in strip mode.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interop/corpus.h"

#if LUM_HAVE_LIBTIFF
#include <tiffio.h>

namespace {

using interop::LumFile;

// One directory as libtiff sees it (strips as stored, never chopped).
struct LibtiffPage {
    // The initial values matter: TIFFGetField leaves its output alone when a tag is absent, so
    // what stands here is then what check_page compares with.
    uint32_t width = 0, height = 0;
    // The widths are part of the contract with TIFFGetField, which writes through untyped variadic
    // pointers. These tags are stored through uint16_t pointers; a field of another width would be
    // partly filled or overrun without a compiler error.
    uint16_t bits = 1, samples = 1, compression = 1, photometric = 0;
    uint16_t fill_order = 1, orientation = 1, planar = 1, res_unit = 2;
    uint32_t subfile = 0;
    float xres = 0, yres = 0;
    // The TIFF default for RowsPerStrip, 2^32 - 1, meaning that the whole image is one strip. lum
    // must report the same number when the tag is absent.
    uint32_t rows_per_strip = 0xFFFFFFFFu;
    bool interchange = false;  // old-style JPEG with an interchange stream
    bool big_endian = false;
    bool tiled = false;
    uint32_t tile_width = 0;
    uint32_t codec_param = 0;  // what lum's compression_param must hold
    // Bytes in one decoded row; with separate planes, a row of a single plane.
    uint64_t scanline = 0;
    uint64_t file_size = 0;
    uint32_t text_lengths[LUM_TEXT_COUNT] = {};  // with the NUL; 0 when absent
    std::vector<uint64_t> offsets;
    std::vector<std::vector<uint8_t>> strips;
};

// The text tags in the order of text_field_table.
constexpr ttag_t kTextTags[LUM_TEXT_COUNT] = {
    TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,         TIFFTAG_MODEL,   TIFFTAG_PAGENAME,
    TIFFTAG_DATETIME,     TIFFTAG_ARTIST,           TIFFTAG_HOSTCOMPUTER, TIFFTAG_SOFTWARE};

// Copies everything the checks need out of the handle, so the pages stay valid after TIFFClose. A
// file that does not open gives an empty vector plus a recorded failure; a bad directory ends the
// walk and keeps the pages before it. Callers must therefore check the count before indexing.
std::vector<LibtiffPage> libtiff_pages(const std::string &path) {
    std::vector<LibtiffPage> pages;
    // The c in the mode turns off strip chopping. Without it libtiff may present one large
    // uncompressed strip as several small ones, and the counts and sizes would no longer be those
    // in the file.
    TIFF *t = TIFFOpen(path.c_str(), "rc");
    if (!t) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return pages;
    }
    std::error_code ec;
    const uint64_t file_size = std::filesystem::file_size(path, ec);
    const tdir_t n = TIFFNumberOfDirectories(t);
    for (tdir_t dir = 0; dir < n; ++dir) {
        if (!TIFFSetDirectory(t, dir)) {
            ADD_FAILURE() << "libtiff cannot read directory " << dir;
            break;
        }
        // A fresh object for each directory, so a tag missing here cannot inherit the value of the
        // page before.
        LibtiffPage p;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &p.bits);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
        TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &p.compression);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &p.photometric);
        TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &p.fill_order);
        TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &p.orientation);
        TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &p.planar);
        TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &p.res_unit);
        TIFFGetField(t, TIFFTAG_SUBFILETYPE, &p.subfile);
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &p.xres);
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &p.yres);
        TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &p.rows_per_strip);
        // Tiles one tile wide are strips by another name.
        p.tiled = TIFFIsTiled(t) != 0;
        // A tile's length takes the place of RowsPerStrip, because lum is expected to describe
        // full-width tiles as strips of that many rows.
        if (p.tiled) {
            TIFFGetField(t, TIFFTAG_TILEWIDTH, &p.tile_width);
            TIFFGetField(t, TIFFTAG_TILELENGTH, &p.rows_per_strip);
        }
        for (int i = 0; i < LUM_TEXT_COUNT; ++i) {
            // The string belongs to libtiff, so its length alone is kept. A Make of "abc" gives 4,
            // counting the NUL.
            const char *text = nullptr;
            if (TIFFGetField(t, kTextTags[i], &text) && text)
                p.text_lengths[i] = static_cast<uint32_t>(std::strlen(text) + 1);
        }
        p.big_endian = TIFFIsBigEndian(t) != 0;
        p.scanline = TIFFScanlineSize64(t);
        p.file_size = file_size;

        // The CCITT option bits and the predictor, as the codec tags give
        // them; codes 2 and 3 add the bit that their row layout implies.
        uint32_t u32 = 0;
        // A second variable because the predictor is written through a 16-bit pointer, while the
        // fax options and the JPEG offset need 32 bits.
        uint16_t u16 = 0;
        switch (p.compression) {
        case COMPRESSION_CCITTRLE:
            p.codec_param = LUM_CCITT_FILL_BITS;
            break;
        case COMPRESSION_CCITTFAX3:
            // The end-of-line bit is set even when the options tag is absent, and the tag's own
            // bits are added to it: an options value of 1 gives LUM_CCITT_EOL | 1.
            p.codec_param = LUM_CCITT_EOL;
            if (TIFFGetField(t, TIFFTAG_GROUP3OPTIONS, &u32))
                p.codec_param |= u32;
            break;
        case COMPRESSION_CCITTFAX4:
            if (TIFFGetField(t, TIFFTAG_GROUP4OPTIONS, &u32))
                p.codec_param = u32;
            break;
        case COMPRESSION_LZW:
            if (TIFFGetField(t, TIFFTAG_PREDICTOR, &u16))
                p.codec_param = u16;
            break;
        case COMPRESSION_OJPEG:
            // Presence is what counts here; the offset itself is dropped. lum_compression uses the
            // flag to choose between the two JPEG codes.
            p.interchange = TIFFGetField(t, TIFFTAG_JPEGIFOFFSET, &u32) != 0;
            break;
        default:
            break;
        }

        // With separate planes the count covers the strips of every plane: three samples of two
        // strips each give 6.
        const uint32_t strips = p.tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
        for (uint32_t s = 0; s < strips; ++s) {
            std::vector<uint8_t> raw(TIFFGetStrileByteCount(t, s));
            const tmsize_t size = static_cast<tmsize_t>(raw.size());
            // The raw calls return bytes as stored, without decompressing them, which is what
            // lumread is compared with.
            const tmsize_t got =
                p.tiled ? TIFFReadRawTile(t, s, raw.data(), size) : TIFFReadRawStrip(t, s, raw.data(), size);
            // A short read is recorded but the strip is still appended, so that indexes stay in
            // step with libtiff's strip numbers.
            if (got != static_cast<tmsize_t>(raw.size()))
                ADD_FAILURE() << "libtiff read " << got << " of " << raw.size() << " bytes of strip " << s;
            p.strips.push_back(std::move(raw));
            p.offsets.push_back(TIFFGetStrileOffset(t, s));
        }
        pages.push_back(std::move(p));
    }
    TIFFClose(t);
    return pages;
}

// lum's compression code for a TIFF Compression value; 0 when it has none.
uint32_t lum_compression(const LibtiffPage &p) {
    // The first five codes are the same number on both sides and pass straight through; the rest
    // need translating. The 0 for an unknown code makes expected_error ask for
    // LUM_E_UNSUPPORTED_IMAGE.
    switch (p.compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
        return p.compression;
    case COMPRESSION_PACKBITS:
        return LUM_COMP_PACKBITS;
    case COMPRESSION_OJPEG:
        return p.interchange ? LUM_COMP_JPEG : LUM_COMP_JPEG_RAW;
    case LUM_COMP_PASSTHROUGH:
        return LUM_COMP_JPEG_RAW;
    default:
        return 0;
    }
}

// lum's image type for a PhotometricInterpretation; 0 when it has none.
uint32_t lum_image_type(const LibtiffPage &p) {
    switch (p.photometric) {
    case PHOTOMETRIC_MINISWHITE:
        // The depth separates gray from bilevel: a 4-bit min-is-white page is LUM_TYPE_GRAY_WHITE,
        // a 1-bit one LUM_TYPE_BILEVEL_WHITE.
        return p.bits > 1 ? LUM_TYPE_GRAY_WHITE : LUM_TYPE_BILEVEL_WHITE;
    case PHOTOMETRIC_MINISBLACK:
        return p.bits > 1 ? LUM_TYPE_GRAY_BLACK : LUM_TYPE_BILEVEL_BLACK;
    case PHOTOMETRIC_RGB:
        return LUM_TYPE_RGB;
    case PHOTOMETRIC_PALETTE:
        return LUM_TYPE_PALETTE;
    case PHOTOMETRIC_YCBCR: {
        // YCbCr counts as an image type when the data is JPEG. With LZW, for example, the result
        // is 0 and the page must be refused with LUM_E_FIELD_VALUE.
        const uint32_t c = lum_compression(p);
        return c == LUM_COMP_JPEG_RAW || c == LUM_COMP_JPEG ? LUM_TYPE_YCBCR : 0;
    }
    default:
        return 0;
    }
}

// Negative, so it cannot be mistaken for the 0 of success or for a positive errno value.
constexpr int kAnyError = -1;

// The error lumgeti must give for the page (kAnyError: it must fail, with
// no code of its own), or 0 when it must describe it. The checks follow
// directory order: NewSubfileType, Compression, PhotometricInterpretation,
// then TileWidth, which must span the image. A one-page file is searched for the wanted
// kind of image first; a page of a multi-page file counts as a full image.
int expected_error(const LibtiffPage &p, bool one_page, uint32_t wanted) {
    // With 0 wanted, a subfile value of 0 or FILETYPE_PAGE (2) matches. A lone page with value 1
    // gives LUM_E_NO_SUBFILE when 0 is wanted and goes on to the next check when 1 is wanted.
    if (one_page && !(p.subfile == wanted || (wanted == 0 && p.subfile == FILETYPE_PAGE)))
        return LUM_E_NO_SUBFILE;
    // The page bit says nothing about the kind of image, so it is cleared first: 2 becomes 0 and
    // passes, 3 becomes 1 and passes as reduced, while 8 has neither known bit and is refused.
    const uint32_t kind = p.subfile & ~uint32_t{FILETYPE_PAGE};
    if (kind != 0 && !(kind & FILETYPE_REDUCEDIMAGE) && !(kind & FILETYPE_MASK))
        return LUM_E_FIELD_VALUE;
    // The order of these returns decides the result when a page has several problems: an unknown
    // compression together with an unknown photometric value expects the compression error.
    if (lum_compression(p) == 0)
        return LUM_E_UNSUPPORTED_IMAGE;
    if (lum_image_type(p) == 0)
        return LUM_E_FIELD_VALUE;
    if (p.tiled && p.tile_width != p.width)
        return kAnyError;
    return 0;
}

uint32_t lum_subfile(const LibtiffPage &p) {
    // The reduced bit wins when both are set: 5 gives 1, 4 gives 4, and 2 gives 0.
    if (p.subfile & FILETYPE_REDUCEDIMAGE)
        return 1;
    return (p.subfile & FILETYPE_MASK) ? 4 : 0;
}

// Orientation 1 to 8 as rotation in degrees and mirror flag.
struct Turn {
    uint32_t rotation, mirrored;
};
constexpr Turn kOrientation[9] = {{0, 0},   {0, 0},   {270, 0}, {180, 0}, {90, 0},
                                  {0, 1},   {270, 1}, {180, 1}, {90, 1}};

// A zero denominator returns the numerator instead of dividing. The checks for nonzero
// denominators do not stop the test, so this can still be reached after one fails.
double ratio(uint32_t num, uint32_t den) { return den ? double(num) / den : double(num); }

// An empty result means equal. Comparing this string with "" keeps a failure to one line instead
// of a dump of two large buffers. When one buffer is a prefix of the other, just the sizes are
// given.
std::string mismatch(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want) {
    if (got == want)
        return {};
    std::ostringstream os;
    os << got.size() << " bytes against libtiff's " << want.size();
    const size_t n = std::min(got.size(), want.size());
    for (size_t i = 0; i < n; ++i)
        if (got[i] != want[i]) {
            os << ", first difference at byte " << i;
            break;
        }
    return os.str();
}

// Expects an open descriptor with strip reading off, and a page number counted from 1. lumgeti
// must come first, since the reads use the sizes it reports. An ASSERT here leaves this function
// but not the calling test.
void check_page(int d, uint16_t page, const LibtiffPage &p, bool one_page, uint32_t wanted) {
    const size_t n = p.strips.size();
    constexpr uint32_t kUntouched = 0xDEADBEEFu;
    // One entry more than there are strips, offered as capacity too, so that a write beyond the
    // last strip shows up as a changed marker.
    std::vector<uint32_t> strip_sizes(n + 1, kUntouched);
    text_field_table texts{};
    image_info info{};
    // This field works both ways: it carries the wanted kind in, and after the call it must hold
    // the kind found.
    info.subfile_type = wanted;
    info.text_fields = &texts;
    size_info sizes{};
    sizes.strip_capacity = static_cast<uint32_t>(n + 1);
    sizes.strip_sizes = strip_sizes.data();

    errno = 0;
    const int rc = lumgeti(d, page, &info, &sizes);
    // Saved at once, because the test macros and the library calls below may change errno.
    const int err = errno;
    const int want_err = expected_error(p, one_page, wanted);
    if (want_err != 0) {
        EXPECT_EQ(rc, -1);
        if (want_err != kAnyError) {
            EXPECT_EQ(err, want_err) << lum_error_text(err);
        }
        return;
    }
    ASSERT_EQ(rc, 0) << "lumgeti: errno " << err << " (" << lum_error_text(err) << ")";

    EXPECT_EQ(info.version, 4u);
    EXPECT_EQ(info.text_fields, &texts);
    for (int i = 0; i < LUM_TEXT_COUNT; ++i) {
        EXPECT_EQ(texts.fields[i].length, p.text_lengths[i]) << "text tag " << kTextTags[i];
        EXPECT_EQ(texts.fields[i].buffer, nullptr) << "text tag " << kTextTags[i];
    }
    EXPECT_EQ(info.file_format, uint32_t{LUM_FORMAT_TIFF});
    EXPECT_EQ(info.subfile_type, lum_subfile(p));
    EXPECT_EQ(info.width, p.width);
    EXPECT_EQ(info.height, p.height);
    EXPECT_EQ(info.samples_per_pixel, p.samples);
    // At most five entries are compared, so a page with more samples has its first five checked.
    for (uint32_t s = 0; s < std::min<uint32_t>(p.samples, 5); ++s)
        EXPECT_EQ(info.bits_per_sample[s], p.bits) << "sample " << s;
    EXPECT_EQ(info.data_byte_order, p.big_endian ? 0x4D4Du : 0x4949u);
    EXPECT_EQ(info.fill_order, p.fill_order);
    EXPECT_EQ(info.compression, lum_compression(p));
    // No expected parameter is collected for JPEG with an interchange stream. Codecs without
    // options, such as PackBits, must report 0.
    if (info.compression != LUM_COMP_JPEG) {
        EXPECT_EQ(info.compression_param.value, p.codec_param);
    }
    EXPECT_EQ(info.image_type, lum_image_type(p));

    EXPECT_NE(info.x_res_den, 0u);
    EXPECT_NE(info.y_res_den, 0u);
    // libtiff gives resolutions as floats, so an exact match is too strict. The tolerance is
    // relative with a floor: 0.03 at 300, and 0.0001 for values of 1 or less.
    EXPECT_NEAR(ratio(info.x_res_num, info.x_res_den), p.xres, 1e-4 * std::max(1.0f, p.xres));
    EXPECT_NEAR(ratio(info.y_res_num, info.y_res_den), p.yres, 1e-4 * std::max(1.0f, p.yres));
    EXPECT_EQ(info.res_unit, p.res_unit >= 1 && p.res_unit <= 3 ? p.res_unit : 1u);

    // The range check keeps the index inside the table; a value such as 0 or 9 is treated as
    // orientation 1.
    const Turn turn = p.orientation >= 1 && p.orientation <= 8 ? kOrientation[p.orientation] : kOrientation[1];
    EXPECT_EQ(info.rotation, turn.rotation) << "orientation " << p.orientation;
    EXPECT_EQ(info.mirrored, turn.mirrored) << "orientation " << p.orientation;
    EXPECT_EQ(info.rotation_quarters, 0u);

    if (info.image_type == LUM_TYPE_RGB) {
        EXPECT_EQ(info.colour.rgb.planar_config, p.planar);
    }
    if (info.image_type == LUM_TYPE_PALETTE) {
        EXPECT_EQ(info.colour.palette.planar_config, p.planar);
        // Three channels of 2^bits entries, two bytes each: 1536 bytes at 8 bits, 96 at 4.
        EXPECT_EQ(info.colour.palette.colormap_bytes, 2u * 3u * (1u << p.bits));
    }

    uint64_t total = 0, largest = 0;
    std::vector<uint8_t> whole;
    for (const auto &s : p.strips) {
        total += s.size();
        largest = std::max<uint64_t>(largest, s.size());
        whole.insert(whole.end(), s.begin(), s.end());
    }
    EXPECT_EQ(info.rows_per_strip, p.rows_per_strip);
    EXPECT_EQ(info.strip_count, n);
    EXPECT_EQ(info.max_strip_bytes, largest);
    EXPECT_EQ(sizes.stored_bytes, total);
    // Separate planes need the factor because the scanline covers one plane. A 100 by 50 RGB page
    // at 8 bits is 100 * 3 * 50 = 15000 bytes when separate and 300 * 1 * 50 = 15000 when
    // interleaved.
    const uint64_t planes = p.planar == PLANARCONFIG_SEPARATE ? p.samples : 1;
    EXPECT_EQ(sizes.expanded_bytes, p.scanline * planes * p.height);
    EXPECT_EQ(sizes.strip_total, n);
    for (size_t s = 0; s < n; ++s)
        EXPECT_EQ(strip_sizes[s], p.strips[s].size()) << "strip " << s;
    EXPECT_EQ(strip_sizes[n], kUntouched) << "wrote past strip_total";
    // The reads also rely on this agreement: the buffer is sized from stored_bytes and the slice
    // is cut from whole, so differing totals could run past its end.
    if (info.strip_count != n || sizes.stored_bytes != total || total == 0)
        return;  // the reads below would only repeat the failure

    // Page mode: the strips one after another, whole and from the middle.
    const uint32_t stored = sizes.stored_bytes;
    std::vector<uint8_t> buf(stored);
    // Starts at -1 so that the 0 expected below can come from nothing but lumread.
    int32_t remaining = -1;
    EXPECT_EQ(lumread(d, buf.data(), 0, stored, &remaining, page), int32_t(stored));
    EXPECT_EQ(remaining, 0);
    EXPECT_EQ(mismatch(buf, whole), "");

    // Skips roughly the first third and the last fifth. With 1000 stored bytes, start is 333,
    // count is 467, and 200 must remain.
    const uint32_t start = stored / 3, count = stored - start - stored / 5;
    if (count > 0) {
        buf.assign(count, 0);
        remaining = -1;
        EXPECT_EQ(lumread(d, buf.data(), start, count, &remaining, page), int32_t(count));
        EXPECT_EQ(remaining, int32_t(stored - start - count));
        const std::vector<uint8_t> part(whole.begin() + start, whole.begin() + start + count);
        EXPECT_EQ(mismatch(buf, part), "") << "page mode from " << start;
    }

    // Strip mode: each strip by its number from 1. The page-mode reads
    // above leave the description alone: nothing remains after a strip
    // read whole.
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_STRIP_READ, nullptr), 0);
    // In this mode lumread's last argument selects a strip of the page described by lumgeti,
    // instead of a page.
    for (size_t s = 0; s < n; ++s) {
        const auto &want = p.strips[s];
        buf.assign(want.size(), 0);
        remaining = -1;
        EXPECT_EQ(lumread(d, buf.data(), 0, uint32_t(want.size()), &remaining, uint16_t(s + 1)),
                  int32_t(want.size()))
            << "strip " << s + 1 << ", errno " << errno;
        EXPECT_EQ(remaining, 0) << "strip " << s + 1;
        EXPECT_EQ(mismatch(buf, want), "") << "strip " << s + 1;
    }
    // Must be switched back: the same descriptor goes on to the next page, where a 2 has to mean
    // page 2 and not strip 2.
    ASSERT_EQ(lumopts(d, 0, LUM_OPT_STRIP_READ, nullptr), 0);
}

// Each name becomes a test case of its own. Without the extension, names must be unique and made
// of letters, digits and underscores, or GoogleTest rejects them.
const char *const kTiffFiles[] = {
    // netpbm
    "bw.tif", "gray.tif", "gray_2strips.tif", "tc_none_2strips_mm.tif", "gray4_white.tif", "rgb.tif", "pal.tif", "p1.tif",
    // libtiff's tools
    "tc_none_ii.tif", "tc_none_mm.tif", "tc_g3.tif", "tc_g3_2d_mm.tif", "tc_g4.tif", "tc_g4_lsb.tif",
    "tc_lzw.tif", "tc_lzw_pred_mm.tif", "tc_packbits_mm.tif", "tc_packbits_pal.tif", "tc_separate.tif",
    "tc_separate_lzw_mm.tif", "tc_multi.tif", "tc_multi_g4_mm.tif", "tc_orient.tif", "tc_res_cm.tif",
    "tc_tiled_g4.tif", "tc_tiled_narrow.tif", "tc_jpeg.tif", "tc_zip.tif", "fax_g3.tif", "fax_g4.tif",
    // ImageMagick
    "im_rgb_lzw.tif", "im_gray.tif", "im_pal.tif", "im_g4.tif", "im_fax_mm.tif", "im_multi.tif",
    "im_jpeg.tif",
    // Pillow
    "pil_rgb.tif", "pil_gray_lzw.tif", "pil_pal_pb.tif", "pil_ccitt.tif", "pil_g3.tif", "pil_g4.tif",
    "pil_multi.tif",
};

class InteropTiff : public ::testing::TestWithParam<const char *> {};

TEST_P(InteropTiff, PagesMatchLibtiff) {
    INTEROP_MAKE(path, GetParam());
    const std::vector<LibtiffPage> pages = libtiff_pages(path);
    ASSERT_FALSE(pages.empty());

    LumFile f(path);
    ASSERT_TRUE(f.ok()) << "lumopen: errno " << f.err << " (" << lum_error_text(f.err) << ")";
    EXPECT_EQ(f.format, LUM_FORMAT_TIFF);
    // Fatal, because the loop pairs lum's page i + 1 with pages[i] and needs both sides to have
    // it.
    ASSERT_EQ(size_t(f.pages), pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        check_page(f.d, uint16_t(i + 1), pages[i], pages.size() == 1, 0);
    }
}

// Test names may not contain a dot, so tc_g3.tif becomes tc_g3. A name without a dot stays whole,
// since rfind then returns npos.
std::string file_case_name(const ::testing::TestParamInfo<const char *> &info) {
    std::string s = info.param;
    s = s.substr(0, s.rfind('.'));
    return s;
}

INSTANTIATE_TEST_SUITE_P(, InteropTiff, ::testing::ValuesIn(kTiffFiles), file_case_name);

// A file whose only directory is a reduced-resolution image: asking for the
// full image finds none, asking for the reduced one describes it.
TEST(InteropTiffSubfile, ReducedResolutionOnlyPage) {
    INTEROP_MAKE(path, "tc_reduced.tif");
    const std::vector<LibtiffPage> pages = libtiff_pages(path);
    ASSERT_EQ(pages.size(), 1u);
    // Checks the premise first: on an unmarked page, the two requests below would swap their
    // expected outcomes.
    ASSERT_TRUE(pages[0].subfile & FILETYPE_REDUCEDIMAGE) << "tiffset did not mark the page";

    LumFile f(path);
    ASSERT_TRUE(f.ok()) << "lumopen: errno " << f.err << " (" << lum_error_text(f.err) << ")";
    ASSERT_EQ(f.pages, 1);
    {
        SCOPED_TRACE("full image wanted");
        check_page(f.d, 1, pages[0], true, 0);
    }
    {
        SCOPED_TRACE("reduced image wanted");
        // Reuses the descriptor on which the first request was refused, so a failed lumgeti must
        // leave it fit for another query and for reads.
        check_page(f.d, 1, pages[0], true, 1);
    }
}

} // namespace

#else

// Without libtiff there is no oracle: that must not pass unnoticed in CI.
TEST(InteropTiff, NeedsLibtiff) {
    // FAIL returns from the test, so in CI the skip below is not reached.
    if (interop::in_ci())
        FAIL() << "the interop tests were built without libtiff";
    GTEST_SKIP() << "built without libtiff";
}

#endif
