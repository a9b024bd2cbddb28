// lumtool copy and append: pages carried from source files into one target
// file, stored data and description unchanged. The command walks the sources;
// a target lays each page out in its format.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lum.h"

namespace lumtool {

// A described page of an open source file.
struct SourcePage {
    const char *file = nullptr;  // for messages
    int descriptor = 0;          // the source, with this page current
    unsigned number = 0;         // from 1
    std::int32_t format = 0;     // the source's format code
    image_info info{};           // as lumgeti gave it, text_fields naming texts
    text_field_table texts{};    // lengths from lumgeti; buffers are the target's
    size_info sizes{};
    std::vector<std::uint32_t> strip_sizes;
};

class CopyTarget {
public:
    virtual ~CopyTarget() = default;
    // Why the page cannot be carried across unchanged; empty when it can.
    virtual std::string refusal(const SourcePage &page) const = 0;
    // Lays the page out: 0, or the code of the call that failed.
    virtual int put_page(const SourcePage &page) = 0;
    // Completes the file and closes its descriptor: 0 or the code.
    virtual int finish() = 0;
};

// BMP, PCX and DCX targets on a descriptor from lumcreat of that format.
std::unique_ptr<CopyTarget> make_raster_target(int descriptor, std::int32_t format);

}  // namespace lumtool
