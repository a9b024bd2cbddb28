// lumcpypgs: pages of one open file carried into a file being written, each
// as lumgeti, lumgtdata, lumputi, lumread and lumwrite would carry it (its
// texts, colour tables and strips). Where the source's row says where a
// strip lies and the target's row takes data from another file, the stored
// bytes move from file to file inside the kernel; otherwise they go through
// one bounded buffer.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "frame/fct.h"
#include "frame/format_ops.h"
#include "frame/page_steps.h"
#include "lum.h"
#include "platform/file.h"
#include "platform/mem.h"

namespace lum {

namespace {

// The buffer of a copy through user space.
constexpr uint32_t COPY_CHUNK = 1u << 20;

template <class T>
T *block(uint32_t count) {
    return static_cast<T *>(mem_alloc(count ? count : 1, sizeof(T)));
}

int call_code() { return errno ? errno : EIO; }

// The buffers a page's texts and tables are fetched into, released at once.
struct page_data {
    text_field_table texts{};
    mem_ptr<char> text_bytes[LUM_TEXT_COUNT];
    mem_ptr<void> tables[4];

    // Frees the buffers of the page described before.
    void clear() {
        for (auto &t : text_bytes) t.reset();
        for (auto &t : tables) t.reset();
    }

    // Gives each text and table the lumgeti record names a buffer. No text
    // or table is longer than the file (limit bytes) that holds it; a longer
    // one is refused with LUM_E_BYTE_COUNT before anything is allocated.
    int prepare(image_info *info, uint64_t limit) {
        for (unsigned i = 0; i < LUM_TEXT_COUNT; i++) {
            text_field &f = texts.fields[i];
            if (f.length == 0) continue;
            if (f.length > limit) return int(LUM_E_BYTE_COUNT);
            text_bytes[i].reset(block<char>(f.length));
            if (!text_bytes[i]) return mem_failure();
            f.buffer = text_bytes[i].get();
        }
        lum_colour_area &c = info->colour;
        int status = 0;
        auto give = [&](unsigned slot, uint32_t bytes, auto **buffer) {
            if (status || bytes == 0) return;
            if (bytes > limit) {
                status = int(LUM_E_BYTE_COUNT);
                return;
            }
            tables[slot].reset(mem_alloc(bytes, 1));
            if (!tables[slot]) status = mem_failure();
            else *buffer = static_cast<std::remove_reference_t<decltype(**buffer)> *>(tables[slot].get());
        };
        switch (info->image_type) {
        case LUM_TYPE_GRAY_WHITE: give(0, c.gray.gray_curve_bytes, &c.gray.gray_curve_buf); break;
        case LUM_TYPE_PALETTE:
            give(0, c.palette.colormap_bytes, &c.palette.colormap_buf);
            give(1, c.palette.transfer_bytes, &c.palette.transfer_buf);
            give(2, c.palette.white_point_bytes, &c.palette.white_point_buf);
            give(3, c.palette.primaries_bytes, &c.palette.primaries_buf);
            break;
        case LUM_TYPE_RGB:
            give(0, c.rgb.white_point_bytes, &c.rgb.white_point_buf);
            give(1, c.rgb.primaries_bytes, &c.rgb.primaries_buf);
            break;
        default: break;
        }
        return status;
    }
};

// One page on its way: its description, and the sizes of its strips (one
// strip of the stored size for a format without strips).
struct page_copy {
    image_info info{};
    size_info sizes{};
    page_data data;
    std::vector<uint32_t> strip_sizes;
    uint32_t strips = 1;
    uint32_t format = 0;  // the source's
    // Under lumopts 24: what the record does not hold (codes 25, 28, 26).
    bool carried = false;
    uint32_t stored_compression = 0;
    lum_tile_layout_data tiles{};
    lum_tag_list_data list{};
    std::vector<lum_tag> tags;
    std::vector<uint8_t> tag_bytes;
};

// Where a page's tag list is first fetched: kept from page to page, so
// that one request fills it unless the page has more tags than any before.
struct tag_room {
    std::vector<lum_tag> tags;
    std::vector<uint8_t> bytes;
};

// The source's tag list of the current page into c.list, as lumopts code
// 26 gives it. 0, or the code (then on record for the source, as lumopts
// puts it).
int read_tags(fct_entry *s, uint64_t limit, page_copy &c, tag_room &room) {
    for (;;) {
        bool filling = !room.tags.empty();
        c.list = lum_tag_list_data{};
        c.list.count = uint32_t(room.tags.size());
        c.list.tags = filling ? room.tags.data() : nullptr;
        c.list.buffer_size = uint32_t(room.bytes.size());
        c.list.buffer = filling ? room.bytes.data() : nullptr;
        int status = s->ops->option ? s->ops->option(s, LUM_OPT_TAGS_READ, &c.list) : LUM_E_NOT_SUPPORTED;
        // Too little room: the sizes came back, checked as a size query's.
        if (status && !(status == ERANGE && filling)) {
            fct_fail(s, status);
            return status;
        }
        if (c.list.count == 0) return 0;
        // The values come from the file: never more than it could fill.
        if (c.list.buffer_size > 2 * limit + 65536) return LUM_E_BYTE_COUNT;
        if (!status && filling) break;
        room.tags.assign(std::max<size_t>(c.list.count, room.tags.size()), lum_tag{});
        room.bytes.assign(std::max<size_t>({c.list.buffer_size, room.bytes.size(), 1}), 0);
    }
    c.tags.assign(room.tags.begin(), room.tags.begin() + c.list.count);
    c.tag_bytes.assign(room.bytes.begin(), room.bytes.begin() + c.list.buffer_size);
    c.list.tags = c.tags.data();
    c.list.buffer = c.tag_bytes.data();
    return 0;
}

// The current page's TIFF Compression value, tiles and other tags, read
// while it is current (a stretch describes several pages before it puts
// any). Formats without them give none. 0 or the code.
int read_carried(int in, uint64_t limit, page_copy &c, tag_room &room) {
    fct_entry *s = fct_lookup(in);
    c.carried = false;
    if (!s || !s->carries_all()) return 0;
    c.carried = true;
    if (lumopts(in, 1, LUM_OPT_TIFF_COMPRESSION, &c.stored_compression) < 0) c.stored_compression = 0;
    if (lumopts(in, 1, LUM_OPT_TILE_LAYOUT, &c.tiles) < 0) c.tiles = lum_tile_layout_data{};
    if (!(s = fct_lookup(in))) return EBADF;
    return read_tags(s, limit, c, room);
}

// What read_carried kept, handed to the target for the page it describes
// next. 0 or the code.
int put_carried(int out, page_copy &c) {
    const fct_entry *t = fct_lookup(out);
    if (!c.carried || !t || !t->carries_all()) return 0;
    if (c.info.compression == LUM_COMP_AS_STORED &&
        lumopts(out, 1, LUM_OPT_TIFF_COMPRESSION, &c.stored_compression) < 0)
        return call_code();
    if (c.tiles.tile_width && lumopts(out, 1, LUM_OPT_TILE_LAYOUT, &c.tiles) < 0) return call_code();
    if (c.list.count && lumopts(out, 1, LUM_OPT_TAGS_WRITE, &c.list) < 0) return call_code();
    return 0;
}

// Describes page number of in with its strip sizes, texts and tables.
int describe(int in, uint16_t number, uint64_t limit, page_copy &c, tag_room &room) {
    c.data.clear();
    // The strip sizes: a first look for their number, then all of them.
    c.strip_sizes.assign(64, 0);
    for (;;) {
        c.sizes = size_info{};
        c.sizes.strip_capacity = uint32_t(c.strip_sizes.size());
        c.sizes.strip_sizes = c.strip_sizes.data();
        c.info = image_info{};
        c.data.texts = text_field_table{};
        c.info.text_fields = &c.data.texts;
        if (lumgeti(in, number, &c.info, &c.sizes) < 0) return call_code();
        if (c.sizes.strip_total <= c.strip_sizes.size()) break;
        // Every strip takes at least a byte of the file.
        if (c.sizes.strip_total > limit) return LUM_E_BYTE_COUNT;
        c.strip_sizes.assign(c.sizes.strip_total, 0);
    }
    if (int code = c.data.prepare(&c.info, limit)) return code;
    if (lumgtdata(in, &c.info) < 0) return call_code();
    if (int code = read_carried(in, limit, c, room)) return code;
    if (const fct_entry *s = fct_lookup(in)) c.format = s->format;
    c.strips = c.sizes.strip_total ? c.sizes.strip_total : 1;
    if (c.sizes.strip_total == 0) c.strip_sizes.assign(1, c.sizes.stored_bytes);
    c.strip_sizes.resize(c.strips);
    for (uint32_t i = 0; i < c.strips; i++)
        // An empty strip cannot be written as one.
        if (c.strip_sizes[i] == 0 || i >= 0xFFFF) return LUM_E_BYTE_COUNT;
    return 0;
}

// The page's strips from file to file inside the kernel: 0, or
// LUM_E_NOT_SUPPORTED before anything is written when either side cannot.
int copy_in_kernel(fct_entry *s, fct_entry *t, const page_copy &c, uint16_t page) {
    if (!s->ops->stored_range || !t->ops->write_copied) return LUM_E_NOT_SUPPORTED;
    std::vector<file_piece> pieces(c.strips);
    for (uint32_t i = 0; i < c.strips; i++) {
        if (int code = s->ops->stored_range(s, i, &pieces[i])) return code;
        if (pieces[i].length != c.strip_sizes[i]) return LUM_E_NOT_SUPPORTED;
    }
    const transition<page_step> *step = page_call(t, writer_call::write);
    if (!step) return LUM_E_PAGE_STATE;
    take_page_call(t, step);
    return t->ops->write_copied(t, &s->file, pieces.data(), c.strips, page);
}

// The page's strips through a buffer, a piece at a time, as the caller of
// lumread and lumwrite would move them.
int copy_through_buffer(int in, int out, const page_copy &c, uint16_t number, uint16_t next,
                        uint64_t limit) {
    uint32_t largest = *std::max_element(c.strip_sizes.begin(), c.strip_sizes.end());
    // A strip longer than the file cannot be read from it; no buffer for it.
    if (largest > limit) return LUM_E_BYTE_COUNT;
    mem_ptr<uint8_t> buffer(block<uint8_t>(std::min(largest, COPY_CHUNK)));
    if (!buffer) return mem_failure();
    bool by_strip = c.sizes.strip_total != 0;
    for (uint32_t i = 0; i < c.strips; i++) {
        for (uint32_t done = 0; done < c.strip_sizes[i];) {
            uint32_t n = std::min(c.strip_sizes[i] - done, COPY_CHUNK);
            int32_t remaining = 0;
            uint16_t which = by_strip ? uint16_t(i + 1) : number;
            int32_t got = lumread(in, buffer.get(), done, n, &remaining, which);
            if (got < 0) return call_code();
            if (uint32_t(got) != n) return LUM_E_SHORT_STRIPS;
            done += n;
            int8_t flags = c.strips > 1 && done == c.strip_sizes[i] ? 2 : 0;
            if (i + 1 == c.strips && done == c.strip_sizes[i]) flags |= 1;
            if (lumwrite(out, buffer.get(), n, next, flags) <= 0) return call_code();
        }
    }
    return 0;
}

// The described page as page next (from 1) of out, in the strip mode its
// strips need.
int put_description(int out, page_copy &c, uint16_t next) {
    fct_entry *t = fct_lookup(out);
    if (!t) return EBADF;
    uint8_t multi = c.strips > 1 ? 1 : 0;
    if (multi != t->multi_strip_write() && lumopts(out, multi, LUM_OPT_MULTI_STRIP_WRITE, nullptr) < 0)
        return call_code();
    c.info.strip_count = c.strips;
    if (c.strips == 1) c.info.rows_per_strip = c.info.height;
    if (t->ops->adopt_page)
        if (int code = t->ops->adopt_page(t, c.format, &c.info)) return code;
    if (int code = put_carried(out, c)) return code;
    if (lumputi(out, next, &c.info, nullptr) < 0) return call_code();
    return 0;
}

// Page number of in as page next (from 1) of out.
int copy_page(int in, int out, uint16_t number, uint16_t next, uint64_t limit, tag_room &room) {
    page_copy c;
    if (int code = describe(in, number, limit, c, room)) return code;
    if (int code = put_description(out, c, next)) return code;
    fct_entry *t = fct_lookup(out);
    if (!t) return EBADF;
    fct_entry *s = fct_lookup(in);
    if (!s) return EBADF;
    int code = copy_in_kernel(s, t, c, uint16_t(next - 1));
    if (code != LUM_E_NOT_SUPPORTED) return code;
    uint8_t mode = s->strip_read_mode();
    if (c.sizes.strip_total && lumopts(in, 1, LUM_OPT_STRIP_READ, nullptr) < 0) return call_code();
    code = copy_through_buffer(in, out, c, number, next, limit);
    if (fct_entry *again = fct_lookup(in)) again->strip_read_mode() = mode;
    return code;
}

// Pages whose strips lie in order, little between them (their
// directories), go as one stretch: one kernel copy, the pages described
// after it naming their strips inside it. What lay between stays there as
// bytes nothing names. At most this many pages, or bytes, a stretch.
constexpr uint32_t STRETCH_PAGES = 1024;
constexpr uint64_t STRETCH_GAP = 4096;
constexpr uint64_t STRETCH_MAX = 64u << 20;

// The source's current page's strips, when they can join a stretch that so
// far covers [lo, hi) (hi 0: none yet).
bool stretch_pieces(fct_entry *s, const page_copy &c, uint64_t lo, uint64_t hi,
                    std::vector<file_piece> *out) {
    if (c.info.compression == LUM_COMP_JPEG || c.sizes.strip_total == 0) return false;
    out->resize(c.strips);
    for (uint32_t i = 0; i < c.strips; i++) {
        file_piece &piece = (*out)[i];
        if (s->ops->stored_range(s, i, &piece) || piece.length != c.strip_sizes[i]) return false;
        if (hi && (piece.pos < hi || piece.pos - hi > STRETCH_GAP)) return false;
        if (!hi) lo = piece.pos;
        hi = uint64_t(piece.pos) + piece.length;
        if (hi - lo > STRETCH_MAX) return false;
    }
    return true;
}

// The pages of a stretch and their strips, kept from stretch to stretch of
// one call so that their vectors are made once. Room for as many pages as
// a stretch of the call holds is made at once, so that a record never
// moves (its info names its own text table).
struct stretch_pages {
    tag_room room;
    std::vector<page_copy> pages;
    std::vector<std::vector<file_piece>> pieces;
    size_t used = 0;

    explicit stretch_pages(uint32_t most) {
        pages.reserve(most);
        pieces.reserve(most);
    }
    // Null when the room made at first is used up.
    page_copy *next() {
        if (used == pages.size()) {
            if (used == pages.capacity()) return nullptr;
            pages.emplace_back();
            pieces.emplace_back();
        }
        return &pages[used];
    }
    // A stretch's texts and tables go with it, as its pages would.
    void release() {
        for (page_copy &c : pages) c.data.clear();
    }
};

// The stretch's pages, described, as pages next on of out, each naming its
// strips where the stretch put them (at, for the source's lo): *done those
// named.
int name_stretch(int out, stretch_pages &run, uint64_t lo, uint64_t at, uint16_t next, uint32_t *done) {
    for (size_t k = 0; k < run.used; k++) {
        page_copy &c = run.pages[k];
        if (int code = put_description(out, c, uint16_t(next + k))) return code;
        fct_entry *t = fct_lookup(out);
        if (!t) return EBADF;
        for (file_piece &piece : run.pieces[k]) piece.pos = piece.pos - lo + at;
        const transition<page_step> *step = page_call(t, writer_call::write);
        if (!step) return LUM_E_PAGE_STATE;
        take_page_call(t, step);
        if (int code = t->ops->write_copied(t, nullptr, run.pieces[k].data(), c.strips, uint16_t(next + k - 1)))
            return code;
        ++*done;
    }
    return 0;
}

// Pages from number on, up to last, as one stretch: *done the pages
// carried, or LUM_E_NOT_SUPPORTED when the first cannot go that way.
int copy_stretch(int in, int out, uint16_t number, uint16_t last, uint16_t next, uint64_t limit,
                 stretch_pages &run, uint32_t *done) {
    *done = 0;
    fct_entry *s = fct_lookup(in), *t = fct_lookup(out);
    if (!s || !t) return EBADF;
    if (!s->ops->stored_range || !t->ops->write_copied || !t->ops->append_copied)
        return LUM_E_NOT_SUPPORTED;
    // Whether the target takes a stretch now, before any page is described.
    uint64_t at = 0;
    if (t->ops->append_copied(t, &s->file, file_piece{0, 0}, &at)) return LUM_E_NOT_SUPPORTED;
    run.used = 0;
    uint64_t lo = 0, hi = 0;
    for (uint32_t q = number; q <= last && run.used < STRETCH_PAGES; q++) {
        page_copy *page = run.next();
        if (!page) break;
        page_copy &c = *page;
        if (int code = describe(in, uint16_t(q), limit, c, run.room)) return code;
        std::vector<file_piece> &strips = run.pieces[run.used];
        if (!(s = fct_lookup(in)) || !stretch_pieces(s, c, lo, hi, &strips)) break;
        if (!hi) lo = strips.front().pos;
        hi = strips.back().pos + strips.back().length;
        run.used++;
    }
    if (run.used == 0) return LUM_E_NOT_SUPPORTED;
    int status = t->ops->append_copied(t, &s->file, file_piece{lo, uint32_t(hi - lo)}, &at);
    // A target in the middle of a page of its own takes pages one by one.
    if (status == LUM_E_PAGE_STATE) return LUM_E_NOT_SUPPORTED;
    if (status) return status;
    status = name_stretch(out, run, lo, at, next, done);
    // The pages named go on record together, whatever stopped the rest.
    if (!(t = fct_lookup(out))) return EBADF;
    if (int code = t->ops->append_copied(t, nullptr, file_piece{0, 0}, &at)) {
        *done = 0;
        return code;
    }
    return status;
}

int copy_pages(int source, uint16_t first, uint16_t last, int target) {
    fct_entry *s = fct_lookup(source);
    if (!s) return EBADF;
    fct_entry *t = fct_lookup(target);
    if (!t) return EBADF;
    if (source == target) return EINVAL;
    if (s->open_mode == 1 || t->open_mode == 0) return EACCES;
    if (s->format == LUM_FORMAT_RAW || t->format == LUM_FORMAT_RAW) return LUM_E_RAW_PAGE_INFO;
    if (first == 0 || last < first || last > s->page_count) return LUM_E_PAGE_NUMBER;
    uint16_t next = t->page_count;
    if (t->ops->next_page)
        if (int code = t->ops->next_page(t, &next)) return code;
    if (uint32_t(next) + (last - first) + 1 > 0xFFFF) return LUM_E_PAGE_NUMBER;
    uint64_t limit = s->file.size;
    uint8_t multi = t->multi_strip_write();
    int code = 0;
    stretch_pages run(std::min<uint32_t>(uint32_t(last - first) + 1, STRETCH_PAGES));
    for (uint32_t p = first; p <= last && !code;) {
        uint32_t done = 0;
        code = copy_stretch(source, target, uint16_t(p), last, uint16_t(next + 1), limit, run, &done);
        run.release();
        if (code == LUM_E_NOT_SUPPORTED) {
            code = copy_page(source, target, uint16_t(p), uint16_t(next + 1), limit, run.room);
            done = 1;
        }
        p += done;
        next = uint16_t(next + done);
    }
    // The page's data is whole or broken: the mode matters again only for
    // the caller's next page.
    if (fct_entry *again = fct_lookup(target)) again->multi_strip_write() = multi;
    return code;
}

}  // namespace

}  // namespace lum

extern "C" LUM_API int lumcpypgs(int source, uint16_t first, uint16_t last, int target) {
    errno = 0;
    int code;
    try {
        code = lum::copy_pages(source, first, last, target);
    } catch (...) {
        code = ENOMEM;
    }
    if (code == 0) {
        errno = 0;
        return 0;
    }
    return lum::fct_fail(lum::fct_lookup(target), code);
}
