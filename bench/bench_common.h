// Pieces the benchmarks share: the scanned letter page, its G4 strip coded by
// libtiff, the many-page file of such strips, running a program quietly and
// timing a task.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <tiffio.h>

namespace lum_bench {

// A scanned letter: 1728 x 2292 pixels (A4 at 200 dpi).
constexpr uint32_t kScanWidth = 1728;
constexpr uint32_t kScanHeight = 2292;

// Lines of word-like glyph clusters with a fixed seed, so that the page's G4
// strip is about 40 KiB.
inline std::vector<uint8_t> scanned_page() {
    const uint32_t row_bytes = kScanWidth / 8;
    std::vector<uint8_t> page(size_t(row_bytes) * kScanHeight, 0);
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    auto set = [&](uint32_t x, uint32_t y) {
        page[size_t(y) * row_bytes + x / 8] |= uint8_t(0x80u >> (x % 8));
    };
    for (uint32_t line = 200; line + 30 < kScanHeight - 200; line += 38) {
        uint32_t x = 160;
        while (x < kScanWidth - 200) {
            const uint32_t word = 3 + next() % 8;
            for (uint32_t g = 0; g < word && x < kScanWidth - 180; ++g) {
                // A glyph: a few strokes inside a 14 x 22 cell.
                const uint32_t strokes = 2 + next() % 4;
                for (uint32_t k = 0; k < strokes; ++k) {
                    const bool vertical = next() % 2;
                    const uint32_t ox = x + next() % 10, oy = line + next() % 14;
                    const uint32_t len = 6 + next() % 10;
                    for (uint32_t t = 0; t < len; ++t)
                        for (uint32_t w = 0; w < 2; ++w)
                            vertical ? set(ox + w, oy + t) : set(ox + t, oy + w);
                }
                x += 16;
            }
            x += 14;
        }
    }
    return page;
}

// The fields of one bilevel G4 page of one strip at 200 dpi, page p of n.
inline void g4_page_fields(TIFF *t, uint32_t width, uint32_t height, uint32_t p, uint32_t n) {
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_PAGENUMBER, p, n);
}

// The pixels' G4 strip, coded once by libtiff through a scratch file, which
// is removed again; empty when libtiff failed.
inline std::vector<uint8_t> g4_strip(const std::vector<uint8_t> &pixels, uint32_t width, uint32_t height,
                                     const std::string &scratch) {
    TIFF *t = TIFFOpen(scratch.c_str(), "w");
    if (!t) return {};
    g4_page_fields(t, width, height, 0, 1);
    bool ok = TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t *>(pixels.data()),
                                    static_cast<tmsize_t>(pixels.size())) >= 0;
    TIFFClose(t);
    t = ok ? TIFFOpen(scratch.c_str(), "r") : nullptr;
    std::vector<uint8_t> strip;
    if (t) {
        strip.resize(TIFFGetStrileByteCount(t, 0));
        ok = TIFFReadRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size())) ==
             static_cast<tmsize_t>(strip.size());
        TIFFClose(t);
        if (!ok) strip.clear();
    }
    std::filesystem::remove(scratch);
    return strip;
}

// The scanned page coded once, then written 'pages' times with libtiff as the
// raw strip of each page (as BigTIFF when big); false when a step failed.
inline bool write_scan_file(const std::string &path, uint32_t pages, uint32_t *strip_bytes, bool big = false) {
    const std::vector<uint8_t> strip = g4_strip(scanned_page(), kScanWidth, kScanHeight, path + ".one");
    *strip_bytes = static_cast<uint32_t>(strip.size());
    if (strip.empty()) return false;
    TIFF *t = TIFFOpen(path.c_str(), big ? "w8" : "w");
    if (!t) return false;
    bool ok = true;
    for (uint32_t p = 0; p < pages && ok; ++p) {
        g4_page_fields(t, kScanWidth, kScanHeight, p, pages);
        ok = TIFFWriteRawStrip(t, 0, const_cast<uint8_t *>(strip.data()),
                               static_cast<tmsize_t>(strip.size())) >= 0 &&
             TIFFWriteDirectory(t) != 0;
    }
    TIFFClose(t);
    return ok;
}

// Runs a program with stdout (and, if asked, stderr) to /dev/null and waits
// for it; false when it could not run or did not exit with 0.
inline bool run_quiet(const std::vector<std::string> &args, bool quiet_stderr = false) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            if (quiet_stderr) dup2(null, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline double ms_of(const std::function<void()> &task) {
    const auto t0 = std::chrono::steady_clock::now();
    task();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Every time of reps runs of the task, sorted, each after an untimed
// preparation (none when empty).
inline std::vector<double> runs_ms(int reps, const std::function<void()> &prepare,
                                   const std::function<void()> &task) {
    std::vector<double> ms;
    for (int i = 0; i < reps; ++i) {
        if (prepare) prepare();
        ms.push_back(ms_of(task));
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

// The median of sorted times; the mean of the middle two for an even count.
inline double median_of(const std::vector<double> &ms) {
    const size_t n = ms.size();
    if (n == 0) return 0;
    return n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
}

inline double median_ms(int reps, const std::function<void()> &prepare, const std::function<void()> &task) {
    return median_of(runs_ms(reps, prepare, task));
}

inline double median_ms(int reps, const std::function<void()> &task) { return median_ms(reps, nullptr, task); }

// With LUM_BENCH_RECORD naming a file, one line per measurement is appended
// to it for bench/run's report: what was measured ("|"-separated fields),
// who did it, then median, fastest and slowest run in ms and the run count.
inline void record(const std::string &what, const std::string &who, const std::vector<double> &sorted_ms) {
    const char *path = std::getenv("LUM_BENCH_RECORD");
    if (!path || !*path || sorted_ms.empty()) return;
    if (FILE *f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\t%s\t%.6f\t%.6f\t%.6f\t%zu\n", what.c_str(), who.c_str(), median_of(sorted_ms),
                     sorted_ms.front(), sorted_ms.back(), sorted_ms.size());
        std::fclose(f);
    }
}

// median_ms that also records its runs.
inline double recorded_ms(const std::string &what, const std::string &who, int reps,
                          const std::function<void()> &prepare, const std::function<void()> &task) {
    const std::vector<double> ms = runs_ms(reps, prepare, task);
    record(what, who, ms);
    return median_of(ms);
}

// One side of a comparison: who it is, an untimed preparation (none when
// empty) and the timed task.
struct side_task {
    std::string who;
    std::function<void()> prepare, task;
};

// The sides' runs taken in turns, every side once and then again, so that a
// burst of load on a shared machine falls on all of them alike; each side is
// recorded, and the medians come back in the sides' order.
inline std::vector<double> recorded_turns(const std::string &what, int reps, const std::vector<side_task> &sides) {
    std::vector<std::vector<double>> ms(sides.size());
    for (int i = 0; i < reps; ++i)
        for (size_t s = 0; s < sides.size(); ++s) {
            if (sides[s].prepare) sides[s].prepare();
            ms[s].push_back(ms_of(sides[s].task));
        }
    std::vector<double> medians;
    for (size_t s = 0; s < sides.size(); ++s) {
        std::sort(ms[s].begin(), ms[s].end());
        record(what, sides[s].who, ms[s]);
        medians.push_back(median_of(ms[s]));
    }
    return medians;
}

// Drops a file's pages from the page cache, dirty ones written first, so
// that the next read of it comes from the disk; nothing else is evicted.
inline void evict(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::fsync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

}  // namespace lum_bench
