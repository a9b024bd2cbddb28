// lumread hands out a page's stored bytes as they lie in the file; lumwrite
// takes a page's bytes from the caller.
#include <cerrno>

#include "frame/fct.h"
#include "frame/format_ops.h"
#include "frame/page_steps.h"

namespace lum {
namespace {
constexpr uint32_t MAX_COUNT = 0x7FFFFFFF;
}  // namespace
}  // namespace lum

using namespace lum;

extern "C" LUM_API int32_t lumread(int descriptor, void *buffer, uint32_t start, uint32_t count,
                                   int32_t *remaining, uint16_t page_number) {
    errno = 0;
    fct_entry *e = fct_lookup(descriptor);
    if (!e) return -1;
    if (e->open_mode == 1) return fct_fail(e, EACCES);
    // The byte count is returned as an int32_t, where -1 already means failure, so a count above
    // its range is refused.
    if (count > MAX_COUNT) return fct_fail(e, E2BIG);
    if (!buffer || !remaining) return fct_fail(e, EINVAL);
    uint16_t page = 0;
    // Raw files and formats read as a whole page skip these checks: page_number is ignored, even
    // 0, and the format's read gets page 0.
    if (e->format != LUM_FORMAT_RAW && !e->ops->reads_whole_page) {
        if (page_number == 0) return fct_fail(e, EINVAL);
        page = uint16_t(page_number - 1);
        // Outside strip read mode only the current page can be read; both numbers count from zero
        // here.
        if (!e->strip_read_mode() && page != e->current_page) return fct_fail(e, LUM_E_PAGE_NUMBER);
        if (e->data_size < start) return fct_fail(e, LUM_E_START_OFFSET);
        if (count == 0 || count > e->data_size) return fct_fail(e, LUM_E_BYTE_COUNT);
    }
    // Rows for unserved formats have no read. For whole-page ones unserved_like keeps
    // reads_whole_page set, so the call ends here rather than at a page check.
    if (!e->ops->read) return fct_fail(e, LUM_E_NOT_SUPPORTED);
    int32_t got = 0;
    int status = e->ops->read(e, buffer, start, count, page, &got, remaining);
    if (status) return fct_fail(e, status);
    return got;
}

extern "C" LUM_API int32_t lumwrite(int descriptor, const void *buffer, uint32_t count,
                                    uint16_t page_number, int8_t page_done) {
    errno = 0;
    fct_entry *e = fct_lookup(descriptor);
    if (!e) return -1;
    if (e->open_mode == 0 || count == MAX_COUNT) return fct_fail(e, EACCES);
    bool raw = e->format == LUM_FORMAT_RAW;
    if (!raw) {
        if (page_number == 0) return fct_fail(e, EINVAL);
        // No step means that a write is not allowed in the page's present state.
        const transition<page_step> *step = page_call(e, writer_call::write);
        if (!step) return fct_fail(e, LUM_E_PAGE_STATE);
        // The step is taken before count and buffer are checked, so a call refused below for a
        // zero count has already taken it.
        take_page_call(e, step);
    }
    if (count == 0) return fct_fail(e, LUM_E_BYTE_COUNT);
    if (!buffer) return fct_fail(e, EINVAL);
    if (!e->ops->write) return fct_fail(e, LUM_E_NOT_SUPPORTED);
    int32_t written = 0;
    // Callers count pages from 1 and formats from 0: page_number 3 goes down as 2.
    uint16_t page = raw ? 0 : uint16_t(page_number - 1);
    int status = e->ops->write(e, buffer, count, page, page_done, &written);
    if (status) return fct_fail(e, status);
    return written;
}
