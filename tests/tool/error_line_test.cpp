// lumtool's error line, whole: a command that fails writes the one line
// "lumtool: FILE: [page N: |pages A-B: ]TEXT[ (error CODE)]" to stderr and
// nothing to stdout, exits 1 and leaves the files it was given as they were.
// Scripts split the line on ": ", so every command must write it alike.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lum.h"
#include "tool/tool_run.h"

namespace {

const std::string kSamples = std::string(LUM_SOURCE_DIR) + "/samples/";

// The line for a failure's code: the library's text, then the code.
std::string coded(const std::string &head, int code) {
    return "lumtool: " + head + lum_error_text(code) + " (error " + std::to_string(code) + ")\n";
}

TEST(ToolErrorLine, EveryCommandWritesItAlike) {
    lum_test::scratch_dir dir;
    const std::string three = dir.file("three.tif"), rgb = dir.file("rgb.tif"), bmp = dir.file("rgb.bmp");
    std::filesystem::copy_file(kSamples + "bilevel-g4-3pages.tif", three);
    std::filesystem::copy_file(kSamples + "rgb-lzw-be.tif", rgb);
    std::filesystem::copy_file(kSamples + "rgb.bmp", bmp);
    const std::string missing = dir.file("missing.tif"), out = dir.touch("out.bin");
    const std::vector<std::uint8_t> three_bytes = lum_test::read_all(three), bmp_bytes = lum_test::read_all(bmp);

    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    const row rows[] = {
        {{"info", missing}, coded(missing + ": ", ENOENT)},
        {{"dump", three, "9"}, "lumtool: " + three + ": page 9: the file has 3 pages (error 298)\n"},
        {{"dump", three, "1", "--strip", "99"}, "lumtool: " + three + ": page 1 has 1 addressable strips, not 99\n"},
        {{"dump", three, "1", "-o", out}, "lumtool: " + out + ": " + std::strerror(EEXIST) + "\n"},
        {{"palette", three, "7"}, "lumtool: " + three + ": page 7: the file has 3 pages (error 298)\n"},
        {{"palette", rgb}, "lumtool: " + rgb + ": page 1: no palette (image type 8, RGB)\n"},
        {{"extract", three, "9", dir.file("e.tif")}, "lumtool: " + three + ": page 9: the file has 3 pages (error 298)\n"},
        {{"extract", three, "1", bmp}, coded(bmp + ": ", EEXIST)},
        {{"copy", bmp, dir.file("c.tif")},
         "lumtool: " + bmp + ": page 1: a BMP file: only TIFF and block pages are carried into a TIFF file unchanged "
                             "(this one would need recoding)\n"},
        {{"copy", three, bmp}, coded(bmp + ": ", EEXIST)},
        {{"append", three, three}, "lumtool: " + three + ": cannot be appended to itself\n"},
        {{"append", bmp, three}, "lumtool: " + bmp + ": a BMP file, not TIFF, a block file or DCX (error 293)\n"},
        {{"delete", three, "2", "99"}, "lumtool: " + three + ": pages 2-99: the file has 3 pages (error 298)\n"},
        {{"delete", three, "99"}, "lumtool: " + three + ": page 99: the file has 3 pages (error 298)\n"},
        {{"move", three, "1", "9"}, "lumtool: " + three + ": page 9: the file has 3 pages (error 298)\n"},
        {{"reorder", three, "--order", "2,4"}, "lumtool: " + three + ": page 4: the file has 3 pages (error 298)\n"},
        {{"index", bmp}, "lumtool: " + bmp + ": a BMP file, not TIFF (error 293)\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.args[0] + " " + r.args.back());
        const lum_test::tool_outcome o = lum_test::run_lumtool(r.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, r.err);
        EXPECT_EQ(lum_test::read_all(three), three_bytes);
        EXPECT_EQ(lum_test::read_all(bmp), bmp_bytes);
    }
    // Nothing was left behind: no copy, no extract, no temporary name.
    EXPECT_FALSE(std::filesystem::exists(dir.file("c.tif")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("e.tif")));
    EXPECT_EQ(lum_test::hidden_files(dir.path()), 0);
}

}  // namespace
