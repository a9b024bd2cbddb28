// Reordering pages of a TIFF descriptor opened for update. The page list
// (the work file of directory positions) is the order of record while the
// descriptor is open; the chain in the file is changed so that at every
// point it still holds every page. Directories that take a new place in the
// chain are copied after the file's end (their entries as they are, values
// and strips shared), and one link write puts the copies in; no page data
// moves. The index block follows from the list at close.
#include "tiff/pages/reorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "frame/move_list.h"
#include "platform/bytes.h"
#include "platform/io.h"
#include "tiff/page_index.h"
#include "tiff/page_list.h"
#include "tiff/raw_dir.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_read.h"
#include "tiff/tiff_write.h"

namespace lum {

namespace {

bool file_big(const fct_entry *e) { return tiff_big(e->write_byte_order); }

}  // namespace

int complete_pending(fct_entry *e, tiff_write_state *w) {
    if (!tiff_call(w, writer_call::reorder)) return tiff_refusal(w, writer_call::reorder);
    return tiff_settle_image(e, w);
}

namespace {

// Where a directory's next-directory field lies (classic or BigTIFF).
int next_field(fct_entry *e, uint64_t dir, uint64_t *field) {
    const tiff_write_state *w = tiff_writer(e);
    const uint32_t head = w->bigtiff ? 8 : 2;
    uint8_t raw[8];
    if (int code = file_read_exact(&e->file, dir, raw, head)) return code;
    byte_view v(raw, head, file_big(e));
    uint64_t n = w->bigtiff ? v.u64() : v.u16();
    if (n > 0xFFFF) return LUM_E_IFD_ENTRIES;
    uint64_t at = next_field_of(w, dir, uint32_t(n));
    if (at + link_bytes(w) > e->file.size) return LUM_E_BYTE_COUNT;
    *field = at;
    return 0;
}

// The link that names the directory at a place of the list: the previous
// page's next-directory field, or the header's first-directory offset.
int link_into(fct_entry *e, uint32_t place, uint64_t *field) {
    if (place == 0) {
        *field = tiff_writer(e)->bigtiff ? 8 : 4;
        return 0;
    }
    uint64_t before = 0;
    if (int code = page_list_entry(e, uint16_t(place - 1), &before)) return code;
    return next_field(e, before, field);
}

// The links a change of order has written, in order, so that a failure can
// walk them back.
struct link_log {
    fct_entry *e;
    std::vector<std::pair<uint64_t, uint64_t>> changed;  // field, old value
    // Points a link field at target unless it does already.
    int relink(uint64_t field, uint64_t target) {
        const uint32_t width = link_bytes(tiff_writer(e));
        uint8_t raw[8];
        if (int code = file_read_exact(&e->file, field, raw, width)) return code;
        byte_view v(raw, width, file_big(e));
        uint64_t old = width == 8 ? v.u64() : v.u32();
        if (old == target) return 0;
        changed.push_back({field, old});
        return write_link(e, field, target);
    }
    // Back to front, stopping at the first write that fails: each state on
    // the way back is one the forward writes passed, so the chain never
    // loses a page. True when every link is as it was.
    bool undo() {
        while (!changed.empty()) {
            if (write_link(e, changed.back().first, changed.back().second)) return false;
            changed.pop_back();
        }
        return true;
    }
};

// Entries of the page list from first on, in its host-order width.
int write_list_entries(tiff_write_state *w, uint32_t first, const std::vector<uint64_t> &pos) {
    if (pos.empty()) return 0;
    const uint32_t width = link_bytes(w);
    std::vector<uint8_t> raw(width * pos.size());
    for (size_t k = 0; k < pos.size(); k++) {
        uint32_t narrow = uint32_t(pos[k]);
        std::memcpy(raw.data() + width * k, width == 8 ? static_cast<const void *>(&pos[k]) : &narrow, width);
    }
    return file_write_at(&w->page_list, PAGE_LIST_HEADER + uint64_t(width) * first, raw.data(),
                         uint32_t(raw.size()));
}

// A file none of whose directories this writer can point at the index
// block (files other tools wrote): a copy of the first directory with a
// PageIndex entry goes after the file's end and stands for page 0 in the
// list. The header is pointed at it before the chain is changed, or else
// at close, after the block.
// The directory at pos with a PageIndex entry (LONG, 1, 0) in tag order: its
// bytes, and the entry's slot.
int with_index_tag(fct_entry *e, uint64_t pos, std::vector<uint8_t> *bytes, uint32_t *slot) {
    bool big = file_big(e);
    raw_dir dir;
    if (int code = read_raw_dir(&e->file, uint32_t(pos), big, &dir)) return code;
    auto it = std::find_if(dir.entries.begin(), dir.entries.end(),
                           [](const raw_entry &t) { return t.tag >= TAG_PAGE_INDEX; });
    if (it == dir.entries.end() || it->tag != TAG_PAGE_INDEX)
        it = dir.entries.insert(it, raw_entry{TAG_PAGE_INDEX, TIFF_LONG, 1, {0, 0, 0, 0}});
    else
        *it = raw_entry{TAG_PAGE_INDEX, TIFF_LONG, 1, {0, 0, 0, 0}};
    *slot = uint32_t(it - dir.entries.begin());
    if (dir.entries.size() > 0xFFFF) return LUM_E_IFD_ENTRIES;
    *bytes = encode_raw_dir(dir, big);
    return 0;
}

// The same for a BigTIFF directory (8-byte count, 20-byte entries, 8-byte
// next offset), its entries copied as they lie: their values are inline or
// at absolute positions, so they stay true in the copy.
int with_index_tag_big(fct_entry *e, uint64_t pos, std::vector<uint8_t> *bytes, uint32_t *slot) {
    bool big = file_big(e);
    uint8_t head[8];
    if (int code = file_read_exact(&e->file, pos, head, 8)) return code;
    uint64_t n = byte_view(head, 8, big).u64();
    if (n == 0 || n >= IFD_MAX_READ) return LUM_E_IFD_ENTRIES;
    std::vector<uint8_t> raw(20 * size_t(n) + 8);
    if (int code = file_read_exact(&e->file, pos + 8, raw.data(), uint32_t(raw.size()))) return code;
    byte_view v(raw.data(), raw.size(), big);
    uint32_t at = 0;
    while (at < n && v.u16_at(20 * size_t(at)) < TAG_PAGE_INDEX) at++;
    bool replace = at < n && v.u16_at(20 * size_t(at)) == TAG_PAGE_INDEX;
    uint8_t entry[20] = {};
    store_u16(entry, TAG_PAGE_INDEX, big);
    store_u16(entry + 2, TIFF_LONG, big);
    store_u64(entry + 4, 1, big);
    bytes->assign(8, 0);
    store_u64(bytes->data(), replace ? n : n + 1, big);
    bytes->insert(bytes->end(), raw.begin(), raw.begin() + 20 * size_t(at));
    bytes->insert(bytes->end(), entry, entry + 20);
    bytes->insert(bytes->end(), raw.begin() + 20 * size_t(at + (replace ? 1 : 0)), raw.end());
    *slot = at;
    return 0;
}

int give_index_tag(fct_entry *e, tiff_write_state *w) {
    if (!w->index_tag_search || w->tag_dir_valid) return 0;
    uint64_t first = 0;
    if (int code = page_list_entry(e, 0, &first)) return code;
    std::vector<uint8_t> bytes;
    uint32_t slot = 0;
    int made = w->bigtiff ? with_index_tag_big(e, first, &bytes, &slot) : with_index_tag(e, first, &bytes, &slot);
    if (made) return made;
    uint64_t at = (e->file.size + 3) & ~3ull;
    if (at + bytes.size() > tiff_limit(w)) return EFBIG;
    if (int code = tiff_write_at(e, at, bytes.data(), uint32_t(bytes.size()))) return code;
    if (int code = write_list_entries(w, 0, {at})) return code;
    w->index_ifd = 0;
    w->index_tag_slot = slot;
    w->index_tag_search = 0;
    // The old block is no longer last: new directories must not take it.
    w->old_block_free = 0;
    w->prev_valid = 0;
    w->page_list_dirty = 1;
    tiff_read_state *s = tiff_of(e);
    if (s->chain_offsets && s->chain_count > 0) s->chain_offsets[0] = at;
    return 0;
}

// Directory copies laid out one after another after the file's end,
// written in runs so that no buffer grows with the number of pages.
struct copy_writer {
    fct_entry *e;
    uint64_t end;  // where the next copy goes
    uint64_t run_pos;
    std::vector<uint8_t> run;

    explicit copy_writer(fct_entry *entry)
        : e(entry), end((entry->file.size + 3) & ~3ull), run_pos(end) {}

    int flush() {
        if (run.empty()) return 0;
        int code = tiff_write_at(e, run_pos, run.data(), uint32_t(run.size()));
        run_pos += run.size();
        run.clear();
        return code;
    }
    // The copy of the directory at dir; its next-directory offset names the
    // copy that follows it, or next when last. *at receives its position.
    int add(uint64_t dir, bool last, uint64_t next, uint64_t *at) {
        const tiff_write_state *w = tiff_writer(e);
        uint64_t field = 0;
        if (int code = next_field(e, dir, &field)) return code;
        uint32_t body = uint32_t(field - dir);  // count and entries
        uint32_t size = (body + link_bytes(w) + 3) & ~3u;
        if (end + size > tiff_limit(w)) return EFBIG;
        size_t from = run.size();
        run.resize(from + size, 0);
        if (int code = file_read_exact(&e->file, dir, run.data() + from, body)) return code;
        uint64_t link = last ? next : end + size;
        if (w->bigtiff) store_u64(run.data() + from + body, link, file_big(e));
        else store_u32(run.data() + from + body, uint32_t(link), file_big(e));
        *at = end;
        end += size;
        if (run.size() >= 65536) return flush();
        return 0;
    }
};

// One change of order, and what it wrote so far, so that a failure can put
// the file back: links first, then the copies cut off and the old block
// marked again when it was unmarked here.
struct order_change {
    fct_entry *e;
    tiff_write_state *w;
    uint64_t old_size;
    uint8_t old_signature[4] = {};
    bool unmarked = false;
    bool appended = false;
    link_log links;

    order_change(fct_entry *entry, tiff_write_state *writer)
        : e(entry), w(writer), old_size(entry->file.size), links{entry, {}} {}

    // The old index block stops reading as one before the chain changes:
    // the chain gives the order until close writes the new block.
    int unmark_old_block() {
        if (!w->page_index_pos) return 0;
        uint8_t raw[4];
        if (int code = file_read_exact(&e->file, w->page_index_pos, raw, 4)) return code;
        // A place that a new page's directory has taken already is left alone.
        if (byte_view(raw, 4, file_big(e)).u32() != PAGE_INDEX_SIGNATURE) return 0;
        std::memcpy(old_signature, raw, 4);
        static constexpr uint8_t no_signature[4] = {};
        if (int code = tiff_write_at(e, w->page_index_pos, no_signature, 4)) return code;
        unmarked = true;
        return 0;
    }

    // Best effort: the failure's code stands whatever happens here.
    void undo() {
        if (!links.undo()) {
            // The copies are still named, past the old block; the links are
            // tried again later.
            w->old_block_free = 0;
            for (const auto &l : links.changed)
                if (w->unrestored_count < 2) {
                    w->unrestored[w->unrestored_count][0] = l.first;
                    w->unrestored[w->unrestored_count][1] = l.second;
                    w->unrestored_count++;
                }
            return;
        }
        bool cut = true;
        if (appended) cut = file_truncate(&e->file, old_size) == 0;
        // Bytes past the old block: new directories must not take it.
        if (!cut) w->old_block_free = 0;
        if (!unmarked) return;
        // The block is an index again only in a file of its old size.
        if (!cut || tiff_write_at(e, w->page_index_pos, old_signature, 4) != 0)
            w->page_list_dirty = 1;  // close writes a block of the order as it stands
    }
};

// The descriptor's state after a new order has reached the file: the list,
// the chain offsets, the first directory, the directory that holds the
// index tag. now[k] is where the page at first + k stands now; moved maps
// a copied directory's old position to its copy.
int record_order(fct_entry *e, tiff_write_state *w, uint32_t first,
                 const std::vector<uint32_t> &sources, const std::vector<uint64_t> &old,
                 const std::vector<uint64_t> &now,
                 const std::vector<std::pair<uint64_t, uint64_t>> &moved) {
    if (int code = write_list_entries(w, first, now)) {
        // Best effort: some entries may have landed.
        write_list_entries(w, first, old);
        return code;
    }
    tiff_read_state *s = tiff_of(e);
    uint32_t n = uint32_t(now.size());
    if (first == 0) s->ifd_pos = now[0];
    w->page_list_dirty = 1;
    // Completion links a new page from the list's last entry.
    w->prev_valid = 0;
    // The file grew past the old block: new directories must not take it.
    if (!moved.empty()) w->old_block_free = 0;
    if (!w->index_tag_search && w->index_ifd >= first && w->index_ifd < first + n) {
        for (uint32_t k = 0; k < n; k++)
            if (sources[k] == w->index_ifd) {
                w->index_ifd = uint16_t(first + k);
                break;
            }
    }
    if (w->tag_dir_valid)
        for (const auto &m : moved)
            if (m.first == w->tag_dir_pos) {
                w->tag_dir_pos = m.second;
                break;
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


// The checks and preparations every change of order shares. *done when
// nothing is left to do.
int prepare(fct_entry *e, tiff_write_state *w, uint32_t first, const std::vector<uint32_t> &sources,
            bool *done) {
    *done = false;
    if (int code = complete_pending(e, w)) return code;
    if (int code = restore_links(e)) return code;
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
    if (same && (w->page_index_pos || pages == 1)) {
        *done = true;
        return 0;
    }
    if (int code = give_index_tag(e, w)) return code;
    if (same) {
        w->page_list_dirty = 1;
        *done = true;
        return 0;
    }
    return settle_first(e);
}

}  // namespace

int tiff_apply_order(fct_entry *e, uint32_t first, const std::vector<uint32_t> &order) {
    tiff_write_state *w = tiff_writer(e);
    if (!w || !w->page_list_open) return EACCES;
    bool done = false;
    if (int code = prepare(e, w, first, order, &done)) return code;
    if (done) return 0;

    // Only the positions from the first page that changes to the last one
    // are copied; the link into them lies in a directory that keeps its
    // place.
    std::vector<uint32_t> sources = order;
    uint32_t lead = 0;
    while (sources[lead] == first + lead) lead++;
    uint32_t n = uint32_t(sources.size());
    while (sources[n - 1] == first + n - 1) n--;
    sources.assign(order.begin() + lead, order.begin() + n);
    first += lead;
    n -= lead;

    std::vector<uint64_t> old(n), now(n);
    if (int code = page_list_entries(e, uint16_t(first), n, old.data())) return code;
    uint64_t after = 0;
    if (first + n < e->page_count)
        if (int code = page_list_entry(e, uint16_t(first + n), &after)) return code;

    // The copies in the new order, each naming the next and the last the
    // page after the range; until the link into the range is written, the
    // file is the old one plus bytes that nothing names.
    order_change change(e, w);
    std::vector<std::pair<uint64_t, uint64_t>> moved;
    uint64_t into = 0;
    int code = link_into(e, first, &into);
    if (code == 0) code = change.unmark_old_block();
    if (code == 0) {
        copy_writer copies(e);
        change.appended = true;
        for (uint32_t k = 0; k < n && code == 0; k++) {
            uint64_t dir = old[sources[k] - first];
            code = copies.add(dir, k + 1 == n, after, &now[k]);
            if (code == 0) moved.push_back({dir, now[k]});
        }
        if (code == 0) code = copies.flush();
    }
    if (code == 0) code = change.links.relink(into, now[0]);
    if (code == 0) code = record_order(e, w, first, sources, old, now, moved);
    if (code) change.undo();
    return code;
}

int tiff_move_one(fct_entry *e, uint32_t a, uint32_t b) {
    tiff_write_state *w = tiff_writer(e);
    if (!w || !w->page_list_open) return EACCES;
    if (b <= a || b >= e->page_count) return LUM_E_PAGE_NUMBER;
    // The range a..b in its new order, put in by one link write: a kill or
    // a full disk at any point leaves the old order or the new one, never
    // a page listed twice.
    std::vector<uint32_t> order;
    order.push_back(b);
    for (uint32_t p = a; p < b; p++) order.push_back(p);
    return tiff_apply_order(e, a, order);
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

}  // namespace lum
