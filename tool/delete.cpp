// lumtool delete: removes a range or a list of pages from a file (every
// page: the file itself, when asked), through lumdelpgs.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "commands.h"
#include "lum.h"
#include "page_edit.h"
#include "page_list.h"
#include "report.h"

namespace {

constexpr const char *kDeleteUsage =
    "usage: lumtool delete [--remove-file] FILE FIRST [LAST]\n"
    "       lumtool delete [--remove-file] FILE LIST\n"
    "  Deletes pages FIRST to LAST (from 1; LAST defaults to FIRST) of FILE,\n"
    "  or the pages LIST names: A-B, A- (to the last page) or a comma-separated\n"
    "  list of those and page numbers, such as 1,3,5-9,20-, each page once.\n"
    "  The whole list is checked before any page is deleted; its runs are\n"
    "  deleted from the last to the first, so the numbers keep their meaning.\n"
    "  A TIFF or DCX file is rewritten beside itself and replaced in one step,\n"
    "  so it keeps its old content if anything fails; DCX pages are copied\n"
    "  byte for byte. A block file is changed in place: its page directory is\n"
    "  stored by one write of the header block, and the deleted pages' blocks\n"
    "  stay in the file, unreferenced. Deleting every page deletes\n"
    "  the file, for any format but raw data, and is done only with\n"
    "  --remove-file. FILE must be writable by the user.\n";

int wrong_usage(const std::string &why) { return lumtool::usage_error("delete", why, kDeleteUsage); }

// The pages in ascending runs.
std::vector<lumtool::PageSpan> runs_of(std::vector<std::uint16_t> pages) {
    std::sort(pages.begin(), pages.end());
    std::vector<lumtool::PageSpan> runs;
    for (const std::uint16_t p : pages) {
        if (!runs.empty() && runs.back().last + 1 == p) runs.back().last = p;
        else runs.push_back({p, p});
    }
    return runs;
}

// The runs deleted from the last one back, so that the earlier ones keep
// their numbers: 0, or 1 after a report that also names any runs already gone.
int delete_runs(const char *file, const std::vector<lumtool::PageSpan> &runs) {
    for (std::size_t k = runs.size(); k-- > 0;) {
        errno = 0;
        if (lumdelpgs(file, runs[k].first, runs[k].last) == 0) continue;
        const int code = errno;
        lumtool::report_line(file, runs[k], lum_error_text(code), code);
        if (k + 1 < runs.size())
            lumtool::report_line(file, {runs[k + 1].first, runs.back().last},
                                 "the pages of the list from here on were deleted already", 0);
        return 1;
    }
    return 0;
}

// delete FILE LIST: 0, 1 after a report, or 2 after a usage error.
int delete_list(const char *file, const lumtool::PageList &list, bool remove_file) {
    using namespace lumtool;
    FileFacts facts;
    if (!look_at(file, facts) || !list_exists(file, list, facts.pages) || !may_write(file)) return 1;
    const std::vector<std::uint16_t> pages = expand(list, facts.pages);
    if (const unsigned twice = repeated_page(pages))
        return wrong_usage("page " + std::to_string(twice) + " is given twice in the list");
    std::vector<PageSpan> runs = runs_of(pages);
    const bool every_page = pages.size() == std::size_t(facts.pages);
    if (every_page && !remove_file) {
        report_line(file, {1, unsigned(facts.pages)},
                    "these are all the file's pages; deleting them removes the file, done only with "
                    "--remove-file",
                    0);
        return 1;
    }
    if (delete_runs(file, runs) != 0) return 1;
    if (every_page) report_line(file, runs[0], "every page deleted: the file was removed", 0);
    return 0;
}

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
    PageList list;
    if (const std::string why = parse_pages_argument("FIRST", words[1], list); !why.empty()) return wrong_usage(why);
    if (!list.single() && words.size() == 3)
        return wrong_usage("FILE LIST takes no LAST: '" + std::string(words[2]) + "' follows a list");
    if (!list.single()) return delete_list(words[0], list, remove_file);
    std::uint32_t first = list.items[0].first, last = 0;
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
