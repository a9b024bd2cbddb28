// The rows the frame serves itself. A raw file is its bytes: no pages to
// describe, reads at any position, writes appended at the end of the file
// (a file opened for update keeps what it holds). Format 5 takes pages and
// hands out nothing.
#include <algorithm>
#include <cstdint>

#include "frame/format_ops.h"

namespace lum {

namespace {

int no_state(fct_entry *) { return 0; }
void release_nothing(fct_entry *) {}
int nothing_to_fetch(fct_entry *, image_info *) { return 0; }

int raw_read(fct_entry *e, void *buffer, uint32_t start, uint32_t count, uint16_t, int32_t *got,
             int32_t *remaining) {
    // start names a 32-bit position: bytes past 4 GiB cannot be asked for,
    // so a read that would run past it is refused rather than cut.
    if (uint64_t(start) + count > FILE_REACH_32 + 1) return EFBIG;
    uint32_t n = 0;
    int status = file_read_at(&e->file, start, buffer, count, &n);
    if (status) return status;
    if (n != count) return LUM_E_BYTE_COUNT;
    *got = int32_t(n);
    int64_t left = int64_t(e->file.size) - int64_t(start) - int64_t(count);
    *remaining = int32_t(std::min<int64_t>(left, INT32_MAX));
    return 0;
}

int raw_write(fct_entry *e, const void *buffer, uint32_t count, uint16_t, int8_t,
              int32_t *written) {
    int status = file_append(&e->file, buffer, count, nullptr);
    if (status) return status;
    *written = int32_t(count);
    return 0;
}

int reserved_put_info(fct_entry *, uint16_t, image_info *info, put_options *settings) {
    if (settings && (info->file_format < 1 || info->file_format > 5)) return LUM_E_NOT_SUPPORTED;
    return 0;
}

int reserved_describe(fct_entry *, uint16_t, image_info *, size_info *) { return 0; }

int reserved_read(fct_entry *, void *, uint32_t, uint32_t, uint16_t, int32_t *got, int32_t *) {
    *got = 0;
    return 0;
}

int reserved_write(fct_entry *, const void *, uint32_t, uint16_t, int8_t, int32_t *written) {
    *written = 0;
    return 0;
}

}  // namespace

const format_ops unserved_ops{};

const format_ops *unserved_like(const format_ops *row) {
    static const format_ops whole_page = [] {
        format_ops t{};
        t.reads_whole_page = true;
        return t;
    }();
    return row && row->reads_whole_page ? &whole_page : &unserved_ops;
}

const format_ops raw_ops{
    no_state, no_state, no_state, release_nothing, nullptr, raw_read, nullptr, raw_write,
    nothing_to_fetch, option_without_streams,
};

const format_ops reserved_ops{
    no_state,      no_state,          no_state,       release_nothing,
    reserved_describe, reserved_read, reserved_put_info, reserved_write,
    nothing_to_fetch,  option_without_streams,
};

}  // namespace lum
