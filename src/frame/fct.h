// The descriptor table: 20 open-file records, one per descriptor (slot + 1).
#pragma once
#include <cerrno>
#include <cstdint>

#include "lum.h"
#include "platform/file.h"

namespace lum {

constexpr int FCT_SLOTS = 20;
constexpr int OPTION_CODES = 23;
// current_page when no page is current (after a failed description).
constexpr uint16_t NO_PAGE = 0xFFFF;

// A SHORT (type 3) or LONG (type 4) array of a page's strip fields. The count
// travels with the values so that no index from a file reaches past them.
struct tiff_array {
    uint16_t type;
    uint32_t count;
    void *values;

    uint32_t at(uint32_t i) const {
        if (!values || i >= count) return 0;
        return type == 3 ? static_cast<const uint16_t *>(values)[i]
                         : static_cast<const uint32_t *>(values)[i];
    }
    void set(uint32_t i, uint32_t v) {
        if (!values || i >= count) return;
        if (type == 3) static_cast<uint16_t *>(values)[i] = uint16_t(v);
        else static_cast<uint32_t *>(values)[i] = v;
    }
};

struct tiff_ifd;
struct page_table;

struct tiff_state {
    uint32_t page_table_pos;
    uint32_t page_index_pos;
    uint16_t index_ifd;
    uint32_t header_base;
    uint32_t ifd_pos;
    uint32_t write_pos;
    uint32_t index_tag_slot;
    uint32_t offsets_slot;
    uint32_t counts_slot;
    uint16_t byte_order;
    int32_t last_strip;
    tiff_array *strip_byte_counts;
    tiff_array *strip_offsets;
    tiff_ifd *new_ifd;
    char *work_name;
    uint32_t page_table_marker;
    page_table *table;
    uint8_t spill_open;
    uint8_t page_list_open;
    uint8_t page_list_dirty;
    uint32_t aux2_count;
    uint32_t aux2_offset;
    uint32_t aux1_count;
    uint32_t aux1_offset;
    uint8_t index_tag_search;
    uint8_t relative_offsets;
    uint32_t index_mode;
    int32_t page_list_handle;
    // Directory offsets of the chain, as the open step passed them (one per
    // page, chain_count of them), so that a page is found without walking.
    uint32_t *chain_offsets;
    uint32_t chain_count;
    // Planes of the current page: samples_per_pixel for a planar page
    // (PlanarConfiguration 2), whose strips hold one sample each; else 1.
    uint16_t planes;
    // A window of the file that directory and tag reads are served from, so
    // that walking thousands of small directories costs few reads. Whatever
    // writes the file must drop it first.
    uint8_t *window;
    uint32_t window_pos;
    uint32_t window_len;
};

struct blk_state {
    void *header;
    void *directory;
    void *chunk_buffer;
    uint32_t next_block;
};

struct xif_state {
    void *callbacks;
    uintptr_t document;
};

struct format_ops;

struct fct_entry {
    // file.handle: 0 free, -1 in use without a file.
    lum_file file;
    uint32_t open_mode;
    int32_t last_error;
    uint16_t write_byte_order;
    uint32_t format;
    uint16_t page_count;
    uint16_t current_page;
    uint32_t wanted_subfile_type;
    uint8_t dir_dirty;
    uint8_t write_state;
    uint8_t completion_done;
    // options[0] is the page state: bit 0 information put, bit 1 data written.
    uint8_t options[OPTION_CODES];
    image_info info;
    uint32_t data_size;
    uint32_t expanded_size;
    uint32_t *text_offsets;   // 9 words
    uint32_t *table_offsets;  // 4 words
    // The jpeg_info of the current page, which this descriptor made and
    // alone frees (when the page is replaced, or at close). Blocks named in
    // the caller's records are never taken over.
    jpeg_info *page_jpeg;
    // The format's operations and its own state, a record that the format's
    // header defines; the frame never looks inside it.
    const format_ops *ops;
    void *state;
    // One state per format, side by side; only the file's own is used.
    tiff_state tiff;
    blk_state blk;
    xif_state xif;

    uint8_t &page_state() { return options[0]; }
    uint8_t &strip_read_mode() { return options[LUM_OPT_STRIP_READ]; }
    uint8_t &multi_strip_write() { return options[LUM_OPT_MULTI_STRIP_WRITE]; }
};

// Descriptor's record, or null with errno 9.
fct_entry *fct_lookup(int descriptor);
// Copies a complete record into the first free slot: slot + 1, or -1 (23).
int fct_store(const fct_entry &record);
// Frees the slot (handle 0); 0, or -1 with errno 9.
int fct_release(int descriptor);

// Fails the current call on a record: errno and last_error get the code.
inline int fct_fail(fct_entry *e, int code) {
    errno = code;
    if (e) e->last_error = code;
    return -1;
}
}  // namespace lum
