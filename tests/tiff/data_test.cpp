// lumgtdata on TIFF pages: texts and colour tables into the caller's buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "tiff/tiff_fixture.h"

namespace tiff_test {
namespace {

// Checks how lumgtdata fills buffers that the caller supplies, after lumgeti has told how many
// bytes each text or table takes. A test builds a small page, opens it, asks for the sizes, sets
// the buffer pointers in the same structures and calls lumgtdata. The good cases compare the
// contents; the bad ones point a value at or past the end of the file and expect -1 with an error
// code.
class TiffData : public TiffTest {};

TEST_F(TiffData, TextsIntoTheCallersBuffers) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        tiff_file f(big);
        uint32_t data = f.blob(pattern(8, 1));
        std::vector<ent> v = page_entries(f, 8, 8, {data}, {8});
        v.push_back(f.ascii(269, "document 1!"));  // 12 bytes with the NUL
        v.push_back(f.ascii(271, "maker"));
        v.push_back(f.ascii(285, "page 1"));
        // A text of four bytes or fewer lies inside its entry.
        v.push_back(f.raw(305, 2, 3, big ? 0x61620000u : 0x00006261u));
        f.dir(v);
        int d = open(f.data());
        ASSERT_GT(d, 0);
        text_field_table table{};
        image_info info{};
        // The table must be attached before lumgeti, which writes the text lengths into it;
        // lumgtdata later finds the buffers through the same table.
        info.text_fields = &table;
        size_info sizes{};
        ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
        EXPECT_EQ(table.fields[LUM_TEXT_DOCUMENT_NAME].length, 12u);
        EXPECT_EQ(table.fields[LUM_TEXT_MAKE].length, 6u);
        EXPECT_EQ(table.fields[LUM_TEXT_PAGE_NAME].length, 7u);
        // The two constants for tag 305 both put the bytes 61 62 00 00 in the file: "ab", its NUL,
        // which the length counts, and one byte of padding.
        EXPECT_EQ(table.fields[LUM_TEXT_SOFTWARE].length, 3u);
        EXPECT_EQ(table.fields[LUM_TEXT_ARTIST].length, 0u);
        // The buffers are exactly as long as the lengths reported above, NUL included.
        char doc[12], page[7], soft[3];
        // Filled with a mark other than zero, so that the NUL after "page 1" has to come from
        // lumgtdata.
        std::memset(page, '#', sizeof page);
        table.fields[LUM_TEXT_DOCUMENT_NAME].buffer = doc;
        table.fields[LUM_TEXT_PAGE_NAME].buffer = page;
        table.fields[LUM_TEXT_SOFTWARE].buffer = soft;
        // Make keeps no buffer: skipped.
        ASSERT_EQ(lumgtdata(d, &info), 0);
        EXPECT_STREQ(doc, "document 1!");
        EXPECT_STREQ(page, "page 1");
        EXPECT_STREQ(soft, "ab");
        lumclose(d);
    }
}

TEST_F(TiffData, TextBeyondTheFileFailsWithACode) {
    tiff_file f(false);
    uint32_t data = f.blob(pattern(8, 1));
    std::vector<ent> v = page_entries(f, 8, 8, {data}, {8});
    // The entry is well formed, but its offset lies far past this small file. Describing the page
    // does not fail on it, so lumgeti still succeeds and the error comes from lumgtdata.
    v.push_back(f.raw(269, 2, 12, 0x7FFF0000));
    f.dir(v);
    int d = open(f.data());
    ASSERT_GT(d, 0);
    text_field_table table{};
    image_info info{};
    info.text_fields = &table;
    size_info sizes{};
    ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
    char doc[12] = {};
    table.fields[LUM_TEXT_DOCUMENT_NAME].buffer = doc;
    EXPECT_EQ(lumgtdata(d, &info), -1);
    EXPECT_EQ(errno, LUM_E_UNSUPPORTED_IMAGE);
    int code = 0;
    EXPECT_EQ(lumopts(d, 0, LUM_OPT_ERROR, &code), 0);
    EXPECT_EQ(code, LUM_E_UNSUPPORTED_IMAGE);
    lumclose(d);
}

// A table or text that begins inside the file and runs past its end is
// refused with 291, never handed out with its missing part as zeros.
TEST_F(TiffData, TableOrTextCutShortByTheEndFailsWith291) {
    struct cut_case {
        const char *name;
        uint16_t tag, type;
        uint32_t count;
        uint32_t inside;  // bytes of it the file holds
    };
    const cut_case cases[] = {
        {"colour map", 320, 3, 12, 10},
        {"colour map, one byte in", 320, 3, 12, 1},
        {"document name", 269, 2, 12, 5},
    };
    for (const cut_case &c : cases) {
        SCOPED_TRACE(c.name);
        tiff_file f(false);
        uint32_t data = f.blob(pattern(8, 1));
        std::vector<ent> v = page_entries(f, 8, 8, {data}, {8});
        // The 12 entries of the colour map fit 2 bits a pixel: 3 colours x 4 values.
        if (c.tag == 320) set_entries(v, {f.sh(258, 2), f.sh(262, 3)});
        v.push_back(f.raw(c.tag, c.type, c.count, 0));
        uint32_t dir = f.dir(v);
        // The offset depends on the final size, so it is patched in after the directory is
        // written. The colour map takes 12 x 2 = 24 bytes; with 10 inside, 14 are missing.
        f.patch32(f.value_field(dir, c.tag), uint32_t(f.data().size()) - c.inside);
        image_info info{};
        size_info sizes{};
        text_field_table table{};
        info.text_fields = &table;
        int d = open(f.data());
        ASSERT_GT(d, 0);
        ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0) << errno;
        uint16_t map[12] = {};
        char doc[12] = {};
        info.colour.palette.colormap_buf = map;
        table.fields[LUM_TEXT_DOCUMENT_NAME].buffer = doc;
        errno = 0;
        EXPECT_EQ(lumgtdata(d, &info), -1);
        EXPECT_EQ(errno, LUM_E_BYTE_COUNT);
        lumclose(d);
    }
}

TEST_F(TiffData, PaletteTablesInHostOrder) {
    // A value left unturned shows: 0x0102 would come out as 0x0201. With both marks tried, one of
    // the two files needs turning whatever the host's order.
    const std::vector<uint16_t> colormap = {0x0102, 0xFF00, 0x1234, 0x0001, 0x8000, 0x00FF,
                                            0x4321, 0xABCD, 0x0F0F, 0xF0F0, 0x1111, 0x2222};
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        tiff_file f(big);
        uint32_t data = f.blob(pattern(8, 1));
        std::vector<ent> v = page_entries(f, 8, 8, {data}, {8});
        set_entries(v, {f.sh(258, 2), f.sh(262, 3)});
        v.push_back(f.shorts(320, colormap));
        bytes wp;
        // Two RATIONALs, 313/1000 and 329/1000, are four 32-bit numbers or 16 bytes. The entry
        // takes them as raw bytes, so they must already be in the file's order.
        for (uint32_t x : {313u, 1000u, 329u, 1000u}) f.put32(wp, x);
        v.push_back({318, 5, 2, wp});
        f.dir(v);
        image_info info;
        size_info sizes;
        int d = open_page_one(f.data(), info, sizes);
        ASSERT_GT(d, 0);
        ASSERT_EQ(info.image_type, 7u);
        EXPECT_EQ(info.colour.palette.colormap_bytes, 24u);
        EXPECT_EQ(info.colour.palette.white_point_bytes, 16u);
        EXPECT_EQ(info.colour.palette.transfer_bytes, 0u);
        EXPECT_EQ(info.colour.palette.planar_config, 1u);
        uint16_t map[12] = {};
        uint32_t white[4] = {};
        // A buffer whose table the page lacks keeps what the caller put in.
        uint16_t transfer[2] = {0x0102, 0x0304};
        info.colour.palette.colormap_buf = map;
        info.colour.palette.white_point_buf = white;
        info.colour.palette.transfer_buf = transfer;
        ASSERT_EQ(lumgtdata(d, &info), 0);
        EXPECT_EQ(std::vector<uint16_t>(map, map + 12), colormap);
        EXPECT_EQ(white[0], 313u);
        EXPECT_EQ(white[3], 1000u);
        EXPECT_EQ(transfer[0], 0x0102);
        EXPECT_EQ(transfer[1], 0x0304);
        lumclose(d);
    }
}

TEST_F(TiffData, GrayResponseCurve) {
    tiff_file f(true);
    uint32_t data = f.blob(pattern(64, 1));
    std::vector<ent> v = page_entries(f, 8, 8, {data}, {64});
    v.push_back(f.sh(258, 8));
    // Three entries are fewer than the 256 values of an 8-bit page; the size reported is that of
    // the stored list, 3 x 2 = 6 bytes.
    v.push_back(f.shorts(291, {10, 20, 30}));
    v.push_back(f.sh(290, 3));
    f.dir(v);
    image_info info;
    size_info sizes;
    int d = open_page_one(f.data(), info, sizes);
    ASSERT_GT(d, 0);
    ASSERT_EQ(info.image_type, 5u);
    EXPECT_EQ(info.colour.gray.gray_curve_bytes, 6u);
    EXPECT_EQ(info.colour.gray.gray_response_unit, 3u);
    uint16_t curve[3] = {};
    info.colour.gray.gray_curve_buf = curve;
    ASSERT_EQ(lumgtdata(d, &info), 0);
    EXPECT_EQ(curve[0], 10);
    EXPECT_EQ(curve[2], 30);
    lumclose(d);
}

}  // namespace
}  // namespace tiff_test
