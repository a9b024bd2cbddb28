// Where the kernel does the work: walks and copies on files of scanned
// letter pages (one G4 strip of about 40 KiB a page, written by libtiff),
// lum side by side with libtiff, tiffinfo, cp, cp + sync and tiffcp, in one
// run, in-process and as whole processes, warm and cold:
//
//   lum_bench_kernel [--pages 1000,10000,30000] [--reps N] [--copy-pages N]
//                    [--before LUMTOOL] [--strace]
//
// With --before, another lumtool (an earlier build) runs beside this one in
// every whole-process comparison, as the first side.
//
// (1) chain walk: open and describe the last page (lumopen + lumgeti against
//     TIFFOpen + TIFFSetDirectory; `lumtool dump FILE N` against a libtiff
//     program that seeks to the page);
// (2) every page described (lumgeti per page against TIFFReadDirectory;
//     `lumtool info` against `tiffinfo`), on the file and on an indexed
//     copy of it (`lumtool index`), where the open walks nothing;
// (3) on the file of --copy-pages pages: `lumtool copy` and `extract` of
//     every page against cp, cp + sync and tiffcp; `lumtool delete` of one
//     page against cp + sync (both flush: the delete replaces the file
//     durably) and cp + sync + mv over the same file (which frees the old
//     file as the delete does); `lumtool move` at distances 10 and
//     pages - 1 on an indexed copy;
// (4) peak memory (maximum resident size) of `lumtool info` and
//     `info --json` at every page count;
// (5) with --strace, the system calls of each whole-process lum command
//     (strace -c -f), for --before's lumtool too when given: the counts
//     before and after side by side; `info` on the file and its indexed
//     copy at every page count, the rest on the file of --copy-pages.
// A cold run finds the file it reads evicted from the page cache first
// (posix_fadvise DONTNEED on that file only). Each time is the median of N
// runs taken in turns. Files live in a private temporary directory, removed
// at the end.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <tiffio.h>

#include "lum.h"

#include "bench_common.h"

namespace {

using namespace lum_bench;

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "lum_bench_kernel: %s\n", what.c_str());
    std::exit(1);
}

// Each side's median and its ratio to the last side; with also, to that
// side too (a second peer).
void measure(const std::string &what, int reps, const std::vector<side_task> &sides, int also = -1) {
    const std::vector<double> ms = recorded_turns(what, reps, sides);
    for (size_t i = 0; i < sides.size(); ++i) {
        std::printf("  %-46s %-14s %10.3f ms  (%.2fx the last", what.c_str(), sides[i].who.c_str(), ms[i],
                    ms.back() > 0 ? ms[i] / ms.back() : 0.0);
        if (also >= 0 && ms[size_t(also)] > 0)
            std::printf(", %.2fx %s", ms[i] / ms[size_t(also)], sides[size_t(also)].who.c_str());
        std::printf(")\n");
    }
    std::fflush(stdout);
}

void run_or_die(const std::vector<std::string> &args) {
    if (!run_quiet(args, true)) die("failed: " + args[0] + " " + (args.size() > 1 ? args[1] : ""));
}

// The last page described, in-process.
void lum_last(const std::string &path, uint32_t pages) {
    int32_t format = 0, count = 0;
    const int d = lumopen(path.c_str(), 0, &format, &count);
    if (d <= 0 || count != int32_t(pages)) die("lumopen " + path);
    image_info info{};
    size_info sizes{};
    if (lumgeti(d, uint16_t(pages), &info, &sizes) != 0) die("lumgeti");
    lumclose(d);
}

void lum_every(const std::string &path, uint32_t pages) {
    int32_t format = 0, count = 0;
    const int d = lumopen(path.c_str(), 0, &format, &count);
    if (d <= 0 || count != int32_t(pages)) die("lumopen " + path);
    for (uint32_t p = 1; p <= pages; p++) {
        image_info info{};
        size_info sizes{};
        if (lumgeti(d, uint16_t(p), &info, &sizes) != 0) die("lumgeti");
    }
    lumclose(d);
}

void libtiff_last(const std::string &path, uint32_t pages) {
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t || !TIFFSetDirectory(t, uint16_t(pages - 1))) die("libtiff " + path);
    uint32_t w = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFClose(t);
}

void libtiff_every(const std::string &path) {
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) die("libtiff " + path);
    do {
        uint32_t w = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
}

std::function<void()> evicting(bool cold, const std::string &file) {
    if (!cold) return nullptr;
    return [file] { evict(file); };
}

// The same whole-process side for --before's lumtool, first, when given.
std::vector<side_task> with_before(const std::string &before, std::vector<side_task> sides,
                                   const std::function<void()> &prepare,
                                   const std::vector<std::string> &args) {
    if (before.empty()) return sides;
    std::vector<std::string> run = {before};
    run.insert(run.end(), args.begin(), args.end());
    sides.insert(sides.begin(), {"before", prepare, [run] { run_or_die(run); }});
    return sides;
}

// (1) and (2) for one file, warm then cold; indexed is its indexed copy.
void walks(const std::string &file, const std::string &indexed, uint32_t pages, int reps,
           const std::string &before) {
    const std::string n = std::to_string(pages);
    for (const bool cold : {false, true}) {
        const std::string tail = "|" + n + "|" + (cold ? "cold" : "warm");
        measure("walk|last page|in-process" + tail, reps,
                {{"lum", evicting(cold, file), [&] { lum_last(file, pages); }},
                 {"libtiff", evicting(cold, file), [&] { libtiff_last(file, pages); }}});
        measure("walk|last page|process" + tail, reps,
                with_before(before,
                            {{"lumtool dump", evicting(cold, file), [&] { run_or_die({LUMTOOL_PATH, "dump", file, n}); }},
                             {"libtiff seek", evicting(cold, file), [&] { run_or_die({PEER_PATH, file, n}); }}},
                            evicting(cold, file), {"dump", file, n}));
        measure("info|every page|in-process" + tail, reps,
                {{"lum", evicting(cold, file), [&] { lum_every(file, pages); }},
                 {"libtiff", evicting(cold, file), [&] { libtiff_every(file); }}});
        measure("info|every page|process" + tail, reps,
                with_before(before,
                            {{"lumtool info", evicting(cold, file), [&] { run_or_die({LUMTOOL_PATH, "info", file}); }},
                             {"tiffinfo", evicting(cold, file), [&] { run_or_die({"/usr/bin/tiffinfo", file}); }}},
                            evicting(cold, file), {"info", file}));
        measure("info|every page|indexed|process" + tail, reps,
                with_before(before,
                            {{"lumtool info", evicting(cold, indexed), [&] { run_or_die({LUMTOOL_PATH, "info", indexed}); }},
                             {"tiffinfo", evicting(cold, indexed), [&] { run_or_die({"/usr/bin/tiffinfo", indexed}); }}},
                            evicting(cold, indexed), {"info", indexed}));
    }
}

// Maximum resident size in KiB of a whole-process run.
long peak_kib(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage use {};
    if (wait4(pid, &status, 0, &use) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die("failed: " + args[1]);
    return use.ru_maxrss;
}

// (3) on one file: copies of the same bytes, each timed on a fresh target.
void copies(const std::string &dir, const std::string &file, uint32_t pages, int reps,
            const std::string &before) {
    const std::string out = dir + "/out.tif", work = dir + "/work.tif", idx = dir + "/indexed.tif";
    const std::string n = std::to_string(pages), tail = "|" + n + "|warm";
    auto gone = [out] { std::filesystem::remove(out); };
    // A fresh copy, written back (so that no earlier flush is charged) and
    // still in the page cache, as cp's source is.
    auto fresh = [&] {
        std::filesystem::remove(work);
        std::filesystem::copy_file(file, work);
        const int fd = ::open(work.c_str(), O_RDONLY);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    };
    measure("copy|every page" + tail, reps,
            with_before(before,
                        {{"lumtool copy", gone, [&] { run_or_die({LUMTOOL_PATH, "copy", file, out}); }},
                         {"cp + sync", gone, [&] { run_or_die({"/bin/sh", "-c", "cp '" + file + "' '" + out + "' && sync '" + out + "'"}); }},
                         {"cp", gone, [&] { run_or_die({"/bin/cp", file, out}); }}},
                        gone, {"copy", file, out}));
    measure("extract|every page" + tail, reps,
            with_before(before,
                        {{"lumtool extract", gone, [&] { run_or_die({LUMTOOL_PATH, "extract", file, "1-", out}); }},
                         {"cp", gone, [&] { run_or_die({"/bin/cp", file, out}); }}},
                        gone, {"extract", file, "1-", out}));
    // The delete also frees the file it replaces (the last close of the old
    // file, or the rename over it, waits while the file system frees its
    // blocks); cp + sync + mv over the same cached file pays that too.
    const std::string beside = dir + "/work.new";
    const std::vector<side_task> deletes =
        with_before(before,
                    {{"lumtool delete", fresh, [&] { run_or_die({LUMTOOL_PATH, "delete", work, std::to_string(pages / 2)}); }},
                     {"cp + sync + mv", fresh, [&] { run_or_die({"/bin/sh", "-c", "cp '" + work + "' '" + beside + "' && sync '" + beside + "' && mv '" + beside + "' '" + work + "'"}); }},
                     {"cp + sync", gone, [&] { run_or_die({"/bin/sh", "-c", "cp '" + file + "' '" + out + "' && sync '" + out + "'"}); }}},
                    fresh, {"delete", work, std::to_string(pages / 2)});
    measure("delete|one page" + tail, reps, deletes, int(deletes.size()) - 2);
    measure("tiffcp|every page" + tail, 1,
            {{"tiffcp", gone, [&] { run_or_die({"/usr/bin/tiffcp", file, out}); }},
             {"cp", gone, [&] { run_or_die({"/bin/cp", file, out}); }}});
    std::filesystem::remove(idx);
    std::filesystem::copy_file(file, idx);
    run_or_die({LUMTOOL_PATH, "index", idx});
    for (const uint32_t distance : {10u, pages - 1}) {
        // Each move takes the last page forward and the next takes it back.
        measure("move|distance " + std::to_string(distance) + tail, reps,
                {{"lumtool move", nullptr, [&] {
                      run_or_die({LUMTOOL_PATH, "move", idx, std::to_string(pages - distance), n});
                  }}});
    }
    gone();
    std::filesystem::remove(work);
}

// The calls strace -c counted for a command: syscall name to calls.
std::map<std::string, long> syscalls(const std::vector<std::string> &args, const std::string &log) {
    std::vector<std::string> traced = {"/usr/bin/strace", "-f", "-c", "-o", log};
    traced.insert(traced.end(), args.begin(), args.end());
    run_or_die(traced);
    std::map<std::string, long> calls;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        // % time, seconds, usecs/call, calls, [errors], syscall
        if (f.size() >= 5 && std::isdigit(static_cast<unsigned char>(f[0][0])) && f.back() != "total")
            calls[f.back()] = std::atol(f[3].c_str());
    }
    return calls;
}

void print_calls(const std::string &what, const std::string &who, const std::map<std::string, long> &c) {
    auto get = [&](const char *k) { auto it = c.find(k); return it == c.end() ? 0L : it->second; };
    std::printf("  %-34s %-7s reads %6ld (pread %ld, preadv2 %ld)  writes %6ld  copy_file_range %5ld  "
                "fadvise %5ld  fsync %ld  sync_file_range %ld\n",
                what.c_str(), who.c_str(), get("pread64") + get("preadv2") + get("read"), get("pread64"),
                get("preadv2"), get("pwrite64") + get("write"), get("copy_file_range"), get("fadvise64"),
                get("fsync"), get("sync_file_range"));
}

// (5): each command under strace, for the lumtool before and this one.
void call_counts(const std::string &dir, const std::string &file, uint32_t pages, const std::string &before) {
    const std::string out = dir + "/out.tif", work = dir + "/work.tif", idx = dir + "/indexed.tif";
    const std::string log = dir + "/strace.txt", n = std::to_string(pages);
    std::filesystem::remove(idx);
    std::filesystem::copy_file(file, idx);
    run_or_die({LUMTOOL_PATH, "index", idx});
    struct command {
        std::string what;
        std::vector<std::string> args;  // after the lumtool
        bool cold, fresh_work;
    };
    const std::vector<command> commands = {
        {"dump FILE N (cold)", {"dump", file, n}, true, false},
        {"copy FILE OUT", {"copy", file, out}, false, false},
        {"extract FILE 1- OUT", {"extract", file, "1-", out}, false, false},
        {"delete FILE N/2", {"delete", work, std::to_string(pages / 2)}, false, true},
        {"move INDEXED 1 N", {"move", idx, "1", n}, false, false},
        {"move INDEXED N-9 N", {"move", idx, std::to_string(pages - 9), n}, false, false},
    };
    std::vector<std::pair<std::string, std::string>> tools = {{"after", LUMTOOL_PATH}};
    if (!before.empty()) tools.insert(tools.begin(), {"before", before});
    for (const command &c : commands) {
        for (const auto &[who, tool] : tools) {
            std::filesystem::remove(out);
            if (c.fresh_work) {
                std::filesystem::remove(work);
                std::filesystem::copy_file(file, work);
            }
            if (c.cold) evict(file);
            std::vector<std::string> args = {tool};
            args.insert(args.end(), c.args.begin(), c.args.end());
            print_calls(c.what, who, syscalls(args, log));
        }
    }
    std::filesystem::remove(out);
    std::filesystem::remove(work);
}

// (5) for info: on the file and its indexed copy, before and after.
void info_counts(const std::string &file, const std::string &indexed, uint32_t pages,
                 const std::string &before, const std::string &log) {
    std::vector<std::pair<std::string, std::string>> tools = {{"after", LUMTOOL_PATH}};
    if (!before.empty()) tools.insert(tools.begin(), {"before", before});
    std::printf("  system calls of info at %u pages:\n", pages);
    for (const std::string *f : {&file, &indexed}) {
        for (const bool cold : {true, false}) {
            const std::string what = std::string(f == &file ? "info FILE" : "info INDEXED") + (cold ? " (cold)" : " (warm)");
            for (const auto &[who, tool] : tools) {
                if (cold) evict(*f);
                print_calls(what, who, syscalls({tool, "info", *f}, log));
            }
        }
    }
}

std::vector<uint32_t> parse_counts(const char *s) {
    std::vector<uint32_t> out;
    while (*s) {
        char *end = nullptr;
        const unsigned long v = std::strtoul(s, &end, 10);
        if (end == s || v < 2 || v > 65535) die("page counts are 2 to 65535, separated by commas");
        out.push_back(uint32_t(v));
        s = *end == ',' ? end + 1 : end;
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<uint32_t> counts = {1000, 10000, 30000};
    int reps = 5;
    uint32_t copy_pages = 10000;
    std::string before;
    bool trace = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--pages" && i + 1 < argc) counts = parse_counts(argv[++i]);
        else if (a == "--reps" && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
        else if (a == "--copy-pages" && i + 1 < argc) copy_pages = parse_counts(argv[++i]).at(0);
        else if (a == "--before" && i + 1 < argc) before = argv[++i];
        else if (a == "--strace") trace = true;
        else die("usage: lum_bench_kernel [--pages 1000,10000,30000] [--reps N] [--copy-pages N] "
                 "[--before LUMTOOL] [--strace]");
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "lum-bench-kernel-XXXXXX").string();
    if (!mkdtemp(pattern.data())) die("mkdtemp");
    const std::string dir = pattern;
    bool copied = false;
    for (const uint32_t pages : counts) {
        const std::string file = dir + "/scan-" + std::to_string(pages) + ".tif";
        uint32_t strip = 0;
        if (!write_scan_file(file, pages, &strip)) die("cannot write " + file);
        std::printf("\n%u scanned pages, G4 strip of %u bytes each, file of %llu bytes, median of %d runs\n", pages,
                    strip, static_cast<unsigned long long>(std::filesystem::file_size(file)), reps);
        const std::string indexed = dir + "/indexed-" + std::to_string(pages) + ".tif";
        std::filesystem::copy_file(file, indexed);
        run_or_die({LUMTOOL_PATH, "index", indexed});
        walks(file, indexed, pages, reps, before);
        if (trace) info_counts(file, indexed, pages, before, dir + "/strace-info.txt");
        std::filesystem::remove(indexed);
        for (const char *json : {"", "--json"}) {
            std::vector<std::string> args = {LUMTOOL_PATH, "info"};
            if (*json) args.push_back(json);
            args.push_back(file);
            const long kib = peak_kib(args);
            std::printf("  %-46s %-14s %10ld KiB peak resident\n",
                        ("memory|info " + std::string(json) + "|" + std::to_string(pages)).c_str(), "lumtool", kib);
            record("memory|info " + std::string(*json ? "--json" : "text") + "|" + std::to_string(pages), "KiB",
                   {double(kib)});
        }
        if (pages == copy_pages) {
            copies(dir, file, pages, reps, before);
            if (trace) call_counts(dir, file, pages, before);
            copied = true;
        }
        std::filesystem::remove(file);
    }
    if (!copied) std::printf("\n(no file of --copy-pages %u pages: copies not measured)\n", copy_pages);
    std::filesystem::remove_all(dir);
    return 0;
}
