// PCX writing: the 128-byte header, then the caller's rows split into planes
// where the depth needs it and run-length coded, then for 256 colours the
// palette trailer. DCX pages are PCX images written the same way at their
// own position, each entered in the table once it is whole (dcx_write.cpp).
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cerrno>
#include <cstring>

#include "formats/raster.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/mem.h"
#include "platform/mutex.h"

namespace lum {

namespace {

constexpr uint32_t PCX_MAX_SIDE = 0xFFFF;
constexpr uint8_t PCX_PALETTE_MARK = 0x0C;

// The depth's header layout: bits per pixel per plane, planes, version.
struct pcx_layout {
    uint8_t version, plane_bits, planes, palette_info;
    uint32_t bytes_per_line;
};

// 0, or LUM_E_UNSUPPORTED_IMAGE for a depth the format cannot hold.
int layout_for(uint32_t bits, uint32_t width, pcx_layout *out) {
    if (bits == 1) *out = {2, 1, 1, 1, (width + 7) / 8};
    else if (bits >= 2 && bits <= 4) *out = {2, 1, uint8_t(bits), 1, (width + 7) / 8};
    else if (bits >= 5 && bits <= 8) *out = {5, 8, 1, 1, width};
    else if (bits == 24) *out = {5, 8, 3, 0, width};
    else return LUM_E_UNSUPPORTED_IMAGE;
    return 0;
}

uint32_t depth_of(const image_info &info) { return info.bits_per_sample[0] * info.samples_per_pixel; }

// The index of the first (lowest-addressed) non-zero byte of x.
inline uint32_t first_byte(uint64_t x) {
    const int bit = std::endian::native == std::endian::little ? __builtin_ctzll(x) : __builtin_clzll(x);
    return uint32_t(bit) / 8;
}

// Coded bytes gathered before they go to the file.
struct pcx_stage {
    fct_entry *e;
    bool dcx;
    uint8_t *buf;
    uint32_t fill;
    uint32_t total;
};

// Room for two coded rows of the longest line (65535 bytes, each coding into
// at most twice as many).
constexpr uint32_t PCX_STAGE_BYTES = 4 * 65536;

// Writes what the stage holds at the page's position, in pieces of at most
// the flush limit, and moves the position on. The position is the
// descriptor's own; the lock serialises the flushes of every descriptor.
int pcx_flush(pcx_stage *st) {
    fct_entry *e = st->e;
    auto *s = static_cast<raster_state *>(e->state);
    uint32_t done = 0;
    while (done < st->fill) {
        uint32_t n = st->fill - done;
        if (n > PCX_FLUSH_LIMIT) n = PCX_FLUSH_LIMIT;
        named_lock hold(MTX_WRITEPOS);
        uint32_t pos = st->dcx ? e->info.compression_param.value : s->write_pos;
        // Every position the page's readers take is 32-bit.
        if (uint64_t(pos) + n > FILE_REACH_32) return EFBIG;
        if (int status = file_write_at(&e->file, pos, st->buf + done, n)) return status;
        if (st->dcx) e->info.compression_param.value = pos + n;
        else s->write_pos = pos + n;
        done += n;
        st->total += n;
    }
    st->fill = 0;
    return 0;
}

int stage_row(pcx_stage *st, const uint8_t *row, uint32_t n) {
    if (st->fill + 2 * uint64_t(n) > PCX_STAGE_BYTES) {
        if (int status = pcx_flush(st)) return status;
    }
    st->fill += pcx_pack_row(row, n, st->buf + st->fill);
    return 0;
}

}  // namespace

// How many of the next limit bytes equal b, eight at a time.
inline uint32_t same_run(const uint8_t *p, uint8_t b, uint32_t limit) {
    const uint64_t pattern = 0x0101010101010101ull * b;
    uint32_t same = 0;
    while (limit - same >= 8) {
        uint64_t w;
        std::memcpy(&w, p + same, 8);
        const uint64_t x = w ^ pattern;
        if (x != 0) return same + first_byte(x);
        same += 8;
    }
    while (same < limit && p[same] == b) same++;
    return same;
}

// A byte on its own; with both top bits set it needs a count of 1.
inline uint8_t *single(uint8_t *o, uint8_t b) {
    const bool counted = (b & 0xC0) == 0xC0;
    o[0] = counted ? uint8_t(0xC1) : b;
    o[1] = b;
    return o + 1 + counted;
}

// A maximal run of length equal bytes. Coded from its first byte, each
// count byte covers up to 63 copies after the byte it starts at, and the
// byte a count ends on is coded again: L - 1 = 63 q + r gives q codes of 63,
// one of r when r is not 0, and the last byte on its own.
inline uint8_t *run(uint8_t *o, uint8_t b, uint32_t length) {
    uint32_t copies = length - 1;
    for (; copies >= 63; copies -= 63) {
        o[0] = 0xFF;
        o[1] = b;
        o += 2;
    }
    if (copies) {
        o[0] = uint8_t(0xC0 | copies);
        o[1] = b;
        o += 2;
    }
    return single(o, b);
}

// Bit j: byte j of the 64 at p equals byte j + 1 (65 bytes are read).
inline uint64_t equal_to_next(const uint8_t *p) {
#if defined(__SSE2__)
    uint64_t mask = 0;
    for (int k = 0; k < 4; k++) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k + 1));
        mask |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) & 0xFFFF) << (16 * k);
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int j = 0; j < 64; j++) mask |= uint64_t(p[j] == p[j + 1]) << j;
    return mask;
#endif
}

uint32_t pcx_pack_row(const uint8_t *row, uint32_t n, uint8_t *out) {
    uint8_t *o = out;
    uint32_t i = 0;
    // 64 bytes at a time while 65 remain. A window starts where no run is
    // open. Its codes come at two kinds of place: where a run starts (its
    // count, from the run's length) and at every byte not equal to the next
    // (a single byte, or the last byte of a run coded again). A run within
    // a window is at most 64 bytes, so one count covers it; a run that
    // crosses the window's end is coded on its own below.
    while (n - i > 64) {
        const uint64_t eq = equal_to_next(row + i);
        uint64_t events = ~eq | (eq & ~(eq << 1));
        uint32_t end = 64;
        if (eq >> 63) {
            // Stop before the run that crosses the end.
            const uint64_t ends = ~eq & ((1ull << 63) - 1);
            end = ends ? 64 - uint32_t(__builtin_clzll(ends)) : 0;
            events &= end ? (~0ull >> (64 - end)) : 0;
        }
        while (events) {
            const uint32_t j = uint32_t(__builtin_ctzll(events));
            events &= events - 1;
            const uint8_t b = row[i + j];
            // Copies after byte j: 0 for a single byte.
            const uint32_t copies = uint32_t(__builtin_ctzll(~(eq >> j)));
            // Chosen by arithmetic rather than branches: whether a byte
            // starts a run follows the data and would be guessed wrong.
            const uint32_t high = uint32_t((b & 0xC0) == 0xC0);
            const uint32_t starts = (copies + 63) >> 6;
            const uint32_t counted = starts | high;
            const uint32_t code = 0xC0 | copies | (high & (starts ^ 1));
            o[0] = uint8_t(b ^ ((b ^ code) & (0u - counted)));
            o[1] = b;
            o += 1 + counted;
        }
        i += end;
        if (end < 64) {
            const uint8_t b = row[i];
            const uint32_t length = 1 + same_run(row + i + 1, b, n - i - 1);
            o = run(o, b, length);
            i += length;
        }
    }
    while (i < n) {
        const uint8_t b = row[i];
        if (i + 1 == n || row[i + 1] != b) {
            o = single(o, b);
            i++;
            continue;
        }
        const uint32_t length = 2 + same_run(row + i + 2, b, n - i - 2);
        o = run(o, b, length);
        i += length;
    }
    return uint32_t(o - out);
}

namespace {

// A page that comes as stored (compression LUM_COMP_PASSTHROUGH): its data
// is a whole PCX image as it lies in a file, header first, written as it is
// with nothing recoded. The header goes with the first write; a DCX page
// begins at the end of the file and is listed at its last write.
int put_stored(fct_entry *e, raster_state *s, uint16_t page, image_info *info) {
    if (e->format != LUM_FORMAT_DCX) {
        const transition<image_stage> *t = find_transition(image_calls, s->image, writer_call::put_info);
        if (!t) return LUM_E_PAGE_STATE;
        s->image = t->to;
        s->write_pos = 0;
        return 0;
    }
    if (page >= DCX_MAX_PAGES) return LUM_E_PAGE_RANGE;
    // The page table holds 32-bit positions.
    if (e->file.size > FILE_REACH_32 - PCX_HEADER_BYTES) return EFBIG;
    if (int status = dcx_list_page(e)) return status;
    if (int status = dcx_check_place(e, page)) return status;
    if (!take_call(dcx_calls, &s->dcx_page, writer_call::put_info)) return LUM_E_PAGE_STATE;
    s->dcx_entry_pos = 4 + 4 * uint32_t(page);
    s->dcx_page_pos = uint32_t(e->file.size);
    info->compression_param.value = uint32_t(e->file.size);
    return 0;
}

}  // namespace

int pcx_put_header(fct_entry *e, uint16_t page, image_info *info, put_options *) {
    const bool dcx = e->format == LUM_FORMAT_DCX;
    // A PCX file holds one image: a second page would replace the first.
    if (!dcx && page != 0) return LUM_E_PAGE_RANGE;
    if (info->compression == LUM_COMP_PASSTHROUGH) {
        raster_state *s = raster_state_of(e);
        return s ? put_stored(e, s, page, info) : mem_failure();
    }
    const uint32_t bits = depth_of(*info);
    pcx_layout l{};
    if (int status = layout_for(bits, info->width, &l)) return status;
    // The corners and bytes per line are 16-bit fields.
    if (info->width == 0 || info->height == 0 || info->width > PCX_MAX_SIDE || info->height > PCX_MAX_SIDE)
        return LUM_E_UNSUPPORTED_IMAGE;
    if (dcx && page >= DCX_MAX_PAGES) return LUM_E_PAGE_RANGE;
    // The trailer of a 256-colour page comes from the caller's palette.
    if (bits >= 5 && bits <= 8 && !info->colour.palette.colormap_buf) return EINVAL;
    raster_state *s = raster_state_of(e);
    if (!s) return mem_failure();
    const transition<image_stage> *t = find_transition(image_calls, s->image, writer_call::put_info);
    if (!dcx && !t) return LUM_E_PAGE_STATE;

    uint8_t h[PCX_HEADER_BYTES] = {};
    h[0] = 0x0A;
    h[1] = l.version;
    h[2] = 1;
    h[3] = l.plane_bits;
    store_u16(h + 8, uint16_t(info->width - 1), false);
    store_u16(h + 10, uint16_t(info->height - 1), false);
    if (bits >= 2 && bits <= 4 && info->colour.palette.colormap_buf)
        std::memcpy(h + 16, info->colour.palette.colormap_buf, 48);
    // A bilevel page names black and white in its header palette: decoders
    // that colour 1-bit pages from it would otherwise see an all-black page.
    if (bits == 1) std::memset(h + 19, 0xFF, 3);
    h[65] = l.planes;
    store_u16(h + 66, uint16_t(l.bytes_per_line), false);
    store_u16(h + 68, l.palette_info, false);
    info->aux_flags = (info->aux_flags & 0xFFFF0000u) | l.bytes_per_line;

    uint32_t at = 0;
    if (dcx) {
        // The page table holds 32-bit positions.
        if (e->file.size > FILE_REACH_32 - PCX_HEADER_BYTES) return EFBIG;
        // A page before this one whose last call never came is listed as it
        // stands, before anything of this page is written.
        if (int status = dcx_list_page(e)) return status;
        if (int status = dcx_check_place(e, page)) return status;
        at = uint32_t(e->file.size);
        info->compression_param.value = at + PCX_HEADER_BYTES;
        if (!take_call(dcx_calls, &s->dcx_page, writer_call::put_info)) return LUM_E_PAGE_STATE;
        // The entry waits for the page's last call.
        s->dcx_entry_pos = 4 + 4 * uint32_t(page);
        s->dcx_page_pos = at;
    } else {
        info->rows_per_strip = (info->rows_per_strip & 0xFFFF0000u) | PCX_HEADER_BYTES;
    }
    if (int status = file_write_at(&e->file, at, h, sizeof h)) return dcx ? dcx_drop_page(e, status) : status;
    s->write_pos = PCX_HEADER_BYTES;
    s->height = info->height;
    s->rows_written = 0;
    if (!dcx) s->image = t->to;
    return 0;
}

namespace {
int write_rows(fct_entry *e, const void *data, uint32_t count, int8_t last, int32_t *written);

// The bytes of a stored page at its position, moved on past them. Its first
// write must hold the whole PCX header. A PCX file ends with the image's
// last byte; the next image written to it starts again at 0.
int write_stored(fct_entry *e, const void *data, uint32_t count, int8_t last, int32_t *written) {
    auto *s = static_cast<raster_state *>(e->state);
    const bool dcx = e->format == LUM_FORMAT_DCX;
    named_lock hold(MTX_WRITEPOS);
    const uint32_t pos = dcx ? e->info.compression_param.value : s->write_pos;
    if (pos == (dcx ? s->dcx_page_pos : 0)) {
        const auto *h = static_cast<const uint8_t *>(data);
        if (count < PCX_HEADER_BYTES) return LUM_E_BYTE_COUNT;
        if (h[0] != 0x0A || h[2] != 1) return LUM_E_UNSUPPORTED_IMAGE;
    }
    // Every position the page's readers take is 32-bit.
    if (uint64_t(pos) + count > FILE_REACH_32) return EFBIG;
    if (int status = file_write_at(&e->file, pos, data, count)) return status;
    if (dcx) e->info.compression_param.value = pos + count;
    else s->write_pos = last ? 0 : pos + count;
    if (!dcx && last) {
        if (int status = file_truncate(&e->file, pos + count)) return status;
    }
    *written = int32_t(count);
    return 0;
}

// The page's data as stored, or rows to code.
int write_page_data(fct_entry *e, const void *data, uint32_t count, int8_t last, int32_t *written) {
    if (e->info.compression == LUM_COMP_PASSTHROUGH) return write_stored(e, data, count, last, written);
    return write_rows(e, data, count, last, written);
}
}  // namespace

int pcx_write_rows(fct_entry *e, const void *data, uint32_t count, uint16_t, int8_t last, int32_t *written) {
    *written = 0;
    auto *s = static_cast<raster_state *>(e->state);
    const writer_call call = last ? writer_call::write_last : writer_call::write;
    if (e->format != LUM_FORMAT_DCX) {
        if (!s || !find_transition(image_calls, s->image, call)) return LUM_E_PAGE_STATE;
        int status = write_page_data(e, data, count, last, written);
        // Durable mode: the file is on the device when its last write returns.
        if (status == 0 && last) status = file_barrier(&e->file);
        return status;
    }
    // A page taken away, or one already whole and listed, takes no more
    // data: a new lumputi begins a page again.
    if (!s || !find_transition(dcx_calls, s->dcx_page, call)) return LUM_E_PAGE_STATE;
    if (int status = write_page_data(e, data, count, last, written)) return dcx_drop_page(e, status);
    if (last) {
        if (int status = dcx_list_page(e)) {
            *written = 0;
            return status;
        }
    }
    return 0;
}

namespace {
// After an image's last rows: the palette trailer right after them. A DCX
// page is the file's end already; a PCX file is cut after the image (an
// image written over a longer one keeps none of its bytes) and its next
// image starts again after the header.
int end_image(fct_entry *e, bool trailer) {
    auto *s = static_cast<raster_state *>(e->state);
    const bool dcx = e->format == LUM_FORMAT_DCX;
    uint64_t end = 0;
    {
        named_lock hold(MTX_WRITEPOS);
        end = dcx ? e->file.size : s->write_pos;
    }
    if (trailer) {
        const uint8_t mark = PCX_PALETTE_MARK;
        if (int status = file_write_at(&e->file, end, &mark, 1)) return status;
        if (int status = file_write_at(&e->file, end + 1, e->info.colour.palette.colormap_buf, PCX_PALETTE_BYTES))
            return status;
        end += 1 + PCX_PALETTE_BYTES;
    }
    if (dcx) return 0;
    if (int status = file_truncate(&e->file, end)) return status;
    named_lock hold(MTX_WRITEPOS);
    s->write_pos = PCX_HEADER_BYTES;
    s->rows_written = 0;
    return 0;
}

int write_rows(fct_entry *e, const void *data, uint32_t count, int8_t last, int32_t *written) {
    *written = 0;
    const image_info &info = e->info;
    const bool dcx = e->format == LUM_FORMAT_DCX;
    // Bytes per line is a 16-bit field; lines up to 65535 bytes are taken.
    const uint32_t bpl = info.aux_flags & 0xFFFF;
    if (bpl == 0) return LUM_E_UNSUPPORTED_IMAGE;
    const uint32_t bits = depth_of(info);
    pcx_layout l{};
    if (int status = layout_for(bits, info.width, &l)) return status;
    const uint32_t rows = count / bpl;
    if (rows == 0) return LUM_E_BYTE_COUNT;
    auto *state = static_cast<raster_state *>(e->state);
    // count is rows x bytes per line, whatever the source row's length; more
    // rows than the header's height would be read past the caller's buffer
    // and coded after the page's end.
    if (rows > state->height - state->rows_written) return LUM_E_BYTE_COUNT;
    const uint32_t s = count / rows;
    const uint32_t width = info.width;
    // The source row of a 4-bit or 24-bit page is longer than bpl: two
    // pixels a byte, or three bytes a pixel.
    const uint32_t z = (width + 1) / 2 > s ? (width + 1) / 2 : s;

    if (!state->stage) {
        state->stage = static_cast<uint8_t *>(mem_alloc(PCX_STAGE_BYTES, 1));
        if (!state->stage) return mem_failure();
    }
    const bool split = bits == 24 || (bits >= 2 && bits <= 4);
    const uint32_t plane_bytes = bits == 24 ? s : (z > bpl ? z : bpl);
    mem_ptr<uint8_t> plane(split ? static_cast<uint8_t *>(mem_alloc(plane_bytes, 1)) : nullptr);
    if (split && !plane) return mem_failure();
    pcx_stage st{e, dcx, state->stage, 0, 0};

    const auto *src = static_cast<const uint8_t *>(data);
    for (uint32_t r = 0; r < rows; r++) {
        int status = 0;
        if (bits == 1 || (bits >= 5 && bits <= 8)) {
            status = stage_row(&st, src, bpl);
            src += s;
        } else if (bits == 24) {
            for (uint32_t c = 0; c < 3 && status == 0; c++) {
                uint8_t *p = plane.get();
                for (uint32_t j = 0; j < s; j++) p[j] = src[3 * j + c];
                status = stage_row(&st, p, bpl < s ? bpl : s);
            }
            src += 3 * s;
        } else {
            for (uint32_t bit = 0; bit < bits && status == 0; bit++) {
                uint8_t *p = plane.get();
                std::memset(p, 0, plane_bytes);
                for (uint32_t j = 0; j < width; j++) {
                    const uint8_t v = (j & 1) ? src[j / 2] & 0x0F : src[j / 2] >> 4;
                    if (v & (1u << bit)) p[j / 8] |= uint8_t(0x80 >> (j % 8));
                }
                status = stage_row(&st, p, bpl);
            }
            src += z;
        }
        if (status) return status;
    }
    if (int status = pcx_flush(&st)) return status;
    state->rows_written += rows;
    if (last)
        if (int status = end_image(e, bits >= 5 && bits <= 8)) return status;
    *written = int32_t(st.total + (last && bits >= 5 && bits <= 8 ? 1 + PCX_PALETTE_BYTES : 0));
    return 0;
}

}  // namespace

}  // namespace lum
