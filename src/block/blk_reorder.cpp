// Reordering pages moves directory entries only; page blocks and chunks stay
// where they are. The new order is written with the next completed page or
// at close, the whole chain anew and then the header.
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
