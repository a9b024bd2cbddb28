// Page access in many-page TIFF files, lum against libtiff, side by side.
//
//   lum_bench [--reps N] [--sizes 100,1000,10000] [--scan-pages 2000]
//
// (a) open, describe the last page, read its stored strip, close;
// (b) open, describe every page in order, close;
// (c) scanned letter pages (A4 at 200 dpi, text-like, one G4 strip of about
//     40 KiB each, written by libtiff): the last page's strip, in-process
//     and as whole processes (`lumtool dump FILE N` against a libtiff
//     program that seeks to the same page and copies its raw strip).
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

namespace {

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
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, p, pages);
        ok = TIFFWriteEncodedStrip(t, 0, rows.data(), static_cast<tmsize_t>(rows.size())) >= 0 &&
             TIFFWriteDirectory(t) != 0;
    }
    TIFFClose(t);
    return ok;
}

// A scanned letter: 1728 x 2292 pixels, lines of word-like glyph clusters
// with a fixed seed, so that its G4 strip is about 40 KiB.
constexpr uint32_t kScanWidth = 1728;
constexpr uint32_t kScanHeight = 2292;

std::vector<uint8_t> scanned_page() {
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

// The page compressed once by libtiff, then written 'pages' times with
// libtiff as the raw strip of each page.
bool write_scan_file(const std::string &path, uint32_t pages, uint32_t *strip_bytes) {
    auto fields = [](TIFF *t, uint32_t p, uint32_t n) {
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kScanWidth);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, kScanHeight);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kScanHeight);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, p, n);
    };
    const std::string one = path + ".one";
    std::vector<uint8_t> page = scanned_page();
    TIFF *t = TIFFOpen(one.c_str(), "w");
    if (!t) return false;
    fields(t, 0, 1);
    bool ok = TIFFWriteEncodedStrip(t, 0, page.data(), static_cast<tmsize_t>(page.size())) >= 0;
    TIFFClose(t);
    t = ok ? TIFFOpen(one.c_str(), "r") : nullptr;
    if (!t) return false;
    std::vector<uint8_t> strip(TIFFGetStrileByteCount(t, 0));
    ok = TIFFReadRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size())) ==
         static_cast<tmsize_t>(strip.size());
    TIFFClose(t);
    std::filesystem::remove(one);
    *strip_bytes = static_cast<uint32_t>(strip.size());
    t = ok ? TIFFOpen(path.c_str(), "w") : nullptr;
    if (!t) return false;
    for (uint32_t p = 0; p < pages && ok; ++p) {
        fields(t, p, pages);
        ok = TIFFWriteRawStrip(t, 0, strip.data(), static_cast<tmsize_t>(strip.size())) >= 0 &&
             TIFFWriteDirectory(t) != 0;
    }
    TIFFClose(t);
    return ok;
}

// Runs a program with stdout to /dev/null and waits for it; false when it
// could not run or did not exit with 0.
bool run_quiet(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "lum_bench: %s\n", what.c_str());
    std::exit(1);
}

// One run of each measured task; a failure ends the program, since a timing
// of a failed call would mean nothing.
void lum_last_page(const std::string &path, uint32_t pages) {
    int32_t format = 0, count = 0;
    const int d = lumopen(path.c_str(), 0, &format, &count);
    if (d <= 0)
        die("lumopen " + path + ": " + lum_error_text(errno));
    if (count != static_cast<int32_t>(pages))
        die("lumopen counted " + std::to_string(count) + " pages");
    image_info info{};
    size_info sizes{};
    const auto last = static_cast<uint16_t>(pages);
    if (lumgeti(d, last, &info, &sizes) != 0)
        die(std::string("lumgeti: ") + lum_error_text(errno));
    std::vector<uint8_t> buf(sizes.stored_bytes);
    int32_t remaining = 0;
    if (lumread(d, buf.data(), 0, sizes.stored_bytes, &remaining, last) != static_cast<int32_t>(buf.size()))
        die(std::string("lumread: ") + lum_error_text(errno));
    lumclose(d);
}

void libtiff_last_page(const std::string &path, uint32_t pages) {
    TIFF *t = TIFFOpen(path.c_str(), "rc");
    if (!t)
        die("TIFFOpen " + path);
    if (!TIFFSetDirectory(t, static_cast<tdir_t>(pages - 1)))
        die("TIFFSetDirectory");
    std::vector<uint8_t> buf(TIFFGetStrileByteCount(t, 0));
    if (TIFFReadRawStrip(t, 0, buf.data(), static_cast<tmsize_t>(buf.size())) != static_cast<tmsize_t>(buf.size()))
        die("TIFFReadRawStrip");
    TIFFClose(t);
}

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

double median_ms(int reps, const std::function<void()> &task) {
    std::vector<double> ms;
    for (int i = 0; i < reps; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        task();
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    const size_t n = ms.size();
    return n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
}

struct Row {
    const char *layout;
    uint32_t pages;
    double lum_a, tiff_a, lum_b, tiff_b;
};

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
    uint32_t scan_pages = 2000;
    std::vector<uint32_t> sizes = {100, 1000, 10000};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--sizes") == 0 && i + 1 < argc)
            sizes = parse_sizes(argv[++i]);
        else if (std::strcmp(argv[i], "--scan-pages") == 0 && i + 1 < argc)
            scan_pages = parse_sizes(argv[++i]).at(0);
        else
            die("usage: lum_bench [--reps N] [--sizes 100,1000,10000] [--scan-pages 2000]");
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

    // (c) scanned pages.
    const std::string scan = dir + "/scan-" + std::to_string(scan_pages) + ".tif";
    uint32_t strip_bytes = 0;
    if (!write_scan_file(scan, scan_pages, &strip_bytes))
        die("cannot write " + scan);
    const uint64_t scan_size = std::filesystem::file_size(scan);
    const std::string last = std::to_string(scan_pages);
    // Both sides once first, so that both find the file in the page cache.
    if (!run_quiet({LUMTOOL_PATH, "dump", scan, last}) || !run_quiet({PEER_PATH, scan, last}))
        die("a whole-process run failed");
    const double in_lum = median_ms(reps * 4, [&] { lum_last_page(scan, scan_pages); });
    const double in_tiff = median_ms(reps * 4, [&] { libtiff_last_page(scan, scan_pages); });
    const double pr_lum = median_ms(reps * 4, [&] {
        if (!run_quiet({LUMTOOL_PATH, "dump", scan, last})) die("lumtool dump failed");
    });
    const double pr_tiff = median_ms(reps * 4, [&] {
        if (!run_quiet({PEER_PATH, scan, last})) die("the libtiff peer failed");
    });
    std::filesystem::remove_all(dir);

    std::printf("bilevel G4 pages %ux%u, median of %d runs, times in ms\n\n", kWidth, kHeight, reps);
    std::printf("(a) open, describe the last page, read its strip\n");
    std::printf("%-7s %7s %12s %12s %8s\n", "layout", "pages", "lum", "libtiff", "ratio");
    for (const Row &r : rows)
        std::printf("%-7s %7u %12.3f %12.3f %8.2f\n", r.layout, r.pages, r.lum_a, r.tiff_a, r.lum_a / r.tiff_a);
    std::printf("\n(b) open, describe every page in order\n");
    std::printf("%-7s %7s %12s %12s %8s\n", "layout", "pages", "lum", "libtiff", "ratio");
    for (const Row &r : rows)
        std::printf("%-7s %7u %12.3f %12.3f %8.2f\n", r.layout, r.pages, r.lum_b, r.tiff_b, r.lum_b / r.tiff_b);
    std::printf("\n(c) %u scanned pages %ux%u, G4 strip of %u bytes each, file of %llu bytes;\n"
                "    the last page's strip, median of %d runs, ms\n",
                scan_pages, kScanWidth, kScanHeight, strip_bytes,
                static_cast<unsigned long long>(scan_size), reps * 4);
    std::printf("%-28s %12s %12s %8s\n", "", "lum", "libtiff", "ratio");
    std::printf("%-28s %12.3f %12.3f %8.2f\n", "in-process", in_lum, in_tiff, in_lum / in_tiff);
    std::printf("%-28s %12.3f %12.3f %8.2f\n", "whole process (dump / peer)", pr_lum, pr_tiff,
                pr_lum / pr_tiff);
    std::printf("\nratio = lum / libtiff (below 1: lum is faster)\n");
    return 0;
}
