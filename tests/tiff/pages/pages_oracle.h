// Multi-page files made and read by libtiff, for the page management tests:
// pages whose pixels name their source page, the decoded pixels of every
// page, the directory chain, and the page index this library finds.
#pragma once
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame/fct.h"
#include "lum.h"
#include "platform/bytes.h"
#include "tiff/page_index.h"
#include "tiff/tiff_read.h"

namespace pages_test {

struct page_pixels {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rows;
    std::vector<uint8_t> icc;  // a value of a type above 5 (UNDEFINED)
    bool operator==(const page_pixels &o) const {
        return width == o.width && height == o.height && rows == o.rows && icc == o.icc;
    }
};

struct make_options {
    bool big = false;
    uint16_t compression = COMPRESSION_CCITTFAX4;
    uint32_t rows_per_strip = 0;  // 0: one strip
    bool high_tags = false;       // entries with tags above the page index's
    uint32_t height = 32;
};

// Pixels of page k: a pattern no other page has.
inline std::vector<uint8_t> page_rows(uint32_t k, uint32_t width, uint32_t height) {
    uint32_t row = (width + 7) / 8;
    std::vector<uint8_t> v(size_t(row) * height);
    uint32_t x = 2463534242u ^ (k * 2654435761u);
    for (auto &b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Runs, so that fax coding stays small.
        b = uint8_t((x & 7) == 0 ? 0xFF : (x & 7) == 1 ? 0x0F : 0);
    }
    return v;
}

inline uint32_t page_width(uint32_t k) { return 64 + 8 * (k % 50); }

// A file of n bilevel pages written by libtiff.
inline void make_file(const std::string &path, uint32_t n, const make_options &o = {}) {
    TIFF *t = TIFFOpen(path.c_str(), o.big ? "wb" : "wl");
    ASSERT_NE(t, nullptr);
    for (uint32_t k = 0; k < n; k++) {
        uint32_t w = page_width(k), h = o.height;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, o.compression);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, o.rows_per_strip ? o.rows_per_strip : h);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, uint16_t(k), uint16_t(n));
        std::string name = "page " + std::to_string(k + 1);
        TIFFSetField(t, TIFFTAG_PAGENAME, name.c_str());
        if (o.high_tags) {
            // Copyright text and a resolution: values outside the entries.
            TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0f);
            TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0f);
            TIFFSetField(t, TIFFTAG_COPYRIGHT, "made for the tests");
            TIFFSetField(t, TIFFTAG_DATETIME, "2026:12:22 20:00:00");
            // 33432 is the copyright tag, above the page index's; the colour
            // profile is of type UNDEFINED.
            std::vector<uint8_t> icc = page_rows(k + 1000, 8 * 25, 1);
            TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
        }
        std::vector<uint8_t> rows = page_rows(k, w, h);
        uint32_t row = (w + 7) / 8;
        for (uint32_t y = 0; y < h; y++)
            ASSERT_EQ(TIFFWriteScanline(t, rows.data() + size_t(y) * row, y, 0), 1);
        ASSERT_TRUE(TIFFWriteDirectory(t));
    }
    TIFFClose(t);
}

// Every page as libtiff decodes it, in chain order.
inline std::vector<page_pixels> decode(const std::string &path) {
    std::vector<page_pixels> out;
    TIFFSetWarningHandler(nullptr);
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return out;
    }
    do {
        page_pixels p;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
        uint32_t icc_len = 0;
        void *icc = nullptr;
        if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &icc_len, &icc) && icc)
            p.icc.assign(static_cast<uint8_t *>(icc), static_cast<uint8_t *>(icc) + icc_len);
        tmsize_t row = TIFFScanlineSize(t);
        p.rows.resize(size_t(row) * p.height);
        for (uint32_t y = 0; y < p.height; y++)
            if (TIFFReadScanline(t, p.rows.data() + size_t(y) * size_t(row), y, 0) != 1) {
                ADD_FAILURE() << path << ": page " << out.size() << " row " << y;
                break;
            }
        out.push_back(std::move(p));
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return out;
}

// The directory offsets of the chain, as libtiff walks it.
inline std::vector<uint32_t> chain(const std::string &path) {
    std::vector<uint32_t> out;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return out;
    do out.push_back(uint32_t(TIFFCurrentDirOffset(t)));
    while (TIFFReadDirectory(t));
    TIFFClose(t);
    return out;
}

// The page index this library finds at open (empty when it found none).
inline std::vector<uint32_t> lum_index(const std::string &path) {
    std::vector<uint32_t> out;
    int32_t format = 0, pages = 0;
    int d = lumopen(path.c_str(), 0, &format, &pages);
    if (d <= 0) {
        int32_t code = 0;
        lumopts(d, 0, LUM_OPT_ERROR, &code);
        ADD_FAILURE() << path << ": lumopen failed with " << code;
        return out;
    }
    lum::fct_entry *e = lum::fct_lookup(d);
    const lum::tiff_read_state *s = lum::tiff_of(e);
    if (s->page_index_pos) {
        out.push_back(uint32_t(s->ifd_pos));
        for (uint16_t p = 1; p < pages; p++) {
            uint64_t pos = 0;
            EXPECT_EQ(lum::page_list_get(e, p, &pos, 0), 0);
            out.push_back(uint32_t(pos));
        }
    }
    lumclose(d);
    return out;
}

// What libtiff decodes, for the given source pages (from 0) of a source.
inline std::vector<page_pixels> pick(const std::vector<page_pixels> &all,
                                     const std::vector<uint32_t> &pages) {
    std::vector<page_pixels> out;
    for (uint32_t p : pages) out.push_back(all.at(p));
    return out;
}

// Checks a multi-page file: its chain and this library's index agree.
inline void expect_index_agrees(const std::string &path) {
    std::vector<uint32_t> c = chain(path);
    std::vector<uint32_t> idx = lum_index(path);
    if (c.size() > 1) {
        EXPECT_EQ(idx, c) << path << ": index and chain differ";
    }
}

}  // namespace pages_test

#include "tiff/tiff_builder.h"
#include "test_files.h"

namespace pages_test {

// A file in the page-table shape: every page a TIFF stream of its own with
// offsets from its own header, then the table's chunks (capacity 10), its
// header and chunk directory, found through tag PageTable of page 0. Page k
// has `strips` strips of 4 rows when k is odd, else one strip.
struct page_table_fixture {
    tiff_test::bytes file;
    std::vector<tiff_test::bytes> streams;
};

inline tiff_test::bytes page_stream(bool big, uint32_t k, uint32_t strips, bool first,
                                    uint32_t *table_field) {
    tiff_test::tiff_file f(big);
    uint32_t w = page_width(k), n = k % 2 ? strips : 1, h = 4 * strips;
    std::vector<uint8_t> rows = page_rows(k, w, h);
    uint32_t per = uint32_t(rows.size() / n);
    std::vector<uint32_t> offsets, counts;
    for (uint32_t s = 0; s < n; s++) {
        offsets.push_back(f.blob(tiff_test::bytes(rows.begin() + s * per, rows.begin() + (s + 1) * per)));
        counts.push_back(per);
    }
    using namespace lum::tiff_tags;
    std::vector<tiff_test::ent> v = {f.sh(TAG_IMAGE_WIDTH, uint16_t(w)),
                                     f.sh(TAG_IMAGE_LENGTH, uint16_t(h)),
                                     f.sh(TAG_BITS_PER_SAMPLE, 1),
                                     f.sh(TAG_COMPRESSION, 1),
                                     f.sh(TAG_PHOTOMETRIC, 0),
                                     f.sh(TAG_SAMPLES_PER_PIXEL, 1),
                                     f.sh(TAG_ROWS_PER_STRIP, uint16_t(n == 1 ? h : 4)),
                                     f.ascii(TAG_PAGE_NAME, "page " + std::to_string(k + 1))};
    v.push_back(n == 1 ? f.lg(TAG_STRIP_OFFSETS, offsets[0]) : f.longs(TAG_STRIP_OFFSETS, offsets));
    v.push_back(n == 1 ? f.lg(TAG_STRIP_BYTE_COUNTS, counts[0])
                       : f.longs(TAG_STRIP_BYTE_COUNTS, counts));
    if (first) v.push_back(f.raw(TAG_PAGE_TABLE, 4, 1, 0));
    uint32_t at = f.dir(v);
    if (first) *table_field = f.value_field(at, TAG_PAGE_TABLE);
    return f.data();
}

// The streams laid out one after the other (page 0's first, holding tag
// PageTable at table_field), then the table.
inline page_table_fixture assemble_page_table(bool big, std::vector<tiff_test::bytes> streams,
                                              uint32_t table_field) {
    page_table_fixture out;
    tiff_test::entries x(big);
    uint32_t pages = uint32_t(streams.size());
    out.streams = streams;
    std::vector<uint32_t> heads;
    for (uint32_t k = 0; k < pages; k++) {
        while (out.file.size() % 4) out.file.push_back(0);
        heads.push_back(uint32_t(out.file.size()));
        out.file.insert(out.file.end(), streams[k].begin(), streams[k].end());
    }
    std::vector<std::pair<uint32_t, uint32_t>> chunks;
    for (uint32_t k = 0; k < pages; k += 10) {
        uint32_t n = std::min(10u, pages - k);
        chunks.push_back({uint32_t(out.file.size()), n});
        for (uint32_t i = k; i < k + n; i++) {
            x.put32(out.file, heads[i]);
            x.put32(out.file, uint32_t(out.streams[i].size()));
        }
    }
    uint32_t table = uint32_t(out.file.size());
    x.put32(out.file, 1);
    out.file.insert(out.file.end(), 28, 0);
    x.put32(out.file, 0);
    x.put32(out.file, pages);
    x.put32(out.file, uint32_t(chunks.size()));
    x.put32(out.file, 32);
    x.put32(out.file, 0);
    for (auto [pos, n] : chunks) {
        x.put32(out.file, pos);
        x.put32(out.file, n);
    }
    tiff_test::bytes v;
    x.put32(v, table);
    std::copy(v.begin(), v.end(), out.file.begin() + table_field);
    return out;
}

inline page_table_fixture build_page_table(bool big, uint32_t pages, uint32_t strips) {
    std::vector<tiff_test::bytes> streams;
    uint32_t field = 0;
    for (uint32_t k = 0; k < pages; k++) {
        uint32_t unused = 0;
        streams.push_back(page_stream(big, k, strips, k == 0, k == 0 ? &field : &unused));
    }
    return assemble_page_table(big, streams, field);
}

inline tiff_test::bytes page_table_file(bool big, uint32_t pages, uint32_t strips) {
    return build_page_table(big, pages, strips).file;
}

// The pixels of each page of a page-table fixture, each stream decoded on
// its own.
inline std::vector<page_pixels> decode_streams(const page_table_fixture &f,
                                               const lum_test::scratch_dir &dir) {
    std::vector<page_pixels> out;
    for (size_t k = 0; k < f.streams.size(); k++) {
        std::string p = dir.write("stream" + std::to_string(k) + ".tif", f.streams[k]);
        std::vector<page_pixels> one = decode(p);
        std::remove(p.c_str());
        if (one.size() != 1) ADD_FAILURE() << "stream " << k;
        else out.push_back(one[0]);
    }
    return out;
}

}  // namespace pages_test
