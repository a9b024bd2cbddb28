// lumtool delete: removes a range of pages from a file (every page: the file
// itself), through lumdelpgs.
#include <cerrno>
#include <cstdio>

#include "commands.h"
#include "lum.h"
#include "page_edit.h"
#include "report.h"

namespace {

constexpr const char *kDeleteUsage =
    "usage: lumtool delete FILE FIRST [LAST]\n"
    "  Deletes pages FIRST to LAST (from 1; LAST defaults to FIRST) of FILE.\n"
    "  A TIFF file is rewritten beside itself and replaced in one step, so it\n"
    "  keeps its old content if anything fails. Deleting every page deletes\n"
    "  the file, for any format but raw data.\n";

}  // namespace

int lumtool::delete_command(int argc, char **argv) {
    using namespace lumtool::page_edit;
    if (wants_help(argc, argv)) {
        std::fputs(kDeleteUsage, stdout);
        return 0;
    }
    std::uint32_t first = 0, last = 0;
    if ((argc != 2 && argc != 3) || !parse_page(argv[1], first) ||
        (argc == 3 && !parse_page(argv[2], last))) {
        std::fputs(kDeleteUsage, stderr);
        return 2;
    }
    if (argc == 2) last = first;
    errno = 0;
    if (lumdelpgs(argv[0], first, last) != 0) {
        const int code = errno;
        report_line(argv[0], {first, last}, lum_error_text(code), code);
        return 1;
    }
    return 0;
}
