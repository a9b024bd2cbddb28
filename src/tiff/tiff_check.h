// The TIFF structural check: the header, every directory the chain and the
// sub-directory tags reach, each entry's type, count and value place, the
// tags a page needs and their agreement, the strips' places, the page index
// and the page table. Nothing is decoded.
#pragma once
#include <cstdint>
#include <vector>

#include "frame/check.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "tiff/offset_set.h"
#include "tiff/raw_dir.h"

namespace lum {

int tiff_check(lum_file *file, check_report *report);

// What the check keeps while it walks one file.
enum class check_kind : uint8_t { directory, strip };

struct check_range {
    uint64_t start;
    uint64_t end;   // one past the last byte
    uint32_t page;  // from 1
    check_kind kind;
};

struct tiff_checker {
    lum_file *f;
    check_report *r;
    bool big;
    offset_set dirs;                  // every directory met, on any chain
    std::vector<uint64_t> chain;      // the pages' directories, in order
    std::vector<check_range> ranges;  // directories and strips, for overlaps
    uint64_t index_pos = 0;           // the page index block, if a directory names one
    uint32_t index_page = 0;
    uint32_t table_pos = 0;           // the page table, if the first directory names one
    bool wide = false;                // BigTIFF: 8-byte counts, fields and offsets
};

// The directory layout of the file checked: a directory's count, an entry,
// an entry's value field; the offset a field holds.
inline uint32_t dir_head_bytes(const tiff_checker &c) { return c.wide ? 8 : 2; }
inline uint32_t dir_entry_bytes(const tiff_checker &c) { return c.wide ? 20 : 12; }
inline uint32_t field_bytes(const tiff_checker &c) { return c.wide ? 8 : 4; }
inline uint64_t field_offset(const tiff_checker &c, const raw_entry &t) {
    return c.wide ? load_u64(t.field, c.big) : load_u32(t.field, c.big);
}

// How a directory is checked: a page's, an image of a page (SubIFDs), or
// private fields (EXIF, GPS) with no image tags.
enum class dir_role : uint8_t { page, sub_image, private_fields };

// The checks of one directory's entries, then (for images) of its tags'
// agreement and strips. False once the caller stopped the check.
bool check_directory(tiff_checker &c, const raw_dir &dir, uint64_t pos, uint32_t page, dir_role role);
// A chain of sub-directories from first, checked as role.
bool check_sub_chain(tiff_checker &c, uint64_t first, uint32_t page, dir_role role);
// The image tags of a directory: presence, agreement, strips.
bool check_image(tiff_checker &c, const raw_dir &dir, uint32_t page);
// The values of a SHORT, LONG or (BigTIFF) LONG8 entry, in host order:
// false (nothing read) when they lie outside the file or the type is none
// of those.
bool read_numbers(tiff_checker &c, const raw_entry &t, std::vector<uint64_t> *out);
// Overlaps between strips and directories, once every page was walked.
bool check_overlaps(tiff_checker &c);
// The page index block against the chain walked.
bool check_page_index(tiff_checker &c);

}  // namespace lum
