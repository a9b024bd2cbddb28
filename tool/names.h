// Names for the codes that the page record carries.
#ifndef LUMTOOL_NAMES_H
#define LUMTOOL_NAMES_H

#include <cstdint>
#include <string>

#include "lum.h"

namespace lumtool {

// Short lower-case name of a format code ("tiff", "gif", ...), or "unknown".
const char *format_name(std::int32_t format);
const char *compression_name(std::uint32_t compression);
// As compression_name, for the page the record describes: PCX and DCX data
// under compression 1 is run-length coded as PCX codes it, and so is a TGA
// page's of image kind 9, 10 or 11 (the low byte of aux_flags), the TGA way.
const char *compression_name(const image_info &page);
const char *image_type_name(std::uint32_t image_type);
const char *res_unit_name(std::uint32_t unit);
const char *fill_order_name(std::uint32_t fill_order);
const char *subfile_type_name(std::uint32_t subfile_type);
// The kind of file a format code names: "a JFIF file", "a block-format file", ...
std::string format_phrase(std::int32_t format);

}  // namespace lumtool

#endif
