// lumtool info's output as a pipe or a file sees it: few writes for many
// pages, and failures reported in their place among the pages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lum.h"
#include "tiff/write_helpers.h"
#include "tool/tool_run.h"

namespace {

using write_test::write_gray_file;

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes to standard output, counted with strace: many pages' lines go out
// in few writes, text and JSON alike, and say what they said before.
TEST(InfoOutput, ManyPagesGoOutInFewWrites) {
    if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no working strace";
    lum_test::scratch_dir tmp;
    const std::string file = tmp.file("many.tif");
    write_gray_file(file, 400);
    for (const char *json : {"", "--json "}) {
        SCOPED_TRACE(*json ? "json" : "text");
        const std::string out = tmp.file("out"), log = tmp.file("log");
        const std::string cmd = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -e trace=write -o " +
                                lum_test::q(log) + " " + LUMTOOL_PATH + " info " + json + lum_test::q(file) +
                                " >" + lum_test::q(out);
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::string text = slurp(out), trace = slurp(log);
        unsigned writes = 0;
        for (size_t at = trace.find("write(1,"); at != std::string::npos; at = trace.find("write(1,", at + 1))
            writes++;
        ASSERT_GT(text.size(), 100000u) << "too little output to tell";
        EXPECT_LE(writes, text.size() / 32768 + 2) << writes << " writes for " << text.size() << " bytes";
        // Every page is there, the last one last.
        const std::string last = *json ? "{\"page\":400," : "  page 400: 16 x 8\n";
        EXPECT_NE(text.find(last), std::string::npos);
        EXPECT_EQ(text.find(*json ? "{\"page\":401," : "  page 401"), std::string::npos);
    }
}

// stdout and stderr in one pipe: each failure comes between the output of
// the file before it and the file after it, however much output is held.
TEST(InfoOutput, FailuresKeepTheirPlaceAmongThePages) {
    lum_test::scratch_dir tmp;
    const std::string first = tmp.file("first.tif"), second = tmp.file("second.tif");
    write_gray_file(first, 300);
    write_gray_file(second, 2);
    const std::string missing = tmp.file("missing.tif");
    const lum_test::tool_result r =
        lum_test::lumtool("info " + lum_test::q(first) + " " + lum_test::q(missing) + " " + lum_test::q(second));
    EXPECT_EQ(r.status, 1);
    const std::string &o = r.output;
    const size_t first_head = o.find(first + ": tiff (format 3), 300 pages\n");
    const size_t first_last = o.find("  page 300: 16 x 8\n", first_head);
    const size_t failure = o.find("lumtool: " + missing + ": ");
    const size_t second_head = o.find(second + ": tiff (format 3), 2 pages\n");
    ASSERT_NE(first_head, std::string::npos) << o;
    ASSERT_NE(first_last, std::string::npos);
    ASSERT_NE(failure, std::string::npos);
    ASSERT_NE(second_head, std::string::npos);
    EXPECT_LT(first_last, failure);
    EXPECT_LT(failure, second_head);
    EXPECT_NE(o.find("  page 2: 16 x 8\n", second_head), std::string::npos);
}

}  // namespace
