// Files for the robustness tests: pages written through the exported calls
// the way a caller writes them, and checks that read every page back with
// this library (and, for TIFF, with libtiff).
#pragma once
#include <gtest/gtest.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "block/block_files.h"
#include "lum.h"
#include "tiff/write_helpers.h"

namespace robust {

// Points TEMP at a directory of the test's own, so that work files can be
// counted, and puts the old value back.
class temp_redirect {
public:
    void point_at(const std::string &dir) {
        std::filesystem::create_directory(dir);
        const char *old = std::getenv("TEMP");
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv("TEMP", dir.c_str(), 1);
    }
    void restore() {
        if (had_) setenv("TEMP", old_.c_str(), 1);
        else unsetenv("TEMP");
    }

private:
    std::string old_;
    bool had_ = false;
};

using bytes = std::vector<uint8_t>;

// A whole file's bytes, read in one piece (large files are compared often).
inline bytes slurp(const std::string &path) {
    bytes b;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        long n = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        b.resize(n > 0 ? size_t(n) : 0);
        if (!b.empty() && std::fread(b.data(), 1, b.size(), f) != b.size()) b.clear();
        std::fclose(f);
    }
    return b;
}

// Open descriptors of the process (the library's files and everything else).
inline int open_fds() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) n++;
        closedir(d);
    }
    return n;
}

inline unsigned entries_in(const std::string &dir) {
    unsigned n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") n++;
        closedir(d);
    }
    return n;
}

// The TIFF pages of the tests: gray page n, every third one in three strips.
inline write_test::gray_page tiff_page(unsigned n) {
    write_test::gray_page g;
    g.number = n;
    g.height = 12;
    return g;
}
inline bool in_strips(unsigned n) { return n % 3 == 1; }

// How a caller's run went: the first failing call, its code, and the pages
// known to be complete (a page is complete once the next lumputi or the
// lumclose after it succeeded).
struct run_result {
    std::string call;  // empty: everything succeeded
    int code = 0;
    unsigned completed = 0;
};

inline void failed(run_result &r, const char *call) {
    if (!r.call.empty()) return;
    r.call = call;
    r.code = errno;
}

// Writes TIFF pages first..last-1 (numbered in the file from first + 1) on
// an open writer; false at the first failure.
inline bool put_tiff_pages(int d, unsigned first, unsigned last, run_result &r) {
    for (unsigned i = first; i < last; i++) {
        write_test::gray_page g = tiff_page(i);
        image_info info = g.info();
        bytes data = g.data();
        bool strips = in_strips(i);
        errno = 0;
        if (lumopts(d, strips ? 1 : 0, LUM_OPT_MULTI_STRIP_WRITE, nullptr) < 0) {
            failed(r, "lumopts");
            return false;
        }
        if (strips) {
            info.strip_count = 3;
            info.rows_per_strip = 4;
        }
        if (lumputi(d, uint16_t(i + 1), &info, nullptr) < 0) {
            failed(r, "lumputi");
            return false;
        }
        if (i > first) r.completed = i;
        if (strips) {
            for (unsigned s = 0; s < 3; s++)
                if (lumwrite(d, data.data() + 64 * s, 64, uint16_t(i + 1), int8_t(s == 2 ? 3 : 2)) < 0) {
                    failed(r, "lumwrite");
                    return false;
                }
        } else if (lumwrite(d, data.data(), uint32_t(data.size()), uint16_t(i + 1), 1) < 0) {
            failed(r, "lumwrite");
            return false;
        }
    }
    return true;
}

// The code of a failed lumopen or lumcreat, taken right after it: -1 with
// errno ENFILE stored nothing (a full table), any other negative result is an
// error descriptor, fetched and freed here.
inline int open_code(int result) {
    if (result == -1 && errno == ENFILE) return ENFILE;
    int32_t code = 0;
    lumopts(result, 0, LUM_OPT_ERROR, &code);
    return code;
}

// A new file of a format; a failure is r's, with the code of the create.
inline int create_file(const std::string &path, int32_t format, run_result &r) {
    errno = 0;
    int d = lumcreat(path.c_str(), &format);
    if (d < 0) {
        r.call = "lumcreat";
        r.code = open_code(d);
    }
    return d;
}

// A file opened in a mode, its page count in *pages; a failure is r's, with
// the code of the open.
inline int open_file(const std::string &path, int32_t mode, run_result &r, int32_t *pages = nullptr) {
    int32_t format = 0, count = 0;
    errno = 0;
    int d = lumopen(path.c_str(), mode, &format, &count);
    if (d < 0) {
        r.call = "lumopen";
        r.code = open_code(d);
    }
    if (pages) *pages = count;
    return d;
}

inline int open_for_update(const std::string &path, run_result &r) {
    return open_file(path, LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, r);
}

// A new TIFF file of pages 0..n-1.
inline run_result write_tiff(const std::string &path, unsigned n) {
    run_result r;
    int d = create_file(path, LUM_FORMAT_TIFF, r);
    if (d < 0) return r;
    bool ok = put_tiff_pages(d, 0, n, r);
    errno = 0;
    if (lumclose(d) < 0) failed(r, "lumclose");
    else if (ok) r.completed = n;
    return r;
}

// Pages have..have+n-1 appended to a TIFF file of have pages, opened for update.
inline run_result append_tiff(const std::string &path, unsigned have, unsigned n) {
    run_result r;
    r.completed = have;
    int d = open_for_update(path, r);
    if (d < 0) return r;
    run_result body;
    bool ok = put_tiff_pages(d, have, have + n, body);
    if (body.completed) r.completed = body.completed;
    r.call = body.call;
    r.code = body.code;
    errno = 0;
    if (lumclose(d) < 0) failed(r, "lumclose");
    else if (ok) r.completed = have + n;
    return r;
}

// Block pages: page p holds block_page(p).
inline bytes block_page(unsigned p) { return blk_test::page_data(200 + (p % 5) * 700, p); }

inline bool put_block_pages(int d, unsigned first, unsigned last, run_result &r) {
    for (unsigned p = first; p < last; p++) {
        image_info info = blk_test::g4_info();
        errno = 0;
        if (lumputi(d, uint16_t(p + 1), &info, nullptr) < 0) {
            failed(r, "lumputi");
            return false;
        }
        bytes data = block_page(p);
        // Two pieces: the page's data comes in more than one write.
        uint32_t half = uint32_t(data.size() / 2);
        if (lumwrite(d, data.data(), half, uint16_t(p + 1), 0) < 0 ||
            lumwrite(d, data.data() + half, uint32_t(data.size()) - half, uint16_t(p + 1), 1) < 0) {
            failed(r, "lumwrite");
            return false;
        }
        // On record once its last write has returned.
        r.completed = p + 1;
    }
    return true;
}

inline run_result write_block(const std::string &path, unsigned n) {
    run_result r;
    int d = create_file(path, LUM_FORMAT_BLOCK, r);
    if (d < 0) return r;
    put_block_pages(d, 0, n, r);
    errno = 0;
    if (lumclose(d) < 0) failed(r, "lumclose");
    return r;
}

inline run_result append_block(const std::string &path, unsigned have, unsigned n) {
    run_result r;
    r.completed = have;
    int d = open_for_update(path, r);
    if (d < 0) return r;
    run_result body;
    put_block_pages(d, have, have + n, body);
    r.completed = std::max(have, body.completed);
    r.call = body.call;
    r.code = body.code;
    errno = 0;
    if (lumclose(d) < 0) failed(r, "lumclose");
    return r;
}

// A page's whole stored data, described and read in one call each; empty
// with *code set when a call fails.
inline bytes read_stored(int d, uint16_t page, int *code) {
    image_info info{};
    size_info sizes{};
    errno = 0;
    if (lumgeti(d, page, &info, &sizes) < 0) {
        *code = errno;
        return {};
    }
    bytes data(sizes.stored_bytes);
    int32_t remaining = -1;
    if (data.empty() ||
        lumread(d, data.data(), 0, uint32_t(data.size()), &remaining, page) != int32_t(data.size())) {
        *code = errno ? errno : -1;
        return {};
    }
    return data;
}

// Opens a file for reading and checks every page it has against want(p);
// the page count, or -1 (with a test failure) when the file cannot be read.
// As check_pages, for the first `first` pages only (-1 for all).
template <class Want>
int check_pages(const std::string &path, int32_t format, Want want, int first);

template <class Want>
int check_pages(const std::string &path, int32_t format, Want want) {
    return check_pages(path, format, want, -1);
}

template <class Want>
int check_pages(const std::string &path, int32_t format, Want want, int first) {
    int32_t f = 0, pages = 0;
    errno = 0;
    int d = lumopen(path.c_str(), LUM_OPEN_READ, &f, &pages);
    if (d < 0) {
        ADD_FAILURE() << path << " does not open: " << open_code(d);
        return -1;
    }
    EXPECT_EQ(f, format);
    for (int32_t p = 0; p < pages && (first < 0 || p < first); p++) {
        int code = 0;
        bytes got = read_stored(d, uint16_t(p + 1), &code);
        if (code || got != want(unsigned(p))) {
            ADD_FAILURE() << path << " page " << p + 1 << " of " << pages << ": code " << code;
            lumclose(d);
            return -1;
        }
    }
    EXPECT_EQ(lumclose(d), 0);
    return pages;
}

inline int check_tiff(const std::string &path) {
    int pages = check_pages(path, LUM_FORMAT_TIFF, [](unsigned p) { return tiff_page(p).data(); });
#ifdef LUM_HAVE_LIBTIFF
    std::string messages;
    auto decoded = write_test::decode_all(path, &messages);
    EXPECT_EQ(messages, "") << path;
    EXPECT_EQ(int(decoded.size()), pages) << path << ": libtiff and this library disagree";
    for (size_t i = 0; i < decoded.size(); i++) {
        bytes all;
        for (const bytes &s : decoded[i].strips) all.insert(all.end(), s.begin(), s.end());
        EXPECT_TRUE(all == tiff_page(unsigned(i)).data()) << path << " page " << i << " (libtiff)";
    }
#endif
    return pages;
}

inline int check_block(const std::string &path) {
    return check_pages(path, LUM_FORMAT_BLOCK, block_page);
}

// Every page's stored bytes as one reader alone sees them.
inline std::vector<bytes> learn(const std::string &path, int32_t *format = nullptr) {
    std::vector<bytes> pages;
    int32_t f = 0, n = 0;
    int d = lumopen(path.c_str(), LUM_OPEN_READ, &f, &n);
    EXPECT_GT(d, 0) << path;
    if (d <= 0) return pages;
    for (int32_t p = 1; p <= n; p++) {
        int code = 0;
        pages.push_back(read_stored(d, uint16_t(p), &code));
        EXPECT_EQ(code, 0) << path << " page " << p;
    }
    EXPECT_EQ(lumclose(d), 0);
    if (format) *format = f;
    return pages;
}

// Bilevel pages for the PCX, DCX and BMP writers: 64 x 16 pixels, page p's
// own pattern, given in two calls of eight rows (BMP: one call, bottom-up).
inline image_info raster_info() {
    image_info info{};
    info.width = 64;
    info.height = 16;
    info.x_res_num = info.y_res_num = 200;
    info.x_res_den = info.y_res_den = 1;
    info.res_unit = 2;
    info.compression = LUM_COMP_NONE;
    info.samples_per_pixel = 1;
    info.bits_per_sample[0] = 1;
    info.image_type = LUM_TYPE_BILEVEL_BLACK;
    return info;
}

inline bool put_raster_pages(int d, int32_t format, unsigned first, unsigned last, run_result &r) {
    for (unsigned p = first; p < last; p++) {
        image_info info = raster_info();
        errno = 0;
        if (lumputi(d, uint16_t(p + 1), &info, nullptr) < 0) {
            failed(r, "lumputi");
            return false;
        }
        if (p > first) r.completed = p;
        bool bmp = format == LUM_FORMAT_BMP;
        uint32_t row = bmp ? (info.rows_per_strip & 0xFFFF) : (info.aux_flags & 0xFFFF);
        if (row < 8) {
            failed(r, "row size");
            return false;
        }
        bytes data(size_t(row) * info.height, 0);
        for (uint32_t y = 0; y < info.height; y++) {
            uint32_t at = bmp ? info.height - 1 - y : y;
            for (uint32_t x = 0; x < 8; x++) data[size_t(at) * row + x] = uint8_t((p * 37 + y * 5 + x) & 0xFF);
        }
        uint32_t pieces = bmp ? 1 : 2;
        uint32_t piece = uint32_t(data.size()) / pieces;
        for (uint32_t k = 0; k < pieces; k++)
            if (lumwrite(d, data.data() + k * piece, piece, uint16_t(p + 1), k + 1 == pieces ? 1 : 0) < 0) {
                failed(r, "lumwrite");
                return false;
            }
        // A DCX page is in the table once its last call has succeeded.
        if (format == LUM_FORMAT_DCX) r.completed = p + 1;
    }
    return true;
}

inline run_result write_raster(const std::string &path, int32_t format, unsigned n) {
    run_result r;
    int d = create_file(path, format, r);
    if (d < 0) return r;
    bool ok = put_raster_pages(d, format, 0, n, r);
    errno = 0;
    if (lumclose(d) < 0) failed(r, "lumclose");
    else if (ok) r.completed = n;
    return r;
}

}  // namespace robust
