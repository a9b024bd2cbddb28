// A TIFF page as stored, beyond its record: what info shows and what copy,
// append, extract and split carry across.
#pragma once
#include <cstdint>
#include <vector>

#include "lum.h"

namespace lumtool {

// What a TIFF page holds beyond its record (lumopts 25, 26, 28), read with
// lumopts 24 on; empty for other formats.
struct StoredPage {
    std::uint32_t tiff_compression = 0;
    lum_tile_layout_data tiles{};
    std::uint16_t tag_order = 0;
    std::vector<lum_tag> tags;
    std::vector<std::uint8_t> tag_bytes;
    int tags_error = 0;  // the code of a tag list that could not be read
};

// The stored facts of d's current page: 0 or the code.
int read_stored(int d, StoredPage &stored);

}  // namespace lumtool
