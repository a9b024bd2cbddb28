// Tags a caller hands to the writer for the page it describes next
// (lumopts 27), with the page's TIFF Compression value (25) and its tiles
// (28): each tag placed by number among the writer's own entries, turned to
// the file's byte order where its type says how, and never twice.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "platform/bytes.h"
#include "platform/io.h"
#include "platform/mem.h"
#include "tiff/raw_dir.h"
#include "tiff/tag_list.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_write.h"
#include "tiff/value_sink.h"

namespace lum {

namespace {

constexpr uint32_t MAX_TAGS = 4096;
constexpr uint32_t HEAD_BYTES = sizeof(lum_tag);

// A list is taken only when every tag's bytes lie in its buffer and match
// what its type and count say.
int check_list(const lum_tag_list_data *d) {
    if (d->count > MAX_TAGS) return LUM_E_IFD_ENTRIES;
    if (d->byte_order != TIFF_II && d->byte_order != TIFF_MM) return EINVAL;
    if (d->count && !d->tags) return LUM_E_OPTION;
    if (d->buffer_size && !d->buffer) return LUM_E_OPTION;
    for (uint32_t i = 0; i < d->count; i++) {
        const lum_tag &t = d->tags[i];
        if (uint64_t(t.offset) + t.bytes > d->buffer_size) return EINVAL;
        uint64_t want = tiff_value_bytes(t.type, t.count);
        if (t.flags & LUM_TAG_DIRECTORIES) {
            if (!tag_names_dirs(t.tag, t.type) || t.count == 0 || t.bytes < 4ull * t.count) return EINVAL;
        } else if (want ? want != t.bytes : (t.count && t.bytes != 4)) {
            return LUM_E_FIELD_VALUE;
        }
    }
    return 0;
}

// Blocks of up to this many bytes stay from page to page.
constexpr uint32_t KEPT_BLOCK = 1u << 16;

// *block with room for bytes (grown, its old bytes kept), or null.
uint8_t *kept_block(uint8_t **block, uint32_t *cap, uint32_t bytes) {
    if (bytes <= *cap) return *block;
    void *p = *block ? mem_realloc(*block, bytes) : mem_alloc(bytes, 1);
    if (!p) return nullptr;
    *block = static_cast<uint8_t *>(p);
    *cap = bytes;
    return *block;
}

void forget_block(uint8_t **block, uint32_t *cap, bool release) {
    if (!release && *cap <= KEPT_BLOCK) return;
    if (*block) mem_free(*block);
    *block = nullptr;
    *cap = 0;
}

int set_tags(tiff_write_state *w, const lum_tag_list_data *d) {
    if (int code = check_list(d)) return code;
    drop_pending(w);
    uint64_t bytes = uint64_t(d->count) * HEAD_BYTES + d->buffer_size;
    if (d->count == 0) return 0;
    if (bytes > 0xFFFFFFFFu) return EFBIG;
    uint8_t *p = kept_block(&w->tags, &w->tags_cap, uint32_t(bytes));
    if (!p) return mem_failure();
    std::memcpy(p, d->tags, size_t(d->count) * HEAD_BYTES);
    if (d->buffer_size) std::memcpy(p + size_t(d->count) * HEAD_BYTES, d->buffer, d->buffer_size);
    w->tag_count = d->count;
    w->tags_order = d->byte_order;
    return 0;
}

// One handed tag as an entry of the file (20 bytes in BigTIFF, else 12):
// its value inside the field, or among the page's values.
int carry_one(const lum_tag &t, const uint8_t *value, bool from_big, value_sink &v, bool wide,
              uint8_t entry[20]) {
    const bool to_big = v.big;
    const uint32_t field = wide ? 8 : 4, at_field = wide ? 12 : 8;
    store_u16(entry, t.tag, to_big);
    store_u16(entry + 2, t.type, to_big);
    if (wide) store_u64(entry + 4, t.count, to_big);
    else store_u32(entry + 4, t.count, to_big);
    std::memset(entry + at_field, 0, field);
    if (t.flags & LUM_TAG_DIRECTORIES) {
        // Directories are moved in the classic layout only.
        if (wide) return LUM_E_NOT_SUPPORTED;
        uint32_t at = uint32_t((v.here() + 3) & ~3ull);
        std::vector<uint8_t> moved;
        const std::vector<uint8_t> bytes(value, value + t.bytes);
        if (int code = move_dirs_value(bytes, t.count, from_big, to_big, at, moved)) return code;
        v.align();
        v.raw(moved.data(), uint32_t(moved.size()));
        // One directory's offset lies in the entry; more are a LONG array
        // at the value's start.
        if (t.count == 1) std::memcpy(entry + 8, moved.data(), 4);
        else store_u32(entry + 8, at, to_big);
        return 0;
    }
    // A value the entry holds is turned on the stack.
    uint8_t small[8];
    std::vector<uint8_t> large;
    uint8_t *bytes = small;
    if (t.bytes > sizeof small) {
        large.assign(value, value + t.bytes);
        bytes = large.data();
    } else if (t.bytes) {
        std::memcpy(small, value, t.bytes);
    }
    if (from_big != to_big) {
        // A field whose type the library does not know cannot be turned.
        if (tiff_value_bytes(t.type, 1) == 0) return LUM_E_FIELD_VALUE;
        swap_values(bytes, t.type, t.bytes);
    }
    if (t.bytes <= field) {
        if (t.bytes) std::memcpy(entry + at_field, bytes, t.bytes);
        return 0;
    }
    const uint64_t at = v.raw(bytes, t.bytes);
    if (wide) store_u64(entry + at_field, at, to_big);
    else store_u32(entry + at_field, uint32_t(at), to_big);
    return 0;
}

bool has_own(const tiff_ifd *ifd, uint16_t tag) {
    for (uint16_t i = 0; i < ifd->entry_count; i++)
        if (ifd->entries[i].tag == tag) return true;
    return false;
}

}  // namespace

void drop_pending(tiff_write_state *w, bool release) {
    forget_block(&w->tags, &w->tags_cap, release);
    w->tag_count = 0;
}

void drop_carried(tiff_write_state *w, bool release) {
    forget_block(&w->carried, &w->carried_cap, release);
    w->carried_count = 0;
}

uint32_t carried_area(const tiff_write_state *w) {
    // The writer's own entries fit its area; each handed tag takes one more.
    if (w->bigtiff) return BIG_IFD_AREA + 20 * w->tag_count;
    return IFD_AREA + ((12 * w->tag_count + 3) & ~3u);
}

int add_carried(tiff_write_state *w, value_sink &v) {
    drop_carried(w);
    if (!w->tag_count) return 0;
    const auto *heads = reinterpret_cast<const lum_tag *>(w->tags);
    const uint8_t *values = w->tags + size_t(w->tag_count) * HEAD_BYTES;
    // Lists read from a file come in tag order already.
    bool sorted = true;
    for (uint32_t i = 1; i < w->tag_count && sorted; i++) sorted = heads[i - 1].tag <= heads[i].tag;
    std::vector<uint32_t> order;
    if (!sorted) {
        order.resize(w->tag_count);
        for (uint32_t i = 0; i < w->tag_count; i++) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return heads[a].tag < heads[b].tag; });
    }
    std::vector<uint8_t> entries;
    entries.reserve(size_t(w->tag_count) * (w->bigtiff ? 20 : 12));
    int last = -1;
    for (uint32_t k = 0; k < w->tag_count; k++) {
        const uint32_t i = sorted ? k : order[k];
        lum_tag t;
        std::memcpy(&t, heads + i, sizeof t);
        // The record's own entries win; a tag is written once.
        if (int(t.tag) == last || tag_structural(t.tag) || has_own(w->new_ifd, t.tag)) continue;
        uint8_t entry[20];
        if (int code = carry_one(t, values + t.offset, w->tags_order == TIFF_MM, v, w->bigtiff, entry))
            return code;
        entries.insert(entries.end(), entry, entry + (w->bigtiff ? 20 : 12));
        last = t.tag;
    }
    if (entries.empty()) return 0;
    uint8_t *p = kept_block(&w->carried, &w->carried_cap, uint32_t(entries.size()));
    if (!p) return mem_failure();
    std::memcpy(p, entries.data(), entries.size());
    w->carried_count = uint32_t(entries.size() / (w->bigtiff ? 20 : 12));
    return 0;
}

int tiff_set_stored(fct_entry *e, tiff_write_state *w, int32_t code, const void *data) {
    if (!e->carries_all()) return LUM_E_OPTION;
    try {
        switch (code) {
        case LUM_OPT_TIFF_COMPRESSION: {
            uint32_t v = *static_cast<const uint32_t *>(data);
            if (v == 0 || v > 0xFFFF) return EINVAL;
            w->stored_compression = uint16_t(v);
            return 0;
        }
        case LUM_OPT_TAGS_WRITE: return set_tags(w, static_cast<const lum_tag_list_data *>(data));
        case LUM_OPT_TILE_LAYOUT: {
            const auto *t = static_cast<const lum_tile_layout_data *>(data);
            // 0 and 0: strips.
            if ((t->tile_width == 0) != (t->tile_length == 0)) return EINVAL;
            w->tile_width = t->tile_width;
            w->tile_length = t->tile_length;
            return 0;
        }
        default: return LUM_E_NOT_SUPPORTED;
        }
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    }
}

}  // namespace lum
