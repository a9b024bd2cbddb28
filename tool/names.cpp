#include "names.h"

#include <string>

#include "lum.h"

namespace lumtool {

namespace {

struct Name {
    std::uint32_t code;
    const char *name;
};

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
    {LUM_COMP_AS_STORED, "as stored"},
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
constexpr Name kSubfileTypes[] = {{0, "full image"}, {1, "reduced resolution"}, {4, "mask"}};

constexpr Name kTiffCompressions[] = {
    {1, "none"},          {2, "CCITT RLE"},  {3, "CCITT T.4"},   {4, "CCITT T.6"},   {5, "LZW"},
    {6, "old JPEG"},      {7, "JPEG"},       {8, "Deflate"},     {9, "JBIG B&W"},    {10, "JBIG colour"},
    {32766, "NeXT"},      {32771, "CCITT RLEW"}, {32773, "PackBits"}, {32809, "ThunderScan"},
    {32946, "Deflate (old code)"}, {34661, "JBIG"}, {34676, "SGI Log"}, {34677, "SGI Log24"},
    {34712, "JPEG 2000"}, {34887, "LERC"},   {34925, "LZMA"},    {50000, "ZSTD"},    {50001, "WebP"},
    {50002, "JPEG XL"},
};

constexpr Name kTags[] = {
    {254, "NewSubfileType"}, {255, "SubfileType"}, {263, "Threshholding"}, {264, "CellWidth"},
    {265, "CellLength"}, {280, "MinSampleValue"}, {281, "MaxSampleValue"}, {284, "PlanarConfiguration"},
    {286, "XPosition"}, {287, "YPosition"}, {290, "GrayResponseUnit"}, {291, "GrayResponseCurve"},
    {292, "T4Options"}, {293, "T6Options"}, {297, "PageNumber"}, {301, "TransferFunction"},
    {317, "Predictor"}, {318, "WhitePoint"}, {319, "PrimaryChromaticities"}, {321, "HalftoneHints"},
    {330, "SubIFDs"}, {332, "InkSet"}, {333, "InkNames"}, {334, "NumberOfInks"}, {336, "DotRange"},
    {337, "TargetPrinter"}, {338, "ExtraSamples"}, {339, "SampleFormat"}, {340, "SMinSampleValue"},
    {341, "SMaxSampleValue"}, {342, "TransferRange"}, {343, "ClipPath"}, {347, "JPEGTables"},
    {512, "JPEGProc"}, {515, "JPEGRestartInterval"}, {529, "YCbCrCoefficients"},
    {530, "YCbCrSubSampling"}, {531, "YCbCrPositioning"}, {532, "ReferenceBlackWhite"},
    {700, "XMP"}, {18246, "Rating"}, {33432, "Copyright"}, {33550, "ModelPixelScale"},
    {33723, "IPTC"}, {33922, "ModelTiepoint"}, {34264, "ModelTransformation"}, {34377, "Photoshop"},
    {34665, "ExifIFD"}, {34675, "ICCProfile"}, {34735, "GeoKeyDirectory"}, {34736, "GeoDoubleParams"},
    {34737, "GeoAsciiParams"}, {34853, "GPSIFD"}, {37724, "ImageSourceData"}, {40965, "InteropIFD"},
    {42112, "GDAL_METADATA"}, {42113, "GDAL_NODATA"}, {50706, "DNGVersion"},
};

constexpr Name kTiffTypes[] = {
    {1, "BYTE"},   {2, "ASCII"},   {3, "SHORT"},  {4, "LONG"},   {5, "RATIONAL"}, {6, "SBYTE"},
    {7, "UNDEFINED"}, {8, "SSHORT"}, {9, "SLONG"}, {10, "SRATIONAL"}, {11, "FLOAT"}, {12, "DOUBLE"},
    {13, "IFD"},   {16, "LONG8"},  {17, "SLONG8"}, {18, "IFD8"},
};

}  // namespace

const char *tiff_compression_name(std::uint32_t v) { return lookup(kTiffCompressions, v, "unknown"); }
const char *tag_name(std::uint32_t t) { return lookup(kTags, t, t >= 32768 ? "private" : "unknown"); }
const char *tiff_type_name(std::uint32_t t) { return lookup(kTiffTypes, t, "unknown"); }

const char *format_name(std::int32_t format) {
    return lookup(kFormats, static_cast<std::uint32_t>(format), "unknown");
}
const char *compression_name(std::uint32_t c) { return lookup(kCompressions, c, "unknown"); }
const char *compression_name(const image_info &page) {
    const std::uint32_t c = page.compression, tga_kind = page.aux_flags & 0xFF;
    if (c != LUM_COMP_NONE) return compression_name(c);
    if (page.file_format == LUM_FORMAT_PCX || page.file_format == LUM_FORMAT_DCX) return "PCX run-length";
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
