// Pages of libtiff-made multi-page G4 files carried into a block file and
// back: the stored bytes identical, the description fields the format keeps
// identical, and (libtiff decoding both) the same pixels.
#include <gtest/gtest.h>

#include "block/block_files.h"
#include "interop/corpus.h"

#if LUM_HAVE_LIBTIFF
#include <tiffio.h>
#endif

using namespace blk_test;
using lum_test::FrameTest;

namespace {

// Reads one-strip G4 pages out of TIFF files, writes them in small pieces to a new block file,
// then reopens that file and compares each page with its source. The source pages stay in memory
// with their descriptions, so both the stored bytes and the fields can be checked after the close.
// Where libtiff is built in, each stream is also wrapped in a scratch TIFF and decoded, once with
// the source's description and once with the one read back, and the pixels must agree.
class BlockRoundTrip : public FrameTest {};

struct SourcePage {
    image_info info;
    bytes data;
};

std::vector<SourcePage> tiff_pages(const std::string &path) {
    std::vector<SourcePage> pages;
    int32_t count = 0;
    int d = lumopen(path.c_str(), 0, nullptr, &count);
    if (d <= 0) {
        ADD_FAILURE() << "lumopen " << path << " errno " << errno;
        return pages;
    }
    for (int32_t p = 1; p <= count; p++) {
        SourcePage page{};
        size_info sizes{};
        uint32_t strip = 0;
        // There is room for one strip size, and strip must live until read_page returns;
        // strip_total is then checked so that a page of several strips does not pass as one
        // stream.
        sizes.strip_capacity = 1;
        sizes.strip_sizes = &strip;
        page.data = read_page(d, uint16_t(p), &sizes, &page.info);
        EXPECT_EQ(sizes.strip_total, 1u) << "one strip: one stream a block page can hold";
        pages.push_back(page);
    }
    EXPECT_EQ(lumclose(d), 0);
    return pages;
}

#if LUM_HAVE_LIBTIFF
// A strip decoded by libtiff: the G4 stream given, laid into a one-strip
// TIFF with the description given.
bytes decode_g4(const std::string &scratch, const image_info &info, const bytes &stream) {
    TIFF *t = TIFFOpen(scratch.c_str(), "w");
    if (!t) return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, info.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, info.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, info.fill_order == 2 ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, info.height);
    // The stream is stored raw, without being encoded again, so the read further down decodes
    // exactly the bytes given. Rows per strip equal the height, which makes strip 0 the whole
    // page.
    TIFFWriteRawStrip(t, 0, const_cast<uint8_t *>(stream.data()), tmsize_t(stream.size()));
    TIFFClose(t);
    t = TIFFOpen(scratch.c_str(), "r");
    if (!t) return {};
    bytes pixels(size_t(TIFFStripSize(t)));
    tmsize_t got = TIFFReadEncodedStrip(t, 0, pixels.data(), tmsize_t(pixels.size()));
    TIFFClose(t);
    if (got < 0) return {};
    pixels.resize(size_t(got));
    return pixels;
}
#endif

TEST_F(BlockRoundTrip, TiffG4PagesThroughABlockFile) {
    INTEROP_MAKE(multi, "tc_multi_g4_mm.tif");
    INTEROP_MAKE(fax, "fax_g4.tif");
    std::vector<SourcePage> source = tiff_pages(multi);
    for (SourcePage &p : tiff_pages(fax)) source.push_back(p);
    ASSERT_GE(source.size(), 4u);

    std::string path = dir_.file("pages.blk");
    int32_t format = LUM_FORMAT_BLOCK;
    int d = lumcreat(path.c_str(), &format);
    ASSERT_GT(d, 0);
    for (size_t i = 0; i < source.size(); i++) {
        SCOPED_TRACE(i);
        image_info info = source[i].info;
        put_options settings{0, 4096, 0, 0};
        ASSERT_EQ(lumputi(d, uint16_t(i + 1), &info, &settings), 0);
        // Pieces of a few bytes: each its own chunk, past the page block's
        // 84 segments for the larger pages.
        const bytes &data = source[i].data;
        // The piece length grows with the page index, from 3 bytes on the first page. Ten bytes in
        // pieces of 3 go out as 3, 3, 3 and 1, and the last flag is set where 9 + 1 reaches the
        // size, which completes the page.
        const size_t piece = 3 + i;
        for (size_t at = 0; at < data.size(); at += piece) {
            uint32_t n = uint32_t(std::min(piece, data.size() - at));
            ASSERT_EQ(lumwrite(d, data.data() + at, n, uint16_t(i + 1), at + n == data.size()), int32_t(n));
        }
    }
    ASSERT_EQ(lumclose(d), 0);

    int32_t pages = 0;
    d = lumopen(path.c_str(), 0, &format, &pages);
    ASSERT_GT(d, 0);
    EXPECT_EQ(format, LUM_FORMAT_BLOCK);
    ASSERT_EQ(pages, int32_t(source.size()));
    for (size_t i = 0; i < source.size(); i++) {
        SCOPED_TRACE(i);
        image_info back{};
        size_info sizes{};
        bytes data = read_page(d, uint16_t(i + 1), &sizes, &back);
        const image_info &s = source[i].info;
        EXPECT_EQ(data, source[i].data);
        EXPECT_EQ(back.width, s.width);
        EXPECT_EQ(back.height, s.height);
        // The resolution comes back as a whole number, so 2000/10 is expected as 200; a zero
        // denominator counts as 1 to avoid dividing by zero.
        EXPECT_EQ(back.x_res_num, s.x_res_num / (s.x_res_den ? s.x_res_den : 1));
        EXPECT_EQ(back.y_res_num, s.y_res_num / (s.y_res_den ? s.y_res_den : 1));
        EXPECT_EQ(back.bits_per_sample[0], s.bits_per_sample[0]);
        EXPECT_EQ(back.samples_per_pixel, s.samples_per_pixel);
        EXPECT_EQ(back.compression, s.compression);
        EXPECT_EQ(back.fill_order, s.fill_order);
        // Just bits 2 and 3 of the parameter survive the trip: a source value of 7 would come back
        // as 4.
        EXPECT_EQ(back.compression_param.value, s.compression_param.value & 0xC);
        EXPECT_EQ(back.rotation, s.rotation);
        EXPECT_EQ(back.mirrored, s.mirrored);
        // Rows of one-bit pixels are padded to whole bytes: a width of 1729 takes 217 bytes a row,
        // not 216.
        EXPECT_EQ(sizes.expanded_bytes, s.height * ((s.width + 7) / 8));
#if LUM_HAVE_LIBTIFF
        bytes want = decode_g4(dir_.file("want.tif"), s, source[i].data);
        // decode_g4 returns an empty result on failure, so without this check two failed decodes
        // would compare as equal.
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(decode_g4(dir_.file("got.tif"), back, data), want);
#endif
    }
    EXPECT_EQ(lumclose(d), 0);
}

}  // namespace
