// lumtool for scripts, as whole processes: --json failures on stderr and
// results on stdout for the commands without a document of their own, the
// decoded layout and the code names of info --json checked against the
// files' own header bytes, --quiet and --verbose, and the bash completion.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "frame/frame_fixture.h"
#include "tiff/pages/pages_oracle.h"
#include "tiff/tiff_builder.h"
#include "tiff/tags.h"
#include "tool/json_read.h"
#include "tool/tool_run.h"

namespace pages_test {
namespace {

using lum_test::JValue;
using lum_test::read_all;
using outcome = lum_test::tool_outcome;

const std::string kSamples = std::string(LUM_SOURCE_DIR) + "/samples/";

// bash -c cmd: its exit code.
int bash_status(const std::string &cmd) {
    // posix_spawn takes an array of non-const pointers but leaves the strings alone, so the
    // const_cast further down is sound. cmd outlives the call, which keeps c_str() valid.
    const char *argv[] = {"/bin/bash", "-c", cmd.c_str(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ) != 0) return -1;
    int ws = 0;
    waitpid(pid, &ws, 0);
    // A shell ended by a signal gives -1, as one that never started does, so a caller that expects
    // 0 fails in both cases.
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

class ToolScripting : public lum_test::FrameTest {
protected:
    outcome run(const std::vector<std::string> &args) { return lum_test::run_lumtool(args); }
};

TEST_F(ToolScripting, JsonFailuresNameFilePageCodeAndName) {
    const std::string f = dir_.file("three.tif"), jpeg = dir_.file("scan.tif");
    make_file(f, 3);
    dir_.write("scan.tif", read_all(kSamples + "photo.jpg"));
    // The bytes are taken once, before any command runs, and compared after every failing run: a
    // command that fails must leave its input exactly as it was.
    const std::vector<uint8_t> before = read_all(f);
    // The parent directory does not exist, so it is the output that cannot be made. That is why
    // the first case expects the failure to name this path and not the input file.
    const std::string nowhere = dir_.file("no/such/dir/x.tif");
    // The path in the failure is the file that caused it, not simply the first argument: append
    // names the missing source rather than its target f, and extract names its output.
    const struct {
        std::vector<std::string> args;
        std::string path;
        unsigned page;  // 0: none named
        int code;
        const char *name, *message;  // message: its start
    } cases[] = {
        {{"extract", f, "3", nowhere}, nowhere, 0, ENOENT, "ENOENT", "No such file or directory"},
        {{"delete", f, "9"}, f, 9, LUM_E_PAGE_RANGE, "LUM_E_PAGE_RANGE", "the file has 3 pages"},
        {{"dump", f, "4"}, f, 4, LUM_E_PAGE_RANGE, "LUM_E_PAGE_RANGE", "the file has 3 pages"},
        {{"move", jpeg, "1", "2"}, jpeg, 0, LUM_E_NOT_SUPPORTED, "LUM_E_NOT_SUPPORTED", "a JFIF file, not TIFF"},
        {{"append", f, dir_.file("gone.tif")}, dir_.file("gone.tif"), 0, ENOENT, "ENOENT", "No such file"},
        {{"split", dir_.file("gone.tif"), dir_.file("p")}, dir_.file("gone.tif"), 0, ENOENT, "ENOENT", "No such"},
    };
    for (const auto &c : cases) {
        for (const bool before_command : {true, false}) {
            std::vector<std::string> args = c.args;
            // The flag goes in once before the command's name and once after the last argument,
            // and both places must give the same result. A fresh copy of the arguments is made
            // each time, so the two runs do not add up to two flags.
            args.insert(before_command ? args.begin() : args.end(), "--json");
            SCOPED_TRACE(args[0] + " " + args[1]);
            const outcome r = run(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            const std::vector<JValue> objs = lum_test::json_lines(r.err);
            ASSERT_EQ(objs.size(), 1u) << r.err;
            const JValue &o = objs[0];
            EXPECT_EQ(o["path"].str(), c.path);
            // The member is looked for before it is read, since a failure that concerns no single
            // page has no "page" at all. Such a failure counts as 0 here, which is no valid page
            // number.
            EXPECT_EQ(o.has("page") ? o["page"].u() : 0u, c.page);
            EXPECT_EQ(o["code"].u(), unsigned(c.code));
            EXPECT_EQ(o["name"].str(), c.name);
            // rfind with position 0 can match only at the very start, so this is a prefix test:
            // "No such" accepts "No such file or directory" but not a message that has the words
            // later on.
            EXPECT_EQ(o["message"].str().rfind(c.message, 0), 0u) << o["message"].str();
            EXPECT_EQ(read_all(f), before);
        }
    }
    // A usage error is an object of its own, without the usage text.
    const outcome r = run({"reorder", "--json", f, "--order", "1,1"});
    // Status 2 marks a command line that could not be understood, as against 1 for a command that
    // was understood and then failed.
    EXPECT_EQ(r.status, 2);
    const std::vector<JValue> objs = lum_test::json_lines(r.err);
    ASSERT_EQ(objs.size(), 1u) << r.err;
    EXPECT_EQ(objs[0]["command"].str(), "reorder");
    EXPECT_EQ(objs[0]["name"].str(), "usage");
    EXPECT_EQ(objs[0]["message"].str(), "--order 1,1: page 1 appears twice");
    // Two flags and no command are a usage error too.
    EXPECT_EQ(run({"--json", "--wait"}).status, 2);
    const outcome unknown = run({"--json", "frobnicate", f});
    EXPECT_EQ(unknown.status, 2);
    const std::vector<JValue> u = lum_test::json_lines(unknown.err);
    ASSERT_EQ(u.size(), 1u) << unknown.err;
    EXPECT_EQ(u[0]["message"].str(), "unknown command 'frobnicate'");
}

// An edit's result: the page count it left, as a JSON object or with
// --verbose as a line; --quiet keeps stdout empty.
TEST_F(ToolScripting, EditResultsAsJsonVerboseOrQuiet) {
    const std::string f = dir_.file("five.tif"), one = dir_.file("one.tif");
    make_file(f, 5);
    make_file(one, 1);
    // The edits run in this order on the same file, so each count builds on the one before: 5
    // pages, 4 after the delete, 5 again after the one-page append, and then two commands that
    // only change the order. Moving or adding a row changes the counts below it.
    const struct {
        std::vector<std::string> args;
        const char *command;
        unsigned pages;
    } edits[] = {
        {{"delete", f, "2"}, "delete", 4}, {{"append", f, one}, "append", 5}, {{"move", f, "1", "--to-end"}, "move", 5},
        {{"reorder", f, "--order", "2,1"}, "reorder", 5},
    };
    for (const auto &e : edits) {
        SCOPED_TRACE(e.command);
        std::vector<std::string> args = e.args;
        args.insert(args.begin(), "--json");
        outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<JValue> objs = lum_test::json_lines(r.out);
        ASSERT_EQ(objs.size(), 1u);
        EXPECT_EQ(objs[0]["path"].str(), f);
        EXPECT_EQ(objs[0]["command"].str(), e.command);
        EXPECT_EQ(objs[0]["pages"].u(), e.pages);
        // The parsed value is a variant, and std::get throws if it holds anything but a boolean. A
        // string "true" would therefore fail the test instead of passing as true.
        EXPECT_TRUE(std::get<bool>(objs[0]["exists"].v));
    }
    EXPECT_EQ(decode(f).size(), 5u);
    // The commands that make files name each file made.
    const std::string part = dir_.file("part"), copied = dir_.file("copy.tif"), two = dir_.file("two.tif");
    // One object is expected for each file made, in the order they are made. Five pages split by
    // three give a file of 3 and a last one of the 2 left over, named by the prefix and a
    // four-digit number that starts at 0001.
    const struct {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, unsigned>> made;
    } makers[] = {
        {{"extract", f, "2,4", two}, {{two, 2}}},
        {{"copy", "--pages", "1-3", f, copied}, {{copied, 3}}},
        {{"split", "--every", "3", f, part}, {{part + "0001.tif", 3}, {part + "0002.tif", 2}}},
    };
    for (const auto &m : makers) {
        SCOPED_TRACE(m.args[0]);
        std::vector<std::string> args = m.args;
        args.push_back("--json");
        const outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<JValue> objs = lum_test::json_lines(r.out);
        ASSERT_EQ(objs.size(), m.made.size()) << r.out;
        for (std::size_t k = 0; k < objs.size(); ++k) {
            EXPECT_EQ(objs[k]["command"].str(), m.args[0]);
            EXPECT_EQ(objs[k]["path"].str(), m.made[k].first);
            EXPECT_EQ(objs[k]["pages"].u(), m.made[k].second);
            // The reported count is not taken on trust: the file itself is decoded and its pages
            // counted.
            EXPECT_EQ(decode(m.made[k].first).size(), m.made[k].second);
        }
    }
    // f still has its five pages here, because the commands in between only read it. Deleting page
    // 5 leaves the 4 in the expected line.
    outcome r = run({"delete", "-v", f, "5"});
    EXPECT_EQ(r.out, f + ": 4 pages\n");
    // A file libtiff wrote has no page index yet; then it has one.
    const std::string plain = dir_.file("plain.tif");
    make_file(plain, 4);
    // The loop variable is the expected answer: the first run has to add bytes for the index, and
    // the second finds it there and adds none.
    for (const bool added : {true, false}) {
        r = run({"index", "--json", plain});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<JValue> idx = lum_test::json_lines(r.out);
        ASSERT_EQ(idx.size(), 1u);
        EXPECT_EQ(idx[0]["pages"].u(), 4u);
        EXPECT_EQ(idx[0]["bytes_added"].u() > 0, added);
    }
    r = run({"index", "--quiet", f, one});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // This file has one page, so deleting it leaves nothing, and --remove-file lets the file
    // itself go. The test has to make the file again before it can try the same delete with
    // --json.
    r = run({"--quiet", "delete", "--remove-file", one, "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_FALSE(std::filesystem::exists(one));
    make_file(one, 1);
    r = run({"delete", "--json", "--remove-file", one, "1"});
    const std::vector<JValue> gone = lum_test::json_lines(r.out);
    ASSERT_EQ(gone.size(), 1u) << r.out << r.err;
    EXPECT_FALSE(std::get<bool>(gone[0]["exists"].v));
    // With the file gone there is no page count to give, so the member is absent rather than 0.
    EXPECT_FALSE(gone[0].has("pages"));
    // The two flags contradict each other, which is refused as a usage error.
    EXPECT_EQ(run({"delete", "--quiet", "--verbose", f, "1"}).status, 2);
}

// at() throws past the end, so a sample that is too short fails the test instead of giving stray
// numbers. The shift binds tighter than the or: bytes 34 12 give 0x34 | 0x1200 = 0x1234.
std::uint32_t le16(const std::vector<uint8_t> &b, std::size_t at) { return b.at(at) | b.at(at + 1) << 8; }
// The low half comes first. le16 already returns an unsigned 32-bit value, so shifting the high
// half by 16 cannot overflow into a sign bit.
std::uint32_t le32(const std::vector<uint8_t> &b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

// The layout object and the code names, against what each file's header
// says; the text output's layout line shows the same numbers.
TEST_F(ToolScripting, InfoJsonDecodesTheLayoutOfEachFormat) {
    const std::vector<uint8_t> bmp = read_all(kSamples + "rgb.bmp"), pcx = read_all(kSamples + "rgb.pcx"),
                               dcx = read_all(kSamples + "two-pages.dcx"), gif = read_all(kSamples + "gray.gif"),
                               tga = read_all(kSamples + "rgb.tga");
    // A DCX file lists the offsets of its pages from byte 4 on, four bytes each. Every page is a
    // PCX file with a 128-byte header, so its data starts 128 bytes after the listed offset, and
    // subtracting 128 again below leads back to its header.
    const std::uint32_t dcx1 = le32(dcx, 4) + 128, dcx2 = le32(dcx, 8) + 128;
    // The expected numbers are worked out from the files' bytes. A BMP row is padded to four
    // bytes: a width of 5 gives 15 bytes, and (15 + 3) / 4 * 4 = 16. A GIF whose low three flag
    // bits are 7 has 3 << 8 = 768 palette bytes. A PCX page without a palette has its palette
    // offset at the end of the file, while page 1 of the DCX has its 768 bytes right before page
    // 2.
    const struct {
        const char *file;
        unsigned page;
        std::map<std::string, std::uint32_t> layout;  // empty: no layout object
        const char *compression, *image_type;
    } cases[] = {
        {"rgb.bmp", 1, {{"data_offset", le32(bmp, 10)}, {"row_bytes", (le32(bmp, 18) * 3 + 3) / 4 * 4},
                        {"palette_bytes", 0}, {"palette_offset", 0}}, "none", "RGB"},
        {"rgb.pcx", 1, {{"data_offset", 128}, {"planes", pcx[65]}, {"line_bytes", le16(pcx, 66) * pcx[65]},
                        {"palette_bytes", 0}, {"palette_offset", std::uint32_t(pcx.size())}}, "PCX run-length", "RGB"},
        {"two-pages.dcx", 1, {{"data_offset", dcx1}, {"planes", dcx[dcx1 - 128 + 65]},
                              {"line_bytes", le16(dcx, dcx1 - 128 + 66) * dcx[dcx1 - 128 + 65]},
                              {"palette_bytes", 768}, {"palette_offset", dcx2 - 128 - 768}},
         "PCX run-length", "palette colour"},
        {"two-pages.dcx", 2, {{"data_offset", dcx2}, {"planes", dcx[dcx2 - 128 + 65]},
                              {"line_bytes", le16(dcx, dcx2 - 128 + 66) * dcx[dcx2 - 128 + 65]},
                              {"palette_bytes", 0}, {"palette_offset", std::uint32_t(dcx.size())}},
         "PCX run-length", "RGB"},
        {"gray.gif", 1, {{"palette_offset", 13}, {"palette_bytes", 3u << ((gif[10] & 7) + 1)}}, "LZW",
         "palette colour"},
        {"rgb.tga", 1, {{"data_offset", 18u + tga[0]}, {"palette_bytes", 0}}, "TGA run-length", "RGB"},
        {"bilevel-g4-3pages.tif", 2, {}, "CCITT T.6", "bilevel, zero is white"},
        {"photo.jpg", 1, {}, "JPEG with interchange header", "RGB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " page " + std::to_string(c.page));
        const outcome r = run({"info", "--json", "--pages", std::to_string(c.page), kSamples + c.file});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<JValue> objs = lum_test::json_lines(r.out);
        ASSERT_EQ(objs.size(), 1u);
        // Only one page was asked for, so it is the first element whatever its number: page 2 is
        // at index 0 as well.
        const JValue &page = objs[0]["page_info"][0];
        EXPECT_EQ(page["compression_name"].str(), c.compression);
        EXPECT_EQ(page["image_type_name"].str(), c.image_type);
        ASSERT_EQ(page.has("layout"), !c.layout.empty());
        // Only the fields listed in the table are compared. One that is left out, such as the
        // GIF's data_offset, is still held against the text output below.
        for (const auto &[field, value] : c.layout) EXPECT_EQ(page["layout"][field].u(), value) << field;
        if (c.layout.empty()) continue;
        // The text shows what the object holds.
        const outcome text = run({"info", "--pages", std::to_string(c.page), kSamples + c.file});
        const JValue &l = page["layout"];
        const std::string at = "data at " + std::to_string(l["data_offset"].u()) + ", ";
        EXPECT_NE(text.out.find(at), std::string::npos) << text.out;
        // The line break at the end of the pattern pins the whole number, so an offset of 13 is
        // not found in 130.
        EXPECT_NE(text.out.find("palette " + std::to_string(l["palette_bytes"].u()) + " bytes at " +
                                std::to_string(l["palette_offset"].u()) + "\n"),
                  std::string::npos)
            << text.out;
    }
}

// A page refused for a value the library does not read names that value,
// found in the page's own directory, whichever command met it.
TEST_F(ToolScripting, RefusedPagesNameTheValueNotRead) {
    using namespace lum::tiff_tags;
    tiff_test::tiff_file t(false);
    // All four pages share this strip. A row of 16 one-bit pixels takes 2 bytes, and 4 rows take
    // the 8 bytes stored here.
    const uint32_t strip = t.blob(tiff_test::bytes(8, 0xAA));
    // Each call adds one directory, so the order of the calls sets the page numbers. Only the two
    // values under test vary, and the tags are listed in ascending order as TIFF requires.
    const auto page = [&](uint32_t compression, uint32_t photometric) {
        t.dir({t.sh(TAG_IMAGE_WIDTH, 16), t.sh(TAG_IMAGE_LENGTH, 4), t.sh(TAG_BITS_PER_SAMPLE, 1),
               t.sh(TAG_COMPRESSION, compression), t.sh(TAG_PHOTOMETRIC, photometric), t.lg(TAG_STRIP_OFFSETS, strip),
               t.lg(TAG_STRIP_BYTE_COUNTS, 8)});
    };
    // Page 1 is the control: it has the same layout with values the library reads, and it must
    // dump without error at the end of the test.
    page(1, 0);
    page(7, 0);
    page(34925, 0);
    page(1, 5);
    const std::string f = dir_.write("odd.tif", t.data());
    const struct {
        unsigned page;
        int code;
        std::string value;
    } pages[] = {
        {2, LUM_E_UNSUPPORTED_IMAGE, "Compression 7 (JPEG)"},
        {3, LUM_E_UNSUPPORTED_IMAGE, "Compression 34925 (LZMA)"},
        {4, LUM_E_FIELD_VALUE, "PhotometricInterpretation 5"},
    };
    for (const auto &p : pages) {
        const std::string n = std::to_string(p.page);
        const std::string line = "lumtool: " + f + ": page " + n + ": " + lum_error_text(p.code) + ": " + p.value +
                                 ", which is not read (error " + std::to_string(p.code) + ")\n";
        // The first list is spelled out as a vector so that the type of the braced list can be
        // deduced; the others convert to it.
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"dump", f, n}, {"extract", f, n, dir_.file("e.tif")},
              {"copy", "--format", "block", "--pages", n, f, dir_.file("c.blk")}, {"info", "--pages", n, f}}) {
            SCOPED_TRACE(args[0] + " page " + n);
            const outcome r = run(args);
            EXPECT_EQ(r.status, 1);
            // The whole of stderr is compared, so a second message or a different wording in one
            // of the commands fails as well.
            EXPECT_EQ(r.err, line);
        }
        // info's own line for the page says the same.
        const outcome info = run({"info", "--pages", n, f});
        // The cut falls just after the colon and blank that follow the file name, so what is left
        // starts with "page 2: " and runs to the line break.
        const std::string own = line.substr(line.find(": page ") + 2);
        EXPECT_NE(info.out.find("  " + own), std::string::npos) << info.out;
    }
    // A page the library reads gets no such words.
    EXPECT_EQ(run({"dump", f, "1"}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("e.tif")));
}

// The completion offers the commands, a command's own flags and the
// global ones, read from the tool's help texts.
TEST_F(ToolScripting, BashCompletionOffersCommandsAndFlags) {
    const std::string script = std::string(LUM_SOURCE_DIR) + "/scripts/lumtool-completion.bash";
    if (!std::filesystem::exists("/bin/bash")) GTEST_SKIP() << "no bash";
    // The words are pasted into a shell array as they stand, so blanks separate them. Text that is
    // empty or ends in a blank means that a new, still empty word is being completed.
    const struct {
        std::string words;  // what was typed; the last word is completed
        std::vector<std::string> offered, not_offered;
    } cases[] = {
        {"de", {"delete"}, {"dump"}},
        {"", {"info", "split", "compare", "help"}, {}},
        {"delete --", {"--dry-run", "--remove-file", "--json", "--wait"}, {"--to-end"}},
        {"move x.tif 1 --to", {"--to", "--to-end"}, {"--dry-run", "--remove-file"}},
        {"move -", {"--dry-run", "--to-end", "--quiet"}, {"--remove-file"}},
        {"copy --format ", {"tiff", "block", "dcx"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words);
        const std::string out = dir_.file("offered");
        // This sets up by hand what bash sets before it calls a completion function. For "copy
        // --format " the array holds the tool, copy, --format and an added '', so COMP_CWORD is 3
        // and points at the empty word. The offers are then written one to a line.
        const std::string cmd = "source '" + script + "'; COMP_WORDS=('" + LUMTOOL_PATH + "' " + c.words +
                                (c.words.empty() || c.words.back() == ' ' ? "''" : "") +
                                "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _lumtool; printf '%s\\n' "
                                "\"${COMPREPLY[@]}\" > '" + out + "'";
        ASSERT_EQ(bash_status(cmd), 0) << cmd;
        const std::vector<uint8_t> got = read_all(out);
        // With a line break put in front, every offer stands between two of them. A search for
        // "--to" then finds only that whole line and not the start of "--to-end".
        const std::string words = "\n" + std::string(got.begin(), got.end());
        for (const std::string &w : c.offered) EXPECT_NE(words.find("\n" + w + "\n"), std::string::npos) << w << words;
        for (const std::string &w : c.not_offered) EXPECT_EQ(words.find("\n" + w + "\n"), std::string::npos) << w;
    }
}

}  // namespace
}  // namespace pages_test
