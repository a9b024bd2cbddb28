// lumtool's in-place editors beside other programs, as whole processes: a
// file another editor holds is refused at once and named so, or waited for
// with --wait; editors racing on one file lose no page; the file that
// replaces another keeps its owner, group and mode; --dry-run shows the page
// order the edit then really leaves, and changes nothing.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "frame/frame_fixture.h"
#include "tiff/pages/pages_oracle.h"
#include "tool/json_read.h"
#include "tool/tool_run.h"

namespace pages_test {
namespace {

using lum_test::read_all;
using outcome = lum_test::tool_outcome;

class ToolEditing : public lum_test::FrameTest {
protected:
    outcome run(const std::vector<std::string> &args) { return lum_test::run_lumtool(args); }
    std::int32_t pages_of(const std::string &f) {
        std::int32_t format = 0, pages = -1;
        const int d = lumopen(f.c_str(), LUM_OPEN_READ, &format, &pages);
        if (d > 0) lumclose(d);
        else fetch(d);
        return pages;
    }
};

// The editors each of the busy and race tests run; SRC is a one-page file.
std::vector<std::vector<std::string>> editors(const std::string &f, const std::string &src) {
    return {{"append", f, src}, {"delete", f, "1"},           {"move", f, "1", "2"},
            {"move", f, "1", "--to-end"}, {"reorder", f, "--order", "2,1"}, {"index", f}};
}

TEST_F(ToolEditing, AFileAnotherEditorHoldsIsRefusedAtOnceOrWaitedFor) {
    const std::string f = dir_.file("held.tif"), src = dir_.file("one.tif");
    make_file(f, 4);
    make_file(src, 1);
    const std::vector<uint8_t> before = read_all(f);
    const int held = ::open(f.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    for (const auto &args : editors(f, src)) {
        SCOPED_TRACE(args[0] + " " + args.back());
        const auto t0 = std::chrono::steady_clock::now();
        outcome r = run(args);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));  // at once
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "lumtool: " + f + ": another program is editing this file (error 16)\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_all(f), before);
        // The same failure as a JSON object.
        std::vector<std::string> json{"--json"};
        json.insert(json.end(), args.begin(), args.end());
        r = run(json);
        EXPECT_EQ(r.status, 1);
        const std::vector<lum_test::JValue> objs = lum_test::json_lines(r.err);
        ASSERT_EQ(objs.size(), 1u) << r.err;
        EXPECT_EQ(objs[0]["path"].str(), f);
        EXPECT_FALSE(objs[0].has("page"));
        EXPECT_EQ(objs[0]["code"].u(), unsigned(EBUSY));
        EXPECT_EQ(objs[0]["name"].str(), "EBUSY");
        EXPECT_EQ(objs[0]["message"].str(), "another program is editing this file");
        // --wait too short: refused the same way, after the wait.
        for (const char *wait : {"--wait=0.2", "--wait"}) {
            json[0] = wait;
            if (json[0] == "--wait") json.insert(json.begin() + 1, "0.2");
            r = run(json);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "lumtool: " + f + ": another program is editing this file (error 16)\n");
            EXPECT_EQ(read_all(f), before);
        }
    }
    // The holder lets go while delete waits: the delete is done.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        flock(held, LOCK_UN);
    });
    const outcome r = run({"delete", "--wait", "10", f, "2"});
    release.join();
    ::close(held);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pages_of(f), 3);
    const outcome bad = run({"delete", "--wait", "soon", f, "2"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("lumtool: --wait needs a number of seconds"), std::string::npos) << bad.err;
}

// Three editors append, move and delete on one file at once: the page count
// is what the commands that succeeded predict, every page is one that was
// put there, and every refusal is a busy file (or a last page kept).
TEST_F(ToolEditing, ConcurrentEditorsLoseNoPage) {
    const std::string f = dir_.file("shared.tif"), src = dir_.file("one.tif");
    make_file(f, 4);
    make_file(src, 1);
    const page_pixels added = decode(src)[0];
    const std::vector<page_pixels> start = decode(f);
    for (const bool wait : {false, true}) {
        SCOPED_TRACE(wait ? "--wait 20" : "no wait");
        const std::vector<std::vector<std::string>> jobs = {
            {"append", f, src}, {"move", f, "--to-end", "1"}, {"delete", f, "1"}};
        const std::int32_t before = pages_of(f);
        int done[3] = {0, 0, 0};
        std::vector<std::string> refusals[3];
        std::vector<std::thread> workers;
        for (int w = 0; w < 3; ++w)
            workers.emplace_back([&, w] {
                for (int k = 0; k < 12; ++k) {
                    std::vector<std::string> args = jobs[w];
                    if (wait) args.insert(args.begin(), {"--wait", "20"});
                    const outcome r = run(args);
                    if (r.status == 0) done[w]++;
                    else refusals[w].push_back(r.err);
                }
            });
        for (std::thread &t : workers) t.join();
        EXPECT_EQ(pages_of(f), before + done[0] - done[2]) << done[0] << " appends, " << done[2] << " deletes";
        for (const auto &list : refusals)
            for (const std::string &e : list)
                EXPECT_TRUE(e == "lumtool: " + f + ": another program is editing this file (error 16)\n" ||
                            e.find("these are all the file's pages") != std::string::npos)
                    << e;
        if (wait) {
            EXPECT_EQ(done[1], 12);  // a move never has a reason to fail when it may wait
        }
        for (const page_pixels &p : decode(f))
            EXPECT_TRUE(p == added || std::find(start.begin(), start.end(), p) != start.end());
        expect_index_agrees(f);
    }
    EXPECT_EQ(lum_test::hidden_files(dir_.path()), 0);
}

// Deletes of page 1 of a two-page file at once, each waiting for the
// others: one is done, the rest find one page left and refuse to remove
// the file, which they would do if they acted on the count they checked.
TEST_F(ToolEditing, RacingDeletesNeverRemoveTheFileUnasked) {
    const std::string f = dir_.file("two.tif");
    for (int round = 0; round < 15; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        make_file(f, 2);
        const std::vector<page_pixels> before = decode(f);
        int done = 0;
        std::vector<std::string> refusals;
        std::mutex m;
        std::vector<std::thread> deleters;
        for (int k = 0; k < 3; ++k)
            deleters.emplace_back([&] {
                const outcome r = run({"delete", "--wait", "20", f, "1"});
                std::lock_guard<std::mutex> hold(m);
                if (r.status == 0) done++;
                else refusals.push_back(r.err);
            });
        for (std::thread &t : deleters) t.join();
        ASSERT_TRUE(std::filesystem::exists(f));
        EXPECT_EQ(done, 1);
        for (const std::string &e : refusals)
            EXPECT_EQ(e, "lumtool: " + f + ": page 1: these are all the file's pages; deleting them removes the "
                         "file, done only with --remove-file\n");
        EXPECT_EQ(decode(f), pick(before, {1}));
    }
}

TEST_F(ToolEditing, AReplacedFileKeepsOwnerGroupAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
    namespace fs = std::filesystem;
    const std::string f = dir_.file("theirs.tif"), src = dir_.file("one.tif");
    make_file(f, 6);
    make_file(src, 1);
    ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
    const std::vector<std::vector<std::string>> edits = {
        {"delete", f, "2"}, {"delete", f, "1,3"}, {"append", f, src}, {"move", f, "1", "2"},
        {"reorder", f, "--interleave", "1", "3"}, {"index", f}};
    for (const auto &args : edits) {
        SCOPED_TRACE(args[0] + " " + args.back());
        const outcome r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

// --dry-run prints the order the edit leaves, in old page numbers; the
// same edit done for real leaves exactly that order.
TEST_F(ToolEditing, DryRunShowsTheOrderTheEditLeaves) {
    const std::string f = dir_.file("six.tif");
    make_file(f, 6);
    const std::vector<page_pixels> all = decode(f);
    const std::vector<uint8_t> original = read_all(f);
    const struct {
        std::vector<std::string> args;  // after "COMMAND FILE"
        const char *command, *order;
        std::vector<uint32_t> pages;
    } cases[] = {
        {{"2", "3"}, "delete", "1,4-6", {1, 4, 5, 6}},
        {{"1,6"}, "delete", "2-5", {2, 3, 4, 5}},
        {{"4-"}, "delete", "1-3", {1, 2, 3}},
        {{"2", "5"}, "move", "1,5,2-4,6", {1, 5, 2, 3, 4, 6}},
        {{"2", "--to", "5"}, "move", "1,3-5,2,6", {1, 3, 4, 5, 2, 6}},
        {{"1", "--to-end"}, "move", "2-6,1", {2, 3, 4, 5, 6, 1}},
        {{"--interleave", "2", "4"}, "reorder", "1-2,5,3-4,6", {1, 2, 5, 3, 4, 6}},
        {{"--order", "6,5,4"}, "reorder", "1-3,6,5,4", {1, 2, 3, 6, 5, 4}},
        {{}, "index", "1-6", {1, 2, 3, 4, 5, 6}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{c.command, f};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.command + std::string(" ") + c.order);
        std::vector<std::string> dry = args;
        dry.insert(dry.begin() + 1, "--dry-run");
        outcome r = run(dry);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, f + ": order " + c.order + "; nothing changed\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_all(f), original);
        dry[1] = "-n";
        dry.insert(dry.begin(), "--json");
        r = run(dry);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<lum_test::JValue> objs = lum_test::json_lines(r.out);
        ASSERT_EQ(objs.size(), 1u);
        EXPECT_EQ(objs[0]["command"].str(), c.command);
        EXPECT_TRUE(std::get<bool>(objs[0]["dry_run"].v));
        std::vector<uint32_t> order;
        for (const lum_test::JValue &v : objs[0]["order"].arr()) order.push_back(uint32_t(v.u()));
        EXPECT_EQ(order, c.pages);
        EXPECT_EQ(read_all(f), original);
        // Done for real: the pages stand in that order.
        r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<uint32_t> from0;
        for (uint32_t p : c.pages) from0.push_back(p - 1);
        EXPECT_EQ(decode(f), pick(all, from0));
        std::filesystem::remove(f);
        dir_.write("six.tif", original);
    }
    // A dry run checks what the edit checks: refused alike, nothing printed on stdout.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"delete", "-n", f, "1-6"},
                                                 {"delete", "-n", f, "7"}, {"move", "-n", f, "9", "--to", "1"},
                                                 {"reorder", "-n", f, "--order", "3,1"}}) {
        SCOPED_TRACE(args[0] + " " + args[3]);
        const outcome r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("lumtool: " + f + ": "), std::string::npos) << r.err;
        EXPECT_EQ(read_all(f), original);
    }
}

}  // namespace
}  // namespace pages_test
