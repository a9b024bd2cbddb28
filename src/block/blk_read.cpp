// Reading a described page's stored data: the used bytes of its segments, in
// order, straight from each chunk into the caller's buffer.
#include "block/block.h"
#include "platform/file.h"

namespace lum {

int blk_read(fct_entry *e, void *destination, uint32_t offset, uint32_t count, int32_t *got,
             int32_t *remaining) {
    blk_state *s = blk_of(e);
    const blk_segments &segs = s->in_segments;
    *got = 0;
    if (offset > s->in_total) return LUM_E_START_OFFSET;
    // The segment holding the first byte wanted, and how far into it.
    uint32_t i = 0, before = 0;
    while (i < segs.count && offset - before >= segs.items[i].used) {
        before += segs.items[i].used;
        i++;
    }
    uint32_t skip = offset - before;
    auto *out = static_cast<uint8_t *>(destination);
    uint32_t delivered = 0;
    for (; i < segs.count && delivered < count; i++, skip = 0) {
        const blk_segment &seg = segs.items[i];
        uint32_t take = seg.used - skip;
        if (take > count - delivered) take = count - delivered;
        if (take == 0) continue;
        // Checked against the file's extent when the page was described.
        int status = file_read_exact(&e->file, seg.first_block * BLK_SIZE + skip, out + delivered, take);
        if (status) return status == LUM_E_BYTE_COUNT ? LUM_E_BLOCK_DAMAGED : status;
        delivered += take;
    }
    *got = int32_t(delivered);
    *remaining = int32_t(s->in_total - offset - delivered);
    return 0;
}

}  // namespace lum
