// lumtool's refusals as whole processes: a refused command leaves every file
// byte for byte as it was (a page-table file too, which an update open would
// turn into one chain), says on stderr what it found, and the in-place
// editors honour the file's mode for a user it binds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "frame/frame_fixture.h"
#include "tiff/pages/pages_oracle.h"
#include "tool/tool_run.h"

namespace pages_test {
namespace {

using lum_test::read_all;
using outcome = lum_test::tool_outcome;

class ToolRefusals : public lum_test::FrameTest {
protected:
    outcome run(const std::vector<std::string> &args) { return lum_test::run_lumtool(args); }
};

TEST_F(ToolRefusals, RefusedCommandsChangeNothing) {
    const std::string gif = dir_.write("a.gif", read_all(std::string(LUM_SOURCE_DIR) + "/samples/gray.gif"));
    const std::string other = dir_.file("other.tif");
    make_file(other, 2);
    struct file_kind {
        const char *name;
        std::vector<uint8_t> bytes;
        unsigned pages;
    };
    std::vector<file_kind> kinds;
    {
        const std::string chain = dir_.file("chain.tif");
        make_file(chain, 3);
        kinds.push_back({"chain", read_all(chain), 3});
        kinds.push_back({"page table", page_table_file(false, 12, 3), 12});
    }
    for (const file_kind &k : kinds) {
        SCOPED_TRACE(k.name);
        const std::string path = dir_.write("f.tif", k.bytes), n = std::to_string(k.pages),
                          past = std::to_string(k.pages + 1);
        struct refusal {
            std::vector<std::string> args;
            int status;
            std::string err;  // part of stderr
        };
        const refusal cases[] = {
            {{"move", path, "1", past}, 1, path + ": page " + past + ": the file has " + n + " pages (error 298)"},
            {{"move", path, "2", "1"}, 2, "FROM (1) must come after TO (2)"},
            {{"reorder", path, "--order", "2,1,2"}, 2, "--order 2,1,2: page 2 appears twice"},
            {{"reorder", path, "--order", "2," + past}, 1, path + ": page " + past + ": the file has " + n + " pages"},
            {{"reorder", path, "--order", "3,1"}, 1, path + ": --order 3,1: page 2 is not listed"},
            {{"reorder", path, "--interleave", n, "2"}, 1, path + ": pages " + n + "-" + past + ": the file has"},
            {{"append", path, other, dir_.file("missing.tif")}, 1, dir_.file("missing.tif") + ": No such file"},
            {{"append", path, other, gif}, 1, gif + ": page 1: a GIF file: only TIFF and block pages"},
            {{"delete", path, "1", n}, 1, path + ": pages 1-" + n + ": these are all the file's pages"},
            {{"delete", path, past}, 1, path + ": page " + past + ": the file has " + n + " pages"},
            {{"delete", path, "3", "2"}, 2, "lumtool: delete: pages 3-2: FIRST must not come after LAST"},
            {{"delete", "--bogus", path, "1"}, 2, "lumtool: delete: unknown option '--bogus'"},
            {{"index", path, "--bogus"}, 2, "lumtool: index: unknown option '--bogus'"},
            {{"extract", path, past, dir_.file("e.tif")}, 1, path + ": page " + past + ": the file has"},
            {{"extract", path, "1", path}, 1, path + ": " + lum_error_text(EEXIST)},
        };
        for (const refusal &c : cases) {
            std::string shown;
            for (const std::string &a : c.args) shown += " " + a;
            SCOPED_TRACE(shown);
            const outcome r = run(c.args);
            EXPECT_EQ(r.status, c.status);
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(read_all(path), k.bytes);
        }
        EXPECT_FALSE(std::filesystem::exists(dir_.file("e.tif")));
        EXPECT_EQ(lum_test::hidden_files(dir_.path()), 0);
    }
}

// Usage errors show the command's own usage, then name what was wrong.
TEST_F(ToolRefusals, UsageErrorsNameTheArgument) {
    const std::string f = dir_.file("f.tif");
    make_file(f, 2);
    const struct {
        std::vector<std::string> args;
        std::string last_line;
    } cases[] = {
        {{"info", "--pagez", f}, "lumtool: info: unknown option '--pagez'"},
        {{"info", "--pages", "3-1", f}, "lumtool: info: --pages '3-1' is not N, A-B or A-"},
        {{"dump", f, "x"}, "lumtool: dump: PAGE 'x' is not a page number (1 to 65535)"},
        {{"dump", f, "1", "--strip"}, "lumtool: dump: --strip needs a strip number"},
        {{"palette", f, "1", "2"}, "lumtool: palette: FILE [PAGE] expected, 3 arguments given"},
        {{"extract", f, "0", "x.tif"}, "lumtool: extract: PAGE '0' is not a page number (1 to 65535)"},
        {{"copy", "--format", "png", f, "x.tif"}, "lumtool: copy: --format 'png': tiff, bigtiff, block, bmp, pcx or dcx expected"},
        {{"append", f}, "lumtool: append: DST SRC... expected"},
        {{"delete", f, "1", "two"}, "lumtool: delete: LAST 'two' is not a page number (1 to 65535)"},
        {{"move", f, "x", "2"}, "lumtool: move: TO 'x' is not a page number (1 to 65535)"},
        {{"reorder", f, "--shuffle"}, "lumtool: reorder: '--shuffle': --interleave or --order expected"},
        {{"reorder", f, "--order", "1,,2"}, "lumtool: reorder: --order 1,,2: '' is not a page number"},
        {{"frobnicate", f}, "lumtool: unknown command 'frobnicate'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.last_line);
        const outcome r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        const std::string usage = c.args[0] == "frobnicate" ? "usage: lumtool --version" : "usage: lumtool " + c.args[0];
        EXPECT_EQ(r.err.rfind(usage, 0), 0u) << r.err;
        // That command's usage only.
        for (const char *cmd : {"info", "dump", "palette", "extract", "copy", "append", "delete", "move", "reorder"}) {
            if (c.args[0] != cmd && c.args[0] != "frobnicate") {
                EXPECT_EQ(r.err.find(std::string("lumtool ") + cmd + " "), std::string::npos) << r.err;
            }
        }
        ASSERT_GE(r.err.size(), 1u);
        const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        EXPECT_EQ(last.rfind(c.last_line, 0), 0u) << last;
    }
}

TEST_F(ToolRefusals, DeletingEveryPageRemovesTheFileOnlyWhenAsked) {
    const std::string bmp = dir_.write("one.bmp", read_all(std::string(LUM_SOURCE_DIR) + "/samples/rgb.bmp"));
    const std::string tif = dir_.file("all.tif");
    make_file(tif, 4);
    for (const auto &[path, pages] : {std::pair{bmp, std::string("1")}, std::pair{tif, std::string("1-4")}}) {
        SCOPED_TRACE(path);
        const std::vector<uint8_t> bytes = read_all(path);
        std::vector<std::string> args = {"delete", path, "1"};
        if (pages != "1") args.push_back("4");
        outcome r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("done only with --remove-file"), std::string::npos) << r.err;
        EXPECT_EQ(read_all(path), bytes);
        args.insert(args.begin() + 1, "--remove-file");
        r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(path + ": " + (pages == "1" ? "page 1" : "pages 1-4") +
                             ": every page deleted: the file was removed"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_EQ(run({"delete", "--help"}).out.find("--remove-file") != std::string::npos, true);
}

// extract and dump write to a device or standard output as they are, to a
// new file, or over an existing one only with --force; a failure names the
// file it is about.
TEST_F(ToolRefusals, OutputsMayBeDevicesOrStandardOutput) {
    const std::string f = dir_.file("f.tif"), e = dir_.file("e.tif"), d = dir_.file("d.bin");
    make_file(f, 3);
    ASSERT_EQ(run({"extract", f, "2", e}).status, 0);
    ASSERT_EQ(run({"dump", f, "2", "-o", d}).status, 0);
    const std::vector<uint8_t> page = read_all(e), data = read_all(d);
    const std::string page_text(page.begin(), page.end()), data_text(data.begin(), data.end());
    ASSERT_FALSE(page.empty());

    outcome r = run({"extract", f, "2", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, page_text);
    r = run({"dump", f, "2", "-o", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, data_text);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"extract", f, "2", "/dev/null"}, {"dump", f, "2", "-o", "/dev/null"}}) {
        r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    // Existing files: refused, then replaced with --force.
    const std::string keep = dir_.write("keep.tif", std::vector<uint8_t>{'k', 'e', 'e', 'p'});
    r = run({"extract", f, "1", keep});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lumtool: " + keep + ": " + lum_error_text(EEXIST) + " (error 17)\n");
    EXPECT_EQ(read_all(keep), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    r = run({"extract", "--force", f, "2", keep});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_all(keep), page);
    // A target that cannot be made is the target's failure, not the source's.
    r = run({"extract", f, "3", dir_.file("none/x.tif")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lumtool: " + dir_.file("none/x.tif") + ": " + lum_error_text(ENOENT) + " (error 2)\n");
    EXPECT_EQ(lum_test::hidden_files(dir_.path()), 0);
    for (const char *cmd : {"extract", "dump"}) {
        r = run({cmd, "--help"});
        EXPECT_NE(r.out.find("--force"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("/dev/null"), std::string::npos) << r.out;
    }
}

// info says on stderr what it did not read and fails: bytes of no known
// format (unless --raw), TIFF-like headers of kinds not read (always), and
// pages that failed.
TEST_F(ToolRefusals, InfoNamesWhatItDoesNotRead) {
    std::vector<uint8_t> noise(1000);
    for (size_t i = 0; i < noise.size(); i++) noise[i] = uint8_t(i * 37 + 11);
    noise[0] = 'x';
    const std::string raw = dir_.write("noise.bin", noise);
    outcome r = run({"info", raw});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, raw + ": raw (format 1), 0 pages\n");
    EXPECT_EQ(r.err, "lumtool: " + raw + ": not a recognised image format; read as raw bytes\n");
    r = run({"info", "--raw", raw});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(run({"info", "--help"}).out.find("--raw"), std::string::npos);

    const struct {
        std::vector<uint8_t> head;
        std::string why;
    } headers[] = {
        {{'I', 'I', 85, 0, 8, 0, 0, 0}, "a TIFF-like header of version 85, which is not read"},
    };
    for (const auto &h : headers) {
        SCOPED_TRACE(h.why);
        const std::string path = dir_.write("h.tif", h.head);
        for (const char *flag : {"--json", "--raw"}) {
            r = run({"info", flag, path});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "lumtool: " + path + ": " + h.why + "\n");
            EXPECT_EQ(r.out.find("\"format\":1"), std::string::npos) << r.out;
        }
        // The other commands refuse it alike.
        for (const std::vector<std::string> &args : {std::vector<std::string>{"index", path}, {"dump", path, "1"},
                                                      {"copy", path, dir_.file("c.tif")}}) {
            r = run(args);
            EXPECT_EQ(r.status, 1) << args[0];
            EXPECT_EQ(r.err, "lumtool: " + path + ": " + h.why + "\n");
        }
    }

    // Page 2 has no ImageWidth: reported in place and on stderr.
    tiff_test::tiff_file t(false);
    using namespace lum::tiff_tags;
    const uint32_t strip = t.blob(tiff_test::bytes(8, 0xAA));
    t.dir({t.sh(TAG_IMAGE_WIDTH, 16), t.sh(TAG_IMAGE_LENGTH, 4), t.sh(TAG_BITS_PER_SAMPLE, 1),
           t.sh(TAG_PHOTOMETRIC, 0), t.lg(TAG_STRIP_OFFSETS, strip), t.lg(TAG_STRIP_BYTE_COUNTS, 8)});
    t.dir({t.sh(TAG_IMAGE_LENGTH, 4), t.lg(TAG_STRIP_OFFSETS, strip), t.lg(TAG_STRIP_BYTE_COUNTS, 8)});
    const std::string bad = dir_.write("bad2.tif", t.data());
    for (const char *flag : {"--pages=1-", "--json"}) {
        r = run({"info", flag, bad});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "lumtool: " + bad + ": page 2: " + lum_error_text(LUM_E_NO_IMAGE_WIDTH) + " (error 288)\n");
    }
}

// Runs lumtool as user nobody when this process is root (mode bits do not
// bind root), else as this user: the exit code, stderr in err.
int run_unprivileged(const std::vector<std::string> &args, const std::string &err) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (freopen(err.c_str(), "w", stderr) == nullptr) _exit(126);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
        std::vector<char *> argv{const_cast<char *>(LUMTOOL_PATH)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(LUMTOOL_PATH, argv.data());
        _exit(127);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

// A read-only file in a directory anyone may write: replacing it by a
// rename would succeed, so the editors must look at the file's own mode.
TEST_F(ToolRefusals, InPlaceEditorsRefuseAFileTheUserMayNotWrite) {
    namespace fs = std::filesystem;
    fs::permissions(dir_.path(), fs::perms::all);
    const std::string open_dir = dir_.path() + "/open";
    fs::create_directory(open_dir);
    fs::permissions(open_dir, fs::perms::all);
    const std::string path = open_dir + "/ro.tif", err = dir_.path() + "/err";
    make_file(path, 3);
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::vector<uint8_t> bytes = read_all(path);
    const std::vector<std::vector<std::string>> cases = {
        {"delete", path, "2"}, {"move", path, "1", "3"}, {"reorder", path, "--order", "2,1"}, {"index", path}};
    for (const auto &args : cases) {
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(run_unprivileged(args, err), 1);
        const std::vector<uint8_t> e = read_all(err);
        const std::string text(e.begin(), e.end());
        EXPECT_NE(text.find(path + ": "), std::string::npos) << text;
        EXPECT_NE(text.find("(error 13)"), std::string::npos) << text;
        EXPECT_EQ(read_all(path), bytes);
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
}

}  // namespace
}  // namespace pages_test
