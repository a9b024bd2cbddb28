// Files the BMP, PCX and DCX writers make, decoded by Pillow, ImageMagick and
// netpbm: every pixel comes back as written, whatever the depth and however
// many calls a page took.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/raster_files.h"

namespace raster_test {
namespace {

struct picture {
    uint32_t width, height, bits;  // bits: 1, 4, 8 or 24
    std::vector<uint8_t> px;       // index (or bit) per pixel, or RGB triplets
    bytes palette;                 // RGB, 3 x 2^bits entries for 4 and 8 bits
};

// Runs long and short, bytes with both top bits set, every index used.
picture make_picture(uint32_t w, uint32_t h, uint32_t bits) {
    picture p{w, h, bits, {}, {}};
    const uint32_t colours = bits == 24 ? 0 : 1u << bits;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            uint32_t v = x < w / 2 ? (y % 3 == 0 ? 0xC7 : x / 9 + y) : x * 7 + y * 13;
            if (bits == 24) {
                p.px.insert(p.px.end(), {uint8_t(v), uint8_t(v * 3 + y), uint8_t(x < w / 2 ? 0xFF : x + 2 * y)});
            } else {
                p.px.push_back(uint8_t(v % colours));
            }
        }
    if (bits == 4 || bits == 8)
        for (uint32_t i = 0; i < colours; i++) p.palette.insert(p.palette.end(), {uint8_t(i * 17 + 3), uint8_t(255 - i), uint8_t(i * 101)});
    return p;
}

rgb_image expected_rgb(const picture &p) {
    rgb_image out{p.width, p.height, {}};
    for (size_t i = 0; i < size_t(p.width) * p.height; i++) {
        if (p.bits == 24) {
            out.rgb.insert(out.rgb.end(), p.px.begin() + 3 * i, p.px.begin() + 3 * i + 3);
        } else if (p.bits == 1) {
            uint8_t v = p.px[i] ? 255 : 0;
            out.rgb.insert(out.rgb.end(), {v, v, v});
        } else {
            out.rgb.insert(out.rgb.end(), p.palette.begin() + 3 * p.px[i], p.palette.begin() + 3 * p.px[i] + 3);
        }
    }
    return out;
}

image_info info_for(const picture &p, bytes &palette_buffer) {
    image_info info{};
    info.width = p.width;
    info.height = p.height;
    info.x_res_num = info.y_res_num = 200;
    info.x_res_den = info.y_res_den = 1;
    info.res_unit = 2;
    info.compression = LUM_COMP_NONE;
    if (p.bits == 24) {
        info.samples_per_pixel = 3;
        info.bits_per_sample[0] = info.bits_per_sample[1] = info.bits_per_sample[2] = 8;
        info.image_type = LUM_TYPE_RGB;
    } else {
        info.samples_per_pixel = 1;
        info.bits_per_sample[0] = p.bits;
        info.image_type = p.bits == 1 ? LUM_TYPE_BILEVEL_BLACK : LUM_TYPE_PALETTE;
    }
    if (!palette_buffer.empty()) {
        info.colour.palette.colormap_buf = reinterpret_cast<uint16_t *>(palette_buffer.data());
        info.colour.palette.colormap_bytes = uint32_t(palette_buffer.size());
    }
    return info;
}

// One PCX or DCX page as the writer's caller lays it out: whole rows, packed
// bits for 1 bit, two pixels a byte (rows of at least bytes-per-line bytes)
// for 4 bits, RGB for 24 bits; count is rows x bytes per line.
void put_pcx_page(int d, uint16_t page, const picture &p, const std::vector<uint32_t> &calls) {
    bytes palette = p.palette;
    if (p.bits == 8) palette.resize(768);
    if (p.bits == 4) palette.resize(48);
    image_info info = info_for(p, palette);
    if (p.bits != 8) info.colour.palette.colormap_bytes = 0;
    ASSERT_EQ(lumputi(d, page, &info, nullptr), 0) << errno;
    const uint32_t bpl = info.aux_flags & 0xFFFF;
    const uint32_t source_row = p.bits == 24 ? 3 * p.width : p.bits == 4 ? std::max((p.width + 1) / 2, bpl) : bpl;
    uint32_t y = 0;
    for (size_t k = 0; k < calls.size(); k++) {
        bytes data(size_t(calls[k]) * source_row, 0);
        for (uint32_t r = 0; r < calls[k]; r++, y++) {
            uint8_t *row = &data[size_t(r) * source_row];
            for (uint32_t x = 0; x < p.width; x++) {
                const size_t i = size_t(y) * p.width + x;
                if (p.bits == 1) row[x / 8] |= p.px[i] ? uint8_t(0x80 >> (x % 8)) : 0;
                else if (p.bits == 4) row[x / 2] |= uint8_t(x % 2 ? p.px[i] : p.px[i] << 4);
                else if (p.bits == 8) row[x] = p.px[i];
                else std::memcpy(row + 3 * x, &p.px[3 * i], 3);
            }
        }
        const bool last = k + 1 == calls.size();
        int32_t n = lumwrite(d, data.data(), calls[k] * bpl, page, last ? 1 : 0);
        ASSERT_GT(n, 0) << errno;
    }
    ASSERT_EQ(y, p.height);
}

// A BMP page: rows padded to 4 bytes, BGR, blocks from the top of the image
// down, each block's rows bottom-up.
void put_bmp_page(int d, const picture &p, const std::vector<uint32_t> &calls) {
    bytes palette;
    if (p.bits == 1) palette = {0, 0, 0, 0, 255, 255, 255, 0};
    for (size_t i = 0; i + 2 < p.palette.size(); i += 3) palette.insert(palette.end(), {p.palette[i + 2], p.palette[i + 1], p.palette[i], 0});
    image_info info = info_for(p, palette);
    ASSERT_EQ(lumputi(d, 1, &info, nullptr), 0) << errno;
    const uint32_t row_bytes = info.rows_per_strip & 0xFFFF;
    ASSERT_EQ(row_bytes % 4, 0u);
    uint32_t top = 0;
    for (size_t k = 0; k < calls.size(); k++) {
        bytes data(size_t(calls[k]) * row_bytes, 0);
        for (uint32_t r = 0; r < calls[k]; r++) {
            const uint32_t y = top + calls[k] - 1 - r;  // bottom-up inside the block
            uint8_t *row = &data[size_t(r) * row_bytes];
            for (uint32_t x = 0; x < p.width; x++) {
                const size_t i = size_t(y) * p.width + x;
                if (p.bits == 1) row[x / 8] |= p.px[i] ? uint8_t(0x80 >> (x % 8)) : 0;
                else if (p.bits == 4) row[x / 2] |= uint8_t(x % 2 ? p.px[i] : p.px[i] << 4);
                else if (p.bits == 8) row[x] = p.px[i];
                else row[3 * x] = p.px[3 * i + 2], row[3 * x + 1] = p.px[3 * i + 1], row[3 * x + 2] = p.px[3 * i];
            }
        }
        ASSERT_EQ(lumwrite(d, data.data(), uint32_t(data.size()), 1, k + 1 == calls.size()), int32_t(data.size()));
        top += calls[k];
    }
}

// ImageMagick ignores the palette of a 1-bit PCX image and takes 0 as white
// (Pillow takes 0 as black whatever the palette; netpbm follows the palette,
// which the writer makes black and white): it sees such pages inverted.
rgb_image inverted(rgb_image image) {
    for (uint8_t &v : image.rgb) v = uint8_t(255 - v);
    return image;
}

void expect_decoded(const std::string &dir, const std::string &path, uint32_t page, const rgb_image &expected,
                    std::initializer_list<decoder> decoders, bool bilevel_pcx = false) {
    for (decoder dec : decoders) {
        SCOPED_TRACE(decoder_name(dec));
        const rgb_image want = bilevel_pcx && dec == decoder::imagemagick ? inverted(expected) : expected;
        rgb_image got;
        const std::string failure = decode(dec, dir, path, page, &got);
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        size_t diff = 0;
        for (size_t i = 0; i < std::min(got.rgb.size(), want.rgb.size()); i++)
            if (got.rgb[i] != want.rgb[i]) diff++;
        EXPECT_TRUE(got.rgb == want.rgb) << diff << " bytes differ";
    }
}

struct write_case {
    uint32_t bits, width, height;
    std::vector<uint32_t> calls;  // rows per lumwrite call
};

const write_case kCases[] = {
    {1, 37, 23, {23}},       {1, 203, 40, {10, 25, 5}}, {4, 37, 23, {7, 7, 9}}, {4, 10, 3, {3}},
    {8, 37, 23, {1, 22}},    {8, 150, 9, {4, 5}},       {24, 37, 23, {23}},     {24, 131, 12, {5, 5, 2}},
};

class WriterDecode : public RasterTest {
protected:
    void SetUp() override {
        RasterTest::SetUp();
        for (const char *tool : {"/usr/bin/convert", "/usr/bin/pcxtoppm", "/usr/bin/bmptopnm", "/usr/bin/ppmtoppm"}) {
            if (!have(tool)) {
                if (lum_test::tool_required()) FAIL() << "tool missing: " << tool;
                GTEST_SKIP() << "tool not installed: " << tool;
            }
        }
        if (!have("pillow")) GTEST_SKIP() << "Pillow not installed";
    }
};

TEST_F(WriterDecode, PcxPagesDecodeAsWritten) {
    for (const write_case &c : kCases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.width) + " wide");
        const picture p = make_picture(c.width, c.height, c.bits);
        const std::string path = dir_.file("w" + std::to_string(c.bits) + "_" + std::to_string(c.width) + ".pcx");
        int32_t format = LUM_FORMAT_PCX;
        int d = lumcreat(path.c_str(), &format);
        ASSERT_GT(d, 0);
        put_pcx_page(d, 1, p, c.calls);
        ASSERT_EQ(lumclose(d), 0);
        expect_decoded(dir_.path(), path, 0, expected_rgb(p), {decoder::pillow, decoder::imagemagick, decoder::netpbm},
                       c.bits == 1);
    }
}

TEST_F(WriterDecode, BmpPagesDecodeAsWritten) {
    for (const write_case &c : kCases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.width) + " wide");
        const picture p = make_picture(c.width, c.height, c.bits);
        const std::string path = dir_.file("w" + std::to_string(c.bits) + "_" + std::to_string(c.width) + ".bmp");
        int32_t format = LUM_FORMAT_BMP;
        int d = lumcreat(path.c_str(), &format);
        ASSERT_GT(d, 0);
        put_bmp_page(d, p, c.calls);
        ASSERT_EQ(lumclose(d), 0);
        expect_decoded(dir_.path(), path, 0, expected_rgb(p), {decoder::pillow, decoder::imagemagick, decoder::netpbm});
    }
}

TEST_F(WriterDecode, DcxPagesDecodeAsWritten) {
    const std::string path = dir_.file("pages.dcx");
    int32_t format = LUM_FORMAT_DCX;
    int d = lumcreat(path.c_str(), &format);
    ASSERT_GT(d, 0);
    std::vector<picture> pictures;
    for (const write_case &c : kCases) pictures.push_back(make_picture(c.width, c.height, c.bits));
    for (size_t k = 0; k < pictures.size(); k++) put_pcx_page(d, uint16_t(k + 1), pictures[k], kCases[k].calls);
    ASSERT_EQ(lumclose(d), 0);
    // The table names each page's header, in order, and nothing after them.
    const bytes file = lum_test::read_all(path);
    ASSERT_GE(file.size(), 4100u);
    EXPECT_EQ(file[4] | file[5] << 8 | file[6] << 16 | uint32_t(file[7]) << 24, 4100u);
    EXPECT_EQ(file[4 + 4 * pictures.size()], 0);
    auto entry = [&](size_t k) {
        return k >= 1024 ? 0u : uint32_t(file[4 + 4 * k] | file[5 + 4 * k] << 8 | file[6 + 4 * k] << 16 | uint32_t(file[7 + 4 * k]) << 24);
    };
    for (size_t k = 0; k < pictures.size(); k++) {
        SCOPED_TRACE("page " + std::to_string(k + 1));
        expect_decoded(dir_.path(), path, uint32_t(k), expected_rgb(pictures[k]), {decoder::imagemagick},
                       pictures[k].bits == 1);
        // Pillow looks for a page's 256-colour palette at the end of the
        // file, and netpbm reads no DCX: both get each page cut out as the
        // PCX file it is.
        const uint32_t start = entry(k), end = k + 1 < pictures.size() ? entry(k + 1) : uint32_t(file.size());
        ASSERT_LT(start, end);
        ASSERT_LE(end, file.size());
        const std::string one = dir_.write("page" + std::to_string(k + 1) + ".pcx", bytes(file.begin() + start, file.begin() + end));
        expect_decoded(dir_.path(), one, 0, expected_rgb(pictures[k]), {decoder::pillow, decoder::netpbm});
    }
    // And the library reads back what it wrote: the pages, their sizes and
    // their palettes.
    int32_t pages = 0;
    d = lumopen(path.c_str(), 0, &format, &pages);
    ASSERT_GT(d, 0);
    EXPECT_EQ(format, LUM_FORMAT_DCX);
    ASSERT_EQ(pages, int32_t(pictures.size()));
    for (size_t k = 0; k < pictures.size(); k++) {
        image_info info{};
        size_info sizes{};
        ASSERT_EQ(lumgeti(d, uint16_t(k + 1), &info, &sizes), 0);
        EXPECT_EQ(info.width, pictures[k].width);
        EXPECT_EQ(info.height, pictures[k].height);
        if (pictures[k].bits == 8) {
            bytes pal(info.colour.palette.colormap_bytes);
            ASSERT_EQ(pal.size(), 768u);
            info.colour.palette.colormap_buf = reinterpret_cast<uint16_t *>(pal.data());
            ASSERT_EQ(lumgtdata(d, &info), 0);
            bytes want = pictures[k].palette;
            want.resize(768);
            EXPECT_EQ(pal, want);
        }
    }
    EXPECT_EQ(lumclose(d), 0);
}

}  // namespace
}  // namespace raster_test
