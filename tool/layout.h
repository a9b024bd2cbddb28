// The layout that formats other than TIFF keep in the record's strip words,
// decoded into named fields, for info's text and JSON alike.
#pragma once
#include <cstdint>

#include "json.h"
#include "lum.h"

namespace lumtool {

struct Layout {
    enum Kind { NONE, PALETTED, BMP, PCX, BLOCK } kind = NONE;
    std::uint32_t data_offset = 0, palette_offset = 0, palette_bytes = 0;
    std::uint32_t row_bytes = 0;   // BMP: bytes per stored row
    std::uint32_t planes = 0;      // PCX, DCX
    std::uint32_t line_bytes = 0;  // PCX, DCX: bytes per line over all planes
    std::uint32_t data_type = 0, chunk_bytes = 0;  // block format
};

// NONE for TIFF, JFIF and XIF, whose strip words are strips.
Layout layout_of(const image_info &i);

// The "layout" object of a page, when its format has one.
void json_layout(Json &j, const image_info &i);

}  // namespace lumtool
