// lumopts: error retrieval, the version, per-descriptor flags, strip counts
// and the auxiliary data streams of TIFF pages.
#include <cerrno>
#include <cstring>

#include "frame/fct.h"
#include "frame/record.h"
#include "platform/io.h"
#include "platform/mem.h"
#include "tiff/tiff_write.h"

namespace lum {

namespace {

constexpr int32_t LAST_CODE = 22;

// Width in bytes of one stored strip byte count.
int count_width(fct_entry *e, uint16_t *width) {
    if (e->format == LUM_FORMAT_BLOCK) {
        *width = 4;
    } else if (e->format == LUM_FORMAT_TIFF) {
        // Without a described page there are no counts to measure.
        if (!e->tiff.strip_byte_counts) return fct_fail(e, LUM_E_PAGE_NUMBER);
        *width = e->tiff.strip_byte_counts->type == 3 ? 2 : 4;
    }
    return 0;
}

int strip_counts(fct_entry *e, lum_strip_counts_data *data) {
    if (e->format == LUM_FORMAT_BLOCK) {
        *static_cast<uint32_t *>(data->buffer) = e->info.width / 8 * e->info.height;
    } else if (e->format == LUM_FORMAT_TIFF) {
        const tiff_array *counts = e->tiff.strip_byte_counts;
        if (!counts || !counts->values) return fct_fail(e, LUM_E_PAGE_NUMBER);
        // Never more entries than the page has.
        uint32_t n = data->count < counts->count ? data->count : counts->count;
        std::memcpy(data->buffer, counts->values, size_t(n) * (counts->type == 3 ? 2 : 4));
    }
    return 0;
}

struct stream_ref {
    uint32_t count;
    uint32_t offset;
};

stream_ref stream_of(const fct_entry *e, int32_t code) {
    if (code == LUM_OPT_AUX2_QUERY || code == LUM_OPT_AUX2_READ)
        return {e->tiff.aux2_count, e->tiff.aux2_offset};
    return {e->tiff.aux1_count, e->tiff.aux1_offset};
}

uint32_t stream_base(const fct_entry *e) {
    return e->tiff.relative_offsets == 1 ? e->tiff.header_base : 0;
}

int stream_read(fct_entry *e, int32_t code, lum_stream_read_data *data) {
    stream_ref s = stream_of(e, code);
    uint32_t offset = data->offset < s.count ? data->offset : s.count;
    uint32_t n = s.count - offset < data->count ? s.count - offset : data->count;
    if (n == 0) {
        data->count = 0;
        return 0;
    }
    uint64_t pos = uint64_t(s.offset) + offset + stream_base(e);
    if (pos > IO_MAX_OFFSET) return fct_fail(e, LUM_E_SEEK_RANGE);
    if (io_seek_to(e->file.handle, uint32_t(pos)) < 0) return fct_fail(e, errno);
    int32_t got = io_read(e->file.handle, data->buffer, n);
    if (got <= 0) return fct_fail(e, got < 0 ? errno : LUM_E_BYTE_COUNT);
    data->count = uint32_t(got);
    return 0;
}

int perform(fct_entry *e, int32_t code, void *data) {
    if (e->format == LUM_FORMAT_TIFF &&
        (code == LUM_OPT_ROW_COUNT || code == LUM_OPT_BYTE_ORDER || code == LUM_OPT_AUX1_APPEND ||
         code == LUM_OPT_AUX2_APPEND)) {
        int status = tiff_write_option(e, code, data);
        return status ? fct_fail(e, status) : 0;
    }
    switch (code) {
    case LUM_OPT_STRIP_READ:
        e->strip_read_mode() = 1;
        return 0;
    case LUM_OPT_MULTI_STRIP_WRITE:
        if (e->write_state != 0 && !(e->write_state & 2)) return fct_fail(e, EACCES);
        e->multi_strip_write() = 1;
        return 0;
    case LUM_OPT_REORDER_A:
    case LUM_OPT_REORDER_B:
    case LUM_OPT_REORDER_LIST:
    case LUM_OPT_MOVE_PAGE:
        // Reordering and moving pages come with page management.
        return fct_fail(e, LUM_E_NOT_SUPPORTED);
    case LUM_OPT_CHUNK_SIZE:
        if (!data) return fct_fail(e, LUM_E_OPTION);
        // The size is for page tables rebuilt by page management.
        return fct_fail(e, LUM_E_NOT_SUPPORTED);
    case LUM_OPT_ROW_COUNT: {
        if (!(e->page_state() & 1)) return 0;
        if (!data) return fct_fail(e, LUM_E_OPTION);
        if (*static_cast<uint32_t *>(data) == 0) return fct_fail(e, EINVAL);
        return 0;
    }
    case LUM_OPT_COUNT_WIDTH:
        if (!data) return fct_fail(e, LUM_E_OPTION);
        return count_width(e, static_cast<uint16_t *>(data));
    case LUM_OPT_STRIP_COUNTS:
        if (!data) return fct_fail(e, LUM_E_OPTION);
        return strip_counts(e, static_cast<lum_strip_counts_data *>(data));
    case LUM_OPT_BYTE_ORDER:
        if (!data) return fct_fail(e, LUM_E_OPTION);
        e->write_byte_order = *static_cast<uint16_t *>(data);
        return 0;
    case LUM_OPT_AUX2_QUERY:
    case LUM_OPT_AUX1_QUERY: {
        if (!data) return fct_fail(e, LUM_E_OPTION);
        if (e->format != LUM_FORMAT_TIFF) return fct_fail(e, LUM_E_NOT_SUPPORTED);
        stream_ref s = stream_of(e, code);
        auto *q = static_cast<lum_stream_query_data *>(data);
        q->count = s.count;
        q->offset = s.offset + stream_base(e);
        return 0;
    }
    case LUM_OPT_AUX2_READ:
    case LUM_OPT_AUX1_READ:
        if (!data) return fct_fail(e, LUM_E_OPTION);
        if (e->format != LUM_FORMAT_TIFF) return fct_fail(e, LUM_E_NOT_SUPPORTED);
        return stream_read(e, code, static_cast<lum_stream_read_data *>(data));
    case LUM_OPT_AUX2_APPEND:
    case LUM_OPT_AUX1_APPEND:
        // Streams are appended while a TIFF page is written.
        return fct_fail(e, LUM_E_NOT_SUPPORTED);
    default:
        return fct_fail(e, LUM_E_OPTION);
    }
}

}  // namespace

}  // namespace lum

using namespace lum;

extern "C" LUM_API int lumopts(int descriptor, int32_t action, int32_t code, void *data) {
    int previous = errno;
    errno = 0;
    if (code == LUM_OPT_VERSION) {
        if (!data) return -1;
        *static_cast<int32_t *>(data) = LUM_VERSION;
        return 0;
    }
    if (code == LUM_OPT_ERROR && descriptor < 0) descriptor = -descriptor;
    fct_entry *e = fct_lookup(descriptor);
    if (!e) {
        if (code != LUM_OPT_ERROR) return -1;
        if (data) *static_cast<int32_t *>(data) = previous;
        errno = 0;
        return 0;
    }
    if (code == LUM_OPT_ERROR) {
        if (data) *static_cast<int32_t *>(data) = e->last_error;
        if (e->file.handle == -1) {
            release_record(e);
            fct_release(descriptor);
        }
        return 0;
    }
    if (action == 0) {
        if (code < 1 || code > LAST_CODE) return fct_fail(e, LUM_E_OPTION);
        e->options[code] = 0;
        return 0;
    }
    if (action != 1) return fct_fail(e, LUM_E_ACTION);
    return perform(e, code, data);
}
