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
#include "names.h"
#include "page_info.h"
#include "stored_page.h"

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
    StoredPage stored;  // a TIFF page's Compression value, tiles and tags
};

// --drop-metadata: pages are carried without the tags their record does not
// interpret (copy, append, extract, split).
inline bool &drop_metadata() {
    static bool drop = false;
    return drop;
}

// Why a target that holds no tags beyond its record (block, BMP, PCX, DCX)
// refuses the page: its tiles, or the tags it would drop unless
// --drop-metadata was given. Empty when it takes it.
inline std::string metadata_refusal(const SourcePage &p) {
    const StoredPage &s = p.stored;
    if (s.tiles.tile_width)
        return "the page is stored in " + std::to_string(s.tiles.across) + " x " + std::to_string(s.tiles.down) +
               " tiles: the target stores pages in rows";
    if (s.tags.empty() || drop_metadata()) return {};
    std::string names;
    for (const lum_tag &t : s.tags) {
        // Tags that say nothing about a page in rows on its own: its place
        // among pages is the target's, one sample has no planes.
        if (t.tag == 297 || (t.tag == 284 && p.info.samples_per_pixel == 1)) continue;
        if (!names.empty()) names += ", ";
        names += std::to_string(t.tag) + " (" + tag_name(t.tag) + ")";
    }
    if (names.empty()) return {};
    return "the target holds no tags beyond the page's description: it would drop " + names +
           "; --drop-metadata copies without them";
}

class CopyTarget {
public:
    virtual ~CopyTarget() = default;
    // Why the page cannot be carried across unchanged; empty when it can.
    virtual std::string refusal(const SourcePage &page) const = 0;
    // Whether the later pages of page's source (page described, and taken)
    // go across without a description of their own: the library describes
    // them as it carries them, and reports what it cannot carry by code.
    virtual bool takes_undescribed(const SourcePage &) const { return false; }
    // Lays the page out: 0, or the code of the call that failed. A target
    // may gather pages that follow each other in one source and lay them
    // out together at the next page that does not, or at end_source.
    virtual int put_page(const SourcePage &page) = 0;
    // The source of the pages put so far is about to close: every page
    // gathered is laid out. 0 or the code.
    virtual int end_source() { return 0; }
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
// A finished work file takes its output's name (never over an existing file
// unless over), flushed first when flush: 0, or 1 after a report naming it.
int place_output(const std::string &work, const std::string &name, bool over, bool flush);
// As look_at, the file kept open for reading: d 0 after a report (a failed
// open, raw bytes), so that a command's check of its source is its open.
OpenFile open_source(const char *path);
// The target of a new file of that format, on its descriptor from lumcreat.
std::unique_ptr<CopyTarget> make_new_target(int descriptor, std::int32_t format);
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
