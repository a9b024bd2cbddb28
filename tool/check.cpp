// lumtool check: the library's structural check of each file, one line per
// problem (or one JSON object per file), and a summary line per file.
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "commands.h"
#include "json.h"
#include "lum.h"
#include "page_edit.h"

namespace {

constexpr const char *kCheckUsage =
    "usage: lumtool check [--json] [--strict] FILE...\n"
    "  Checks the structure of each FILE without decoding pixels: for TIFF the\n"
    "  header, every directory the chain and the EXIF, GPS and SubIFDs tags\n"
    "  reach, each entry's type, count and value offset, the tags each page\n"
    "  needs and their agreement, the strips' places, the page index and the\n"
    "  page table; for other formats that the file opens and every page reads.\n"
    "  Prints one line per problem (FILE: page N: error|warning NAME: what was\n"
    "  found) and one summary line per file; the documentation lists the names.\n"
    "  --json    one JSON object per file, on a line of its own\n"
    "  --strict  warnings fail the check too\n"
    "  Exit status: 0 when no file has an error (nor, with --strict, a\n"
    "  warning), 1 when one has or a file cannot be read, 2 for a usage error.\n";

// Filled by keep_problem while lumcheck runs, then read by one of the two printers once the
// summary is known.
struct collected {
    std::vector<lum_problem> problems;
};

// Handed to lumcheck as its callback, so context must be the address of a collected, as check_one
// passes it. The entry is copied, because p is only relied on during the call.
int keep_problem(const lum_problem *p, void *context) {
    static_cast<collected *>(context)->problems.push_back(*p);
    return 0;
}

// Any value other than LUM_CHECK_ERROR reads as a warning.
const char *severity_name(std::int32_t severity) {
    return severity == LUM_CHECK_ERROR ? "error" : "warning";
}

// Page 0 and offset 0 mean "none" here: the first drops the page prefix, the second the byte
// position.
void print_text(const char *file, const lum_check_summary &s, const collected &c) {
    for (const lum_problem &p : c.problems) {
        std::string where = p.page ? "page " + std::to_string(p.page) + ": " : std::string();
        std::printf("%s: %s%s %s: %s", file, where.c_str(), severity_name(p.severity), p.name,
                    p.detail);
        if (p.offset) std::printf(" (at byte %llu)", static_cast<unsigned long long>(p.offset));
        std::printf("\n");
    }
    // Errors alone decide the word: two warnings on a one-page file give "ok, 1 page, 0 errors, 2
    // warnings", even where --strict makes the command fail.
    std::printf("%s: %s, %u page%s, %u error%s, %u warning%s\n", file,
                s.errors ? "damaged" : "ok", s.pages, s.pages == 1 ? "" : "s", s.errors,
                s.errors == 1 ? "" : "s", s.warnings, s.warnings == 1 ? "" : "s");
}

// Unlike the text form, page and offset are written even when 0, and the problems array is there
// even when empty, so the set of keys stays the same.
void print_json(const char *file, const lum_check_summary &s, const collected &c) {
    lumtool::Json j;
    j.begin_object().value("path", file).value("format", s.format).value("pages", s.pages);
    j.value("errors", s.errors).value("warnings", s.warnings).flag("ok", s.errors == 0);
    j.begin_array("problems");
    for (const lum_problem &p : c.problems) {
        j.begin_object().value("page", p.page).value("severity", severity_name(p.severity));
        j.value("name", p.name).value("detail", p.detail).value("offset", std::int64_t(p.offset));
        j.end_object();
    }
    j.end_array().end_object();
    std::printf("%s\n", j.str().c_str());
}

// 0 clean, 1 warnings only, 2 errors or unreadable.
int check_one(const char *file, bool json) {
    // Fresh for each file, so one file's problems never show up under the next.
    collected c;
    lum_check_summary s{};
    if (lumcheck(file, keep_problem, &c, &s) != 0) {
        // Saved first, since the printing below may change errno.
        const int code = errno;
        // The object takes the place of the usual one on stdout, so a reader still gets one line
        // for this file; the stderr line comes in both modes. Problems gathered before the failure
        // are dropped.
        if (json) {
            lumtool::Json j;
            j.begin_object().value("path", file).value("code", code);
            j.value("message", lum_error_text(code)).end_object();
            std::printf("%s\n", j.str().c_str());
        }
        std::fprintf(stderr, "%s: %s (error %d)\n", file, lum_error_text(code), code);
        return 2;
    }
    if (json) print_json(file, s, c);
    else print_text(file, s, c);
    return s.errors ? 2 : s.warnings ? 1 : 0;
}

}  // namespace

int lumtool::check_command(int argc, char **argv) {
    if (lumtool::page_edit::wants_help(argc, argv)) {
        std::fputs(kCheckUsage, stdout);
        return 0;
    }
    bool json = false, strict = false;
    std::vector<const char *> files;
    // All arguments are read before the first file is checked, so an option may follow the files
    // it applies to. A lone "-" counts as a file name, while "--" is refused as an unknown option.
    for (int k = 0; k < argc; ++k) {
        const std::string_view a = argv[k];
        if (a == "--json") json = true;
        else if (a == "--strict") strict = true;
        else if (a.size() > 1 && a[0] == '-')
            return lumtool::usage_error("check", "unknown option '" + std::string(a) + "'", kCheckUsage);
        else files.push_back(argv[k]);
    }
    if (files.empty()) return lumtool::usage_error("check", "FILE... expected", kCheckUsage);
    // The highest result wins and no result stops the loop, so a damaged file does not hide the
    // ones after it.
    int worst = 0;
    for (const char *file : files) {
        const int found = check_one(file, json);
        if (found > worst) worst = found;
    }
    // Results 0 and 1 give worst 1: exit status 0 normally, 1 with --strict. A 2 from check_one
    // also becomes 1, because status 2 is kept for usage errors.
    return worst == 2 || (strict && worst == 1) ? 1 : 0;
}
