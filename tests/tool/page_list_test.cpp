// The page lists lumtool's commands take, parsed in process: the forms
// accepted, what they expand to against a page count, and the words refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

// Built in here so that the parser runs without a process around it.
#include "../../tool/page_list.cpp"

namespace {

using lumtool::PageList;

TEST(PageList, ListsExpandInTheOrderGiven) {
    const struct {
        const char *text;
        int32_t pages;
        std::vector<uint16_t> expanded;
        bool single;
    } cases[] = {
        {"3", 5, {3}, true},
        {"3-3", 5, {3}, true},
        {"2-4", 5, {2, 3, 4}, false},
        {"4-", 5, {4, 5}, false},
        {"5-", 5, {5}, false},
        {"1,3,5-9,20-", 22, {1, 3, 5, 6, 7, 8, 9, 20, 21, 22}, false},
        {"9,1,4-5", 9, {9, 1, 4, 5}, false},
        {"2,2", 3, {2, 2}, false},
        // Items past the end are cut at the end; callers check them first.
        {"2-9", 3, {2, 3}, false},
        {"7-", 3, {}, false},
        {"65535", 65535, {65535}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        PageList list;
        ASSERT_EQ(lumtool::parse_page_list(c.text, list), "");
        EXPECT_EQ(lumtool::expand(list, c.pages), c.expanded);
        EXPECT_EQ(list.single(), c.single);
    }
}

TEST(PageList, MalformedListsNameTheBadItem) {
    const struct {
        const char *text, *bad;
    } cases[] = {
        {"", "''"},          {"0", "'0'"},        {"65536", "'65536'"}, {"3-1", "'3-1'"},
        {"1,,3", "''"},      {"1,", "''"},        {",1", "''"},         {"-3", "'-3'"},
        {"1-2-3", "'1-2-3'"}, {"1, 2", "' 2'"},   {"x", "'x'"},         {"2-x", "'2-x'"},
        {"1,4-0", "'4-0'"},  {"+1", "'+1'"},      {"1;2", "'1;2'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        PageList list;
        list.items = {{1, 1}};
        EXPECT_EQ(lumtool::parse_page_list(c.text, list), c.bad);
        EXPECT_TRUE(list.items.empty());
    }
    // The usage error keeps the old single-item wording in front, and names
    // the item of a longer list.
    EXPECT_EQ(lumtool::not_a_page_list("--pages", "3-1", "'3-1'").rfind("--pages '3-1' is not N, A-B or A-", 0), 0u);
    EXPECT_NE(lumtool::not_a_page_list("PAGE", "1,,3", "''").find(": '' is none of those"), std::string::npos);
}

TEST(PageList, RepeatsAreFound) {
    EXPECT_EQ(lumtool::repeated_page({1, 2, 3}), 0u);
    EXPECT_EQ(lumtool::repeated_page({4, 1, 2, 4, 1}), 4u);
    EXPECT_EQ(lumtool::repeated_page({}), 0u);
    PageList list;
    ASSERT_EQ(lumtool::parse_page_list("1-5,3", list), "");
    EXPECT_EQ(lumtool::repeated_page(lumtool::expand(list, 9)), 3u);
}

}  // namespace
