// Byte-order conversion of whole records in place, driven by (count, kind)
// layouts; the same pass converts in both directions.
#pragma once
#include <cstddef>
#include <cstdint>

namespace lum {

enum : uint32_t { SWAP_SKIP = 1, SWAP_16 = 3, SWAP_32 = 4 };

struct swap_pair {
    uint32_t count;
    uint32_t kind;
};

// Applies the layout repeat times from the start of buffer; never touches a
// byte at or past size.
void swap_fields(void *buffer, size_t size, const swap_pair *layout, uint32_t pairs,
                 uint32_t repeat);
// Writes count bytes of source converted; source stays unchanged. Bytes
// written, or -1 (ENOMEM when no copy could be had).
int32_t swap_write(int handle, uint32_t count, const void *source, const swap_pair *layout,
                   uint32_t pairs, uint32_t repeat);

// The block format's fixed records.
void swap_blk_header(void *buffer);             // 16 bytes
void swap_dir_head(void *buffer);               // 8 bytes
void swap_dir_entries(void *buffer, uint32_t n);  // n x 8 bytes
void swap_page_fixed(void *buffer);             // 26 bytes
void swap_seg_head(void *buffer);               // 16 bytes
void swap_segments(void *buffer, uint32_t n);   // n x 24 bytes

}  // namespace lum
