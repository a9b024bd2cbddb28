// The tool's error line, the one shape every command reports a failure in:
// "lumtool: FILE: [page N: |pages A-B: ]TEXT[ (error CODE)]" on stderr.
// Scripts and tests match it byte for byte.
#pragma once
#include <cstdio>
#include <string>
#include <string_view>

#include "lum.h"

namespace lumtool {

// The pages a line is about: none (first 0), one, or a run.
struct PageSpan {
    unsigned first = 0, last = 0;
};

// Code 0 adds no code to the line.
inline void report_line(const char *file, PageSpan pages, std::string_view text, int code) {
    std::string line = "lumtool: ";
    line += file;
    line += ": ";
    if (pages.first != 0 && pages.last != pages.first)
        line += "pages " + std::to_string(pages.first) + "-" + std::to_string(pages.last) + ": ";
    else if (pages.first != 0)
        line += "page " + std::to_string(pages.first) + ": ";
    line += text;
    if (code != 0) line += " (error " + std::to_string(code) + ")";
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

// A failure's code with the library's text for it.
inline void report(const char *file, int code) { report_line(file, {}, lum_error_text(code), code); }

inline void report_page(const char *file, unsigned page, int code) {
    report_line(file, {page, page}, lum_error_text(code), code);
}

}  // namespace lumtool
