// Page lists on the command line: "N", "A-B", "A-" (to the last page) and
// comma-separated lists of those, such as 1,3,5-9,20-. Items keep the order
// they were given in; a command that cares about repeats asks.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "commands.h"

namespace lumtool {

// One item: first to last, or to the file's end when last is 0.
struct PageItem {
    unsigned first = 1, last = 0;
};

struct PageList {
    std::vector<PageItem> items;
    // One number alone, the form the single-page paths take.
    bool single() const { return items.size() == 1 && items[0].last == items[0].first; }
};

// Empty when text is a list, else the item that is not (pages 1 to 65535,
// A not after B).
std::string parse_page_list(std::string_view text, PageList &out);

// The usage error's text for a list that did not parse.
std::string not_a_page_list(const char *what, std::string_view text, const std::string &bad_item);

// A page argument: a plain word is a page number (refused as not_a_page
// words it), anything with ',' or '-' a list. Empty, or the usage error's text.
inline std::string parse_pages_argument(const char *what, const char *text, PageList &out) {
    const std::string_view t = text;
    if (t.find_first_of(",-") == std::string_view::npos) {
        unsigned long page = 0;
        if (!parse_number(t, 65535, page)) return not_a_page(what, text);
        out.items = {PageItem{unsigned(page), unsigned(page)}};
        return {};
    }
    const std::string bad = parse_page_list(t, out);
    return bad.empty() ? std::string() : not_a_page_list(what, t, bad);
}

// False, reported as "page N: the file has M pages" (or "pages A-B: ..."),
// for the first item that reaches past the end.
inline bool list_exists(const char *file, const PageList &list, std::int32_t pages) {
    for (const PageItem &item : list.items)
        if (!pages_exist(file, item.first, item.last ? item.last : item.first, pages)) return false;
    return true;
}

// Every page of the list in the order given, each item's run ascending;
// items past the end are cut at the end.
std::vector<std::uint16_t> expand(const PageList &list, std::int32_t pages);

// The first page named twice, or 0.
unsigned repeated_page(const std::vector<std::uint16_t> &pages);

}  // namespace lumtool
