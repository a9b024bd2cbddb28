// The header block and the page directory: created, read at open, updated in
// place as each page is completed, written anew after a reorder.
#include <cerrno>
#include <cstring>

#include "block/block.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/mem.h"

namespace lum {

namespace {

constexpr uint32_t DIR_HEAD_BYTES = 8;
constexpr uint32_t DIR_ENTRY_BYTES = 8;
constexpr uint16_t HEADER_VERSION = 1;
constexpr uint16_t HEADER_FIXED_WORD = 4;

}  // namespace

// Room for the entries of at least n pages, in whole directory blocks.
int blk_dir_reserve(blk_state *s, uint32_t n) {
    if (n <= s->dir_capacity) return 0;
    uint32_t want = BLK_HEADER_ENTRIES + blk_chain_blocks(n) * BLK_CHAIN_ENTRIES;
    void *grown = s->dir ? mem_realloc(s->dir, want * uint32_t(sizeof(blk_dir_entry)))
                         : mem_alloc(want, sizeof(blk_dir_entry));
    if (!grown) return mem_failure();
    s->dir = static_cast<blk_dir_entry *>(grown);
    s->dir_capacity = want;
    return 0;
}

namespace {

void read_entries(const uint8_t *at, uint32_t n, blk_dir_entry *out) {
    byte_view v(at, size_t(n) * DIR_ENTRY_BYTES, true);
    for (uint32_t i = 0; i < n; i++) {
        out[i].page_block = v.u32();
        out[i].reserved = v.u32();
    }
}

void write_entries(uint8_t *at, uint32_t n, const blk_dir_entry *in) {
    for (uint32_t i = 0; i < n; i++) {
        store_u32(at + i * DIR_ENTRY_BYTES, in[i].page_block, true);
        store_u32(at + i * DIR_ENTRY_BYTES + 4, in[i].reserved, true);
    }
}

void write_dir_head(uint8_t *at, uint16_t used, uint16_t capacity, uint32_t next) {
    store_u16(at, used, true);
    store_u16(at + 2, capacity, true);
    store_u32(at + 4, next, true);
}

// Whole blocks only: a block that the file holds in part is damage.
int read_block(fct_entry *e, uint32_t block, uint8_t *buffer) {
    int status = file_read_exact(&e->file, block * BLK_SIZE, buffer, BLK_SIZE);
    return status == LUM_E_BYTE_COUNT ? LUM_E_BLOCK_DAMAGED : status;
}

uint16_t used_in(uint32_t pages, uint32_t first, uint32_t capacity) {
    if (pages <= first) return 0;
    return uint16_t(pages - first < capacity ? pages - first : capacity);
}

}  // namespace

uint32_t blk_chain_blocks(uint32_t pages) {
    if (pages <= BLK_HEADER_ENTRIES) return 0;
    return (pages - BLK_HEADER_ENTRIES + BLK_CHAIN_ENTRIES - 1) / BLK_CHAIN_ENTRIES;
}

uint32_t blk_lookup(const blk_state *s, uint32_t p) {
    return p < s->dir_capacity ? s->dir[p].page_block : 0;
}

int blk_check_header(uint16_t dir_capacity, uint32_t last_block) {
    // More entries than 127 would run into the bitmap.
    if (dir_capacity > BLK_HEADER_ENTRIES) return LUM_E_BLOCK_DIR_FULL;
    if (last_block >= BLK_MAX_BLOCKS) return LUM_E_BLOCK_DAMAGED;
    return 0;
}

int blk_create(fct_entry *e) {
    auto *s = static_cast<blk_state *>(mem_alloc(1, sizeof(blk_state)));
    if (!s) return mem_failure();
    e->state = s;
    s->header = static_cast<uint8_t *>(mem_alloc(BLK_SIZE, 1));
    int status = s->header ? blk_dir_reserve(s, BLK_HEADER_ENTRIES) : mem_failure();
    if (status) {
        blk_release(e);
        return status;
    }
    uint8_t *h = s->header;
    store_u16(h, BLK_MAGIC, true);
    store_u16(h + 2, HEADER_VERSION, true);
    store_u16(h + 6, HEADER_FIXED_WORD, true);
    write_dir_head(h + BLK_HDR_DIRECTORY, 0, BLK_HEADER_ENTRIES, 0);
    std::memset(h + BLK_HDR_BITMAP, 0xFF, BLK_BITMAP_BYTES);
    h[BLK_HDR_BITMAP] = 0x7F;  // block 0, the header, is in use
    s->page_count = 0;
    s->next_block = 1;
    return 0;
}

int blk_open(fct_entry *e) {
    blk_state *s = blk_of(e);
    int status = read_block(e, 0, s->header);
    if (status) return status;
    byte_view h(s->header, BLK_SIZE, true);
    uint16_t pages = h.u16_at(BLK_HDR_PAGE_COUNT);
    uint32_t last_block = h.u32_at(BLK_HDR_LAST_BLOCK);
    uint16_t capacity = h.u16_at(BLK_HDR_DIRECTORY + 2);
    uint32_t next = h.u32_at(BLK_HDR_DIRECTORY + 4);
    status = blk_check_header(capacity, last_block);
    if (status) return status;
    s->page_count = pages;
    s->next_block = last_block + 1;
    // Room for every page the header counts, also when the chain holds
    // fewer: entries the file lacks stay 0, a page without a page block.
    if ((status = blk_dir_reserve(s, pages))) return status;
    read_entries(s->header + BLK_HDR_DIRECTORY + DIR_HEAD_BYTES, BLK_HEADER_ENTRIES, s->dir);

    // The chain, as far as the page count needs it: every block inside the
    // file's extent and none met twice. The last block's next field is not
    // followed; a page being committed may have named a block the header
    // does not count yet.
    mem_ptr<uint8_t> block(static_cast<uint8_t *>(mem_alloc(BLK_SIZE, 1)));
    mem_ptr<uint8_t> met(static_cast<uint8_t *>(mem_alloc(BLK_MAX_BLOCKS / 8, 1)));
    if (!block || !met) return mem_failure();
    const uint32_t needed = blk_chain_blocks(pages);
    s->chain_count = 0;
    for (uint32_t k = 0; k < needed && next != 0; k++) {
        if (k >= BLK_MAX_CHAIN || next >= s->next_block) return LUM_E_BLOCK_DAMAGED;
        uint8_t bit = uint8_t(0x80 >> (next % 8));
        if (met.get()[next / 8] & bit) return LUM_E_BLOCK_DAMAGED;
        met.get()[next / 8] |= bit;
        if ((status = read_block(e, next, block.get()))) return status;
        byte_view c(block.get(), BLK_SIZE, true);
        if (c.u16_at(2) > BLK_CHAIN_ENTRIES) return LUM_E_BLOCK_DIR_FULL;
        uint32_t first = BLK_HEADER_ENTRIES + k * BLK_CHAIN_ENTRIES;
        read_entries(block.get() + DIR_HEAD_BYTES, BLK_CHAIN_ENTRIES, s->dir + first);
        s->chain[s->chain_count++] = next;
        next = c.u32_at(4);
    }
    e->page_count = s->page_count;
    return 0;
}

namespace {

// Continuation block k as the directory in memory has it.
void encode_chain_block(const blk_state *s, uint32_t k, uint32_t next, uint8_t *b) {
    uint32_t first = BLK_HEADER_ENTRIES + k * BLK_CHAIN_ENTRIES;
    write_dir_head(b, used_in(s->page_count, first, BLK_CHAIN_ENTRIES), BLK_CHAIN_ENTRIES, next);
    write_entries(b + DIR_HEAD_BYTES, BLK_CHAIN_ENTRIES, s->dir + first);
}

// The header for the page count, extent and chain in the state, in one
// write: whatever it names is on record, nothing else.
int write_header(fct_entry *e, uint32_t chain_head) {
    blk_state *s = blk_of(e);
    uint8_t *h = s->header;
    store_u16(h + BLK_HDR_PAGE_COUNT, s->page_count, true);
    store_u32(h + BLK_HDR_LAST_BLOCK, s->next_block - 1, true);
    write_dir_head(h + BLK_HDR_DIRECTORY, used_in(s->page_count, 0, BLK_HEADER_ENTRIES),
                   BLK_HEADER_ENTRIES, chain_head);
    write_entries(h + BLK_HDR_DIRECTORY + DIR_HEAD_BYTES, BLK_HEADER_ENTRIES, s->dir);
    // The bitmap says exactly what the file's extent is.
    uint8_t *bitmap = h + BLK_HDR_BITMAP;
    std::memset(bitmap, 0xFF, BLK_BITMAP_BYTES);
    std::memset(bitmap, 0x00, s->next_block / 8);
    if (s->next_block % 8) bitmap[s->next_block / 8] = uint8_t(0xFF >> (s->next_block % 8));
    return file_write_at(&e->file, 0, h, BLK_SIZE);
}

}  // namespace

int blk_write_header(fct_entry *e) {
    blk_state *s = blk_of(e);
    return write_header(e, s->chain_count ? s->chain[0] : 0);
}

// After a reorder: the whole chain written anew after the last data, then
// the header, so that the old order stays on record until the header
// names the new one.
int blk_write_back(fct_entry *e) {
    blk_state *s = blk_of(e);
    uint32_t chain = blk_chain_blocks(s->page_count);
    if (s->next_block > BLK_MAX_BLOCKS || chain > BLK_MAX_BLOCKS - s->next_block) return EFBIG;
    int status = blk_dir_reserve(s, s->page_count);
    if (status) return status;

    const uint32_t base = s->next_block;
    if (chain) {
        mem_ptr<uint8_t> blocks(static_cast<uint8_t *>(mem_alloc(chain, BLK_SIZE)));
        if (!blocks) return mem_failure();
        for (uint32_t k = 0; k < chain; k++)
            encode_chain_block(s, k, k + 1 < chain ? base + k + 1 : 0, blocks.get() + size_t(k) * BLK_SIZE);
        status = file_write_at(&e->file, base * BLK_SIZE, blocks.get(), chain * BLK_SIZE);
        if (status) return status;
    }
    s->next_block = base + chain;
    status = write_header(e, chain ? base : 0);
    if (status) {
        // The chain just written lies past what the header counts.
        s->next_block = base;
        return status;
    }
    s->chain_count = chain;
    for (uint32_t k = 0; k < chain; k++) s->chain[k] = base + k;
    return 0;
}

int blk_commit_page(fct_entry *e) {
    blk_state *s = blk_of(e);
    // A directory reordered since it was last written goes out whole.
    if (s->dir_dirty) {
        int status = blk_write_back(e);
        if (status == 0) s->dir_dirty = 0;
        return status;
    }
    const uint32_t p = uint32_t(s->page_count) - 1;
    int status = blk_dir_reserve(s, s->page_count);
    if (status) return status;
    bool added = false;
    if (p >= BLK_HEADER_ENTRIES) {
        const uint32_t k = (p - BLK_HEADER_ENTRIES) / BLK_CHAIN_ENTRIES;
        uint8_t b[BLK_SIZE];
        if (k < s->chain_count) {
            encode_chain_block(s, k, k + 1 < s->chain_count ? s->chain[k + 1] : 0, b);
            status = file_write_at(&e->file, s->chain[k] * BLK_SIZE, b, BLK_SIZE);
            if (status) return status;
        } else {
            // The page opens a new continuation block, after its own blocks;
            // the block before it in the chain is then linked to it.
            // A chain shorter than the page count needs is damage.
            if (k != s->chain_count) return LUM_E_BLOCK_DAMAGED;
            if (k >= BLK_MAX_CHAIN || s->next_block >= BLK_MAX_BLOCKS) return EFBIG;
            const uint32_t at = s->next_block;
            encode_chain_block(s, k, 0, b);
            status = file_write_at(&e->file, at * BLK_SIZE, b, BLK_SIZE);
            if (status) return status;
            s->chain[s->chain_count++] = at;
            s->next_block++;
            added = true;
            if (k > 0) {
                encode_chain_block(s, k - 1, at, b);
                status = file_write_at(&e->file, s->chain[k - 1] * BLK_SIZE, b, BLK_SIZE);
            }
        }
    }
    if (status == 0) status = blk_write_header(e);
    if (status && added) {
        s->chain_count--;
        s->next_block--;
    }
    return status;
}

void blk_release(fct_entry *e) {
    blk_state *s = blk_of(e);
    if (!s) return;
    int saved = errno;
    if (s->header) mem_free(s->header);
    if (s->dir) mem_free(s->dir);
    if (s->chunk) mem_free(s->chunk);
    blk_segments_free(&s->out_segments);
    blk_segments_free(&s->in_segments);
    mem_free(s);
    e->state = nullptr;
    errno = saved;
}

}  // namespace lum
