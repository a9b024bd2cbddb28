// lumopts: error retrieval, the version and per-descriptor flags here; strip
// counts and the auxiliary data streams through the format's operations.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "frame/fct.h"
#include "frame/format_ops.h"
#include "frame/page_steps.h"
#include "frame/record.h"

namespace lum {

namespace {

constexpr int32_t LAST_CODE = 28;

bool format_code(int32_t code) {
    switch (code) {
    case LUM_OPT_COUNT_WIDTH:
    case LUM_OPT_STRIP_COUNTS:
    case LUM_OPT_AUX2_QUERY:
    case LUM_OPT_AUX2_READ:
    case LUM_OPT_AUX2_APPEND:
    case LUM_OPT_AUX1_QUERY:
    case LUM_OPT_AUX1_READ:
    case LUM_OPT_AUX1_APPEND:
    case LUM_OPT_TIFF_COMPRESSION:
    case LUM_OPT_TAGS_READ:
    case LUM_OPT_TAGS_WRITE:
    case LUM_OPT_TILE_LAYOUT: return true;
    default: return false;
    }
}

int perform(fct_entry *e, int32_t code, void *data) {
    switch (code) {
    case LUM_OPT_STRIP_READ:
        e->strip_read_mode() = 1;
        return 0;
    case LUM_OPT_CARRY_ALL:
        e->carry_all() = 1;
        return 0;
    case LUM_OPT_MULTI_STRIP_WRITE: {
        // The writer says whether the page it is writing may still be cut
        // otherwise; a format without a say takes the setting.
        int status = e->ops->option ? e->ops->option(e, code, data) : LUM_E_NOT_SUPPORTED;
        if (status && status != LUM_E_NOT_SUPPORTED) return fct_fail(e, status);
        e->multi_strip_write() = 1;
        return 0;
    }
    case LUM_OPT_REORDER_A:
    case LUM_OPT_REORDER_B:
    case LUM_OPT_REORDER_LIST:
    case LUM_OPT_MOVE_PAGE: {
        // The format turns the request into its moves (frame/move_list.h).
        int status = e->ops->option ? e->ops->option(e, code, data) : LUM_E_NOT_SUPPORTED;
        return status ? fct_fail(e, status) : 0;
    }
    case LUM_OPT_CHUNK_SIZE:
        if (!data) return fct_fail(e, LUM_E_OPTION);
        // The size is for page tables rebuilt by page management.
        return fct_fail(e, LUM_E_NOT_SUPPORTED);
    case LUM_OPT_ROW_COUNT: {
        if (!page_call(e, writer_call::option)) return 0;
        if (!data) return fct_fail(e, LUM_E_OPTION);
        if (*static_cast<uint32_t *>(data) == 0) return fct_fail(e, EINVAL);
        // The writer stores the count in the page it is writing.
        int status = e->ops->option ? e->ops->option(e, code, data) : 0;
        return status && status != LUM_E_NOT_SUPPORTED ? fct_fail(e, status) : 0;
    }
    case LUM_OPT_BIGTIFF: {
        if (!data) return fct_fail(e, LUM_E_OPTION);
        // Only a TIFF descriptor can say yes; every other format says no.
        *static_cast<int32_t *>(data) = 0;
        int status = e->ops->option ? e->ops->option(e, code, data) : LUM_E_NOT_SUPPORTED;
        return status && status != LUM_E_NOT_SUPPORTED ? fct_fail(e, status) : 0;
    }
    case LUM_OPT_BIGTIFF_CREATE: {
        int status = e->ops->option ? e->ops->option(e, code, data) : LUM_E_NOT_SUPPORTED;
        return status ? fct_fail(e, status) : 0;
    }
    case LUM_OPT_BYTE_ORDER: {
        if (!data) return fct_fail(e, LUM_E_OPTION);
        // A writer may refuse a change once pages are written.
        int status = e->ops->option ? e->ops->option(e, code, data) : LUM_E_NOT_SUPPORTED;
        if (status == LUM_E_NOT_SUPPORTED) e->write_byte_order = *static_cast<uint16_t *>(data);
        else if (status) return fct_fail(e, status);
        return 0;
    }
    default:
        break;
    }
    if (!format_code(code)) return fct_fail(e, LUM_E_OPTION);
    // Appending is checked by the format's writer; the other codes need a
    // record to answer into.
    if (!data && code != LUM_OPT_AUX1_APPEND && code != LUM_OPT_AUX2_APPEND)
        return fct_fail(e, LUM_E_OPTION);
    if (!e->ops->option) return fct_fail(e, LUM_E_NOT_SUPPORTED);
    int status = e->ops->option(e, code, data);
    return status ? fct_fail(e, status) : 0;
}

std::atomic<uint8_t> durable_files{0};

// Durable mode is the file's, whatever its format: on with action 1, off
// with 0; on descriptor 0 it is the default of files opened later.
int set_durable(fct_entry *e, int32_t action) {
    if (action != 0 && action != 1) return e ? fct_fail(e, LUM_E_ACTION) : (errno = LUM_E_ACTION, -1);
    if (!e) {
        durable_files = uint8_t(action);
        return 0;
    }
    e->file.durable = uint8_t(action);
    return 0;
}

}  // namespace

uint8_t durable_default() { return durable_files.load(); }

uint8_t &carry_all_default() {
    thread_local uint8_t setting = 0;
    return setting;
}

int option_without_streams(fct_entry *, int32_t code, void *data) {
    switch (code) {
    case LUM_OPT_COUNT_WIDTH:
    case LUM_OPT_STRIP_COUNTS: return 0;
    case LUM_OPT_AUX2_QUERY:
    case LUM_OPT_AUX1_QUERY: {
        auto *q = static_cast<lum_stream_query_data *>(data);
        q->count = q->offset = 0;
        return 0;
    }
    case LUM_OPT_AUX2_READ:
    case LUM_OPT_AUX1_READ:
        static_cast<lum_stream_read_data *>(data)->count = 0;
        return 0;
    case LUM_OPT_TAGS_READ: {
        // Other formats hold no tags beyond their record.
        auto *d = static_cast<lum_tag_list_data *>(data);
        d->count = d->buffer_size = 0;
        return 0;
    }
    default: return LUM_E_NOT_SUPPORTED;
    }
}

}  // namespace lum

using namespace lum;

extern "C" LUM_API int lumopts(int descriptor, int32_t action, int32_t code, void *data) {
    int previous = errno;
    errno = 0;
    if (code == LUM_OPT_VERSION) {
        if (!data) {
            errno = LUM_E_OPTION;
            return -1;
        }
        *static_cast<int32_t *>(data) = LUM_VERSION;
        return 0;
    }
    if (code == LUM_OPT_CARRY_ALL && descriptor == 0) {
        if (action != 0 && action != 1) {
            errno = LUM_E_ACTION;
            return -1;
        }
        carry_all_default() = uint8_t(action);
        return 0;
    }
    // An error descriptor is passed as lumopen returned it, negative.
    if (code == LUM_OPT_ERROR && descriptor < 0 && descriptor != INT_MIN) descriptor = -descriptor;
    if (code == LUM_OPT_DURABLE && descriptor == 0) return set_durable(nullptr, action);
    fct_entry *e = fct_lookup(descriptor);
    if (code == LUM_OPT_DURABLE && e) return set_durable(e, action);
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
        if (code < 1 || code > LAST_CODE || code == 23) return fct_fail(e, LUM_E_OPTION);
        e->options[code] = 0;
        return 0;
    }
    if (action != 1) return fct_fail(e, LUM_E_ACTION);
    return perform(e, code, data);
}
