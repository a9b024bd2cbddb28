// lumtool move: one page of a TIFF file to an earlier place, in place.
#include <cstdio>
#include <string>

#include "commands.h"
#include "lum.h"
#include "page_edit.h"
#include "report.h"

namespace {

constexpr const char *kMoveUsage =
    "usage: lumtool move FILE TO FROM\n"
    "  Moves page FROM of the TIFF file FILE to position TO (pages from 1,\n"
    "  TO before FROM); the pages between move one place on. A copy of the\n"
    "  page's directory is added at the end of the file and linked in, so\n"
    "  that the file holds every page at every moment; no page data is\n"
    "  copied. The page index is written anew.\n";

}  // namespace

int lumtool::move_command(int argc, char **argv) {
    using namespace lumtool::page_edit;
    if (wants_help(argc, argv)) {
        std::fputs(kMoveUsage, stdout);
        return 0;
    }
    std::uint32_t to = 0, from = 0;
    if (argc != 3 || !parse_page(argv[1], to) || !parse_page(argv[2], from)) {
        std::fputs(kMoveUsage, stderr);
        return 2;
    }
    if (from <= to) {
        std::fprintf(stderr, "lumtool: move: FROM (%u) must come after TO (%u)\n", from, to);
        return 2;
    }
    std::int32_t pages = 0;
    const int d = open_update(argv[0], &pages);
    if (d == 0) return 1;
    if (from > std::uint32_t(pages)) {
        report_line(argv[0], {from, from}, "the file has " + std::to_string(pages) + " pages", 0);
        lumclose(d);
        return 1;
    }
    lum_page_move_data move{to, from};
    return request_and_close(argv[0], d, LUM_OPT_MOVE_PAGE, &move);
}
