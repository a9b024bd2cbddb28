// The tool's error line, the one shape every command reports a failure in:
// "lumtool: FILE: [page N: |pages A-B: ]TEXT[ (error CODE)]" on stderr.
// Scripts and tests match it byte for byte.
#pragma once
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "lum.h"
#include "options.h"
#include "tiff_peek.h"

namespace lumtool {

// The pages a line is about: none (first 0), one, or a run.
struct PageSpan {
    unsigned first = 0, last = 0;
};

// Code 0 adds no code to the line. With --json the line is an object.
inline void report_line(const char *file, PageSpan pages, std::string_view text, int code) {
    if (options().json) return report_json(file, pages.first, pages.last, text, code);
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

// The library's text for a code; a file held by another editor is named so,
// since the system's text ("Device or resource busy") says nothing useful.
inline const char *code_text(int code) {
    return code == EBUSY ? "another program is editing this file" : lum_error_text(code);
}

// A failure's code with its text. A busy file is never a page's failure.
inline void report(const char *file, int code) { report_line(file, {}, code_text(code), code); }

// The text of a page's failure; a TIFF value the library does not read is named.
inline std::string page_failure_text(const char *file, unsigned page, int code) {
    std::string text = code_text(code);
    if (code == LUM_E_UNSUPPORTED_IMAGE || code == LUM_E_FIELD_VALUE) {
        const std::string value = unsupported_value(file, page);
        if (!value.empty()) text += ": " + value + ", which is not read";
    }
    return text;
}

inline void report_page(const char *file, unsigned page, int code) {
    report_line(file, code == EBUSY ? PageSpan{} : PageSpan{page, page}, page_failure_text(file, page, code), code);
}

}  // namespace lumtool
