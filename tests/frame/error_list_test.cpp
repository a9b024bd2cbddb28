// The error list in lum.h against what callers read: lum_error_text and the
// documented error table, so that neither can drift from it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lum.h"

namespace {

struct error_row {
    std::string name;
    int value;
    std::string text;
};

#define LUM_TEST_ROW(name, value, text) {#name, value, text},
const std::vector<error_row> LIST = {LUM_ERROR_LIST(LUM_TEST_ROW, LUM_TEST_ROW)};
#undef LUM_TEST_ROW

std::string doc_line(const error_row &r) {
    return "| `" + r.name + "` | " + std::to_string(r.value) + " | " + r.text + " |";
}

// The table rows of the document: lines that start with a name in backquotes.
std::vector<std::string> doc_rows(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("| `", 0) == 0) rows.push_back(line);
    return rows;
}

TEST(ErrorList, EveryRowGivesItsTextUnderOneValue) {
    int last = -1;
    for (const error_row &r : LIST) {
        SCOPED_TRACE(r.name);
        // Rising values: a second row of one value would never be found.
        EXPECT_GT(r.value, last);
        last = r.value;
        EXPECT_EQ(lum_error_text(r.value), r.text);
    }
}

TEST(ErrorList, TheDocumentHoldsTheList) {
    const std::string path = std::string(LUM_SOURCE_DIR) + "/docs/errors.md";
    std::vector<std::string> want;
    for (const error_row &r : LIST) want.push_back(doc_line(r));
    const std::vector<std::string> have = doc_rows(path);
    std::ostringstream table;
    for (const std::string &line : want) table << line << '\n';
    EXPECT_TRUE(have == want) << path << " should hold these rows:\n" << table.str();
}

}  // namespace
