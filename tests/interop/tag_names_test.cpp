// The library's table of tag numbers against libtiff's: every standard tag
// the library names, and the field types, must be the numbers libtiff gives.
#include <gtest/gtest.h>

#include "tiff/tags.h"

#if LUM_HAVE_LIBTIFF
#include <tiffio.h>

namespace {

// Pairs each tag constant in a local table with libtiff's macro for the same tag, then compares
// the two numbers row by row. The last five rows do the same for the field types. Both sides are
// compile-time constants, so no TIFF file is opened and no library function runs. The rows are
// kept by hand: a constant is compared when it has a row here, so a tag added to the library needs
// one too.
TEST(TagNames, StandardTagsAreLibtiffsNumbers) {
    // Rows are filled by position: label, lum's number, libtiff's number. The initialisers are
    // constants, so the braces accept enumerators and plain int macros as long as the value fits
    // uint32_t; a negative one would not compile.
    struct row {
        // The label goes into the failure message and takes no part in the comparison. It points
        // at a string literal, which outlives the table.
        const char *name;
        // One unsigned width for both sides lets tags and field types share a table and keeps the
        // comparison free of mixed signedness. In the field type rows the lum:: prefix matters:
        // the bare TIFF_BYTE is libtiff's enumerator, so dropping the prefix would compare
        // libtiff's number with itself and pass whatever lum holds.
        uint32_t ours, theirs;
    } rows[] = {
        {"NewSubfileType", lum::TAG_NEW_SUBFILE_TYPE, TIFFTAG_SUBFILETYPE},
        {"ImageWidth", lum::TAG_IMAGE_WIDTH, TIFFTAG_IMAGEWIDTH},
        {"ImageLength", lum::TAG_IMAGE_LENGTH, TIFFTAG_IMAGELENGTH},
        {"BitsPerSample", lum::TAG_BITS_PER_SAMPLE, TIFFTAG_BITSPERSAMPLE},
        {"Compression", lum::TAG_COMPRESSION, TIFFTAG_COMPRESSION},
        {"PhotometricInterpretation", lum::TAG_PHOTOMETRIC, TIFFTAG_PHOTOMETRIC},
        {"FillOrder", lum::TAG_FILL_ORDER, TIFFTAG_FILLORDER},
        {"DocumentName", lum::TAG_DOCUMENT_NAME, TIFFTAG_DOCUMENTNAME},
        {"ImageDescription", lum::TAG_IMAGE_DESCRIPTION, TIFFTAG_IMAGEDESCRIPTION},
        {"Make", lum::TAG_MAKE, TIFFTAG_MAKE},
        {"Model", lum::TAG_MODEL, TIFFTAG_MODEL},
        {"StripOffsets", lum::TAG_STRIP_OFFSETS, TIFFTAG_STRIPOFFSETS},
        {"Orientation", lum::TAG_ORIENTATION, TIFFTAG_ORIENTATION},
        {"SamplesPerPixel", lum::TAG_SAMPLES_PER_PIXEL, TIFFTAG_SAMPLESPERPIXEL},
        {"RowsPerStrip", lum::TAG_ROWS_PER_STRIP, TIFFTAG_ROWSPERSTRIP},
        {"StripByteCounts", lum::TAG_STRIP_BYTE_COUNTS, TIFFTAG_STRIPBYTECOUNTS},
        {"XResolution", lum::TAG_X_RESOLUTION, TIFFTAG_XRESOLUTION},
        {"YResolution", lum::TAG_Y_RESOLUTION, TIFFTAG_YRESOLUTION},
        {"PlanarConfiguration", lum::TAG_PLANAR_CONFIG, TIFFTAG_PLANARCONFIG},
        {"PageName", lum::TAG_PAGE_NAME, TIFFTAG_PAGENAME},
        {"GrayResponseUnit", lum::TAG_GRAY_RESPONSE_UNIT, TIFFTAG_GRAYRESPONSEUNIT},
        {"GrayResponseCurve", lum::TAG_GRAY_RESPONSE_CURVE, TIFFTAG_GRAYRESPONSECURVE},
        {"T4Options", lum::TAG_T4_OPTIONS, TIFFTAG_T4OPTIONS},
        {"T6Options", lum::TAG_T6_OPTIONS, TIFFTAG_T6OPTIONS},
        {"ResolutionUnit", lum::TAG_RESOLUTION_UNIT, TIFFTAG_RESOLUTIONUNIT},
        {"TransferFunction", lum::TAG_TRANSFER_FUNCTION, TIFFTAG_TRANSFERFUNCTION},
        {"Software", lum::TAG_SOFTWARE, TIFFTAG_SOFTWARE},
        {"DateTime", lum::TAG_DATE_TIME, TIFFTAG_DATETIME},
        {"Artist", lum::TAG_ARTIST, TIFFTAG_ARTIST},
        {"HostComputer", lum::TAG_HOST_COMPUTER, TIFFTAG_HOSTCOMPUTER},
        {"Predictor", lum::TAG_PREDICTOR, TIFFTAG_PREDICTOR},
        {"WhitePoint", lum::TAG_WHITE_POINT, TIFFTAG_WHITEPOINT},
        {"PrimaryChromaticities", lum::TAG_PRIMARY_CHROMATICITIES, TIFFTAG_PRIMARYCHROMATICITIES},
        {"ColorMap", lum::TAG_COLOR_MAP, TIFFTAG_COLORMAP},
        {"TileWidth", lum::TAG_TILE_WIDTH, TIFFTAG_TILEWIDTH},
        {"TileLength", lum::TAG_TILE_LENGTH, TIFFTAG_TILELENGTH},
        {"TileOffsets", lum::TAG_TILE_OFFSETS, TIFFTAG_TILEOFFSETS},
        {"TileByteCounts", lum::TAG_TILE_BYTE_COUNTS, TIFFTAG_TILEBYTECOUNTS},
        {"SubIFDs", lum::TAG_SUB_IFDS, TIFFTAG_SUBIFD},
        {"JPEGProc", lum::TAG_JPEG_PROC, TIFFTAG_JPEGPROC},
        {"JPEGInterchangeFormat", lum::TAG_JPEG_STREAM, TIFFTAG_JPEGIFOFFSET},
        {"JPEGInterchangeFormatLength", lum::TAG_JPEG_LENGTH, TIFFTAG_JPEGIFBYTECOUNT},
        {"JPEGRestartInterval", lum::TAG_JPEG_RESTART_INTERVAL, TIFFTAG_JPEGRESTARTINTERVAL},
        {"JPEGQTables", lum::TAG_JPEG_QTABLES, TIFFTAG_JPEGQTABLES},
        {"JPEGDCTables", lum::TAG_JPEG_DCTABLES, TIFFTAG_JPEGDCTABLES},
        {"JPEGACTables", lum::TAG_JPEG_ACTABLES, TIFFTAG_JPEGACTABLES},
        {"YCbCrCoefficients", lum::TAG_YCBCR_COEFFICIENTS, TIFFTAG_YCBCRCOEFFICIENTS},
        {"YCbCrSubSampling", lum::TAG_YCBCR_SUBSAMPLING, TIFFTAG_YCBCRSUBSAMPLING},
        {"YCbCrPositioning", lum::TAG_YCBCR_POSITIONING, TIFFTAG_YCBCRPOSITIONING},
        {"ReferenceBlackWhite", lum::TAG_REFERENCE_BLACK_WHITE, TIFFTAG_REFERENCEBLACKWHITE},
        {"ExifIFD", lum::TAG_EXIF_IFD, TIFFTAG_EXIFIFD},
        {"GPSIFD", lum::TAG_GPS_IFD, TIFFTAG_GPSIFD},
        {"InteroperabilityIFD", lum::TAG_INTEROP_IFD, TIFFTAG_INTEROPERABILITYIFD},
        // Field types.
        {"BYTE", lum::TIFF_BYTE, TIFF_BYTE},
        {"ASCII", lum::TIFF_ASCII, TIFF_ASCII},
        {"SHORT", lum::TIFF_SHORT, TIFF_SHORT},
        {"LONG", lum::TIFF_LONG, TIFF_LONG},
        {"RATIONAL", lum::TIFF_RATIONAL, TIFF_RATIONAL},
    };
    // EXPECT rather than ASSERT, so one wrong number does not hide later ones. ImageWidth, for
    // instance, passes when both columns hold 256, and a mismatch prints both numbers followed by
    // the label.
    for (const row &r : rows) EXPECT_EQ(r.ours, r.theirs) << r.name;
}

}  // namespace
#endif
