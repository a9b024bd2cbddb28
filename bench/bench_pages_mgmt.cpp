// Page management on a many-page file of scanned letters (one G4 strip of
// about 40 KiB a page, written by libtiff), lum side by side with the usual
// tools:
//
//   lum_bench_pages_mgmt [--pages 10000] [--reps 3] [--tiffcp-reps 1] [--no-tiffcp]
//   lum_bench_pages_mgmt --make FILE PAGES   (only writes the file)
//
// (1) deleting one page in the middle: lumdelpgs in-process and `lumtool
//     delete`, against tiffcp writing every other page to a new file
//     (decoding and re-encoding each) and against cp of the whole file;
// (2) `lumtool index` on the libtiff-made file (bytes added), then the last
//     page's strip as whole processes (`lumtool dump FILE N` against a
//     libtiff program that seeks to the page) and in-process;
// (3) moving the last page to the front and reordering 100 pages in place
//     (time and bytes written), against tiffcp rewriting the file in the
//     new order;
// (4) merging four files of a quarter of the pages each into a new one:
//     `lumtool copy` against tiffcp and against cp of the four files.
// Figures are medians of the runs; every run works on a fresh copy of the
// file, whose making is not timed. Files live in a private temporary
// directory, removed at the end.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <tiffio.h>

#include "lum.h"

#include "bench_common.h"

namespace {

using namespace lum_bench;

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "lum_bench_pages_mgmt: %s\n", what.c_str());
    std::exit(1);
}

// The scan file, or the end of the program; the size of each page's strip.
uint32_t make_scan_file(const std::string &path, uint32_t pages) {
    uint32_t strip_bytes = 0;
    if (!write_scan_file(path, pages, &strip_bytes)) die("cannot write " + path);
    return strip_bytes;
}

void must_run(const std::vector<std::string> &args) {
    if (!run_quiet(args, true)) die("failed: " + args[0] + " " + (args.size() > 1 ? args[1] : ""));
}

void copy_file(const std::string &from, const std::string &to) {
    std::filesystem::remove(to);
    std::filesystem::copy_file(from, to);
}

uint64_t file_size(const std::string &path) { return std::filesystem::file_size(path); }

// Bytes this process has passed to write calls so far.
uint64_t bytes_written() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t v = 0;
    while (io >> key >> v)
        if (key == "wchar:") return v;
    return 0;
}

int32_t lum_pages(const std::string &path) {
    int32_t format = 0, pages = 0;
    const int d = lumopen(path.c_str(), 0, &format, &pages);
    if (d <= 0) die("lumopen " + path);
    lumclose(d);
    return pages;
}

void lum_last_strip(const std::string &path, uint32_t pages) {
    int32_t format = 0, count = 0;
    const int d = lumopen(path.c_str(), 0, &format, &count);
    if (d <= 0 || count != int32_t(pages)) die("lumopen " + path);
    image_info info{};
    size_info sizes{};
    const auto last = static_cast<uint16_t>(pages);
    if (lumgeti(d, last, &info, &sizes) != 0) die("lumgeti");
    std::vector<uint8_t> buf(sizes.stored_bytes);
    int32_t remaining = 0;
    if (lumread(d, buf.data(), 0, sizes.stored_bytes, &remaining, last) != int32_t(buf.size()))
        die("lumread");
    lumclose(d);
}

// libtiff's way to the same strip; *out receives it.
void libtiff_last_strip(const std::string &path, uint32_t pages, std::vector<uint8_t> *out) {
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t || !TIFFSetDirectory(t, tdir_t(pages - 1))) die("libtiff cannot seek " + path);
    out->resize(TIFFGetStrileByteCount(t, 0));
    TIFFReadRawStrip(t, 0, out->data(), static_cast<tmsize_t>(out->size()));
    TIFFClose(t);
}

// The update a request makes, timed in-process; *written gets its bytes.
double lum_request(const std::string &path, int32_t code, void *data, uint64_t *written) {
    const uint64_t before = bytes_written();
    const double ms = ms_of([&] {
        int32_t format = 0, pages = 0;
        const int d = lumopen(path.c_str(), LUM_OPEN_UPDATE | LUM_OPEN_READWRITE, &format, &pages);
        if (d <= 0) die("update open " + path);
        if (lumopts(d, 1, code, data) != 0) die(std::string("lumopts: ") + lum_error_text(errno));
        if (lumclose(d) != 0) die(std::string("lumclose: ") + lum_error_text(errno));
    });
    *written = bytes_written() - before;
    return ms;
}

void print_ratio(const char *what, double lum, double peer, const char *peer_name) {
    std::printf("  %-44s %10.2f ms   %-10s %10.2f ms   ratio %8.1fx\n", what, lum, peer_name, peer,
                lum > 0 ? peer / lum : 0.0);
}

// (4) Four files of pages / 4 each into one new file.
void merge(const std::string &dir, uint32_t pages, int reps, int tiffcp_reps) {
    std::vector<std::string> parts;
    for (int i = 0; i < 4; ++i) {
        parts.push_back(dir + "/part" + std::to_string(i) + ".tif");
        make_scan_file(parts.back(), pages / 4);
    }
    const std::string out = dir + "/merged.tif", copies = dir + "/copies";
    std::filesystem::create_directory(copies);
    auto no_out = [&] {
        std::filesystem::remove(out);
        for (const auto &e : std::filesystem::directory_iterator(copies)) std::filesystem::remove(e.path());
        ::sync();
    };
    auto with_parts = [&](std::vector<std::string> args, const std::string &last) {
        args.insert(args.end(), parts.begin(), parts.end());
        args.push_back(last);
        return args;
    };
    const std::string what = "merge|4 files|" + std::to_string(pages) + "|-";
    const std::vector<double> ms = recorded_turns(
        what, reps,
        {{"cp", no_out, [&] { must_run(with_parts({"/usr/bin/cp"}, copies)); }},
         {"lumtool copy", no_out, [&] { must_run(with_parts({LUMTOOL_PATH, "copy"}, out)); }}});
    const double cp = ms[0], lum = ms[1];
    if (lum_pages(out) != int32_t(pages / 4 * 4)) die("lumtool copy left the wrong page count");
    std::printf("(4) merge 4 files of %u pages into one\n", pages / 4);
    std::printf("  %-44s %10.2f ms   %-10s %10.2f ms   lum/cp   %6.2fx\n", "lumtool copy (process)", lum, "cp",
                cp, lum / cp);
    if (tiffcp_reps > 0) {
        const double tc = recorded_ms(what, "tiffcp", tiffcp_reps, no_out,
                                      [&] { must_run(with_parts({"/usr/bin/tiffcp", "-c", "g4"}, out)); });
        print_ratio("lumtool copy (process)", lum, tc, "tiffcp");
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--libtiff-dump") == 0) {
        std::vector<uint8_t> strip;
        libtiff_last_strip(argv[2], uint32_t(std::atoi(argv[3])), &strip);
        return fwrite(strip.data(), 1, strip.size(), stdout) == strip.size() ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "--make") == 0) {
        make_scan_file(argv[2], uint32_t(std::atoi(argv[3])));
        return 0;
    }
    uint32_t pages = 10000;
    int reps = 3, tiffcp_reps = 1;
    bool tiffcp = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pages") == 0 && i + 1 < argc) pages = uint32_t(std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--tiffcp-reps") == 0 && i + 1 < argc)
            tiffcp_reps = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--no-tiffcp") == 0) tiffcp = false;
        else die("usage: lum_bench_pages_mgmt [--pages 10000] [--reps 3] [--tiffcp-reps 1] [--no-tiffcp]");
    }
    if (pages < 200 || pages > 65535) die("--pages must be from 200 to 65535");
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lum-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) die("mkdtemp");
    const std::string dir = tmpl;
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    TIFFSetWarningHandler(nullptr);

    const std::string src = dir + "/scan.tif", work = dir + "/work.tif", out = dir + "/out.tif";
    const uint32_t strip = make_scan_file(src, pages);
    std::printf("file: %u pages, G4 strip %u bytes, %.1f MB\n\n", pages, strip,
                double(file_size(src)) / 1e6);

    // (1) Deleting the middle page.
    const uint32_t mid = pages / 2;
    // Dirty pages of earlier steps are flushed first, so that the flush the
    // deletion makes before its rename pays for its own file only.
    auto fresh = [&] {
        copy_file(src, work);
        ::sync();
    };
    const std::string del_what = "delete|middle page|" + std::to_string(pages) + "|-";
    auto no_out = [&] {
        std::filesystem::remove(out);
        ::sync();
    };
    const std::vector<double> del = recorded_turns(
        del_what, reps,
        {{"lumdelpgs", fresh,
          [&] {
              if (lumdelpgs(work.c_str(), mid, mid) != 0) die(std::string("lumdelpgs: ") + lum_error_text(errno));
          }},
         {"lumtool delete", fresh, [&] { must_run({LUMTOOL_PATH, "delete", work, std::to_string(mid)}); }},
         {"cp", no_out, [&] { must_run({"/usr/bin/cp", src, out}); }},
         // The same durability as the deletion's: the copy flushed to disk.
         {"cp+sync", no_out, [&] {
              must_run({"/usr/bin/cp", src, out});
              must_run({"/usr/bin/sync", "-f", out});
          }}});
    const double del_lum = del[0], del_tool = del[1], del_cp = del[2], del_cp_sync = del[3];
    if (lum_pages(work) != int32_t(pages - 1)) die("the deletion left the wrong page count");
    const uint64_t del_size = file_size(work);
    double del_tiffcp = 0;
    std::vector<std::string> keep_args = {"/usr/bin/tiffcp", "-c", "g4"};
    if (tiffcp) {
        std::string list = src;
        for (uint32_t p = 0; p < pages; ++p)
            if (p != mid - 1) list += "," + std::to_string(p);
        keep_args.push_back(list);
        keep_args.push_back(out);
        del_tiffcp = recorded_ms(del_what, "tiffcp", tiffcp_reps, no_out, [&] { must_run(keep_args); });
    }
    std::printf("(1) delete page %u of %u (new file %.1f MB)\n", mid, pages, double(del_size) / 1e6);
    if (tiffcp) print_ratio("lumdelpgs in-process", del_lum, del_tiffcp, "tiffcp");
    if (tiffcp) print_ratio("lumtool delete (process)", del_tool, del_tiffcp, "tiffcp");
    std::printf("  %-44s %10.2f ms   %-10s %10.2f ms   lum/cp   %6.2fx\n", "lumdelpgs in-process",
                del_lum, "cp", del_cp, del_lum / del_cp);
    std::printf("  %-44s %10.2f ms   %-10s %10.2f ms   lum/cp   %6.2fx\n",
                "lumtool delete (process)", del_tool, "cp", del_cp, del_tool / del_cp);
    std::printf("  %-44s %10.2f ms   %-10s %10.2f ms   lum/cp   %6.2fx\n",
                "lumdelpgs in-process", del_lum, "cp+sync", del_cp_sync, del_lum / del_cp_sync);
    std::printf("  %-44s %10.2f ms   %-10s %10.2f ms   lum/cp   %6.2fx\n\n",
                "lumtool delete (process)", del_tool, "cp+sync", del_cp_sync, del_tool / del_cp_sync);

    // (2) The index, then the last page.
    const std::string idx = dir + "/indexed.tif";
    copy_file(src, idx);
    const double index_ms = ms_of([&] { must_run({LUMTOOL_PATH, "index", idx}); });
    const uint64_t added = file_size(idx) - file_size(src);
    const std::string last = std::to_string(pages);
    const double dump_lum = median_ms(reps, [] {}, [&] { must_run({LUMTOOL_PATH, "dump", idx, last}); });
    const double dump_chain = median_ms(reps, [] {}, [&] { must_run({LUMTOOL_PATH, "dump", src, last}); });
    const double dump_tiff = median_ms(reps, [] {}, [&] { must_run({self, "--libtiff-dump", idx, last}); });
    std::vector<uint8_t> strip_bytes;
    const double in_lum = median_ms(std::max(reps, 5), [] {}, [&] { lum_last_strip(idx, pages); });
    const double in_tiff =
        median_ms(std::max(reps, 5), [] {}, [&] { libtiff_last_strip(idx, pages, &strip_bytes); });
    std::printf("(2) lumtool index: %.2f ms, %llu bytes added (%.1f KiB)\n", index_ms,
                static_cast<unsigned long long>(added), double(added) / 1024);
    print_ratio("lumtool dump FILE N, indexed (process)", dump_lum, dump_tiff, "libtiff");
    print_ratio("lumtool dump FILE N, chain only (process)", dump_chain, dump_tiff, "libtiff");
    print_ratio("open, describe, read last page (in-process)", in_lum, in_tiff, "libtiff");
    std::printf("\n");

    // (3) Moving and reordering in place.
    uint64_t move_bytes = 0, reorder_bytes = 0;
    lum_page_move_data move{1, pages};
    double move_ms = 0, reorder_ms = 0;
    {
        std::vector<double> t;
        for (int i = 0; i < reps; ++i) {
            copy_file(idx, work);
            t.push_back(lum_request(work, LUM_OPT_MOVE_PAGE, &move, &move_bytes));
        }
        std::sort(t.begin(), t.end());
        record("move|last page to front|" + std::to_string(pages) + "|-", "lum (in-process)", t);
        move_ms = t[t.size() / 2];
        t.clear();
        lum_range_data range{pages / 2, 100};
        for (int i = 0; i < reps; ++i) {
            copy_file(idx, work);
            t.push_back(lum_request(work, LUM_OPT_REORDER_B, &range, &reorder_bytes));
        }
        std::sort(t.begin(), t.end());
        record("reorder|100 pages|" + std::to_string(pages) + "|-", "lum (in-process)", t);
        reorder_ms = t[t.size() / 2];
    }
    const std::string move_what = "move|last page to front|" + std::to_string(pages) + "|-";
    const double move_tool = recorded_ms(move_what, "lumtool move", reps, [&] { copy_file(idx, work); }, [&] {
        must_run({LUMTOOL_PATH, "move", work, "1", last});
    });
    double rewrite = 0;
    if (tiffcp) {
        std::string list = src + "," + std::to_string(pages - 1);
        for (uint32_t p = 0; p + 1 < pages; ++p) list += "," + std::to_string(p);
        rewrite = recorded_ms(move_what, "tiffcp", tiffcp_reps, [&] { std::filesystem::remove(out); },
                              [&] { must_run({"/usr/bin/tiffcp", "-c", "g4", list, out}); });
    }
    std::printf("(3) in place (tiffcp: the file rewritten in the new order)\n");
    print_ratio("move last page to front (in-process)", move_ms, rewrite, "tiffcp");
    print_ratio("lumtool move FILE 1 N (process)", move_tool, rewrite, "tiffcp");
    print_ratio("reorder 100 pages, code 7 (in-process)", reorder_ms, rewrite, "tiffcp");
    std::printf("  bytes written: move %llu, reorder %llu (the page list work file included); "
                "tiffcp writes %.1f MB\n",
                static_cast<unsigned long long>(move_bytes),
                static_cast<unsigned long long>(reorder_bytes),
                tiffcp ? double(file_size(out)) / 1e6 : 0.0);

    merge(dir, pages, reps, tiffcp ? tiffcp_reps : 0);
    std::filesystem::remove_all(dir);
    return 0;
}
