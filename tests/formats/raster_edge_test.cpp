// Run-length coding byte for byte, files written side by side, the refusals
// of values the formats hold in 16 bits, headers cut short, and the made-up
// palettes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "formats/raster.h"
#include "formats/raster_files.h"
#include "platform/io.h"

namespace raster_test {
namespace {

bytes pack(const bytes &row) {
    bytes out(2 * row.size() + 2);
    out.resize(lum::pcx_pack_row(row.data(), uint32_t(row.size()), out.data()));
    return out;
}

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

class RasterEdges : public RasterTest {
protected:
    int create(const std::string &name, int32_t format) {
        int d = lumcreat(dir_.file(name).c_str(), &format);
        EXPECT_GT(d, 0);
        return d;
    }
    static image_info page(uint32_t w, uint32_t h, uint32_t bits, uint16_t *palette = nullptr) {
        image_info i{};
        i.width = w;
        i.height = h;
        i.samples_per_pixel = bits == 24 ? 3 : 1;
        i.bits_per_sample[0] = i.bits_per_sample[1] = i.bits_per_sample[2] = bits == 24 ? 8 : bits;
        i.colour.palette.colormap_buf = palette;
        return i;
    }
    static int code(int d) {
        int32_t c = 0;
        lumopts(d, 0, LUM_OPT_ERROR, &c);
        return c;
    }
};

// The spec's own examples, through the calls: an 8-bit page in one last call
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

TEST_F(RasterEdges, BmpBlocksFillFromTheEnd) {
    int d = create("h.bmp", LUM_FORMAT_BMP);
    image_info info = page(32, 100, 8);
    bytes palette(1024);
    info.colour.palette.colormap_buf = reinterpret_cast<uint16_t *>(palette.data());
    info.colour.palette.colormap_bytes = 1024;
    info.x_res_num = info.y_res_num = 200;
    info.x_res_den = 0;  // read as 1
    info.y_res_den = 1;
    ASSERT_EQ(lumputi(d, 1, &info, nullptr), 0);
    EXPECT_EQ(info.strip_count, 54u + 1024);
    EXPECT_EQ(info.rows_per_strip & 0xFFFF, 32u);
    bytes first(60 * 32, 1), second(40 * 32, 2);
    EXPECT_EQ(lumwrite(d, first.data(), uint32_t(first.size()), 1, 0), int32_t(first.size()));
    EXPECT_EQ(lumwrite(d, second.data(), uint32_t(second.size()), 1, 1), int32_t(second.size()));
    ASSERT_EQ(lumclose(d), 0);
    bytes file = lum_test::read_all(dir_.file("h.bmp"));
    ASSERT_EQ(file.size(), 54u + 1024 + 3200);
    const size_t data = 54 + 1024;
    EXPECT_EQ(file[data + 40 * 32], 1);      // file row 40: the first call's first row
    EXPECT_EQ(file[data + 39 * 32 + 31], 2); // file rows 0 to 39: the second call
    EXPECT_EQ(file[data], 2);
    EXPECT_EQ(file[38] | file[39] << 8, 200 * 39);
    EXPECT_EQ(file[42] | file[43] << 8, 200 * 39);
    EXPECT_EQ(file[46], 1024 / 4 % 256);
}

// Values the formats keep in 16 bits, and calls that would land outside the
// page, are refused with a code; nothing wraps.
TEST_F(RasterEdges, SixteenBitFieldsAreRefused) {
    bytes palette(1024);
    auto *pal = reinterpret_cast<uint16_t *>(palette.data());
    struct {
        const char *name;
        int32_t format;
        image_info info;
        uint16_t page;
        int code;
    } cases[] = {
        {"BMP row of 32768 bytes", LUM_FORMAT_BMP, page(32768, 2, 8), 1, LUM_E_UNSUPPORTED_IMAGE},
        {"BMP 24-bit row above 0x7FFC", LUM_FORMAT_BMP, page(10923, 2, 24), 1, LUM_E_UNSUPPORTED_IMAGE},
        {"BMP width 0", LUM_FORMAT_BMP, page(0, 2, 8), 1, LUM_E_UNSUPPORTED_IMAGE},
        {"PCX width 65536", LUM_FORMAT_PCX, page(65536, 2, 1), 1, LUM_E_UNSUPPORTED_IMAGE},
        {"PCX height 65536", LUM_FORMAT_PCX, page(8, 65536, 1), 1, LUM_E_UNSUPPORTED_IMAGE},
        {"PCX width 0", LUM_FORMAT_PCX, page(0, 1, 1), 1, LUM_E_UNSUPPORTED_IMAGE},
        {"PCX 16 bits", LUM_FORMAT_PCX, page(8, 1, 16), 1, LUM_E_UNSUPPORTED_IMAGE},
        {"PCX 8 bits without palette", LUM_FORMAT_PCX, page(8, 1, 8), 1, EINVAL},
        {"DCX page 1025", LUM_FORMAT_DCX, page(8, 1, 1), 1025, LUM_E_PAGE_RANGE},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.format == LUM_FORMAT_BMP && c.info.width == 32768) {
            c.info.colour.palette.colormap_buf = pal;
            c.info.colour.palette.colormap_bytes = 1024;
        }
        int d = create(std::string(c.name).substr(0, 3) + std::to_string(&c - cases), c.format);
        errno = 0;
        EXPECT_EQ(lumputi(d, c.page, &c.info, nullptr), -1);
        EXPECT_EQ(errno, c.code);
        EXPECT_EQ(code(d), c.code);
        EXPECT_EQ(lumclose(d), 0);
    }
    // A DCX of exactly 1024 pages takes the last one.
    int d = create("full.dcx", LUM_FORMAT_DCX);
    image_info info = page(8, 1, 1);
    EXPECT_EQ(lumputi(d, 1024, &info, nullptr), 0);
    uint8_t row = 0xAA;
    EXPECT_GT(lumwrite(d, &row, 1, 1024, 1), 0);
    EXPECT_EQ(lumclose(d), 0);
    bytes file = lum_test::read_all(dir_.file("full.dcx"));
    EXPECT_EQ(file[4 + 4 * 1023] | file[5 + 4 * 1023] << 8, 4100);

    // BMP rows beyond the height or a partial row would overwrite what was
    // written; a count below bytes per line gives no rows at all.
    d = create("over.bmp", LUM_FORMAT_BMP);
    info = page(32, 2, 8);
    ASSERT_EQ(lumputi(d, 1, &info, nullptr), 0);
    bytes rows(3 * 32);
    errno = 0;
    EXPECT_EQ(lumwrite(d, rows.data(), 96, 1, 1), -1);
    EXPECT_EQ(errno, LUM_E_BYTE_COUNT);
    EXPECT_EQ(lumwrite(d, rows.data(), 33, 1, 1), -1);
    EXPECT_EQ(errno, LUM_E_BYTE_COUNT);
    EXPECT_EQ(lumwrite(d, rows.data(), 64, 1, 1), 64);  // the page still takes its rows
    EXPECT_EQ(lumclose(d), 0);
    d = create("short.pcx", LUM_FORMAT_PCX);
    info = page(24, 2, 24);
    ASSERT_EQ(lumputi(d, 1, &info, nullptr), 0);
    errno = 0;
    EXPECT_EQ(lumwrite(d, rows.data(), 23, 1, 1), -1);
    EXPECT_EQ(errno, LUM_E_BYTE_COUNT);
    EXPECT_EQ(lumclose(d), 0);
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

struct bad_file {
    const char *name;
    bytes content;
    int code;
};

bytes jfif_with(const bytes &segments) {
    bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    b.insert(b.end(), segments.begin(), segments.end());
    return b;
}

bytes sof(uint8_t code, uint16_t length) {
    bytes b = {0xFF, code, uint8_t(length >> 8), uint8_t(length), 8, 0, 5, 0, 7, 1, 1, 0x11, 0};
    b.resize(2 + length, 0);
    return b;
}

bytes gif(const bytes &after_screen, uint8_t flags = 0) {
    bytes b = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 3, 0, flags, 0, 0};
    b.insert(b.end(), after_screen.begin(), after_screen.end());
    return b;
}

// Headers cut short or out of range fail with a code and never read past
// what was read; every failure leaves the descriptor usable.
TEST_F(RasterEdges, BrokenHeadersFailWithACode) {
    bytes sos = {0xFF, 0xDA, 0, 2, 0x12};
    bytes pcx_short = {0x0A, 5, 1, 8, 0, 0};
    bytes bmp_far = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x80, 0, 0, 40, 0, 0, 0};
    bmp_far.resize(70000, 0);
    bytes bmp_past = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0, 0, 40, 0, 0, 0};
    bytes tga_past = {0, 1, 1, 0, 0, 0x10, 0, 24};  // a 256-entry map in a tiny file
    tga_past.resize(20, 0);
    bytes frame_long = sof(0xC0, 2 + 777);
    frame_long.insert(frame_long.end(), sos.begin(), sos.end());
    bytes progressive = sof(0xC2, 11);
    progressive.insert(progressive.end(), sos.begin(), sos.end());
    const bad_file cases[] = {
        {"JFIF frame longer than its buffer", jfif_with(frame_long), LUM_E_UNSUPPORTED_IMAGE},
        {"JFIF progressive", jfif_with(progressive), LUM_E_UNSUPPORTED_IMAGE},
        {"JFIF without a frame", jfif_with({0xFF, 0xFE, 0, 4, 'h', 'i'}), LUM_E_BYTE_COUNT},
        {"JFIF scan before the frame", jfif_with(sos), LUM_E_UNSUPPORTED_IMAGE},
        {"GIF block of neither kind", gif({0x3B}), LUM_E_UNSUPPORTED_IMAGE},
        {"GIF ending in an extension", gif({0x21, 0xF9, 4, 1, 2}), LUM_E_BYTE_COUNT},
        {"GIF table cut short", gif({1, 2, 3}, 0x87), LUM_E_BYTE_COUNT},
        {"PCX shorter than its header", pcx_short, LUM_E_BYTE_COUNT},
        {"BMP data at 32768", bmp_far, LUM_E_UNSUPPORTED_IMAGE},
        {"BMP data past the end", bmp_past, LUM_E_BYTE_COUNT},
        {"TGA map past the end", tga_past, LUM_E_BYTE_COUNT},
    };
    for (const bad_file &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.write("bad", c.content);
        int32_t format = 0, pages = 0;
        int d = lumopen(path.c_str(), 0, &format, &pages);
        ASSERT_GT(d, 0);
        image_info info{};
        size_info sizes{};
        errno = 0;
        EXPECT_EQ(lumgeti(d, 1, &info, &sizes), -1);
        EXPECT_EQ(errno, c.code);
        uint8_t byte;
        int32_t remaining;
        EXPECT_EQ(lumread(d, &byte, 0, 1, &remaining, 1), -1) << "no page is current after a failure";
        EXPECT_EQ(lumclose(d), 0);
    }
}

// A BMP that ends inside the header fields read is cut short, whatever
// offsets the bytes it has name; an OS/2 header needs only its own 26 bytes.
TEST_F(RasterEdges, BmpEndingInsideItsHeader) {
    bytes os2 = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 12, 0, 0, 0, 8, 0, 2, 0, 1, 0, 1, 0};
    os2.insert(os2.end(), {0, 0, 0, 255, 255, 255, 0xF0, 0, 0, 0, 0x0F, 0, 0, 0});
    bytes windows_cut = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0, 40, 0, 0, 0,
                         8, 0, 0, 0, 2, 0, 0, 0, 1, 0, 1, 0};
    const bad_file cases[] = {
        {"inside the file header", {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}, LUM_E_BYTE_COUNT},
        {"inside the information header", windows_cut, LUM_E_BYTE_COUNT},
        {"OS/2 header, whole", os2, 0},
    };
    for (const bad_file &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.write("cut.bmp", c.content);
        int d = lumopen(path.c_str(), 0, nullptr, nullptr);
        ASSERT_GT(d, 0);
        image_info info{};
        size_info sizes{};
        errno = 0;
        EXPECT_EQ(lumgeti(d, 1, &info, &sizes), c.code ? -1 : 0);
        EXPECT_EQ(errno, c.code);
        if (c.code == 0) {
            EXPECT_EQ(info.width, 8u);
            EXPECT_EQ(info.height, 2u);
            EXPECT_EQ(sizes.stored_bytes, 8u);
        }
        EXPECT_EQ(lumclose(d), 0);
    }
}

// What lumgtdata makes up where a file holds no palette.
TEST_F(RasterEdges, MadeUpPalettes) {
    auto fetch = [&](const bytes &content, image_info *tweak, bytes *out) {
        const std::string path = dir_.write("pal", content);
        int d = lumopen(path.c_str(), 0, nullptr, nullptr);
        ASSERT_GT(d, 0);
        image_info info{};
        size_info sizes{};
        ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
        if (tweak) {
            info.max_strip_bytes = tweak->max_strip_bytes;
            info.strip_count = tweak->strip_count;
        }
        out->assign(info.colour.palette.colormap_bytes, 0xEE);
        info.colour.palette.colormap_buf = reinterpret_cast<uint16_t *>(out->data());
        ASSERT_EQ(lumgtdata(d, &info), 0);
        EXPECT_EQ(lumclose(d), 0);
    };
    auto ramp = [](uint32_t n) {
        bytes b;
        for (uint32_t i = 0; i < n; i++) b.insert(b.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
        return b;
    };
    bytes got;
    // GIF without any colour table: a ramp of the screen's size.
    bytes g = gif({0x2C, 0, 0, 0, 0, 4, 0, 3, 0, 0, 2, 1, 0, 0x3B}, 0x02);
    fetch(g, nullptr, &got);
    EXPECT_EQ(got, ramp(8));
    // TGA 8-bit grey: 768 bytes of ramp.
    bytes t = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 8, 0, 1, 2, 3, 4};
    fetch(t, nullptr, &got);
    EXPECT_EQ(got, ramp(256));
    // PCX version 3 of 16 colours: palette B with 4 planes, A with 3.
    for (uint8_t planes : {4, 3}) {
        bytes p(130, 0);
        p[0] = 0x0A, p[1] = 3, p[2] = 1, p[3] = 1, p[65] = planes, p[66] = 1;
        fetch(p, nullptr, &got);
        EXPECT_EQ(got, bytes(lum::builtin_palette(planes == 3), lum::builtin_palette(planes == 3) + 48));
    }
    const uint8_t *b = lum::builtin_palette(false);
    EXPECT_EQ(bytes(b + 3, b + 6), (bytes{0, 0, 128}));
    EXPECT_EQ(bytes(b + 27, b + 30), (bytes{0, 0, 255}));
    const uint8_t *a = lum::builtin_palette(true);
    EXPECT_EQ(bytes(a + 3, a + 6), (bytes{128, 0, 0}));
    // BMP record naming offset 0: a ramp of size / 3 entries.
    bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54 + 64, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 4, 0};
    bmp.resize(54 + 64 + 4, 0);
    image_info tweak{};
    tweak.max_strip_bytes = 48;  // offset 0 in the high half
    fetch(bmp, &tweak, &got);
    bytes want = ramp(16);
    want.resize(64, 0xEE);
    EXPECT_EQ(got, want);
}

TEST_F(RasterEdges, JfxxSegmentIsLeftOutOfTheHeader) {
    bytes jfxx = {0xFF, 0xE0, 0, 10, 'J', 'F', 'X', 'X', 0, 0x10, 1, 2};
    bytes frame = sof(0xC0, 11);
    bytes body = jfxx;
    body.insert(body.end(), frame.begin(), frame.end());
    body.insert(body.end(), {0xFF, 0xDA, 0, 2, 0x77, 0x88});
    const bytes file = jfif_with(body);
    const std::string path = dir_.write("x.jpg", file);
    int d = lumopen(path.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(d, 0);
    image_info info{};
    size_info sizes{};
    ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
    const jpeg_info *j = info.compression_param.jpeg;
    ASSERT_NE(j, nullptr);
    const uint32_t scan = uint32_t(20 + jfxx.size() + frame.size());
    EXPECT_EQ(j->restart_interval, scan);
    EXPECT_EQ(j->header_length, 20 + (scan - (20 + jfxx.size())));
    bytes header(j->header, j->header + j->header_length);
    bytes want(file.begin(), file.begin() + 20);
    want.insert(want.end(), frame.begin(), frame.end());
    EXPECT_EQ(header, want);
    EXPECT_EQ(info.width, 7u);
    EXPECT_EQ(info.height, 5u);
    EXPECT_EQ(info.image_type, uint32_t(LUM_TYPE_GRAY_WHITE));
    EXPECT_EQ(info.res_unit, 1u);  // units 0: no unit, 200 each way
    EXPECT_EQ(info.x_res_num, 200u);
    EXPECT_EQ(sizes.stored_bytes, 6u);
    EXPECT_EQ(lumclose(d), 0);
}

}  // namespace
}  // namespace raster_test

namespace raster_test {
namespace {

bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes bmp_header(uint32_t header_size, uint16_t bits, uint32_t compression, uint32_t colours_used, uint32_t data) {
    bytes h = cat({{'B', 'M'}, le32(0), le32(0), le32(data), le32(header_size)});
    if (header_size == 12) h = cat({h, le16(8), le16(4), le16(1), le16(bits)});
    else h = cat({h, le32(8), le32(4), le16(1), le16(bits), le32(compression), le32(0), le32(3900), le32(7800), le32(colours_used), le32(0)});
    h.resize(data + 64, 0x11);
    return h;
}

bytes pcx_header(uint8_t version, uint8_t bits, uint8_t planes, uint16_t bpl, size_t file_size) {
    bytes h(128, 0);
    h[0] = 0x0A, h[1] = version, h[2] = 1, h[3] = bits, h[65] = planes;
    h[8] = 9, h[10] = 2;  // 10 x 3
    h[66] = uint8_t(bpl);
    h.resize(file_size, 0x33);
    return h;
}

bytes tga_header(uint8_t id_length, uint8_t map_type, uint8_t kind, uint16_t first, uint16_t length, uint8_t entry_bits,
                 uint8_t depth) {
    bytes h = cat({{id_length, map_type, kind}, le16(first), le16(length), {entry_bits}, le16(0), le16(0), le16(5), le16(4),
                   {depth, 0x20}});
    h.resize(18 + id_length + length * ((entry_bits + 7) / 8) + 40, 0x44);
    return h;
}

struct field_case {
    const char *name;
    bytes file;
    int code;  // of lumgeti
    uint32_t image_type, bits, palette_bytes, palette_offset, data_offset, stored;
};

// The fields each reader sets, on small headers made here.
TEST_F(RasterTest, HeaderFieldsOfEachFormat) {
    const field_case cases[] = {
        {"BMP 8 bits, colours used 0", bmp_header(40, 8, 0, 0, 54 + 1024), 0, 7, 8, 1024, 54, 54 + 1024, 64},
        {"BMP 8 bits, 20 colours used", bmp_header(40, 8, 1, 20, 54 + 80), 0, 7, 8, 80, 54, 54 + 80, 64},
        {"BMP OS/2 8 bits", bmp_header(12, 8, 0, 0, 26 + 768), 0, 7, 8, 768, 26, 26 + 768, 64},
        {"BMP 4 bits, RLE4", bmp_header(40, 4, 2, 0, 54 + 64), 0, 7, 4, 64, 54, 54 + 64, 64},
        {"BMP 4 bits, RLE8 refused", bmp_header(40, 4, 1, 0, 54 + 64), LUM_E_UNSUPPORTED_IMAGE, 0, 0, 0, 0, 0, 0},
        {"BMP 24 bits, RLE refused", bmp_header(40, 24, 1, 0, 54), LUM_E_UNSUPPORTED_IMAGE, 0, 0, 0, 0, 0, 0},
        {"BMP version 5 header: palette after it", bmp_header(124, 8, 0, 2, 138 + 8), 0, 7, 8, 8, 138, 146, 64},
        {"PCX version 3, 16 colours", pcx_header(3, 1, 4, 2, 200), 0, 7, 4, 48, 0, 128, 72},
        {"PCX version 2, 16 colours", pcx_header(2, 1, 4, 2, 200), 0, 7, 4, 48, 16, 128, 72},
        {"PCX version 0, 2 bits raised to 4", pcx_header(0, 2, 1, 3, 200), 0, 7, 4, 48, 16, 128, 72},
        {"PCX version 5, 8 bits", pcx_header(5, 8, 1, 10, 1000), 0, 7, 8, 768, 1000 - 768, 128, 872},
        {"PCX 8 bits without room for the palette", pcx_header(5, 8, 1, 10, 500), LUM_E_BYTE_COUNT, 0, 0, 0, 0, 0, 0},
        {"PCX 24 bits", pcx_header(5, 8, 3, 10, 300), 0, 8, 8, 0, 300, 128, 172},
        {"PCX 1 bit", pcx_header(5, 1, 1, 2, 300), 0, 10, 1, 0, 300, 128, 172},
        {"TGA map from index 16, 32 entries of 24 bits", tga_header(0, 1, 1, 16, 32, 24, 8), 0, 7, 8, 96, 18, 18 + 96, 40},
        {"TGA map of 16-bit entries", tga_header(3, 1, 9, 0, 10, 16, 8), 0, 7, 8, 20, 21, 21 + 20, 40},
        {"TGA map of 32-bit entries", tga_header(0, 1, 1, 0, 10, 32, 8), 0, 7, 8, 40, 18, 18 + 40, 40},
        {"TGA image ID of 200 bytes", tga_header(200, 0, 2, 0, 0, 0, 24), 0, 8, 8, 0, 0, 218, 40},
        {"TGA 1 bit", tga_header(0, 0, 3, 0, 0, 0, 1), 0, 9, 1, 0, 0, 18, 40},
    };
    for (const field_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.write("f", c.file);
        int d = lumopen(path.c_str(), 0, nullptr, nullptr);
        ASSERT_GT(d, 0);
        image_info info{};
        size_info sizes{};
        errno = 0;
        const int result = lumgeti(d, 1, &info, &sizes);
        if (c.code) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(errno, c.code);
            EXPECT_EQ(lumclose(d), 0);
            continue;
        }
        ASSERT_EQ(result, 0) << errno;
        EXPECT_EQ(info.image_type, c.image_type);
        EXPECT_EQ(info.bits_per_sample[0], c.bits);
        EXPECT_EQ(sizes.stored_bytes, c.stored);
        if (c.image_type == LUM_TYPE_PALETTE) {
            EXPECT_EQ(info.colour.palette.colormap_bytes, c.palette_bytes);
        }
        switch (info.file_format) {
        case LUM_FORMAT_BMP:
            EXPECT_EQ(info.max_strip_bytes, c.palette_bytes | c.palette_offset << 16);
            EXPECT_EQ(info.strip_count, c.data_offset);
            // 3900 and 7800 pixels per metre; an OS/2 header has none.
            EXPECT_EQ(info.x_res_num, c.file[14] == 12 ? 0u : 100u);
            EXPECT_EQ(info.y_res_num, c.file[14] == 12 ? 0u : 200u);
            break;
        case LUM_FORMAT_PCX:
            EXPECT_EQ(info.max_strip_bytes, c.palette_bytes);
            EXPECT_EQ(info.strip_count, c.palette_offset);
            EXPECT_EQ(info.rows_per_strip & 0xFFFF, c.data_offset);
            EXPECT_EQ(info.width, 10u);
            EXPECT_EQ(info.height, 3u);
            EXPECT_EQ(info.aux_flags, uint32_t(c.file[65]) * c.file[66]);
            break;
        case LUM_FORMAT_TGA:
            EXPECT_EQ(info.max_strip_bytes, c.palette_bytes);
            EXPECT_EQ(info.strip_count, c.palette_offset);
            EXPECT_EQ(info.rows_per_strip, c.data_offset);
            EXPECT_EQ(info.width, 5u);
            EXPECT_EQ(info.height, 4u);
            EXPECT_EQ(info.aux_flags & 0xFF, c.file[2]);
            break;
        default:
            ADD_FAILURE() << "format " << info.file_format;
        }
        // The stored data is the file from the data offset on.
        bytes want(c.file.begin() + c.data_offset, c.file.end());
        EXPECT_EQ(read_stored(d, 1, sizes.stored_bytes, 7), want);
        EXPECT_EQ(lumclose(d), 0);
    }
}

// lumread of a BMP page reports start as what remains; the others what lies
// beyond the bytes read.
TEST_F(RasterTest, WhatRemainsAfterARead) {
    const std::string bmp = dir_.write("r.bmp", bmp_header(40, 24, 0, 0, 54));
    const std::string pcx = dir_.write("r.pcx", pcx_header(5, 1, 1, 2, 600));
    for (auto [path, remaining_after_10_at_400] : {std::pair{bmp, 400}, std::pair{pcx, 472 - 410}}) {
        int d = lumopen(path.c_str(), 0, nullptr, nullptr);
        ASSERT_GT(d, 0);
        image_info info{};
        size_info sizes{};
        ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
        uint8_t buf[10];
        int32_t remaining = 0;
        const uint32_t start = std::min<uint32_t>(400, sizes.stored_bytes - 10);
        ASSERT_EQ(lumread(d, buf, start, 10, &remaining, 1), 10);
        if (info.file_format == LUM_FORMAT_BMP) {
            EXPECT_EQ(remaining, int32_t(start));
        } else {
            EXPECT_EQ(remaining, remaining_after_10_at_400);
        }
        EXPECT_EQ(lumclose(d), 0);
    }
}

}  // namespace
}  // namespace raster_test

namespace raster_test {
namespace {

// A GIF89a with a global table of 256 entries, a graphic control extension
// and an image with a local table of 4 entries: the local table is the one
// described, and the data starts after the code size byte.
TEST_F(RasterTest, GifLocalTableWins) {
    bytes g = {'G', 'I', 'F', '8', '9', 'a', 9, 0, 5, 0, 0xF7, 0, 0};
    g.resize(13 + 768, 0x10);
    g.insert(g.end(), {0x21, 0xF9, 4, 0, 0, 0, 0, 0});
    g.insert(g.end(), {0x21, 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0});  // a comment in two sub-blocks
    g.insert(g.end(), {0x2C, 0, 0, 0, 0, 7, 0, 3, 0, 0x81});
    const size_t local = g.size();
    g.insert(g.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    g.push_back(5);  // LZW minimum code size
    const size_t data = g.size();
    g.insert(g.end(), {2, 0x44, 0x01, 0, 0x3B});
    const std::string path = dir_.write("l.gif", g);
    int d = lumopen(path.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(d, 0);
    image_info info{};
    size_info sizes{};
    ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
    EXPECT_EQ(info.width, 7u);
    EXPECT_EQ(info.height, 3u);
    EXPECT_EQ(info.bits_per_sample[0], 2u);
    EXPECT_EQ(info.strip_count, local);
    EXPECT_EQ(info.max_strip_bytes, 12u);
    EXPECT_EQ(info.rows_per_strip, data);
    EXPECT_EQ(info.aux_flags, 2u | 5u << 8 | 0x81u << 16);
    EXPECT_EQ(info.compression, uint32_t(LUM_COMP_LZW));
    EXPECT_EQ(sizes.stored_bytes, g.size() - data);
    bytes pal(12);
    info.colour.palette.colormap_buf = reinterpret_cast<uint16_t *>(pal.data());
    ASSERT_EQ(lumgtdata(d, &info), 0);
    EXPECT_EQ(pal, bytes(g.begin() + std::ptrdiff_t(local), g.begin() + std::ptrdiff_t(local) + 12));
    EXPECT_EQ(read_stored(d, 1, sizes.stored_bytes), bytes(g.begin() + std::ptrdiff_t(data), g.end()));
    EXPECT_EQ(lumclose(d), 0);
}

// DCX tables whose offsets do not fit the file: the page is refused, the
// others are still read.
TEST_F(RasterTest, DcxOffsetsOutsideTheFile) {
    bytes f = {0xB1, 0x68, 0xDE, 0x3A};
    for (uint32_t o : {4100u, 999999u, 4150u, 4160u}) f.insert(f.end(), {uint8_t(o), uint8_t(o >> 8), uint8_t(o >> 16), uint8_t(o >> 24)});
    f.resize(4100, 0);
    bytes page(200, 0);
    page[0] = 0x0A, page[1] = 5, page[2] = 1, page[3] = 1, page[65] = 1, page[66] = 1;
    f.insert(f.end(), page.begin(), page.end());
    const std::string path = dir_.write("o.dcx", f);
    int32_t format = 0, pages = 0;
    int d = lumopen(path.c_str(), 0, &format, &pages);
    ASSERT_GT(d, 0);
    EXPECT_EQ(pages, 4);
    image_info info{};
    size_info sizes{};
    // Page 1 ends where page 2 would start, beyond the file: at the file's end.
    ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
    EXPECT_EQ(sizes.stored_bytes, 72u);
    EXPECT_EQ(info.compression_param.value, 4228u);
    errno = 0;
    EXPECT_EQ(lumgeti(d, 2, &info, &sizes), -1);
    EXPECT_EQ(errno, LUM_E_BYTE_COUNT);
    // Page 3 ends where page 4 starts, before its own data would; page 4,
    // the last, runs to the file's end.
    errno = 0;
    EXPECT_EQ(lumgeti(d, 3, &info, &sizes), -1);
    EXPECT_EQ(errno, LUM_E_BYTE_COUNT);
    ASSERT_EQ(lumgeti(d, 4, &info, &sizes), 0);
    EXPECT_EQ(sizes.stored_bytes, f.size() - 4288);
    EXPECT_EQ(lumclose(d), 0);
}


// A DCX page's entry goes into the table only when the page is whole: after
// its last call, or, for a page whose last call never comes, before the next
// page begins and at lumclose. A page whose writing fails is cut away.
class DcxTable : public RasterEdges {
protected:
    void SetUp() override {
        RasterEdges::SetUp();
        for (size_t i = 0; i < pal8_.size(); i++) pal8_[i] = uint8_t(255 - i * 3);
        for (size_t i = 0; i < pal4_.size(); i++) pal4_[i] = uint8_t(i * 5);
    }
    void TearDown() override {
        lum::io_fail_nth(0, 0, 0);
        RasterEdges::TearDown();
    }

    struct dcx_page {
        uint32_t bits, width, height;
        std::vector<uint32_t> calls;  // rows per lumwrite call
        bool finished = true;         // the last call carries the last flag
    };
    struct outcome {
        std::string call;  // empty: every call succeeded
        int code = 0;
        bool operator==(const outcome &) const = default;
        friend std::ostream &operator<<(std::ostream &o, const outcome &r) {
            return o << (r.call.empty() ? "success" : r.call) << " (" << r.code << ")";
        }
    };

    // Source rows as the writer's caller lays them out: runs, bytes with
    // both top bits set, and a pattern of the page's own.
    static bytes rows_of(uint32_t source_row, uint32_t first, uint32_t n, uint16_t number) {
        bytes b(size_t(n) * source_row);
        for (uint32_t r = 0; r < n; r++)
            for (uint32_t x = 0; x < source_row; x++)
                b[size_t(r) * source_row + x] = x < source_row / 3 ? uint8_t(0xC0 + number) : uint8_t(x * 7 + (first + r) * 13 + number);
        return b;
    }
    static uint32_t source_row(const dcx_page &p, uint32_t bpl) {
        return p.bits == 24 ? 3 * p.width : p.bits == 4 ? std::max((p.width + 1) / 2, bpl) : bpl;
    }
    uint16_t *palette(uint32_t bits) {
        return reinterpret_cast<uint16_t *>(bits == 8 ? pal8_.data() : bits == 4 ? pal4_.data() : nullptr);
    }

    // lumputi and the page's calls up to the first that fails. from_call
    // skips lumputi and the calls before it (0: none skipped).
    outcome put(int d, uint16_t number, const dcx_page &p, size_t from_call = 0) {
        image_info info = page(p.width, p.height, p.bits, palette(p.bits));
        if (from_call == 0) {
            errno = 0;
            if (lumputi(d, number, &info, nullptr) != 0) return {"lumputi", errno};
            bpl_ = info.aux_flags & 0xFFFF;
        }
        const uint32_t src = source_row(p, bpl_);
        uint32_t y = 0;
        for (size_t k = 0; k < p.calls.size(); k++) {
            const uint32_t n = p.calls[k];
            if (k + 1 >= from_call) {
                const bytes data = rows_of(src, y, n, number);
                const bool last = p.finished && k + 1 == p.calls.size();
                errno = 0;
                if (lumwrite(d, data.data(), n * bpl_, number, last ? 1 : 0) < 0)
                    return {"lumwrite " + std::to_string(k + 1), errno};
            }
            y += n;
        }
        return {};
    }

    static uint32_t entry(const bytes &file, uint32_t k) {
        const size_t at = 4 + 4 * size_t(k);
        if (file.size() < at + 4) return 0;
        return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | uint32_t(file[at + 3]) << 24;
    }
    // Every page's stored data as the library reads the file back.
    static std::vector<bytes> stored_pages(const std::string &path) {
        std::vector<bytes> out;
        int32_t format = 0, pages = 0;
        int d = lumopen(path.c_str(), 0, &format, &pages);
        EXPECT_GT(d, 0) << path;
        if (d <= 0) return out;
        EXPECT_EQ(format, LUM_FORMAT_DCX);
        for (int32_t p = 1; p <= pages; p++) {
            image_info info{};
            size_info sizes{};
            EXPECT_EQ(lumgeti(d, uint16_t(p), &info, &sizes), 0) << "page " << p;
            out.push_back(read_stored(d, uint16_t(p), sizes.stored_bytes));
        }
        EXPECT_EQ(lumclose(d), 0);
        return out;
    }

    bytes pal8_ = bytes(768), pal4_ = bytes(48);
    uint32_t bpl_ = 0;
};

TEST_F(DcxTable, EntryIsWrittenByThePagesLastCall) {
    const std::string path = dir_.file("last.dcx");
    int d = create("last.dcx", LUM_FORMAT_DCX);
    const dcx_page two{8, 20, 3, {3}};
    image_info info = page(16, 4, 1);
    ASSERT_EQ(lumputi(d, 1, &info, nullptr), 0);
    EXPECT_EQ(info.compression_param.value, 4100u + 128);
    bytes file = lum_test::read_all(path);
    ASSERT_EQ(file.size(), 4100u + 128);
    EXPECT_EQ(entry(file, 0), 0u) << "listed before its rows are in";
    const bytes rows = {0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(lumwrite(d, rows.data(), 4, 1, 0), 4);
    EXPECT_EQ(entry(lum_test::read_all(path), 0), 0u) << "listed before its last call";
    ASSERT_EQ(lumwrite(d, rows.data(), 4, 1, 1), 4);
    file = lum_test::read_all(path);
    EXPECT_EQ(entry(file, 0), 4100u);
    EXPECT_EQ(entry(file, 1), 0u);
    ASSERT_EQ(file.size(), 4100u + 128 + 8);
    // The page is whole and listed: more rows would change a listed page.
    errno = 0;
    EXPECT_EQ(lumwrite(d, rows.data(), 4, 1, 1), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_STATE);
    EXPECT_EQ(lum_test::read_all(path), file);

    // A 256-colour page: listed only after its palette trailer.
    ASSERT_EQ(put(d, 2, two), outcome{});
    file = lum_test::read_all(path);
    EXPECT_EQ(entry(file, 1), 4100u + 128 + 8);
    EXPECT_EQ(entry(file, 2), 0u);
    ASSERT_GE(file.size(), 769u);
    EXPECT_EQ(file[file.size() - 769], 0x0C);
    EXPECT_TRUE(std::equal(pal8_.begin(), pal8_.end(), file.end() - 768));
    EXPECT_EQ(lumclose(d), 0);
    EXPECT_EQ(lum_test::read_all(path), file) << "lumclose has nothing left to list";
    const std::vector<bytes> pages = stored_pages(path);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], (bytes{1, 2, 3, 4, 1, 2, 3, 4}));
}

TEST_F(DcxTable, PageWithoutItsLastCallIsListedByTheNextPageAndByClose) {
    const std::string path = dir_.file("open.dcx");
    int d = create("open.dcx", LUM_FORMAT_DCX);
    image_info info = page(24, 4, 1);
    ASSERT_EQ(lumputi(d, 1, &info, nullptr), 0);
    // Two of its four rows; the last call never comes.
    const bytes a = {0x11, 0x22, 0x33, 0xC4, 0xC4, 0xC4};
    ASSERT_EQ(lumwrite(d, a.data(), 6, 1, 0), int32_t(pack({0x11, 0x22, 0x33}).size() + pack({0xC4, 0xC4, 0xC4}).size()));
    bytes coded_a = pack({0x11, 0x22, 0x33});
    for (uint8_t b : pack({0xC4, 0xC4, 0xC4})) coded_a.push_back(b);
    bytes file = lum_test::read_all(path);
    EXPECT_EQ(entry(file, 0), 0u);

    // Refused arguments change nothing in the file, and the page stays
    // open for the next page to list.
    image_info wide = page(65536, 1, 1);
    errno = 0;
    EXPECT_EQ(lumputi(d, 2, &wide, nullptr), -1);
    EXPECT_EQ(errno, LUM_E_UNSUPPORTED_IMAGE);
    EXPECT_EQ(lum_test::read_all(path), file);

    info = page(64, 2, 1);
    ASSERT_EQ(lumputi(d, 2, &info, nullptr), 0);
    const uint32_t second = 4100 + 128 + uint32_t(coded_a.size());
    EXPECT_EQ(info.compression_param.value, second + 128);
    file = lum_test::read_all(path);
    EXPECT_EQ(entry(file, 0), 4100u) << "the unfinished page is listed before the next begins";
    EXPECT_EQ(entry(file, 1), 0u);
    EXPECT_EQ(file.size(), second + 128);
    // Page 2: one of its two rows, then lumclose.
    const bytes b = {0x05, 0x05, 0x05, 0x05, 0x05, 0xD0, 0x07, 0x08};
    ASSERT_GT(lumwrite(d, b.data(), 8, 2, 0), 0);
    EXPECT_EQ(entry(lum_test::read_all(path), 1), 0u);
    EXPECT_EQ(lumclose(d), 0);
    file = lum_test::read_all(path);
    EXPECT_EQ(entry(file, 0), 4100u);
    EXPECT_EQ(entry(file, 1), second);
    EXPECT_EQ(entry(file, 2), 0u);
    const std::vector<bytes> pages = stored_pages(path);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], coded_a);
    EXPECT_EQ(pages[1], pack(b));
}

// A failure at each write of a 256-colour page (its header, each call's
// rows, the trailer's mark and palette, the entry): the call reports the
// write's code, the table names the earlier page only, the file ends where
// the page began, the page takes no more rows, and written again it makes
// the same file as a run that nothing disturbed.
TEST_F(DcxTable, FailedPageIsCutAwayAndWrittenAgain) {
    const dcx_page one{1, 40, 6, {3, 3}}, two{8, 30, 5, {2, 3}}, three{24, 9, 4, {4}};
    const std::string ref = dir_.file("ref.dcx");
    {
        int d = create("ref.dcx", LUM_FORMAT_DCX);
        for (auto [n, p] : {std::pair{1, one}, std::pair{2, two}, std::pair{3, three}})
            ASSERT_EQ(put(d, uint16_t(n), p), outcome{});
        ASSERT_EQ(lumclose(d), 0);
    }
    const bytes want = lum_test::read_all(ref);
    const uint32_t start = entry(want, 1);
    ASSERT_GT(start, 4100u);
    struct {
        const char *name;
        size_t call;  // 0 lumputi, k the page's kth lumwrite
        uint32_t nth;  // which write of that call fails
        int code;
    } cases[] = {
        {"header", 0, 1, ENOSPC},       {"first rows", 1, 1, EIO},      {"last rows", 2, 1, ENOSPC},
        {"trailer mark", 2, 2, EIO},    {"trailer palette", 2, 3, ENOSPC}, {"entry", 2, 4, EIO},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("cut-") + std::to_string(&c - cases) + ".dcx";
        const std::string path = dir_.file(name);
        int d = create(name, LUM_FORMAT_DCX);
        ASSERT_EQ(put(d, 1, one), outcome{});
        // Up to the call that is to fail, then that call with its write armed.
        if (c.call > 0) {
            dcx_page before = two;
            before.calls.resize(c.call - 1);
            before.finished = false;
            ASSERT_EQ(put(d, 2, before), outcome{});
        }
        lum::io_fail_nth(lum::IO_FAULT_WRITE, c.nth, c.code);
        const outcome failed = put(d, 2, two, c.call);
        lum::io_fail_nth(0, 0, 0);
        EXPECT_EQ(failed.call, c.call == 0 ? std::string("lumputi") : "lumwrite " + std::to_string(c.call));
        EXPECT_EQ(failed.code, c.code);
        EXPECT_EQ(code(d), c.code);
        const bytes file = lum_test::read_all(path);
        ASSERT_EQ(file.size(), start) << "the file is cut back to where the page began";
        // The table names page 1 only; page 1 is intact.
        bytes table_and_page_1(want.begin(), want.begin() + start);
        std::fill(table_and_page_1.begin() + 8, table_and_page_1.begin() + 16, 0);
        EXPECT_EQ(entry(file, 0), 4100u);
        EXPECT_EQ(entry(file, 1), 0u);
        EXPECT_TRUE(file == table_and_page_1);
        // Until a new lumputi the page takes no rows.
        const bytes row(30, 1);
        errno = 0;
        EXPECT_EQ(lumwrite(d, row.data(), 30, 2, 1), -1);
        EXPECT_EQ(errno, LUM_E_PAGE_STATE);
        EXPECT_EQ(lum_test::read_all(path), file);
        // Written again, the page and the one after it make the same file.
        EXPECT_EQ(put(d, 2, two), outcome{});
        EXPECT_EQ(put(d, 3, three), outcome{});
        EXPECT_EQ(lumclose(d), 0);
        EXPECT_TRUE(lum_test::read_all(path) == want);
    }
}

// A disk that takes no more writes after any one of a run's writes (four
// pages, the last two left without their last call for the next lumputi
// and for lumclose to list): the failing call reports ENOSPC, and the table
// names a leading run of the pages, at least those that were whole, each
// with the header, rows and trailer of the undisturbed run; the file ends
// with the last listed page. The cut-back only takes bytes from where the
// page in progress began, after every listed page, so a crash at that write
// leaves the same table over the same pages.
TEST_F(DcxTable, EveryWriteOfARunOnAFullDiskLeavesOnlyWholePagesListed) {
    const std::vector<dcx_page> pages = {
        {1, 40, 6, {3, 3}}, {8, 30, 5, {2, 3}}, {4, 11, 3, {3}, false}, {24, 9, 4, {1, 2}, false}};
    struct result {
        outcome failed;
        unsigned completed = 0;
    };
    auto run = [&](const std::string &path) {
        result r;
        int32_t format = LUM_FORMAT_DCX;
        errno = 0;
        int d = lumcreat(path.c_str(), &format);
        if (d < 0) {
            r.failed = {"lumcreat", code(d)};
            return r;
        }
        for (size_t k = 0; k < pages.size() && r.failed.call.empty(); k++) {
            r.failed = put(d, uint16_t(k + 1), pages[k]);
            // A page is whole once its last call succeeded, or once the next
            // lumputi has listed it.
            if (r.failed.call != "lumputi") r.completed = std::max(r.completed, unsigned(k));
            if (r.failed.call.empty() && pages[k].finished) r.completed = unsigned(k + 1);
        }
        errno = 0;
        const bool closed = lumclose(d) == 0;
        if (!closed && r.failed.call.empty()) r.failed = {"lumclose", errno};
        if (closed && r.failed.call.empty()) r.completed = unsigned(pages.size());
        return r;
    };
    const std::string ref = dir_.file("ref.dcx");
    const uint32_t before = lum::io_call_count(lum::IO_FAULT_WRITE);
    ASSERT_EQ(run(ref).failed, outcome{});
    const uint32_t writes = lum::io_call_count(lum::IO_FAULT_WRITE) - before;
    const bytes want = lum_test::read_all(ref);
    const std::vector<bytes> want_pages = stored_pages(ref);
    ASSERT_EQ(want_pages.size(), pages.size());
    // Where page k starts and ends in the undisturbed file.
    auto start = [&](size_t k) { return k < pages.size() ? entry(want, uint32_t(k)) : uint32_t(want.size()); };
    EXPECT_EQ(writes, 1 + 4 + 6 + 3 + 4u) << "create; each page's header, flushes, trailer and entry";
    for (uint32_t n = 1; n <= writes; n++) {
        SCOPED_TRACE("writes fail from write " + std::to_string(n) + " of " + std::to_string(writes));
        const std::string path = dir_.file("full" + std::to_string(n) + ".dcx");
        lum::io_fail_nth(lum::IO_FAULT_WRITE, n, ENOSPC, true);
        const result r = run(path);
        lum::io_fail_nth(0, 0, 0);
        EXPECT_NE(r.failed.call, "");
        EXPECT_EQ(r.failed.code, ENOSPC) << r.failed.call;
        if (r.failed.call == "lumcreat") {
            EXPECT_FALSE(std::filesystem::exists(path));
            continue;
        }
        const bytes file = lum_test::read_all(path);
        ASSERT_GE(file.size(), 4100u);
        uint32_t listed = 0;
        while (listed < 1024 && entry(file, listed) != 0) listed++;
        for (uint32_t k = listed; k < 1024; k++) EXPECT_EQ(entry(file, k), 0u) << "entry " << k;
        EXPECT_GE(listed, r.completed) << "a page whose last call succeeded is missing";
        ASSERT_LE(listed, pages.size());
        for (uint32_t k = 0; k < listed; k++) {
            EXPECT_EQ(entry(file, k), start(k));
            ASSERT_LE(start(k + 1), file.size()) << "page " << k + 1 << " is cut short";
            EXPECT_TRUE(std::equal(want.begin() + start(k), want.begin() + start(k + 1), file.begin() + start(k)))
                << "page " << k + 1 << " differs";
        }
        EXPECT_EQ(file.size(), start(listed)) << "the file ends with its last listed page";
        const std::vector<bytes> got = stored_pages(path);
        ASSERT_EQ(got.size(), listed);
        for (uint32_t k = 0; k < listed; k++) EXPECT_TRUE(got[k] == want_pages[k]) << "page " << k + 1;
        std::filesystem::remove(path);
    }
}

}  // namespace
}  // namespace raster_test
