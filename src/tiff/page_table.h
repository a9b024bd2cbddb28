// Files in the page-table shape: every page is a TIFF stream of its own, and
// a table stored in the file lists where each stream's header lies. Only ten
// entries are held in memory at a time.
#pragma once
#include <cstdint>
#include <type_traits>

#include "frame/fct.h"

namespace lum {

constexpr uint32_t PT_WINDOW = 10;
constexpr uint32_t PT_MARKER = 32;
constexpr uint32_t PT_HEADER_BYTES = 52;
constexpr uint32_t PT_HEADER_BUFFER = 80;

struct page_table_entry {
    uint32_t header_pos;  // file position of the page's TIFF header
    uint32_t length;      // length of the page's stream (never read back)
};

struct page_table {
    int32_t spill_handle;
    uint32_t chunk_capacity;
    uint32_t new_chunks;
    uint16_t spilled_count;
    uint16_t window_count;
    uint16_t window_first;
    // The stored header in host order: 80 bytes of which 52 are used.
    uint8_t *table_header;
    // Chunk count pairs {file position, entries}, host order.
    uint32_t *chunk_dir;
    page_table_entry window[PT_WINDOW];
};
static_assert(std::is_trivially_copyable_v<page_table> && std::is_trivially_destructible_v<page_table>);

// Words of the stored header.
enum : uint32_t {
    PT_VERSION = 0,
    PT_PAGE_COUNT = 36,
    PT_CHUNK_COUNT = 40,
    PT_MARKER_WORD = 44
};
uint32_t pt_header_word(const page_table *t, uint32_t offset);

// Loads the table at page_table_pos. LUM_E_PAGE_TABLE_COUNT when it was loaded but its page
// count was cut to 16 bits.
int pt_load(fct_entry *e);
// Refills the window from the stored table starting at the page.
int pt_window_load(fct_entry *e, uint16_t page);
// The stream of a page (from 0).
int pt_lookup(fct_entry *e, uint16_t page, uint32_t *base, uint32_t *length);

}  // namespace lum
