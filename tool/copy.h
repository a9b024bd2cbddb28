// lumtool copy and append: pages carried from source files into one target
// file, stored data and description unchanged. The command walks the sources;
// a target lays each page out in its format.
#pragma once
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calls.h"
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

// A target that writes through a descriptor of its own, closed on
// destruction if finish never came.
class DescriptorTarget : public CopyTarget {
public:
    explicit DescriptorTarget(int d) : d_(d) {}
    ~DescriptorTarget() override {
        if (d_ > 0) lumclose(d_);
    }
    int finish() override {
        errno = 0;
        int r = lumclose(d_);
        d_ = 0;
        return r == 0 ? 0 : (errno ? errno : EIO);
    }

protected:
    int d_;
};

// The TIFF target on a descriptor from lumcreat of a TIFF file; the first
// page put sets the file's byte order.
std::unique_ptr<CopyTarget> make_tiff_target(int descriptor);
// The TIFF target on a TIFF file open for update that holds pages already:
// new pages go after them, in the byte order of its first page.
std::unique_ptr<CopyTarget> make_tiff_append_target(int descriptor, std::int32_t pages);
// BMP, PCX and DCX targets on a descriptor from lumcreat of that format, or
// on a DCX file open for update that holds pages already (new pages go after
// them). PCX and DCX pages go into PCX and DCX files as they are stored,
// header and coded rows byte for byte. The target closes the descriptor.
std::unique_ptr<CopyTarget> make_raster_target(int descriptor, std::int32_t format, std::int32_t pages = 0);
// The block target on a descriptor from lumcreat of a block file, or on a
// block file open for update that holds pages already.
std::unique_ptr<CopyTarget> make_block_target(int descriptor, std::int32_t pages = 0);
// A block page's record made ready for the TIFF writer: one strip.
void block_page_as_tiff(image_info &info);

// The pages of an open TIFF or block source, in the order given, into the
// new TIFF file on target (from lumcreat), which this closes: 0, or 1 after
// a report naming src, or shown for a failure of the target's own.
int carry_into_tiff(const char *src, int descriptor, std::int32_t format, const std::vector<std::uint16_t> &pages,
                    int target, const char *shown);
// As carry_into_tiff, into any target, which this finishes.
int carry_into(const char *src, int descriptor, std::int32_t format, const std::vector<std::uint16_t> &pages,
               CopyTarget &target, const char *shown);
// A new file of the format under a free name beside dst, made by lumcreat:
// the descriptor with tmp naming it, or the negative code.
int create_file_beside(const std::string &dst, std::int32_t format, std::string &tmp);
// A new TIFF file under a free name beside dst, made by lumcreat: the
// descriptor with tmp naming it, or the negative code.
int create_tiff_beside(const std::string &dst, std::string &tmp);

}  // namespace lumtool
