// lumcpypgs between PCX and DCX files: a page is a PCX image, its header,
// coded rows and palette trailer, carried as it lies with nothing recoded;
// its header is checked on the way, the rest moves inside the kernel.
#include <cerrno>

#include "formats/raster.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/mutex.h"

namespace lum {

namespace {

bool pcx_like(uint32_t format) { return format == LUM_FORMAT_PCX || format == LUM_FORMAT_DCX; }

// Where the page's next byte goes: a DCX page's own position, a PCX file's
// write position.
uint32_t write_position(fct_entry *e) {
    named_lock hold(MTX_WRITEPOS);
    const auto *s = static_cast<const raster_state *>(e->state);
    return e->format == LUM_FORMAT_DCX ? uint32_t(e->info.compression_param.value) : s->write_pos;
}

void move_position(fct_entry *e, uint32_t to) {
    named_lock hold(MTX_WRITEPOS);
    auto *s = static_cast<raster_state *>(e->state);
    if (e->format == LUM_FORMAT_DCX) e->info.compression_param.value = to;
    else s->write_pos = to;
}

}  // namespace

int raster_stored_range(fct_entry *e, uint32_t strip, file_piece *out) {
    if (strip != 0 || !pcx_like(e->format)) return LUM_E_NOT_SUPPORTED;
    // The stored data follows the header: a DCX page's record names where,
    // a PCX file's header size travels in the low half of rows_per_strip.
    const int64_t data = e->format == LUM_FORMAT_DCX ? e->info.compression_param.value
                                                     : int16_t(e->info.rows_per_strip & 0xFFFF);
    if (data < int64_t(PCX_HEADER_BYTES) || data > int64_t(e->file.size)) return LUM_E_NOT_SUPPORTED;
    out->pos = uint64_t(data);
    out->length = e->data_size;
    return 0;
}

int raster_adopt_page(fct_entry *, uint32_t from, image_info *info) {
    // The record of a PCX image does not say how its rows are coded: written
    // as rows they would be coded twice. It goes as stored.
    if (pcx_like(from)) info->compression = LUM_COMP_PASSTHROUGH;
    return 0;
}

int dcx_next_page(fct_entry *e, uint16_t *page) {
    const auto *s = static_cast<const raster_state *>(e->state);
    uint32_t next = e->page_count;
    // After the page last put (listed, or listed by the next description),
    // or in its place when it was cut away.
    if (s && s->dcx_page != DCX_PAGE_NONE && s->dcx_entry_pos >= 4) {
        const uint32_t slot = (s->dcx_entry_pos - 4) / 4;
        const uint32_t after = s->dcx_page == DCX_PAGE_FAILED ? slot : slot + 1;
        if (after > next) next = after;
    }
    *page = uint16_t(next);
    return 0;
}

int raster_write_copied(fct_entry *e, lum_file *from, const file_piece *pieces, uint32_t n, uint16_t page) {
    // Only a stored PCX image, whose header lies before its data in from.
    if (!from || n != 1 || e->info.compression != LUM_COMP_PASSTHROUGH || !e->state ||
        pieces[0].pos < PCX_HEADER_BYTES)
        return LUM_E_NOT_SUPPORTED;
    const file_piece data = pieces[0];
    uint8_t h[PCX_HEADER_BYTES];
    uint32_t got = 0;
    if (int status = file_read_cached(from, data.pos - PCX_HEADER_BYTES, h, sizeof h, &got)) return status;
    if (got != sizeof h) return LUM_E_BYTE_COUNT;
    // The header through the writer's own path, which checks it and the
    // page's call order.
    int32_t written = 0;
    if (int status = pcx_write_rows(e, h, sizeof h, page, 0, &written)) return status;
    const uint32_t at = write_position(e);
    // Every position the page's readers take is 32-bit.
    int status = uint64_t(at) + data.length > FILE_REACH_32 ? EFBIG : 0;
    if (status == 0) status = file_copy_range(from, data.pos, &e->file, at, data.length);
    if (status) return e->format == LUM_FORMAT_DCX ? dcx_drop_page(e, status) : status;
    move_position(e, uint32_t(at + data.length));
    // The page's end: a DCX page listed, a PCX file cut after it and flushed.
    return pcx_write_rows(e, h, 0, page, 1, &written);
}

}  // namespace lum
