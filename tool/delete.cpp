// lumtool delete: removes a range of pages from a file (every page: the file
// itself, when asked), through lumdelpgs.
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "commands.h"
#include "lum.h"
#include "page_edit.h"
#include "report.h"

namespace {

constexpr const char *kDeleteUsage =
    "usage: lumtool delete [--remove-file] FILE FIRST [LAST]\n"
    "  Deletes pages FIRST to LAST (from 1; LAST defaults to FIRST) of FILE.\n"
    "  A TIFF file is rewritten beside itself and replaced in one step, so it\n"
    "  keeps its old content if anything fails. Deleting every page deletes\n"
    "  the file, for any format but raw data, and is done only with\n"
    "  --remove-file. FILE must be writable by the user.\n";

int wrong_usage(const std::string &why) { return lumtool::usage_error("delete", why, kDeleteUsage); }

}  // namespace

int lumtool::delete_command(int argc, char **argv) {
    using namespace lumtool::page_edit;
    if (wants_help(argc, argv)) {
        std::fputs(kDeleteUsage, stdout);
        return 0;
    }
    bool remove_file = false;
    std::vector<char *> words;
    for (int k = 0; k < argc; ++k) {
        const std::string_view a = argv[k];
        if (a == "--remove-file") remove_file = true;
        else if (a.size() > 1 && a[0] == '-') return wrong_usage("unknown option '" + std::string(a) + "'");
        else words.push_back(argv[k]);
    }
    if (words.size() != 2 && words.size() != 3)
        return wrong_usage("FILE FIRST [LAST] expected, " + std::to_string(words.size()) + " arguments given");
    std::uint32_t first = 0, last = 0;
    if (!parse_page(words[1], first)) return wrong_usage(not_a_page("FIRST", words[1]));
    if (words.size() == 3 && !parse_page(words[2], last)) return wrong_usage(not_a_page("LAST", words[2]));
    if (words.size() == 2) last = first;
    if (first > last)
        return wrong_usage("pages " + std::to_string(first) + "-" + std::to_string(last) +
                           ": FIRST must not come after LAST");
    const char *file = words[0];
    FileFacts facts;
    if (!look_at(file, facts) || !pages_exist(file, first, last, facts.pages) || !may_write(file)) return 1;
    const bool every_page = first == 1 && last == std::uint32_t(facts.pages);
    if (every_page && !remove_file) {
        report_line(file, {first, last},
                    "these are all the file's pages; deleting them removes the file, done only with "
                    "--remove-file",
                    0);
        return 1;
    }
    errno = 0;
    if (lumdelpgs(file, first, last) != 0) {
        const int code = errno;
        report_line(file, {first, last}, lum_error_text(code), code);
        return 1;
    }
    if (every_page) report_line(file, {first, last}, "every page deleted: the file was removed", 0);
    return 0;
}
