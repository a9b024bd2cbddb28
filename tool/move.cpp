// lumtool move: one page of a TIFF file to an earlier place, in place.
#include <cstdio>
#include <string>
#include <string_view>

#include "checks.h"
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

int wrong_usage(const std::string &why) { return lumtool::usage_error("move", why, kMoveUsage); }

}  // namespace

int lumtool::move_command(int argc, char **argv) {
    using namespace lumtool::page_edit;
    if (wants_help(argc, argv)) {
        std::fputs(kMoveUsage, stdout);
        return 0;
    }
    for (int k = 0; k < argc; ++k)
        if (argv[k][0] == '-' && argv[k][1] != 0) return wrong_usage("unknown option '" + std::string(argv[k]) + "'");
    if (argc != 3) return wrong_usage("FILE TO FROM expected, " + std::to_string(argc) + " arguments given");
    std::uint32_t to = 0, from = 0;
    if (!parse_page(argv[1], to)) return wrong_usage(not_a_page("TO", argv[1]));
    if (!parse_page(argv[2], from)) return wrong_usage(not_a_page("FROM", argv[2]));
    if (from <= to) {
        std::fputs(kMoveUsage, stderr);
        std::fprintf(stderr, "lumtool: move: FROM (%u) must come after TO (%u)\n", from, to);
        return 2;
    }
    // Checked on a read-only open: the update open may rewrite the file's
    // page structure before any request is made.
    FileFacts facts;
    if (!look_at_tiff(argv[0], facts) || !pages_exist(argv[0], from, from, facts.pages) || !may_write(argv[0]))
        return 1;
    std::int32_t pages = 0;
    const int d = open_update(argv[0], &pages);
    if (d == 0) return 1;
    if (!pages_exist(argv[0], from, from, pages)) {
        lumclose(d);
        return 1;
    }
    lum_page_move_data move{to, from};
    return request_and_close(argv[0], d, LUM_OPT_MOVE_PAGE, &move);
}
