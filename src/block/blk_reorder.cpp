// Reordering, moving and deleting pages change directory entries only; page
// blocks and chunks stay where they are (those of deleted pages unreferenced).
// The new directory is written with the next completed page or at close, the
// whole chain anew and then the header.
#include <cerrno>
#include <cstring>

#include "block/block.h"
#include "platform/mem.h"

namespace lum {

int blk_reorder(fct_entry *e, uint32_t count, const page_move *moves) {
    blk_state *s = blk_of(e);
    if (count == 0) return 0;
    int status = move_list_check(moves, count, s->page_count);
    if (status) return status;
    // A directory of more than 127 pages is rewritten after the last data;
    // the file must have room for it.
    if (uint64_t(s->next_block) + blk_chain_blocks(s->page_count) > BLK_MAX_BLOCKS) return EFBIG;
    // Every move reads from the order before the reorder.
    mem_ptr<blk_dir_entry> before(
        static_cast<blk_dir_entry *>(mem_alloc(s->page_count, sizeof(blk_dir_entry))));
    if (!before) return mem_failure();
    std::memcpy(before.get(), s->dir, size_t(s->page_count) * sizeof(blk_dir_entry));
    for (uint32_t i = 0; i < count; i++) s->dir[moves[i].target] = before.get()[moves[i].source];
    // A reorder alone changes the directory: it must reach the file.
    s->dir_dirty = 1;
    return 0;
}

}  // namespace lum

namespace lum {

int blk_move_page(fct_entry *e, const lum_page_move_data *move) {
    blk_state *s = blk_of(e);
    if (!move) return LUM_E_OPTION;
    if (move->to == 0 || move->from <= move->to || move->from > s->page_count) return LUM_E_PAGE_NUMBER;
    const uint32_t to = move->to - 1, from = move->from - 1, n = from - to + 1;
    mem_ptr<page_move> moves(static_cast<page_move *>(mem_alloc(n, sizeof(page_move))));
    if (!moves) return mem_failure();
    moves.get()[0] = page_move{to, from};
    for (uint32_t k = 1; k < n; k++) moves.get()[k] = page_move{to + k, to + k - 1};
    return blk_reorder(e, n, moves.get());
}

int blk_drop_pages(fct_entry *e, uint32_t first, uint32_t last) {
    blk_state *s = blk_of(e);
    if (first > last || last >= s->page_count) return LUM_E_PAGE_NUMBER;
    // A page under way would be committed after the pages it was numbered for.
    if (s->stage != blk_stage::idle) return LUM_E_PAGE_STATE;
    const uint32_t gone = last - first + 1, kept = s->page_count - gone;
    if (kept == 0) return LUM_E_PAGE_NUMBER;
    if (uint64_t(s->next_block) + blk_chain_blocks(kept) > BLK_MAX_BLOCKS) return EFBIG;
    std::memmove(s->dir + first, s->dir + last + 1, size_t(s->page_count - last - 1) * sizeof(blk_dir_entry));
    std::memset(s->dir + kept, 0, size_t(gone) * sizeof(blk_dir_entry));
    s->page_count = uint16_t(kept);
    e->page_count = s->page_count;
    s->dir_dirty = 1;
    return 0;
}

}  // namespace lum
