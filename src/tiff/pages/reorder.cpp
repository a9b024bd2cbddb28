// Reordering pages of a TIFF descriptor opened for update. The page list
// (the work file of directory positions) is the order of record: a new
// order rewrites its entries for the range and relinks the chain to match,
// writing only next-directory fields (and the header's first-directory
// offset when the first page changes). The index block follows from the
// list at close.
#include "tiff/pages/reorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "frame/move_list.h"
#include "platform/bytes.h"
#include "platform/io.h"
#include "tiff/pages/delete_pages.h"
#include "tiff/pages/page_index.h"
#include "tiff/pages/page_list.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_read.h"
#include "tiff/tiff_write.h"

namespace lum {

namespace {

bool file_big(const fct_entry *e) { return tiff_big(e->write_byte_order); }

}  // namespace

int complete_pending(fct_entry *e, tiff_write_state *w) {
    if (w->new_ifd->entry_count == 0 || (e->completion_done & 1)) return 0;
    if (w->page_broken) return w->page_broken;
    if (w->last_strip < 0) return LUM_E_PAGE_STATE;  // information put, no data
    e->write_state |= WS_PAGE_ENDED;
    if (int code = complete_page(e, 1)) return code;
    e->completion_done = 1;
    return 0;
}

namespace {

int write_u32(fct_entry *e, uint32_t pos, uint32_t v) {
    uint8_t raw[4];
    store_u32(raw, v, file_big(e));
    return tiff_write_at(e, pos, raw, 4);
}

// Where a directory's next-directory field lies.
int next_field(fct_entry *e, uint32_t dir, uint32_t *field) {
    uint8_t raw[2];
    if (int code = file_read_exact(&e->file, dir, raw, 2)) return code;
    uint64_t at = uint64_t(dir) + 2 + 12ull * load_u16(raw, file_big(e));
    if (at + 4 > e->file.size) return LUM_E_BYTE_COUNT;
    *field = uint32_t(at);
    return 0;
}

// The links a reorder has changed, so that a failure part-way can put the
// chain back as it was.
struct link_log {
    fct_entry *e;
    std::vector<std::pair<uint32_t, uint32_t>> changed;  // field, old value
    // Points a link field at target unless it does already, so that a
    // move writes only the links it changes.
    int relink(uint32_t field, uint32_t target) {
        uint8_t raw[4];
        if (int code = file_read_exact(&e->file, field, raw, 4)) return code;
        uint32_t old = load_u32(raw, file_big(e));
        if (old == target) return 0;
        changed.push_back({field, old});
        return write_u32(e, field, target);
    }
    // Best effort: the failure's code stands whatever happens here.
    void undo() {
        for (size_t i = changed.size(); i-- > 0;) write_u32(e, changed[i].first, changed[i].second);
        changed.clear();
    }
};

int write_list_entries(tiff_write_state *w, uint32_t first, const std::vector<uint32_t> &pos) {
    if (pos.empty()) return 0;
    return file_write_at(&w->page_list, PAGE_LIST_HEADER + 4 * first, pos.data(),
                         uint32_t(4 * pos.size()));
}

// A file none of whose directories this writer can point at the index
// block (files other tools wrote): a copy of the first directory with a
// PageIndex entry goes after the file's end and stands for page 0 in the
// list. The header is pointed at it at close, after the block.
int give_index_tag(fct_entry *e, tiff_write_state *w) {
    if (!w->index_tag_search || w->tag_dir_valid) return 0;
    uint32_t first = 0;
    if (int code = page_list_entry(e, 0, &first)) return code;
    bool big = file_big(e);
    raw_dir dir;
    if (int code = read_raw_dir(&e->file, first, big, &dir)) return code;
    auto it = std::find_if(dir.entries.begin(), dir.entries.end(),
                           [](const raw_entry &t) { return t.tag >= TAG_PAGE_INDEX; });
    if (it == dir.entries.end() || it->tag != TAG_PAGE_INDEX)
        it = dir.entries.insert(it, raw_entry{TAG_PAGE_INDEX, TIFF_LONG, 1, {0, 0, 0, 0}});
    else
        *it = raw_entry{TAG_PAGE_INDEX, TIFF_LONG, 1, {0, 0, 0, 0}};
    uint32_t slot = uint32_t(it - dir.entries.begin());
    if (dir.entries.size() > 0xFFFF) return LUM_E_IFD_ENTRIES;
    std::vector<uint8_t> bytes = encode_raw_dir(dir, big);
    uint64_t at = (uint64_t(e->file.size) + 3) & ~3ull;
    if (at + bytes.size() > IO_MAX_OFFSET) return EFBIG;
    if (int code = tiff_write_at(e, uint32_t(at), bytes.data(), uint32_t(bytes.size())))
        return code;
    std::vector<uint32_t> entry0{uint32_t(at)};
    if (int code = write_list_entries(w, 0, entry0)) return code;
    w->index_ifd = 0;
    w->index_tag_slot = slot;
    w->index_tag_search = 0;
    // The old block is no longer last: new directories must not take it.
    w->old_block_free = 0;
    w->prev_valid = 0;
    w->page_list_dirty = 1;
    tiff_read_state *s = tiff_of(e);
    if (s->chain_offsets && s->chain_count > 0) s->chain_offsets[0] = uint32_t(at);
    return 0;
}

// The old index block stops reading as one; a place that a new page's
// directory has taken already is left alone.
int unmark_old_block(fct_entry *e, tiff_write_state *w) {
    uint8_t raw[4];
    if (int code = file_read_exact(&e->file, w->page_index_pos, raw, 4)) return code;
    if (load_u32(raw, file_big(e)) != PAGE_INDEX_SIGNATURE) return 0;
    static constexpr uint8_t no_signature[4] = {};
    return tiff_write_at(e, w->page_index_pos, no_signature, 4);
}

// Rewrites the links of the range (and the one into it) for the new order.
int relink_range(fct_entry *e, link_log &log, uint32_t first, const std::vector<uint32_t> &sources,
                 const std::vector<uint32_t> &old, const std::vector<uint32_t> &now,
                 uint32_t after) {
    uint32_t n = uint32_t(now.size());
    std::vector<uint32_t> old_next(n);
    for (uint32_t k = 0; k < n; k++) old_next[k] = k + 1 < n ? old[k + 1] : after;
    for (uint32_t k = n; k-- > 0;) {
        uint32_t target = k + 1 < n ? now[k + 1] : after;
        if (old_next[sources[k] - first] == target) continue;
        uint32_t field = 0;
        if (int code = next_field(e, now[k], &field)) return code;
        if (int code = log.relink(field, target)) return code;
    }
    if (first == 0) return log.relink(4, now[0]);
    uint32_t before = 0, field = 0;
    if (int code = page_list_entry(e, uint16_t(first - 1), &before)) return code;
    if (int code = next_field(e, before, &field)) return code;
    return log.relink(field, now[0]);
}

}  // namespace

int tiff_apply_order(fct_entry *e, uint32_t first, const std::vector<uint32_t> &sources) {
    tiff_write_state *w = tiff_writer(e);
    if (!w || !w->page_list_open) return EACCES;
    if (int code = complete_pending(e, w)) return code;
    uint32_t pages = e->page_count;
    uint32_t n = uint32_t(sources.size());
    if (n == 0 || first >= pages || n > pages - first) return LUM_E_PAGE_NUMBER;
    bool same = true;
    for (uint32_t k = 0; k < n; k++) {
        if (sources[k] < first || sources[k] >= first + n) return EINVAL;
        if (sources[k] != first + k) same = false;
    }
    // Nothing moves: a file whose index was valid stays as it is, and so
    // does a file of one page.
    if (same && (w->page_index_pos || pages == 1)) return 0;
    if (int code = give_index_tag(e, w)) return code;
    if (same) {
        w->page_list_dirty = 1;
        return 0;
    }

    std::vector<uint32_t> old(n), now(n);
    for (uint32_t k = 0; k < n; k++)
        if (int code = page_list_entry(e, uint16_t(first + k), &old[k])) return code;
    for (uint32_t k = 0; k < n; k++) now[k] = old[sources[k] - first];
    uint32_t after = 0;
    if (first + n < pages)
        if (int code = page_list_entry(e, uint16_t(first + n), &after)) return code;

    // The range's links from its end backwards, then the link into it. The
    // chain follows the list, so a directory whose successor stays the same
    // keeps its link unread.
    tiff_read_state *s = tiff_of(e);
    link_log log{e, {}};
    int code = relink_range(e, log, first, sources, old, now, after);
    if (code == 0) {
        code = write_list_entries(w, first, now);
        // Once the chain has changed, the old index block stops being one:
        // the chain gives the order until close writes the new block, and a
        // failed close never leaves a block that names the old order.
        if (code == 0 && w->page_index_pos) code = unmark_old_block(e, w);
        if (code) write_list_entries(w, first, old);
    }
    if (code) {
        log.undo();
        return code;
    }
    if (first == 0) s->ifd_pos = now[0];
    w->page_list_dirty = 1;
    // Completion links a new page from the list's last entry.
    w->prev_valid = 0;
    if (!w->index_tag_search && w->index_ifd >= first && w->index_ifd < first + n) {
        for (uint32_t k = 0; k < n; k++)
            if (sources[k] == w->index_ifd) {
                w->index_ifd = uint16_t(first + k);
                break;
            }
    }
    if (s->chain_offsets)
        for (uint32_t k = 0; k < n && first + k < s->chain_count; k++)
            s->chain_offsets[first + k] = now[k];
    // A new first directory that can hold the index takes it, so that a
    // reopen finds the block without walking.
    if (first == 0) {
        uint32_t slot = 0;
        if (find_index_tag(e, now[0], &slot) == 1) {
            w->index_ifd = 0;
            w->index_tag_slot = slot;
            w->index_tag_search = 0;
        }
    }
    return 0;
}

int tiff_reorder(fct_entry *e, int32_t code, const void *data) {
    tiff_write_state *w = tiff_writer(e);
    if (!w) return EACCES;
    // A page whose data is all written takes part.
    if (int status = complete_pending(e, w)) return status;
    move_list list{};
    if (int status = move_list_from_request(code, data, e->page_count, &list)) return status;
    int status = 0;
    if (list.count == 0) {
        move_list_free(&list);
        return 0;
    }
    uint32_t lo = 0xFFFFFFFFu, hi = 0;
    for (uint32_t i = 0; i < list.count; i++) {
        lo = std::min(lo, list.moves[i].target);
        hi = std::max(hi, list.moves[i].target);
    }
    std::vector<uint32_t> sources(hi - lo + 1);
    for (uint32_t k = 0; k < sources.size(); k++) sources[k] = lo + k;
    for (uint32_t i = 0; i < list.count; i++) sources[list.moves[i].target - lo] = list.moves[i].source;
    move_list_free(&list);
    status = tiff_apply_order(e, lo, sources);
    return status;
}

int finish_page_order(fct_entry *e) {
    tiff_write_state *w = tiff_writer(e);
    if (!w || !w->page_list_open || e->page_count == 0) return 0;
    uint32_t first = 0;
    if (int code = page_list_entry(e, 0, &first)) return code;
    tiff_read_state *s = tiff_of(e);
    if (first == s->ifd_pos) return 0;
    // One 4-byte write: until it, the file is the old one plus bytes that
    // nothing names.
    if (int code = write_u32(e, 4, first)) return code;
    s->ifd_pos = first;
    return 0;
}

}  // namespace lum
