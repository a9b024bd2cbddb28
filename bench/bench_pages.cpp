// Page access in many-page TIFF files, lum against libtiff, side by side.
//
//   lum_bench [--reps N] [--sizes 100,1000,10000]
//
// (a) open, describe the last page, read its stored strip, close;
// (b) open, describe every page in order, close.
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
    std::vector<uint32_t> sizes = {100, 1000, 10000};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--sizes") == 0 && i + 1 < argc)
            sizes = parse_sizes(argv[++i]);
        else
            die("usage: lum_bench [--reps N] [--sizes 100,1000,10000]");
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
    std::printf("\nratio = lum / libtiff (below 1: lum is faster)\n");
    return 0;
}
