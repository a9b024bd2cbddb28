// lumcheck: the file is opened for reading on its own (not through a
// descriptor, since a damaged file may not open), identified as lumopen
// identifies it, and handed to its format's check. A format without one is
// checked the way a reader meets it: opened, and every page described.
#include "frame/check.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "frame/fct.h"
#include "frame/format_ops.h"
#include "frame/identify.h"
#include "platform/file.h"
#include "platform/io.h"

namespace lum {

bool check_report::add(uint32_t page, int32_t severity, const char *name, uint64_t offset,
                       const char *format, ...) {
    if (stopped()) return false;
    lum_problem p{};
    p.page = page;
    p.severity = severity;
    p.offset = offset;
    std::snprintf(p.name, sizeof p.name, "%s", name);
    va_list args;
    va_start(args, format);
    std::vsnprintf(p.detail, sizeof p.detail, format, args);
    va_end(args);
    if (severity == LUM_CHECK_ERROR) summary_->errors++;
    else summary_->warnings++;
    if (fn_(&p, context_) != 0) summary_->stopped = 1;
    return !stopped();
}

namespace {

// The reader's own view: the file opens and each page describes.
int check_by_reading(const char *path, check_report &report) {
    int32_t format = 0, pages = 0;
    int d = lumopen(path, LUM_OPEN_READ, &format, &pages);
    if (d < 0) {
        int code = errno;
        // -1 is slot 1's error descriptor too, unless the table was full.
        if (d < -1 || code != ENFILE) lumclose(-d);
        report.add(0, LUM_CHECK_ERROR, "file_unreadable", 0, "the file does not open: %s (error %d)",
                   lum_error_text(code), code);
        return 0;
    }
    report.set_pages(uint32_t(pages));
    for (int32_t page = 1; page <= pages && !report.stopped(); page++) {
        image_info info{};
        size_info sizes{};
        if (lumgeti(d, uint16_t(page), &info, &sizes) == 0) continue;
        int code = errno;
        report.add(uint32_t(page), LUM_CHECK_ERROR, "page_unreadable", 0,
                   "the page cannot be described: %s (error %d)", lum_error_text(code), code);
    }
    lumclose(d);
    return 0;
}

// The file opened for reading alone, its size known.
int open_for_check(const char *path, fct_entry *r) {
    r->file.handle = io_open(path, 0);
    if (r->file.handle < 0) {
        r->file.handle = 0;
        return errno ? errno : EISDIR;
    }
    if (!io_is_regular(r->file.handle)) return ESPIPE;
    int64_t size = io_seek(r->file.handle, 0, 2);
    if (size < 0) return errno;
    r->file.size = uint64_t(size);
    return io_seek(r->file.handle, 0, 0) < 0 ? errno : 0;
}

int check_open_file(const char *path, fct_entry &r, check_report &report) {
    // A path rule turns away a format whatever the file holds (fax
    // documents, damaged ones with a standard code too): a finding about
    // the file that opened, as the header rules' refusals are.
    int path_status = identify_path(path);
    int status = path_status ? path_status : identify_format(&r);
    if (path_status || status >= 256) {
        // Identification refused what the first bytes announce.
        report.add(0, LUM_CHECK_ERROR, "format_refused", 0, "%s (error %d)",
                   lum_error_text(status), status);
        return 0;
    }
    if (status) return status;
    report.summary().format = r.format;
    const format_ops *row = format_ops_for(r.format);
    if (r.format == LUM_FORMAT_RAW) {
        report.add(0, LUM_CHECK_ERROR, "unknown_format", 0,
                   "not a recognised image format (%llu bytes read as raw data)", (unsigned long long)r.file.size);
        return 0;
    }
    if (row && row->check) {
        if (int code = row->check(&r.file, &report)) return code;
        if (!report.reading_wanted() || report.stopped()) return 0;
    }
    return check_by_reading(path, report);
}

int check_file(const char *path, check_report &report) {
    fct_entry r;
    std::memset(&r, 0, sizeof r);
    int status = open_for_check(path, &r);
    if (status == 0) status = check_open_file(path, r, report);
    file_drop_window(&r.file);
    if (r.file.handle > 0) io_close(r.file.handle);
    return status;
}

}  // namespace

}  // namespace lum

using namespace lum;

extern "C" LUM_API int lumcheck(const char *path, lum_problem_fn report, void *context,
                                lum_check_summary *summary) {
    errno = 0;
    lum_check_summary local{};
    lum_check_summary *out = summary ? summary : &local;
    *out = lum_check_summary{};
    if (!path || !report) {
        errno = EINVAL;
        return -1;
    }
    check_report sink(report, context, out);
    int status = 0;
    try {
        status = check_file(path, sink);
    } catch (...) {
        status = ENOMEM;
    }
    if (status == 0) return 0;
    errno = status;
    return -1;
}
