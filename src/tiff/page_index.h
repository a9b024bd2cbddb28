// Files in the ordinary shape: a page index block, reached through tag
// PageIndex, lists every page's directory while the file keeps the size the
// block records; without it the directory chain is walked once at open.
#pragma once
#include <cstdint>

#include "frame/fct.h"

namespace lum {

// "KOVA" read as a little-endian word.
constexpr uint32_t PAGE_INDEX_SIGNATURE = 0x41564F4Bu;
constexpr uint32_t PAGE_INDEX_VERSION = 1;
// A BigTIFF file's block: signature, version 2, count, a reserved 0, the
// 8-byte size of the file it ends, then 8-byte positions. A classic reader
// takes only version 1, so it never reads the wider block as its own.
constexpr uint32_t PAGE_INDEX_VERSION_BIG = 2;
constexpr uint32_t PAGE_INDEX_BIG_HEADER = 24;
// Page counts are 16-bit: a longer chain is counted this far.
constexpr uint32_t MAX_PAGES = 0xFFFF;

// *found when the first directory has tag PageTable.
int find_page_table_tag(fct_entry *e, bool *found);
// *found when a valid page index was found; else *count is the directories
// of the chain (their offsets kept in chain_offsets).
int find_page_index(fct_entry *e, bool *found, uint32_t *count);
// A page's directory position from the block in the file (from_list 0) or
// from the page list file (1).
int page_list_get(fct_entry *e, uint16_t page, uint64_t *position, int from_list);

// An index block of n directory positions in the file's byte order, into
// out (16 + 4 n bytes): signature, version, count, the size of the file it
// ends, then the positions.
void encode_page_index(uint8_t *out, const uint32_t *positions, uint32_t n, uint32_t file_size,
                       bool big);
// The same for a BigTIFF file (PAGE_INDEX_BIG_HEADER + 8 n bytes).
void encode_big_page_index(uint8_t *out, const uint64_t *positions, uint32_t n, uint64_t file_size,
                           bool big);

}  // namespace lum
