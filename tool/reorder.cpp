// lumtool reorder: a new order for a run of pages of a TIFF or block file,
// in place.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "commands.h"
#include "lum.h"
#include "options.h"
#include "page_edit.h"
#include "report.h"

namespace {

constexpr const char *kReorderUsage =
    "usage: lumtool reorder [--dry-run] FILE --interleave FIRST COUNT\n"
    "       lumtool reorder [--dry-run] FILE --order P1,P2,...\n"
    "  --interleave: the COUNT pages from FIRST take the order first, last,\n"
    "  second, second to last, ... (a stack scanned front sides, then back\n"
    "  sides in reverse).\n"
    "  --order: the pages listed stand in that order at the positions from the\n"
    "  smallest of them on; the list must name each of those positions once.\n"
    "  Pages count from 1. FILE is a TIFF or a block file. In a TIFF file\n"
    "  copies of the directories of the pages that change place are added at\n"
    "  the end of the file and linked in with one write, and the page index is\n"
    "  written anew; in a block file the page directory is written anew and\n"
    "  stored by one write of the header block. Either way the file holds the\n"
    "  old order or the new one at every moment; no page data is copied.\n"
    "  --dry-run (-n) checks everything, prints the page order the file\n"
    "  would be left with (old page numbers) and changes nothing.\n";

int wrong_usage(const std::string &why) { return lumtool::usage_error("reorder", why, kReorderUsage); }

// The list of --order: page numbers, each once. Empty, or what is wrong.
std::string parse_order(std::string_view text, std::vector<std::uint32_t> &out) {
    std::vector<bool> seen(65536);
    for (std::string_view rest = text;;) {
        const size_t comma = rest.find(',');
        const std::string_view word = rest.substr(0, comma);
        std::uint32_t p = 0;
        // An empty word, as in 3,,4 or after a last comma, is refused here too, so a successful
        // parse leaves at least one page in out. reorder_command relies on that: an empty order
        // means --interleave.
        if (!lumtool::page_edit::parse_page(word, p))
            return "--order " + std::string(text) + ": '" + std::string(word) + "' is not a page number (1 to 65535)";
        if (seen[p]) return "--order " + std::string(text) + ": page " + std::to_string(p) + " appears twice";
        seen[p] = true;
        out.push_back(p);
        if (comma == std::string_view::npos) return {};
        rest.remove_prefix(comma + 1);
    }
}

// The pages of the list must fill the positions from the smallest on: the
// first one missing, or 0.
std::uint32_t missing_position(const std::vector<std::uint32_t> &order, std::uint32_t lowest) {
    // The pages differ from one another and none is below lowest, so the subtraction cannot wrap,
    // and n pages that leave no gap in n slots are a full run. For 5,3,6 with lowest 3 the offsets
    // are 2, 0 and 3; the last falls outside, slot 1 stays empty and the result is 4.
    std::vector<bool> listed(order.size());
    for (std::uint32_t p : order)
        if (p - lowest < order.size()) listed[p - lowest] = true;
    for (size_t k = 0; k < listed.size(); ++k)
        if (!listed[k]) return lowest + std::uint32_t(k);
    return 0;
}

// The reorder of a checked file: ORDER the pages from LOWEST on, or, when it
// is empty, the interleave of RANGE. 0, or 1 after a report.
int reorder_checked(const char *file, std::int32_t pages_seen, lum_range_data range, std::vector<std::uint32_t> order,
                    std::uint32_t lowest, bool dry_run, lumtool::CheckHold &hold) {
    using namespace lumtool;
    using namespace lumtool::page_edit;
    // Even k counts up from the front, odd k down from the back: FIRST 3 and COUNT 5 give 3, 7, 4,
    // 6, 5. The dry run reads this list; the real interleave sends just the range.
    if (order.empty())
        for (std::uint32_t k = 0; k < range.count; ++k)
            order.push_back(k % 2 == 0 ? range.first + k / 2 : range.first + range.count - 1 - k / 2);
    if (dry_run) {
        std::vector<std::uint32_t> after;
        // Positions outside the run keep their page. With 6 pages, lowest 2 and order 4,2,3 the
        // result is 1, 4, 2, 3, 5, 6.
        for (std::uint32_t p = 1; p <= std::uint32_t(pages_seen); ++p)
            after.push_back(p < lowest || p >= lowest + order.size() ? p : order[p - lowest]);
        report_dry_run("reorder", file, after);
        return 0;
    }
    // The hold from the checks ends just before the update open; open_update looks at the format
    // again because the file may change in between.
    hold.release();
    std::int32_t pages = 0;
    const int d = open_update(file, &pages);
    if (d == 0) return 1;
    int status = 0;
    // order is filled in both cases by now, so the count tells them apart: parse_page gives
    // --interleave at least 1, and --order leaves it 0.
    if (range.count != 0) {
        status = request_and_close(file, d, LUM_OPT_REORDER_B, &range);
    } else {
        std::vector<lumtool::move_pair> moves;
        // Each pair is the position to fill, then the page that goes there, both counted from 0,
        // unlike the range above, which counts from 1. Order 4,2,3 with lowest 2 gives {1,3},
        // {2,1}, {3,2}.
        for (size_t k = 0; k < order.size(); ++k)
            moves.push_back({lowest - 1 + std::uint32_t(k), order[k] - 1});
        lum_move_list_data list{std::uint32_t(moves.size()), moves.data()};
        status = request_and_close(file, d, LUM_OPT_REORDER_LIST, &list);
    }
    // The close stores the change, so success is announced only after it too has worked.
    if (status == 0) report_done("reorder", file);
    return status;
}

}  // namespace

int lumtool::reorder_command(int argc, char **argv) {
    using namespace lumtool::page_edit;
    if (wants_help(argc, argv)) {
        std::fputs(kReorderUsage, stdout);
        return 0;
    }
    // --dry-run may stand anywhere; the other words keep their places.
    bool dry_run = false;
    std::vector<char *> words;
    for (int k = 0; k < argc; ++k) {
        const std::string_view a = argv[k];
        if (a == "--dry-run" || a == "-n") dry_run = true;
        else words.push_back(argv[k]);
    }
    argc = int(words.size());
    argv = words.data();
    // Guarded because this runs before the word count is tested.
    const std::string_view how = argc >= 2 ? argv[1] : "";
    lum_range_data range{0, 0};
    std::vector<std::uint32_t> order;
    if (argc < 2) return wrong_usage("FILE and --interleave or --order expected");
    if (how == "--interleave") {
        if (argc != 4) return wrong_usage("--interleave takes FIRST COUNT");
        if (!parse_page(argv[2], range.first)) return wrong_usage(not_a_page("FIRST", argv[2]));
        if (!parse_page(argv[3], range.count)) return wrong_usage("COUNT '" + std::string(argv[3]) + "' is not a number from 1 to 65535");
    } else if (how == "--order") {
        if (argc != 3) return wrong_usage("--order takes one list P1,P2,...");
        const std::string why = parse_order(argv[2], order);
        if (!why.empty()) return wrong_usage(why);
    } else {
        return wrong_usage("'" + std::string(how) + "': --interleave or --order expected");
    }
    const char *file = argv[0];
    std::uint32_t lowest = 0, highest = 0;
    if (order.empty()) {
        lowest = range.first;
        // At most 65535 + 65535 - 1, which fits 32 bits; a run past the file's end is left to
        // pages_exist.
        highest = range.first + range.count - 1;
    } else {
        lowest = highest = order[0];
        for (std::uint32_t p : order) lowest = p < lowest ? p : lowest, highest = p > highest ? p : highest;
    }
    // Checked on a read-only open: the update open may rewrite the file's
    // page structure before any request is made.
    CheckHold hold;
    if (!hold.take(file)) return 1;
    FileFacts facts;
    // For a list only the highest page is tested, so the message names a page that was really
    // listed; the others are lower.
    if (!look_at_editable(file, facts) || !pages_exist(file, order.empty() ? lowest : highest, highest, facts.pages))
        return 1;
    // Past this test the list is a permutation of lowest to highest, which reorder_checked needs
    // to index order by position.
    if (!order.empty()) {
        if (std::uint32_t gap = missing_position(order, lowest)) {
            report_line(file, {}, "--order " + std::string(argv[2]) + ": page " + std::to_string(gap) +
                        " is not listed, but the list covers positions " + std::to_string(lowest) + "-" +
                        std::to_string(lowest + order.size() - 1), 0);
            return 1;
        }
    }
    // Asked in a dry run as well, before reorder_checked looks at dry_run.
    if (!may_write(file)) return 1;
    return reorder_checked(file, facts.pages, range, order, lowest, dry_run, hold);
}
