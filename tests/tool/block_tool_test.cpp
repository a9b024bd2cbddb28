// lumtool on block files: info and dump through the exported calls, and
// the messages and exit codes for pages a damaged file cannot give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block/block_files.h"
#include "tool/tool_run.h"

using namespace blk_test;
using lum_test::read_all;

namespace {

using ToolRun = lum_test::tool_outcome;

// The directory parameter is unnamed and ignored, so nothing is resolved against it: callers must
// pass full paths, as dir_.file() gives them.
ToolRun run_tool(const lum_test::scratch_dir &, const std::vector<std::string> &args) {
    return lum_test::run_lumtool(args);
}

class BlockTool : public lum_test::FrameTest {
protected:
    // Page 1: 5000 bytes, 1728 x 100 G4 at 200 dpi; page 2: 20000 bytes,
    // 864 x 50 uncompressed, rotated 90 degrees.
    std::string make() {
        // Each step is checked with EXPECT, so a failed step is reported but the path is still
        // returned. The closing lumclose must succeed before the tool opens the file as a separate
        // reader.
        std::string path = dir_.file("doc.blk");
        int32_t format = LUM_FORMAT_BLOCK;
        int d = lumcreat(path.c_str(), &format);
        EXPECT_GT(d, 0);
        EXPECT_EQ(put_page(d, 1, page_data(5000, 0), g4_info(1728, 100)), 5000);
        // Starts from the G4 record and replaces two fields. The page data's second argument is 1
        // here and 0 for page 1, so the two pages differ in content as well as in length.
        image_info info = g4_info(864, 50);
        info.compression = LUM_COMP_NONE;
        info.rotation = 90;
        EXPECT_EQ(put_page(d, 2, page_data(20000, 1), info), 20000);
        EXPECT_EQ(lumclose(d), 0);
        return path;
    }
};

TEST_F(BlockTool, InfoDescribesEveryPage) {
    std::string path = make();
    ToolRun r = run_tool(dir_, {"info", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(path + ": block (format 2), 2 pages"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("page 1: 1728 x 100"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("page 2: 864 x 50"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("compression        4 (CCITT T.6)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rotation           90 degrees"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stored bytes       20000"), std::string::npos) << r.out;
    // The newline right after 5000 shows that the list ends there: page 1 is reported as one
    // strip.
    EXPECT_NE(r.out.find("strip sizes        5000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("expanded bytes     5400"), std::string::npos) << r.out;  // 108 x 50

    r = run_tool(dir_, {"info", "--json", "--pages", "2", path});
    EXPECT_EQ(r.status, 0) << r.err;
    // The page's 20000 bytes exceed max_strip_bytes (8192), yet strip_sizes has a single entry:
    // chunks are not listed as strips. "pages" stays 2 although only page 2 was asked for.
    for (const char *field : {"\"format\":2", "\"pages\":2", "\"page\":2", "\"stored_bytes\":20000",
                              "\"strip_sizes\":[20000]", "\"width\":864", "\"data_byte_order\":19789",
                              "\"max_strip_bytes\":8192", "\"file_format\":2", "\"version\":4"})
        EXPECT_NE(r.out.find(field), std::string::npos) << field << " in " << r.out;
    EXPECT_EQ(r.out.find("\"page\":1"), std::string::npos) << r.out;
}

TEST_F(BlockTool, DumpGivesTheStoredBytes) {
    std::string path = make();
    for (uint16_t page : {1, 2}) {
        SCOPED_TRACE(page);
        std::string out = dir_.file("page" + std::to_string(page));
        ToolRun r = run_tool(dir_, {"dump", path, std::to_string(page), "-o", out});
        EXPECT_EQ(r.status, 0) << r.err;
        // The expected bytes are made again from the same arguments make() used: page 1 gives 5000
        // and 0, page 2 gives 20000 and 1.
        EXPECT_EQ(read_all(out), page_data(page == 1 ? 5000 : 20000, page - 1u));
    }
    // The page as its one strip.
    ToolRun r = run_tool(dir_, {"dump", path, "2", "--strip", "1", "-o", dir_.file("strip")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_all(dir_.file("strip")), page_data(20000, 1));

    // One past the last page. The whole message is compared, so its wording, the page count and
    // the code are all fixed here.
    r = run_tool(dir_, {"dump", path, "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lumtool: " + path + ": page 3: the file has 2 pages (error 298)\n");
}

TEST_F(BlockTool, DamagedFilesAreNamedWithTheirCode) {
    std::string path = make();
    bytes f = read_all(path);
    // Page 2's page block given a data type code the format does not have.
    uint32_t pb2 = be32(f, 0x408 + 8);
    // The directory entry holds a block number, not a byte offset, hence the multiplication by
    // BLOCK; the cast comes first so that the product is formed in size_t.
    put16(f, size_t(pb2) * BLOCK + 2, 17);
    std::string bad_page = dir_.file("bad_page.blk");
    write_bytes(bad_page, f);
    ToolRun r = run_tool(dir_, {"info", bad_page});
    EXPECT_EQ(r.status, 1);
    // One bad page does not hide the good one: page 1 is still described, page 2's error stands in
    // its place on standard output, and only the exit status tells that something failed.
    EXPECT_NE(r.out.find("page 1: 1728 x 100"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("page 2: image characteristics not supported"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(error 274)"), std::string::npos) << r.out;
    r = run_tool(dir_, {"dump", bad_page, "2"});
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 can match only at the start, so this checks a prefix. Unlike info,
    // dump reports the page's error on standard error.
    EXPECT_EQ(r.err.rfind("lumtool: " + bad_page + ": page 2: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("(error 274)"), std::string::npos) << r.err;

    // Reads the intact file again, so that the data type change above does not mix with the
    // directory damage below.
    f = read_all(path);
    // A page count that needs a continuation block, and that block past the file.
    put16(f, 8, 128);
    put32(f, 0x404, 9999);
    std::string bad_chain = dir_.file("bad_chain.blk");
    write_bytes(bad_chain, f);
    r = run_tool(dir_, {"info", bad_chain});
    EXPECT_EQ(r.status, 1);
    // No page is named in this message: with the page directory broken, the file fails as a whole.
    EXPECT_EQ(r.err.rfind("lumtool: " + bad_chain + ": block format: damaged file", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("(error 283)"), std::string::npos) << r.err;
}

}  // namespace
