// PCX: run-length coding byte for byte, files written side by side, planes
// split, and rows whose coding passes the flush limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "formats/raster_edges.h"

namespace raster_test {
namespace {

TEST(PcxRunLength, CodesRowsByteForByte) {
    struct {
        const char *name;
        bytes row, coded;
    } cases[] = {
        {"5 5 5 7", {5, 5, 5, 7}, {0xC2, 5, 5, 7}},
        {"single 0xC5", {0xC5}, {0xC1, 0xC5}},
        {"single 0xC0", {0xC0}, {0xC1, 0xC0}},
        {"single 0xBF", {0xBF}, {0xBF}},
        {"64 zeros", bytes(64, 0), {0xFF, 0, 0}},
        {"65 zeros", bytes(65, 0), {0xFF, 0, 0xC1, 0, 0}},
        {"two equal", {9, 9}, {0xC1, 9, 9}},
        {"two 0xFF", {0xFF, 0xFF}, {0xC1, 0xFF, 0xC1, 0xFF}},
        {"128 x 0xC3", bytes(128, 0xC3), {0xFF, 0xC3, 0xFF, 0xC3, 0xC1, 0xC3, 0xC1, 0xC3}},
        {"alternating", {1, 2, 1, 2}, {1, 2, 1, 2}},
        {"empty", {}, {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pack(c.row), c.coded);
    }
}

// The rules as stated, one position at a time, against the coder on rows of
// every length up to 300 with runs of every length and values on both sides
// of 0xC0.
bytes pack_by_the_rules(const bytes &row) {
    bytes out;
    size_t i = 0;
    while (i < row.size()) {
        size_t n = 0;
        while (n < 63 && i + 1 + n < row.size() && row[i + 1 + n] == row[i]) n++;
        if (n >= 1) {
            out.push_back(uint8_t(0xC0 | n));
            out.push_back(row[i]);
            i += n;
        } else if ((row[i] & 0xC0) == 0xC0) {
            out.push_back(0xC1);
            out.push_back(row[i++]);
        } else {
            out.push_back(row[i++]);
        }
    }
    return out;
}

TEST(PcxRunLength, AgreesWithTheRulesOnManyRows) {
    uint32_t seed = 99;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    for (int trial = 0; trial < 3000; trial++) {
        bytes row;
        const size_t length = next() % 300;
        while (row.size() < length) {
            const uint8_t v = uint8_t(next() % 3 == 0 ? 0xC0 + next() % 64 : next() % 8);
            const size_t runs[] = {1, 1, 2, 3, 8, 9, 63, 64, 65, 127, 128, 200};
            const size_t k = runs[next() % 12];
            for (size_t j = 0; j < k && row.size() < length; j++) row.push_back(v);
        }
        ASSERT_EQ(pack(row), pack_by_the_rules(row)) << "trial " << trial;
    }
}

// lumwrite's count is rows x bytes per line, whatever a source row holds
// (three bytes a pixel at 24 bits). Rows past the header's height are
// refused, in one call or over several, and nothing of them is coded: the
// page's codes give exactly its rows, then its trailer. A PCX file's next
// image takes a whole height again.
TEST_F(RasterEdges, CodedRowsStopAtTheHeadersHeight) {
    struct height_case {
        const char *name;
        int32_t format;
        uint32_t bits, width, height;
        std::vector<uint32_t> calls;  // rows per call; the page ends after them
        int refused;                  // the call refused, or -1
    };
    const height_case cases[] = {
        {"24 bits, the source's bytes taken for rows", LUM_FORMAT_PCX, 24, 9, 5, {15}, 0},
        {"24 bits over two calls", LUM_FORMAT_DCX, 24, 9, 5, {3, 3}, 1},
        {"4 bits, one row too many", LUM_FORMAT_DCX, 4, 9, 3, {4}, 0},
        {"8 bits, the height in two calls", LUM_FORMAT_PCX, 8, 8, 4, {1, 3}, -1},
        {"1 bit, the height in one call", LUM_FORMAT_DCX, 1, 16, 4, {4}, -1},
    };
    bytes palette(768, 0x5A);
    for (const height_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::to_string(&c - cases) + (c.format == LUM_FORMAT_PCX ? ".pcx" : ".dcx");
        int d = create(name, c.format);
        for (int image = 0; image < (c.format == LUM_FORMAT_PCX ? 2 : 1); image++) {
            image_info info = page(c.width, c.height, c.bits, reinterpret_cast<uint16_t *>(palette.data()));
            ASSERT_EQ(lumputi(d, 1, &info, nullptr), 0);
            const uint32_t bpl = info.aux_flags & 0xFFFF;
            const uint32_t source = c.bits == 24 ? 3 * c.width : c.bits == 4 ? std::max((c.width + 1) / 2, bpl) : bpl;
            uint32_t in = 0;
            std::vector<uint32_t> calls = image == 0 ? c.calls : std::vector<uint32_t>{c.height};
            for (size_t k = 0; k < calls.size(); k++) {
                const bytes rows(size_t(calls[k]) * source, uint8_t(0x21 + k));
                const bool last = in + calls[k] == c.height;
                errno = 0;
                const int32_t n = lumwrite(d, rows.data(), calls[k] * bpl, 1, last ? 1 : 0);
                if (image == 0 && int(k) == c.refused) {
                    EXPECT_EQ(n, -1);
                    EXPECT_EQ(errno, LUM_E_BYTE_COUNT);
                    calls.push_back(c.height - in);  // the rows that fit, to end the page
                    continue;
                }
                ASSERT_GT(n, 0) << errno;
                in += calls[k];
            }
            ASSERT_EQ(in, c.height);
        }
        ASSERT_EQ(lumclose(d), 0);
        int32_t format = 0, pages = 0;
        d = lumopen(dir_.file(name).c_str(), 0, &format, &pages);
        ASSERT_GT(d, 0);
        image_info info{};
        size_info sizes{};
        ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
        const bytes stored = read_stored(d, 1, sizes.stored_bytes);
        EXPECT_EQ(lumclose(d), 0);
        // Decoded, the codes give the rows and end with them.
        const uint64_t want = uint64_t(c.height) * (info.aux_flags & 0xFFFF);  // bytes a row over all planes
        uint64_t given = 0;
        size_t i = 0;
        while (i < stored.size() && given < want) {
            given += (stored[i] & 0xC0) == 0xC0 ? stored[i] & 0x3F : 1;
            i += (stored[i] & 0xC0) == 0xC0 ? 2 : 1;
        }
        EXPECT_EQ(given, want);
        EXPECT_EQ(stored.size() - i, c.bits == 8 ? 769u : 0u);
    }
}

// The format's own examples, through the calls: an 8-bit page in one last call
// ends with the palette trailer, and the next file starts its data at 128.
TEST_F(RasterEdges, EightBitPcxEndsWithItsPaletteAndTheNextFileStartsAt128) {
    bytes palette(768);
    for (size_t i = 0; i < palette.size(); i++) palette[i] = uint8_t(i * 7);
    for (const char *name : {"a.pcx", "b.pcx"}) {
        SCOPED_TRACE(name);
        int d = create(name, LUM_FORMAT_PCX);
        image_info info = page(64, 1, 8, reinterpret_cast<uint16_t *>(palette.data()));
        ASSERT_EQ(lumputi(d, 1, &info, nullptr), 0);
        EXPECT_EQ(info.rows_per_strip & 0xFFFF, 128u);
        EXPECT_EQ(info.aux_flags & 0xFFFF, 64u);
        bytes row(64, 0);
        EXPECT_EQ(lumwrite(d, row.data(), 64, 1, 1), 3 + 769);
        ASSERT_EQ(lumclose(d), 0);
        bytes file = lum_test::read_all(dir_.file(name));
        ASSERT_EQ(file.size(), 128u + 3 + 769);
        EXPECT_EQ(bytes(file.begin() + 128, file.begin() + 131), (bytes{0xFF, 0, 0}));
        EXPECT_EQ(file[131], 0x0C);
        EXPECT_TRUE(std::equal(palette.begin(), palette.end(), file.begin() + 132));
        EXPECT_EQ(file[1], 5);
        EXPECT_EQ(file[65], 1);
    }
}

// Two PCX files in progress at once, and one left without its last call:
// each descriptor writes at its own position.
TEST_F(RasterEdges, InterleavedPcxFilesStayApart) {
    REQUIRE_TOOL("/usr/bin/pcxtoppm");
    int a = create("a.pcx", LUM_FORMAT_PCX);
    int b = create("b.pcx", LUM_FORMAT_PCX);
    int c = create("c.pcx", LUM_FORMAT_PCX);
    image_info ia = page(16, 4, 1), ib = page(8, 6, 1), ic = page(8, 1, 1);
    ASSERT_EQ(lumputi(c, 1, &ic, nullptr), 0);
    uint8_t x = 0x81;
    ASSERT_GT(lumwrite(c, &x, 1, 1, 0), 0);  // never finished
    ASSERT_EQ(lumputi(a, 1, &ia, nullptr), 0);
    ASSERT_EQ(lumputi(b, 1, &ib, nullptr), 0);
    const uint8_t ra[] = {0xF0, 0x0F, 0xFF, 0x00}, rb[] = {0x55, 0xAA, 0x01};
    for (int k = 0; k < 2; k++) {
        ASSERT_GT(lumwrite(a, ra, 4, 1, k == 1), 0);
        ASSERT_GT(lumwrite(b, rb, 3, 1, k == 1), 0);
    }
    EXPECT_EQ(lumclose(a), 0);
    EXPECT_EQ(lumclose(b), 0);
    EXPECT_EQ(lumclose(c), 0);
    for (auto [name, rows, w, h] : {std::tuple{"a.pcx", bytes(ra, ra + 4), 16u, 4u}, std::tuple{"b.pcx", bytes(rb, rb + 3), 8u, 6u}}) {
        SCOPED_TRACE(name);
        rgb_image got;
        ASSERT_EQ(decode(decoder::netpbm, dir_.path(), dir_.file(name), 0, &got), "");
        ASSERT_EQ(got.width, w);
        ASSERT_EQ(got.height, h);
        const uint32_t bpl = (w + 7) / 8;
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t px = 0; px < w; px++) {
                const uint8_t byte = rows[(y * bpl + px / 8) % rows.size()];
                EXPECT_EQ(got.rgb[(y * w + px) * 3], (byte & (0x80 >> (px % 8))) ? 255 : 0) << y << "," << px;
            }
    }
}

TEST_F(RasterEdges, FourBitPcxSplitsPlanes) {
    bytes palette(48);
    int d = create("p4.pcx", LUM_FORMAT_PCX);
    image_info info = page(10, 3, 4, reinterpret_cast<uint16_t *>(palette.data()));
    ASSERT_EQ(lumputi(d, 1, &info, nullptr), 0);
    EXPECT_EQ(info.aux_flags & 0xFFFF, 2u);
    // Five source bytes a row, count 6 for three rows: pixel j has value j.
    bytes src;
    for (int r = 0; r < 3; r++) src.insert(src.end(), {0x01, 0x23, 0x45, 0x67, 0x89});
    EXPECT_GT(lumwrite(d, src.data(), 6, 1, 1), 0);
    ASSERT_EQ(lumclose(d), 0);
    bytes file = lum_test::read_all(dir_.file("p4.pcx"));
    EXPECT_EQ(file[65], 4);
    EXPECT_EQ(file[3], 1);
    // Plane p of values 0..9 (bits 0x80 >> j): p0 = 1,3,5,7,9; p1 = 2,3,6,7;
    // p2 = 4..7; p3 = 8, 9.
    const bytes row = {0x55, 0x40, 0x33, 0x00, 0x0F, 0x00, 0x00, 0xC1, 0xC0};
    bytes want;
    for (int r = 0; r < 3; r++) want.insert(want.end(), row.begin(), row.end());
    EXPECT_EQ(bytes(file.begin() + 128, file.end()), want);
}

// A long row whose coded form passes the 65534-byte flush limit is written
// in pieces, not refused.
TEST_F(RasterEdges, LargeCallsFlushInPieces) {
    int d = create("wide.pcx", LUM_FORMAT_PCX);
    bytes palette(768);
    image_info info = page(60000, 3, 8, reinterpret_cast<uint16_t *>(palette.data()));
    ASSERT_EQ(lumputi(d, 1, &info, nullptr), 0);
    bytes rows(3 * 60000);
    for (size_t i = 0; i < rows.size(); i++) rows[i] = uint8_t(0xC0 | (i % 2));  // codes to twice its size
    EXPECT_EQ(lumwrite(d, rows.data(), uint32_t(rows.size()), 1, 1), int32_t(2 * rows.size() + 769));
    ASSERT_EQ(lumclose(d), 0);
    bytes file = lum_test::read_all(dir_.file("wide.pcx"));
    ASSERT_EQ(file.size(), 128 + 2 * rows.size() + 769);
    EXPECT_EQ(bytes(file.begin() + 128, file.begin() + 132), (bytes{0xC1, 0xC0, 0xC1, 0xC1}));
    EXPECT_EQ(file[128 + 2 * rows.size()], 0x0C);
}

}  // namespace
}  // namespace raster_test
