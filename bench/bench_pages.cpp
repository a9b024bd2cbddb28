// Page access in many-page TIFF files, lum against libtiff, side by side.
//
//   lum_bench [--reps N] [--sizes 100,1000,10000] [--scan-pages 2000,...] [--cold] [--bigtiff]
//
// (a) open, describe the last page, read its stored strip, close;
// (b) open, describe every page in order, close (both on tiny 64 x 32
//     pages, for each count of --sizes; none with --sizes '');
// (c) scanned letter pages (A4 at 200 dpi, text-like, one G4 strip of about
//     40 KiB each, written by libtiff), for each count of --scan-pages: the
//     last page's strip and a random page's, in-process and as whole
//     processes (`lumtool dump FILE N` against a libtiff program that seeks
//     to the same page and copies its raw strip); then every page described,
//     in-process and as `lumtool info` against `tiffinfo`. lum reads the
//     libtiff-made file and a copy that `lumtool index` gave a page index.
//     With --cold every figure is also taken with the file just evicted from
//     the page cache (only this file: the system's caches stay). With
//     --bigtiff libtiff writes the scanned files as BigTIFF (its "w8").
// Each figure is the median of N runs. The files are written here with
// libtiff into a private temporary directory, which is removed at the end.
// The "layout" column says how a file finds its pages: "chain" is the plain
// directory chain that other writers leave; files written by lum itself also
// carry a page index and get their own rows.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <tiffio.h>

#include "lum.h"

#include "bench_common.h"

namespace {

using namespace lum_bench;

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 32;
constexpr uint32_t kRowBytes = kWidth / 8;

// Bilevel G4 pages, each with a bar at its own place so no two are alike.
bool write_chain_file(const std::string &path, uint32_t pages) {
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t)
        return false;
    std::vector<uint8_t> rows(kRowBytes * kHeight);
    bool ok = true;
    for (uint32_t p = 0; p < pages && ok; ++p) {
        std::fill(rows.begin(), rows.end(), uint8_t{0});
        for (uint32_t y = 0; y < kHeight; ++y)
            rows[y * kRowBytes + (p / 8) % kRowBytes] = static_cast<uint8_t>(0x80u >> (p % 8));
        g4_page_fields(t, kWidth, kHeight, p, pages);
        ok = TIFFWriteEncodedStrip(t, 0, rows.data(), static_cast<tmsize_t>(rows.size())) >= 0 &&
             TIFFWriteDirectory(t) != 0;
    }
    TIFFClose(t);
    return ok;
}

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "lum_bench: %s\n", what.c_str());
    std::exit(1);
}

// One run of each measured task; a failure ends the program, since a timing
// of a failed call would mean nothing.
void lum_page(const std::string &path, uint32_t pages, uint32_t page) {
    int32_t format = 0, count = 0;
    const int d = lumopen(path.c_str(), 0, &format, &count);
    if (d <= 0)
        die("lumopen " + path + ": " + lum_error_text(errno));
    if (count != static_cast<int32_t>(pages))
        die("lumopen counted " + std::to_string(count) + " pages");
    image_info info{};
    size_info sizes{};
    const auto at = static_cast<uint16_t>(page);
    if (lumgeti(d, at, &info, &sizes) != 0)
        die(std::string("lumgeti: ") + lum_error_text(errno));
    std::vector<uint8_t> buf(sizes.stored_bytes);
    int32_t remaining = 0;
    if (lumread(d, buf.data(), 0, sizes.stored_bytes, &remaining, at) != static_cast<int32_t>(buf.size()))
        die(std::string("lumread: ") + lum_error_text(errno));
    lumclose(d);
}

void lum_last_page(const std::string &path, uint32_t pages) { lum_page(path, pages, pages); }

void libtiff_page(const std::string &path, uint32_t page) {
    TIFF *t = TIFFOpen(path.c_str(), "rc");
    if (!t)
        die("TIFFOpen " + path);
    if (!TIFFSetDirectory(t, static_cast<tdir_t>(page - 1)))
        die("TIFFSetDirectory");
    std::vector<uint8_t> buf(TIFFGetStrileByteCount(t, 0));
    if (TIFFReadRawStrip(t, 0, buf.data(), static_cast<tmsize_t>(buf.size())) != static_cast<tmsize_t>(buf.size()))
        die("TIFFReadRawStrip");
    TIFFClose(t);
}

void libtiff_last_page(const std::string &path, uint32_t pages) { libtiff_page(path, pages); }

void lum_every_page(const std::string &path, uint32_t pages) {
    int32_t format = 0, count = 0;
    const int d = lumopen(path.c_str(), 0, &format, &count);
    if (d <= 0)
        die("lumopen " + path + ": " + lum_error_text(errno));
    uint64_t check = 0;
    for (uint32_t p = 1; p <= pages; ++p) {
        image_info info{};
        size_info sizes{};
        if (lumgeti(d, static_cast<uint16_t>(p), &info, &sizes) != 0)
            die("lumgeti page " + std::to_string(p) + ": " + lum_error_text(errno));
        check += info.width + sizes.stored_bytes;
    }
    if (check == 0)
        die("no page described");
    lumclose(d);
}

// libtiff's own way through a file: the next directory each time, with the
// fields that lumgeti reports.
void libtiff_every_page(const std::string &path, uint32_t pages) {
    TIFF *t = TIFFOpen(path.c_str(), "rc");
    if (!t)
        die("TIFFOpen " + path);
    uint32_t seen = 0;
    uint64_t check = 0;
    do {
        uint32_t width = 0, height = 0, rows = 0;
        uint16_t bits = 0, compression = 0, photometric = 0, fill = 0;
        float xres = 0, yres = 0;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fill);
        TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
        TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rows);
        check += width + TIFFGetStrileByteCount(t, 0);
        ++seen;
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    if (seen != pages || check == 0)
        die("libtiff saw " + std::to_string(seen) + " pages");
}

struct Row {
    const char *layout;
    uint32_t pages;
    double lum_a, tiff_a, lum_b, tiff_b;
};

// The page a run asks for: the last, or one drawn from a fixed sequence, the
// same for every side.
uint32_t pick(uint32_t pages, bool random, uint32_t run) {
    if (!random)
        return pages;
    uint32_t h = run * 2654435761u + 0x9E3779B9u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return 1 + h % pages;
}

struct scan_pair {
    std::string chain, indexed;  // libtiff's file; its copy with a page index
    uint32_t pages;
};

// The sides of one comparison in turns, recorded for the report and
// printed; a cold run finds the file it reads evicted first.
void measure(const std::string &what, int reps, const std::vector<side_task> &sides) {
    const std::vector<double> ms = recorded_turns(what, reps, sides);
    for (size_t i = 0; i < sides.size(); ++i)
        std::printf("  %-44s %-12s %10.3f ms\n", what.c_str(), sides[i].who.c_str(), ms[i]);
    std::fflush(stdout);
}

std::function<void()> evicting(bool cold, const std::string &file) {
    if (!cold)
        return nullptr;
    return [&file] { evict(file); };
}

// A page's strip, lum on both files and libtiff on its own, in-process and
// as whole processes.
void page_access(const scan_pair &f, int reps, bool cold, bool random) {
    const std::string tail = "|" + std::to_string(f.pages) + "|" + (cold ? "cold" : "warm");
    const std::string op = random ? "random page" : "last page";
    struct side {
        const char *who;
        const std::string &file;
        bool lum;
        uint32_t in_runs, process_runs;  // each side asks for the same pages
    };
    side sides[] = {{"lum indexed", f.indexed, true, 0, 0}, {"lum chain", f.chain, true, 0, 0},
                    {"libtiff", f.chain, false, 0, 0}};
    std::vector<side_task> in, process;
    for (side &s : sides) {
        in.push_back({s.who, evicting(cold, s.file), [&] {
                          const uint32_t page = pick(f.pages, random, s.in_runs++);
                          s.lum ? lum_page(s.file, f.pages, page) : libtiff_page(s.file, page);
                      }});
        process.push_back({s.who, evicting(cold, s.file), [&] {
                               const std::string page = std::to_string(pick(f.pages, random, s.process_runs++));
                               if (!run_quiet(s.lum ? std::vector<std::string>{LUMTOOL_PATH, "dump", s.file, page}
                                                    : std::vector<std::string>{PEER_PATH, s.file, page}))
                                   die("a whole-process run failed on " + s.file);
                           }});
    }
    measure("access|" + op + "|in-process" + tail, reps, in);
    measure("access|" + op + "|process" + tail, reps, process);
}

// Every page described: lumgeti against libtiff's directory walk, and
// `lumtool info` against `tiffinfo`.
void describe_every(const scan_pair &f, int reps, bool cold) {
    const std::string tail = "|" + std::to_string(f.pages) + "|" + (cold ? "cold" : "warm");
    std::vector<side_task> in, process;
    for (const std::string *file : {&f.indexed, &f.chain}) {
        const std::string who = file == &f.indexed ? "lum indexed" : "lum chain";
        in.push_back({who, evicting(cold, *file), [&f, file] { lum_every_page(*file, f.pages); }});
        process.push_back({who, evicting(cold, *file), [file] {
                               if (!run_quiet({LUMTOOL_PATH, "info", *file})) die("lumtool info failed");
                           }});
    }
    in.push_back({"libtiff", evicting(cold, f.chain), [&f] { libtiff_every_page(f.chain, f.pages); }});
    process.push_back({"tiffinfo", evicting(cold, f.chain), [&f] {
                           if (!run_quiet({"/usr/bin/tiffinfo", f.chain}, true)) die("tiffinfo failed");
                       }});
    measure("describe|every page|in-process" + tail, reps, in);
    measure("describe|every page|process" + tail, reps, process);
}

// (c): the file of scanned pages and its indexed copy, every comparison warm
// (after one untimed run of each side) and, if asked, cold.
void scan_access(const std::string &dir, uint32_t pages, int reps, bool cold, bool big) {
    const std::string kind = big ? "-big" : "";
    const scan_pair f{dir + "/scan-" + std::to_string(pages) + kind + ".tif",
                      dir + "/scan-" + std::to_string(pages) + kind + "-indexed.tif", pages};
    uint32_t strip_bytes = 0;
    if (!write_scan_file(f.chain, pages, &strip_bytes, big))
        die("cannot write " + f.chain);
    std::filesystem::copy_file(f.chain, f.indexed);
    if (!run_quiet({LUMTOOL_PATH, "index", f.indexed}))
        die("lumtool index failed");
    std::printf("\n(c) %u scanned pages %ux%u, G4 strip of %u bytes each, file of %llu bytes, median of %d runs\n",
                pages, kScanWidth, kScanHeight, strip_bytes,
                static_cast<unsigned long long>(std::filesystem::file_size(f.chain)), reps);
    const std::string last = std::to_string(pages);
    if (!run_quiet({LUMTOOL_PATH, "dump", f.indexed, last}) || !run_quiet({LUMTOOL_PATH, "dump", f.chain, last}) ||
        !run_quiet({PEER_PATH, f.chain, last}))
        die("a whole-process run failed");
    for (const bool c : {false, true}) {
        if (c && !cold)
            break;
        page_access(f, reps, c, false);
        page_access(f, reps, c, true);
        describe_every(f, reps, c);
    }
    std::filesystem::remove(f.chain);
    std::filesystem::remove(f.indexed);
}

std::vector<uint32_t> parse_sizes(const char *s) {
    std::vector<uint32_t> out;
    while (*s) {
        char *end = nullptr;
        const unsigned long v = std::strtoul(s, &end, 10);
        if (end == s || v == 0 || v > 65535)
            die("page counts are 1 to 65535, separated by commas");
        out.push_back(static_cast<uint32_t>(v));
        s = *end == ',' ? end + 1 : end;
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    int reps = 5;
    bool cold = false, big = false;
    std::vector<uint32_t> scan_pages = {2000};
    std::vector<uint32_t> sizes = {100, 1000, 10000};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--sizes") == 0 && i + 1 < argc)
            sizes = parse_sizes(argv[++i]);
        else if (std::strcmp(argv[i], "--scan-pages") == 0 && i + 1 < argc)
            scan_pages = parse_sizes(argv[++i]);
        else if (std::strcmp(argv[i], "--cold") == 0)
            cold = true;
        else if (std::strcmp(argv[i], "--bigtiff") == 0)
            big = true;
        else
            die("usage: lum_bench [--reps N] [--sizes 100,1000,10000] [--scan-pages 2000,...] [--cold] [--bigtiff]");
    }

    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lum-bench-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        die("mkdtemp: " + std::string(std::strerror(errno)));
    const std::string dir = buf.data();
    TIFFSetWarningHandler(nullptr);

    std::vector<Row> rows;
    for (const uint32_t pages : sizes) {
        const std::string path = dir + "/chain-" + std::to_string(pages) + ".tif";
        if (!write_chain_file(path, pages))
            die("cannot write " + path);
        Row r{"chain", pages, 0, 0, 0, 0};
        r.lum_a = median_ms(reps, [&] { lum_last_page(path, pages); });
        r.tiff_a = median_ms(reps, [&] { libtiff_last_page(path, pages); });
        r.lum_b = median_ms(reps, [&] { lum_every_page(path, pages); });
        r.tiff_b = median_ms(reps, [&] { libtiff_every_page(path, pages); });
        rows.push_back(r);
        std::filesystem::remove(path);
    }

    if (!rows.empty()) {
        std::printf("bilevel G4 pages %ux%u, median of %d runs, times in ms\n\n", kWidth, kHeight, reps);
        std::printf("(a) open, describe the last page, read its strip\n");
        std::printf("%-7s %7s %12s %12s %8s\n", "layout", "pages", "lum", "libtiff", "ratio");
        for (const Row &r : rows)
            std::printf("%-7s %7u %12.3f %12.3f %8.2f\n", r.layout, r.pages, r.lum_a, r.tiff_a, r.lum_a / r.tiff_a);
        std::printf("\n(b) open, describe every page in order\n");
        std::printf("%-7s %7s %12s %12s %8s\n", "layout", "pages", "lum", "libtiff", "ratio");
        for (const Row &r : rows)
            std::printf("%-7s %7u %12.3f %12.3f %8.2f\n", r.layout, r.pages, r.lum_b, r.tiff_b, r.lum_b / r.tiff_b);
    }
    for (const uint32_t pages : scan_pages)
        scan_access(dir, pages, reps, cold, big);
    std::filesystem::remove_all(dir);
    std::printf("\nratio = lum / libtiff (below 1: lum is faster)\n");
    return 0;
}
