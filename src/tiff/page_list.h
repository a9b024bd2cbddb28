// The page list: while a TIFF file is written or updated, a work file of
// directory positions (a 16-byte header, then one host-order word per
// directory: 4 bytes, 8 for a BigTIFF file) stands in for the page index; at
// close it is written back into the file as a new index block.
#pragma once
#include <cstdint>

#include "frame/fct.h"
#include "tiff/tiff_write.h"

namespace lum {

constexpr uint32_t PAGE_LIST_HEADER = 16;

// Creates the work file: from the file's index block (creating 0 and a block
// known), else with the header and one entry, ifd_pos. 0 or the code (LUM_E_TEMP_NAME
// when no name could be made, EEXIST when the name is taken).
int page_list_create(fct_entry *e, int creating, uint64_t ifd_pos);
// Creates the work file by walking the file's directory chain.
int page_list_build(fct_entry *e, uint64_t first_ifd);
// Appends the list to the file as a new block and points PageIndex at it.
int page_list_write_back(fct_entry *e);
// 1 and *slot when the directory at pos has PageIndex, 0 when not, or the
// negative of the code of a failed read.
int find_index_tag(fct_entry *e, uint64_t pos, uint32_t *slot);
// Enters a directory position for page (inserted before the entry there when
// page is below the page count). 0 or the code.
int record_page_position(fct_entry *e, uint16_t page, uint64_t position);
// The entry of page (below the page count) names pos instead. 0 or the code.
int page_list_set(fct_entry *e, uint16_t page, uint64_t pos);
// A directory position from the list.
int page_list_entry(fct_entry *e, uint16_t page, uint64_t *position);
// Entries first to first + n - 1 in one read, so that a change of order
// costs what it changes, whatever the pages it passes.
int page_list_entries(fct_entry *e, uint16_t first, uint32_t n, uint64_t *positions);
// Closes and deletes the work file.
int page_list_close(tiff_write_state *w);

// The chain follows the list. A link field (a next-directory offset, or the
// header's first-directory offset at 4, 8 in BigTIFF) in the file's byte
// order: 4 bytes, 8 in BigTIFF.
int write_link(fct_entry *e, uint64_t pos, uint64_t v);
// The header names the list's first directory (one 4-byte write), so that
// a link into a range is always one the chain passes.
int settle_first(fct_entry *e);
// Puts back the links a failed change of order could not (a full disk);
// called before the next change, before a page is linked and at close.
// 0 or the code.
int restore_links(fct_entry *e);
// At close, once the index block is written: the header names the page
// list's first directory. 0 or the code.
int finish_page_order(fct_entry *e);

}  // namespace lum
