// Every TIFF tag the library names, by number, with the field type its
// writer gives the tag where it writes it. Readers take the types the
// reading rules allow, which are often more.
#pragma once
#include <cstdint>

namespace lum {

// Field types the library reads.
enum : uint16_t { TIFF_BYTE = 1, TIFF_ASCII = 2, TIFF_SHORT = 3, TIFF_LONG = 4, TIFF_RATIONAL = 5 };
// The 8-byte integer types of BigTIFF: LONG8, SLONG8 and IFD8 (a directory
// position).
enum : uint16_t { TIFF_LONG8 = 16, TIFF_SLONG8 = 17, TIFF_IFD8 = 18 };

// The tags in a namespace of their own inside lum, so that tests that build
// files can take these names alone.
inline namespace tiff_tags {

enum : uint16_t {
    TAG_NEW_SUBFILE_TYPE = 254,       // LONG
    TAG_IMAGE_WIDTH = 256,            // SHORT, or LONG from 65536
    TAG_IMAGE_LENGTH = 257,           // SHORT, or LONG from 65536
    TAG_BITS_PER_SAMPLE = 258,        // SHORT, one a sample
    TAG_COMPRESSION = 259,            // SHORT
    TAG_PHOTOMETRIC = 262,            // SHORT
    TAG_FILL_ORDER = 266,             // SHORT
    TAG_DOCUMENT_NAME = 269,          // ASCII
    TAG_IMAGE_DESCRIPTION = 270,      // ASCII
    TAG_MAKE = 271,                   // ASCII
    TAG_MODEL = 272,                  // ASCII
    TAG_STRIP_OFFSETS = 273,          // LONG, one a strip
    TAG_ORIENTATION = 274,            // SHORT
    TAG_SAMPLES_PER_PIXEL = 277,      // SHORT
    TAG_ROWS_PER_STRIP = 278,         // SHORT, or LONG above 65535
    TAG_STRIP_BYTE_COUNTS = 279,      // LONG, one a strip
    TAG_X_RESOLUTION = 282,           // RATIONAL
    TAG_Y_RESOLUTION = 283,           // RATIONAL
    TAG_PLANAR_CONFIG = 284,          // SHORT
    TAG_PAGE_NAME = 285,              // ASCII
    TAG_GRAY_RESPONSE_UNIT = 290,     // SHORT
    TAG_GRAY_RESPONSE_CURVE = 291,    // SHORT
    TAG_T4_OPTIONS = 292,             // LONG
    TAG_T6_OPTIONS = 293,             // LONG
    TAG_RESOLUTION_UNIT = 296,        // SHORT
    TAG_TRANSFER_FUNCTION = 301,      // SHORT
    TAG_SOFTWARE = 305,               // ASCII
    TAG_DATE_TIME = 306,              // ASCII
    TAG_ARTIST = 315,                 // ASCII
    TAG_HOST_COMPUTER = 316,          // ASCII
    TAG_PREDICTOR = 317,              // SHORT
    TAG_WHITE_POINT = 318,            // RATIONAL
    TAG_PRIMARY_CHROMATICITIES = 319, // RATIONAL
    TAG_COLOR_MAP = 320,              // SHORT
    TAG_TILE_WIDTH = 322,             // read only
    TAG_TILE_LENGTH = 323,            // read only
    TAG_TILE_OFFSETS = 324,           // read only
    TAG_TILE_BYTE_COUNTS = 325,       // read only
    TAG_SUB_IFDS = 330,               // never written
    TAG_JPEG_PROC = 512,              // SHORT
    TAG_JPEG_STREAM = 513,            // LONG: the interchange header's offset
    TAG_JPEG_LENGTH = 514,            // LONG: its length
    TAG_JPEG_RESTART_INTERVAL = 515,  // SHORT
    TAG_JPEG_QTABLES = 519,           // LONG, one a table
    TAG_JPEG_DCTABLES = 520,          // LONG, one a table
    TAG_JPEG_ACTABLES = 521,          // LONG, one a table
    TAG_YCBCR_COEFFICIENTS = 529,     // read only
    TAG_YCBCR_SUBSAMPLING = 530,      // SHORT, 2
    TAG_YCBCR_POSITIONING = 531,      // read only
    TAG_REFERENCE_BLACK_WHITE = 532,  // read only
    // The library's private tags: the two auxiliary streams, and the page
    // index and page table that make a page's directory found at once.
    TAG_AUX1 = 32931,                 // BYTE
    TAG_AUX2 = 32932,                 // BYTE
    TAG_PAGE_INDEX = 32934,           // LONG
    TAG_PAGE_TABLE = 32935,           // read only
    TAG_EXIF_IFD = 34665,             // never written
    TAG_GPS_IFD = 34853,              // never written
    TAG_INTEROP_IFD = 40965           // never written
};

// Tags whose values are offsets of other directories.
constexpr bool tag_names_directories(uint16_t tag) {
    return tag == TAG_SUB_IFDS || tag == TAG_EXIF_IFD || tag == TAG_GPS_IFD || tag == TAG_INTEROP_IFD;
}

// The three offset lists of an old-style JPEG page's tables.
constexpr bool tag_is_jpeg_table(uint16_t tag) {
    return tag == TAG_JPEG_QTABLES || tag == TAG_JPEG_DCTABLES || tag == TAG_JPEG_ACTABLES;
}

}  // namespace tiff_tags
}  // namespace lum
