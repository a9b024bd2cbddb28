// Changing the order of a TIFF file's pages, on a descriptor opened for
// update: directories that take a new place in the chain are copied after
// the file's end and linked in, so that the chain holds every page however
// far the writes got; the page list is rewritten, and at close the chain and
// the new index block list the pages in the new order. No page data moves.
#pragma once
#include <cstdint>
#include <vector>

#include "frame/fct.h"

namespace lum {

// Positions first .. first + order.size() - 1 (from 0) take the pages that
// stood at order[k] (a permutation of that range). The positions that
// change get copies of their directories in the new order, and one write
// of the link into them puts them in: the chain gives the old order or the
// new one. A file without a directory that can hold the index gets one: a
// copy of its first directory with a PageIndex entry, after the file's
// end. 0 or the code (EACCES for a descriptor that cannot write); after a
// failure the file is as it was, up to bytes past its end that nothing
// names.
int tiff_apply_order(fct_entry *e, uint32_t first, const std::vector<uint32_t> &order);

// Page b moves to place a (from 0, a < b): a copy of its directory is
// linked in before place a, then page b - 1 is linked past the old one.
// A failure part-way that cannot be taken back leaves page b listed twice,
// never a page missing. 0 or the code.
int tiff_move_one(fct_entry *e, uint32_t a, uint32_t b);

// lumopts 6, 7 and 8 on a TIFF descriptor: the request as a move list, then
// applied.
int tiff_reorder(fct_entry *e, int32_t code, const void *data);

// Completes a page of the writer whose data is all written, so that it
// takes part in a new order. 0 or the code.
struct tiff_write_state;
int complete_pending(fct_entry *e, tiff_write_state *w);

// lumopts 22 (move_page.cpp): page `from` moves to position `to` (both from 1, to < from);
// the pages between move one place on.
int move_page(fct_entry *e, const void *data);

}  // namespace lum
