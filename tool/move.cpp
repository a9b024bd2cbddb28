// lumtool move: one page of a TIFF or block file to another place, in place.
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

constexpr const char *kMoveUsage =
    "usage: lumtool move [--dry-run] FILE TO FROM\n"
    "       lumtool move [--dry-run] FILE PAGE --to N | --to-end\n"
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
    "  TIFF file adds a directory copy for each of them.\n"
    "  --dry-run (-n) checks everything, prints the page order the file\n"
    "  would be left with (old page numbers) and changes nothing.\n";

int wrong_usage(const std::string &why) { return lumtool::usage_error("move", why, kMoveUsage); }

// The page order after page FROM moved to position TO.
std::vector<std::uint32_t> order_after_move(std::uint32_t pages, std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint32_t> order;
    for (std::uint32_t p = 1; p <= pages; ++p)
        if (p != from) order.push_back(p);
    order.insert(order.begin() + (to - 1), from);
    return order;
}

// The move itself, on a file checked to hold both places: 0, or 1 after a report.
// TO 0 is the last page, as the update open counts them.
int move_checked(const char *file, std::uint32_t from, std::uint32_t to, std::int32_t pages_seen, bool dry_run,
                 lumtool::CheckHold &hold) {
    using namespace lumtool;
    using namespace lumtool::page_edit;
    if (dry_run) {
        report_dry_run("move", file, order_after_move(std::uint32_t(pages_seen), from, to ? to : pages_seen));
        return 0;
    }
    // Already in place: the file is left as it is.
    if (from == (to ? to : std::uint32_t(pages_seen))) {
        report_done("move", file);
        return 0;
    }
    hold.release();
    std::int32_t pages = 0;
    const int d = open_update(file, &pages);
    if (d == 0) return 1;
    // Another editor may have changed the page count since the checks.
    if (to == 0) to = std::uint32_t(pages);
    const std::uint32_t highest = from > to ? from : to;
    if (from == to) {
        lumclose(d);
        report_done("move", file);
        return 0;
    }
    if (!pages_exist(file, highest, highest, pages)) {
        lumclose(d);
        return 1;
    }
    int status = 0;
    if (to < from) {
        lum_page_move_data earlier{to, from};
        status = request_and_close(file, d, LUM_OPT_MOVE_PAGE, &earlier);
    } else {
        // Later: the pages after FROM up to TO take one place back, FROM comes last.
        std::vector<lumtool::move_pair> moves;
        for (std::uint32_t p = from + 1; p <= to; ++p) moves.push_back({p - 2, p - 1});
        moves.push_back({to - 1, from - 1});
        lum_move_list_data list{std::uint32_t(moves.size()), moves.data()};
        status = request_and_close(file, d, LUM_OPT_REORDER_LIST, &list);
    }
    if (status == 0) report_done("move", file);
    return status;
}

// move FILE PAGE --to N (0: --to-end): 0, or 1 after a report.
int move_to(const char *file, std::uint32_t from, std::uint32_t to, bool dry_run) {
    using namespace lumtool;
    CheckHold hold;
    if (!hold.take(file)) return 1;
    FileFacts facts;
    if (!look_at_editable(file, facts)) return 1;
    const std::uint32_t highest = from > to ? from : to ? to : std::uint32_t(facts.pages);
    if (!pages_exist(file, highest, highest, facts.pages) || !may_write(file)) return 1;
    return move_checked(file, from, to, facts.pages, dry_run, hold);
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
    bool to_end = false, dry_run = false;
    for (int k = 0; k < argc; ++k) {
        const std::string_view a = argv[k];
        if (a == "--to") {
            if (++k == argc) return wrong_usage("--to needs a page position");
            to_text = argv[k];
        } else if (a == "--to-end") {
            to_end = true;
        } else if (a == "--dry-run" || a == "-n") {
            dry_run = true;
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
        return move_to(words[0], page, to, dry_run);
    }
    if (words.size() != 3)
        return wrong_usage("FILE TO FROM expected, " + std::to_string(words.size()) + " arguments given");
    std::uint32_t to = 0, from = 0;
    if (!parse_page(words[1], to)) return wrong_usage(not_a_page("TO", words[1]));
    if (!parse_page(words[2], from)) return wrong_usage(not_a_page("FROM", words[2]));
    if (from <= to)
        return wrong_usage("FROM (" + std::to_string(from) + ") must come after TO (" + std::to_string(to) + ")");
    // Checked on a read-only open: the update open may rewrite the file's
    // page structure before any request is made.
    CheckHold hold;
    if (!hold.take(words[0])) return 1;
    FileFacts facts;
    if (!look_at_editable(words[0], facts) || !pages_exist(words[0], from, from, facts.pages) || !may_write(words[0]))
        return 1;
    return move_checked(words[0], from, to, facts.pages, dry_run, hold);
}
