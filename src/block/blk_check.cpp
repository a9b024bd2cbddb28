// The block-format check: every block the header, the directory chain and
// each page's page block, segment lists and data chunks take is counted
// once, against the file's extent and the free-block bitmap. What makes a
// page unreadable (a chain that loops, a segment past the extent) the
// reader's own pass reports, page by page.
#include <vector>

#include "block/block.h"
#include "platform/bytes.h"
#include "platform/file.h"

namespace lum {

namespace {

constexpr uint32_t NOT_MET = 0xFFFFFFFFu;

struct blk_checker {
    lum_file *f;
    check_report *r;
    uint32_t extent;               // blocks the header says the file has
    std::vector<uint32_t> owner;   // per block: the page (0 the file) that took it
    std::vector<uint8_t> block;    // the block last read
};

// Counts a block for a page; false once the caller stopped.
bool take(blk_checker &c, uint32_t b, uint32_t page, const char *what) {
    if (b >= c.extent) return true;  // the reader's pass reports it
    if (c.owner[b] == NOT_MET) {
        c.owner[b] = page;
        return true;
    }
    return c.r->add(page, LUM_CHECK_ERROR, "block_used_twice", uint64_t(b) * BLK_SIZE,
                    "block %u (%s) is also taken by %s %u", b, what,
                    c.owner[b] ? "page" : "the file's header or directory", c.owner[b]);
}

bool load(blk_checker &c, uint32_t b) {
    return b < c.extent && file_read_exact(c.f, b * BLK_SIZE, c.block.data(), BLK_SIZE) == 0;
}

// The chunks of one segment list (at head in c.block), as the reader takes
// them; *next receives the list block that follows.
bool take_list(blk_checker &c, uint32_t head, uint32_t room, uint32_t page, uint32_t *next) {
    byte_view v(c.block.data(), BLK_SIZE, true);
    uint32_t capacity = v.u16_at(head + 2);
    *next = v.u32_at(head + 8);
    uint32_t limit = capacity == 0 ? 1 : capacity < room ? capacity : room;
    for (uint32_t i = 0; i < limit; i++) {
        uint32_t at = head + BLK_LIST_HEAD_BYTES + i * BLK_SEGMENT_BYTES;
        uint32_t first = v.u32_at(at), allocated = v.u32_at(at + 4), used = v.u32_at(at + 8);
        if (i > 0 && used == 0) break;
        uint32_t blocks = (allocated + BLK_SIZE - 1) / BLK_SIZE;
        for (uint32_t k = 0; k < blocks && first + k < c.extent; k++)
            if (!take(c, first + k, page, "a data chunk")) return false;
    }
    return true;
}

bool take_page(blk_checker &c, uint32_t b, uint32_t page) {
    if (b == 0 || !load(c, b)) return true;
    if (!take(c, b, page, "a page block")) return false;
    uint32_t next = 0;
    if (!take_list(c, BLK_PAGE_LIST, BLK_PAGE_SEGMENTS, page, &next)) return false;
    // A list block met twice ends the walk: the reader reports the loop.
    for (uint32_t k = 0; next != 0 && k < c.extent; k++) {
        if (next >= c.extent || c.owner[next] != NOT_MET) return true;
        uint32_t list = next;
        if (!load(c, list) || !take(c, list, page, "a segment list")) return !c.r->stopped();
        if (!take_list(c, 0, (BLK_SIZE - BLK_LIST_HEAD_BYTES) / BLK_SEGMENT_BYTES, page, &next))
            return false;
    }
    return true;
}

// Each page block the directory lists, from the header and then from the
// continuation blocks.
bool take_pages(blk_checker &c, const std::vector<uint8_t> &header, uint32_t pages) {
    byte_view h(header.data(), BLK_SIZE, true);
    std::vector<uint32_t> dir;
    for (uint32_t i = 0; i < BLK_HEADER_ENTRIES && dir.size() < pages; i++)
        dir.push_back(h.u32_at(BLK_HDR_DIRECTORY + 8 + 8 * i));
    uint32_t next = h.u32_at(BLK_HDR_DIRECTORY + 4);
    for (uint32_t k = 0; dir.size() < pages && next != 0 && k < BLK_MAX_CHAIN; k++) {
        if (next >= c.extent || c.owner[next] != NOT_MET || !load(c, next)) break;
        if (!take(c, next, 0, "a directory block")) return false;
        byte_view v(c.block.data(), BLK_SIZE, true);
        for (uint32_t i = 0; i < BLK_CHAIN_ENTRIES && dir.size() < pages; i++)
            dir.push_back(v.u32_at(8 + 8 * i));
        next = v.u32_at(4);
    }
    for (uint32_t p = 0; p < dir.size(); p++)
        if (!take_page(c, dir[p], p + 1)) return false;
    return true;
}

// The bitmap against the blocks taken: a bit set is a free block.
bool check_bitmap(blk_checker &c, const std::vector<uint8_t> &header) {
    for (uint32_t b = 0; b < c.extent; b++) {
        bool free = header[BLK_HDR_BITMAP + b / 8] & (0x80 >> (b % 8));
        bool taken = c.owner[b] != NOT_MET;
        if (taken && free &&
            !c.r->add(c.owner[b], LUM_CHECK_ERROR, "bitmap_marks_used_block_free",
                      uint64_t(b) * BLK_SIZE, "block %u is in use but the bitmap has it free", b))
            return false;
        if (!taken && !free &&
            !c.r->add(0, LUM_CHECK_WARNING, "bitmap_marks_free_block_used", uint64_t(b) * BLK_SIZE,
                      "block %u is taken by nothing but the bitmap has it in use", b))
            return false;
    }
    return true;
}

}  // namespace

int blk_check(lum_file *f, check_report *r) {
    r->want_reading();
    std::vector<uint8_t> header(BLK_SIZE);
    if (file_read_exact(f, 0, header.data(), BLK_SIZE) != 0) {
        r->add(0, LUM_CHECK_ERROR, "block_header_truncated", 0,
               "the file (%llu bytes) ends inside the 4096-byte header block", (unsigned long long)f->size);
        return 0;
    }
    byte_view h(header.data(), BLK_SIZE, true);
    uint32_t pages = h.u16_at(BLK_HDR_PAGE_COUNT), last = h.u32_at(BLK_HDR_LAST_BLOCK);
    r->set_pages(pages);
    if (last >= BLK_MAX_BLOCKS || uint64_t(last + 1) * BLK_SIZE > f->size) {
        r->add(0, LUM_CHECK_ERROR, "block_extent_outside_file", BLK_HDR_LAST_BLOCK,
               "the header counts %u blocks, the file holds %llu", last + 1, (unsigned long long)(f->size / BLK_SIZE));
        return 0;
    }
    blk_checker c{f, r, last + 1, std::vector<uint32_t>(last + 1, NOT_MET),
                  std::vector<uint8_t>(BLK_SIZE)};
    c.owner[0] = 0;
    if (take_pages(c, header, pages)) check_bitmap(c, header);
    return 0;
}

}  // namespace lum
