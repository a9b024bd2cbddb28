/*
 * Turns numeric codes from a page record into words for people to read, mostly by scanning small
 * constant tables. Each lookup falls back to a fixed text when no row matches, so callers get a
 * printable string and never a null pointer. The table names are string literals that live as long
 * as the program, so nobody frees them; format_phrase returns a std::string instead, because its
 * fallback contains the number.
 */
#include "names.h"

#include <string>

#include "lum.h"

namespace lumtool {

namespace {

struct Name {
    std::uint32_t code;
    const char *name;
};

// N is deduced from the array, so a table can grow without a count to keep in step. The scan stops
// at the first match, so of two rows with one code the later is never seen.
template <std::size_t N>
const char *lookup(const Name (&table)[N], std::uint32_t code, const char *fallback) {
    for (const Name &n : table)
        if (n.code == code) return n.name;
    return fallback;
}

constexpr Name kFormats[] = {
    {LUM_FORMAT_RAW, "raw"},   {LUM_FORMAT_BLOCK, "block"}, {LUM_FORMAT_TIFF, "tiff"},
    {LUM_FORMAT_GIF, "gif"},   {LUM_FORMAT_PCX, "pcx"},     {LUM_FORMAT_BMP, "bmp"},
    {LUM_FORMAT_DCX, "dcx"},   {LUM_FORMAT_TGA, "tga"},     {LUM_FORMAT_JFIF, "jfif"},
    {LUM_FORMAT_AWD, "awd"},   {LUM_FORMAT_XIF, "xif"},
};

constexpr Name kCompressions[] = {
    {LUM_COMP_NONE, "none"},
    {LUM_COMP_CCITT_MH, "CCITT modified Huffman"},
    {LUM_COMP_CCITT_T4, "CCITT T.4"},
    {LUM_COMP_CCITT_T6, "CCITT T.6"},
    {LUM_COMP_LZW, "LZW"},
    {LUM_COMP_PACKBITS, "PackBits"},
    {LUM_COMP_JPEG_RAW, "JPEG without interchange header"},
    {LUM_COMP_JPEG, "JPEG with interchange header"},
    {LUM_COMP_PASSTHROUGH, "passed through"},
};

constexpr Name kImageTypes[] = {
    {LUM_TYPE_BILEVEL, "bilevel"},
    {LUM_TYPE_MASK, "transparency mask"},
    {LUM_TYPE_GRAY_WHITE, "grayscale, zero is white"},
    {LUM_TYPE_PALETTE, "palette colour"},
    {LUM_TYPE_RGB, "RGB"},
    {LUM_TYPE_BILEVEL_WHITE, "bilevel, zero is white"},
    {LUM_TYPE_BILEVEL_BLACK, "bilevel, zero is black"},
    {LUM_TYPE_GRAY_BLACK, "grayscale, zero is black"},
    {LUM_TYPE_YCBCR, "YCbCr"},
};

constexpr Name kResUnits[] = {{1, "no unit"}, {2, "inch"}, {3, "centimetre"}};
constexpr Name kFillOrders[] = {{1, "msb first"}, {2, "lsb first"}};
// Matched as whole values, not bit by bit: 5, which is 1 and 4 together, comes out as unknown.
constexpr Name kSubfileTypes[] = {{0, "full image"}, {1, "reduced resolution"}, {4, "mask"}};

}  // namespace

const char *format_name(std::int32_t format) {
    return lookup(kFormats, static_cast<std::uint32_t>(format), "unknown");
}
const char *compression_name(std::uint32_t c) { return lookup(kCompressions, c, "unknown"); }
const char *compression_name(const image_info &page) {
    const std::uint32_t c = page.compression, tga_kind = page.aux_flags & 0xFF;
    // Any other code names itself; only under LUM_COMP_NONE does the file format decide.
    if (c != LUM_COMP_NONE) return compression_name(c);
    if (page.file_format == LUM_FORMAT_PCX || page.file_format == LUM_FORMAT_DCX) return "PCX run-length";
    // With aux_flags 0x010A the low byte is 10, so the page reads as TGA run-length; a kind of 2
    // falls through to the plain name.
    if (page.file_format == LUM_FORMAT_TGA && tga_kind >= 9 && tga_kind <= 11) return "TGA run-length";
    return compression_name(c);
}
const char *image_type_name(std::uint32_t t) { return lookup(kImageTypes, t, "unknown"); }
const char *res_unit_name(std::uint32_t u) { return lookup(kResUnits, u, "unknown unit"); }
const char *fill_order_name(std::uint32_t f) { return lookup(kFillOrders, f, "unknown"); }
const char *subfile_type_name(std::uint32_t s) { return lookup(kSubfileTypes, s, "unknown"); }

std::string format_phrase(std::int32_t format) {
    switch (format) {
    case LUM_FORMAT_RAW: return "a file of no recognised image format";
    case LUM_FORMAT_BLOCK: return "a block-format file";
    case LUM_FORMAT_TIFF: return "a TIFF file";
    case LUM_FORMAT_GIF: return "a GIF file";
    case LUM_FORMAT_PCX: return "a PCX file";
    case LUM_FORMAT_BMP: return "a BMP file";
    case LUM_FORMAT_DCX: return "a DCX file";
    case LUM_FORMAT_TGA: return "a TGA file";
    case LUM_FORMAT_JFIF: return "a JFIF file";
    case LUM_FORMAT_AWD: return "an AWD file";
    case LUM_FORMAT_XIF: return "an XIF file";
    default: return "a file of format " + std::to_string(format);
    }
}

}  // namespace lumtool
