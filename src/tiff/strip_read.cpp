// Handing out a page's stored data: the caller's byte range is mapped onto
// the page's strips (page mode) or taken from one strip (strip mode).
#include <algorithm>

#include "tiff/tiff.h"
#include "platform/bytes.h"
#include "tiff/tiff_internal.h"

namespace lum {
namespace {

bool usable(const tiff_array *a) {
    return a && (a->type == TIFF_SHORT || a->type == TIFF_LONG || a->type == TIFF_LONG8);
}

uint32_t clamp32(uint64_t v) { return uint32_t(std::min<uint64_t>(v, 0xFFFFFFFFu)); }

}  // namespace

int expected_strip_size(const fct_entry *e, uint32_t strip, int64_t *size) {
    const image_info &info = e->info;
    uint64_t planes = std::max<uint16_t>(tiff_of(e)->planes, 1);
    // A plane's strips hold one sample each.
    uint64_t samples = planes > 1 ? 1 : info.samples_per_pixel;
    uint64_t row_bytes = (uint64_t(info.width) * info.bits_per_sample[0] * samples + 7) / 8;
    uint64_t strips = info.strip_count;
    if (strips <= planes) {
        *size = clamp32(uint64_t(info.height) * row_bytes);
        return 0;
    }
    if (info.rows_per_strip == 0) return LUM_E_ROWS_PER_STRIP;
    uint64_t per_plane = std::max<uint64_t>(strips / planes, 1);
    uint64_t j = strip % per_plane;
    uint64_t rows = info.rows_per_strip;
    if (j == per_plane - 1) {
        uint64_t before = j * rows;
        rows = before < info.height ? info.height - before : 0;
    }
    *size = clamp32(rows * row_bytes);
    return 0;
}

namespace {

// The current page's strips as the reader hands them out.
struct strip_source {
    fct_entry *e;
    const tiff_array *offsets;
    const tiff_array *counts;
    bool strip_mode = false;
    uint32_t strips = 0;
    int64_t single_size = -1;
    bool by_expected = false;

    // The stored size of strip i: its byte count, or what its rows need
    // when the counts are 0.
    int stored_size(uint32_t i, int64_t *n) const {
        if (single_size >= 0) {
            *n = single_size;
            return 0;
        }
        if (!by_expected) {
            *n = int64_t(counts->at(i));
            return 0;
        }
        return expected_strip_size(e, i, n);
    }
    // The size of strip i the copy runs to: a count of 0 takes what the
    // strip's rows need.
    int full_size(uint32_t i, int64_t *n) const {
        *n = 0;
        if (single_size >= 0) *n = single_size;
        else if (counts->at(i)) *n = int64_t(counts->at(i));
        else return expected_strip_size(e, i, n);
        return 0;
    }
};

void measure_strips(strip_source &src, bool strip_mode) {
    fct_entry *e = src.e;
    src.strip_mode = strip_mode;
    // Only strips with both an offset and a byte count can be read.
    src.strips = std::min({e->info.strip_count, src.offsets->count, src.counts->count});
    // A classic file's offsets reach its first 4 GiB only.
    uint64_t size_of_file = tiff_of(e)->bigtiff ? e->file.size : file_reach32(&e->file);
    // A page of one strip always runs to the end of the file in page mode;
    // the description keeps the strip's own byte count.
    if (!src.strip_mode && src.strips == 1) {
        uint64_t o = src.offsets->at(0);
        src.single_size = o < size_of_file ? int64_t(clamp32(size_of_file - o)) : 0;
    }
    src.by_expected = src.counts->at(0) == 0 && src.single_size != 0;
}

struct strip_start {
    uint32_t first;  // the strip
    uint32_t into;   // bytes into it
};

// Where the caller's start lies: the strip named in strip mode, else the
// strip whose bytes hold it in the page.
int locate_start(const strip_source &src, uint32_t start, uint16_t number, strip_start *at) {
    at->into = start;
    if (src.strip_mode) {
        // A strip number past the page's strips names no strip.
        if (number >= src.strips) return LUM_E_PAGE_RANGE;
        at->first = number;
        return 0;
    }
    uint64_t sum = 0;
    uint32_t i = 0;
    for (; i < src.strips; i++) {
        int64_t n = 0;
        if (int status = src.stored_size(i, &n)) return status;
        if (sum + uint64_t(n) > start) break;
        sum += uint64_t(n);
    }
    if (i == src.strips) return LUM_E_START_OFFSET;
    at->first = i;
    at->into = uint32_t(start - sum);
    return 0;
}

// The strips from the start on into out, up to length bytes: one strip in
// strip mode, else to the page's end.
int copy_strips(const strip_source &src, strip_start at, uint8_t *out, uint32_t start,
                uint32_t length, int32_t *remaining_out, int32_t *got_out) {
    fct_entry *e = src.e;
    bool strip_mode = src.strip_mode;
    uint32_t first = at.first, into = at.into;
    uint32_t copied = 0;
    int64_t size = 0;
    auto remaining = [&](uint32_t of_strip) -> int32_t {
        if (strip_mode) return int32_t(size - of_strip);
        return int32_t(int64_t(e->data_size) - copied - start);
    };
    uint32_t last = strip_mode ? first : src.strips - 1;
    for (uint32_t i = first; i <= last; i++) {
        int64_t full = 0;
        if (int status = src.full_size(i, &full)) return status;
        uint32_t skip = i == first ? into : 0;
        // A start at or past the end of the strip named in strip mode
        // addresses nothing.
        if (full <= int64_t(skip) && strip_mode) return LUM_E_START_OFFSET;
        size = full > int64_t(skip) ? full - skip : 0;
        if (remaining_out) *remaining_out = int32_t(size);
        uint64_t pos = src.offsets->at(i) + skip;
        if (!tiff_of(e)->bigtiff && pos > 0xFFFFFFFFu) return LUM_E_SEEK_RANGE;
        uint32_t want = uint32_t(std::min<int64_t>(size, length - copied));
        if (want == 0) continue;
        uint32_t got = 0;
        if (int status = file_read_at(&e->file, pos, out + copied, want, &got))
            return status;
        // A strip cut short by the end of the file.
        if (got < want) return LUM_E_NO_SUBFILE;
        copied += got;
        if (copied == length) {
            if (remaining_out) *remaining_out = remaining(got);
            *got_out = int32_t(copied);
            return 0;
        }
        if (remaining_out) *remaining_out = remaining(got);
    }
    if (!strip_mode && src.strips > 1) return LUM_E_SHORT_STRIPS;
    *got_out = int32_t(copied);
    return 0;
}

}  // namespace

int read_tiff_strips(fct_entry *e, void *buffer, uint32_t start, uint32_t length,
                     int32_t *remaining_out, uint16_t number, int32_t *got_out) {
    const tiff_read_state *s = tiff_of(e);
    strip_source src{e, s->strip_offsets, s->strip_byte_counts};
    if (!usable(src.offsets) || !usable(src.counts)) return LUM_E_STRIP_TYPE;
    measure_strips(src, e->strip_read_mode() != 0);
    strip_start at{};
    if (int status = locate_start(src, start, number, &at)) return status;
    return copy_strips(src, at, static_cast<uint8_t *>(buffer), start, length, remaining_out,
                       got_out);
}

int tiff_stored_range(fct_entry *e, uint32_t strip, file_piece *out) {
    const tiff_read_state *s = tiff_of(e);
    strip_source src{e, s->strip_offsets, s->strip_byte_counts};
    if (!usable(src.offsets) || !usable(src.counts)) return LUM_E_STRIP_TYPE;
    measure_strips(src, true);
    if (strip >= src.strips) return LUM_E_PAGE_RANGE;
    int64_t n = 0;
    if (int status = src.full_size(strip, &n)) return status;
    uint64_t pos = src.offsets->at(strip);
    // A strip the file cuts short is read, and refused, as lumread would.
    if (pos + uint64_t(n) > e->file.size) return LUM_E_NOT_SUPPORTED;
    out->pos = uint32_t(pos);
    out->length = uint32_t(n);
    return 0;
}

}  // namespace lum
