// lumtool index: gives a multi-page TIFF file a page index in place, so that
// later opens find any page without walking the directory chain.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "checks.h"
#include "commands.h"
#include "lum.h"
#include "page_edit.h"

namespace {

constexpr const char *kIndexUsage =
    "usage: lumtool index FILE...\n"
    "  Gives each multi-page TIFF FILE a page index, in place: a copy of its\n"
    "  first directory that points at the index goes after the end of the\n"
    "  file, then the index, and the header is pointed at the copy last.\n"
    "  Other readers see the same pages. A file that has a valid index is\n"
    "  left untouched. Prints the bytes added.\n";

long long file_size(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

int index_one(const char *file) {
    using namespace lumtool::page_edit;
    // Checked on a read-only open: the update open may rewrite the file's
    // page structure, which a refused or needless index must not do.
    lumtool::FileFacts facts;
    if (!lumtool::look_at_tiff(file, facts)) return 1;
    if (facts.pages < 2) {
        std::printf("%s: %s, nothing to index\n", file, facts.pages == 1 ? "one page" : "no pages");
        return 0;
    }
    if (!lumtool::may_write(file)) return 1;
    const long long before = file_size(file);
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
        std::printf("%s: has a valid page index; unchanged\n", file);
    else
        std::printf("%s: %d pages, %lld bytes added\n", file, pages, added);
    return 0;
}

}  // namespace

int lumtool::index_command(int argc, char **argv) {
    if (lumtool::page_edit::wants_help(argc, argv)) {
        std::fputs(kIndexUsage, stdout);
        return 0;
    }
    if (argc < 1) return lumtool::usage_error("index", "FILE... expected", kIndexUsage);
    for (int k = 0; k < argc; ++k)
        if (argv[k][0] == '-' && argv[k][1] != 0)
            return lumtool::usage_error("index", "unknown option '" + std::string(argv[k]) + "'", kIndexUsage);
    int status = 0;
    for (int k = 0; k < argc; ++k)
        if (index_one(argv[k]) != 0) status = 1;
    return status;
}
