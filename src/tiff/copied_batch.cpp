// The run of a stretch lumcpypgs brought: the directories of its pages,
// which lie together after the stretch, go out in one write, and the run is
// on record once the link from the page before it is written, as a single
// page is once its directory and the link to it are.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/io.h"
#include "platform/mem.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_write.h"

namespace lum {

namespace {

// Room in the run for bytes up to end; what no write fills reads as zeros,
// as the file would.
int batch_room(tiff_write_state *w, uint64_t end) {
    if (end - w->batch_pos > 0xFFFFFFFFu) return EFBIG;
    uint32_t need = uint32_t(end - w->batch_pos);
    if (need > w->batch_cap) {
        uint32_t cap = std::max(need, w->batch_cap ? 2 * w->batch_cap : 16384u);
        void *p = w->batch ? mem_realloc(w->batch, cap) : mem_alloc(cap, 1);
        if (!p) return mem_failure();
        w->batch = static_cast<uint8_t *>(p);
        w->batch_cap = cap;
    }
    uint32_t used = uint32_t(w->batch_end - w->batch_pos);
    if (need > used) std::memset(w->batch + used, 0, need - used);
    w->batch_end = std::max(w->batch_end, end);
    return 0;
}

// The run could not go on record: nothing it completed is counted, and the
// next page links from the last page before it.
void roll_back(fct_entry *e, tiff_write_state *w, int code) {
    const tiff_batch_mark &m = w->mark;
    uint32_t extra = e->page_count - m.pages;
    w->pending_count = w->pending_count > extra ? w->pending_count - extra : 0;
    e->page_count = m.pages;
    w->writing_page = m.writing_page;
    w->prev_ifd_pos = m.prev_ifd_pos;
    w->prev_entry_count = m.prev_entry_count;
    w->prev_valid = m.prev_valid;
    w->live_pos = m.live_pos;
    w->live_link = m.live_link;
    w->live_entry = m.live_entry;
    w->tag_dir_pos = m.tag_dir_pos;
    w->tag_dir_slot = m.tag_dir_slot;
    w->tag_dir_valid = m.tag_dir_valid;
    w->page_list_dirty = m.page_list_dirty;
    w->step = tiff_step::broken;
    w->page_broken = code;
}

}  // namespace

void tiff_batch_begin(fct_entry *e) {
    tiff_write_state *w = tiff_writer(e);
    if (!w || w->batch_on) return;
    w->mark = tiff_batch_mark{e->page_count,      w->writing_page, w->prev_entry_count, w->live_entry,
                              w->prev_ifd_pos,    w->live_pos,     w->live_link,        w->tag_dir_pos,
                              w->tag_dir_slot,    w->prev_valid,   w->tag_dir_valid,    w->page_list_dirty};
    // Directories start on a word boundary after what the file holds.
    w->batch_pos = w->batch_end = (e->file.size + 3) & ~3ull;
    w->entry_set = 0;
    w->batch_on = 1;
}

int tiff_batch_end(fct_entry *e) {
    tiff_write_state *w = tiff_writer(e);
    if (!w || !w->batch_on) return 0;
    w->batch_on = 0;
    int code = 0;
    // The stretch's data before the directories that name it, the
    // directories before the link that names the first.
    if (w->batch_end > w->batch_pos) {
        code = file_barrier(&e->file);
        if (!code) code = file_write_at(&e->file, w->batch_pos, w->batch, uint32_t(w->batch_end - w->batch_pos));
    }
    if (!code && w->entry_set) {
        code = file_barrier(&e->file);
        if (!code) code = file_write_at(&e->file, w->entry_field, w->entry_value, w->entry_bytes);
    }
    if (!code) code = file_barrier(&e->file);
    w->entry_set = 0;
    if (code) roll_back(e, w, code);
    return code;
}

int tiff_batch_write(fct_entry *e, uint64_t pos, const void *buffer, uint32_t n) {
    tiff_write_state *w = tiff_writer(e);
    if (pos >= w->batch_pos) {
        uint64_t end;
        if (!add_ok(pos, uint64_t(n), &end) || end > tiff_limit(w)) return EFBIG;
        if (int code = batch_room(w, end)) return code;
        std::memcpy(w->batch + (pos - w->batch_pos), buffer, n);
        return 0;
    }
    if (n <= sizeof w->entry_value && !w->entry_set && pos + n <= w->batch_pos) {
        w->entry_field = pos;
        std::memcpy(w->entry_value, buffer, n);
        w->entry_bytes = uint8_t(n);
        w->entry_set = 1;
        return 0;
    }
    if (int code = tiff_batch_end(e)) return code;
    return file_write_at(&e->file, pos, buffer, n);
}

uint64_t tiff_file_end(const fct_entry *e) {
    const tiff_write_state *w = tiff_writer(const_cast<fct_entry *>(e));
    return w && w->batch_on ? std::max(e->file.size, w->batch_end) : e->file.size;
}

int tiff_reach(fct_entry *e, uint64_t size) {
    tiff_write_state *w = tiff_writer(e);
    if (tiff_file_end(e) >= size) return 0;
    if (w && w->batch_on && size >= w->batch_pos) return batch_room(w, size);
    return file_truncate(&e->file, size);
}

int tiff_barrier(fct_entry *e) {
    tiff_write_state *w = tiff_writer(e);
    return w && w->batch_on ? 0 : file_barrier(&e->file);
}

}  // namespace lum
