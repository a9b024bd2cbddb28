// What the commands that change a file's pages share: page numbers from the
// command line, an open for update, one lumopts request and the close, each
// failure reported with the file's name.
#pragma once
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "calls.h"
#include "lum.h"
#include "names.h"
#include "options.h"
#include "report.h"

namespace lumtool::page_edit {

// A page number from 1 to 65535.
inline bool parse_page(std::string_view text, std::uint32_t &out) {
    unsigned long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v == 0 || v > 65535) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

inline bool wants_help(int argc, char **argv) {
    for (int k = 0; k < argc; ++k) {
        const std::string_view a = argv[k];
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

// The descriptor of a TIFF, block or DCX file opened for update, or 0 after
// a reported failure (LUM_E_NOT_SUPPORTED for another format, whose pages
// are not edited in place). Callers have checked the format on a read-only
// open already; this holds when the file changed in between. A file another
// editor holds is waited for as --wait allows.
inline int open_update(const char *file, std::int32_t *pages) {
    std::int32_t format = 0;
    bool started = false;
    double deadline = 0;
    for (;;) {
        errno = 0;
        const int d = lumopen(file, LUM_OPEN_UPDATE | LUM_OPEN_READWRITE, &format, pages);
        if (d > 0 && format != LUM_FORMAT_TIFF && format != LUM_FORMAT_BLOCK && format != LUM_FORMAT_DCX) {
            lumclose(d);
            report_line(file, {}, format_phrase(format) + ", not TIFF", LUM_E_NOT_SUPPORTED);
            return 0;
        }
        if (d > 0) return d;
        const int code = open_failure_code(d);
        if (code == EBUSY && wait_for_editor(started, deadline)) continue;
        report(file, code);
        return 0;
    }
}

// One request on the open file, then the close that stores it: the exit code.
inline int request_and_close(const char *file, int d, std::int32_t code, void *data) {
    errno = 0;
    int status = 0;
    if (lumopts(d, 1, code, data) != 0) {
        std::int32_t failure = errno;
        if (failure == 0) lumopts(d, 0, LUM_OPT_ERROR, &failure);
        report(file, failure);
        status = 1;
    }
    errno = 0;
    if (lumclose(d) != 0 && status == 0) {
        report(file, errno);
        status = 1;
    }
    return status;
}

}  // namespace lumtool::page_edit
