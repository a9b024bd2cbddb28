// Old-style JPEG pages: the interchange stream's header is measured and loaded
// into the page's jpeg_info, and a strip that holds the whole stream is moved
// to start at the scan, so that the caller gets header and scan apart.
#include <cerrno>
#include <cstring>

#include "platform/bytes.h"
#include "platform/mem.h"
#include "tiff/tag_context.h"
#include "tiff/tiff.h"

namespace lum {
namespace {

constexpr uint8_t MARKER = 0xFF;
constexpr uint8_t SOS = 0xDA;

jpeg_info *page_block(tag_context &c) { return c.block; }

// The page's block, made when absent.
jpeg_info *need_block(tag_context &c, bool *created) {
    *created = false;
    if (c.block) return c.block;
    auto *b = static_cast<jpeg_info *>(mem_alloc(1, sizeof(jpeg_info)));
    if (!b) return nullptr;
    c.block = b;
    *created = true;
    return b;
}

// n bytes of the stream at pos: 0 or the code.
int read_stream(tag_context &c, uint64_t pos, void *buffer, uint32_t n) {
    if (pos > 0xFFFFFFFFu) return LUM_E_SEEK_RANGE;
    return read_tag_values(c.e, TIFF_BYTE, n, uint32_t(pos), c.byte_order, buffer, n);
}

// Moves the single strip, which starts inside the interchange stream, back to
// the stream's SOS marker found within its first n bytes. The header length,
// or -1.
int64_t find_scan_start(tag_context &c, jpeg_info *b, uint32_t n) {
    if (n == 0 || n > c.e->file.size) return -1;
    mem_ptr<uint8_t> bytes(static_cast<uint8_t *>(mem_alloc(n, 1)));
    if (!bytes) return -1;
    if (read_stream(c, b->interchange_offset, bytes.get(), n)) return -1;
    uint32_t i = 0;
    while (i + 1 < n && !(bytes.get()[i] == MARKER && bytes.get()[i + 1] == SOS)) i++;
    if (i + 1 >= n) return -1;
    tiff_array *offsets = c.offsets;
    tiff_array *counts = c.counts;
    if (!offsets || !counts) return -1;
    uint64_t moved = c.relative(b->interchange_offset) + i;
    uint64_t old = offsets->at(0);
    if (moved > old) return -1;
    offsets->set(0, moved);
    counts->set(0, counts->at(0) + (old - moved));
    c.info->max_strip_bytes = uint32_t(counts->at(0));
    b->interchange_length = i;
    return i;
}

// A measured header wins over the length tag, which can only show that
// the strip starts inside the stream, past the scan's marker: the strip
// then goes back to the marker, the header stays. The scan start is the
// one the segment walk found: a byte search could stop at FF DA inside an
// APPn or COM segment.
void strip_to_scan(tag_context &c) {
    if (c.count_count == 1 && c.scan_found && c.offsets && c.counts) {
        uint64_t scan = c.relative(c.scan_pos);
        uint64_t old = c.offsets->at(0);
        if (scan < old) {
            c.offsets->set(0, scan);
            c.counts->set(0, c.counts->at(0) + (old - scan));
            c.total = c.info->max_strip_bytes = uint32_t(c.counts->at(0));
        }
    }
}

// The header's bytes into the block. A header that is empty or longer than
// the file is not there.
int load_header(tag_context &c, jpeg_info *b, uint32_t header_length) {
    if (header_length == 0 || header_length > c.e->file.size) {
        jpeg_drop_block(c);
        return LUM_E_UNSUPPORTED_IMAGE;
    }
    b->header_length = header_length;
    if (b->header) mem_free(b->header);
    b->header = static_cast<uint8_t *>(mem_alloc(header_length, 1));
    if (!b->header) {
        int code = mem_failure();
        jpeg_drop_block(c);
        return code;
    }
    if (int status = read_stream(c, b->interchange_offset, b->header, header_length)) {
        jpeg_drop_block(c);
        return status;
    }
    c.header_placed = true;
    c.interchange_seen = true;
    return 0;
}

// Places the header of a stream of the given length: where the scan starts,
// how long the header is, and its bytes in the block.
int place_header(tag_context &c, uint32_t length) {
    jpeg_info *b = page_block(c);
    // Without JPEGProc or JPEGInterchangeFormat there is no block to fill.
    if (!b) return 0;
    if (b->interchange_length != 0) return 0;
    // The header is placed from the strips: without byte counts there is
    // nothing to place it by.
    if (c.missing_counts) {
        jpeg_drop_block(c);
        return LUM_E_UNSUPPORTED_IMAGE;
    }
    const tiff_array *offsets = c.offsets;
    const tiff_array *counts = c.counts;
    if (!counts || (counts->type != TIFF_SHORT && counts->type != TIFF_LONG) ||
        (offsets && offsets->type != TIFF_SHORT && offsets->type != TIFF_LONG)) {
        jpeg_drop_block(c);
        return LUM_E_STRIP_TYPE;
    }
    uint64_t start = c.relative(b->interchange_offset);
    uint64_t end = start + length;
    bool inside = false;
    for (uint32_t i = 0; offsets && i < c.count_count; i++) {
        uint64_t o = offsets->at(i);
        if (o > start && o < end) inside = true;
    }
    if (c.header_placed) {
        if (inside) strip_to_scan(c);
        return 0;
    }
    uint32_t header_length = length;
    if (inside) {
        uint32_t before_scan = length > c.total ? length - c.total : 0;
        if (c.count_count == 1) {
            int64_t found = find_scan_start(c, b, before_scan);
            if (found < 0) {
                jpeg_drop_block(c);
                return LUM_E_UNSUPPORTED_IMAGE;
            }
            header_length = uint32_t(found);
            c.total = c.info->max_strip_bytes;
        } else {
            header_length = before_scan;
        }
    }
    return load_header(c, b, header_length);
}

int on_proc(tag_context &c, const tiff_entry &t) {
    c.info->compression = LUM_COMP_JPEG;
    bool created;
    jpeg_info *b = need_block(c, &created);
    if (!b) return mem_failure();
    b->interchange_length = 0;
    b->process = entry_value(t);
    // Only baseline JPEG is served.
    if (b->process != 1) {
        jpeg_drop_block(c);
        return LUM_E_UNSUPPORTED_IMAGE;
    }
    return 0;
}

bool marker_alone(uint8_t m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD9); }

int on_interchange(tag_context &c, const tiff_entry &t) {
    c.info->compression = LUM_COMP_JPEG;
    bool created;
    jpeg_info *b = need_block(c, &created);
    if (!b) return mem_failure();
    if (created) b->process = 1;
    // The record holds the stream's place in 32 bits: a BigTIFF stream past
    // 4 GiB is refused rather than given a wrong place.
    if (t.value > 0xFFFFFFFFu) return EFBIG;
    uint32_t value = entry_value(t);
    b->interchange_offset = value;
    c.interchange_seen = true;
    // Walk the stream's markers to its SOS; every segment must lie within the
    // file, so the walk never leaves it.
    uint64_t p = value;
    uint64_t length = 0;
    for (;;) {
        uint8_t m[2] = {};
        bool got = read_stream(c, p, m, 2) == 0;
        p += 2;
        if (!got || m[0] != MARKER || m[1] == 0x00 || m[1] == MARKER) {
            length = p - value - 2;
            break;
        }
        if (marker_alone(m[1])) continue;
        if (m[1] == SOS) {
            length = p - value - 2;
            uint64_t sos = p - 2;
            c.scan_found = sos <= 0xFFFFFFFFu;
            c.scan_pos = uint32_t(sos);
            tiff_array *offsets = c.offsets;
            tiff_array *counts = c.counts;
            // The strip holds the whole stream: it now starts at the scan.
            if (c.count_count == 1 && offsets && counts && offsets->at(0) == c.relative(value)) {
                uint32_t cut = uint32_t(sos - value);
                offsets->set(0, c.relative(uint32_t(sos)));
                counts->set(0, counts->at(0) > cut ? counts->at(0) - cut : 0);
                // The header is handed out apart: the page's data is the scan.
                c.total = c.info->max_strip_bytes = uint32_t(counts->at(0));
            }
            break;
        }
        uint8_t l[2] = {}, last = 0;
        uint32_t segment = 0;
        bool whole = read_stream(c, p, l, 2) == 0;
        if (whole) {
            segment = byte_view(l, 2, true).u16();
            whole = p + segment >= 1 && read_stream(c, p + segment - 1, &last, 1) == 0;
        }
        if (!whole) {
            length = p - value - 2;
            break;
        }
        p += segment;
    }
    if (length == 0 || length > 0xFFFFFFFFu) return LUM_E_UNSUPPORTED_IMAGE;
    return place_header(c, uint32_t(length));
}

int on_length(tag_context &c, const tiff_entry &t) { return place_header(c, entry_value(t)); }

int on_restart_interval(tag_context &c, const tiff_entry &t) {
    if (jpeg_info *b = page_block(c)) b->restart_interval = entry_value(t);
    return 0;
}

// Tables outside an interchange stream are the new-style layout, which the
// page cannot be described with.
int on_tables(tag_context &c, const tiff_entry &) {
    if (c.interchange_seen) return 0;
    jpeg_drop_block(c);
    return LUM_E_UNSUPPORTED_IMAGE;
}

int on_subsampling(tag_context &c, const tiff_entry &t) {
    if (jpeg_info *b = page_block(c)) {
        b->interchange_length = 0;
        b->options = entry_value(t);
    }
    return 0;
}

}  // namespace

void jpeg_drop_block(tag_context &c) {
    jpeg_info *b = c.block;
    if (!b) return;
    if (b->header) mem_free(b->header);
    mem_free(b);
    c.block = nullptr;
}

int jpeg_tag(tag_context &c, const tiff_entry &t) {
    switch (t.tag) {
    case TAG_JPEG_PROC: return on_proc(c, t);
    case TAG_JPEG_STREAM: return on_interchange(c, t);
    case TAG_JPEG_LENGTH: return on_length(c, t);
    case TAG_JPEG_RESTART_INTERVAL: return on_restart_interval(c, t);
    case TAG_JPEG_QTABLES:
    case TAG_JPEG_DCTABLES:
    case TAG_JPEG_ACTABLES: return on_tables(c, t);
    case TAG_YCBCR_SUBSAMPLING: return on_subsampling(c, t);
    default: return 0;
    }
}

int jpeg_options_from_comment(uint32_t *options_out, const image_info *info) {
    static const uint8_t signature[4] = {'K', 'O', 'V', 'A'};
    jpeg_info *b = info->compression == LUM_COMP_JPEG ? info->compression_param.jpeg : nullptr;
    uint32_t options = 0;
    const uint8_t *h = b ? b->header : nullptr;
    uint32_t n = h ? (b->header_length & 0xFFFF) : 0;
    byte_view v(h, n, true);
    while (v.has(1)) {
        if (v.u8() != MARKER) continue;
        if (!v.has(1) || v.u8() != 0xFE) continue;
        if (!v.has(2)) break;
        if (v.u16() != 8) continue;
        uint32_t k = 0;
        while (k < 4 && v.has(1) && v.u8_at(v.pos()) == signature[k]) {
            v.skip(1);
            k++;
        }
        // A differing byte is looked at again: it may open the next marker.
        if (k < 4) continue;
        if (!v.has(2)) break;
        uint32_t q = v.u8(), s = v.u8() & 7u;
        uint32_t code = s == 1 ? 2 : s == 2 ? 1 : s == 4 ? 0 : s;
        options = code * 16384 + (q & 0x7F) * 129;
        break;
    }
    if (b) b->options = options;
    if (options_out) *options_out = options;
    return 0;
}

}  // namespace lum
