// A page of an open file as info and dump see it: its record, sizes, strip
// sizes and texts, fetched through the public calls.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lum.h"
#include "stored_page.h"

namespace lumtool {

struct OpenFile {
    int d = 0;  // descriptor, 0 when the open failed
    std::int32_t format = 0;
    std::int32_t pages = 0;
    int error = 0;
};

// Opens path for reading; a failed open leaves d at 0 and its code in error.
OpenFile open_file(const char *path);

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
