// Edges the raster formats share, in tables across them: values they hold
// in 16 bits, headers cut short, the made-up palettes, the header fields each
// reader sets, and what remains after a read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>

#include "formats/raster_edges.h"

namespace raster_test {
namespace {

// Values the formats keep in 16 bits, and calls that would land outside the
// page, are refused with a code; nothing wraps.
TEST_F(RasterEdges, SixteenBitFieldsAreRefused) {
    bytes palette(1024);
    auto *pal = reinterpret_cast<uint16_t *>(palette.data());
    // Each case gives one lumputi call and the code it must fail with. In the 24-bit BMP case
    // 10923 pixels take 32769 bytes, padded to 32772, which is above 0x7FFC (32764).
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
        // The name is the first three letters of the case plus its index, so no two cases share a
        // file.
        int d = create(std::string(c.name).substr(0, 3) + std::to_string(&c - cases), c.format);
        // Cleared so that a code left by an earlier case cannot pass for this one's.
        errno = 0;
        EXPECT_EQ(lumputi(d, c.page, &c.info, nullptr), -1);
        EXPECT_EQ(errno, c.code);
        EXPECT_EQ(code(d), c.code);
        EXPECT_EQ(lumclose(d), 0);
    }
    // A DCX of exactly 1024 pages takes the last one.
    int d = create("full.dcx", LUM_FORMAT_DCX);
    image_info info = page(8, 1, 1);
    uint8_t row = 0xAA;
    for (uint16_t n = 1; n <= 1024; n++) {
        // lumputi writes results back into info, so each page starts from a fresh one. The last
        // page's values stay in info for the check after the loop.
        info = page(8, 1, 1);
        ASSERT_EQ(lumputi(d, n, &info, nullptr), 0) << n;
        ASSERT_GT(lumwrite(d, &row, 1, n, 1), 0) << n;
    }
    // compression_param.value is the position of the page's data. The page's 128-byte header comes
    // right before it, and the directory points at that header.
    const uint32_t last_at = info.compression_param.value - 128;
    EXPECT_EQ(lumclose(d), 0);
    bytes file = lum_test::read_all(dir_.file("full.dcx"));
    // The directory starts at byte 4 with four bytes a page, so page 1024 has its entry at 4 + 4 *
    // 1023 = 4096. Three bytes are enough to compare, as the file is far smaller than 2^24 bytes.
    EXPECT_EQ(uint32_t(file[4 + 4 * 1023] | file[5 + 4 * 1023] << 8 | file[6 + 4 * 1023] << 16), last_at);

    // BMP rows beyond the height or a partial row would overwrite what was
    // written; a count below bytes per line gives no rows at all.
    d = create("over.bmp", LUM_FORMAT_BMP);
    info = page(32, 2, 8);
    ASSERT_EQ(lumputi(d, 1, &info, nullptr), 0);
    bytes rows(3 * 32);
    errno = 0;
    // 96 bytes are three rows for a page of two, and 33 are one row and a byte. Neither refusal
    // may use up rows, or the 64 bytes after them would no longer fit.
    EXPECT_EQ(lumwrite(d, rows.data(), 96, 1, 1), -1);
    EXPECT_EQ(errno, LUM_E_BYTE_COUNT);
    EXPECT_EQ(lumwrite(d, rows.data(), 33, 1, 1), -1);
    EXPECT_EQ(errno, LUM_E_BYTE_COUNT);
    EXPECT_EQ(lumwrite(d, rows.data(), 64, 1, 1), 64);  // the page still takes its rows
    EXPECT_EQ(lumclose(d), 0);
    d = create("short.pcx", LUM_FORMAT_PCX);
    // 24 pixels need 24 bytes in each plane, so a count of 23 does not reach one row.
    info = page(24, 2, 24);
    ASSERT_EQ(lumputi(d, 1, &info, nullptr), 0);
    errno = 0;
    EXPECT_EQ(lumwrite(d, rows.data(), 23, 1, 1), -1);
    EXPECT_EQ(errno, LUM_E_BYTE_COUNT);
    EXPECT_EQ(lumclose(d), 0);
}

// Builds the 13 bytes of signature and screen descriptor for a 4 x 3 screen, with after_screen
// from offset 13 on. If flags has 0x80 set, the reader takes those bytes as the global colour
// table: 0x87 announces 256 entries, 768 bytes.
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
    // Bytes 10 to 13 hold the data offset, here 0x8000 = 32768. The file is grown to 70000 bytes
    // so that the offset lies inside it and the refusal is about its range, not about the file's
    // length.
    bytes bmp_far = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x80, 0, 0, 40, 0, 0, 0};
    bmp_far.resize(70000, 0);
    // The data offset is 0x1000 = 4096 in a file of 18 bytes.
    bytes bmp_past = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0, 0, 40, 0, 0, 0};
    // Bytes 5 and 6 give a map length of 0x0010, and byte 7 gives 24 bits an entry. That is 48
    // bytes from offset 18, ending at 66 in a file of 20.
    bytes tga_past = {0, 1, 1, 0, 0, 0x10, 0, 24};  // a 256-entry map in a tiny file
    tga_past.resize(20, 0);
    bytes frame_long = sof(0xC0, 2 + 777);
    frame_long.insert(frame_long.end(), sos.begin(), sos.end());
    bytes progressive = sof(0xC2, 11);
    progressive.insert(progressive.end(), sos.begin(), sos.end());
    // The codes follow one rule: LUM_E_BYTE_COUNT where the file ends before something it needs or
    // announces, LUM_E_UNSUPPORTED_IMAGE where the bytes are there but their value or order is not
    // accepted.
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
        // lumopen must accept each of these files; it is lumgeti that reads far enough into the
        // header to refuse them.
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

// What lumgtdata makes up where a file holds no palette.
TEST_F(RasterEdges, MadeUpPalettes) {
    // Writes content to a file and fetches its palette into out. A tweak replaces the two fields
    // lumgeti set to describe the palette before lumgtdata reads them. A failed ASSERT leaves only
    // this lambda, so the test goes on and compares whatever out holds.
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
        // The buffer has the size lumgeti reported. The 0xEE fill shows which bytes lumgtdata did
        // not write.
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
    // The flags 0x02 lack the table bit 0x80, but their low three bits still give a size: 2 << 2 =
    // 8 entries, so 24 bytes.
    fetch(g, nullptr, &got);
    EXPECT_EQ(got, ramp(8));
    // TGA 8-bit grey: 768 bytes of ramp.
    bytes t = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 8, 0, 1, 2, 3, 4};
    fetch(t, nullptr, &got);
    EXPECT_EQ(got, ramp(256));
    // PCX version 3 of 16 colours: palette B with 4 planes, A with 3.
    for (uint8_t planes : {4, 3}) {
        // The window fields stay zero, and as their limits are inclusive that is an image of one
        // pixel. Three planes could number only 8 colours, yet the palette still has 16 entries,
        // 48 bytes.
        bytes p(130, 0);
        p[0] = 0x0A, p[1] = 3, p[2] = 1, p[3] = 1, p[65] = planes, p[66] = 1;
        fetch(p, nullptr, &got);
        EXPECT_EQ(got, bytes(lum::builtin_palette(planes == 3), lum::builtin_palette(planes == 3) + 48));
    }
    // Entries are three bytes, so b + 3 is entry 1 and b + 27 is entry 9. Entry 1 tells the two
    // palettes apart: dark blue in B, dark red in A.
    const uint8_t *b = lum::builtin_palette(false);
    EXPECT_EQ(bytes(b + 3, b + 6), (bytes{0, 0, 128}));
    EXPECT_EQ(bytes(b + 27, b + 30), (bytes{0, 0, 255}));
    const uint8_t *a = lum::builtin_palette(true);
    EXPECT_EQ(bytes(a + 3, a + 6), (bytes{128, 0, 0}));
    // BMP record naming offset 0: a ramp of size / 3 entries.
    bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54 + 64, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 4, 0};
    bmp.resize(54 + 64 + 4, 0);
    image_info tweak{};
    // The low 16 bits are the palette's size and the high 16 its file offset. 48 alone therefore
    // means offset 0 and 48 / 3 = 16 entries.
    tweak.max_strip_bytes = 48;  // offset 0 in the high half
    fetch(bmp, &tweak, &got);
    bytes want = ramp(16);
    // lumgeti reported 64 bytes, 16 entries of four, but the ramp fills only 48. The last 16 must
    // keep the fill.
    want.resize(64, 0xEE);
    EXPECT_EQ(got, want);
}

// The low byte comes first whatever the host's byte order, as BMP and TGA store their numbers.
bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Size 12 gives the OS/2 form with 16-bit width and height, 26 bytes in all; other sizes get the
// 40-byte fields, 54 bytes in all. The 0x11 fill up to data stands for the rest of a longer header
// and the palette, and 64 bytes of image data follow. With size 124 and data 146 the palette is
// bytes 138 to 145.
bytes bmp_header(uint32_t header_size, uint16_t bits, uint32_t compression, uint32_t colours_used, uint32_t data) {
    bytes h = cat({{'B', 'M'}, le32(0), le32(0), le32(data), le32(header_size)});
    if (header_size == 12) h = cat({h, le16(8), le16(4), le16(1), le16(bits)});
    else h = cat({h, le32(8), le32(4), le16(1), le16(bits), le32(compression), le32(0), le32(3900), le32(7800), le32(colours_used), le32(0)});
    h.resize(data + 64, 0x11);
    return h;
}

// file_size must be at least 128, or the resize cuts the header. The rest is filled with 0x33, so
// no 0x0C marker comes before an 8-bit palette; the reader is expected to take the last 768 bytes
// all the same.
bytes pcx_header(uint8_t version, uint8_t bits, uint8_t planes, uint16_t bpl, size_t file_size) {
    bytes h(128, 0);
    h[0] = 0x0A, h[1] = version, h[2] = 1, h[3] = bits, h[65] = planes;
    h[8] = 9, h[10] = 2;  // 10 x 3
    h[66] = uint8_t(bpl);
    h.resize(file_size, 0x33);
    return h;
}

// Writes the 18 header bytes, then fills in the image ID, the map and 40 bytes of image data. The
// image is 5 x 4.
bytes tga_header(uint8_t id_length, uint8_t map_type, uint8_t kind, uint16_t first, uint16_t length, uint8_t entry_bits,
                 uint8_t depth) {
    bytes h = cat({{id_length, map_type, kind}, le16(first), le16(length), {entry_bits}, le16(0), le16(0), le16(5), le16(4),
                   {depth, 0x20}});
    // Entry bits are rounded up to whole bytes: 10 entries of 16 bits take 20. With an ID of 3
    // bytes the map starts at 21 and the data at 41. first does not add to the size, since a map
    // from index 16 stores only its own entries.
    h.resize(18 + id_length + length * ((entry_bits + 7) / 8) + 40, 0x44);
    return h;
}

// Cases are filled by position, so the order of the fields matters. If code is not 0, the numbers
// after it are not looked at. Both offsets count from the start of the file.
struct field_case {
    const char *name;
    bytes file;
    int code;  // of lumgeti
    uint32_t image_type, bits, palette_bytes, palette_offset, data_offset, stored;
};

// The fields each reader sets, on small headers made here.
TEST_F(RasterTest, HeaderFieldsOfEachFormat) {
    // A BMP with 0 colours used has the full table: 256 * 4 = 1024 bytes, or 256 * 3 = 768 for
    // OS/2. For PCX the palette offset is 0 for version 3, 16 for a palette in the header, and
    // otherwise the file size less the palette: 1000 - 768 = 232, or simply 300 when there is
    // none.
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
        // The readers reuse the strip fields for their own layout, so what a field means depends
        // on file_format and each format needs its own checks.
        switch (info.file_format) {
        case LUM_FORMAT_BMP:
            // Size and offset share one value, 16 bits each: 1024 bytes at offset 54 give 1024 |
            // 54 << 16.
            EXPECT_EQ(info.max_strip_bytes, c.palette_bytes | c.palette_offset << 16);
            EXPECT_EQ(info.strip_count, c.data_offset);
            // 3900 and 7800 pixels per metre; an OS/2 header has none.
            EXPECT_EQ(info.x_res_num, c.file[14] == 12 ? 0u : 100u);
            EXPECT_EQ(info.y_res_num, c.file[14] == 12 ? 0u : 200u);
            break;
        case LUM_FORMAT_PCX:
            EXPECT_EQ(info.max_strip_bytes, c.palette_bytes);
            EXPECT_EQ(info.strip_count, c.palette_offset);
            // Only the low 16 bits are the data offset, so the high half is masked off.
            EXPECT_EQ(info.rows_per_strip & 0xFFFF, c.data_offset);
            EXPECT_EQ(info.width, 10u);
            EXPECT_EQ(info.height, 3u);
            // The bytes of one row over all planes: 4 planes of 2 bytes give 8.
            EXPECT_EQ(info.aux_flags, uint32_t(c.file[65]) * c.file[66]);
            break;
        case LUM_FORMAT_TGA:
            EXPECT_EQ(info.max_strip_bytes, c.palette_bytes);
            EXPECT_EQ(info.strip_count, c.palette_offset);
            EXPECT_EQ(info.rows_per_strip, c.data_offset);
            EXPECT_EQ(info.width, 5u);
            EXPECT_EQ(info.height, 4u);
            // The low byte carries the image kind from header byte 2, for example 9 for the map of
            // 16-bit entries.
            EXPECT_EQ(info.aux_flags & 0xFF, c.file[2]);
            break;
        default:
            ADD_FAILURE() << "format " << info.file_format;
        }
        // The stored data is the file from the data offset on.
        bytes want(c.file.begin() + c.data_offset, c.file.end());
        // For an 8-bit PCX the stored data runs on through the palette at the end: 1000 - 128 =
        // 872 bytes.
        EXPECT_EQ(read_stored(d, 1, sizes.stored_bytes, 7), want);
        EXPECT_EQ(lumclose(d), 0);
    }
}

// lumread of a BMP page reports start as what remains; the others what lies
// beyond the bytes read.
TEST_F(RasterTest, WhatRemainsAfterARead) {
    const std::string bmp = dir_.write("r.bmp", bmp_header(40, 24, 0, 0, 54));
    const std::string pcx = dir_.write("r.pcx", pcx_header(5, 1, 1, 2, 600));
    // The second value is compared for the PCX file alone: 600 - 128 = 472 bytes are stored, and a
    // read of 10 at 400 leaves 62. The BMP branch checks against start instead.
    for (auto [path, remaining_after_10_at_400] : {std::pair{bmp, 400}, std::pair{pcx, 472 - 410}}) {
        int d = lumopen(path.c_str(), 0, nullptr, nullptr);
        ASSERT_GT(d, 0);
        image_info info{};
        size_info sizes{};
        ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
        uint8_t buf[10];
        int32_t remaining = 0;
        // The BMP stores only 64 bytes, so its start comes down to 54 and the read takes the last
        // 10. Nothing lies beyond them, yet remaining must be 54.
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
