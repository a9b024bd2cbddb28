// Writing many-page TIFF files, lum against libtiff, side by side.
//
//   lum_bench_write [--reps N] [--sizes 100,1000,10000,65535] [--letter-only]
//                   [--durable] [--write-only]
//
// (a) N single-strip pages written: lum (lumcreat, lumputi + lumwrite per
//     page, lumclose with its page index) against libtiff (TIFFWriteRawStrip
//     + TIFFWriteDirectory per page); tiny 64x32 G4 pages and scanned letter
//     pages (1728x2292, one G4 strip of about 40 KiB; with --letter-only
//     these alone). Page numbers are 16-bit, so 65535 pages is the largest
//     file.
// (b) open + describe + read the last page's strip of a 100- and a
//     10,000-page file lum wrote (found through its page index), against
//     libtiff's TIFFSetDirectory + TIFFReadRawStrip.
// (c) the last page of a 10,000-page file into a new file: lumxtrct
//     in-process and `lumtool extract` as a process, against
//     `tiffcp in.tif,9999 out.tif`, with the source in the page cache and
//     evicted from it.
// (d) `lumtool copy` of a 10,000-page G4 scan file against `cp`.
// (e) the same letter pages written as a block file (each page committed by
//     its last write) against lum's own TIFF writing, in one run, and the
//     last page of each read back, warm and cold.
// Figures are medians of N runs, in milliseconds.
#include <algorithm>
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

#include "bench_common.h"

namespace {

using namespace lum_bench;

struct page_kind {
    const char *name;
    uint32_t width, height;
    std::vector<uint8_t> strip;  // G4 coded
};

image_info g4_info(const page_kind &k) {
    image_info info{};
    info.width = k.width;
    info.height = k.height;
    info.bits_per_sample[0] = 1;
    info.samples_per_pixel = 1;
    info.fill_order = 1;
    info.compression = LUM_COMP_CCITT_T6;
    info.strip_count = 1;
    info.rows_per_strip = k.height;
    info.image_type = LUM_TYPE_BILEVEL_WHITE;
    info.x_res_num = info.y_res_num = 200;
    info.x_res_den = info.y_res_den = 1;
    info.res_unit = 2;
    return info;
}

bool lum_write(const std::string &path, const page_kind &k, uint32_t pages,
               int32_t format = LUM_FORMAT_TIFF) {
    std::filesystem::remove(path);
    int d = lumcreat(path.c_str(), &format);
    if (d <= 0) return false;
    bool ok = true;
    for (uint32_t p = 1; p <= pages && ok; p++) {
        image_info info = g4_info(k);
        ok = lumputi(d, uint16_t(p), &info, nullptr) == 0 &&
             lumwrite(d, k.strip.data(), uint32_t(k.strip.size()), uint16_t(p), 1) ==
                 int32_t(k.strip.size());
    }
    return lumclose(d) == 0 && ok;
}

bool libtiff_write(const std::string &path, const page_kind &k, uint32_t pages) {
    std::filesystem::remove(path);
    TIFF *t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    bool ok = true;
    for (uint32_t p = 0; p < pages && ok; p++) {
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, k.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, k.height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, k.height);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        ok = TIFFWriteRawStrip(t, 0, const_cast<uint8_t *>(k.strip.data()), tmsize_t(k.strip.size())) >= 0 &&
             TIFFWriteDirectory(t) != 0;
    }
    TIFFClose(t);
    return ok;
}

// Open, describe the last page, read its strip, close.
bool lum_last(const std::string &path, uint32_t pages, std::vector<uint8_t> &buf) {
    int32_t format = 0, count = 0;
    int d = lumopen(path.c_str(), 0, &format, &count);
    if (d <= 0) return false;
    image_info info{};
    size_info sizes{};
    bool ok = count == int32_t(pages) && lumgeti(d, uint16_t(pages), &info, &sizes) == 0;
    if (ok) {
        buf.resize(sizes.stored_bytes);
        int32_t remaining = 0;
        ok = lumread(d, buf.data(), 0, sizes.stored_bytes, &remaining, uint16_t(pages)) > 0;
    }
    lumclose(d);
    return ok;
}

bool libtiff_last(const std::string &path, uint32_t pages, std::vector<uint8_t> &buf) {
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return false;
    bool ok = TIFFSetDirectory(t, tdir_t(pages - 1)) != 0;
    if (ok) {
        buf.resize(size_t(TIFFRawStripSize(t, 0)));
        ok = TIFFReadRawStrip(t, 0, buf.data(), tmsize_t(buf.size())) > 0;
    }
    TIFFClose(t);
    return ok;
}

int run(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

using name_fn = std::function<std::string(const std::string &)>;

// (c) lumxtrct and `lumtool extract` against tiffcp, warm and cold.
void extraction(const std::vector<page_kind> &kinds, const name_fn &file, int reps) {
    const std::string lumtool = LUMTOOL_PATH;
    for (const page_kind &k : kinds) {
        std::string f = file("x.tif"), out = file("x_out.tif");
        lum_write(f, k, 10000);
        for (const bool cold : {false, true}) {
            auto clear = [&] {
                std::filesystem::remove(out);
                if (cold) evict(f);
            };
            const std::string what = std::string("extract|") + k.name + "|10000|" + (cold ? "cold" : "warm");
            const std::vector<double> ms = recorded_turns(
                what, reps,
                {{"lumxtrct", clear, [&] { lumxtrct(f.c_str(), out.c_str(), 10000); }},
                 {"lumtool extract", clear,
                  [&] {
                      if (!run_quiet({lumtool, "extract", f, "10000", out}, true))
                          std::printf("lumtool extract failed\n");
                  }},
                 {"tiffcp", clear, [&] {
                      if (!run_quiet({"/usr/bin/tiffcp", f + ",9999", out}, true)) std::printf("tiffcp failed\n");
                  }}});
            const double a = ms[0], p = ms[1], b = ms[2];
            std::printf("%-14s %s lumxtrct %8.3f  lumtool extract %8.3f  tiffcp %8.3f  ratios %.4f %.4f\n",
                        k.name, cold ? "cold" : "warm", a, p, b, a / b, p / b);
        }
        std::filesystem::remove(out);
    }
}

// (e) the block format against TIFF: writing, then the last page read back.
void block_against_tiff(const page_kind &k, const name_fn &file, int reps) {
    std::vector<uint8_t> buf;
    for (uint32_t n : {100u, 1000u}) {
        const std::string what = "block|write|in-process|" + std::to_string(n) + "|-";
        const std::vector<double> ms = recorded_turns(
            what, reps,
            {{"lum block", [&] { evict(file("w.blk")); }, [&] { lum_write(file("w.blk"), k, n, LUM_FORMAT_BLOCK); }},
             {"lum TIFF", [&] { evict(file("w.tif")); }, [&] { lum_write(file("w.tif"), k, n); }}});
        const double a = ms[0], b = ms[1];
        std::printf("%-14s %7u  block %9.2f  TIFF %9.2f  ratio %.2f\n", k.name, n, a * 1000 / n,
                    b * 1000 / n, a / b);
        for (const bool cold : {false, true}) {
            const std::string read = "block|read last page|in-process|" + std::to_string(n) + (cold ? "|cold" : "|warm");
            const std::string blk = file("w.blk"), tif = file("w.tif");
            auto side = [&](const char *who, const std::string &f) {
                return side_task{who, cold ? std::function<void()>([&f] { evict(f); }) : nullptr, [&f, &n, &buf] {
                                     if (!lum_last(f, n, buf)) std::printf("lum read failed\n");
                                 }};
            };
            const std::vector<double> ms2 = recorded_turns(read, reps, {side("lum block", blk), side("lum TIFF", tif)});
            const double rb = ms2[0], rt = ms2[1];
            std::printf("%-14s %7u  last page read back %s: block %8.3f ms  TIFF %8.3f ms  ratio %.2f\n", k.name,
                        n, cold ? "cold" : "warm", rb, rt, rb / rt);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    int reps = 5;
    bool letter_only = false;
    // Durable mode for lum's files (each page flushed before it is linked),
    // and section (a) alone, to set the two costs per page side by side.
    bool durable = false, write_only = false;
    std::vector<uint32_t> sizes = {100, 1000, 10000, 65535};
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--reps" && i + 1 < argc) reps = std::atoi(argv[++i]);
        else if (a == "--letter-only") letter_only = true;
        else if (a == "--durable") durable = true;
        else if (a == "--write-only") write_only = true;
        else if (a == "--sizes" && i + 1 < argc) {
            sizes.clear();
            std::string s = argv[++i];
            for (size_t at = 0; at < s.size();) {
                size_t comma = s.find(',', at);
                if (comma == std::string::npos) comma = s.size();
                sizes.push_back(uint32_t(std::stoul(s.substr(at, comma - at))));
                at = comma + 1;
            }
        }
    }
    TIFFSetWarningHandler(nullptr);
    if (durable && lumopts(0, 1, LUM_OPT_DURABLE, nullptr) != 0) return 1;
    char tmpl[] = "/tmp/lum-bench-write-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    auto file = [&](const std::string &n) { return dir + "/" + n; };

    std::vector<page_kind> kinds;
    {
        std::vector<uint8_t> tiny(8 * 32, 0);
        for (size_t i = 0; i < tiny.size(); i++) tiny[i] = uint8_t(i * 37);
        if (!letter_only) kinds.push_back({"tiny 64x32 G4", 64, 32, g4_strip(tiny, 64, 32, file("s.tif"))});
        kinds.push_back({"letter G4", kScanWidth, kScanHeight,
                         g4_strip(scanned_page(), kScanWidth, kScanHeight, file("s.tif"))});
    }
    std::printf("(a) writing single-strip pages, per page (us), median of %d\n", reps);
    std::printf("%-14s %7s %10s %10s %7s\n", "pages", "count", "lum", "libtiff", "ratio");
    for (const page_kind &k : kinds) {
        for (uint32_t n : sizes) {
            // 65,535 letter pages would be 2.7 GB, beyond a 2 GiB file.
            if (uint64_t(n) * k.strip.size() > 1500000000ull) continue;
            int r = n >= 10000 ? std::max(1, reps / 2) : reps;
            const std::string what = std::string("write|") + k.name + "|in-process|" + std::to_string(n) + "|-";
            // The last run's file is flushed first, so that no run pays for another's writing.
            const std::vector<double> ms = recorded_turns(
                what, r,
                {{"lum", [&] { evict(file("w.tif")); }, [&] { lum_write(file("w.tif"), k, n); }},
                 {"libtiff", [&] { evict(file("l.tif")); }, [&] { libtiff_write(file("l.tif"), k, n); }}});
            const double a = ms[0], b = ms[1];
            std::printf("%-14s %7u %10.2f %10.2f %7.2f   (strip %zu bytes)\n", k.name, n,
                        a * 1000 / n, b * 1000 / n, a / b, k.strip.size());
            std::fflush(stdout);
        }
    }
    std::filesystem::remove(file("w.tif"));
    std::filesystem::remove(file("l.tif"));
    if (write_only) {
        std::filesystem::remove_all(dir);
        return 0;
    }

    std::printf("\n(b) open + describe + read the last page of a file lum wrote (ms)\n");
    std::printf("%-14s %7s %10s %10s %7s\n", "pages", "count", "lum", "libtiff", "ratio");
    std::vector<uint8_t> buf;
    for (const page_kind &k : kinds) {
        for (uint32_t n : {100u, 10000u}) {
            std::string f = file("r" + std::to_string(n) + ".tif");
            if (!lum_write(f, k, n)) return 1;
            if (!lum_last(f, n, buf)) std::printf("lum read failed\n");
            double a = median_ms(reps, nullptr, [&] { lum_last(f, n, buf); });
            double b = median_ms(reps, nullptr, [&] { libtiff_last(f, n, buf); });
            std::printf("%-14s %7u %10.3f %10.3f %7.3f\n", k.name, n, a, b, a / b);
        }
    }

    std::printf("\n(c) the last page of a 10,000-page file into a new file (ms)\n");
    extraction(kinds, file, reps);
    std::printf("\n(d) lumtool copy of a 10,000-page file against cp (ms)\n");
    const std::string lumtool = LUMTOOL_PATH;
    for (const page_kind &k : kinds) {
        std::string f = file("c.tif"), out = file("c_out.tif");
        lum_write(f, k, 10000);
        auto clear = [&] { std::filesystem::remove(out); };
        double a = median_ms(reps, clear, [&] { run(lumtool + " copy " + f + " " + out); });
        double b = median_ms(reps, clear, [&] { run("cp " + f + " " + out); });
        std::printf("%-14s %8.1f MB  lumtool copy %9.2f  cp %9.2f  ratio %.2f\n", k.name,
                    double(std::filesystem::file_size(f)) / 1e6, a, b, a / b);
        clear();
        std::filesystem::remove(f);
    }
    std::printf("\n(e) letter pages written as a block file and as TIFF, per page (us), median of %d\n", reps);
    block_against_tiff(kinds.back(), file, reps);
    std::filesystem::remove_all(dir);
    return 0;
}
