// Page reorder requests (lumopts codes 6, 7 and 8) as one list of moves:
// pairs {target, source}, pages counted from 0, each making the page that
// stood at source stand at target, positions taken from the order before the
// reorder. Shared by every format that reorders pages.
#pragma once
#include <cstdint>

namespace lum {

struct page_move {
    uint32_t target;
    uint32_t source;
};

struct move_list {
    page_move *moves;  // tracked memory when owned, else the caller's list
    uint32_t count;
    bool owned;
};

// The built-in orders for count pages from page first (from 1): code 7
// interleaves the range's first half with its second half taken from its
// end; code 6 is that order read backwards. A new list in *out, or the code:
// EINVAL for an empty range or first page 0, LUM_E_PAGE_RANGE for a range past page_count,
// ENOMEM or LUM_E_MEM_TABLE when no list can be had.
int build_permutation(uint32_t first, uint32_t count, int32_t code, uint32_t page_count,
                      move_list *out);

// Checks a list against the file's pages: LUM_E_PAGE_RANGE when an index is at or past
// page_count, EINVAL when the moves do not permute their positions (a target
// given twice, or a page that would stand twice while another is lost).
int move_list_check(const page_move *moves, uint32_t count, uint32_t page_count);

// The request of code 6, 7 or 8 (data as lumopts receives it) as a checked
// list in *out; 0 or the code (LUM_E_OPTION when data is missing).
int move_list_from_request(int32_t code, const void *data, uint32_t page_count, move_list *out);

// Frees an owned list; leaves the caller's alone.
void move_list_free(move_list *list);

}  // namespace lum
