// DCX: a table of up to 1024 page offsets after the magic, each the start of
// a PCX image. The table is read when the file is opened.
#include <cerrno>

#include "formats/raster.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/mem.h"

namespace lum {

// Identification takes a file with nothing after the magic as raw data, so
// a table follows; a file cut shorter still lists no pages.
int dcx_open(fct_entry *e) {
    const uint32_t after = file_reach32(&e->file) > 4 ? file_reach32(&e->file) - 4 : 0;
    const uint32_t want = after < DCX_HEADER_BYTES - 4 ? after : DCX_HEADER_BYTES - 4;
    mem_ptr<uint8_t> table(static_cast<uint8_t *>(mem_alloc(DCX_HEADER_BYTES - 4, 1)));
    if (!table) return mem_failure();
    uint32_t got = 0;
    if (int status = file_read_at(&e->file, 4, table.get(), want, &got)) return status;
    byte_view v(table.get(), got, false);
    uint32_t pages = 0;
    while (pages < DCX_MAX_PAGES && v.has(4) && v.u32() != 0) pages++;
    raster_state *s = raster_state_of(e);
    if (!s) return mem_failure();
    if (pages > 0) {
        s->dcx_offsets = static_cast<uint32_t *>(mem_alloc(pages, 4));
        if (!s->dcx_offsets) return mem_failure();
        for (uint32_t i = 0; i < pages; i++) s->dcx_offsets[i] = v.u32_at(4 * i);
    }
    s->dcx_count = pages;
    e->page_count = uint16_t(pages);
    return 0;
}

namespace {
// Each page's data offset travels in compression_param.
int64_t dcx_data_offset(const image_info &info) { return info.compression_param.value; }
}  // namespace

const format_ops dcx_ops = {
    .open = dcx_open,
    .create = dcx_create,
    .close = dcx_close,
    .release = raster_release,
    .describe = pcx_page_info,
    .read = raster_read<dcx_data_offset>,
    .put_info = pcx_put_header,
    .write = pcx_write_rows,
    .get_data = raster_get_data,
    .option = option_without_streams,
    .keep_pages = dcx_keep_pages,
    .check = dcx_check,
};

}  // namespace lum
