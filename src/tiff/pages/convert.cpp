// The conversion of page-table files at an update open. Each page's stream
// counts its offsets from its own header; its directory is written anew
// with absolute offsets, after the end of the file, so that nothing the old
// layout still needs is overwritten until the header names the new chain.
#include "tiff/pages/convert.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/bytes.h"
#include "platform/io.h"
#include "tiff/page_index.h"
#include "tiff/page_list.h"
#include "tiff/page_table.h"
#include "tiff/raw_dir.h"
#include "tiff/software_mark.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_read.h"

namespace lum {

namespace {

uint32_t align4(uint64_t v) { return uint32_t((v + 3) & ~3ull); }

// Tags whose values are offsets (all of them, in or out of the entry).
bool offset_tag(uint16_t tag) {
    return tag == TAG_STRIP_OFFSETS || tag == TAG_TILE_OFFSETS || tag == TAG_JPEG_STREAM ||
           tag_is_jpeg_table(tag);
}

// Tags that name other directories, whose own offsets count from the page's
// header too: such pages are not converted.
bool names_directories(uint16_t tag) {
    return tag_names_directories(tag);
}

struct writer {
    fct_entry *e;
    bool big;
    int put(uint32_t pos, const void *data, uint32_t n) {
        if (uint64_t(pos) + n > TIFF_CLASSIC_MAX) return EFBIG;
        return file_write_at(&e->file, pos, data, n);
    }
    uint32_t end() const { return align4(e->file.size); }
};

// The values of an offset entry, each moved by base; they are written anew
// after the file's end when they do not fit the entry.
int shift_offsets(writer &out, raw_entry &t, uint32_t base) {
    if (t.type != TIFF_SHORT && t.type != TIFF_LONG) return EINVAL;
    std::vector<uint32_t> v(t.count);
    uint64_t bytes = tiff_value_bytes(t.type, t.count);
    std::vector<uint8_t> raw;
    if (bytes <= 4) {
        raw.assign(t.field, t.field + 4);
    } else {
        uint64_t pos = uint64_t(base) + byte_view(t.field, 4, out.big).u32();
        if (pos + bytes > out.e->file.size) return LUM_E_BYTE_COUNT;
        raw.resize(static_cast<size_t>(bytes));
        if (int code = file_read_exact(&out.e->file, uint32_t(pos), raw.data(), uint32_t(bytes)))
            return code;
    }
    byte_view view(raw.data(), raw.size(), out.big);
    uint32_t largest = 0;
    for (uint32_t &x : v) {
        uint64_t moved = uint64_t(t.type == TIFF_SHORT ? view.u16() : view.u32()) + base;
        if (moved > TIFF_CLASSIC_MAX) return LUM_E_SEEK_RANGE;
        x = uint32_t(moved);
        largest = std::max(largest, x);
    }
    if (!view.ok()) return LUM_E_BYTE_COUNT;
    // SHORT values that no longer fit widen.
    if (t.type == TIFF_SHORT && largest > 0xFFFF) t.type = TIFF_LONG;
    uint32_t width = t.type == TIFF_SHORT ? 2 : 4;
    std::vector<uint8_t> enc(size_t(t.count) * width);
    for (uint32_t i = 0; i < t.count; i++) {
        if (width == 2) store_u16(enc.data() + 2 * i, uint16_t(v[i]), out.big);
        else store_u32(enc.data() + 4 * i, v[i], out.big);
    }
    std::fill(t.field, t.field + 4, 0);
    if (enc.size() <= 4) {
        std::copy(enc.begin(), enc.end(), t.field);
        return 0;
    }
    uint32_t at = out.end();
    if (int code = out.put(at, enc.data(), uint32_t(enc.size()))) return code;
    store_u32(t.field, at, out.big);
    return 0;
}

// Page p's directory with absolute offsets and a PageIndex entry, written
// after the file's end with the given next offset; *pos receives where.
int relocate_ifd(writer &out, uint16_t p, uint32_t next, uint32_t *pos) {
    fct_entry *e = out.e;
    uint32_t base = 0, length = 0;
    if (int code = pt_lookup(e, p, &base, &length)) return code;
    tiff_header h{};
    if (int code = read_tiff_header(e, base, &h)) return code;
    // One byte order for the whole chain.
    if (tiff_big(h.byte_order) != out.big) return LUM_E_UNSUPPORTED_IMAGE;
    uint64_t at = uint64_t(base) + h.first_ifd;
    if (at > TIFF_CLASSIC_MAX) return LUM_E_SEEK_RANGE;
    raw_dir dir;
    if (int code = read_raw_dir(&e->file, uint32_t(at), out.big, &dir)) return code;
    std::vector<raw_entry> entries;
    // Short values the family kept at an offset move with the stream too.
    bool short_at_offset = false;
    if (int code = page_marks_offsets(&e->file, dir.entries, base, out.big, &short_at_offset)) return code;
    for (raw_entry t : dir.entries) {
        if (t.tag == TAG_PAGE_INDEX || t.tag == TAG_PAGE_TABLE) continue;
        if (names_directories(t.tag)) return LUM_E_UNSUPPORTED_IMAGE;
        uint64_t value_bytes = tiff_value_bytes(t.type, t.count);
        if (offset_tag(t.tag)) {
            if (int code = shift_offsets(out, t, base)) return code;
        } else if (value_bytes > 4 ||
                   (value_bytes > 0 && short_at_offset && short_value_at_offset(t.tag, t.type))) {
            uint64_t v = uint64_t(byte_view(t.field, 4, out.big).u32()) + base;
            if (v > TIFF_CLASSIC_MAX) return LUM_E_SEEK_RANGE;
            store_u32(t.field, uint32_t(v), out.big);
        }
        entries.push_back(t);
    }
    auto it = std::find_if(entries.begin(), entries.end(),
                           [](const raw_entry &t) { return t.tag > TAG_PAGE_INDEX; });
    entries.insert(it, raw_entry{TAG_PAGE_INDEX, TIFF_LONG, 1, {0, 0, 0, 0}});
    raw_dir result{std::move(entries), next};
    std::vector<uint8_t> bytes = encode_raw_dir(result, out.big);
    *pos = out.end();
    return out.put(*pos, bytes.data(), uint32_t(bytes.size()));
}

// Page 0's stream is the file's start: its offsets are absolute already.
// Its tag PageTable becomes PageIndex; the block follows the copy.
int write_head(writer &out, uint32_t next, uint32_t pages, std::vector<uint32_t> &index,
               uint32_t *slot_out) {
    tiff_read_state &s = *tiff_of(out.e);
    raw_dir dir;
    if (int code = read_raw_dir(&out.e->file, uint32_t(s.ifd_pos), out.big, &dir)) return code;
    std::vector<raw_entry> entries;
    for (const raw_entry &t : dir.entries)
        if (t.tag != TAG_PAGE_INDEX && t.tag != TAG_PAGE_TABLE) entries.push_back(t);
    auto it = std::find_if(entries.begin(), entries.end(),
                           [](const raw_entry &t) { return t.tag > TAG_PAGE_INDEX; });
    uint32_t slot = uint32_t(it - entries.begin());
    it = entries.insert(it, raw_entry{TAG_PAGE_INDEX, TIFF_LONG, pages + 4, {0, 0, 0, 0}});
    uint32_t head = out.end();
    uint64_t block = align4(uint64_t(head) + 2 + 12 * entries.size() + 4);
    uint64_t size = block + PAGE_LIST_HEADER + 4ull * pages;
    if (size > TIFF_CLASSIC_MAX) return EFBIG;
    store_u32(it->field, uint32_t(block), out.big);
    raw_dir result{std::move(entries), next};
    std::vector<uint8_t> bytes = encode_raw_dir(result, out.big);
    if (int code = out.put(head, bytes.data(), uint32_t(bytes.size()))) return code;
    index[0] = head;
    std::vector<uint8_t> raw(size - block);
    encode_page_index(raw.data(), index.data(), pages, uint32_t(size), out.big);
    if (int code = out.put(uint32_t(block), raw.data(), uint32_t(raw.size()))) return code;
    s.page_index_pos = uint32_t(block);
    *slot_out = slot;
    return 0;
}

int rename_tag(writer &out) {
    tiff_read_state &s = *tiff_of(out.e);
    raw_dir dir;
    if (int code = read_raw_dir(&out.e->file, uint32_t(s.ifd_pos), out.big, &dir)) return code;
    for (size_t i = 0; i < dir.entries.size(); i++) {
        if (dir.entries[i].tag != TAG_PAGE_TABLE) continue;
        uint8_t tag[2];
        store_u16(tag, TAG_PAGE_INDEX, out.big);
        if (int code = out.put(uint32_t(s.ifd_pos) + 2 + 12 * uint32_t(i), tag, 2)) return code;
        s.index_tag_slot = uint32_t(i);
        return 0;
    }
    return LUM_E_NO_PAGE_TABLE;
}

}  // namespace

int convert_page_table(fct_entry *e) {
    tiff_read_state &s = *tiff_of(e);
    writer out{e, tiff_big(s.byte_order)};
    uint32_t pages = e->page_count;
    if (e->file.size > TIFF_CLASSIC_MAX) return EFBIG;
    uint32_t old_size = uint32_t(e->file.size);
    s.header_base = 0;
    int code = 0;
    if (pages <= 1) {
        code = rename_tag(out);
        if (code) return code;
        s.page_index_pos = 0;
    } else {
        std::vector<uint32_t> index(pages);
        uint32_t next = 0, slot = 0;
        for (uint32_t p = pages; p-- > 1 && !code;) {
            code = relocate_ifd(out, uint16_t(p), next, &index[p]);
            next = index[p];
        }
        if (!code) code = write_head(out, next, pages, index, &slot);
        if (!code) {
            uint8_t first[4];
            store_u32(first, index[0], out.big);
            code = out.put(4, first, 4);
        }
        if (code) {
            // What was added names nothing yet; the file goes back to its
            // old size.
            file_truncate(&e->file, old_size);
            s.page_index_pos = 0;
            return code;
        }
        s.ifd_pos = index[0];
        s.index_tag_slot = slot;
    }
    s.index_ifd = 0;
    s.page_table_pos = 0;
    s.relative_offsets = 0;
    s.header_base = 0;
    return 0;
}

}  // namespace lum
