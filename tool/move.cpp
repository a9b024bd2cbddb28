// lumtool move: one page of a TIFF or block file to another place, in place.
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

constexpr const char *kMoveUsage =
    "usage: lumtool move FILE TO FROM\n"
    "       lumtool move FILE PAGE --to N | --to-end\n"
    "  Moves page FROM of the TIFF or block file FILE to position TO (pages\n"
    "  from 1, TO before FROM); the pages between move one place on. In a\n"
    "  TIFF file a copy of the page's directory is added at the end of the\n"
    "  file and linked in, so that the file holds every page at every\n"
    "  moment; the page index is written anew. In a block file only the page\n"
    "  directory changes, stored by one write of the header block. No page\n"
    "  data is copied.\n"
    "  --to N moves PAGE to position N, earlier or later (the pages between\n"
    "  move one place back or on); --to-end makes it the last page. A later\n"
    "  place is reached by a reorder of the pages from PAGE to N, which in a\n"
    "  TIFF file adds a directory copy for each of them.\n";

int wrong_usage(const std::string &why) { return lumtool::usage_error("move", why, kMoveUsage); }

// move FILE PAGE --to N (0: --to-end): 0, or 1 after a report.
int move_to(const char *file, std::uint32_t from, std::uint32_t to) {
    using namespace lumtool;
    using namespace lumtool::page_edit;
    FileFacts facts;
    if (!look_at_editable(file, facts)) return 1;
    if (to == 0) to = std::uint32_t(facts.pages);
    const std::uint32_t highest = from > to ? from : to;
    if (!pages_exist(file, highest, highest, facts.pages) || !may_write(file)) return 1;
    // Already in place: the file is left as it is.
    if (from == to) return 0;
    std::int32_t pages = 0;
    const int d = open_update(file, &pages);
    if (d == 0) return 1;
    if (!pages_exist(file, highest, highest, pages)) {
        lumclose(d);
        return 1;
    }
    if (to < from) {
        lum_page_move_data earlier{to, from};
        return request_and_close(file, d, LUM_OPT_MOVE_PAGE, &earlier);
    }
    // Later: the pages after FROM up to TO take one place back, FROM comes last.
    std::vector<lumtool::move_pair> moves;
    for (std::uint32_t p = from + 1; p <= to; ++p) moves.push_back({p - 2, p - 1});
    moves.push_back({to - 1, from - 1});
    lum_move_list_data list{std::uint32_t(moves.size()), moves.data()};
    return request_and_close(file, d, LUM_OPT_REORDER_LIST, &list);
}

}  // namespace

int lumtool::move_command(int argc, char **argv) {
    using namespace lumtool::page_edit;
    if (wants_help(argc, argv)) {
        std::fputs(kMoveUsage, stdout);
        return 0;
    }
    std::vector<char *> words;
    const char *to_text = nullptr;
    bool to_end = false;
    for (int k = 0; k < argc; ++k) {
        const std::string_view a = argv[k];
        if (a == "--to") {
            if (++k == argc) return wrong_usage("--to needs a page position");
            to_text = argv[k];
        } else if (a == "--to-end") {
            to_end = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return wrong_usage("unknown option '" + std::string(a) + "'");
        } else {
            words.push_back(argv[k]);
        }
    }
    if (to_text && to_end) return wrong_usage("--to and --to-end exclude each other");
    if (to_text || to_end) {
        if (words.size() != 2)
            return wrong_usage("FILE PAGE expected with --to, " + std::to_string(words.size()) + " arguments given");
        std::uint32_t page = 0, to = 0;
        if (!parse_page(words[1], page)) return wrong_usage(not_a_page("PAGE", words[1]));
        if (to_text && !parse_page(to_text, to)) return wrong_usage(not_a_page("--to", to_text));
        return move_to(words[0], page, to);
    }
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
    if (!look_at_editable(argv[0], facts) || !pages_exist(argv[0], from, from, facts.pages) || !may_write(argv[0]))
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
