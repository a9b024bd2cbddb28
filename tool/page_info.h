// A page of an open file as info and dump see it: its record, sizes, strip
// sizes and texts, fetched through the public calls.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lum.h"

namespace lumtool {

struct OpenFile {
    int d = 0;  // descriptor, 0 when the open failed
    std::int32_t format = 0;
    std::int32_t pages = 0;
    int error = 0;
};

// Opens path for reading; a failed open leaves d at 0 and its code in error.
OpenFile open_file(const char *path);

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

struct Page {
    image_info info{};
    StoredPage stored;
    size_info sizes{};
    std::vector<std::uint32_t> strips;
    int error = 0;
    // The page's texts, by name, as lumgtdata fetched them.
    std::vector<std::pair<const char *, std::string>> texts;
};

// Describes a page, asking again with a big enough strip array when the page
// has more strips than the first guess. p carries the previous page's record;
// false with the code in p.error when the page failed.
bool describe(int d, std::uint16_t number, Page &p);

}  // namespace lumtool
