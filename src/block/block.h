// The block format: the library's own multi-page container of 4096-byte
// blocks, every field big-endian. Block 0 is the header (fixed fields, the
// first 127 directory entries, the free-block bitmap); each page is its data
// chunks, then its page block (description and first 84 segments), then
// segment list blocks of 168 segments each. Directory entries past the
// header's live in continuation blocks of 511, written after the last data
// each time the file is closed with a changed directory.
#pragma once
#include <cstdint>
#include <type_traits>

#include "frame/call_sequence.h"
#include "frame/fct.h"
#include "frame/format_ops.h"
#include "frame/move_list.h"
#include "lum.h"

namespace lum {

constexpr uint32_t BLK_SIZE = 4096;
// One bitmap bit per block: no file holds more.
constexpr uint32_t BLK_MAX_BLOCKS = 16384;
constexpr uint16_t BLK_MAGIC = 0x8045;
constexpr uint32_t BLK_HEADER_ENTRIES = 127;
constexpr uint32_t BLK_CHAIN_ENTRIES = 511;
constexpr uint32_t BLK_PAGE_SEGMENTS = 84;
constexpr uint32_t BLK_LIST_SEGMENTS = 168;
constexpr uint32_t BLK_DEFAULT_CHUNK = 8192;
// The largest chunk a file can hold next to its header and one page block.
constexpr uint32_t BLK_MAX_CHUNK = (BLK_MAX_BLOCKS - 2) * BLK_SIZE;
// Continuation blocks that 65535 pages need; a longer chain loops.
constexpr uint32_t BLK_MAX_CHAIN = (65535 - BLK_HEADER_ENTRIES + BLK_CHAIN_ENTRIES - 1) / BLK_CHAIN_ENTRIES;

// Offsets in the header block.
constexpr uint32_t BLK_HDR_PAGE_COUNT = 0x008;
constexpr uint32_t BLK_HDR_LAST_BLOCK = 0x00C;
constexpr uint32_t BLK_HDR_DIRECTORY = 0x400;
constexpr uint32_t BLK_HDR_BITMAP = 0x800;
constexpr uint32_t BLK_BITMAP_BYTES = 2048;
// Offsets in a page block.
constexpr uint32_t BLK_PAGE_LIST = 0x800;
constexpr uint32_t BLK_SEGMENT_BYTES = 24;
constexpr uint32_t BLK_LIST_HEAD_BYTES = 16;

// A directory entry: the page block, and a word carried along unread.
struct blk_dir_entry {
    uint32_t page_block;
    uint32_t reserved;
};

// A segment: one data chunk of a page.
struct blk_segment {
    uint32_t first_block;
    uint32_t allocated;
    uint32_t used;
    uint16_t data_type;
    uint32_t successor;  // 0 in the page's last segment
};

// A growable array of segments in tracked memory.
struct blk_segments {
    blk_segment *items;
    uint32_t count;
    uint32_t capacity;
};

// The fixed part of a page block (bytes 0x000 to 0x019).
struct blk_page_fields {
    uint16_t image_type;
    uint16_t data_type;
    uint32_t chunk_size;
    uint16_t x_res;
    uint16_t y_res;
    uint16_t width;
    uint16_t length;
    uint16_t bits;
    uint16_t quarters;
    uint16_t rotation_code;
    uint16_t mirror;
};

// How far the page being written got.
enum class blk_stage : uint8_t {
    idle,       // no page described since the last one was completed
    described,  // lumputi taken, no data yet
    open,       // data begun, the page not complete
};

// The page writer's call order. A write takes the page to open as its data
// begins, so that a write failing from there on leaves it open; a last write
// then completes it. Refused with LUM_E_PAGE_STATE: a description while a
// page is open, data with no page described. The row count outside a page is
// ignored. Not in the table: reorders and moves, legal in every stage (they
// mark the directory for writing back), and lumclose, legal in every stage.
// A deletion (lumdelpgs, on an update open of its own) takes pages out only
// in the idle stage: a page under way was numbered after them.
inline constexpr transition<blk_stage> blk_calls[] = {
    {blk_stage::idle, writer_call::put_info, blk_stage::described},
    {blk_stage::described, writer_call::put_info, blk_stage::described},
    {blk_stage::described, writer_call::option, blk_stage::described},
    {blk_stage::described, writer_call::write, blk_stage::open},
    {blk_stage::described, writer_call::write_last, blk_stage::idle},
    {blk_stage::open, writer_call::option, blk_stage::open},
    {blk_stage::open, writer_call::write, blk_stage::open},
    {blk_stage::open, writer_call::write_last, blk_stage::idle},
};

// The block-format state behind fct_entry::state.
struct blk_state {
    // The header block as the file holds it (big-endian); fields that change
    // are kept below and laid into it at each header write, the rest is kept
    // as read.
    uint8_t *header;
    uint16_t page_count;  // complete pages
    uint32_t next_block;  // blocks the file occupies
    // Directory entries of every page in order, header's and continuation
    // blocks' alike; room for dir_capacity of them.
    blk_dir_entry *dir;
    uint32_t dir_capacity;
    // Block numbers of the continuation blocks the file holds, in chain order.
    uint32_t chain[BLK_MAX_CHAIN];
    uint32_t chain_count;
    // The directory in memory differs from the file's (a reorder not yet
    // written): the next completed page or lumclose writes it back whole.
    uint8_t dir_dirty;

    // The page being written. Its description is taken at lumputi, so that a
    // page described for reading in between changes nothing of it.
    image_info put;
    blk_stage stage;
    blk_page_fields out_fields;
    blk_segments out_segments;
    uint8_t *chunk;      // the writing chunk buffer, chunk_size bytes
    uint32_t chunk_size;

    // The page last described, served by reads (its own arrays, so that
    // reading never disturbs a page being written).
    blk_segments in_segments;
    uint32_t in_total;
};
static_assert(std::is_trivially_copyable_v<blk_state> && std::is_trivially_destructible_v<blk_state>);

extern const format_ops blk_ops;
// The block check of lumcheck.
int blk_check(lum_file *f, check_report *r);

inline blk_state *blk_of(fct_entry *e) { return static_cast<blk_state *>(e->state); }

// Layout: the header and the directory.
int blk_create(fct_entry *e);
int blk_open(fct_entry *e);
int blk_write_back(fct_entry *e);
// Puts the newest page (the last the page count holds) on record: its
// directory entry, then the header. After a failure the file and the state
// still hold the pages before it, and the caller takes the page back.
int blk_commit_page(fct_entry *e);
// The header rewritten in place, the directory as the file already has it.
int blk_write_header(fct_entry *e);
void blk_release(fct_entry *e);
// Block number of page p's page block, 0 when the directory holds none.
uint32_t blk_lookup(const blk_state *s, uint32_t p);
// Room in the directory for the entries of n pages.
int blk_dir_reserve(blk_state *s, uint32_t n);
// Continuation blocks that a directory of n pages occupies.
uint32_t blk_chain_blocks(uint32_t pages);
// Header fields as read: 0, LUM_E_BLOCK_DIR_FULL for a directory capacity past its block, or
// LUM_E_BLOCK_DAMAGED for a last block past the bitmap.
int blk_check_header(uint16_t dir_capacity, uint32_t last_block);

// Data type codes: the code for a compression, fill order and option bits
// (0 when the compression cannot be stored), and back (false for a code that
// is not in the table).
uint16_t blk_data_type(uint32_t compression, uint32_t fill_order, uint32_t options);
bool blk_data_type_fields(uint16_t code, uint32_t *compression, uint32_t *fill_order,
                          uint32_t *options);

// Pages.
int blk_page_info(fct_entry *e, uint16_t page, image_info *info, uint32_t *total);
int blk_read(fct_entry *e, void *destination, uint32_t offset, uint32_t count, int32_t *got,
             int32_t *remaining);
int blk_put_info(fct_entry *e, uint16_t page, image_info *info, put_options *settings);
int blk_write(fct_entry *e, const void *data, uint32_t count, uint16_t page, int8_t page_done,
              int32_t *written);
// lumcpypgs: the description of another format's page restated for a block
// page (format_ops::adopt_page).
int blk_adopt_page(fct_entry *e, uint32_t from, image_info *info);
int blk_reorder(fct_entry *e, uint32_t count, const page_move *moves);
// lumopts 22 as TIFF takes it: page from (from 1) to the earlier place to,
// the pages between one place on; LUM_E_PAGE_NUMBER for any other pair.
int blk_move_page(fct_entry *e, const lum_page_move_data *move);
// Pages first to last (from 0) out of the directory, their blocks left
// unreferenced; written back at close, as a reorder is.
int blk_drop_pages(fct_entry *e, uint32_t first, uint32_t last);
int blk_option(fct_entry *e, int32_t code, void *data);

// Segment arrays.
int blk_segments_push(blk_segments *list, const blk_segment &segment);
void blk_segments_free(blk_segments *list);
// Segment list blocks that follow a page block holding n segments.
uint32_t blk_list_blocks(uint32_t segments);
// Lays out a page block and its list blocks for writing at block `at` on:
// (1 + blk_list_blocks(segments.count)) blocks into out, in file order.
void blk_encode_page(const blk_page_fields &fields, const blk_segments &segments, uint32_t at,
                     uint8_t *out);

}  // namespace lum
