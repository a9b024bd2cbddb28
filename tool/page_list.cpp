/*
 * Turns the page lists typed after a command into page numbers. parse_page_list cuts the text at
 * its commas and fills a PageList, keeping an open end such as 20- as last 0, because parsing
 * knows nothing of the file's page count. expand takes that count and gives the 0 its meaning.
 * repeated_page works on the expanded numbers, where an overlap such as 1-3,2 shows up.
 */
#include "page_list.h"

#include <algorithm>
#include <charconv>

#include "commands.h"

namespace lumtool {

bool parse_number(std::string_view s, unsigned long max, unsigned long &out) {
    if (s.empty()) return false;
    // from_chars takes no sign or blanks here, and a number too big for unsigned long sets ec. The
    // end test refuses trailing characters, as in 12x, where out has already become 12.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && out >= 1 && out <= max;
}

namespace {

bool parse_item(std::string_view s, PageItem &item) {
    unsigned long first = 0, last = 0;
    // Only the first dash splits, so 3-4-5 fails on its second half, 4-5.
    const std::size_t dash = s.find('-');
    if (dash == std::string_view::npos) {
        if (!parse_number(s, 65535, first)) return false;
        item = {unsigned(first), unsigned(first)};
        return true;
    }
    if (!parse_number(s.substr(0, dash), 65535, first)) return false;
    if (dash + 1 == s.size()) {
        item = {unsigned(first), 0};
        return true;
    }
    if (!parse_number(s.substr(dash + 1), 65535, last) || last < first) return false;
    item = {unsigned(first), unsigned(last)};
    return true;
}

}  // namespace

std::string parse_page_list(std::string_view text, PageList &out) {
    out.items.clear();
    for (std::string_view rest = text;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view word = rest.substr(0, comma);
        PageItem item;
        if (!parse_item(word, item)) {
            out.items.clear();
            // An empty word still has to be named.
            return "'" + std::string(word) + "'";
        }
        out.items.push_back(item);
        if (comma == std::string_view::npos) return {};
        rest.remove_prefix(comma + 1);
    }
}

std::string not_a_page_list(const char *what, std::string_view text, const std::string &bad_item) {
    const std::string head = std::string(what) + " '" + std::string(text) + "' is not ";
    if (text.find(',') == std::string_view::npos)
        return head + "N, A-B or A- (pages 1 to 65535, A not after B), nor a comma-separated list of those";
    return head + "a comma-separated list of N, A-B or A- (pages 1 to 65535, A not after B): " + bad_item +
           " is none of those";
}

std::vector<std::uint16_t> expand(const PageList &list, std::int32_t pages) {
    std::vector<std::uint16_t> out;
    const unsigned end = unsigned(std::max<std::int32_t>(pages, 0));
    for (const PageItem &item : list.items) {
        // In a file of 5 pages, 3- gives 3, 4, 5, while 4-9 gives 4, 5 and 7 gives nothing.
        const unsigned last = std::min(item.last ? item.last : end, end);
        for (unsigned p = item.first; p <= last; ++p) out.push_back(static_cast<std::uint16_t>(p));
    }
    return out;
}

unsigned repeated_page(const std::vector<std::uint16_t> &pages) {
    std::vector<bool> seen(65536);
    for (std::uint16_t p : pages) {
        // The repeat completed first wins: 3,1,1,3 gives 1.
        if (seen[p]) return p;
        seen[p] = true;
    }
    return 0;
}

}  // namespace lumtool
