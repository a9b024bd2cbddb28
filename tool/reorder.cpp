// lumtool reorder: a new order for a run of pages of a TIFF file, in place.
#include <cstdio>
#include <string_view>
#include <vector>

#include "commands.h"
#include "lum.h"
#include "page_edit.h"

namespace {

constexpr const char *kReorderUsage =
    "usage: lumtool reorder FILE --interleave FIRST COUNT\n"
    "       lumtool reorder FILE --order P1,P2,...\n"
    "  --interleave: the COUNT pages from FIRST take the order first, last,\n"
    "  second, second to last, ... (a stack scanned front sides, then back\n"
    "  sides in reverse).\n"
    "  --order: the pages listed stand in that order at the positions from the\n"
    "  smallest of them on; the list must name each of those positions once.\n"
    "  Pages count from 1. Copies of the directories of the pages that change\n"
    "  place are added at the end of the file and linked in with one write,\n"
    "  so that the file holds the old order or the new one at every moment;\n"
    "  no page data is copied. The page index is written anew.\n";

struct move {  // the lumopts 8 list: pairs {target, source}, from 0
    std::uint32_t target, source;
};

bool parse_order(std::string_view text, std::vector<std::uint32_t> &out) {
    while (!text.empty()) {
        const size_t comma = text.find(',');
        std::uint32_t p = 0;
        if (!lumtool::page_edit::parse_page(text.substr(0, comma), p)) return false;
        out.push_back(p);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
        if (text.empty()) return false;
    }
    return !out.empty();
}

}  // namespace

int lumtool::reorder_command(int argc, char **argv) {
    using namespace lumtool::page_edit;
    if (wants_help(argc, argv)) {
        std::fputs(kReorderUsage, stdout);
        return 0;
    }
    const std::string_view how = argc >= 2 ? argv[1] : "";
    lum_range_data range{0, 0};
    std::vector<std::uint32_t> order;
    if (how == "--interleave" && argc == 4) {
        if (!parse_page(argv[2], range.first) || !parse_page(argv[3], range.count)) {
            std::fputs(kReorderUsage, stderr);
            return 2;
        }
    } else if (how == "--order" && argc == 3) {
        if (!parse_order(argv[2], order)) {
            std::fputs(kReorderUsage, stderr);
            return 2;
        }
    } else {
        std::fputs(kReorderUsage, stderr);
        return 2;
    }
    std::int32_t pages = 0;
    const int d = open_update(argv[0], &pages);
    if (d == 0) return 1;
    if (order.empty()) return request_and_close(argv[0], d, LUM_OPT_REORDER_B, &range);
    std::uint32_t lowest = order[0];
    for (std::uint32_t p : order) lowest = p < lowest ? p : lowest;
    std::vector<move> moves;
    for (size_t k = 0; k < order.size(); ++k)
        moves.push_back({lowest - 1 + std::uint32_t(k), order[k] - 1});
    lum_move_list_data list{std::uint32_t(moves.size()), moves.data()};
    return request_and_close(argv[0], d, LUM_OPT_REORDER_LIST, &list);
}
