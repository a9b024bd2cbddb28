// The state of a TIFF descriptor that writes pages: made by lumcreat and by
// an open for update, never by a read-only open. The writing steps live in
// ifd_write.cpp (directory and out-of-line values), strip_write.cpp,
// page_complete.cpp, jpeg_write.cpp and page_list.cpp.
#pragma once
#include <cstdint>
#include <type_traits>

#include "frame/call_sequence.h"
#include "frame/fct.h"
#include "frame/format_ops.h"
#include "platform/temp.h"

namespace lum {

// The largest classic TIFF file: its offsets are 32-bit. A write whose
// result would pass it is refused with EFBIG before its first byte.
constexpr uint64_t TIFF_CLASSIC_MAX = 0xFFFFFFFFu;

struct tiff_ifd;

// Bytes reserved for each directory: the in-memory record's size, so that
// the largest directory the writer builds always fits its area.
constexpr uint32_t IFD_AREA = 668;
// The first directory and its data: the head written with the first page.
constexpr uint32_t FIRST_IFD = 8;
constexpr uint32_t FIRST_DATA = FIRST_IFD + IFD_AREA;
// BigTIFF (lumopts 30): the 16-byte header, then directories of 20-byte
// entries, each with an area for the largest directory the reader takes
// (8-byte count, 54 entries, 8-byte next offset), so that a directory
// completed later always fits the place its page began with.
constexpr uint32_t BIG_IFD_AREA = 8 + 20 * 54 + 8;
constexpr uint32_t BIG_FIRST_IFD = 16;
constexpr uint32_t BIG_FIRST_DATA = BIG_FIRST_IFD + BIG_IFD_AREA;

// Where the writer stands in its calls. An image (a page's directory, or a
// further image of the page) is under way from its description until it is
// completed: by the lumwrite that ends it, or, when no piece said so, by the
// next description, a change of order, or close.
enum class tiff_step : uint8_t {
    empty,       // created, nothing described yet: the byte order may change
    idle,        // no image under way (an update open, or the last completed)
    described,   // the image's directory is built, no data yet
    writing,     // a strip is open: the next piece joins it
    strip_done,  // several strips a page: the last piece ended its strip
    data_ended,  // the image's last piece is in and the image on record;
                 // a stream appended now enters its directory anew
    broken,      // a piece failed to be written: the image is never completed
    closed,      // the writer is released
};

// The calls each step takes. A call the table does not list is refused
// with 280 (13 for a byte order or strip mode change, the failed piece's
// code for close and reorders of a broken image), and the step stays: the
// file keeps every image completed before. The frame's checks come first
// (page_steps.h), and so do each call's argument checks (277 for a page
// stored already, 266 for a piece of another page). Option is a stream
// append (lumopts 17, 21). Links a failed reorder could not take back
// are no step: restore_links puts them back in any.
inline constexpr transition<tiff_step> TIFF_WRITE_STEPS[] = {
    {tiff_step::empty, writer_call::put_info, tiff_step::described},
    {tiff_step::empty, writer_call::byte_order, tiff_step::empty},
    {tiff_step::empty, writer_call::strip_mode, tiff_step::empty},
    {tiff_step::empty, writer_call::reorder, tiff_step::empty},
    {tiff_step::empty, writer_call::close, tiff_step::closed},

    {tiff_step::idle, writer_call::put_info, tiff_step::described},
    {tiff_step::idle, writer_call::strip_mode, tiff_step::idle},
    {tiff_step::idle, writer_call::reorder, tiff_step::idle},
    {tiff_step::idle, writer_call::close, tiff_step::closed},

    {tiff_step::described, writer_call::write, tiff_step::writing},
    {tiff_step::described, writer_call::strip_end, tiff_step::strip_done},
    {tiff_step::described, writer_call::write_last, tiff_step::data_ended},
    {tiff_step::described, writer_call::option, tiff_step::described},
    {tiff_step::described, writer_call::strip_mode, tiff_step::described},

    // Streams wait for the open strip to end: its bytes stay together.
    // Put_info, reorders and close complete the image first.
    {tiff_step::writing, writer_call::write, tiff_step::writing},
    {tiff_step::writing, writer_call::strip_end, tiff_step::strip_done},
    {tiff_step::writing, writer_call::write_last, tiff_step::data_ended},
    {tiff_step::writing, writer_call::put_info, tiff_step::described},
    {tiff_step::writing, writer_call::reorder, tiff_step::idle},
    {tiff_step::writing, writer_call::close, tiff_step::closed},

    {tiff_step::strip_done, writer_call::write, tiff_step::writing},
    {tiff_step::strip_done, writer_call::strip_end, tiff_step::strip_done},
    {tiff_step::strip_done, writer_call::write_last, tiff_step::data_ended},
    {tiff_step::strip_done, writer_call::option, tiff_step::strip_done},
    {tiff_step::strip_done, writer_call::strip_mode, tiff_step::strip_done},
    {tiff_step::strip_done, writer_call::put_info, tiff_step::described},
    {tiff_step::strip_done, writer_call::reorder, tiff_step::idle},
    {tiff_step::strip_done, writer_call::close, tiff_step::closed},

    {tiff_step::data_ended, writer_call::option, tiff_step::data_ended},
    {tiff_step::data_ended, writer_call::strip_mode, tiff_step::data_ended},
    {tiff_step::data_ended, writer_call::put_info, tiff_step::described},
    {tiff_step::data_ended, writer_call::reorder, tiff_step::idle},
    {tiff_step::data_ended, writer_call::close, tiff_step::closed},

    // Pieces are still taken, and never counted; the next description
    // drops the image.
    {tiff_step::broken, writer_call::write, tiff_step::broken},
    {tiff_step::broken, writer_call::strip_end, tiff_step::broken},
    {tiff_step::broken, writer_call::write_last, tiff_step::broken},
    {tiff_step::broken, writer_call::option, tiff_step::broken},
    {tiff_step::broken, writer_call::strip_mode, tiff_step::broken},
    {tiff_step::broken, writer_call::put_info, tiff_step::described},
};

// The writer's page record as a stretch's run began (tiff_batch_end).
struct tiff_batch_mark {
    uint16_t pages, writing_page, prev_entry_count, live_entry;
    uint64_t prev_ifd_pos, live_pos, live_link, tag_dir_pos;
    uint32_t tag_dir_slot;
    uint8_t prev_valid, tag_dir_valid, page_list_dirty;
};

struct tiff_write_state {
    tiff_step step;
    uint8_t bigtiff;         // writes BigTIFF (lumopts 30 before the first page)
    uint64_t ifd_pos;        // the directory being built
    uint64_t write_pos;      // where the page's next byte goes
    uint32_t index_tag_slot; // entry of PageIndex in the directory that holds it
    uint32_t offsets_slot;
    uint32_t counts_slot;
    int32_t last_strip;      // -1: none written
    tiff_ifd *new_ifd;       // entries in host order
    // The page's out-of-line values, laid out from values_pos and written
    // with its directory at completion (they sit right after its area).
    uint8_t *values;
    uint32_t values_len;
    uint32_t values_cap;
    uint64_t values_pos;
    // Strips of the page being written.
    uint64_t *strip_offsets;
    uint32_t *strip_counts;
    uint32_t strip_room;
    uint32_t strip_cap;  // what the arrays hold, kept from page to page
    // Private data streams of the page being written (lumopts 17 and 21).
    uint32_t aux1_count, aux2_count;
    uint64_t aux1_offset, aux2_offset;
    // Their first four bytes: a stream that short lies inside its entry.
    uint8_t aux_head[2][4];
    // The page list: a work file of directory positions, host order.
    char work_name[TEMP_NAME_MAX];
    lum_file page_list;
    // Entries appended to the list and not yet in the work file.
    uint64_t pending[256];
    uint32_t pending_count;
    uint8_t page_list_open;
    uint8_t page_list_dirty;
    // The index: where the block lies (0: none yet), which directory holds
    // the tag and whether it must be sought at write-back.
    uint64_t page_index_pos;
    uint16_t index_ifd;
    uint8_t index_tag_search;
    uint8_t index_mode;      // 1: update; 2: completion links no directory
    uint16_t byte_order;     // the file's order for reads of what it holds
    uint16_t pages_at_open;  // pages the file held before this descriptor
    // The last directory written in this session, so that linking the next
    // one needs no read; and the last one that carries PageIndex.
    uint64_t prev_ifd_pos;
    uint16_t prev_entry_count;
    uint8_t prev_valid;
    uint8_t old_block_free; // the old index block may take the next directory
    uint64_t tag_dir_pos;
    uint32_t tag_dir_slot;
    uint8_t tag_dir_valid;
    // Directories completed for the current page (a further image follows
    // its page's directory), and the code of the piece that made the image
    // broken.
    uint16_t page_dirs;
    int32_t page_broken;
    // The page being written (from 0); descriptions read in between move
    // the descriptor's current page, never this one.
    uint16_t writing_page;
    // Links a change of order could not take back (field, old value), last
    // written last: put back before the next change or page and at close.
    // While any remain the chain, not the page list, is the file's order,
    // and close writes no index block.
    uint64_t unrestored[2][2];
    uint8_t unrestored_count;
    // Set for the next page described (lumopts 24): its TIFF Compression
    // value (lumopts 25), its tiles (28) and the tags handed to it (27: the
    // list's heads, then its value bytes, in tags_order).
    uint16_t stored_compression;
    uint32_t tile_width, tile_length;
    uint8_t *tags;
    uint32_t tag_count;
    uint16_t tags_order;
    uint32_t tags_cap;  // what tags holds, kept from page to page
    // The tags carried into the directory being built: 12-byte entries in
    // the file's order, merged by tag with its own at completion; and the
    // directory's area (IFD_AREA unless carried tags need more).
    uint8_t *carried;
    uint32_t carried_count;
    uint32_t carried_cap;
    uint32_t dir_area;
    // The image completed last, while streams may still join it: where its
    // directory lies now (its own area at ifd_pos, or a copy at the end),
    // the link field that names it and its page list entry.
    uint64_t live_pos;
    uint64_t live_link;
    uint16_t live_entry;
    // Pages a stretch brought go on record together (lumcpypgs): their
    // directories are gathered from batch_pos up to batch_end and written
    // in one piece, then the one link from before them (entry_field), which
    // puts them all on record; mark is what their completions changed, put
    // back when the run cannot be written.
    tiff_batch_mark mark;
    uint8_t *batch;
    uint32_t batch_cap;
    uint64_t batch_pos, batch_end;
    uint64_t entry_field;
    uint8_t entry_value[8];
    uint8_t entry_bytes;
    uint8_t batch_on, entry_set;
};
static_assert(std::is_trivially_copyable_v<tiff_write_state> && std::is_trivially_destructible_v<tiff_write_state>);

// The writer of a TIFF descriptor, or null when it was opened for reading.
tiff_write_state *tiff_writer(fct_entry *e);

// The transition call takes from the writer's step, or null; and the code a
// call the table does not list is refused with.
const transition<tiff_step> *tiff_call(const tiff_write_state *w, writer_call call);
int tiff_refusal(const tiff_write_state *w, writer_call call);
// Completes the image under way, if its data has begun and no piece ended
// it (put_info, reorders and close); the writer is then at rest. 0 or the
// code.
int tiff_settle_image(fct_entry *e, tiff_write_state *w);

// Frame steps of the TIFF writer; each returns 0 or the failure's code.
// lumcreat: the page list with page 0's entry, the first directory at 8.
int tiff_create(fct_entry *e);
// lumopen with the update bit, after the reading open (and the conversion
// of a page-table file): the page list from the file's index or its chain.
int tiff_open_update(fct_entry *e);
// lumputi: completes a pending page, then builds the page's directory.
int tiff_put_info(fct_entry *e, uint16_t page, image_info *info, put_options *settings);
// lumwrite: a piece of the page's data (page from 0).
int tiff_write_data(fct_entry *e, const void *buffer, uint32_t count, uint16_t page,
                    int8_t flags, int32_t *written);
// lumclose of a writer: completes the last page and writes the index back.
// The last failure's code; the writer is released in any case.
int tiff_close_write(fct_entry *e);
// Frees the writer without writing (a failed open or create).
void tiff_release_writer(fct_entry *e);
// lumopts codes that meet writing: 11 (row count), 14 (byte order), 17 and
// 21 (stream appends). LUM_E_NOT_SUPPORTED for other codes.
int tiff_write_option(fct_entry *e, int32_t code, void *data);

// Layout steps (used by the steps above and tested on their own).
int build_ifd(image_info *info, fct_entry *e);
uint16_t orientation_code(const image_info *info);
// A piece of data at the write position: it joins the open strip when the
// step is writing, else starts a strip. The caller moves the step.
int write_tiff_strip(fct_entry *e, const void *buffer, uint32_t length, uint16_t page,
                     uint32_t flags, int32_t *written);
// The image under way on record: its directory written, then linked from
// the chain's last one, then entered in the page list.
int complete_page(fct_entry *e);
// A stream of the image on record is to grow: its directory moves back to
// its own area when a copy lies in the stream's way.
int clear_stream_way(fct_entry *e);
// The image on record with its streams as they are now: the directory
// written anew at the end, then the link and the list moved to it.
int reenter_image(fct_entry *e);
// Where a piece's bytes come from: the caller's buffer, run bytes of
// another file copied in the kernel (the piece and those after it that lay
// beside it there), or neither when an earlier piece's run brought them;
// placed: they lie in this file at from_pos already (a stretch appended
// before the page was described), and the write position stays.
struct strip_piece {
    const void *buffer;
    lum_file *from;
    uint64_t from_pos;
    uint32_t run;
    bool placed = false;
};
int write_tiff_piece(fct_entry *e, const strip_piece &piece, uint32_t length, uint16_t page,
                     uint32_t flags, int32_t *written);
// The page's strips forgotten; their arrays are freed on release, else
// kept for the next page while they are small.
void tiff_drop_strips(tiff_write_state *w, bool release);
// lumcpypgs's target side: the page's strips from pieces of another file,
// neighbours there in one copy.
int tiff_write_copied(fct_entry *e, lum_file *from, const file_piece *pieces, uint32_t n,
                      uint16_t page);
// The page a new description starts (from 0).
int tiff_next_page(fct_entry *e, uint16_t *page);
// lumcpypgs: a page of format from, refused when its stored data is not
// what a TIFF page of its description would hold.
int tiff_adopt_page(fct_entry *e, uint32_t from, image_info *info);
// lumcpypgs: a stretch of another file at the write position, between
// pages; *at receives where it went.
// With from null, the pages described since go on record: see
// tiff_batch_end.
int tiff_append_copied(fct_entry *e, lum_file *from, file_piece piece, uint64_t *at);
// The run of a stretch (copied_batch.cpp). Begin: the directories of the
// pages completed from now on are gathered, not written. End: they go out
// in one write, then the link that names the first; durable mode flushes
// the stretch's data before them and the link after. A run that cannot be
// written leaves the writer as it was before the run, its last image
// broken. Writes at or after batch_pos land in the run; the first small
// one before it waits for the end; any other ends the run first.
void tiff_batch_begin(fct_entry *e);
int tiff_batch_end(fct_entry *e);
int tiff_batch_write(fct_entry *e, uint64_t pos, const void *buffer, uint32_t n);
// The end of the file as the writer sees it: a run's bytes counted.
uint64_t tiff_file_end(const fct_entry *e);
// The file made to reach size (the area a directory reserves).
int tiff_reach(fct_entry *e, uint64_t size);
// file_barrier, except inside a run, whose end orders its writes.
int tiff_barrier(fct_entry *e);
int next_ifd_position(fct_entry *e, uint64_t *position_out);

// The layout of the file a writer makes: the largest file, the first
// directory's place, a directory's area, and the bytes of a link field (a
// next-directory offset).
inline uint64_t tiff_limit(const tiff_write_state *w) {
    return w->bigtiff ? 0x7FFFFFFFFFFFFFFFull : TIFF_CLASSIC_MAX;
}
inline uint32_t first_ifd_of(const tiff_write_state *w) { return w->bigtiff ? BIG_FIRST_IFD : FIRST_IFD; }
inline uint32_t ifd_area_of(const tiff_write_state *w) { return w->bigtiff ? BIG_IFD_AREA : IFD_AREA; }
inline uint32_t link_bytes(const tiff_write_state *w) { return w->bigtiff ? 8 : 4; }
// The header's field that names the first directory.
inline uint64_t header_link_of(const tiff_write_state *w) { return w->bigtiff ? 8 : 4; }
// Where the next-directory field of a directory of n entries lies.
inline uint64_t next_field_of(const tiff_write_state *w, uint64_t dir, uint32_t n) {
    return w->bigtiff ? dir + 8 + 20ull * n : dir + 2 + 12ull * n;
}
// The JPEG entries of an old-style JPEG page, after the tables.
struct value_sink;
int add_jpeg_entries(fct_entry *e, image_info *info, value_sink &values);

// Carried tags (tag_write.cpp). lumopts 25, 27 and 28 on a writer.
int tiff_set_stored(fct_entry *e, tiff_write_state *w, int32_t code, const void *data);
// The area the next directory needs; then its carried entries, once its
// own entries are built (their values join the page's).
uint32_t carried_area(const tiff_write_state *w);
int add_carried(tiff_write_state *w, value_sink &values);
// Forgets what lumopts 27 handed over (drop_pending) or what a directory
// carries (drop_carried); the blocks stay for the next page while small,
// and go on release.
void drop_pending(tiff_write_state *w, bool release = false);
void drop_carried(tiff_write_state *w, bool release = false);

// Positioned writes for the writer: 0 or the code.
int tiff_write_at(fct_entry *e, uint64_t pos, const void *buffer, uint32_t n);

}  // namespace lum
