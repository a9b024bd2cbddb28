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

// The checked cells of a row: name, value and text; the cause after them
// is free text.
std::string doc_cells(const error_row &r) {
    return "| `" + r.name + "` | " + std::to_string(r.value) + " | " + r.text + " |";
}

struct doc_row {
    std::string checked;  // "| `NAME` | VALUE | TEXT |"
    std::string cause;    // the last cell, trimmed
};

// The table rows of the document: lines that start with a name in
// backquotes, cut after the third cell. A text holds no '|'.
std::vector<doc_row> doc_rows(const std::string &path) {
    std::ifstream in(path);
    std::vector<doc_row> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| `", 0) != 0) continue;
        size_t cut = 0;
        for (int bar = 0; bar < 3 && cut != std::string::npos; ++bar) cut = line.find('|', cut + 1);
        if (cut == std::string::npos) {
            rows.push_back({line, ""});
            continue;
        }
        std::string rest = line.substr(cut + 1);
        if (!rest.empty() && rest.back() == '|') rest.pop_back();
        const size_t a = rest.find_first_not_of(' '), b = rest.find_last_not_of(' ');
        rows.push_back({line.substr(0, cut + 1), a == std::string::npos ? "" : rest.substr(a, b - a + 1)});
    }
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
    for (const error_row &r : LIST) want.push_back(doc_cells(r));
    std::vector<std::string> have;
    for (const doc_row &row : doc_rows(path)) {
        have.push_back(row.checked);
        EXPECT_NE(row.cause, "") << row.checked << " gives no typical cause";
    }
    std::ostringstream table;
    for (const std::string &line : want) table << line << " CAUSE |\n";
    EXPECT_TRUE(have == want) << path << " should hold these rows (a cause in the last cell):\n" << table.str();
}

}  // namespace
