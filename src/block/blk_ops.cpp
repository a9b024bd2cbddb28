// The block format's operations, as the frame calls them.
#include <cerrno>

#include "block/block.h"
#include "frame/move_list.h"
#include "platform/file.h"

namespace lum {

namespace {

constexpr uint32_t MODE_ACCESS = 0x3;
constexpr uint32_t MODE_UPDATE = 0x8;

int op_open(fct_entry *e) {
    int status = blk_create(e);
    if (status == 0 && (status = blk_open(e)) != 0) blk_release(e);
    return status;
}

int op_create(fct_entry *e) {
    int status = blk_create(e);
    if (status) return status;
    blk_state *s = blk_of(e);
    status = file_write_at(&e->file, 0, s->header, BLK_SIZE);
    if (status) {
        blk_release(e);
        return status;
    }
    s->next_block = 1;
    return 0;
}

int op_close(fct_entry *e) {
    if (!blk_of(e)) return 0;
    // Completed pages are on record already. A reorder not yet written
    // rewrites the directory; a page begun and never completed is left out
    // of it, but its blocks are counted in the header.
    const blk_state *s = blk_of(e);
    int status = 0;
    if (s->dir_dirty) status = blk_write_back(e);
    else if (s->stage == blk_stage::open) status = blk_write_header(e);
    blk_release(e);
    return status;
}

int op_describe(fct_entry *e, uint16_t page, image_info *info, size_info *sizes) {
    uint32_t total = 0;
    int status = blk_page_info(e, page, info, &total);
    if (status) return status;
    sizes->stored_bytes = total;
    // The page's data is one stream: one strip.
    if (sizes->strip_capacity > 0) {
        sizes->strip_total = 1;
        if (sizes->strip_sizes) sizes->strip_sizes[0] = total;
    }
    return 0;
}

int op_read(fct_entry *e, void *buffer, uint32_t start, uint32_t count, uint16_t page,
            int32_t *got, int32_t *remaining) {
    (void)page;  // the frame has checked that it is the current page
    return blk_read(e, buffer, start, count, got, remaining);
}

int op_get_data(fct_entry *, image_info *) { return 0; }  // no texts or tables

bool writable(const fct_entry *e) { return (e->open_mode & (MODE_ACCESS | MODE_UPDATE)) != 0; }

int row_count(fct_entry *e, const void *data) {
    // Only for a page being written; otherwise nothing.
    blk_state *s = blk_of(e);
    if (!find_transition(blk_calls, s->stage, writer_call::option)) return 0;
    if (!data) return LUM_E_OPTION;
    uint32_t rows = *static_cast<const uint32_t *>(data);
    if (rows == 0) return EINVAL;
    if (rows > 0xFFFF) return LUM_E_UNSUPPORTED_IMAGE;
    if (s->stage == blk_stage::open) s->out_fields.length = uint16_t(rows);
    else s->put.height = rows;
    return 0;
}

}  // namespace

int blk_option(fct_entry *e, int32_t code, void *data) {
    blk_state *s = blk_of(e);
    switch (code) {
    case LUM_OPT_REORDER_A:
    case LUM_OPT_REORDER_B:
    case LUM_OPT_REORDER_LIST: {
        // The new order is written with the next page or at close, which a
        // read-only file cannot.
        if (!writable(e)) return EACCES;
        move_list list;
        int status = move_list_from_request(code, data, s->page_count, &list);
        if (status == 0) status = blk_reorder(e, list.count, list.moves);
        move_list_free(&list);
        return status;
    }
    case LUM_OPT_MOVE_PAGE:
        if (!writable(e)) return EACCES;
        return blk_move_page(e, static_cast<const lum_page_move_data *>(data));
    case LUM_OPT_ROW_COUNT:
        return row_count(e, data);
    case LUM_OPT_MULTI_STRIP_WRITE:
        return s && s->stage == blk_stage::open ? EACCES : 0;  // not while a page's data is under way
    case LUM_OPT_COUNT_WIDTH:
        if (!data) return LUM_E_OPTION;
        *static_cast<uint16_t *>(data) = 4;
        return 0;
    case LUM_OPT_STRIP_COUNTS: {
        // A page is one strip: its stored byte count, as lumgeti reports it.
        auto *request = static_cast<lum_strip_counts_data *>(data);
        if (!request || !request->buffer) return LUM_E_OPTION;
        *static_cast<uint32_t *>(request->buffer) = e->data_size;
        return 0;
    }
    default:
        return option_without_streams(e, code, data);
    }
}

const format_ops blk_ops = {
    .open = op_open,
    .create = op_create,
    .close = op_close,
    .release = blk_release,
    .describe = op_describe,
    .read = op_read,
    .put_info = blk_put_info,
    .write = blk_write,
    .get_data = op_get_data,
    .option = blk_option,
    .drop_pages = blk_drop_pages,
    .check = blk_check,
    .adopt_page = blk_adopt_page,
};

}  // namespace lum
