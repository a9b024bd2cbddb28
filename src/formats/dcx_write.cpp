// DCX writing: lumcreat lays down the magic and an empty table of 1024 page
// offsets; the pages are PCX images written at the end of the file
// (pcx_write.cpp). A page's entry is written last, once its header, rows
// and palette trailer are all in the file: whatever point a failure or a
// crash stops the writing at, the table names only whole pages.
#include <cerrno>

#include "formats/raster.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/mem.h"

namespace lum {

int dcx_create(fct_entry *e) {
    mem_ptr<uint8_t> header(static_cast<uint8_t *>(mem_alloc(DCX_HEADER_BYTES, 1)));
    if (!header) return mem_failure();
    store_u32(header.get(), DCX_MAGIC, false);
    if (int status = file_write_at(&e->file, 0, header.get(), DCX_HEADER_BYTES)) return status;
    return raster_state_of(e) ? 0 : mem_failure();
}

namespace {

// The page is taken away: nothing of it stays after the page before, which
// keeps its own extent (the last page runs to the end of the file).
void cut_page(fct_entry *e, raster_state *s) {
    s->dcx_page = DCX_PAGE_FAILED;
    file_truncate(&e->file, s->dcx_page_pos);
}

}  // namespace

int dcx_list_page(fct_entry *e) {
    auto *s = static_cast<raster_state *>(e->state);
    // A page still open is listed as its last call lists it.
    if (e->format != LUM_FORMAT_DCX || !s || !find_transition(dcx_calls, s->dcx_page, writer_call::write_last))
        return 0;
    // A stored page whose header never came has nothing to list.
    if (e->file.size - s->dcx_page_pos < PCX_HEADER_BYTES) {
        cut_page(e, s);
        return 0;
    }
    uint8_t entry[4];
    store_u32(entry, s->dcx_page_pos, false);
    if (int status = file_write_at(&e->file, s->dcx_entry_pos, entry, 4)) {
        cut_page(e, s);
        return status;
    }
    take_call(dcx_calls, &s->dcx_page, writer_call::write_last);
    return 0;
}

int dcx_check_place(fct_entry *e, uint16_t page) {
    if (e->format != LUM_FORMAT_DCX || page == 0) return 0;
    // Readers stop at the table's first zero entry: a page after a gap
    // would be in the file where none of them reaches it.
    uint8_t entry[4];
    if (int status = file_read_exact(&e->file, 4 + 4 * (uint32_t(page) - 1), entry, 4)) return status;
    return byte_view(entry, 4, false).u32() != 0 ? 0 : LUM_E_PAGE_NUMBER;
}

int dcx_drop_page(fct_entry *e, int status) {
    auto *s = static_cast<raster_state *>(e->state);
    const bool from_file = (status < 256 && status != EINVAL) || status == LUM_E_SEEK_RANGE;
    if (e->format == LUM_FORMAT_DCX && s && s->dcx_page == DCX_PAGE_OPEN && from_file) cut_page(e, s);
    return status;
}

int dcx_close(fct_entry *e) {
    int status = dcx_list_page(e);
    raster_release(e);
    return status;
}

}  // namespace lum
