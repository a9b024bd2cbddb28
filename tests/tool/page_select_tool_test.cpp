// Page lists across lumtool's commands, and split, as whole processes:
// libtiff decodes what the commands wrote, and lumtool dump gives the bytes
// each page holds, against the source's.
#include <gtest/gtest.h>

#include <filesystem>

#include "frame/frame_fixture.h"
#include "tiff/pages/pages_oracle.h"
#include "tool/tool_run.h"

namespace pages_test {
namespace {

using lum_test::read_all;
using outcome = lum_test::tool_outcome;

// Each test builds its files in dir_, runs the tool on them and compares results with the source.
// Page lists given to the tool count from 1, while the indexes given to pick() and the decoded
// vectors count from 0.
class PageSelect : public lum_test::FrameTest {
protected:
    outcome run(const std::vector<std::string> &args) { return lum_test::run_lumtool(args); }
    std::string dump(const std::string &file, const std::string &pages) {
        // The exit code is checked here without stopping the test, so callers can compare the
        // returned bytes directly.
        const outcome r = run({"dump", file, pages});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // A refused command: its exit code and last error line, the file unchanged.
    void expect_refused(const std::vector<std::string> &args, const std::string &file, int status,
                        const std::string &last_line) {
        // The joined arguments only label failures, which matters because many cases share this
        // helper.
        std::string line;
        for (const std::string &a : args) line += a + " ";
        SCOPED_TRACE(line);
        // Read before the run, so that the comparison afterwards shows whether the refused command
        // touched the file. The file must exist already, and it need not be the command's source:
        // a taken destination is checked the same way.
        const std::vector<uint8_t> before = read_all(file);
        const outcome r = run(args);
        EXPECT_EQ(r.status, status);
        ASSERT_FALSE(r.err.empty());
        // Starting at size - 2 skips the newline that ends the text, so the search finds the one
        // before the last line. For "a\nbc\n" it finds index 1 and the last line starts at 2. With
        // a single line rfind gives npos, and adding 1 wraps to 0, the whole text.
        const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        // Only the beginning is compared, so the cases may give a message without its tail.
        EXPECT_EQ(last.rfind(last_line, 0), 0u) << r.err;
        EXPECT_EQ(read_all(file), before);
        EXPECT_EQ(lum_test::hidden_files(dir_.path()), 0);
    }
};

TEST_F(PageSelect, InfoAndDumpFollowTheListsOrder) {
    const std::string f = dir_.file("six.tif");
    make_file(f, 6);
    // With six pages, "4-" stands for 4, 5 and 6, so page 5 is shown twice: repeats are kept, not
    // merged.
    outcome r = run({"info", "--pages", "5,2,4-", f});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> shown;
    // The searched text is 8 characters long, counting its newline. The page number therefore
    // starts at at + 8 and ends before the next colon.
    for (size_t at = r.out.find("\n  page "); at != std::string::npos; at = r.out.find("\n  page ", at + 1))
        shown.push_back(r.out.substr(at + 8, r.out.find(':', at) - at - 8));
    EXPECT_EQ(shown, (std::vector<std::string>{"5", "2", "4", "5", "6"}));
    // Pages that exist are described, then the first item past the end fails.
    r = run({"info", "--pages", "6,2-8,9", f});
    // Page 6 is printed before 2-8 fails. The message names the item as it was written, not the
    // first page beyond the end, and the 9 after it is not reported.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\n  page 6:"), std::string::npos);
    EXPECT_EQ(r.err, "lumtool: " + f + ": pages 2-8: the file has 6 pages (error 298)\n");

    // A dump of a list is the plain concatenation of the single dumps in list order, with nothing
    // between the pages.
    EXPECT_EQ(dump(f, "3,1"), dump(f, "3") + dump(f, "1"));
    EXPECT_EQ(dump(f, "5-"), dump(f, "5") + dump(f, "6"));
    // A page past the end writes nothing at all.
    r = run({"dump", f, "2,600"});
    // Unlike info above, dump holds back even the valid page 2, since a reader of raw bytes could
    // not tell a partial result from a full one.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "lumtool: " + f + ": page 600: the file has 6 pages (error 298)\n");
}

TEST_F(PageSelect, ListsThatDoNotParseAreUsageErrors) {
    const std::string f = dir_.file("f.tif");
    make_file(f, 3);
    const struct {
        std::vector<std::string> args;
        std::string last_line;
    } cases[] = {
        {{"info", "--pages", "1,,3", f}, "lumtool: info: --pages '1,,3' is not a comma-separated list of N, A-B or A-"},
        {{"dump", f, "2-1"}, "lumtool: dump: PAGE '2-1' is not N, A-B or A-"},
        {{"dump", f, "1,2", "--strip", "1"}, "lumtool: dump: --strip takes one PAGE, not '1,2'"},
        {{"extract", f, "1,x", "o.tif"}, "lumtool: extract: PAGE '1,x' is not a comma-separated list"},
        {{"copy", "--pages", "0-2", f, "o.tif"}, "lumtool: copy: --pages '0-2' is not N, A-B or A-"},
        {{"delete", f, "1,2,2"}, "lumtool: delete: page 2 is given twice in the list"},
        {{"delete", f, "1,3", "3"}, "lumtool: delete: FILE LIST takes no LAST"},
        {{"move", f, "1", "--to", "0"}, "lumtool: move: --to '0' is not a page number"},
        {{"move", f, "1", "--to", "2", "--to-end"}, "lumtool: move: --to and --to-end exclude each other"},
        {{"split", f, "p", "--every", "0"}, "lumtool: split: --every '0' is not a page count"},
        {{"split", f}, "lumtool: split: SRC PREFIX expected, 1 arguments given"},
    };
    for (const auto &c : cases) {
        const std::string usage = "usage: lumtool " + c.args[0];
        expect_refused(c.args, f, 2, c.last_line);
        // A usage error puts the command's usage first and the specific reason last.
        // expect_refused checked the last line, and this second run checks the first.
        EXPECT_EQ(run(c.args).err.rfind(usage, 0), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.file("o.tif")));
}

TEST_F(PageSelect, ExtractPutsTheListedPagesIntoOneFile) {
    const std::string f = dir_.file("src.tif"), out = dir_.file("out.tif");
    make_file(f, 5, {false, COMPRESSION_CCITTFAX4, 8, false, 32});
    const std::vector<page_pixels> all = decode(f);
    outcome r = run({"extract", f, "4,1,2-3,1", out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The list "4,1,2-3,1" becomes the indexes 3, 0, 1, 2, 0. Order and the repeated page 1 both
    // carry over into the new file.
    EXPECT_EQ(decode(out), pick(all, {3, 0, 1, 2, 0}));
    // Equal pixels could also come from encoding the pages again. Equal dumps show that the bytes
    // held for each page are the same as in the source.
    EXPECT_EQ(dump(out, "1-"), dump(f, "4,1,2-3,1"));
    expect_index_agrees(out);
    // An existing DST and a page past the end leave everything as it was.
    expect_refused({"extract", f, "1,2", out}, out, 1, "lumtool: " + out + ": file already exists");
    const std::string none = dir_.file("none.tif");
    // The open range "7-" starts past the fifth page and is reported as page 7. The source is the
    // file compared here, because the destination must not come into being.
    expect_refused({"extract", f, "2,7-", none}, f, 1, "lumtool: " + f + ": page 7: the file has 5 pages");
    EXPECT_FALSE(std::filesystem::exists(none));
    // --force replaces; to standard output the bytes are the file's.
    ASSERT_EQ(run({"extract", "--force", f, "5-", out}).status, 0);
    // Of five pages "5-" names just the last, so one page left in the file shows that the old five
    // were replaced, not added to.
    EXPECT_EQ(decode(out), pick(all, {4}));
    r = run({"extract", f, "2,3", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The captured output is put into a file of its own, so that it can be decoded like the
    // others.
    const std::string streamed = dir_.write("streamed.tif", std::vector<uint8_t>(r.out.begin(), r.out.end()));
    EXPECT_EQ(decode(streamed), pick(all, {1, 2}));
}

TEST_F(PageSelect, CopyAppliesTheListToEachSource) {
    const std::string a = dir_.file("a.tif"), b = dir_.file("b.tif"), out = dir_.file("out.tif");
    make_file(a, 3);
    make_file(b, 4, {true, COMPRESSION_CCITTFAX4, 0, false, 24});
    const std::vector<page_pixels> pa = decode(a), pb = decode(b);
    outcome r = run({"copy", "--pages", "3,1", a, b, out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole list is applied to the first source and then to the second: pages 3 and 1 of a,
    // followed by pages 3 and 1 of b.
    EXPECT_EQ(decode(out), (std::vector<page_pixels>{pa[2], pa[0], pb[2], pb[0]}));
    // Each source must hold every page named: checked before DST is made.
    std::filesystem::remove(out);
    // The source that does hold page 4 comes first. A check made only on reaching each source
    // would have created the destination before finding that a is too short.
    r = run({"copy", "--pages", "4", b, a, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lumtool: " + a + ": page 4: the file has 3 pages (error 298)\n");
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(lum_test::hidden_files(dir_.path()), 0);
}

TEST_F(PageSelect, SplitWritesEachPageOrRunIntoAFileOfItsOwn) {
    const std::string f = dir_.file("src.tif");
    make_file(f, 5, {true, COMPRESSION_CCITTFAX4, 0, false, 32});
    const std::vector<page_pixels> all = decode(f);
    const std::string prefix = dir_.file("part-");
    outcome r = run({"split", f, prefix});
    ASSERT_EQ(r.status, 0) << r.err;
    for (uint32_t k = 1; k <= 5; ++k) {
        // File numbers have four digits. The fixed "000" is enough here because k stays below 10.
        const std::string part = prefix + "000" + std::to_string(k) + ".tif";
        SCOPED_TRACE(part);
        EXPECT_EQ(decode(part), pick(all, {k - 1}));
        EXPECT_EQ(dump(part, "1"), dump(f, std::to_string(k)));
    }
    EXPECT_FALSE(std::filesystem::exists(prefix + "0006.tif"));
    // Taken names are refused before any file is written.
    const std::string runs = dir_.file("run-");
    // Five pages in runs of two need the names 0001 to 0003, and only the last is taken. That 0001
    // is absent afterwards shows that all names are checked before writing starts.
    dir_.write("run-0003.tif", std::vector<uint8_t>{'x'});
    expect_refused({"split", f, runs, "--every", "2"}, runs + "0003.tif", 1,
                   "lumtool: " + runs + "0003.tif: file already exists");
    EXPECT_FALSE(std::filesystem::exists(runs + "0001.tif"));
    // Here the options come before the operands, while the refused call had them after; both
    // orders are accepted.
    r = run({"split", "--every", "2", "--force", f, runs});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(decode(runs + "0001.tif"), pick(all, {0, 1}));
    EXPECT_EQ(decode(runs + "0002.tif"), pick(all, {2, 3}));
    // The last run is shorter when the count does not divide evenly: five pages by two leave page
    // 5 alone.
    EXPECT_EQ(decode(runs + "0003.tif"), pick(all, {4}));
    EXPECT_FALSE(std::filesystem::exists(runs + "0004.tif"));
    EXPECT_EQ(lum_test::hidden_files(dir_.path()), 0);
}

TEST_F(PageSelect, DeleteRemovesExactlyTheListedPages) {
    const std::string f = dir_.file("nine.tif");
    make_file(f, 9);
    const std::vector<page_pixels> all = decode(f);
    outcome r = run({"delete", f, "9,2,5-6"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The numbers refer to the file as it was before the command. Pages 1, 3, 4, 7 and 8 remain;
    // if deleting page 2 shifted the later numbers, 5-6 would hit other pages.
    EXPECT_EQ(decode(f), pick(all, {0, 2, 3, 6, 7}));
    expect_index_agrees(f);
    // Checked whole before anything is deleted.
    expect_refused({"delete", f, "1,6"}, f, 1, "lumtool: " + f + ": page 6: the file has 5 pages");
    // Neither item covers the file alone, but "4-" and "1-3" together name all five remaining
    // pages. The message gives them as the single range 1-5, whatever order the list had.
    expect_refused({"delete", f, "4-,1-3"}, f, 1, "lumtool: " + f + ": pages 1-5: these are all the file's pages");
    // The same list is accepted with --remove-file, and the file itself goes, as no page would be
    // left in it.
    r = run({"delete", "--remove-file", f, "4-,1-3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(f));
}

TEST_F(PageSelect, MoveToGoesEitherWay) {
    const std::string f = dir_.file("five.tif");
    make_file(f, 5);
    const std::vector<page_pixels> all = decode(f);
    // The rows build on each other and cannot be reordered alone. The target is the page's place
    // in the result: moving page 2 to 4 turns 0 1 2 3 4 into 0 2 3 1 4, and moving page 4 to 1
    // then gives 1 0 2 3 4.
    const struct {
        std::vector<std::string> how;
        std::vector<uint32_t> order;  // from 0, after this move and those before
    } moves[] = {
        {{"2", "--to", "4"}, {0, 2, 3, 1, 4}},
        {{"4", "--to", "1"}, {1, 0, 2, 3, 4}},
        {{"1", "--to-end"}, {0, 2, 3, 4, 1}},
        {{"5", "--to", "4"}, {0, 2, 3, 1, 4}},
        {{"--to", "4", "3"}, {0, 2, 1, 3, 4}},  // the option first
    };
    for (const auto &m : moves) {
        std::vector<std::string> args{"move", f};
        args.insert(args.end(), m.how.begin(), m.how.end());
        // Indexes 2 and 3 are the first two words after the command and the file, so each row
        // needs at least two words.
        SCOPED_TRACE(args[2] + " " + args[3]);
        const outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(decode(f), pick(all, m.order));
        expect_index_agrees(f);
    }
    const std::vector<uint8_t> before = read_all(f);
    EXPECT_EQ(run({"move", f, "3", "--to", "3"}).status, 0);
    // Moving a page to the place it already has succeeds and leaves the file the same byte for
    // byte, not merely with equal pages.
    EXPECT_EQ(read_all(f), before);
    expect_refused({"move", f, "2", "--to", "9"}, f, 1, "lumtool: " + f + ": page 9: the file has 5 pages");
}

}  // namespace
}  // namespace pages_test
