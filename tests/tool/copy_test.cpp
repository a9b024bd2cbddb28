// lumtool extract, copy and append as whole processes: the files they make
// decode with libtiff to the pixels of their source pages; refusals name the
// file and page and leave nothing under the target.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cctype>
#include <string>

#include "interop/corpus.h"
#include "test_files.h"
#include "tiff/write_helpers.h"
#include "tool/tool_run.h"

namespace {

using namespace write_test;
using namespace lum_test;

const std::string kSamples = std::string(LUM_SOURCE_DIR) + "/samples/";

class ToolCopy : public ::testing::Test {
protected:
    lum_test::scratch_dir dir_;
};

#ifdef LUM_HAVE_LIBTIFF
TEST_F(ToolCopy, CopyJoinsFilesPageForPage) {
    INTEROP_MAKE(multi, "tc_multi.tif");
    INTEROP_MAKE(g4, "tc_multi_g4_mm.tif");
    INTEROP_MAKE(planar, "tc_separate_lzw_mm.tif");
    INTEROP_MAKE(pred, "tc_lzw_pred_mm.tif");
    std::string dst = dir_.file("joined.tif");
    tool_result r = lumtool("copy " + q(multi) + " " + q(g4) + " " + q(planar) + " " + q(pred) + " " + q(dst));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    size_t at = 0;
    for (const std::string &src : {multi, g4, planar, pred}) {
        size_t n = decode_all(src, nullptr).size();
        expect_same_pixels_at(src, dst, at);
        at += n;
    }
    EXPECT_EQ(decode_all(dst, nullptr).size(), at);
    EXPECT_EQ(tool_complaints(dst), "");
    EXPECT_EQ(hidden_files(dir_.path()), 0);
    // append: the same sources after the file's own pages.
    r = lumtool("append " + q(dst) + " " + q(g4) + " " + q(multi));
    ASSERT_EQ(r.status, 0) << r.output;
    expect_same_pixels_at(g4, dst, at);
    expect_same_pixels_at(multi, dst, at + decode_all(g4, nullptr).size());
    EXPECT_EQ(tool_complaints(dst), "");
    interop::LumFile f(dst);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(size_t(f.pages), decode_all(dst, nullptr).size());
}

TEST_F(ToolCopy, ThousandPagesInBothOrders) {
    for (uint16_t order : {uint16_t(0x4949), uint16_t(0x4D4D)}) {
        std::string src = dir_.file("k" + std::to_string(order) + ".tif");
        write_gray_file(src, 1000, order);
        std::string dst = dir_.file("copy" + std::to_string(order) + ".tif");
        tool_result r = lumtool("copy " + q(src) + " " + q(dst));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, "") << "no progress bar off a terminal";
        expect_same_pixels(src, dst);
        EXPECT_EQ(lum_test::read_all(dst)[0], order == 0x4949 ? 'I' : 'M');
        r = lumtool("append " + q(dst) + " " + q(src));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(decode_all(dst, nullptr).size(), 2000u);
        expect_same_pixels_at(src, dst, 1000);
    }
}

TEST_F(ToolCopy, ExtractEveryPage) {
    INTEROP_MAKE(g4, "tc_multi_g4_mm.tif");
    size_t n = decode_all(g4, nullptr).size();
    ASSERT_GT(n, 1u);
    for (size_t p = 1; p <= n; p++) {
        std::string dst = dir_.file("e" + std::to_string(p) + ".tif");
        tool_result r = lumtool("extract " + q(g4) + " " + std::to_string(p) + " " + q(dst));
        ASSERT_EQ(r.status, 0) << r.output;
        expect_same_pixels(g4, dst, p - 1, 1);
    }
}
#endif

TEST_F(ToolCopy, RefusalsNameFileAndPageAndLeaveNothing) {
    std::string tif = kSamples + "bilevel-g4-3pages.tif";
    std::string gif = kSamples + "gray.gif";
    std::string dst = dir_.file("out.tif");
    tool_result r = lumtool("copy " + q(tif) + " " + q(gif) + " " + q(dst));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("lumtool: " + gif + ": page 1: "), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dst));
    EXPECT_EQ(hidden_files(dir_.path()), 0) << "a temporary file was left";
    // An existing target is kept unless --force.
    std::string existing = dir_.write("exists.tif", {1, 2, 3});
    r = lumtool("copy " + q(tif) + " " + q(existing));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("error 17"), std::string::npos) << r.output;
    EXPECT_EQ(lum_test::read_all(existing), (bytes{1, 2, 3}));
    r = lumtool("copy --force " + q(tif) + " " + q(existing));
    EXPECT_EQ(r.status, 0) << r.output;
    interop::LumFile f(existing);
    EXPECT_EQ(f.pages, 3);
    // append refuses the same page and leaves the file as it was.
    bytes before = lum_test::read_all(existing);
    r = lumtool("append " + q(existing) + " " + q(gif));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(gif + ": page 1"), std::string::npos) << r.output;
    EXPECT_EQ(lum_test::read_all(existing), before);
    r = lumtool("append " + q(existing) + " " + q(existing));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("appended to itself"), std::string::npos) << r.output;
    EXPECT_EQ(lum_test::read_all(existing), before);
    // extract: a page beyond the file, and an existing target.
    r = lumtool("extract " + q(tif) + " 9 " + q(dir_.file("x.tif")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(tif + ": page 9: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("error 298"), std::string::npos) << r.output;
    r = lumtool("extract " + q(tif) + " 1 " + q(existing));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(existing), std::string::npos) << r.output;
    // A BMP page holds no compressed data: the G4 page is refused, nothing is left.
    r = lumtool("copy --format bmp " + q(tif) + " " + q(dir_.file("b.bmp")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(tif + ": page 1: stored data is compressed"), std::string::npos) << r.output;
    EXPECT_NE(access(dir_.file("b.bmp").c_str(), F_OK), 0);
}

// On a terminal, long work shows its progress on stderr.
TEST_F(ToolCopy, ProgressOnATerminal) {
    if (access("/usr/bin/script", X_OK) != 0) {
        if (lum_test::tool_required()) FAIL() << "script (util-linux) missing in CI";
        GTEST_SKIP() << "script not installed";
    }
    std::string src = dir_.file("many.tif");
    write_gray_file(src, 400);
    std::string dst = dir_.file("many_copy.tif");
    int status = 0;
    std::string out = run("/usr/bin/script -qec \"" + std::string(LUMTOOL_PATH) + " copy " + q(src) +
                              " " + q(dst) + "\" /dev/null",
                          &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("400/400 pages"), std::string::npos) << out;
    // A short copy shows none.
    std::string small = dir_.file("small.tif");
    write_gray_file(small, 3);
    out = run("/usr/bin/script -qec \"" + std::string(LUMTOOL_PATH) + " copy " + q(small) + " " +
                  q(dir_.file("small_copy.tif")) + "\" /dev/null",
              &status);
    EXPECT_EQ(out.find("pages"), std::string::npos) << out;
}

// info shows each page's texts, fetched through lumgtdata; a copy shows the
// same ones.
TEST_F(ToolCopy, InfoShowsTextsOfSourceAndCopy) {
    std::string src = kSamples + "bilevel-g4-3pages.tif";
    std::string dst = dir_.file("texts.tif");
    ASSERT_EQ(lumtool("copy " + q(src) + " " + q(dst)).status, 0);
    for (const std::string &f : {src, dst}) {
        tool_result r = lumtool("info --json --pages 2 " + q(f));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("\"texts\":{\"DocumentName\":\"p2.pbm\""), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("\"PageName\":\"page 2\""), std::string::npos) << r.output;
        r = lumtool("info --pages 2 " + q(f));
        EXPECT_NE(r.output.find("    PageName           page 2\n"), std::string::npos) << r.output;
    }
}

TEST_F(ToolCopy, UsageAndHelp) {
    for (const char *args : {"copy", "copy one", "append x", "extract a 1", "extract a 0 b",
                             "copy --format gif a b", "append --bad a b"}) {
        tool_result r = lumtool(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.output.find("usage:"), std::string::npos) << args;
    }
    for (const char *args : {"copy --help", "append --help", "extract --help"}) {
        tool_result r = lumtool(args);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_NE(r.output.find("usage: lumtool"), std::string::npos) << args;
    }
}

// The new file is flushed before it takes its name with --sync, or when it
// replaces a file (--force over an existing one); a copy, extract or split
// to a new name in the default mode leaves the flush to the kernel.
// Counted with strace: flushes of the work files (.lum-* beside the output,
// or extract's private directory).
TEST_F(ToolCopy, CopyFlushesOnlyWhenDurableOrReplacing) {
    if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no working strace";
    const std::string src = dir_.file("flush_src.tif");
    write_gray_file(src, 3);
    struct command {
        const char *name;
        const char *words;  // before SRC
        const char *tail;   // between SRC and the output
        const char *made;   // the output's name after the one given (split's first file)
        int32_t pages;
    };
    const command commands[] = {
        {"copy", "copy ", "", "", 3},
        {"extract of one page", "extract ", "2 ", "", 1},
        {"extract of pages", "extract ", "1- ", "", 3},
        {"split", "split ", "", "0001.tif", 1},
    };
    struct flush_case {
        const char *name;
        const char *before;  // global options
        const char *after;   // the command's options
        bool existing;       // the output there before the command
        bool flushed;
    };
    const flush_case cases[] = {
        {"new name", "", "", false, false},
        {"new name, --sync", "--sync ", "", false, true},
        {"--force over nothing", "", "--force ", false, true},
        {"--force over a file", "", "--force ", true, true},
        {"--sync --force over a file", "--sync ", "--force ", true, true},
    };
    int k = 0;
    for (const command &m : commands) {
        for (const flush_case &c : cases) {
            SCOPED_TRACE(std::string(m.name) + ", " + c.name);
            const std::string dst = dir_.file("flush" + std::to_string(k) + (*m.made ? "-" : ".tif"));
            const std::string made = dst + m.made;
            const std::string log = dir_.file("flush" + std::to_string(k++) + ".log");
            if (c.existing) write_gray_file(made, 2);
            // The leak checker cannot run under a tracer; the rest of the
            // tests check leaks.
            const std::string cmd = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -y -e trace=fsync,fdatasync -o " +
                                    q(log) + " " + LUMTOOL_PATH + " " + c.before + m.words + c.after + q(src) + " " +
                                    m.tail + q(dst) + " >/dev/null 2>&1";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            std::ifstream in(log);
            unsigned file_flushes = 0;
            for (std::string line; std::getline(in, line);)
                if (line.find("sync(") != std::string::npos && line.find("/.lum") != std::string::npos) file_flushes++;
            EXPECT_EQ(file_flushes > 0, c.flushed);
            interop::LumFile f(made);
            ASSERT_TRUE(f.ok());
            EXPECT_EQ(f.pages, m.pages);
            EXPECT_EQ(hidden_files(dir_.path()), 0);
        }
    }
}

// Copying a longer file, or extracting all of it, reads each directory
// once: in the open walk, which keeps it for lumcpypgs to describe the page
// from (values over a block boundary cost a read now and then); the
// stretches of pages go on record in a few writes, whatever the page count.
// Pages of 20 KiB, so that each directory lies in a block of its own.
// Counted with strace on 100 and 400 pages, in both byte orders, then the
// results checked.
TEST_F(ToolCopy, CopyReadsEachDirectoryOnceAndWritesInRuns) {
    if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no working strace";
    const std::string src = dir_.file("count_src.tif"), dst = dir_.file("count_dst.tif");
    for (const char *command : {"copy SRC DST", "extract SRC 1- DST"}) {
        for (const uint16_t order : {uint16_t(0x4949), uint16_t(0x4D4D)}) {
            long reads[2] = {}, writes[2] = {};
            for (const int pages : {100, 400}) {
                SCOPED_TRACE(std::string(command) + ", " + std::to_string(pages) + " pages, order " +
                             std::to_string(order));
                const std::string log = dir_.file("count.log");
                std::remove(src.c_str());
                std::remove(dst.c_str());
                write_gray_file(src, pages, order, 0, 160, 128);
                std::string words = command;
                words.replace(words.find("SRC"), 3, q(src));
                words.replace(words.find("DST"), 3, q(dst));
                const std::string cmd = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -c -o " + q(log) +
                                        " " + LUMTOOL_PATH + " " + words + " >/dev/null 2>&1";
                ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
                std::ifstream in(log);
                for (std::string line; std::getline(in, line);) {
                    std::istringstream fields(line);
                    std::vector<std::string> f;
                    for (std::string w; fields >> w;) f.push_back(w);
                    if (f.size() < 5 || !std::isdigit(static_cast<unsigned char>(f[0][0]))) continue;
                    const long calls = std::atol(f[3].c_str());
                    const std::string &call = f.back();
                    if (call == "pread64" || call == "preadv2" || call == "read") reads[pages == 400] += calls;
                    if (call == "pwrite64" || call == "write" || call == "ftruncate") writes[pages == 400] += calls;
                }
                expect_same_pixels(src, dst);
            }
            SCOPED_TRACE(command);
            EXPECT_LE(reads[1] - reads[0], 300 * 5 / 4) << "reads " << reads[0] << " and " << reads[1];
            EXPECT_LE(writes[1] - writes[0], 4) << "writes " << writes[0] << " and " << writes[1];
        }
    }
}

}  // namespace
