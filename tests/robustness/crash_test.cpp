// Writers killed with SIGKILL part-way, each in a child process: after the
// nth write of a representative run (a sample of about 50 points here;
// every write with LUM_CRASH_SWEEP=1, scripts/crash-sweep.sh) and at random
// moments. Each kill leaves the state its command promises, in a file this
// library and, for TIFF, libtiff open. Library writers are killed by an I/O
// observer in the child; lumtool under strace, which kills it on entry to
// its nth write, copy or rename.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "robustness/temp_fixture.h"
#include "platform/io.h"
#include "robustness/robust_files.h"

namespace {

namespace fs = std::filesystem;
using robust::bytes;
using pages_of = std::vector<bytes>;

// What a child tells its parent through shared memory: the pages whose last
// write returned, whether a call that ends a page was under way, and the
// writes that reached a file.
struct shared_state {
    volatile uint32_t returned;
    volatile uint32_t in_last;
    volatile uint32_t writes;
};

shared_state *shared() {
    static auto *s = static_cast<shared_state *>(
        mmap(nullptr, sizeof(shared_state), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    return s;
}

void count_or_kill(void *context, int, uint64_t, const void *, uint32_t) {
    shared()->writes = shared()->writes + 1;
    auto *left = static_cast<uint32_t *>(context);
    if (*left && --*left == 0) raise(SIGKILL);
}

bool sweep() {
    const char *v = std::getenv("LUM_CRASH_SWEEP");
    return v && *v == '1';
}

// The kill points of a run of n writes: every one in a sweep, else about 50
// spread over the run, the first and last among them.
std::vector<uint32_t> points(uint32_t n) {
    std::vector<uint32_t> out;
    const uint32_t want = sweep() ? n : std::min<uint32_t>(n, 50);
    for (uint32_t i = 0; i < want; i++) {
        uint32_t p = want == 1 ? n : 1 + uint32_t(uint64_t(i) * (n - 1) / (want - 1));
        if (out.empty() || out.back() != p) out.push_back(p);
    }
    return out;
}

// A library writer in a child: killed after its nth write (0: never), or
// after delay_us (-1: never). True when SIGKILL ended it.
bool run_child(const std::function<void()> &body, uint32_t nth, int delay_us) {
    *shared() = {};
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        static uint32_t left;
        left = nth;
        static const lum::io_observer observer{count_or_kill, nullptr, &left};
        lum::io_observe(&observer);
        body();
        _exit(0);
    }
    if (delay_us >= 0) {
        usleep(useconds_t(delay_us));
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Every page's stored data as this library reads it; *opened false when the
// file is missing or not a file of the library's.
pages_of stored_pages(const std::string &path, bool *opened) {
    pages_of out;
    int32_t format = 0, pages = 0;
    int d = lumopen(path.c_str(), LUM_OPEN_READ, &format, &pages);
    *opened = d > 0;
    if (d <= 0) {
        robust::open_code(d);
        return out;
    }
    for (int32_t p = 1; p <= pages; p++) {
        int code = 0;
        out.push_back(robust::read_stored(d, uint16_t(p), &code));
        EXPECT_EQ(code, 0) << path << " page " << p << " of " << pages;
    }
    EXPECT_EQ(lumclose(d), 0);
    return out;
}

// libtiff reads as many pages as this library, without a complaint.
void libtiff_agrees(const std::string &path, size_t pages) {
#ifdef LUM_HAVE_LIBTIFF
    if (pages == 0) return;
    std::string messages;
    auto decoded = write_test::decode_all(path, &messages);
    EXPECT_EQ(messages, "") << path;
    EXPECT_EQ(decoded.size(), pages) << path << ": libtiff and this library disagree";
#else
    (void)path;
    (void)pages;
#endif
}

// One writer: its input made afresh before each run, the run itself (a body
// in this process, or lumtool arguments), and the files it writes.
struct writer {
    const char *name;
    std::function<void(const std::string &dir)> prepare;
    std::function<void(const std::string &dir)> body;  // null: a lumtool run
    std::function<std::vector<std::string>(const std::string &dir)> tool_args;
    std::string target;       // the file the command writes
    bool tiff;                // libtiff must open it too
    bool in_place;            // the target is an input, changed where it lies
};

std::string quoted(const std::string &s) { return "'" + s + "'"; }

std::string tool_line(const std::vector<std::string> &args) {
    std::string line = quoted(LUMTOOL_PATH);
    for (const auto &a : args) line += " " + quoted(a);
    return line + " >/dev/null 2>&1";
}

// strace installed and allowed to trace here (a container may forbid it).
bool have_strace() { return std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0; }

constexpr const char *TOOL_CALLS[] = {"pwrite64", "write", "copy_file_range", "rename"};
// lumtool under strace; LeakSanitizer cannot run under a tracer.
constexpr const char *STRACE = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq ";

// How many calls of each kind a whole lumtool run makes.
std::vector<uint32_t> tool_call_counts(const std::string &dir, const writer &w) {
    const std::string log = dir + "/strace.log";
    std::string trace;
    for (const char *c : TOOL_CALLS) trace += std::string(trace.empty() ? "" : ",") + c;
    std::system((STRACE + std::string("-o ") + quoted(log) + " -e trace=" + trace + " " + tool_line(w.tool_args(dir))).c_str());
    std::vector<uint32_t> counts;
    for (const char *c : TOOL_CALLS) {
        uint32_t n = 0;
        FILE *f = std::fopen(log.c_str(), "r");
        char line[4096];
        std::string want = std::string(c) + "(";
        while (f && std::fgets(line, sizeof line, f))
            if (std::strstr(line, want.c_str())) n++;
        if (f) std::fclose(f);
        counts.push_back(n);
    }
    fs::remove(log);
    return counts;
}

// lumtool killed on entry to its nth call of one kind, or after delay_us.
void run_tool_killed(const std::string &dir, const writer &w, const char *call, uint32_t nth, int delay_us) {
    if (delay_us < 0) {
        const std::string inject = std::string(call) + ":signal=KILL:when=" + std::to_string(nth);
        std::system((STRACE + std::string("-o /dev/null -e trace=") + call + " -e inject=" + inject + " " +
                     tool_line(w.tool_args(dir)))
                        .c_str());
        return;
    }
    std::vector<std::string> args = w.tool_args(dir);
    std::fflush(nullptr);
    std::vector<char *> argv{const_cast<char *>(LUMTOOL_PATH)};
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execv(LUMTOOL_PATH, argv.data());
        _exit(127);
    }
    usleep(useconds_t(delay_us));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

// The pages a file may hold after a kill: the old ones (or no file, for a
// new target), or a prefix of the finished run's from lo pages on.
struct allowed {
    pages_of old;      // empty and old_absent: the target did not exist
    bool old_absent;
    pages_of done;     // after an undisturbed run
    size_t lo, hi;     // a prefix of done with lo..hi pages (create, append)
    bool prefixes;
};

class Crash : public robust::TempFrameTest {
protected:
    // The state a kill left, against what the command allows.
    void check_state(const writer &w, const std::string &dir, const allowed &a, const std::string &at) {
        SCOPED_TRACE(std::string(w.name) + ", " + at);
        const std::string path = dir + "/" + w.target;
        bool opened = false;
        pages_of got = stored_pages(path, &opened);
        if (!opened) {
            // Only a new file killed before its first page was whole may
            // be missing or hold no structure yet.
            EXPECT_TRUE(a.old_absent && a.lo == 0) << path << " does not open";
            if (!a.old_absent || a.lo != 0) ++bad_;
            return;
        }
        if (w.tiff) libtiff_agrees(path, got.size());
        bool fits = (got == a.old && !a.old_absent) || got == a.done;
        if (!fits && a.prefixes && got.size() >= a.lo && got.size() <= a.hi)
            fits = std::equal(got.begin(), got.end(), a.done.begin());
        EXPECT_TRUE(fits) << got.size() << " pages: not the old file, nor the new one, nor a run's prefix of "
                          << a.lo << ".." << a.hi << " of " << a.done.size();
        if (!fits) ++bad_;
    }

    // The whole of one writer: a clean run for the reference and the count
    // of its writes, then the kill points and random moments.
    void exercise(const writer &w) {
        const std::string dir = dir_.file(std::string("w-") + w.name);
        auto fresh = [&] {
            fs::remove_all(dir);
            fs::create_directories(dir);
            if (w.prepare) w.prepare(dir);
        };
        const std::string path = dir + "/" + w.target;
        fs::remove_all(temp_);
        fs::create_directories(temp_);
        fresh();
        bool opened = false;
        allowed a{};
        a.old = stored_pages(path, &opened);
        a.old_absent = !opened;
        std::vector<uint32_t> counts;
        auto start = std::chrono::steady_clock::now();
        auto body = [&] { w.body(dir); };
        if (w.body) {
            ASSERT_FALSE(run_child(body, 0, -1));
            counts.push_back(uint32_t(shared()->writes));
        } else {
            counts = tool_call_counts(dir, w);
        }
        const int took_us = int(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - start).count());
        a.done = stored_pages(path, &opened);
        ASSERT_TRUE(opened) << w.name << ": the undisturbed run left no file";
        a.prefixes = !w.in_place;
        a.hi = a.done.size();
        unsigned runs = 0;
        auto one = [&](const std::string &at, const std::function<void()> &kill_run) {
            fresh();
            kill_run();
            if (w.body) {
                a.lo = (a.old_absent ? 0 : a.old.size()) + shared()->returned;
                a.hi = a.lo + shared()->in_last;
            } else {
                a.lo = a.old_absent ? 0 : a.old.size();
                a.hi = a.done.size();
            }
            check_state(w, dir, a, at);
            runs++;
        };
        for (size_t k = 0; k < counts.size(); k++)
            for (uint32_t n : points(counts[k])) {
                std::string at = w.body ? "write " + std::to_string(n) + " of " + std::to_string(counts[k])
                                        : std::string(TOOL_CALLS[k]) + " " + std::to_string(n) + " of " +
                                              std::to_string(counts[k]);
                one(at, [&] {
                    if (w.body) run_child(body, n, -1);
                    else run_tool_killed(dir, w, TOOL_CALLS[k], n, -1);
                });
            }
        // Random moments: 50 in a sweep; enough for about 50 points here.
        std::mt19937 random(2027);
        const unsigned moments = sweep() ? 50 : std::max(5u, 50u - std::min(50u, runs));
        for (unsigned i = 0; i < moments; i++) {
            int delay = int(random() % unsigned(took_us + 1));
            one("at " + std::to_string(delay) + " us", [&] {
                if (w.body) run_child(body, 0, delay);
                else run_tool_killed(dir, w, nullptr, 0, delay);
            });
        }
        // Work files a kill left trip no later run: the command runs again
        // to its end beside those in the temporary directory and one left
        // beside the target.
        const unsigned left = robust::entries_in(temp_);
        fresh();
        robust::write_tiff(dir + "/.lum-1-1", 1);
        if (w.body) ASSERT_FALSE(run_child(body, 0, -1));
        else ASSERT_EQ(std::system(tool_line(w.tool_args(dir)).c_str()), 0);
        a.lo = a.hi = a.done.size();
        check_state(w, dir, a, "a run after the kills");
        std::printf("[ crash    ] %s: %u kill points (%s), %u work files left\n", w.name, runs,
                    sweep() ? "sweep" : "sample", left);
        std::fflush(stdout);
        fs::remove_all(dir);
    }

    unsigned bad_ = 0;
};

constexpr unsigned PAGES = 6;

// Page i of the create and append runs; a stream joins page 2 after its
// last write, so that a page on record is entered anew.
void put_tiff(int d, unsigned i) {
    shared_state *s = shared();
    write_test::gray_page g = robust::tiff_page(i);
    image_info info = g.info();
    bytes data = g.data();
    bool strips = robust::in_strips(i);
    lumopts(d, strips ? 1 : 0, LUM_OPT_MULTI_STRIP_WRITE, nullptr);
    if (strips) {
        info.strip_count = 3;
        info.rows_per_strip = 4;
    }
    if (lumputi(d, uint16_t(i + 1), &info, nullptr) < 0) _exit(3);
    for (unsigned k = 0; k < (strips ? 3u : 1u); k++) {
        bool last = !strips || k == 2;
        uint32_t n = strips ? 64 : uint32_t(data.size());
        s->in_last = last;
        if (lumwrite(d, data.data() + 64 * k, n, uint16_t(i + 1), int8_t(strips ? (last ? 3 : 2) : 1)) < 0) _exit(4);
        s->in_last = 0;
    }
    s->returned = s->returned + 1;
    if (i == 1) {
        const char text[] = "private stream of page 2";
        lum_stream_append_data more{sizeof text, text};
        if (lumopts(d, 1, LUM_OPT_AUX1_APPEND, &more) < 0) _exit(5);
        if (lumopts(d, 1, LUM_OPT_AUX1_APPEND, &more) < 0) _exit(5);
    }
}

void create_tiff(const std::string &path, unsigned first, unsigned n, bool update, bool big = false) {
    int32_t format = LUM_FORMAT_TIFF, pages = 0;
    int d = update ? lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, &format, &pages)
                   : lumcreat(path.c_str(), &format);
    if (d < 0) _exit(2);
    if (big && !update && lumopts(d, 1, LUM_OPT_BIGTIFF_CREATE, nullptr) < 0) _exit(2);
    for (unsigned i = first; i < first + n; i++) put_tiff(d, i);
    if (lumclose(d) < 0) _exit(6);
}

void block_pages(const std::string &path, unsigned n) {
    int32_t format = LUM_FORMAT_BLOCK;
    int d = lumcreat(path.c_str(), &format);
    if (d < 0) _exit(2);
    for (unsigned p = 0; p < n; p++) {
        image_info info = blk_test::g4_info();
        if (lumputi(d, uint16_t(p + 1), &info, nullptr) < 0) _exit(3);
        bytes data = robust::block_page(p);
        uint32_t half = uint32_t(data.size() / 2);
        if (lumwrite(d, data.data(), half, uint16_t(p + 1), 0) < 0) _exit(4);
        shared()->in_last = 1;
        if (lumwrite(d, data.data() + half, uint32_t(data.size()) - half, uint16_t(p + 1), 1) < 0) _exit(4);
        shared()->in_last = 0;
        shared()->returned = shared()->returned + 1;
    }
    if (lumclose(d) < 0) _exit(6);
}

// Bilevel pages, every second one of 256 colours (its palette trailer last).
void dcx_pages(const std::string &path, unsigned n) {
    int32_t format = LUM_FORMAT_DCX;
    int d = lumcreat(path.c_str(), &format);
    if (d < 0) _exit(2);
    static uint16_t palette[384];
    for (unsigned i = 0; i < 384; i++) palette[i] = uint16_t(i * 171);
    for (unsigned p = 0; p < n; p++) {
        image_info info{};
        info.width = 40;
        info.height = 6;
        info.samples_per_pixel = 1;
        info.bits_per_sample[0] = p % 2 ? 8 : 1;
        if (p % 2) info.colour.palette.colormap_buf = palette;
        if (lumputi(d, uint16_t(p + 1), &info, nullptr) < 0) _exit(3);
        uint32_t bpl = info.aux_flags & 0xFFFF;
        bytes rows(size_t(bpl) * 3);
        for (size_t i = 0; i < rows.size(); i++) rows[i] = uint8_t(i * 7 + p * 31);
        if (lumwrite(d, rows.data(), uint32_t(rows.size()), uint16_t(p + 1), 0) < 0) _exit(4);
        shared()->in_last = 1;
        if (lumwrite(d, rows.data(), uint32_t(rows.size()), uint16_t(p + 1), 1) < 0) _exit(4);
        shared()->in_last = 0;
        shared()->returned = shared()->returned + 1;
    }
    if (lumclose(d) < 0) _exit(6);
}

void tiff_source(const std::string &dir) { robust::write_tiff(dir + "/src.tif", PAGES); }

// The writers that make or grow a file page by page: killed, and cut off
// by a power loss, alike.
std::vector<writer> page_writers() {
    return {
        {"tiff create", nullptr, [](const std::string &d) { create_tiff(d + "/new.tif", 0, PAGES, false); }, {},
         "new.tif", true, false},
        {"tiff update append", [](const std::string &d) { robust::write_tiff(d + "/old.tif", 3); },
         [](const std::string &d) { create_tiff(d + "/old.tif", 3, 3, true); }, {}, "old.tif", true, false},
        {"bigtiff create", nullptr, [](const std::string &d) { create_tiff(d + "/new.tif", 0, PAGES, false, true); },
         {}, "new.tif", true, false},
        {"bigtiff update append", [](const std::string &d) { create_tiff(d + "/old.tif", 0, 3, false, true); },
         [](const std::string &d) { create_tiff(d + "/old.tif", 3, 3, true); }, {}, "old.tif", true, false},
        {"block create", nullptr, [](const std::string &d) { block_pages(d + "/new.blk", PAGES); }, {}, "new.blk",
         false, false},
        {"dcx create", nullptr, [](const std::string &d) { dcx_pages(d + "/new.dcx", PAGES); }, {}, "new.dcx",
         false, false},
    };
}

TEST_F(Crash, LibraryWritersKilledAtEveryPoint) {
    std::vector<writer> writers = page_writers();
    writers.insert(writers.end(), {
        {"lumxtrct", [](const std::string &d) { tiff_source(d); },
         [](const std::string &d) { lumxtrct((d + "/src.tif").c_str(), (d + "/one.tif").c_str(), 3); }, {},
         "one.tif", true, true},
        {"lumdelpgs", [](const std::string &d) { tiff_source(d); },
         [](const std::string &d) { lumdelpgs((d + "/src.tif").c_str(), 2, 4); }, {}, "src.tif", true, true},
        {"move through lumopts", [](const std::string &d) { tiff_source(d); },
         [](const std::string &d) {
             int32_t f = 0, n = 0;
             int h = lumopen((d + "/src.tif").c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, &f, &n);
             lum_page_move_data move{2, 5};
             if (h < 0 || lumopts(h, 1, LUM_OPT_MOVE_PAGE, &move) < 0 || lumclose(h) < 0) _exit(3);
         },
         {}, "src.tif", true, true},
    });
    for (const writer &w : writers) exercise(w);
    EXPECT_EQ(bad_, 0u);
}

TEST_F(Crash, LumtoolCommandsKilledAtEveryPoint) {
    if (!have_strace()) GTEST_SKIP() << "strace is missing or may not trace (scripts/install-deps.sh)";
    auto args = [](std::vector<std::string> a) {
        return [a](const std::string &d) {
            std::vector<std::string> out;
            for (const auto &s : a) out.push_back(s[0] == '@' ? d + "/" + s.substr(1) : s);
            return out;
        };
    };
    auto two_sources = [](const std::string &d) {
        tiff_source(d);
        robust::write_tiff(d + "/more.tif", 3);
    };
    const std::vector<writer> writers = {
        {"lumtool copy", tiff_source, nullptr, args({"copy", "@src.tif", "@copy.tif"}), "copy.tif", true, true},
        {"lumtool append", two_sources, nullptr, args({"append", "@src.tif", "@more.tif"}), "src.tif", true, false},
        {"lumtool move", tiff_source, nullptr, args({"move", "@src.tif", "2", "5"}), "src.tif", true, true},
        {"lumtool reorder", tiff_source, nullptr, args({"reorder", "@src.tif", "--order", "6,5,4,3,2,1"}),
         "src.tif", true, true},
        {"lumtool index", [](const std::string &d) {
             tiff_source(d);
             // Another tool's append leaves the index stale.
             robust::write_tiff(d + "/extra.tif", 2);
             std::system(("tiffcp -a " + quoted(d + "/extra.tif") + " " + quoted(d + "/src.tif") + " >/dev/null 2>&1").c_str());
         },
         nullptr, args({"index", "@src.tif"}), "src.tif", true, true},
        {"lumtool delete", tiff_source, nullptr, args({"delete", "@src.tif", "2", "3"}), "src.tif", true, true},
    };
    for (const writer &w : writers) exercise(w);
    EXPECT_EQ(bad_, 0u);
}

// A run in durable mode as the device saw it: the writes to the target (in
// order) and the flushes of it, each with the pages whose last write had
// returned and whether a call ending a page was under way.
struct device_event {
    bool sync;
    uint64_t pos;
    bytes data;
    uint32_t returned, in_last;
};

struct recorder {
    std::string target;
    std::vector<device_event> events;

    bool is_target(int handle) const {
        char link[4096];
        ssize_t n = readlink(("/proc/self/fd/" + std::to_string(handle)).c_str(), link, sizeof link - 1);
        if (n <= 0) return false;
        link[n] = 0;
        return fs::path(link) == fs::path(target);
    }
    static void wrote(void *c, int handle, uint64_t pos, const void *data, uint32_t n) {
        auto *r = static_cast<recorder *>(c);
        if (!r->is_target(handle)) return;
        device_event ev{false, pos, bytes(n), shared()->returned, shared()->in_last};
        if (data) std::memcpy(ev.data.data(), data, n);
        else if (pread(handle, ev.data.data(), n, off_t(pos)) != ssize_t(n)) ADD_FAILURE() << "copied bytes";
        r->events.push_back(std::move(ev));
    }
    static void synced(void *c, int handle) {
        auto *r = static_cast<recorder *>(c);
        if (r->is_target(handle))
            r->events.push_back({true, 0, {}, shared()->returned, shared()->in_last});
    }
};

TEST_F(Crash, PowerCutsOfDurableRunsKeepEveryPageWhoseLastWriteReturned) {
    const std::vector<writer> writers = page_writers();
    std::mt19937 random(1789);
    const unsigned subsets = sweep() ? 20 : 2;
    for (const writer &w : writers) {
        const std::string dir = dir_.file(std::string("p-") + w.name);
        fs::create_directories(dir);
        if (w.prepare) w.prepare(dir);
        const std::string path = dir + "/" + w.target;
        bool opened = false;
        allowed a{};
        a.old = stored_pages(path, &opened);
        a.old_absent = !opened;
        a.prefixes = true;
        const bytes start = robust::slurp(path);
        recorder rec{fs::absolute(path).string(), {}};
        const lum::io_observer observer{recorder::wrote, recorder::synced, &rec};
        *shared() = {};
        ASSERT_EQ(lumopts(0, 1, LUM_OPT_DURABLE, nullptr), 0);
        lum::io_observe(&observer);
        w.body(dir);
        lum::io_observe(nullptr);
        ASSERT_EQ(lumopts(0, 0, LUM_OPT_DURABLE, nullptr), 0);
        a.done = stored_pages(path, &opened);
        ASSERT_EQ(a.done.size(), (a.old_absent ? 0 : a.old.size()) + (w.prepare ? 3 : PAGES));
        const std::vector<device_event> &ev = rec.events;
        unsigned cuts = 0;
        size_t flushed = 0;  // events before the last flush so far
        for (size_t k = 0; k <= ev.size(); k++) {
            if (k > 0 && ev[k - 1].sync) flushed = k;
            const device_event *at = k < ev.size() ? &ev[k] : nullptr;
            a.lo = (a.old_absent ? 0 : a.old.size()) + (at ? at->returned : uint32_t(a.done.size() - a.old.size()));
            a.hi = a.lo + (at ? at->in_last : 0);
            // Every flushed write stays; of those after the last flush, none,
            // all, or a random choice.
            for (unsigned choice = 0; choice < 2 + subsets; choice++) {
                bytes image = start;
                for (size_t i = 0; i < k; i++) {
                    if (ev[i].sync) continue;
                    bool keep = i < flushed || choice == 1 || (choice >= 2 && random() % 2);
                    if (!keep) continue;
                    if (image.size() < ev[i].pos + ev[i].data.size()) image.resize(ev[i].pos + ev[i].data.size());
                    std::copy(ev[i].data.begin(), ev[i].data.end(), image.begin() + ev[i].pos);
                }
                const std::string cut = dir + "/cut-" + w.target;
                blk_test::write_bytes(cut, image);
                writer as_cut = w;
                as_cut.target = "cut-" + w.target;
                check_state(as_cut, dir, a, "cut after event " + std::to_string(k) + " of " +
                                                std::to_string(ev.size()) + ", choice " + std::to_string(choice));
                cuts++;
            }
        }
        std::printf("[ crash    ] %s, durable: %u power cuts (%s)\n", w.name, cuts, sweep() ? "sweep" : "sample");
        std::fflush(stdout);
    }
    EXPECT_EQ(bad_, 0u);
}

}  // namespace
