// lumtool delete: removes a range or a list of pages from a file (every
// page: the file itself, when asked), through lumdelpgs.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "commands.h"
#include "lum.h"
#include "options.h"
#include "page_edit.h"
#include "page_list.h"
#include "report.h"

namespace {

// Turns a command line into ascending runs of pages and has lumdelpgs delete them one run at a
// time. A list is expanded against the file's page count and merged into runs, while a plain range
// is already one run. Both then meet in a shared step that refuses to empty the file unasked,
// answers a dry run, or deletes from the back. A range starting past page 1 takes a shorter way
// that deletes first and examines the file only on failure. On the checked way a hold is taken
// before the file is looked at and released just before deletion.
constexpr const char *kDeleteUsage =
    "usage: lumtool delete [--remove-file] [--dry-run] FILE FIRST [LAST]\n"
    "       lumtool delete [--remove-file] [--dry-run] FILE LIST\n"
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
    "  --remove-file. FILE must be writable by the user; the file that\n"
    "  replaces it keeps its owner, group and mode where the user may set\n"
    "  them. --dry-run (-n) checks everything, prints the page order the\n"
    "  file would be left with (old page numbers) and changes nothing.\n"
    "  A file another program is editing fails at once (error 16) unless\n"
    "  --wait SECONDS gives it time.\n";

int wrong_usage(const std::string &why) { return lumtool::usage_error("delete", why, kDeleteUsage); }

// The pages in ascending runs.
std::vector<lumtool::PageSpan> runs_of(std::vector<std::uint16_t> pages) {
    // Merging compares a page only with the run before it, so the pages must be sorted: 7,2,3
    // becomes 2-3 and 7-7. A repeated page would open a second run over the same page, so callers
    // rule out repeats first.
    std::sort(pages.begin(), pages.end());
    std::vector<lumtool::PageSpan> runs;
    for (const std::uint16_t p : pages) {
        if (!runs.empty() && runs.back().last + 1 == p) runs.back().last = p;
        else runs.push_back({p, p});
    }
    return runs;
}

// One run deleted, another editor waited for as asked: 0 or the code.
int delete_run(const char *file, const lumtool::PageSpan &run) {
    const int r = lumtool::retry_busy([&] { return lumdelpgs(file, run.first, run.last); },
                                      [](int result) { return result != 0; });
    // A failure that left errno at 0 becomes EIO, as a 0 returned here would count as success.
    return r == 0 ? 0 : (errno ? errno : EIO);
}

void report_failed_run(const char *file, const lumtool::PageSpan &run, int code) {
    // EBUSY concerns the file as a whole, so it is reported with an empty span instead of the
    // run's pages.
    lumtool::report_line(file, code == EBUSY ? lumtool::PageSpan{} : run, lumtool::code_text(code), code);
}

// The runs deleted from the last one back, so that the earlier ones keep
// their numbers: 0, or 1 after a report that also names any runs already gone.
int delete_runs(const char *file, const std::vector<lumtool::PageSpan> &runs) {
    // With runs 2-3 and 7-7, page 7 goes first; deleting 2-3 first would turn page 7 into page 5.
    // The test reads k before lowering it, so the unsigned index stops after run 0.
    for (std::size_t k = runs.size(); k-- > 0;) {
        const int code = delete_run(file, runs[k]);
        if (code == 0) continue;
        report_failed_run(file, runs[k], code);
        // Runs after k are already gone when run k fails. If the last run is the one that fails,
        // nothing was deleted and this second report is left out.
        if (k + 1 < runs.size())
            lumtool::report_line(file, {runs[k + 1].first, runs.back().last},
                                 "the pages of the list from here on were deleted already", 0);
        return 1;
    }
    return 0;
}

struct DeleteFlags {
    bool remove_file = false, dry_run = false;
};

// Deletes the runs (ascending) of the file's pages; facts from look_at.
int delete_checked(const char *file, const lumtool::FileFacts &facts, const std::vector<lumtool::PageSpan> &runs,
                   DeleteFlags flags, lumtool::CheckHold &hold) {
    using namespace lumtool;
    std::size_t count = 0;
    // The runs are disjoint and lie within the file, so their lengths add up to the page count
    // only when every page is named.
    for (const PageSpan &r : runs) count += r.last - r.first + 1;
    const bool every_page = count == std::size_t(facts.pages);
    // Tested ahead of the dry run, so a dry run that names every page is refused in the same way
    // without --remove-file.
    if (every_page && !flags.remove_file) {
        report_line(file, {runs[0].first, runs.back().last},
                    "these are all the file's pages; deleting them removes the file, done only with "
                    "--remove-file",
                    0);
        return 1;
    }
    if (flags.dry_run) {
        std::vector<std::uint32_t> left;
        std::size_t next = 0;
        // One pass over pages and runs together, as both ascend. With 6 pages and runs 2-3 and
        // 5-5, pages 1, 4 and 6 are left; once the runs are used up, each remaining page is kept.
        for (std::uint32_t p = 1; p <= std::uint32_t(facts.pages); ++p) {
            while (next < runs.size() && runs[next].last < p) ++next;
            if (next == runs.size() || p < runs[next].first) left.push_back(p);
        }
        report_dry_run("delete", file, left);
        return 0;
    }
    // The hold spans the checks and the dry run, and is given up before the first lumdelpgs call.
    hold.release();
    if (delete_runs(file, runs) != 0) return 1;
    if (every_page && !options().quiet && !options().json)
        report_line(file, {runs[0].first, runs.back().last}, "every page deleted: the file was removed", 0);
    report_done("delete", file);
    return 0;
}

// delete FILE LIST: 0, 1 after a report, or 2 after a usage error.
int delete_list(const char *file, const lumtool::PageList &list, DeleteFlags flags) {
    using namespace lumtool;
    CheckHold hold;
    if (!hold.take(file)) return 1;
    FileFacts facts;
    // The order matters: look_at fills in the page count that list_exists and the expansion below
    // rely on.
    if (!look_at(file, facts) || !list_exists(file, list, facts.pages) || !may_write(file)) return 1;
    const std::vector<std::uint16_t> pages = expand(list, facts.pages);
    // Overlaps can depend on the file's length, so repeats are sought after expansion: 5-,7
    // repeats page 7 only if the file has at least 7 pages.
    if (const unsigned twice = repeated_page(pages))
        return wrong_usage("page " + std::to_string(twice) + " is given twice in the list");
    return delete_checked(file, facts, runs_of(pages), flags, hold);
}

// A range that starts past page 1 is never every page, and lumdelpgs
// checks the rest itself: the tool does not walk the file's pages first.
// Only after a failure is the file looked at, so that it is reported as
// the checks before a deletion report it.
int delete_unlooked(const char *file, const lumtool::PageSpan &run, lumtool::CheckHold &hold) {
    using namespace lumtool;
    hold.release();
    const int code = delete_run(file, run);
    if (code == 0) {
        report_done("delete", file);
        return 0;
    }
    FileFacts facts;
    // A check that fails here ends the command without the deletion's own code; that code is
    // reported only when all of them pass.
    if (!look_at(file, facts) || !pages_exist(file, run.first, run.last, facts.pages) || !may_write(file)) return 1;
    report_failed_run(file, run, code);
    return 1;
}

}  // namespace

int lumtool::delete_command(int argc, char **argv) {
    using namespace lumtool::page_edit;
    if (wants_help(argc, argv)) {
        std::fputs(kDeleteUsage, stdout);
        return 0;
    }
    DeleteFlags flags;
    std::vector<char *> words;
    // Options may stand anywhere among the words. A lone "-" is too short to be an option and
    // counts as a word.
    for (int k = 0; k < argc; ++k) {
        const std::string_view a = argv[k];
        if (a == "--remove-file") flags.remove_file = true;
        else if (a == "--dry-run" || a == "-n") flags.dry_run = true;
        else if (a.size() > 1 && a[0] == '-') return wrong_usage("unknown option '" + std::string(a) + "'");
        else words.push_back(argv[k]);
    }
    if (words.size() != 2 && words.size() != 3)
        return wrong_usage("FILE FIRST [LAST] expected, " + std::to_string(words.size()) + " arguments given");
    PageList list;
    if (const std::string why = parse_pages_argument("FIRST", words[1], list); !why.empty()) return wrong_usage(why);
    if (!list.single() && words.size() == 3)
        return wrong_usage("FILE LIST takes no LAST: '" + std::string(words[2]) + "' follows a list");
    // From here on the argument is a single page number, so it can serve as FIRST.
    if (!list.single()) return delete_list(words[0], list, flags);
    std::uint32_t first = list.items[0].first, last = 0;
    if (words.size() == 3 && !parse_page(words[2], last)) return wrong_usage(not_a_page("LAST", words[2]));
    if (words.size() == 2) last = first;
    if (first > last)
        return wrong_usage("pages " + std::to_string(first) + "-" + std::to_string(last) +
                           ": FIRST must not come after LAST");
    const char *file = words[0];
    CheckHold hold;
    if (!hold.take(file)) return 1;
    // A dry run needs the page count to print what is left, and a range from page 1 might cover
    // the whole file, so both take the checked way. So does a file that access finds unwritable,
    // leaving may_write to deal with it before any deletion is tried.
    if (!flags.dry_run && first > 1 && ::access(file, W_OK) == 0) return delete_unlooked(file, {first, last}, hold);
    FileFacts facts;
    if (!look_at(file, facts) || !pages_exist(file, first, last, facts.pages) || !may_write(file)) return 1;
    return delete_checked(file, facts, {{first, last}}, flags, hold);
}
