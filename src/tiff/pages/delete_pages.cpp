// Copying the kept pages of a TIFF file into a new file: each page's
// directory, its out-of-line values, its JPEG interchange stream and its
// strips, every offset recomputed for the new file, and a fresh page index.
#include "tiff/pages/delete_pages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "platform/bytes.h"
#include "platform/file.h"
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

constexpr uint32_t OUTPUT_BUFFER = 8u << 20;

uint64_t align4(uint64_t v) { return (v + 3) & ~3ull; }

// The layout of the files: classic (4-byte value fields and offsets) or
// BigTIFF (8-byte ones). A copy keeps its source's.
struct layout {
    bool wide;
    uint32_t field() const { return wide ? 8 : 4; }
    uint64_t limit() const { return wide ? FILE_MAX_POS : TIFF_CLASSIC_MAX; }
    uint64_t offset(const raw_entry &t, bool big) const {
        return wide ? load_u64(t.field, big) : load_u32(t.field, big);
    }
    void set_offset(raw_entry &t, uint64_t v, bool big) const {
        std::memset(t.field, 0, sizeof t.field);
        if (wide) store_u64(t.field, v, big);
        else set_field_long(t, uint32_t(v), big);
    }
};

// Tags whose values are offsets of other directories: copied unchanged they
// would point into the old file, so such pages are not copied.
bool points_at_directories(uint16_t tag) {
    return tag_names_directories(tag);
}

bool is_jpeg_table(uint16_t tag) {
    return tag_is_jpeg_table(tag);
}

// Values of an entry: from its field, or from the file at base + field
// (also short ones, when at_offset: files that kept them there).
int entry_values(lum_file *f, const raw_entry &t, bool big, uint32_t base, layout l,
                 std::vector<uint8_t> *out, bool at_offset = false) {
    uint64_t bytes = tiff_value_bytes(t.type, t.count);
    if (bytes <= l.field() && !at_offset) {
        out->assign(t.field, t.field + bytes);
        return 0;
    }
    uint64_t pos = uint64_t(base) + l.offset(t, big);
    if (pos + bytes > f->size || bytes > 0xFFFFFFFFu) return LUM_E_BYTE_COUNT;
    out->resize(size_t(bytes));
    // Small values usually lie beside their directory, in the window.
    uint32_t got = 0;
    if (int code = file_read_cached(f, pos, out->data(), uint32_t(bytes), &got))
        return code;
    return got == bytes ? 0 : LUM_E_BYTE_COUNT;
}

// A SHORT, LONG or (BigTIFF) LONG8 array's values as numbers.
int array_values(lum_file *f, const raw_entry &t, bool big, uint32_t base, layout l,
                 std::vector<uint64_t> *out) {
    if (t.type != TIFF_SHORT && t.type != TIFF_LONG && !(l.wide && t.type == TIFF_LONG8))
        return LUM_E_STRIP_TYPE;
    std::vector<uint8_t> raw;
    if (int code = entry_values(f, t, big, base, l, &raw)) return code;
    byte_view v(raw.data(), raw.size(), big);
    out->resize(t.count);
    for (uint32_t i = 0; i < t.count; i++)
        (*out)[i] = t.type == TIFF_SHORT ? v.u16() : t.type == TIFF_LONG ? v.u32() : v.u64();
    return v.ok() ? 0 : LUM_E_BYTE_COUNT;
}

// The output: positioned writes gathered in memory and handed to the file
// in large pieces, since the new file is written nearly in order. A write
// before what the buffer holds (a directory whose page outgrew it) goes to
// the file at once; large strips go from file to file in the kernel.
struct output {
    lum_file *f;
    bool big;
    layout l;
    // Bytes not yet handed to the file, from file position buf_pos; only
    // what lies before the part written last is zeroed.
    std::unique_ptr<uint8_t[]> buf;
    size_t len = 0;
    uint64_t buf_pos = 0;

    uint64_t end() const { return std::max<uint64_t>(f->size, buf_pos + len); }
    int flush() {
        if (len == 0) return 0;
        int code = file_write_at(f, buf_pos, buf.get(), uint32_t(len));
        buf_pos += len;
        len = 0;
        return code;
    }
    // Room for n bytes at pos inside the buffer, which the caller fills, or
    // null.
    uint8_t *room(uint64_t pos, uint32_t n) {
        if (pos < buf_pos || uint64_t(pos) + n - buf_pos > OUTPUT_BUFFER) return nullptr;
        if (!buf) {
            buf.reset(new (std::nothrow) uint8_t[OUTPUT_BUFFER]);
            if (!buf) return nullptr;
        }
        size_t at = size_t(pos - buf_pos);
        if (at > len) std::memset(buf.get() + len, 0, at - len);
        len = std::max(len, at + n);
        return buf.get() + at;
    }
    // Starts the buffer at pos when what it holds ends there or before.
    int restart(uint64_t pos) {
        if (int code = flush()) return code;
        if (pos >= buf_pos) buf_pos = pos;
        return 0;
    }
    int write(uint64_t pos, const void *data, uint32_t n) {
        if (n == 0) return 0;
        if (pos + n > l.limit()) return EFBIG;
        if (uint8_t *p = room(pos, n)) {
            std::memcpy(p, data, n);
            return 0;
        }
        if (pos >= buf_pos && n <= OUTPUT_BUFFER) {
            if (int code = restart(pos)) return code;
            if (uint8_t *p = room(pos, n)) {
                std::memcpy(p, data, n);
                return 0;
            }
        }
        if (int code = flush()) return code;
        return file_write_at(f, pos, data, n);
    }
    // n bytes of the source at src_pos to pos, from file to file inside
    // the kernel, after what the buffer holds.
    int kernel_copy(lum_file *src, uint64_t src_pos, uint64_t pos, uint32_t n) {
        if (n == 0) return 0;
        if (pos + n > l.limit()) return EFBIG;
        if (int code = flush()) return code;
        int code = file_copy_range(src, src_pos, f, pos, n);
        if (pos + n > buf_pos) buf_pos = pos + n;
        return code;
    }
    // n bytes of the source at src_pos to pos.
    int copy(lum_file *src, uint64_t src_pos, uint64_t pos, uint32_t n) {
        if (n == 0) return 0;
        if (pos + n > l.limit()) return EFBIG;
        if (n <= OUTPUT_BUFFER / 4) {
            uint8_t *p = room(pos, n);
            if (!p && pos >= buf_pos) {
                if (int code = restart(pos)) return code;
                p = room(pos, n);
            }
            if (p) return file_read_exact(src, src_pos, p, n);
        }
        if (int code = flush()) return code;
        if (pos > buf_pos) buf_pos = pos;
        int code = file_copy_range(src, src_pos, f, pos, n);
        if (pos + n > buf_pos) buf_pos = pos + n;
        return code;
    }
};

// Where the values of an array go: inside the field when they fit, else at
// *w (aligned first), which then moves past them.
int place_array(output &out, raw_entry &t, const std::vector<uint64_t> &values, uint64_t *w) {
    uint32_t width = t.type == TIFF_SHORT ? 2 : t.type == TIFF_LONG8 ? 8 : 4;
    std::vector<uint8_t> raw(size_t(values.size()) * width);
    for (size_t i = 0; i < values.size(); i++) {
        if (width == 2) store_u16(raw.data() + 2 * i, uint16_t(values[i]), out.big);
        else if (width == 8) store_u64(raw.data() + 8 * i, values[i], out.big);
        else store_u32(raw.data() + 4 * i, uint32_t(values[i]), out.big);
    }
    t.count = uint32_t(values.size());
    std::memset(t.field, 0, sizeof t.field);
    if (raw.size() <= out.l.field()) {
        std::memcpy(t.field, raw.data(), raw.size());
        return 0;
    }
    *w = align4(*w);
    if (int code = out.write(*w, raw.data(), uint32_t(raw.size()))) return code;
    out.l.set_offset(t, *w, out.big);
    *w += raw.size();
    return 0;
}

struct page_place {
    uint32_t base;  // offsets in the page's directory count from here
    uint64_t dir;   // absolute position of its directory
    bool big;
};

// Where page p's directory lies, whatever the file's shape.
int locate_page(fct_entry *e, uint16_t p, page_place *out) {
    tiff_read_state &s = *tiff_of(e);
    out->base = 0;
    out->big = tiff_big(s.byte_order);
    if (s.page_table_pos) {
        uint32_t length = 0;
        if (int code = pt_lookup(e, p, &out->base, &length)) return code;
        tiff_header h{};
        if (int code = read_tiff_header(e, out->base, &h)) return code;
        uint64_t dir = uint64_t(out->base) + h.first_ifd;
        if (dir > TIFF_CLASSIC_MAX) return LUM_E_SEEK_RANGE;
        out->dir = uint32_t(dir);
        out->big = tiff_big(h.byte_order);
        return 0;
    }
    uint64_t dir = s.ifd_pos;
    int code = p == 0 ? 0 : s.page_index_pos ? page_list_get(e, p, &dir, 0) : find_ifd_by_chain(e, p, &dir);
    // A classic file's directories lie in its first 4 GiB.
    if (code == 0 && !s.bigtiff && dir > TIFF_CLASSIC_MAX) code = LUM_E_SEEK_RANGE;
    out->dir = dir;
    return code;
}

// The entries of a kept page's directory with the index tags settled: the
// first page carries PageIndex in tag order (*index_slot its entry); the
// others keep theirs emptied, so that none points into the old file.
int index_entries(const raw_dir &dir, bool first, std::vector<raw_entry> *entries,
                  size_t *index_slot) {
    entries->reserve(dir.entries.size() + 1);
    for (const raw_entry &t : dir.entries) {
        if (t.tag == TAG_PAGE_INDEX || t.tag == TAG_PAGE_TABLE) {
            if (first) continue;
            raw_entry z{TAG_PAGE_INDEX, TIFF_LONG, 1, {0, 0, 0, 0}};
            entries->push_back(z);
            continue;
        }
        entries->push_back(t);
    }
    *index_slot = entries->size();
    if (first) {
        auto it = std::find_if(entries->begin(), entries->end(),
                               [](const raw_entry &t) { return t.tag > TAG_PAGE_INDEX; });
        *index_slot = size_t(it - entries->begin());
        entries->insert(it, raw_entry{TAG_PAGE_INDEX, TIFF_LONG, 1, {0, 0, 0, 0}});
    }
    if (entries->size() > 0xFFFF) return LUM_E_IFD_ENTRIES;
    return 0;
}

// One kept page on its way into the new file: its entries as they will be
// written, where its next value goes (w), and its JPEG interchange stream,
// which is copied whole (strips and tables inside it move with it).
struct page_copy {
    lum_file *src;
    output &out;
    const page_place &at;
    std::vector<raw_entry> entries;
    uint64_t w = 0;
    int32_t stream_slot = -1;
    uint64_t stream_pos = 0, stream_new = 0;
    uint32_t stream_len = 0;
    int32_t offsets_slot = -1, counts_slot = -1;
    // A page of this library's family written with short values at an
    // offset (software_mark.h): those move with the page as longer ones do.
    bool short_at_offset = false;

    bool swap() const { return at.big != out.big; }
    bool in_stream(uint64_t pos, uint64_t n) const {
        return stream_slot >= 0 && pos >= stream_pos && pos + n <= stream_pos + stream_len;
    }
};

// Where the page's JPEG interchange stream lies in the source, if it has one.
int find_stream(page_copy &c) {
    const bool big = c.at.big;
    for (size_t i = 0; i < c.entries.size(); i++)
        if (c.entries[i].tag == TAG_JPEG_STREAM) c.stream_slot = int32_t(i);
    if (c.stream_slot < 0) return 0;
    for (const raw_entry &t : c.entries)
        if (t.tag == TAG_JPEG_LENGTH) c.stream_len = field_value(t, big);
    if (c.stream_len == 0) return LUM_E_UNSUPPORTED_IMAGE;
    uint64_t pos = uint64_t(c.at.base) + c.out.l.offset(c.entries[size_t(c.stream_slot)], big);
    if (pos + c.stream_len > c.src->size) return LUM_E_BYTE_COUNT;
    c.stream_pos = pos;
    return 0;
}

// Offsets of JPEG tables: only those inside the copied stream can be told
// where they went.
int place_jpeg_tables(page_copy &c, raw_entry &t) {
    std::vector<uint64_t> tables;
    if (t.type != TIFF_LONG) return LUM_E_UNSUPPORTED_IMAGE;
    if (int code = array_values(c.src, t, c.at.big, c.at.base, c.out.l, &tables)) return code;
    for (uint64_t &v : tables) {
        uint64_t pos = uint64_t(c.at.base) + v;
        if (!c.in_stream(pos, 1)) return LUM_E_UNSUPPORTED_IMAGE;
        v = pos - c.stream_pos + c.stream_new;
        // The tables are named in LONGs.
        if (v > 0xFFFFFFFFu) return EFBIG;
    }
    if (c.stream_new == 0) return LUM_E_UNSUPPORTED_IMAGE;  // the stream comes later
    return place_array(c.out, t, tables, &c.w);
}

// An entry's values in the new file's byte order: inside the field, or
// written at w.
int place_values(page_copy &c, raw_entry &t) {
    uint64_t bytes = tiff_value_bytes(t.type, t.count);
    const bool inside = bytes <= c.out.l.field();
    if (inside && !(bytes > 0 && c.short_at_offset && short_value_at_offset(t.tag, t.type))) {
        if (c.swap()) swap_values(t.field, t.type, bytes);
        return 0;
    }
    std::vector<uint8_t> values;
    if (int code = entry_values(c.src, t, c.at.big, c.at.base, c.out.l, &values, inside)) return code;
    if (c.swap()) swap_values(values.data(), t.type, bytes);
    c.w = align4(c.w);
    if (int code = c.out.write(c.w, values.data(), uint32_t(bytes))) return code;
    c.out.l.set_offset(t, c.w, c.out.big);
    c.w += bytes;
    return 0;
}

// Every entry's values but the strips' (whose slots are noted) and the
// index's, in entry order.
int place_entries(page_copy &c) {
    for (size_t i = 0; i < c.entries.size(); i++) {
        raw_entry &t = c.entries[i];
        if (points_at_directories(t.tag)) return LUM_E_UNSUPPORTED_IMAGE;
        if (t.tag == TAG_STRIP_OFFSETS) {
            c.offsets_slot = int32_t(i);
            continue;
        }
        if (t.tag == TAG_STRIP_BYTE_COUNTS) {
            c.counts_slot = int32_t(i);
            continue;
        }
        if (t.tag == TAG_PAGE_INDEX) continue;
        if (int32_t(i) == c.stream_slot) {
            c.w = align4(c.w);
            if (int code = c.out.copy(c.src, c.stream_pos, c.w, c.stream_len)) return code;
            c.stream_new = c.w;
            // The stream's place is handed out in 32 bits.
            if (c.w > 0xFFFFFFFFu) return EFBIG;
            c.out.l.set_offset(t, c.w, c.out.big);
            c.w += c.stream_len;
            continue;
        }
        int code = is_jpeg_table(t.tag) ? place_jpeg_tables(c, t) : place_values(c, t);
        if (code) return code;
    }
    return 0;
}

// Strips back to back from w, neighbours in the source in one copy;
// offsets receives where each went and *largest the highest of them.
int copy_strips(page_copy &c, std::vector<uint64_t> &offsets, const std::vector<uint64_t> &counts,
                uint64_t *largest) {
    lum_file *src = c.src;
    uint64_t run_src = 0, run_dst = 0;
    uint32_t run_len = 0;
    auto flush = [&]() -> int {
        if (run_len == 0) return 0;
        int code = c.out.copy(src, run_src, run_dst, run_len);
        run_len = 0;
        return code;
    };
    c.w = align4(c.w);
    *largest = 0;
    for (size_t k = 0; k < offsets.size(); k++) {
        uint64_t pos = uint64_t(c.at.base) + offsets[k];
        if (counts[k] > 0xFFFFFFFFu) return LUM_E_UNSUPPORTED_IMAGE;
        uint32_t n = uint32_t(counts[k]);
        if (n == 0) {
            // Nothing to copy; the offset names where the strip would be.
            offsets[k] = c.w;
            *largest = std::max(*largest, c.w);
            continue;
        }
        if (c.in_stream(pos, n) && c.stream_new) {
            offsets[k] = pos - c.stream_pos + c.stream_new;
            *largest = std::max(*largest, offsets[k]);
            continue;
        }
        if (pos + n > src->size) return LUM_E_BYTE_COUNT;
        if (c.w + n > c.out.l.limit()) return EFBIG;
        if (run_len && run_src + run_len == pos && uint64_t(run_len) + n <= 0x40000000) {
            run_len += n;
        } else {
            if (int code = flush()) return code;
            run_src = pos;
            run_dst = c.w;
            run_len = n;
        }
        offsets[k] = c.w;
        c.w += n;
        *largest = std::max(*largest, offsets[k]);
    }
    return flush();
}

// The strips, then their counts and offsets arrays.
int place_strips(page_copy &c) {
    if (c.offsets_slot < 0) return LUM_E_NO_STRIP_OFFSETS;
    if (c.counts_slot < 0) return LUM_E_NO_STRIP_BYTE_COUNTS;
    raw_entry &off_entry = c.entries[size_t(c.offsets_slot)];
    raw_entry &cnt_entry = c.entries[size_t(c.counts_slot)];
    std::vector<uint64_t> offsets, counts;
    if (int code = array_values(c.src, off_entry, c.at.big, c.at.base, c.out.l, &offsets)) return code;
    if (int code = array_values(c.src, cnt_entry, c.at.big, c.at.base, c.out.l, &counts)) return code;
    if (offsets.empty() || offsets.size() != counts.size()) return LUM_E_STRIP_COUNT;
    uint64_t largest = 0;
    if (int code = copy_strips(c, offsets, counts, &largest)) return code;
    // SHORT offsets cannot name positions past 65535, nor LONGs past 4 GiB:
    // they widen.
    if (off_entry.type == TIFF_SHORT && largest > 0xFFFF) off_entry.type = TIFF_LONG;
    if (off_entry.type == TIFF_LONG && largest > 0xFFFFFFFFu) off_entry.type = TIFF_LONG8;
    if (int code = place_array(c.out, cnt_entry, counts, &c.w)) return code;
    return place_array(c.out, off_entry, offsets, &c.w);
}

// One kept page laid out at d: its directory (written last, once every
// value has its place), then its data. *next_dir receives where the next
// page's directory goes (0 for the last one); *index_field the position of
// the PageIndex entry's count and value when this page carries it.
int copy_page(fct_entry *e, output &out, const page_place &at, uint64_t d, bool first, bool last,
              uint64_t *next_dir, uint64_t *index_field) {
    const bool wide = out.l.wide;
    raw_dir dir;
    if (int code = read_dir_of_kind(&e->file, at.dir, at.big, wide, &dir)) return code;
    page_copy c{&e->file, out, at, {}};
    size_t index_slot = 0;
    if (int code = index_entries(dir, first, &c.entries, &index_slot)) return code;
    const uint32_t head = wide ? 8 : 2, width = wide ? 20 : 12;
    c.w = align4(d + head + width * c.entries.size() + out.l.field());
    if (int code = find_stream(c)) return code;
    if (int code = page_marks_offsets(c.src, c.entries, c.at.base, c.at.big, &c.short_at_offset)) return code;
    if (int code = place_entries(c)) return code;
    if (int code = place_strips(c)) return code;

    // A directory after the last byte written.
    raw_dir result{std::move(c.entries), 0};
    uint64_t end = std::max(c.w, out.end());
    result.next = last ? 0 : align4(end);
    if (!last && result.next + head > out.l.limit()) return EFBIG;
    std::vector<uint8_t> bytes = wide ? encode_big_raw_dir(result, out.big) : encode_raw_dir(result, out.big);
    if (int code = out.write(d, bytes.data(), uint32_t(bytes.size()))) return code;
    *next_dir = result.next;
    if (first) *index_field = d + head + uint64_t(width) * index_slot + 4;
    return 0;
}

// A kept page read once for a run: its entries as they will be written,
// and the extent of its bytes in the source (directory, values, strips).
struct page_plan {
    page_place at;
    std::vector<raw_entry> entries;
    size_t index_slot = 0;
    uint64_t lo = 0, hi = 0;
    uint32_t dir_size = 0;  // its directory and offsets array in the new file
    bool region = false;    // its bytes can travel as they lie, in a run
};

// Directories whose pages lie back to back go as they lie: one kernel copy
// of the whole stretch, directories and values shifted with it, the old
// directories left inside as bytes nothing names. The new directories go
// before the stretch, in one write. Bytes of no page between two pages
// end a run beyond this many.
constexpr uint64_t RUN_GAP = 64;
constexpr uint64_t RUN_MAX = 1ull << 30;

// The page's extent, and whether it can travel in a run: strips with byte
// counts, no JPEG interchange stream, no directory pointers, the file's byte
// order, and nearly every byte of the extent its own.
int plan_page(fct_entry *e, const page_place &at, bool out_big, bool first, page_plan *plan) {
    plan->at = at;
    // BigTIFF pages are laid out one by one.
    if (tiff_of(e)->bigtiff || at.dir > 0xFFFFFFFFu) return 0;
    raw_dir dir;
    if (int code = read_raw_dir(&e->file, uint32_t(at.dir), at.big, &dir)) return code;
    if (int code = index_entries(dir, first, &plan->entries, &plan->index_slot)) return code;
    plan->region = at.big == out_big;
    uint64_t lo = at.dir, hi = uint64_t(at.dir) + 2 + 12ull * dir.entries.size() + 4, own = hi - lo;
    auto piece = [&](uint64_t pos, uint64_t n) {
        lo = std::min(lo, pos);
        hi = std::max(hi, pos + n);
        own += n;
    };
    const raw_entry *offsets = nullptr, *counts = nullptr;
    for (const raw_entry &t : plan->entries) {
        if (points_at_directories(t.tag) || t.tag == TAG_JPEG_STREAM || is_jpeg_table(t.tag))
            plan->region = false;
        if (t.tag == TAG_STRIP_OFFSETS) offsets = &t;
        if (t.tag == TAG_STRIP_BYTE_COUNTS) counts = &t;
        uint64_t bytes = tiff_value_bytes(t.type, t.count);
        if (bytes > 4 && t.tag != TAG_PAGE_INDEX)
            piece(uint64_t(at.base) + byte_view(t.field, 4, at.big).u32(), bytes);
    }
    uint32_t words = 0;
    if (plan->region && offsets && counts) {
        std::vector<uint64_t> off, cnt;
        // Arrays the layout cannot use leave the page to be laid out anew
        // (which names what is wrong); a failed read fails the call.
        for (auto [entry, values] : {std::pair{offsets, &off}, std::pair{counts, &cnt}}) {
            int code = array_values(&e->file, *entry, at.big, at.base, layout{false}, values);
            if (code == LUM_E_STRIP_TYPE || code == LUM_E_BYTE_COUNT) plan->region = false;
            else if (code) return code;
        }
        if (off.empty() || off.size() != cnt.size()) plan->region = false;
        for (size_t k = 0; plan->region && k < off.size(); k++) {
            if (cnt[k] == 0) plan->region = false;
            piece(uint64_t(at.base) + off[k], cnt[k]);
        }
        words = off.size() > 1 ? uint32_t(off.size()) : 0;
    } else {
        plan->region = false;
    }
    // A page whose extent holds much besides its own bytes is laid out anew.
    if (hi > e->file.size || hi - lo > own + 4 * plan->entries.size() + RUN_GAP) plan->region = false;
    plan->lo = lo;
    plan->hi = hi;
    plan->dir_size = uint32_t(align4(2 + 12 * uint64_t(plan->entries.size()) + 4) + 4 * words);
    return 0;
}

// The entries of a page in a run, every offset moved by delta; its strip
// offsets, several, as LONG values at *w.
int shift_entries(fct_entry *e, output &out, page_plan &p, int64_t delta, uint64_t *w) {
    const bool big = p.at.big;
    auto moved = [&](uint32_t v, uint32_t *to) {
        int64_t at = int64_t(p.at.base) + v + delta;
        if (at < 0 || at > int64_t(TIFF_CLASSIC_MAX)) return false;
        *to = uint32_t(at);
        return true;
    };
    for (raw_entry &t : p.entries) {
        if (t.tag == TAG_PAGE_INDEX) continue;
        if (t.tag == TAG_STRIP_OFFSETS) {
            std::vector<uint64_t> off;
            if (int code = array_values(&e->file, t, big, p.at.base, layout{false}, &off)) return code;
            for (uint64_t &v : off) {
                uint32_t to = 0;
                if (v > 0xFFFFFFFFu || !moved(uint32_t(v), &to)) return EFBIG;
                v = to;
            }
            t.type = TIFF_LONG;
            if (int code = place_array(out, t, off, w)) return code;
            continue;
        }
        if (tiff_value_bytes(t.type, t.count) <= 4) continue;
        uint32_t to = 0;
        if (!moved(byte_view(t.field, 4, big).u32(), &to)) return EFBIG;
        set_field_long(t, to, big);
    }
    return 0;
}

// One run: its directories from d (each page's next naming the following
// one, the last's next_after), then its stretch of the source in one copy.
int emit_run(fct_entry *e, output &out, std::vector<page_plan> &run, uint64_t d,
             bool next_after, std::vector<uint64_t> &index, uint64_t *index_field) {
    uint64_t lo = run.front().lo, len = run.back().hi - lo;
    uint64_t block_end = d;
    for (const page_plan &p : run) block_end += p.dir_size;
    // The stretch keeps its place within a word, so values stay aligned.
    uint64_t new_lo = block_end + ((lo - block_end) & 3);
    if (new_lo + len > TIFF_CLASSIC_MAX) return EFBIG;
    int64_t delta = int64_t(new_lo) - int64_t(lo);
    uint64_t at = d;
    for (size_t k = 0; k < run.size(); k++) {
        page_plan &p = run[k];
        uint64_t w = at + align4(2 + 12 * uint64_t(p.entries.size()) + 4);
        if (int code = shift_entries(e, out, p, delta, &w)) return code;
        uint32_t next = k + 1 < run.size() ? uint32_t(at + p.dir_size) : 0;
        if (k + 1 == run.size()) next = next_after ? uint32_t(align4(new_lo + len)) : 0;
        std::vector<uint8_t> bytes = encode_raw_dir(raw_dir{std::move(p.entries), next}, out.big);
        if (int code = out.write(uint32_t(at), bytes.data(), uint32_t(bytes.size()))) return code;
        if (index.empty()) *index_field = at + 2 + 12 * uint64_t(p.index_slot) + 4;
        index.push_back(at);
        at += p.dir_size;
    }
    return out.kernel_copy(&e->file, lo, new_lo, uint32_t(len));
}

// Where every page's directory lies, the index read in one piece when the
// file has one.
int locate_all(fct_entry *e, uint32_t pages, std::vector<page_place> *out) {
    const tiff_read_state &s = *tiff_of(e);
    out->resize(pages);
    if (s.page_index_pos && !s.page_table_pos && !s.bigtiff && pages > 1) {
        std::vector<uint8_t> raw(4ull * pages);
        uint64_t from = uint64_t(s.page_index_pos) + PAGE_LIST_HEADER;
        if (from + raw.size() > e->file.size) return LUM_E_BYTE_COUNT;
        if (int code = file_read_exact(&e->file, from, raw.data(), uint32_t(raw.size())))
            return code;
        byte_view v(raw.data(), raw.size(), tiff_big(s.byte_order));
        for (uint32_t p = 0; p < pages; p++) (*out)[p] = {0, v.u32(), tiff_big(s.byte_order)};
        (*out)[0].dir = s.ifd_pos;
        return v.ok() ? 0 : LUM_E_BYTE_COUNT;
    }
    for (uint32_t p = 0; p < pages; p++)
        if (int code = locate_page(e, uint16_t(p), &(*out)[p])) return code;
    return 0;
}

// The index block last, its stored size the file's, and the first page's
// PageIndex entry pointed at it (counting the block in LONGs).
int write_index(output &out, const std::vector<uint64_t> &index, uint64_t index_field) {
    const uint32_t kept = uint32_t(index.size());
    uint64_t pos = align4(out.end());
    uint64_t bytes = out.l.wide ? PAGE_INDEX_BIG_HEADER + 8ull * kept : PAGE_LIST_HEADER + 4ull * kept;
    uint64_t size = pos + bytes;
    if (size > out.l.limit()) return EFBIG;
    std::vector<uint8_t> block(static_cast<size_t>(bytes), 0);
    uint8_t value[16];
    if (out.l.wide) {
        encode_big_page_index(block.data(), index.data(), kept, size, out.big);
        store_u64(value, bytes / 4, out.big);
        store_u64(value + 8, pos, out.big);
    } else {
        std::vector<uint32_t> narrow(index.begin(), index.end());
        encode_page_index(block.data(), narrow.data(), kept, uint32_t(size), out.big);
        store_u32(value, kept + 4, out.big);
        store_u32(value + 4, uint32_t(pos), out.big);
    }
    if (int code = out.write(pos, block.data(), uint32_t(block.size()))) return code;
    if (int code = out.write(index_field, value, out.l.wide ? 16 : 8)) return code;
    return out.flush();
}

}  // namespace

int copy_kept_pages(fct_entry *e, lum_file *out_file, uint32_t a, uint32_t b) {
    const tiff_read_state &s = *tiff_of(e);
    uint32_t pages = e->page_count;
    if (a > b || b >= pages) return LUM_E_PAGE_NUMBER;
    uint32_t kept = pages - (b - a + 1);
    if (kept == 0) return LUM_E_PAGE_NUMBER;
    // The copy keeps the file's kind: BigTIFF stays BigTIFF.
    const layout l{s.bigtiff != 0};
    output out{out_file, tiff_big(s.byte_order), l, nullptr, 0, 0};
    uint8_t header[16] = {};
    store_u16(header, out.big ? TIFF_MM : TIFF_II, false);
    const uint32_t first_dir = l.wide ? 16 : FIRST_IFD;
    if (l.wide) {
        store_u16(header + 2, TIFF_BIG_VERSION, out.big);
        store_u16(header + 4, 8, out.big);
        store_u64(header + 8, first_dir, out.big);
    } else {
        store_u16(header + 2, 42, out.big);
        store_u32(header + 4, first_dir, out.big);
    }
    if (int code = out.write(0, header, first_dir)) return code;

    uint32_t last_kept = b + 1 < pages ? pages - 1 : a - 1;
    std::vector<uint64_t> index;
    index.reserve(kept);
    uint64_t d = first_dir, index_field = 0;
    std::vector<page_place> places;
    if (int code = locate_all(e, pages, &places)) return code;
    // Pages gather into runs; a page that cannot travel as it lies is laid
    // out on its own, after the run before it.
    std::vector<page_plan> run;
    auto end_run = [&](bool more) -> int {
        if (run.empty()) return 0;
        int code = emit_run(e, out, run, d, more, index, &index_field);
        run.clear();
        d = align4(out.end());
        return code;
    };
    for (uint32_t p = 0; p < pages; p++) {
        if (p >= a && p <= b) continue;
        page_plan plan;
        bool first = index.empty() && run.empty();
        if (int code = plan_page(e, places[p], out.big, first, &plan)) return code;
        bool joins = !run.empty() && plan.region && plan.lo >= run.back().hi &&
                     plan.lo - run.back().hi <= RUN_GAP && plan.hi - run.front().lo <= RUN_MAX;
        if (!joins)
            if (int code = end_run(true)) return code;
        if (plan.region) {
            run.push_back(std::move(plan));
            continue;
        }
        uint64_t next = 0;
        if (int code = copy_page(e, out, places[p], d, first, p == last_kept, &next, &index_field))
            return code;
        index.push_back(d);
        d = next;
    }
    if (int code = end_run(false)) return code;
    if (kept < 2) return out.flush();
    return write_index(out, index, index_field);
}

}  // namespace lum
