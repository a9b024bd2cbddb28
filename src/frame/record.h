// What a descriptor's record holds beyond its slot, and its release.
#pragma once
#include "frame/fct.h"
#include "platform/file.h"

namespace lum {

// Frees the buffers every format hangs off a record (text and table offsets,
// the current page's JPEG block).
void release_record(fct_entry *e);
// Frees a jpeg_info and its header (nothing for null).
void free_jpeg_block(jpeg_info *block);
// Releases the format's own state of a record that is not kept (a failed
// open or create).
void release_format_state(fct_entry *e);

// Row bytes of a page: bits rounded up to a multiple of align bytes (0 or 1:
// to whole bytes).
uint64_t row_bytes(const image_info &info, uint32_t align);

}  // namespace lum
