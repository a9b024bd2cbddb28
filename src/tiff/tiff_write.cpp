// The TIFF writer's steps as the frame calls them: creation, the update
// open, page information, page data, options and close.
#include "tiff/tiff_write.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "frame/page_steps.h"
#include "platform/bytes.h"
#include "platform/io.h"
#include "platform/mem.h"
#include "tiff/page_index.h"
#include "tiff/page_list.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_read.h"

namespace lum {

namespace {

int alloc_writer(fct_entry *e, tiff_write_state **out) {
    auto *w = static_cast<tiff_write_state *>(mem_alloc(1, sizeof(tiff_write_state)));
    if (!w) return mem_failure();
    w->new_ifd = static_cast<tiff_ifd *>(mem_alloc(1, sizeof(tiff_ifd)));
    if (!w->new_ifd) {
        int code = mem_failure();
        mem_free(w);
        return code;
    }
    w->last_strip = -1;
    tiff_of(e)->write = w;
    *out = w;
    return 0;
}

void drop_page(tiff_write_state *w) {
    std::memset(w->new_ifd, 0, sizeof *w->new_ifd);
    drop_carried(w);
    tiff_drop_strips(w, false);
    w->values_len = 0;
    w->last_strip = -1;
    w->page_broken = 0;
    w->aux1_count = w->aux2_count = 0;
    w->aux1_offset = w->aux2_offset = 0;
    std::memset(w->aux_head, 0, sizeof w->aux_head);
}

// Appends to one of the page's private data streams: a new stream starts on
// a 4-byte boundary at the write position, and grows by appending.
int append_stream(fct_entry *e, tiff_write_state *w, uint32_t *count, uint64_t *offset,
                  uint8_t head[4], const lum_stream_append_data *data) {
    if (data->count == 0) return 0;
    if (!data->buffer) return EINVAL;
    if (!tiff_call(w, writer_call::option)) return tiff_refusal(w, writer_call::option);
    // The image is on record already: its directory names the stream anew
    // once the bytes are in.
    bool on_record = w->step == tiff_step::data_ended;
    if (on_record)
        if (int code = clear_stream_way(e)) return code;
    uint64_t pos = w->write_pos;
    if (*count == 0) pos = (pos + 3) & ~3ull;
    else if (*offset + *count != pos) return LUM_E_PAGE_STATE;  // other data came between
    uint64_t end = pos + data->count;
    if (end > tiff_limit(w) || *count > 0xFFFFFFFFu - data->count) return EFBIG;
    if (int code = tiff_write_at(e, pos, data->buffer, data->count)) return code;
    if (*count == 0) *offset = pos;
    if (*count < 4)
        std::memcpy(head + *count, data->buffer, std::min<uint32_t>(4 - *count, data->count));
    *count += data->count;
    w->write_pos = end;
    return on_record ? reenter_image(e) : 0;
}

// What a piece is to the table: the image's last, the end of one of
// several strips, or more of the strip.
writer_call piece_call(fct_entry *e, uint8_t flags) {
    constexpr uint8_t PAGE_END = 0x1, STRIP_END = 0x2;
    if (flags & PAGE_END) return writer_call::write_last;
    if ((flags & STRIP_END) && e->multi_strip_write()) return writer_call::strip_end;
    return writer_call::write;
}

// An edit of the directory under way, not a step: with none it finds
// nothing to change.
int row_count(fct_entry *e, tiff_write_state *w, const uint32_t *data) {
    uint32_t rows = *data;
    if (rows == 0) return EINVAL;
    tiff_ifd *ifd = w->new_ifd;
    for (int i = ifd->entry_count - 1; i >= 0; i--) {
        tiff_entry &t = ifd->entries[i];
        if (t.tag != TAG_IMAGE_LENGTH) continue;
        uint32_t old = entry_value(t);
        t.type = rows < 65536 ? TIFF_SHORT : TIFF_LONG;
        t.value = rows;
        // A single strip that held the whole page still does.
        for (uint16_t k = 0; k < ifd->entry_count; k++) {
            tiff_entry &r = ifd->entries[k];
            if (r.tag == TAG_ROWS_PER_STRIP && r.count == 1 && entry_value(r) == old &&
                e->info.strip_count <= 1) {
                r.type = rows < 65536 ? TIFF_SHORT : TIFF_LONG;
                r.value = rows;
            }
        }
        e->info.height = rows;
        return 0;
    }
    return 0;
}

}  // namespace

tiff_write_state *tiff_writer(fct_entry *e) {
    if (!e || e->format != LUM_FORMAT_TIFF || !e->state) return nullptr;
    return tiff_of(e)->write;
}

const transition<tiff_step> *tiff_call(const tiff_write_state *w, writer_call call) {
    return find_transition(TIFF_WRITE_STEPS, w->step, call);
}

int tiff_refusal(const tiff_write_state *w, writer_call call) {
    // One file, one byte order; a strip open keeps its mode.
    if (call == writer_call::byte_order || call == writer_call::strip_mode) return EACCES;
    if (w->step == tiff_step::broken) return w->page_broken;
    return LUM_E_PAGE_STATE;
}

int tiff_settle_image(fct_entry *e, tiff_write_state *w) {
    switch (w->step) {
    case tiff_step::writing:
    case tiff_step::strip_done:
        if (int code = complete_page(e)) return code;
        break;
    case tiff_step::data_ended:  // on record since its last piece
    case tiff_step::broken:
        drop_page(w);
        break;
    default:
        return 0;
    }
    w->step = e->page_count ? tiff_step::idle : tiff_step::empty;
    return 0;
}

void tiff_release_writer(fct_entry *e) {
    tiff_write_state *w = tiff_writer(e);
    if (!w) return;
    page_list_close(w);
    drop_page(w);
    tiff_drop_strips(w, true);
    if (w->values) mem_free(w->values);
    drop_pending(w, true);
    drop_carried(w, true);
    if (w->batch) mem_free(w->batch);
    mem_free(w->new_ifd);
    mem_free(w);
    tiff_of(e)->write = nullptr;
}

int tiff_create(fct_entry *e) {
    // A writer's descriptor has the reading state too: its pages can be
    // described once written.
    auto *s = static_cast<tiff_read_state *>(mem_alloc(1, sizeof(tiff_read_state)));
    if (!s) return mem_failure();
    s->byte_order = TIFF_II;
    s->ifd_pos = FIRST_IFD;
    e->state = s;
    tiff_write_state *w = nullptr;
    if (int code = alloc_writer(e, &w)) return code;
    e->page_count = 0;
    w->ifd_pos = FIRST_IFD;
    w->byte_order = TIFF_II;
    if (page_list_create(e, 1, FIRST_IFD) != 0) return LUM_E_TEMP_NAME;
    return 0;
}

int tiff_open_update(fct_entry *e) {
    const tiff_read_state &s = *tiff_of(e);
    tiff_write_state *w = nullptr;
    if (int code = alloc_writer(e, &w)) return code;
    w->byte_order = s.byte_order;
    w->bigtiff = s.bigtiff;
    e->write_byte_order = s.byte_order == TIFF_II ? TIFF_II : TIFF_MM;
    w->pages_at_open = e->page_count;
    w->index_mode = 1;
    w->page_index_pos = s.page_index_pos;
    w->index_ifd = s.index_ifd;
    w->index_tag_slot = s.index_tag_slot;
    if (s.page_index_pos || (e->page_count == 1 && s.chain_offsets == nullptr)) {
        if (int code = page_list_create(e, 0, s.ifd_pos)) return code;
        // The block may take the first new directory only while it is the
        // last thing in the file.
        const uint64_t block = s.bigtiff ? PAGE_INDEX_BIG_HEADER + 8ull * e->page_count
                                         : PAGE_LIST_HEADER + 4ull * e->page_count;
        w->old_block_free = s.page_index_pos && s.page_index_pos + block == e->file.size;
    } else {
        if (int code = page_list_build(e, s.ifd_pos)) return code;
        w->index_tag_search = 1;
    }
    e->current_page = 0;
    w->writing_page = e->page_count;
    w->step = tiff_step::idle;
    return 0;
}

int tiff_put_info(fct_entry *e, uint16_t page, image_info *info, put_options *settings) {
    tiff_write_state *w = tiff_writer(e);
    if (!w) return EACCES;
    if (settings) {
        switch (info->file_format) {
        case 1: case 3: case 4: case 5: break;
        case 2:
            info->samples_per_pixel = 1;
            info->bits_per_sample[0] = 1;
            if (settings->strips) {
                info->strip_count = settings->strips;
                info->rows_per_strip = settings->rows;
            } else {
                info->strip_count = 1;
                info->rows_per_strip = info->height;
            }
            break;
        default: return LUM_E_NOT_SUPPORTED;
        }
    }
    // Stored pages are never written over: the file's own, and pages this
    // descriptor has gone past.
    if (page < w->pages_at_open || page < w->writing_page) return LUM_E_PAGE_AGAIN;
    // A page links from the list's last one: the chain must be the list's.
    if (int code = restore_links(e)) return code;
    bool new_page = page != w->writing_page;
    bool under_way = w->step != tiff_step::empty && w->step != tiff_step::idle;
    if (under_way && !new_page && e->info.subfile_type == 0 && info->subfile_type == 0)
        return LUM_E_PAGE_AGAIN;
    const transition<tiff_step> *t = tiff_call(w, writer_call::put_info);
    if (!t) return tiff_refusal(w, writer_call::put_info);
    if (int code = tiff_settle_image(e, w)) return code;
    if (new_page) w->page_dirs = 0;
    if (!e->multi_strip_write()) info->strip_count = 1;
    drop_page(w);
    w->writing_page = page;
    e->current_page = page;
    if (int code = build_ifd(info, e)) return code;
    w->step = t->to;
    return 0;
}

namespace {

// A piece as the writer's table takes it, from the caller or another file.
int write_piece(fct_entry *e, const strip_piece &piece, uint32_t count, uint16_t page,
                int8_t flags, int32_t *written) {
    tiff_write_state *w = tiff_writer(e);
    if (!w) return EACCES;
    writer_call call = piece_call(e, uint8_t(flags));
    const transition<tiff_step> *t = tiff_call(w, call);
    if (!t) return tiff_refusal(w, call);
    int code = write_tiff_piece(e, piece, count, page, uint8_t(flags), written);
    if (code == LUM_E_STRIP_NOT_CURRENT || code == LUM_E_STRIP_UNFINISHED) return code;
    // A piece the file did not take leaves the image incomplete: it is
    // never completed, so that no directory describes data that is not there.
    if (code) {
        w->step = tiff_step::broken;
        w->page_broken = code;
        return code;
    }
    if (call != writer_call::write_last) {
        w->step = t->to;
        return 0;
    }
    page_data_whole(e);
    // The image is on record when the call that ends it returns; one that
    // could not be completed is never completed later.
    code = complete_page(e);
    w->step = code ? tiff_step::broken : t->to;
    if (code) w->page_broken = code;
    return code;
}

}  // namespace

int tiff_write_data(fct_entry *e, const void *buffer, uint32_t count, uint16_t page,
                    int8_t flags, int32_t *written) {
    return write_piece(e, strip_piece{buffer, nullptr, 0, 0}, count, page, flags, written);
}

int tiff_write_copied(fct_entry *e, lum_file *from, const file_piece *pieces, uint32_t n,
                      uint16_t page) {
    constexpr int8_t PAGE_END = 0x1, STRIP_END = 0x2;
    bool multi = e->multi_strip_write() != 0;
    if (n == 0 || (n > 1 && !multi)) return EINVAL;
    // Strips a stretch brought write nothing after the directory's area:
    // the file is made to reach past it, as data written there would, so
    // that the next directory goes after it.
    tiff_write_state *w = tiff_writer(e);
    if (!from && w)
        if (int code = tiff_reach(e, w->write_pos)) return code;
    for (uint32_t i = 0; i < n;) {
        // Strips that lie back to back in the source stay so here: one copy.
        // Without a source they lie in this file, each where it is.
        uint32_t j = i + 1;
        uint64_t run = pieces[i].length;
        while (from && j < n && pieces[j - 1].pos + pieces[j - 1].length == pieces[j].pos &&
               run + pieces[j].length <= 0xFFFFFFFFu)
            run += pieces[j++].length;
        for (uint32_t k = i; k < j; k++) {
            strip_piece piece{nullptr, k == i ? from : nullptr, pieces[k].pos,
                              k == i ? uint32_t(run) : 0, from == nullptr};
            int8_t flags = int8_t((multi ? STRIP_END : 0) | (k + 1 == n ? PAGE_END : 0));
            int32_t written = 0;
            if (int code = write_piece(e, piece, pieces[k].length, page, flags, &written)) return code;
        }
        i = j;
    }
    return 0;
}

// See tiff_append_copied: 64 KiB, measured on ext4, where copies that did
// not agree within it took a third longer.
constexpr uint32_t COPY_ALIGN = 1u << 16;

int tiff_append_copied(fct_entry *e, lum_file *from, file_piece piece, uint64_t *at) {
    tiff_write_state *w = tiff_writer(e);
    if (!w) return EACCES;
    if (!from) return tiff_batch_end(e);
    // Only between pages, never inside the data of one; and not while the
    // next directory has a place of its own waiting (the head of a new
    // file, the old index block of an update), which the stretch would
    // cover.
    if (w->step != tiff_step::empty && w->step != tiff_step::idle && w->step != tiff_step::data_ended)
        return LUM_E_PAGE_STATE;
    if ((e->page_count == 0 && w->pages_at_open == 0 && w->step == tiff_step::empty) ||
        (w->old_block_free && w->page_index_pos))
        return LUM_E_PAGE_STATE;
    if (piece.length == 0) return 0;
    // The kernel copies fastest where both ends lie alike within the page
    // cache's large pages: the stretch goes where it lay in the source,
    // modulo COPY_ALIGN (the gap left before it is a hole nothing names),
    // and its head up to the first such boundary is copied on its own.
    uint64_t pos = std::max(w->write_pos, e->file.size);
    pos += (piece.pos - pos) & (COPY_ALIGN - 1);
    const uint64_t end = pos + piece.length;
    if (end > tiff_limit(w)) return EFBIG;
    uint32_t head = std::min(piece.length, uint32_t((COPY_ALIGN - piece.pos % COPY_ALIGN) % COPY_ALIGN));
    if (int code = file_copy_range(from, piece.pos, &e->file, pos, head)) return code;
    if (int code = file_copy_range(from, piece.pos + head, &e->file, pos + head, piece.length - head))
        return code;
    *at = pos;
    w->write_pos = end;
    // The stretch's pages, described next, go on record together.
    tiff_batch_begin(e);
    return 0;
}

int tiff_adopt_page(fct_entry *, uint32_t from, image_info *) {
    return stores_as_described(from) ? 0 : LUM_E_UNSUPPORTED_IMAGE;
}

int tiff_next_page(fct_entry *e, uint16_t *page) {
    tiff_write_state *w = tiff_writer(e);
    if (!w) return EACCES;
    // At rest every page is counted; a page under way is not yet.
    bool at_rest = w->step == tiff_step::empty || w->step == tiff_step::idle;
    *page = at_rest ? e->page_count : uint16_t(w->writing_page + 1);
    return 0;
}

int tiff_close_write(fct_entry *e) {
    tiff_write_state *w = tiff_writer(e);
    if (!w) return 0;
    // Links a failed reorder left are put back first: a page completed
    // here links from the list's last one.
    int code = restore_links(e);
    const transition<tiff_step> *t = tiff_call(w, writer_call::close);
    if (!code && !t) code = tiff_refusal(w, writer_call::close);
    if (!code) code = tiff_settle_image(e, w);
    if (!code && w->page_list_dirty) code = page_list_write_back(e);
    if (!code) code = finish_page_order(e);
    int closed = page_list_close(w);
    if (!code) code = closed;
    w->step = tiff_step::closed;
    tiff_release_writer(e);
    return code;
}

namespace {

// lumopts 30: BigTIFF or classic for the file lumcreat made, only before
// its first page (as the byte order): the head and the page list start
// again at the kind's first directory.
int choose_bigtiff(fct_entry *e, tiff_write_state *w, const void *data) {
    uint8_t on = data ? *static_cast<const int32_t *>(data) != 0 : 1;
    if (on == w->bigtiff) return 0;
    if (w->pages_at_open || !tiff_call(w, writer_call::byte_order))
        return tiff_refusal(w, writer_call::byte_order);
    page_list_close(w);
    w->bigtiff = on;
    tiff_of(e)->bigtiff = on;
    w->ifd_pos = tiff_of(e)->ifd_pos = first_ifd_of(w);
    if (page_list_create(e, 1, w->ifd_pos) != 0) return LUM_E_TEMP_NAME;
    return 0;
}

}  // namespace

int tiff_write_option(fct_entry *e, int32_t code, void *data) {
    tiff_write_state *w = tiff_writer(e);
    if (code == LUM_OPT_BIGTIFF_CREATE) return w ? choose_bigtiff(e, w, data) : LUM_E_NOT_SUPPORTED;
    if (code == LUM_OPT_MULTI_STRIP_WRITE) {
        if (w && !tiff_call(w, writer_call::strip_mode)) return tiff_refusal(w, writer_call::strip_mode);
        return 0;
    }
    if (!data) return LUM_E_OPTION;
    switch (code) {
    case LUM_OPT_ROW_COUNT:
        if (!w) return 0;
        return row_count(e, w, static_cast<const uint32_t *>(data));
    case LUM_OPT_BYTE_ORDER: {
        uint16_t order = *static_cast<const uint16_t *>(data);
        if (order != TIFF_II && order != TIFF_MM) return EINVAL;
        // One file, one byte order: only before its first page.
        if (w && !tiff_call(w, writer_call::byte_order))
            return order == e->write_byte_order ? 0 : tiff_refusal(w, writer_call::byte_order);
        e->write_byte_order = order;
        return 0;
    }
    case LUM_OPT_AUX1_APPEND:
        if (!w) return EACCES;
        return append_stream(e, w, &w->aux1_count, &w->aux1_offset, w->aux_head[0],
                             static_cast<const lum_stream_append_data *>(data));
    case LUM_OPT_AUX2_APPEND:
        if (!w) return EACCES;
        return append_stream(e, w, &w->aux2_count, &w->aux2_offset, w->aux_head[1],
                             static_cast<const lum_stream_append_data *>(data));
    case LUM_OPT_TIFF_COMPRESSION:
    case LUM_OPT_TAGS_WRITE:
    case LUM_OPT_TILE_LAYOUT:
        if (!w) return LUM_E_NOT_SUPPORTED;
        return tiff_set_stored(e, w, code, data);
    default:
        return LUM_E_NOT_SUPPORTED;
    }
}

}  // namespace lum
