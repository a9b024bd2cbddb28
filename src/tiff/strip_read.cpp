// Handing out a page's stored data: the caller's byte range is mapped onto
// the page's strips (page mode) or taken from one strip (strip mode).
#include <algorithm>
#include <cerrno>

#include "platform/io.h"
#include "tiff/tiff.h"
#include "tiff/tiff_internal.h"

namespace lum {
namespace {

// Reads of one strip that may leave the request unfinished.
constexpr int MAX_STRIP_READS = 27;

bool usable(const tiff_array *a) { return a && (a->type == TIFF_SHORT || a->type == TIFF_LONG); }

uint32_t clamp32(uint64_t v) { return uint32_t(std::min<uint64_t>(v, 0xFFFFFFFFu)); }

}  // namespace

int64_t expected_strip_size(const fct_entry *e, uint32_t strip) {
    const image_info &info = e->info;
    uint64_t planes = std::max<uint16_t>(e->tiff.planes, 1);
    // A plane's strips hold one sample each.
    uint64_t samples = planes > 1 ? 1 : info.samples_per_pixel;
    uint64_t row_bytes = (uint64_t(info.width) * info.bits_per_sample[0] * samples + 7) / 8;
    uint64_t strips = info.strip_count;
    if (strips <= planes) return clamp32(uint64_t(info.height) * row_bytes);
    if (info.rows_per_strip == 0) {
        errno = LUM_E_ROWS_PER_STRIP;
        return -1;
    }
    uint64_t per_plane = std::max<uint64_t>(strips / planes, 1);
    uint64_t j = strip % per_plane;
    uint64_t rows = info.rows_per_strip;
    if (j == per_plane - 1) {
        uint64_t before = j * rows;
        rows = before < info.height ? info.height - before : 0;
    }
    return clamp32(rows * row_bytes);
}

int32_t read_tiff_strips(fct_entry *e, void *buffer, uint32_t start, uint32_t length,
                         int32_t *remaining_out, uint16_t number) {
    tiff_array *offsets = e->tiff.strip_offsets;
    tiff_array *counts = e->tiff.strip_byte_counts;
    if (!usable(offsets) || !usable(counts)) {
        errno = LUM_E_STRIP_TYPE;
        return -1;
    }
    bool strip_mode = e->strip_read_mode() != 0;
    // Only strips with both an offset and a byte count can be read.
    uint32_t strips = std::min({e->info.strip_count, offsets->count, counts->count});
    uint32_t size_of_file = e->file.size;
    auto strip_size = [&](uint32_t i, bool expected) -> int64_t {
        uint32_t n = counts->at(i);
        return expected ? expected_strip_size(e, i) : n;
    };

    uint32_t first = 0, into = start;
    int64_t single_size = -1;
    if (strip_mode) {
        // A strip number past the page's strips names no strip.
        if (number >= strips) {
            errno = LUM_E_PAGE_RANGE;
            return -1;
        }
        first = number;
    } else {
        if (strips == 1) {
            // A page of one strip always runs to the end of the file.
            uint32_t o = offsets->at(0);
            uint32_t to_end = o < size_of_file ? size_of_file - o : 0;
            if (counts->at(0) != to_end &&
                (counts->type == TIFF_LONG || to_end <= 0xFFFF))
                counts->set(0, to_end);
            single_size = to_end;
        }
        bool by_expected = counts->at(0) == 0 && single_size != 0;
        uint64_t sum = 0;
        uint32_t i = 0;
        for (; i < strips; i++) {
            int64_t n = single_size >= 0 ? single_size : strip_size(i, by_expected);
            if (n < 0) return -1;
            if (sum + uint64_t(n) > start) break;
            sum += uint64_t(n);
        }
        if (i == strips) {
            errno = LUM_E_START_OFFSET;
            return -1;
        }
        first = i;
        into = uint32_t(start - sum);
    }

    auto *out = static_cast<uint8_t *>(buffer);
    uint32_t copied = 0;
    int64_t size = 0;
    auto remaining = [&](uint32_t of_strip) -> int32_t {
        if (strip_mode) return int32_t(size - of_strip);
        return int32_t(int64_t(e->data_size) - copied - start);
    };
    uint32_t last = strip_mode ? first : strips - 1;
    for (uint32_t i = first; i <= last; i++) {
        int64_t full = single_size >= 0 ? single_size
                       : counts->at(i) ? int64_t(counts->at(i))
                                       : expected_strip_size(e, i);
        if (full < 0) return -1;
        uint32_t skip = i == first ? into : 0;
        // A start at or past the end of the strip named in strip mode
        // addresses nothing.
        if (full <= int64_t(skip) && strip_mode) {
            errno = LUM_E_START_OFFSET;
            return -1;
        }
        size = full > int64_t(skip) ? full - skip : 0;
        if (remaining_out) *remaining_out = int32_t(size);
        uint64_t pos = uint64_t(offsets->at(i)) + skip;
        if (pos > 0xFFFFFFFFu) {
            errno = LUM_E_SEEK_RANGE;
            return -1;
        }
        if (io_seek_to(e->file.handle, uint32_t(pos)) < 0) return -1;
        uint32_t from_strip = 0;
        int partial = 0;
        while (from_strip < size && copied < length) {
            uint32_t want = uint32_t(std::min<int64_t>(size - from_strip, length - copied));
            int32_t got = io_read(e->file.handle, out + copied, want);
            if (got <= 0) {
                errno = LUM_E_NO_SUBFILE;
                return -1;
            }
            copied += uint32_t(got);
            from_strip += uint32_t(got);
            if (copied == length) {
                if (remaining_out) *remaining_out = remaining(from_strip);
                return int32_t(copied);
            }
            if (++partial >= MAX_STRIP_READS) {
                errno = EIO;
                return -1;
            }
        }
        if (remaining_out) *remaining_out = remaining(from_strip);
    }
    if (!strip_mode && strips > 1) {
        errno = LUM_E_SHORT_STRIPS;
        return -1;
    }
    return int32_t(copied);
}

}  // namespace lum
