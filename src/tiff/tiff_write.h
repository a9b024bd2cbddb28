// The state of a TIFF descriptor that writes pages: made by lumcreat and by
// an open for update, never by a read-only open. The writing steps live in
// ifd_write.cpp (directory and out-of-line values), strip_write.cpp,
// page_complete.cpp, jpeg_write.cpp and page_list.cpp.
#pragma once
#include <cstdint>
#include <type_traits>

#include "frame/fct.h"
#include "platform/temp.h"

namespace lum {

struct tiff_ifd;

// Bytes reserved for each directory: the in-memory record's size, so that
// the largest directory the writer builds always fits its area.
constexpr uint32_t IFD_AREA = 668;
// The first directory and its data: the head written with the first page.
constexpr uint32_t FIRST_IFD = 8;
constexpr uint32_t FIRST_DATA = FIRST_IFD + IFD_AREA;

// write_state bits (fct_entry::write_state).
constexpr uint8_t WS_DIR_WRITTEN = 0x1;  // a directory of the current page is written
constexpr uint8_t WS_PAGE_ENDED = 0x2;   // the page has its last piece; completion pending
constexpr uint8_t WS_STRIP_OPEN = 0x8;   // a strip is being written

struct tiff_write_state {
    uint32_t ifd_pos;        // the directory being built
    uint32_t write_pos;      // where the page's next byte goes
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
    uint32_t values_pos;
    // Strips of the page being written.
    uint32_t *strip_offsets;
    uint32_t *strip_counts;
    uint32_t strip_room;
    // Private data streams of the page being written (lumopts 17 and 21).
    uint32_t aux1_count, aux1_offset;
    uint32_t aux2_count, aux2_offset;
    // The page list: a work file of directory positions, host order.
    char work_name[TEMP_NAME_MAX];
    lum_file page_list;
    // Entries appended to the list and not yet in the work file.
    uint32_t pending[256];
    uint32_t pending_count;
    uint8_t page_list_open;
    uint8_t page_list_dirty;
    // The index: where the block lies (0: none yet), which directory holds
    // the tag and whether it must be sought at write-back.
    uint32_t page_index_pos;
    uint16_t index_ifd;
    uint8_t index_tag_search;
    uint8_t index_mode;      // 1: update; 2: completion links no directory
    uint16_t byte_order;     // the file's order for reads of what it holds
    uint16_t pages_at_open;  // pages the file held before this descriptor
    // The last directory written in this session, so that linking the next
    // one needs no read; and the last one that carries PageIndex.
    uint32_t prev_ifd_pos;
    uint16_t prev_entry_count;
    uint8_t prev_valid;
    uint8_t old_block_free; // the old index block may take the next directory
    uint32_t tag_dir_pos;
    uint32_t tag_dir_slot;
    uint8_t tag_dir_valid;
    // Directories completed for the current page (a further image follows
    // its page's directory), and the code of a piece that failed to be
    // written: such a page is never completed.
    uint16_t page_dirs;
    int32_t page_broken;
    // The page being written (from 0); descriptions read in between move
    // the descriptor's current page, never this one.
    uint16_t writing_page;
    // Links a change of order could not take back (field, old value), last
    // written last: put back before the next change or page and at close.
    // While any remain the chain, not the page list, is the file's order,
    // and close writes no index block.
    uint32_t unrestored[2][2];
    uint8_t unrestored_count;
};
static_assert(std::is_trivially_copyable_v<tiff_write_state> && std::is_trivially_destructible_v<tiff_write_state>);

// The writer of a TIFF descriptor, or null when it was opened for reading.
tiff_write_state *tiff_writer(fct_entry *e);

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
int write_tiff_strip(fct_entry *e, const void *buffer, uint32_t length, uint16_t page,
                     uint32_t flags, int32_t *written);
int complete_page(fct_entry *e, int last);
int next_ifd_position(fct_entry *e, uint32_t *position_out);
// The JPEG entries of an old-style JPEG page, after the tables.
struct value_sink;
int add_jpeg_entries(fct_entry *e, image_info *info, value_sink &values);

// Positioned writes for the writer: 0 or the code.
int tiff_write_at(fct_entry *e, uint32_t pos, const void *buffer, uint32_t n);

// The library's identification text (57 characters).
extern const char SOFTWARE_TEXT[58];

}  // namespace lum
