// Page blocks and segment lists: a page's description and the chunks that
// hold its data, read for lumgeti and laid out when a page is completed.
#include <cerrno>
#include <cstring>

#include "block/block.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/mem.h"

namespace lum {

namespace {

// What fits in a block: 84 segments after a page block's description, 170
// after a list block's head (168 are written).
constexpr uint32_t PAGE_SEGMENT_ROOM = (BLK_SIZE - BLK_PAGE_LIST - BLK_LIST_HEAD_BYTES) / BLK_SEGMENT_BYTES;
constexpr uint32_t LIST_SEGMENT_ROOM = (BLK_SIZE - BLK_LIST_HEAD_BYTES) / BLK_SEGMENT_BYTES;
static_assert(PAGE_SEGMENT_ROOM == BLK_PAGE_SEGMENTS);
static_assert(LIST_SEGMENT_ROOM >= BLK_LIST_SEGMENTS);

// Indexed by a page's rotation code; blk_page_info refuses codes above 3 before it looks here.
constexpr uint32_t ROTATIONS[] = {0, 90, 180, 270};

// The reads run in file order with no offsets, so their sequence and widths are the layout: 24
// bytes that must match the offsets in write_fields.
blk_page_fields read_fields(const uint8_t *block) {
    byte_view v(block, BLK_SIZE, true);
    blk_page_fields f{};
    f.image_type = v.u16();
    f.data_type = v.u16();
    f.chunk_size = v.u32();
    f.x_res = v.u16();
    f.y_res = v.u16();
    f.width = v.u16();
    f.length = v.u16();
    f.bits = v.u16();
    f.quarters = v.u16();
    f.rotation_code = v.u16();
    f.mirror = v.u16();
    return f;
}

void write_fields(uint8_t *block, const blk_page_fields &f) {
    store_u16(block + 0x00, f.image_type, true);
    store_u16(block + 0x02, f.data_type, true);
    store_u32(block + 0x04, f.chunk_size, true);
    store_u16(block + 0x08, f.x_res, true);
    store_u16(block + 0x0A, f.y_res, true);
    store_u16(block + 0x0C, f.width, true);
    store_u16(block + 0x0E, f.length, true);
    store_u16(block + 0x10, f.bits, true);
    store_u16(block + 0x12, f.quarters, true);
    store_u16(block + 0x14, f.rotation_code, true);
    store_u16(block + 0x16, f.mirror, true);
}

// Fills the list head and n entries and nothing else. Bytes 12-13 and 16-19 of an entry, and the
// slots after the last one, keep what the buffer held, so the caller clears it first.
void write_list(uint8_t *at, uint16_t capacity, uint32_t previous, uint32_t next,
                const blk_segment *segments, uint32_t n) {
    store_u16(at, uint16_t(n), true);
    store_u16(at + 2, capacity, true);
    store_u32(at + 4, previous, true);
    store_u32(at + 8, next, true);
    uint8_t *p = at + BLK_LIST_HEAD_BYTES;
    for (uint32_t i = 0; i < n; i++, p += BLK_SEGMENT_BYTES) {
        store_u32(p, segments[i].first_block, true);
        store_u32(p + 4, segments[i].allocated, true);
        store_u32(p + 8, segments[i].used, true);
        store_u16(p + 14, segments[i].data_type, true);
        store_u32(p + 20, segments[i].successor, true);
    }
}

// The segments of one list (page block or list block) that belong to the
// page: the first always, then up to the list's capacity or the first one
// without data. Each must lie inside the file's extent.
int read_list(const uint8_t *head, uint32_t room, uint32_t extent, blk_segments *out,
              uint64_t *total) {
    byte_view v(head, BLK_LIST_HEAD_BYTES + size_t(room) * BLK_SEGMENT_BYTES, true);
    uint16_t capacity = v.u16_at(2);
    if (capacity > room) return LUM_E_BLOCK_DAMAGED;
    // A capacity of 0 still yields one segment, the first.
    uint32_t limit = capacity ? capacity : 1;
    for (uint32_t i = 0; i < limit; i++) {
        // Seeking from the index keeps each entry aligned whatever the reads before it consumed;
        // the two skips step over the bytes write_list leaves unwritten.
        v.seek(BLK_LIST_HEAD_BYTES + size_t(i) * BLK_SEGMENT_BYTES);
        blk_segment seg{};
        seg.first_block = v.u32();
        seg.allocated = v.u32();
        seg.used = v.u32();
        v.skip(2);
        seg.data_type = v.u16();
        v.skip(4);
        seg.successor = v.u32();
        if (!v.ok()) return LUM_E_BLOCK_DAMAGED;
        // An empty first entry is kept, so a page without data still has one segment; a later
        // empty entry ends the list.
        if (i > 0 && seg.used == 0) break;
        if (seg.used > seg.allocated) return LUM_E_BLOCK_DAMAGED;
        // The sum is done in 64 bits so that a large block number cannot wrap. With an extent of
        // 10 blocks, a segment at block 8 may use 8192 bytes, ending exactly at 40960; one byte
        // more is damage. An empty segment's first block is not looked at.
        if (seg.used && (seg.first_block == 0 || seg.first_block >= extent ||
                         uint64_t(seg.first_block) * BLK_SIZE + seg.used > uint64_t(extent) * BLK_SIZE))
            return LUM_E_BLOCK_DAMAGED;
        // Every chunk takes a block of its own: more segments than blocks
        // is a list that repeats itself.
        if (out->count >= extent) return LUM_E_BLOCK_DAMAGED;
        int status = blk_segments_push(out, seg);
        if (status) return status;
        *total += seg.used;
    }
    return 0;
}

int read_block(fct_entry *e, uint32_t block, uint8_t *buffer) {
    int status = file_read_exact(&e->file, block * BLK_SIZE, buffer, BLK_SIZE);
    return status == LUM_E_BYTE_COUNT ? LUM_E_BLOCK_DAMAGED : status;
}

}  // namespace

// Appends a copy, doubling the room when full: 84, 168, 336 and so on. If memory runs out the list
// keeps its items and counts, and the caller still has to free it.
int blk_segments_push(blk_segments *list, const blk_segment &segment) {
    if (list->count == list->capacity) {
        uint32_t want = list->capacity ? list->capacity * 2 : BLK_PAGE_SEGMENTS;
        uint32_t bytes = want * uint32_t(sizeof(blk_segment));
        void *grown = list->items ? mem_realloc(list->items, bytes) : mem_alloc(want, sizeof(blk_segment));
        if (!grown) return mem_failure();
        list->items = static_cast<blk_segment *>(grown);
        list->capacity = want;
    }
    list->items[list->count++] = segment;
    return 0;
}

// The list is reset to empty, so freeing it again does nothing and it can be filled anew.
void blk_segments_free(blk_segments *list) {
    if (list->items) mem_free(list->items);
    *list = blk_segments{nullptr, 0, 0};
}

// List blocks needed beyond the page block's own 84 segments, rounded up at 168 each: 84 segments
// need 0, 85 need 1, 252 need 1 and 253 need 2.
uint32_t blk_list_blocks(uint32_t segments) {
    if (segments <= BLK_PAGE_SEGMENTS) return 0;
    return (segments - BLK_PAGE_SEGMENTS + BLK_LIST_SEGMENTS - 1) / BLK_LIST_SEGMENTS;
}

// Lays out the page block, meant for block number at, and its list blocks directly behind it. The
// caller provides blk_list_blocks(count) + 1 blocks at out and must write them contiguously, since
// the links are computed from at.
void blk_encode_page(const blk_page_fields &fields, const blk_segments &segments, uint32_t at,
                     uint8_t *out) {
    uint32_t lists = blk_list_blocks(segments.count);
    // The zeros matter: an unwritten slot reads as used == 0, which is where read_list stops in a
    // list that is not full.
    std::memset(out, 0, size_t(lists + 1) * BLK_SIZE);
    write_fields(out, fields);
    uint32_t n = segments.count < BLK_PAGE_SEGMENTS ? segments.count : BLK_PAGE_SEGMENTS;
    write_list(out + BLK_PAGE_LIST, BLK_PAGE_SEGMENTS, 0, lists ? at + 1 : 0, segments.items, n);
    for (uint32_t k = 0; k < lists; k++) {
        uint32_t first = BLK_PAGE_SEGMENTS + k * BLK_LIST_SEGMENTS;
        uint32_t left = segments.count - first;
        // With 300 segments and at = 50 there are two list blocks: block 51 holds segments 84 to
        // 251 with links 50 and 52, block 52 holds the last 48 with links 51 and 0.
        write_list(out + size_t(k + 1) * BLK_SIZE, BLK_LIST_SEGMENTS, at + k,
                   k + 1 < lists ? at + k + 2 : 0, segments.items + first,
                   left < BLK_LIST_SEGMENTS ? left : BLK_LIST_SEGMENTS);
    }
}

// Describes a zero-based page and, on success, makes its segments the state's current input list.
// On failure info, total and the previous input list are left as they were.
int blk_page_info(fct_entry *e, uint16_t page, image_info *info, uint32_t *total) {
    blk_state *s = blk_of(e);
    uint32_t b = page < s->page_count ? blk_lookup(s, page) : 0;
    // Block 0 is the header, never a page block.
    if (b == 0) return LUM_E_PAGE_RANGE;
    if (b >= s->next_block) return LUM_E_BLOCK_DAMAGED;
    mem_ptr<uint8_t> block(static_cast<uint8_t *>(mem_alloc(BLK_SIZE, 1)));
    if (!block) return mem_failure();
    int status = read_block(e, b, block.get());
    if (status) return status;

    // Copied out now because the same buffer is reused for the list blocks below.
    blk_page_fields f = read_fields(block.get());
    uint32_t compression = 0, fill_order = 0, options = 0;
    if (!blk_data_type_fields(f.data_type, &compression, &fill_order, &options))
        return LUM_E_UNSUPPORTED_IMAGE;
    if (f.rotation_code > 3) return LUM_E_BLOCK_ROTATION;

    // The segments, from the page block's list and the list blocks chained
    // from it; a list block met twice is a loop.
    blk_segments segments{nullptr, 0, 0};
    uint64_t sum = 0;
    mem_ptr<uint8_t> met(static_cast<uint8_t *>(mem_alloc(BLK_MAX_BLOCKS / 8, 1)));
    if (!met) return mem_failure();
    // One bit per block, high bit first: block 10 is bit 0x20 of byte 1. Marking the page block
    // itself catches a list chain that leads back to it.
    met.get()[b / 8] |= uint8_t(0x80 >> (b % 8));
    const uint8_t *list = block.get() + BLK_PAGE_LIST;
    status = read_list(list, BLK_PAGE_SEGMENTS, s->next_block, &segments, &sum);
    // Taken before the loop reads another block over the buffer that list points into.
    uint32_t next = byte_view(list, BLK_LIST_HEAD_BYTES, true).u32_at(8);
    while (status == 0 && next != 0) {
        uint8_t bit = uint8_t(0x80 >> (next % 8));
        // The extent test has to come first: it keeps next / 8 inside the bitmap, as the extent is
        // at most BLK_MAX_BLOCKS.
        if (next >= s->next_block || (met.get()[next / 8] & bit)) {
            status = LUM_E_BLOCK_DAMAGED;
            break;
        }
        met.get()[next / 8] |= bit;
        if ((status = read_block(e, next, block.get()))) break;
        status = read_list(block.get(), (BLK_SIZE - BLK_LIST_HEAD_BYTES) / BLK_SEGMENT_BYTES,
                           s->next_block, &segments, &sum);
        next = byte_view(block.get(), BLK_LIST_HEAD_BYTES, true).u32_at(8);
    }
    // The sum is kept in 64 bits so it cannot wrap before this test; the limit also makes the
    // narrowing to 32 bits below lossless.
    if (status == 0 && sum > 0x7FFFFFFFu) status = LUM_E_BLOCK_DAMAGED;
    if (status) {
        // The state does not own this list yet, so a partly built one is freed here.
        blk_segments_free(&segments);
        return status;
    }

    info->version = 4;
    info->image_type = f.image_type;
    info->compression = compression;
    info->fill_order = fill_order;
    info->compression_param.value = options;
    info->x_res_num = f.x_res;
    info->x_res_den = 1;
    info->y_res_num = f.y_res;
    info->y_res_den = 1;
    info->res_unit = 2;
    info->width = f.width;
    info->height = f.length;
    info->bits_per_sample[0] = f.bits;
    info->samples_per_pixel = 1;
    info->data_byte_order = 0x4D4D;
    info->rotation_quarters = f.quarters;
    info->rotation = ROTATIONS[f.rotation_code];
    info->mirrored = f.mirror;
    info->max_strip_bytes = f.chunk_size;
    info->strip_count = f.data_type;  // the format's own value, not a number of strips

    // The old list goes only once the new one is complete. The state then owns the items, and the
    // local copy must not be freed; blk_release or the next successful call does that.
    blk_segments_free(&s->in_segments);
    s->in_segments = segments;
    s->in_total = uint32_t(sum);
    *total = uint32_t(sum);
    return 0;
}

}  // namespace lum
