// The state of a TIFF descriptor: what reading needs, made by every TIFF
// open, and the writing state, made only by the writers.
#pragma once
#include <cstdint>
#include <type_traits>

#include "frame/fct.h"
#include "tiff/tiff_write.h"

namespace lum {

// A SHORT (type 3), LONG (type 4) or, in BigTIFF, LONG8 (type 16) array of
// a page's strip fields. The count travels with the values so that no index
// from a file reaches past them.
struct tiff_array {
    uint16_t type;
    uint32_t count;
    void *values;

    uint64_t at(uint32_t i) const {
        if (!values || i >= count) return 0;
        switch (type) {
        case 3: return static_cast<const uint16_t *>(values)[i];
        case 16: return static_cast<const uint64_t *>(values)[i];
        default: return static_cast<const uint32_t *>(values)[i];
        }
    }
    void set(uint32_t i, uint64_t v) {
        if (!values || i >= count) return;
        if (type == 3) static_cast<uint16_t *>(values)[i] = uint16_t(v);
        else if (type == 16) static_cast<uint64_t *>(values)[i] = v;
        else static_cast<uint32_t *>(values)[i] = uint32_t(v);
    }
};
static_assert(std::is_trivially_copyable_v<tiff_array> && std::is_trivially_destructible_v<tiff_array>);

struct page_table;

struct tiff_read_state {
    uint16_t byte_order;       // of the file's first header
    // A BigTIFF file (header version 43): 8-byte offsets and counts.
    uint8_t bigtiff;
    uint64_t ifd_pos;          // the first directory
    // How pages are found: a page table (classic files only), a page index,
    // else the chain.
    uint32_t page_table_pos;
    uint64_t page_index_pos;
    // Where the page index tag was found (directory, entry), for the writer
    // that keeps the index current.
    uint16_t index_ifd;
    uint32_t index_tag_slot;
    // Directory offsets of the chain, as the open walk passed them (one per
    // page, chain_count of them), so that a page is found without walking.
    uint64_t *chain_offsets;
    uint32_t chain_count;
    // Page-table files: the table, and the base of the current page's stream
    // (offsets in its directories are relative to it).
    page_table *table;
    uint32_t page_table_marker;
    uint8_t relative_offsets;
    uint32_t header_base;
    // The current page: its strip arrays, planes (samples_per_pixel for a
    // planar page, whose strips hold one sample each; else 1) and private
    // streams.
    tiff_array *strip_offsets;
    tiff_array *strip_byte_counts;
    // Arrays of pages described before, for the next page's to reuse.
    tiff_array *spare_arrays[2];
    uint16_t planes;
    uint32_t aux1_count;
    uint64_t aux1_offset;
    uint32_t aux2_count;
    uint64_t aux2_offset;
    // Texts of four bytes or fewer that the current page keeps inside their
    // entries (bit i: text i of the text table), with the entries' bytes.
    uint16_t short_texts;
    uint8_t short_text_bytes[9][4];
    // The current page as stored: its directory's position, its TIFF
    // Compression value and its tiles (tile_width 0: strips).
    uint64_t page_ifd_pos;
    uint16_t tiff_compression;
    uint32_t tile_width;
    uint32_t tile_length;
    // Private streams and the curve table (slot 0) of four bytes or fewer
    // read from their entries: bit 0 AuxData1, bit 1 AuxData2, bit 2 the
    // table; the streams' bytes as the file holds them, the table's values
    // in host order.
    uint8_t short_values;
    uint8_t short_value_bytes[3][4];
    // Made by lumcreat and an open for update only.
    tiff_write_state *write;
    // A run of the page index block's entries as last read (index_run_len
    // bytes from index_run_pos), so that pages described in turn do not
    // take the window back and forth between the block and each directory.
    uint64_t index_run_pos;
    uint32_t index_run_len;
    uint8_t index_run[4096];
};
static_assert(std::is_trivially_copyable_v<tiff_read_state> && std::is_trivially_destructible_v<tiff_read_state>);

inline tiff_read_state *tiff_of(fct_entry *e) { return static_cast<tiff_read_state *>(e->state); }
inline const tiff_read_state *tiff_of(const fct_entry *e) {
    return static_cast<const tiff_read_state *>(e->state);
}

}  // namespace lum
