// lumtool on fax documents (refused, with their code) and on XIF documents
// (described through the reader library found on the loader's path: the
// test one, a variant of it without some entry points, or none).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/awd_fixtures.h"
#include "formats/compound_file_builder.h"
#include "formats/xif_fixtures.h"
#include "lum.h"
#include "test_files.h"
#include "tool/tool_run.h"

extern char **environ;

namespace {

using outcome = lum_test::tool_outcome;

// lumtool with the loader's path set to dir (empty: none at all).
outcome lumtool(const std::vector<std::string> &args, const std::string &reader_dir,
                const lum_test::scratch_dir &) {
    std::vector<std::string> env;
    for (char **v = environ; *v; v++)
        if (std::string(*v).rfind("LD_LIBRARY_PATH=", 0) != 0) env.push_back(*v);
    if (!reader_dir.empty()) env.push_back("LD_LIBRARY_PATH=" + reader_dir);
    std::vector<char *> envp;
    for (std::string &s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    return lum_test::run_lumtool(args, envp.data());
}

const std::string FULL = std::string(XIF_DOUBLE_DIR) + "/full";
const std::string NO_OPEN = std::string(XIF_DOUBLE_DIR) + "/no_open";
const std::string NO_PAGES = std::string(XIF_DOUBLE_DIR) + "/no_pages";

std::string refusal(const std::string &path, int code) {
    return "lumtool: " + path + ": " + lum_error_text(code) + " (error " + std::to_string(code) + ")\n";
}

class ToolAwdXif : public ::testing::Test {
protected:
    lum_test::scratch_dir dir_;
};

TEST_F(ToolAwdXif, FaxDocumentsAreRefusedWithTheirCode) {
    lum_test::cf_builder fax(3, {{"Persistent Information", 1}, {"\x05SummaryInformation", 2}});
    lum_test::cf_builder other(4, {{"WordDocument", 2}});
    std::vector<uint8_t> broken = fax.build();
    lum_test::cf_builder::put16(broken, 30, 16);  // an absurd sector size
    const std::string awd = dir_.write("fax.awd", fax.build()), doc = dir_.write("other.doc", other.build()),
                      bad = dir_.write("bad.awd", broken), reserved = "kova:\\inboxawd\\fakefile\\1a2b";

    for (const std::string &path : {awd, reserved}) {
        outcome r = lumtool({"info", path}, FULL, dir_);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, refusal(path, LUM_E_NOT_SUPPORTED));
        EXPECT_EQ(r.out, "");
    }
    outcome r = lumtool({"info", "--json", awd}, FULL, dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\"error\":293"), std::string::npos) << r.out;

    // A compound file that is no fax document is described as raw bytes,
    // saying so; a broken one fails with the reader's code; the others go on.
    r = lumtool({"info", doc, bad, awd}, FULL, dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, doc + ": raw (format 1), 0 pages\n");
    EXPECT_EQ(r.err, "lumtool: " + doc + ": not a recognised image format; read as raw bytes\n" + refusal(bad, 74) +
                         refusal(awd, LUM_E_NOT_SUPPORTED));
}

TEST_F(ToolAwdXif, XifDocumentsThroughTheReaderLibrary) {
    const std::string xif =
        dir_.write("two.xif", lum_test::xif_document("pages 2\n100 50 200 300\n96 40 400 400\n"));
    outcome r = lumtool({"info", xif}, FULL, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(xif + ": xif (format 13), 2 pages\n  page 1: 100 x 50\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("resolution         200 x 300, unit 2 (inch)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stored bytes       800\n    expanded bytes     800\n"), std::string::npos);
    EXPECT_NE(r.out.find("  page 2: 96 x 40\n"), std::string::npos);
    EXPECT_NE(r.out.find("stored bytes       480\n"), std::string::npos);

    r = lumtool({"info", "--json", "--pages", "2", xif}, FULL, dir_);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\"format\":13"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"expanded_bytes\":480"), std::string::npos) << r.out;

    // The page's image as the library hands it out.
    const std::string image = dir_.file("page1.bin");
    r = lumtool({"dump", xif, "1", "-o", image}, FULL, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> got = lum_test::read_all(image);
    ASSERT_EQ(got.size(), 800u);
    for (uint32_t row = 0; row < 50; row++)
        for (uint32_t k = 0; k < 16; k++) ASSERT_EQ(got[row * 16 + k], uint8_t(37 + row * 11 + k)) << row;
}

TEST_F(ToolAwdXif, XifWithoutTheReaderOrItsEntryPoints) {
    const std::string xif = dir_.write("one.xif", lum_test::xif_document("pages 1\n100 50 200 200\n"));
    for (const std::string &reader : {std::string(), NO_OPEN}) {
        SCOPED_TRACE(reader);
        outcome r = lumtool({"info", xif}, reader, dir_);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, refusal(xif, 1));
    }
    // The document opens, but no page can be selected or fetched.
    outcome r = lumtool({"info", xif}, NO_PAGES, dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, xif + ": xif (format 13), 1 page\n  page 1: " + lum_error_text(256) + " (error 256)\n");
    // A version the library does not take never reaches it.
    const std::string v21 = dir_.write("v21.xif", lum_test::xif_document("", 2, 1));
    r = lumtool({"info", v21}, std::string(), dir_);
    EXPECT_EQ(r.err, refusal(v21, LUM_E_NOT_SUPPORTED));
}

}  // namespace
