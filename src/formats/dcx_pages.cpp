// Deleting DCX pages: the kept pages, each a PCX image from its header to
// its palette trailer, copied byte for byte after a new table. Nothing is
// recoded; lumdelpgs puts the new file in the old one's place.
#include <cerrno>

#include "formats/raster.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/mem.h"

namespace lum {

namespace {

// Page p's bytes as the reader takes them: up to the next page's start, the
// last one to where its data ends. LUM_E_BYTE_COUNT for a page that has no
// whole PCX header there.
int page_extent(fct_entry *e, const raster_state &s, uint32_t p, uint32_t *start, uint32_t *length) {
    const uint32_t from = s.dcx_offsets[p];
    uint32_t end = 0;
    if (int status = dcx_page_end(e, uint16_t(p), &end)) return status;
    if (from > end || end - from < PCX_HEADER_BYTES) return LUM_E_BYTE_COUNT;
    *start = from;
    *length = end - from;
    return 0;
}

}  // namespace

int dcx_keep_pages(fct_entry *source, lum_file *target, uint32_t first, uint32_t last) {
    const auto *s = static_cast<const raster_state *>(source->state);
    if (!s || first > last || last >= s->dcx_count) return LUM_E_PAGE_NUMBER;
    mem_ptr<uint8_t> table(static_cast<uint8_t *>(mem_alloc(DCX_HEADER_BYTES, 1)));
    if (!table) return mem_failure();
    store_u32(table.get(), DCX_MAGIC, false);
    uint32_t at = DCX_HEADER_BYTES, entry = 4;
    for (uint32_t p = 0; p < s->dcx_count; p++) {
        if (p >= first && p <= last) continue;
        uint32_t start = 0, length = 0;
        if (int status = page_extent(source, *s, p, &start, &length)) return status;
        // The table holds 32-bit positions.
        if (length > FILE_REACH_32 - at) return EFBIG;
        if (int status = file_copy_range(&source->file, start, target, at, length)) return status;
        store_u32(table.get() + entry, at, false);
        entry += 4;
        at += length;
    }
    // The table last: the new file names its pages once they are all in it.
    return file_write_at(target, 0, table.get(), DCX_HEADER_BYTES);
}

}  // namespace lum
