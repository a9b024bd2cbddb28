// Copying the kept pages of a TIFF file into a new file: each page's
// directory, its out-of-line values, its JPEG interchange stream and its
// strips, every offset recomputed for the new file, and a fresh page index.
#include "tiff/pages/delete_pages.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "platform/bytes.h"
#include "platform/io.h"
#include "platform/mem.h"
#include "tiff/pages/page_index.h"
#include "tiff/pages/page_list.h"
#include "tiff/pages/page_table.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_read.h"

namespace lum {

namespace {

constexpr uint16_t TAG_JPEG_STREAM = 513;
constexpr uint16_t TAG_JPEG_LENGTH = 514;
constexpr uint16_t TAG_JPEG_QTABLES = 519;
constexpr uint16_t TAG_JPEG_DCTABLES = 520;
constexpr uint16_t TAG_JPEG_ACTABLES = 521;
constexpr uint32_t COPY_BUFFER = 1u << 20;
constexpr uint32_t OUTPUT_BUFFER = 8u << 20;

uint32_t align4(uint64_t v) { return uint32_t((v + 3) & ~3ull); }

// Tags whose values are offsets of other directories: copied unchanged they
// would point into the old file, so such pages are not copied.
bool points_at_directories(uint16_t tag) {
    return tag == 330 || tag == 34665 || tag == 34853 || tag == 40965;
}

bool is_jpeg_table(uint16_t tag) {
    return tag == TAG_JPEG_QTABLES || tag == TAG_JPEG_DCTABLES || tag == TAG_JPEG_ACTABLES;
}

// Values of an entry: from its field, or from the file at base + field.
int entry_values(lum_file *f, const raw_entry &t, bool big, uint32_t base,
                 std::vector<uint8_t> *out) {
    uint64_t bytes = tiff_value_bytes(t.type, t.count);
    if (bytes <= 4) {
        out->assign(t.field, t.field + bytes);
        return 0;
    }
    uint64_t pos = uint64_t(base) + byte_view(t.field, 4, big).u32();
    if (pos + bytes > f->size) return LUM_E_BYTE_COUNT;
    out->resize(size_t(bytes));
    // Small values usually lie beside their directory, in the window.
    uint32_t got = 0;
    if (int code = file_read_cached(f, uint32_t(pos), out->data(), uint32_t(bytes), &got))
        return code;
    return got == bytes ? 0 : LUM_E_BYTE_COUNT;
}

// A SHORT or LONG array's values as numbers.
int array_values(lum_file *f, const raw_entry &t, bool big, uint32_t base,
                 std::vector<uint32_t> *out) {
    if (t.type != TIFF_SHORT && t.type != TIFF_LONG) return LUM_E_STRIP_TYPE;
    std::vector<uint8_t> raw;
    if (int code = entry_values(f, t, big, base, &raw)) return code;
    byte_view v(raw.data(), raw.size(), big);
    out->resize(t.count);
    for (uint32_t i = 0; i < t.count; i++) (*out)[i] = t.type == TIFF_SHORT ? v.u16() : v.u32();
    return v.ok() ? 0 : LUM_E_BYTE_COUNT;
}

// The output: positioned writes gathered in memory and handed to the file
// in large pieces, since the new file is written nearly in order. A write
// before what the buffer holds (a directory whose page outgrew it) goes to
// the file at once; large strips go from file to file in the kernel.
struct output {
    lum_file *f;
    bool big;
    // Bytes not yet handed to the file, from file position buf_pos; only
    // what lies before the part written last is zeroed.
    std::unique_ptr<uint8_t[]> buf;
    size_t len = 0;
    uint32_t buf_pos = 0;

    uint32_t end() const { return std::max<uint32_t>(f->size, buf_pos + uint32_t(len)); }
    int flush() {
        if (len == 0) return 0;
        int code = file_write_at(f, buf_pos, buf.get(), uint32_t(len));
        buf_pos += uint32_t(len);
        len = 0;
        return code;
    }
    // Room for n bytes at pos inside the buffer, which the caller fills, or
    // null.
    uint8_t *room(uint32_t pos, uint32_t n) {
        if (pos < buf_pos || uint64_t(pos) + n - buf_pos > OUTPUT_BUFFER) return nullptr;
        if (!buf) {
            buf.reset(new (std::nothrow) uint8_t[OUTPUT_BUFFER]);
            if (!buf) return nullptr;
        }
        size_t at = pos - buf_pos;
        if (at > len) std::memset(buf.get() + len, 0, at - len);
        len = std::max(len, at + n);
        return buf.get() + at;
    }
    // Starts the buffer at pos when what it holds ends there or before.
    int restart(uint32_t pos) {
        if (int code = flush()) return code;
        if (pos >= buf_pos) buf_pos = pos;
        return 0;
    }
    int write(uint32_t pos, const void *data, uint32_t n) {
        if (n == 0) return 0;
        if (uint64_t(pos) + n > IO_MAX_OFFSET) return EFBIG;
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
    // n bytes of the source at src_pos to pos.
    int copy(lum_file *src, uint32_t src_pos, uint32_t pos, uint32_t n) {
        if (n == 0) return 0;
        if (uint64_t(pos) + n > IO_MAX_OFFSET) return EFBIG;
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
        int code = copy_range(src, src_pos, f, pos, n);
        if (pos + n > buf_pos) buf_pos = pos + n;
        return code;
    }
};

// Where the values of an array go: inside the field when they fit, else at
// *w (aligned first), which then moves past them.
int place_array(output &out, raw_entry &t, const std::vector<uint32_t> &values, uint32_t *w) {
    uint32_t width = t.type == TIFF_SHORT ? 2 : 4;
    std::vector<uint8_t> raw(size_t(values.size()) * width);
    for (size_t i = 0; i < values.size(); i++) {
        if (width == 2) store_u16(raw.data() + 2 * i, uint16_t(values[i]), out.big);
        else store_u32(raw.data() + 4 * i, values[i], out.big);
    }
    t.count = uint32_t(values.size());
    std::memset(t.field, 0, 4);
    if (raw.size() <= 4) {
        std::memcpy(t.field, raw.data(), raw.size());
        return 0;
    }
    *w = align4(*w);
    if (int code = out.write(*w, raw.data(), uint32_t(raw.size()))) return code;
    set_field_long(t, *w, out.big);
    *w += uint32_t(raw.size());
    return 0;
}

struct page_place {
    uint32_t base;  // offsets in the page's directory count from here
    uint32_t dir;   // absolute position of its directory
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
        if (dir > IO_MAX_OFFSET) return LUM_E_SEEK_RANGE;
        out->dir = uint32_t(dir);
        out->big = tiff_big(h.byte_order);
        return 0;
    }
    if (p == 0) {
        out->dir = s.ifd_pos;
        return 0;
    }
    if (s.page_index_pos) return page_list_get(e, p, &out->dir, 0);
    return find_ifd_by_chain(e, p, &out->dir);
}

// One kept page laid out at d: its directory (written last, once every
// value has its place), then its data. *next_dir receives where the next
// page's directory goes (0 for the last one); *index_field the position of
// the PageIndex entry's count and value when this page carries it.
int copy_page(fct_entry *e, output &out, const page_place &at, uint32_t d, bool first, bool last,
              uint32_t *next_dir, uint32_t *index_field) {
    lum_file *src = &e->file;
    raw_dir dir;
    if (int code = read_raw_dir(src, at.dir, at.big, &dir)) return code;
    const bool big = at.big;
    const bool swap = big != out.big;

    // The index tags: the first page carries PageIndex in tag order; the
    // others keep theirs emptied, so that none points into the old file.
    std::vector<raw_entry> entries;
    entries.reserve(dir.entries.size() + 1);
    for (const raw_entry &t : dir.entries) {
        if (t.tag == TAG_PAGE_INDEX || t.tag == TAG_PAGE_TABLE) {
            if (first) continue;
            raw_entry z{TAG_PAGE_INDEX, TIFF_LONG, 1, {0, 0, 0, 0}};
            entries.push_back(z);
            continue;
        }
        entries.push_back(t);
    }
    size_t index_slot = entries.size();
    if (first) {
        auto it = std::find_if(entries.begin(), entries.end(),
                               [](const raw_entry &t) { return t.tag > TAG_PAGE_INDEX; });
        index_slot = size_t(it - entries.begin());
        entries.insert(it, raw_entry{TAG_PAGE_INDEX, TIFF_LONG, 1, {0, 0, 0, 0}});
    }
    if (entries.size() > 0xFFFF) return LUM_E_IFD_ENTRIES;

    uint32_t w = align4(uint64_t(d) + 2 + 12 * entries.size() + 4);
    // The JPEG interchange stream is copied whole; strips and tables inside
    // it move with it.
    int32_t stream_slot = -1;
    uint32_t stream_pos = 0, stream_len = 0, stream_new = 0;
    for (size_t i = 0; i < entries.size(); i++)
        if (entries[i].tag == TAG_JPEG_STREAM) stream_slot = int32_t(i);
    if (stream_slot >= 0) {
        for (const raw_entry &t : entries)
            if (t.tag == TAG_JPEG_LENGTH) stream_len = field_value(t, big);
        if (stream_len == 0) return LUM_E_UNSUPPORTED_IMAGE;
        uint64_t pos = uint64_t(at.base) + byte_view(entries[size_t(stream_slot)].field, 4, big).u32();
        if (pos + stream_len > src->size) return LUM_E_BYTE_COUNT;
        stream_pos = uint32_t(pos);
    }
    auto in_stream = [&](uint64_t pos, uint64_t n) {
        return stream_slot >= 0 && pos >= stream_pos && pos + n <= uint64_t(stream_pos) + stream_len;
    };

    int32_t offsets_slot = -1, counts_slot = -1;
    for (size_t i = 0; i < entries.size(); i++) {
        raw_entry &t = entries[i];
        if (points_at_directories(t.tag)) return LUM_E_UNSUPPORTED_IMAGE;
        if (t.tag == TAG_STRIP_OFFSETS) {
            offsets_slot = int32_t(i);
            continue;
        }
        if (t.tag == TAG_STRIP_BYTE_COUNTS) {
            counts_slot = int32_t(i);
            continue;
        }
        if (t.tag == TAG_PAGE_INDEX) continue;
        if (int32_t(i) == stream_slot) {
            w = align4(w);
            if (int code = out.copy(src, stream_pos, w, stream_len)) return code;
            stream_new = w;
            set_field_long(t, w, out.big);
            w += stream_len;
            continue;
        }
        if (is_jpeg_table(t.tag)) {
            // Offsets of tables: only those inside the copied stream can be
            // told where they went.
            std::vector<uint32_t> tables;
            if (t.type != TIFF_LONG) return LUM_E_UNSUPPORTED_IMAGE;
            if (int code = array_values(src, t, big, at.base, &tables)) return code;
            for (uint32_t &v : tables) {
                uint64_t pos = uint64_t(at.base) + v;
                if (!in_stream(pos, 1)) return LUM_E_UNSUPPORTED_IMAGE;
                v = uint32_t(pos - stream_pos + stream_new);
            }
            if (stream_new == 0) return LUM_E_UNSUPPORTED_IMAGE;  // the stream comes later
            if (int code = place_array(out, t, tables, &w)) return code;
            continue;
        }
        uint64_t bytes = tiff_value_bytes(t.type, t.count);
        if (bytes <= 4) {
            if (swap) swap_values(t.field, t.type, bytes);
            continue;
        }
        std::vector<uint8_t> values;
        if (int code = entry_values(src, t, big, at.base, &values)) return code;
        if (swap) swap_values(values.data(), t.type, bytes);
        w = align4(w);
        if (int code = out.write(w, values.data(), uint32_t(bytes))) return code;
        set_field_long(t, w, out.big);
        w += uint32_t(bytes);
    }
    if (offsets_slot < 0) return LUM_E_NO_STRIP_OFFSETS;
    if (counts_slot < 0) return LUM_E_NO_STRIP_BYTE_COUNTS;

    raw_entry &off_entry = entries[size_t(offsets_slot)];
    raw_entry &cnt_entry = entries[size_t(counts_slot)];
    std::vector<uint32_t> offsets, counts;
    if (int code = array_values(src, off_entry, big, at.base, &offsets)) return code;
    if (int code = array_values(src, cnt_entry, big, at.base, &counts)) return code;
    if (offsets.empty() || offsets.size() != counts.size()) return LUM_E_STRIP_COUNT;

    // Strips back to back; neighbours in the source go in one copy.
    uint32_t run_src = 0, run_dst = 0, run_len = 0;
    auto flush = [&]() -> int {
        if (run_len == 0) return 0;
        int code = out.copy(src, run_src, run_dst, run_len);
        run_len = 0;
        return code;
    };
    w = align4(w);
    uint32_t largest = 0;
    for (size_t k = 0; k < offsets.size(); k++) {
        uint64_t pos = uint64_t(at.base) + offsets[k];
        uint32_t n = counts[k];
        if (n == 0) {
            // Nothing to copy; the offset names where the strip would be.
            offsets[k] = w;
            largest = std::max(largest, w);
            continue;
        }
        if (in_stream(pos, n) && stream_new) {
            offsets[k] = uint32_t(pos - stream_pos + stream_new);
            largest = std::max(largest, offsets[k]);
            continue;
        }
        if (pos + n > src->size) return LUM_E_BYTE_COUNT;
        if (uint64_t(w) + n > IO_MAX_OFFSET) return EFBIG;
        if (run_len && uint64_t(run_src) + run_len == pos && uint64_t(run_len) + n <= 0x40000000) {
            run_len += n;
        } else {
            if (int code = flush()) return code;
            run_src = uint32_t(pos);
            run_dst = w;
            run_len = n;
        }
        offsets[k] = w;
        w += n;
        largest = std::max(largest, offsets[k]);
    }
    if (int code = flush()) return code;
    // SHORT offsets cannot name positions past 65535: they widen.
    if (off_entry.type == TIFF_SHORT && largest > 0xFFFF) off_entry.type = TIFF_LONG;
    if (int code = place_array(out, cnt_entry, counts, &w)) return code;
    if (int code = place_array(out, off_entry, offsets, &w)) return code;

    // A directory after the last byte written.
    raw_dir result{std::move(entries), 0};
    uint32_t end = std::max(w, out.end());
    result.next = last ? 0 : align4(end);
    if (!last && uint64_t(result.next) + 2 > IO_MAX_OFFSET) return EFBIG;
    std::vector<uint8_t> bytes = encode_raw_dir(result, out.big);
    if (int code = out.write(d, bytes.data(), uint32_t(bytes.size()))) return code;
    *next_dir = result.next;
    if (first) *index_field = d + 2 + 12 * uint32_t(index_slot) + 4;
    return 0;
}

}  // namespace

uint64_t tiff_value_bytes(uint16_t type, uint32_t count) {
    uint64_t n = count;
    switch (type) {
    case 1: case 2: case 6: case 7: return n;
    case 3: case 8: return 2 * n;
    case 4: case 9: case 11: case 13: return 4 * n;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8 * n;
    default: return 0;
    }
}

void swap_values(uint8_t *values, uint16_t type, uint64_t bytes) {
    uint32_t width = 1;
    switch (type) {
    case 3: case 8: width = 2; break;
    case 4: case 9: case 11: case 13: case 5: case 10: width = 4; break;  // rationals: two words
    case 12: case 16: case 17: case 18: width = 8; break;
    default: return;
    }
    for (uint64_t i = 0; i + width <= bytes; i += width) std::reverse(values + i, values + i + width);
}

uint32_t field_value(const raw_entry &t, bool big) {
    byte_view v(t.field, 4, big);
    return t.type == TIFF_SHORT && t.count <= 2 ? v.u16() : v.u32();
}

void set_field_long(raw_entry &t, uint32_t v, bool big) { store_u32(t.field, v, big); }

int read_raw_dir(lum_file *f, uint32_t pos, bool big, raw_dir *out) {
    uint8_t head[2];
    uint32_t got = 0;
    if (int code = file_read_cached(f, pos, head, 2, &got)) return code;
    if (got != 2) return LUM_E_BYTE_COUNT;
    uint32_t n = byte_view(head, 2, big).u16();
    uint64_t bytes = 12ull * n + 4;
    if (n == 0) return LUM_E_IFD_ENTRIES;
    if (uint64_t(pos) + 2 + bytes > f->size) return LUM_E_BYTE_COUNT;
    std::vector<uint8_t> raw(static_cast<size_t>(bytes));
    if (int code = file_read_cached(f, pos + 2, raw.data(), uint32_t(bytes), &got)) return code;
    if (got != bytes) return LUM_E_BYTE_COUNT;
    byte_view v(raw.data(), raw.size(), big);
    out->entries.resize(n);
    for (raw_entry &t : out->entries) {
        t.tag = v.u16();
        t.type = v.u16();
        t.count = v.u32();
        v.bytes(t.field, 4);
    }
    out->next = v.u32();
    return v.ok() ? 0 : LUM_E_BYTE_COUNT;
}

std::vector<uint8_t> encode_raw_dir(const raw_dir &dir, bool big) {
    std::vector<uint8_t> out(2 + 12 * dir.entries.size() + 4);
    store_u16(out.data(), uint16_t(dir.entries.size()), big);
    uint8_t *p = out.data() + 2;
    for (const raw_entry &t : dir.entries) {
        store_u16(p, t.tag, big);
        store_u16(p + 2, t.type, big);
        store_u32(p + 4, t.count, big);
        std::memcpy(p + 8, t.field, 4);
        p += 12;
    }
    store_u32(p, dir.next, big);
    return out;
}

int copy_range(lum_file *from, uint32_t pos, lum_file *to, uint32_t at, uint32_t n) {
    if (n == 0) return 0;
    if (uint64_t(at) + n > IO_MAX_OFFSET) return EFBIG;
    file_drop_window(to);
    // A write like any other to the tests that make writes fail.
    if (int fault = io_write_fault()) return fault;
    uint32_t done = 0;
    int saved = errno;
    // The kernel copies without passing the bytes through here.
    while (done < n) {
        off_t in = off_t(pos) + done, o = off_t(at) + done;
        ssize_t r = copy_file_range(from->handle, &in, to->handle, &o, n - done, 0);
        if (r > 0) {
            done += uint32_t(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) {
            errno = saved;
            return LUM_E_BYTE_COUNT;
        }
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) break;
        int code = errno ? errno : EIO;
        errno = saved;
        return code;
    }
    errno = saved;
    if (done < n) {
        uint32_t chunk = std::min(n - done, COPY_BUFFER);
        mem_ptr<uint8_t> buffer(static_cast<uint8_t *>(mem_alloc(chunk, 1)));
        if (!buffer) return mem_failure();
        while (done < n) {
            uint32_t m = std::min(n - done, chunk);
            if (int code = file_read_exact(from, pos + done, buffer.get(), m)) return code;
            if (int code = file_write_at(to, at + done, buffer.get(), m)) return code;
            done += m;
        }
    }
    if (at + n > to->size) to->size = at + n;
    return 0;
}

int copy_kept_pages(fct_entry *e, lum_file *out_file, uint32_t a, uint32_t b) {
    const tiff_read_state &s = *tiff_of(e);
    uint32_t pages = e->page_count;
    if (a > b || b >= pages) return LUM_E_PAGE_NUMBER;
    uint32_t kept = pages - (b - a + 1);
    if (kept == 0) return LUM_E_PAGE_NUMBER;
    output out{out_file, tiff_big(s.byte_order), nullptr, 0, 0};
    uint8_t header[8];
    store_u16(header, out.big ? TIFF_MM : TIFF_II, false);
    store_u16(header + 2, 42, out.big);
    store_u32(header + 4, FIRST_IFD, out.big);
    if (int code = out.write(0, header, 8)) return code;

    uint32_t last_kept = b + 1 < pages ? pages - 1 : a - 1;
    std::vector<uint32_t> index;
    index.reserve(kept);
    uint32_t d = FIRST_IFD, index_field = 0;
    for (uint32_t p = 0; p < pages; p++) {
        if (p >= a && p <= b) continue;
        page_place at{};
        if (int code = locate_page(e, uint16_t(p), &at)) return code;
        uint32_t next = 0;
        if (int code = copy_page(e, out, at, d, index.empty(), p == last_kept, &next, &index_field))
            return code;
        index.push_back(d);
        d = next;
    }
    if (kept < 2) return out.flush();
    // The index block last, its stored size the file's.
    uint32_t pos = align4(out.end());
    uint64_t size = uint64_t(pos) + PAGE_LIST_HEADER + 4ull * kept;
    if (size > IO_MAX_OFFSET) return EFBIG;
    std::vector<uint8_t> block(size - pos);
    encode_page_index(block.data(), index.data(), kept, uint32_t(size), out.big);
    if (int code = out.write(pos, block.data(), uint32_t(block.size()))) return code;
    uint8_t value[8];
    store_u32(value, kept + 4, out.big);
    store_u32(value + 4, pos, out.big);
    if (int code = out.write(index_field, value, 8)) return code;
    return out.flush();
}

}  // namespace lum
