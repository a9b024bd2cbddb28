// lumtool check as archive scripts run it: exit codes with and without
// --strict, one JSON object per file, and files that check clean after the
// tool's own edits (delete, move, index) and after each other, while a
// damaged page index is found.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_files.h"
#include "tool_run.h"

namespace {

using lum_test::lumtool;
using lum_test::q;

const std::string kSamples = std::string(LUM_SOURCE_DIR) + "/samples/";

// copy_file without an overwrite option throws when the target exists, so a test can copy a given
// sample only once into its directory. Edits then touch the copy and never the shared sample.
std::string copy_sample(const lum_test::scratch_dir &dir, const std::string &name) {
    const std::string to = dir.file(name);
    std::filesystem::copy_file(kSamples + name, to);
    return to;
}

// Stores v least significant byte first: 4 at offset 8 becomes 04 00 00 00 in bytes 8 to 11. The
// range is not checked, so the caller must ensure that at + 4 does not pass the end of b.
void patch32le(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

// Counts newlines, so a last line without one would not be counted.
size_t lines(const std::string &s) { return size_t(std::count(s.begin(), s.end(), '\n')); }

TEST(CheckTool, ExitCodesFollowErrorsAndStrictWarnings) {
    lum_test::scratch_dir dir;
    const std::string clean = copy_sample(dir, "bilevel-g4-3pages.tif");
    // The DCX's second page moved inside the page table: an error.
    std::vector<uint8_t> dcx = lum_test::read_all(kSamples + "two-pages.dcx");
    // Page 1's position is at offset 4 and page 2's at offset 8. The new value, 4, points back at
    // the table's own first entry.
    patch32le(dcx, 8, 4);
    const std::string damaged = dir.write("bad.dcx", dcx);
    const std::string unknown = dir.write("noise.bin", std::vector<uint8_t>(300, 0x33));

    auto r = lumtool("check " + q(clean));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("bilevel-g4-3pages.tif: ok, 3 pages, 0 errors, 0 warnings"), std::string::npos) << r.output;
    // The clean file comes first, so the status must reflect an error in any of the files, not
    // just the first one's result.
    r = lumtool("check " + q(clean) + " " + q(damaged));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("bad.dcx: page 2: error dcx_page_in_table:"), std::string::npos) << r.output;
    r = lumtool("check " + q(unknown));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("error unknown_format"), std::string::npos) << r.output;
    r = lumtool("check " + q(dir.file("missing.tif")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("missing.tif: No such file or directory"), std::string::npos) << r.output;
    // Status 2 is kept for wrong usage: no file given, or an unknown option. x.tif need not exist,
    // since the option is refused with the usage text.
    for (const char *args : {"check", "check --nosuch x.tif"}) {
        r = lumtool(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.output.find("usage: lumtool check"), std::string::npos) << r.output;
    }
}

TEST(CheckTool, WarningsFailOnlyWithStrict) {
    lum_test::scratch_dir dir;
    // A stale page index (the file grew after it was made) is a warning.
    const std::string f = copy_sample(dir, "bilevel-g4-3pages.tif");
    // The index has to be made before the byte is added; in the other order it would describe the
    // grown file and not be stale.
    ASSERT_EQ(lumtool("index " + q(f)).status, 0);
    std::vector<uint8_t> b = lum_test::read_all(f);
    b.push_back(0);
    // Writes under the same name, so f now names the grown file.
    dir.write("bilevel-g4-3pages.tif", b);
    auto r = lumtool("check " + q(f));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("warning page_index_stale"), std::string::npos) << r.output;
    EXPECT_EQ(lumtool("check --strict " + q(f)).status, 1);
}

TEST(CheckTool, JsonGivesOneObjectPerFile) {
    lum_test::scratch_dir dir;
    const std::string clean = copy_sample(dir, "rgb.bmp");
    std::vector<uint8_t> dcx = lum_test::read_all(kSamples + "two-pages.dcx");
    // 1 << 20 is 1048576, a position past the end of the small sample, put in page 1's entry.
    patch32le(dcx, 4, 1u << 20);
    const std::string damaged = dir.write("bad.dcx", dcx);
    auto r = lum_test::run_lumtool({"check", "--json", clean, damaged, dir.file("missing.tif")});
    EXPECT_EQ(r.status, 1);
    // One line per file, the missing one included: a file that cannot be opened still gets its
    // object, and the run goes on to the end.
    EXPECT_EQ(lines(r.out), 3u) << r.out;
    // The path is put in as it is, so this match relies on a scratch path without characters that
    // JSON escapes. The closing newline shows that the object ends its line.
    EXPECT_NE(r.out.find("{\"path\":\"" + clean + "\",\"format\":8,\"pages\":1,\"errors\":0,"
                         "\"warnings\":0,\"ok\":true,\"problems\":[]}\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"page\":1,\"severity\":\"error\",\"name\":\"dcx_page_outside_file\""),
              std::string::npos) << r.out;
    // Code 2 is ENOENT, from the file that does not exist.
    EXPECT_NE(r.out.find("\"code\":2,\"message\":"), std::string::npos) << r.out;
}

TEST(CheckTool, EditedFilesCheckCleanAfterEachEdit) {
    lum_test::scratch_dir dir;
    const std::string f = copy_sample(dir, "bilevel-g4-3pages.tif");
    // The edits build on each other in one file: three pages are reordered, the delete leaves two,
    // and the last move uses page numbers valid for two. With an index present from the first
    // step, --strict would also catch an edit that left it stale.
    const std::vector<std::string> edits = {"index " + q(f), "move " + q(f) + " 1 3",
                                            "delete " + q(f) + " 2", "index " + q(f),
                                            "move " + q(f) + " 1 2"};
    for (const std::string &edit : edits) {
        auto e = lumtool(edit);
        ASSERT_EQ(e.status, 0) << edit << ": " << e.output;
        auto r = lumtool("check --strict " + q(f));
        EXPECT_EQ(r.status, 0) << "after " << edit << ":\n" << r.output;
    }
    EXPECT_NE(lumtool("check " + q(f)).output.find("ok, 2 pages"), std::string::npos);
}

TEST(CheckTool, ADamagedPageIndexIsFound) {
    lum_test::scratch_dir dir;
    const std::string f = copy_sample(dir, "bilevel-g4-3pages.tif");
    ASSERT_EQ(lumtool("index " + q(f)).status, 0);
    const std::vector<uint8_t> indexed = lum_test::read_all(f);
    // The index ends the file: 16 bytes of head, then three positions.
    const size_t head = indexed.size() - 16 - 12;
    const bool big = indexed[0] == 'M';
    // Offsets count from head: the page count is 8 bytes in, and the positions start at 16, which
    // puts page 2's at 16 + 4 = 20.
    struct { const char *name; size_t at; } cases[] = {
        {"page_index_damaged", head},           // the signature
        {"page_index_mismatch", head + 8},      // the page count
        {"page_index_mismatch", head + 16 + 4}, // page 2's position
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> b = indexed;
        // Flips the lowest bit of the field's first byte, or of its fourth in a big-endian file,
        // where the least significant byte comes last. The page count 3 thus becomes 2 in either
        // byte order.
        b[c.at + (big ? 3 : 0)] ^= 0x01;
        const std::string p = dir.write("damaged.tif", b);
        auto r = lumtool("check " + q(p));
        // Without --strict the status is already 1: these are errors, while a stale index is only
        // a warning.
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.output.find(std::string("error ") + c.name), std::string::npos) << c.name << ":\n" << r.output;
    }
}

}  // namespace
