#include "checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "lum.h"
#include "names.h"
#include "page_info.h"
#include "report.h"

namespace lumtool {

int usage_error(const char *cmd, const std::string &why, const char *usage) {
    // The usage first: the last line says what was wrong.
    std::fputs(usage, stderr);
    std::fprintf(stderr, "lumtool: %s: %s\n", cmd, why.c_str());
    return 2;
}

std::string not_a_page(const char *what, const char *text) {
    return std::string(what) + " '" + text + "' is not a page number (1 to 65535)";
}

std::string raw_reason(const char *file) {
    // Identification reads a byte order mark with another version number as
    // raw data; the tool names what it saw instead.
    unsigned char h[4] = {};
    const int fd = ::open(file, O_RDONLY);
    const ssize_t got = fd >= 0 ? ::read(fd, h, sizeof h) : -1;
    if (fd >= 0) ::close(fd);
    const bool ii = h[0] == 'I' && h[1] == 'I', mm = h[0] == 'M' && h[1] == 'M';
    if (got == 4 && (ii || mm)) {
        const unsigned version = ii ? unsigned(h[2] | h[3] << 8) : unsigned(h[2] << 8 | h[3]);
        if (version != 42)
            return "a TIFF-like header of version " + std::to_string(version) + ", which is not read";
    }
    return "not a recognised image format";
}

bool look_at(const char *file, FileFacts &facts) {
    const OpenFile f = open_file(file);
    if (f.d == 0) {
        report(file, f.error);
        return false;
    }
    lumclose(f.d);
    facts.format = f.format;
    facts.pages = f.pages;
    if (f.format != LUM_FORMAT_RAW) return true;
    report_line(file, {}, raw_reason(file), 0);
    return false;
}

bool look_at_tiff(const char *file, FileFacts &facts) {
    if (!look_at(file, facts)) return false;
    if (facts.format == LUM_FORMAT_TIFF) return true;
    report_line(file, {}, format_phrase(facts.format) + ", not TIFF", LUM_E_NOT_SUPPORTED);
    return false;
}

bool pages_exist(const char *file, unsigned first, unsigned last, std::int32_t pages) {
    if (last <= unsigned(pages)) return true;
    report_line(file, {first, last},
                "the file has " + std::to_string(pages) + (pages == 1 ? " page" : " pages"), LUM_E_PAGE_RANGE);
    return false;
}

bool may_write(const char *file) {
    if (::access(file, W_OK) == 0) return true;
    report(file, errno);
    return false;
}

}  // namespace lumtool
