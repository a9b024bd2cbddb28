// lumtool info --checksum and lumtool compare as whole processes: digests
// against coreutils' sha256sum, and compare's verdict on copies, on files
// edited by delete, move and libtiff's tiffset, and on a byte flipped in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "frame/frame_fixture.h"
#include "tiff/pages/pages_oracle.h"
#include "tool/tool_run.h"

namespace {

using lum_test::q;
using lum_test::read_all;
using lum_test::run_lumtool;

const std::string kSamples = std::string(LUM_SOURCE_DIR) + "/samples/";

// The first word of a shell command's output: sha256sum's digest.
std::string first_word(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[256];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out.substr(0, out.find(' '));
}

// Every value of a string field in a JSON line, in order.
std::vector<std::string> json_strings(const std::string &json, const std::string &field) {
    std::vector<std::string> found;
    const std::regex re("\"" + field + "\":\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), re); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1]);
    return found;
}

bool has_sha256sum() {
    if (std::system("command -v sha256sum >/dev/null 2>&1") == 0) return true;
    if (lum_test::tool_required()) ADD_FAILURE() << "sha256sum (coreutils) is missing";
    return false;
}

class Fixity : public lum_test::FrameTest {};

TEST_F(Fixity, ChecksumsAgreeWithSha256sumAroundBlockEdges) {
    if (!has_sha256sum()) GTEST_SKIP();
    // Raw bytes of lengths about the 64-byte block and the 56 bytes after
    // which the length no longer fits in it; 1 MiB is read in 64 KiB pieces.
    for (size_t n : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 65535u, 65536u, 65537u, 1u << 20}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> data(n);
        for (size_t i = 0; i < n; i++) data[i] = uint8_t(i * 131 + (i >> 8) + 7);
        if (n > 0) data[0] = 0xA5;  // no image format's mark
        const std::string path = dir_.write("raw" + std::to_string(n), data);
        const auto r = run_lumtool({"info", "--json", "--raw", "--checksum", path});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string want = first_word("sha256sum " + q(path));
        ASSERT_EQ(want.size(), 64u);
        EXPECT_EQ(json_strings(r.out, "file_sha256"), std::vector<std::string>{want});
    }
}

TEST_F(Fixity, PageChecksumsAreWhatDumpWrites) {
    if (!has_sha256sum()) GTEST_SKIP();
    for (const char *name : {"bilevel-g4-3pages.tif", "gray-palette-packbits-be.tif", "rgb-lzw-be.tif",
                             "ycbcr-ojpeg.tif", "two-pages.dcx", "gray.gif", "rgb.bmp", "rgb.pcx", "rgb.tga"}) {
        SCOPED_TRACE(name);
        const std::string path = kSamples + name;
        const auto r = run_lumtool({"info", "--json", "--checksum", path});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(json_strings(r.out, "file_sha256"), std::vector<std::string>{first_word("sha256sum " + q(path))});
        const auto pages = json_strings(r.out, "sha256");
        ASSERT_FALSE(pages.empty()) << r.out;
        for (size_t k = 0; k < pages.size(); k++)
            EXPECT_EQ(pages[k], first_word(std::string(LUMTOOL_PATH) + " dump " + q(path) + " " +
                                           std::to_string(k + 1) + " | sha256sum"))
                << "page " << k + 1;
        // Text output: the same digests, one line a page after the file's.
        const auto t = run_lumtool({"info", "--checksum", path});
        ASSERT_EQ(t.status, 0) << t.err;
        EXPECT_NE(t.out.find("  file sha256          " + first_word("sha256sum " + q(path)) + "\n"),
                  std::string::npos);
        for (const std::string &h : pages) EXPECT_NE(t.out.find("    sha256             " + h + "\n"), std::string::npos);
        // Without the flag, no digests.
        EXPECT_EQ(run_lumtool({"info", "--json", path}).out.find("sha256"), std::string::npos);
    }
}

class Compare : public lum_test::FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        source_ = dir_.file("src.tif");
        pages_test::make_file(source_, 4);
    }
    // A copy of the source under name, made by lumtool copy with args first.
    std::string copied(const std::string &name, std::vector<std::string> args = {}) {
        const std::string path = dir_.file(name);
        args.insert(args.begin(), "copy");
        args.push_back(source_);
        args.push_back(path);
        const auto r = run_lumtool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return path;
    }
    std::string source_;
};

TEST_F(Compare, CopiesCompareEqual) {
    const std::string tif = copied("copy.tif"), blk = copied("copy.blk", {"--format", "block"});
    auto r = run_lumtool({"compare", source_, tif});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, source_ + " and " + tif + " hold the same 4 pages\n");
    // Both ways round, and as JSON.
    r = run_lumtool({"compare", "--json", tif, source_});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"equal\":true,\"pages\":[4,4]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("difference"), std::string::npos) << r.out;

    // A block page describes the same page in its own words: by default the
    // first such word is named; the stored bytes are the same.
    r = run_lumtool({"compare", source_, blk});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "page 1: data_byte_order 18761 vs 19789\n");
    r = run_lumtool({"compare", "--data-only", "--json", source_, blk});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\"data_only\":true,\"equal\":true"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"a_format\":\"tiff\",\"b_format\":\"block\""), std::string::npos) << r.out;
    // The samples and their copies: several strips a page, a colour map,
    // RGB and a JPEG block, which the copy carries word for word.
    for (const char *name :
         {"bilevel-g4-3pages.tif", "gray-palette-packbits-be.tif", "rgb-lzw-be.tif", "ycbcr-ojpeg.tif"}) {
        SCOPED_TRACE(name);
        const std::string sample = kSamples + name, sample_copy = dir_.file(name);
        ASSERT_EQ(run_lumtool({"copy", sample, sample_copy}).status, 0);
        r = run_lumtool({"compare", sample, sample_copy});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
}

TEST_F(Compare, EditsAreNamedAsTheFirstDifference) {
    struct edit {
        const char *what;
        std::vector<std::string> args;  // lumtool's, FILE for the copy
        std::string difference;
    };
    const edit edits[] = {
        {"delete", {"delete", "FILE", "3"}, "page count 4 vs 3"},
        {"delete --data-only", {"delete", "FILE", "4"}, "page count 4 vs 3"},
        // Pages differ in width (64 + 8k) and so in their stored bytes,
        // the first field compared.
        {"move", {"move", "FILE", "1", "2"}, "page 1: stored_bytes 128 vs 145"},
        {"move the last page up", {"move", "FILE", "3", "4"}, "page 3: stored_bytes 132 vs 155"},
    };
    for (const edit &e : edits) {
        SCOPED_TRACE(e.what);
        const std::string path = copied("edited.tif");
        std::vector<std::string> args = e.args;
        std::replace(args.begin(), args.end(), std::string("FILE"), path);
        ASSERT_EQ(run_lumtool(args).status, 0);
        std::vector<std::string> cmp = {"compare", source_, path};
        if (std::string(e.what).find("--data-only") != std::string::npos) cmp.insert(cmp.begin() + 1, "--data-only");
        const auto r = run_lumtool(cmp);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, e.difference + "\n");
        std::remove(path.c_str());
    }
    // A text changed by another writer (libtiff rewrites the directory at
    // the end, the strips stay where they were): only the text differs.
    const std::string renamed = copied("renamed.tif");
    ASSERT_EQ(std::system(("tiffset -d 1 -s 285 'another name' " + q(renamed) + " >/dev/null 2>&1").c_str()), 0);
    auto r = run_lumtool({"compare", source_, renamed});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "page 2: text PageName 'page 2' vs 'another name'\n");
    EXPECT_EQ(run_lumtool({"compare", "--data-only", source_, renamed}).status, 0);
}

TEST_F(Compare, AByteFlippedInAStripIsStoredDataThatDiffers) {
    const std::string path = copied("flipped.tif");
    // Page 3's stored bytes, found in the copy and one of them flipped there.
    const auto page = run_lumtool({"dump", path, "3"});
    ASSERT_EQ(page.status, 0);
    ASSERT_GT(page.out.size(), 8u);
    const std::vector<uint8_t> stored(page.out.begin(), page.out.end());
    std::vector<uint8_t> file = read_all(path);
    auto at = std::search(file.begin(), file.end(), stored.begin(), stored.end());
    ASSERT_NE(at, file.end());
    at[static_cast<std::ptrdiff_t>(stored.size() / 2)] ^= 0x10;
    dir_.write("flipped.tif", file);

    for (const char *mode : {"--json", "--data-only"}) {
        SCOPED_TRACE(mode);
        const auto r = run_lumtool({"compare", mode, source_, path});
        EXPECT_EQ(r.status, 1) << r.err;
        if (std::string(mode) == "--data-only") {
            EXPECT_EQ(r.out, "page 3: stored data differs\n");
            continue;
        }
        EXPECT_NE(r.out.find("\"equal\":false"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\"difference\":\"page 3: stored data differs\",\"page\":3,\"field\":\"stored data\""),
                  std::string::npos)
            << r.out;
        // The two values are the pages' digests as info --checksum gives them.
        const auto a = json_strings(run_lumtool({"info", "--json", "--checksum", "--pages", "3", source_}).out, "sha256");
        const auto b = json_strings(run_lumtool({"info", "--json", "--checksum", "--pages", "3", path}).out, "sha256");
        ASSERT_EQ(a.size(), 1u);
        ASSERT_EQ(b.size(), 1u);
        EXPECT_NE(a, b);
        EXPECT_EQ(json_strings(r.out, "a_value"), a);
        EXPECT_EQ(json_strings(r.out, "b_value"), b);
    }
}

TEST_F(Compare, UsageAndUnreadableFilesExitTwo) {
    const std::string raw = dir_.write_text("raw.txt", "not an image, only text\n");
    // Taken for a TGA header, whose page cannot be described.
    const std::string bad = dir_.write("bad.tga", {0xA5, 1, 2, 3, 4, 5, 6, 7, 8});
    const std::vector<std::vector<std::string>> cases = {
        {"compare"},
        {"compare", source_},
        {"compare", source_, source_, source_},
        {"compare", "--brief", source_, source_},
        {"compare", source_, dir_.file("missing.tif")},
        {"compare", raw, source_},
        {"compare", bad, bad},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args.size() > 1 ? args.back() : "none");
        const auto r = run_lumtool(args);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
    }
    EXPECT_EQ(run_lumtool({"compare", source_, source_}).status, 0);
}

}  // namespace
