// The state of a TIFF descriptor that writes pages: made by lumcreat and by
// an open for update, never by a read-only open.
#pragma once
#include <cstdint>

namespace lum {

struct tiff_ifd;

struct tiff_write_state {
    uint32_t ifd_pos;        // the directory being written
    uint32_t write_pos;      // the next write position
    uint32_t index_tag_slot;
    uint32_t offsets_slot;
    uint32_t counts_slot;
    int32_t last_strip;      // -1: none written
    tiff_ifd *new_ifd;
    char *work_name;
    uint8_t page_list_open;
    uint8_t page_list_dirty;
    int32_t page_list_handle;
};

}  // namespace lum
