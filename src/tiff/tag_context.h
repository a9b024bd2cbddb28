// The working state of one directory's interpretation, shared by the tag
// handlers and the JPEG tag handlers.
#pragma once
#include <cstdint>

#include "tiff/tiff_internal.h"

namespace lum {

struct tag_context {
    fct_entry *e;
    image_info *info;
    uint16_t byte_order;
    bool missing_width = true;
    bool missing_length = true;
    bool missing_offsets = true;
    bool missing_counts = true;
    uint32_t offset_count = 0;  // strip offsets loaded so far
    uint32_t count_count = 0;   // strip byte counts loaded so far
    bool strips_counted = false;
    bool interchange_seen = false;
    // The JPEG header has been placed; a later length tag must not place it
    // again over a buffer of another size.
    bool header_placed = false;
    // Where the segment walk found the scan (SOS), as an unbased offset.
    bool scan_found = false;
    uint32_t scan_pos = 0;
    uint32_t total = 0;  // the page's stored bytes
    uint32_t planar = 1; // PlanarConfiguration, looked up before the tags
    uint16_t tiff_compression = 1;
    uint32_t tile_width = 0, tile_length = 0;  // tiles, under lumopts 24
    // The page's jpeg_info, made by the JPEG tags. It is kept apart from the
    // record's compression_param, which holds option bits from the file
    // until the page turns out to be compression 12.
    jpeg_info *block = nullptr;

    // The page's strip arrays and private streams while it is read; they
    // become the state's only when the page is described in full.
    tiff_array *offsets = nullptr;
    tiff_array *counts = nullptr;
    uint32_t aux1_count = 0, aux2_count = 0;
    uint64_t aux1_offset = 0, aux2_offset = 0;
    // Texts of four bytes or fewer, kept inside their entries as TIFF does.
    uint16_t short_texts = 0;
    uint8_t short_text_bytes[9][4] = {};
    // Streams and a curve table of four bytes or fewer, the same way
    // (tiff_read_state::short_values).
    uint8_t short_values = 0;
    uint8_t short_value_bytes[3][4] = {};
    // Where the Software text lies, whether the caller asks for texts or not.
    uint64_t software_at = 0;
    uint32_t software_count = 0;

    uint64_t relative(uint64_t offset) const {
        const tiff_read_state *s = tiff_of(e);
        return s->relative_offsets == 1 ? offset + s->header_base : offset;
    }
};

// The JPEG tags (512 to 521) and the block side of YCbCrSubSampling (530).
int jpeg_tag(tag_context &c, const tiff_entry &t);
// Frees the page's jpeg_info and its header.
void jpeg_drop_block(tag_context &c);

// Derives the strip count, the page total and the largest strip from n byte
// counts.
int count_strips(tag_context &c, uint32_t n);

}  // namespace lum
