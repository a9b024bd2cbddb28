// lumtool index: gives a multi-page TIFF file a page index in place, so that
// later opens find any page without walking the directory chain.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "commands.h"
#include "json.h"
#include "lum.h"
#include "options.h"
#include "page_edit.h"

namespace {

constexpr const char *kIndexUsage =
    "usage: lumtool index [--dry-run] FILE...\n"
    "  Gives each multi-page TIFF FILE a page index, in place: a copy of its\n"
    "  first directory that points at the index goes after the end of the\n"
    "  file, then the index, and the header is pointed at the copy last.\n"
    "  Other readers see the same pages. A file that has a valid index is\n"
    "  left untouched. Prints the bytes added. --dry-run (-n) checks each\n"
    "  file, prints its page order (an index keeps it) and changes nothing.\n";

long long file_size(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// What index_one found or did, as a line or a JSON object; --quiet: nothing.
void say(const char *file, std::int32_t pages, long long added, const char *text) {
    const lumtool::GlobalOptions &o = lumtool::options();
    if (o.json) {
        lumtool::Json j;
        j.begin_object().value("path", file).value("command", "index").value("pages", pages);
        std::printf("%s\n", j.value("bytes_added", added).end_object().str().c_str());
    } else if (!o.quiet) {
        std::printf("%s: %s\n", file, text);
    }
}

int index_one(const char *file, bool dry_run) {
    using namespace lumtool::page_edit;
    // Checked on a read-only open: the update open may rewrite the file's
    // page structure, which a refused or needless index must not do.
    lumtool::CheckHold hold;
    if (!hold.take(file)) return 1;
    lumtool::FileFacts facts;
    if (!lumtool::look_at_tiff(file, facts)) return 1;
    if (facts.pages < 2) {
        say(file, facts.pages, 0, facts.pages == 1 ? "one page, nothing to index" : "no pages, nothing to index");
        return 0;
    }
    if (!lumtool::may_write(file)) return 1;
    if (dry_run) {
        std::vector<std::uint32_t> order;
        for (std::int32_t p = 1; p <= facts.pages; ++p) order.push_back(std::uint32_t(p));
        lumtool::report_dry_run("index", file, order);
        return 0;
    }
    const long long before = file_size(file);
    hold.release();
    std::int32_t pages = 0;
    const int d = open_update(file, &pages);
    if (d == 0) return 1;
    // The pages in their own order: stored as an index at close, unless the
    // file has a valid one.
    lumtool::move_pair same{0, 0};
    lum_move_list_data list{1, &same};
    if (int status = request_and_close(file, d, LUM_OPT_REORDER_LIST, &list)) return status;
    const long long added = file_size(file) - before;
    if (added == 0)
        say(file, pages, 0, "has a valid page index; unchanged");
    else
        say(file, pages, added, (std::to_string(pages) + " pages, " + std::to_string(added) + " bytes added").c_str());
    return 0;
}

}  // namespace

int lumtool::index_command(int argc, char **argv) {
    if (lumtool::page_edit::wants_help(argc, argv)) {
        std::fputs(kIndexUsage, stdout);
        return 0;
    }
    bool dry_run = false;
    std::vector<const char *> files;
    for (int k = 0; k < argc; ++k) {
        const std::string_view a = argv[k];
        if (a == "--dry-run" || a == "-n") dry_run = true;
        else if (a.size() > 1 && a[0] == '-')
            return lumtool::usage_error("index", "unknown option '" + std::string(a) + "'", kIndexUsage);
        else files.push_back(argv[k]);
    }
    if (files.empty()) return lumtool::usage_error("index", "FILE... expected", kIndexUsage);
    int status = 0;
    for (const char *file : files)
        if (index_one(file, dry_run) != 0) status = 1;
    return status;
}
