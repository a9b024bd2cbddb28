// lumtool delete, move, reorder and index as whole processes, with libtiff
// as the oracle of what the files hold afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "frame/frame_fixture.h"
#include "tiff/pages/pages_oracle.h"
#include "tool/tool_run.h"

namespace pages_test {
namespace {

using lum_test::read_all;

using outcome = lum_test::tool_outcome;

class PagesTool : public lum_test::FrameTest {
protected:
    outcome run(const std::vector<std::string> &args) { return lum_test::run_lumtool(args); }
    // Every page as this library describes it: width, height, stored bytes.
    std::vector<std::array<uint32_t, 3>> described(const std::string &path) {
        std::vector<std::array<uint32_t, 3>> out;
        int32_t format = 0, pages = 0;
        int d = lumopen(path.c_str(), 0, &format, &pages);
        if (d <= 0) {
            ADD_FAILURE() << "lumopen failed with " << fetch(d);
            return out;
        }
        for (uint16_t p = 1; p <= pages; p++) {
            image_info info{};
            size_info sizes{};
            EXPECT_EQ(lumgeti(d, p, &info, &sizes), 0);
            out.push_back({info.width, info.height, sizes.stored_bytes});
        }
        lumclose(d);
        return out;
    }
};

TEST_F(PagesTool, IndexGivesLibtiffFilesAnIndex) {
    struct shape {
        uint32_t pages;
        bool big, high_tags;
    };
    const shape shapes[] = {{1, false, false}, {2, false, true}, {2, true, false},
                            {1000, false, true}, {1000, true, true}};
    for (const shape &sh : shapes) {
        SCOPED_TRACE(std::to_string(sh.pages) + (sh.big ? " MM" : " II") + (sh.high_tags ? " high tags" : ""));
        std::string path = dir_.file("i.tif");
        make_file(path, sh.pages, {sh.big, COMPRESSION_CCITTFAX4, 0, sh.high_tags, 8});
        std::vector<page_pixels> before = decode(path);
        auto desc = described(path);
        std::vector<uint8_t> old = read_all(path);
        EXPECT_EQ(lum_index(path), std::vector<uint32_t>{});  // none yet

        outcome r = run({"index", path});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<uint8_t> now = read_all(path);
        if (sh.pages == 1) {
            EXPECT_EQ(now, old);
        } else {
            // Old bytes unchanged but the header's first-directory offset.
            ASSERT_GT(now.size(), old.size());
            EXPECT_TRUE(std::equal(old.begin() + 8, old.end(), now.begin() + 8));
            EXPECT_TRUE(std::equal(old.begin(), old.begin() + 4, now.begin()));
            size_t added = now.size() - old.size();
            EXPECT_NE(r.out.find(std::to_string(added) + " bytes added"), std::string::npos) << r.out;
            // The block's 4 bytes a page and a directory.
            EXPECT_LT(added, 4 * sh.pages + 16 + 400);
            EXPECT_EQ(lum_index(path).size(), sh.pages);
            expect_index_agrees(path);
        }
        EXPECT_EQ(decode(path), before);
        EXPECT_EQ(described(path), desc);
        // A second run changes nothing.
        r = run({"index", path});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_all(path), now);
        std::remove(path.c_str());
    }
}

// A page-table file is turned into one chain with an index by the update
// open that index makes.
TEST_F(PagesTool, IndexConvertsPageTableFiles) {
    page_table_fixture fx = build_page_table(true, 12, 3);
    std::string path = dir_.write("pt.tif", fx.file);
    outcome r = run({"index", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("bytes added"), std::string::npos) << r.out;
    EXPECT_EQ(decode(path), decode_streams(fx, dir_));
    EXPECT_EQ(lum_index(path).size(), 12u);
    expect_index_agrees(path);
}

TEST_F(PagesTool, DeleteMoveAndReorder) {
    std::string path = dir_.file("p.tif");
    make_file(path, 6, {true, COMPRESSION_CCITTFAX4, 0, true});
    std::vector<page_pixels> src = decode(path);

    outcome r = run({"delete", path, "2", "3"});  // 0 3 4 5
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(decode(path), pick(src, {0, 3, 4, 5}));
    r = run({"move", path, "1", "4"});  // 5 0 3 4
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(decode(path), pick(src, {5, 0, 3, 4}));
    r = run({"reorder", path, "--order", "4,2,3"});  // positions 2-4 get 4 2 3: 5 4 0 3
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(decode(path), pick(src, {5, 4, 0, 3}));
    r = run({"reorder", path, "--interleave", "1", "4"});  // 5 3 4 0
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(decode(path), pick(src, {5, 3, 4, 0}));
    expect_index_agrees(path);
    r = run({"delete", path, "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(decode(path), pick(src, {5, 3, 4}));
}

// Reads of path that a whole lumtool run makes, counted with strace; -1
// when the run fails.
long reads_of(const std::string &path, const std::vector<std::string> &args, const std::string &log) {
    std::string cmd = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -y -e trace=pread64,preadv2,read -o " +
                      lum_test::q(log) + " " + LUMTOOL_PATH;
    for (const std::string &a : args) cmd += " " + lum_test::q(a);
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) return -1;
    std::ifstream in(log);
    long n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find("<" + path) != std::string::npos) n++;
    return n;
}

// Deleting pages past the first reads the file's directories in lumdelpgs
// alone, and once: no more reads than one walk over the chain (its open,
// which keeps the directories for its plan), where the tool's own look and
// a second pass made three; a range from page 1 is looked at first (it may
// be every page). The kept pages are libtiff's too.
TEST_F(PagesTool, DeleteReadsTheDirectoriesInTheLibraryAlone) {
    if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no working strace";
    const std::string path = dir_.file("r.tif"), log = dir_.file("r.log");
    make_file(path, 300, {false, COMPRESSION_NONE, 0, false, 1200});
    std::vector<page_pixels> src = decode(path);
    const long walk = reads_of(path, {"dump", path, "300"}, log);
    ASSERT_GE(walk, 250) << "about a read a directory";
    const long past_first = reads_of(path, {"delete", path, "150"}, log);
    EXPECT_GT(past_first, 0);
    EXPECT_LE(past_first, walk + 20) << "one walk: " << walk;
    std::printf("[ figures  ] reads: a walk %ld, delete 150 %ld\n", walk, past_first);
    const long from_first = reads_of(path, {"delete", path, "1"}, log);
    EXPECT_GT(from_first, walk + 20) << "one walk: " << walk;
    std::vector<uint32_t> kept;
    for (uint32_t p = 1; p < 300; p++)
        if (p != 149) kept.push_back(p);
    EXPECT_EQ(decode(path), pick(src, kept));
    expect_index_agrees(path);
}

TEST_F(PagesTool, FailuresAndUsage) {
    std::string path = dir_.file("f.tif");
    make_file(path, 3);
    std::vector<uint8_t> bytes = read_all(path);
    struct failure {
        std::vector<std::string> args;
        int status;
        std::string err;  // part of stderr
    };
    const failure cases[] = {
        {{"delete", path, "2", "5"}, 1, path + ": pages 2-5: "},
        {{"delete", path, "4"}, 1, path + ": page 4: the file has 3 pages (error 298)"},
        {{"delete", dir_.file("missing.tif"), "1"}, 1, "(error 2)"},
        {{"move", path, "1", "4"}, 1, path + ": page 4:"},
        {{"reorder", path, "--order", "1,1"}, 2, "--order 1,1: page 1 appears twice"},
        {{"reorder", path, "--order", "2,4"}, 1, "(error 298)"},
        {{"reorder", path, "--interleave", "2", "3"}, 1, "(error 298)"},
        {{"delete", path, "0"}, 2, "usage: lumtool delete"},
        {{"delete", path}, 2, "usage: lumtool delete"},
        {{"move", path, "3", "1"}, 2, "must come after"},
        {{"move", path, "x", "1"}, 2, "usage: lumtool move"},
        {{"reorder", path, "--order", "1,,2"}, 2, "usage: lumtool reorder"},
        {{"reorder", path, "--shuffle"}, 2, "usage: lumtool reorder"},
        {{"index"}, 2, "usage: lumtool index"},
    };
    for (const failure &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 2 ? c.args[2] : ""));
        outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(read_all(path), bytes);
    }
    for (const char *cmd : {"delete", "move", "reorder", "index"}) {
        outcome r = run({cmd, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(std::string("usage: lumtool ") + cmd, 0), 0u) << r.out;
    }
    // index of a file that is not TIFF.
    std::string gif = dir_.write("a.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B});
    outcome r = run({"index", gif});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(gif + ": "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace pages_test
