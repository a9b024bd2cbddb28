// The TIFF row: what the frame calls on TIFF descriptors. It sits on top of
// the TIFF stack, so that the page commands of pages/ and the single-file
// steps of src/tiff meet here and nowhere below.
#include <cerrno>
#include <cstring>

#include "tiff/tiff.h"
#include "platform/io.h"
#include "platform/mem.h"
#include "platform/bytes.h"
#include "tiff/pages/convert.h"
#include "tiff/pages/delete_pages.h"
#include "tiff/pages/reorder.h"
#include "tiff/tag_list.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_check.h"
#include "tiff/tiff_write.h"

namespace lum {

namespace {

constexpr uint32_t MODE_UPDATE = 0x8;

// Files in the page-table shape are turned into the ordinary one first.
int open_update(fct_entry *e) {
    // A classic file already past its offsets' reach takes no more.
    if (!tiff_of(e)->bigtiff && e->file.size > TIFF_CLASSIC_MAX) return EFBIG;
    if (tiff_of(e)->page_table_pos)
        if (int code = convert_page_table(e)) return code;
    return tiff_open_update(e);
}

int open(fct_entry *e) {
    auto *s = static_cast<tiff_read_state *>(mem_alloc(1, sizeof(tiff_read_state)));
    if (!s) return mem_failure();
    s->byte_order = e->write_byte_order;
    e->state = s;
    int status = tiff_open_pages(e);
    // The update bit keeps the file's page index up to date.
    if (status == 0 && (e->open_mode & MODE_UPDATE)) status = open_update(e);
    if (status) tiff_release_state(e);
    return status;
}

// Work files a writer left are removed; the state goes whatever happens.
int close(fct_entry *e) {
    // A writer completes its last page and writes the index back first.
    int last = tiff_close_write(e);
    tiff_release_state(e);
    return last;
}

void release(fct_entry *e) { tiff_release_state(e); }

// A page's strip sizes into the caller's array, widened to 32 bits.
int copy_strip_sizes(fct_entry *e, const image_info *info, size_info *sizes) {
    if (sizes->strip_capacity == 0) return 0;
    const tiff_array *counts = tiff_of(e)->strip_byte_counts;
    uint32_t strips = info->strip_count;
    sizes->strip_total = strips;
    if (!counts || (counts->type != TIFF_SHORT && counts->type != TIFF_LONG && counts->type != TIFF_LONG8))
        return LUM_E_STRIP_TYPE;
    uint32_t n = strips < sizes->strip_capacity ? strips : sizes->strip_capacity;
    if (!sizes->strip_sizes) return 0;
    // LONG8 counts were measured against 32 bits when the page was read.
    for (uint32_t i = 0; i < n; i++) sizes->strip_sizes[i] = uint32_t(counts->at(i));
    return 0;
}

int describe(fct_entry *e, uint16_t page, image_info *info, size_info *sizes) {
    int status = read_tiff_page(e, page, info, &sizes->stored_bytes);
    if (status) return status;
    if (info->compression == LUM_COMP_JPEG && info->compression_param.jpeg)
        jpeg_options_from_comment(&info->compression_param.jpeg->options, info);
    status = copy_strip_sizes(e, info, sizes);
    if (status && info->compression == LUM_COMP_JPEG && info->compression_param.jpeg) {
        jpeg_info *b = info->compression_param.jpeg;
        if (b->header) mem_free(b->header);
        mem_free(b);
        info->compression_param.jpeg = nullptr;
    }
    return status;
}

int read(fct_entry *e, void *buffer, uint32_t start, uint32_t count, uint16_t page, int32_t *got,
         int32_t *remaining) {
    return read_tiff_strips(e, buffer, start, count, remaining, page, got);
}

int get_data(fct_entry *e, image_info *info) {
    return tiff_get_data(e, info);
}

struct stream_ref {
    uint32_t count;
    uint64_t offset;
};

stream_ref stream_of(const fct_entry *e, int32_t code) {
    if (code == LUM_OPT_AUX2_QUERY || code == LUM_OPT_AUX2_READ)
        return {tiff_of(e)->aux2_count, tiff_of(e)->aux2_offset};
    return {tiff_of(e)->aux1_count, tiff_of(e)->aux1_offset};
}

uint32_t stream_base(const fct_entry *e) {
    return tiff_of(e)->relative_offsets == 1 ? tiff_of(e)->header_base : 0;
}

int stream_read(fct_entry *e, int32_t code, lum_stream_read_data *data) {
    stream_ref s = stream_of(e, code);
    uint32_t offset = data->offset < s.count ? data->offset : s.count;
    uint32_t n = s.count - offset < data->count ? s.count - offset : data->count;
    if (n == 0) {
        data->count = 0;
        return 0;
    }
    // A stream of four bytes or fewer from its entry.
    const unsigned k = code == LUM_OPT_AUX2_READ ? 1 : 0;
    if ((tiff_of(e)->short_values >> k) & 1) {
        std::memcpy(data->buffer, tiff_of(e)->short_value_bytes[k] + offset, n);
        data->count = n;
        return 0;
    }
    uint64_t pos = s.offset + offset + stream_base(e);
    if (!tiff_of(e)->bigtiff && pos > 0xFFFFFFFFu) return LUM_E_SEEK_RANGE;
    uint32_t got = 0;
    int status = file_read_at(&e->file, pos, data->buffer, n, &got);
    if (status) return status;
    if (got == 0) return LUM_E_BYTE_COUNT;
    data->count = got;
    return 0;
}

// The current page's tiles: across and down from its size.
int tile_layout(const fct_entry *e, lum_tile_layout_data *d) {
    const tiff_read_state *s = tiff_of(e);
    if (e->current_page == NO_PAGE || s->page_ifd_pos == 0) return LUM_E_PAGE_NUMBER;
    *d = lum_tile_layout_data{};
    if (s->tile_width == 0) return 0;
    d->tile_width = s->tile_width;
    d->tile_length = s->tile_length;
    d->across = uint32_t((uint64_t(e->info.width) + s->tile_width - 1) / s->tile_width);
    d->down = uint32_t((uint64_t(e->info.height) + s->tile_length - 1) / s->tile_length);
    return 0;
}

int option(fct_entry *e, int32_t code, void *data) {
    if (tiff_writer(e)) {
        int status = tiff_write_option(e, code, data);
        if (status != LUM_E_NOT_SUPPORTED) return status;
    }
    switch (code) {
    case LUM_OPT_REORDER_A:
    case LUM_OPT_REORDER_B:
    case LUM_OPT_REORDER_LIST:
        return tiff_reorder(e, code, data);
    case LUM_OPT_MOVE_PAGE:
        return move_page(e, data);
    case LUM_OPT_BIGTIFF:
        *static_cast<int32_t *>(data) = tiff_of(e)->bigtiff ? 1 : 0;
        return 0;
    case LUM_OPT_COUNT_WIDTH:
        // Without a described page there are no counts to measure.
        if (!tiff_of(e)->strip_byte_counts) return LUM_E_PAGE_NUMBER;
        *static_cast<uint16_t *>(data) = tiff_of(e)->strip_byte_counts->type == TIFF_SHORT ? 2 : 4;
        return 0;
    case LUM_OPT_STRIP_COUNTS: {
        auto *d = static_cast<lum_strip_counts_data *>(data);
        const tiff_array *counts = tiff_of(e)->strip_byte_counts;
        if (!counts || !counts->values) return LUM_E_PAGE_NUMBER;
        // Never more entries than the page has.
        uint32_t n = d->count < counts->count ? d->count : counts->count;
        if (counts->type != TIFF_LONG8) {
            std::memcpy(d->buffer, counts->values, size_t(n) * (counts->type == TIFF_SHORT ? 2 : 4));
            return 0;
        }
        // BigTIFF's LONG8 counts go out as LONGs: each was measured against
        // 32 bits when the page was read.
        for (uint32_t i = 0; i < n; i++) {
            uint32_t v = uint32_t(counts->at(i));
            std::memcpy(static_cast<uint8_t *>(d->buffer) + 4 * size_t(i), &v, 4);
        }
        return 0;
    }
    case LUM_OPT_AUX2_QUERY:
    case LUM_OPT_AUX1_QUERY: {
        stream_ref s = stream_of(e, code);
        auto *q = static_cast<lum_stream_query_data *>(data);
        uint64_t at = s.offset + stream_base(e);
        // The record holds a 32-bit position: a stream past 4 GiB (BigTIFF)
        // is refused rather than given a wrong place.
        if (at > 0xFFFFFFFFu) return EFBIG;
        q->count = s.count;
        // A stream inside its entry has no offset of its own: 0.
        const unsigned k = code == LUM_OPT_AUX2_QUERY ? 1 : 0;
        q->offset = (tiff_of(e)->short_values >> k) & 1 ? 0 : uint32_t(at);
        return 0;
    }
    case LUM_OPT_AUX2_READ:
    case LUM_OPT_AUX1_READ:
        return stream_read(e, code, static_cast<lum_stream_read_data *>(data));
    case LUM_OPT_TIFF_COMPRESSION:
        if (e->current_page == NO_PAGE || tiff_of(e)->page_ifd_pos == 0) return LUM_E_PAGE_NUMBER;
        *static_cast<uint32_t *>(data) = tiff_of(e)->tiff_compression;
        return 0;
    case LUM_OPT_TAGS_READ:
        return tiff_tags_read(e, static_cast<lum_tag_list_data *>(data));
    case LUM_OPT_TILE_LAYOUT:
        return tile_layout(e, static_cast<lum_tile_layout_data *>(data));
    default:
        // Streams are appended while a TIFF page is written.
        return LUM_E_NOT_SUPPORTED;
    }
}

}  // namespace

const format_ops tiff_ops{
    open, tiff_create, close, release, describe, read, tiff_put_info, tiff_write_data, get_data,
    option,
    copy_kept_pages, nullptr, tiff_check, tiff_stored_range, tiff_write_copied, tiff_next_page,
    tiff_append_copied, false, false, 0, tiff_adopt_page,
};

}  // namespace lum
