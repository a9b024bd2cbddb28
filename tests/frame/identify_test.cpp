/*
 * Checks how a file's first bytes settle its format. A table pairs small hand-built files with the
 * format, byte order and page count, or the error code, that identification must give; each is
 * written to disk, opened and run through the library's identification step, followed for DCX by
 * the step that loads its page offsets. State left in the entry by a successful row is examined
 * and then released before the next row. A second test walks the rule list itself and needs no
 * files.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/raster.h"
#include "frame/fct.h"
#include "frame/format_ops.h"
#include "frame/identify.h"
#include "frame_fixture.h"
#include "platform/io.h"

using lum_test::FrameTest;
using bytes = std::vector<uint8_t>;

namespace {

// Pads head with zeros up to size, never shortening it, then lays text over it from index at. The
// copy has no bounds check, so at plus the text's length must fit in the padded size.
bytes with(bytes head, size_t size, size_t at = 0, const std::string &text = "") {
    if (head.size() < size) head.resize(size, 0);
    for (size_t i = 0; i < text.size(); i++) head[at + i] = uint8_t(text[i]);
    return head;
}

// The ten characters of the signature fill bytes 8 to 17, which puts the major version at 18 and
// the minor at 19.
bytes xif(uint8_t major, uint8_t minor) {
    bytes b = with({'I', 'I', 0x2A, 0, 8, 0, 0, 0}, 32, 8, "XEROX DIFF");
    b[18] = major;
    b[19] = minor;
    return b;
}

// Offsets follow the magic in little-endian order, so 4100 becomes 04 10 00 00. No closing zero is
// added; a list that needs one must contain it.
bytes dcx(const std::vector<uint32_t> &offsets) {
    bytes b = {0xB1, 0x68, 0xDE, 0x3A};
    for (uint32_t o : offsets)
        for (int i = 0; i < 4; i++) b.push_back(uint8_t(o >> (8 * i)));
    return b;
}

// When result is not 0 the remaining expectations are not compared, so refused rows just hold
// zeros there.
struct identify_case {
    const char *name;
    bytes file;
    int result;  // 0, or the errno of a failure
    uint32_t format;
    uint16_t byte_order;
    uint16_t pages;
};

class IdentifyFormat : public FrameTest {
protected:
    // Runs identification on a real file, as the open does.
    int identify(const bytes &content, lum::fct_entry *r) {
        std::string path = dir_.write("probe", content);
        // Rows that expect 0 for byte order or pages rely on this clearing, as does the state
        // pointer where no step sets it.
        std::memset(r, 0, sizeof *r);
        r->file.handle = lum::io_open(path.c_str(), 0);
        r->file.size = uint32_t(content.size());
        EXPECT_GT(r->file.handle, 0);
        // Cleared after the open, and compared before the close, so that only the identification
        // calls can trip the errno check.
        errno = 0;
        int result = lum::identify_format(r);
        // The DCX page table is read by the format's open step.
        if (result == 0 && r->format == LUM_FORMAT_DCX) result = lum::dcx_open(r);
        EXPECT_EQ(errno, 0) << "codes travel as results";
        // The entry keeps the closed handle's number, but any state stays allocated for the caller
        // to inspect and release.
        lum::io_close(r->file.handle);
        return result;
    }
};

TEST_F(IdentifyFormat, FirstBytesDecide) {
    // With no zero among them, all 1024 entries count as pages. The magic and the table take 4 +
    // 1024 * 4 = 4100 bytes, hence the offset used.
    std::vector<uint32_t> full(1024, 4100);
    // Near misses show what is tried next: 0A 04 01 fails as PCX but its third byte passes as a
    // TGA type, while 0A 05 00 fails both and ends as raw. In the two-page DCX row the zero ends
    // the list, so 77 is not counted.
    const identify_case cases[] = {
        {"empty file", {}, 0, 1, 0, 0},
        {"block magic 80 45", {0x45, 0x80, 0x11}, 0, 2, 0, 0},
        {"block magic 45 80", {0x80, 0x45}, 0, 2, 0, 0},
        {"II with 2A 00", {'I', 'I', 0x2A, 0x00, 8, 0, 0, 0}, 0, 3, 0x4949, 0},
        {"II with 00 2A", {'I', 'I', 0x00, 0x2A}, 0, 3, 0x4949, 0},
        {"MM with 00 2A", {'M', 'M', 0x00, 0x2A}, 0, 3, 0x4D4D, 0},
        {"MM with 2A 00", {'M', 'M', 0x2A, 0x00}, 0, 3, 0x4D4D, 0},
        // BigTIFF is TIFF; its header's own rules come at open.
        {"II with 43", {'I', 'I', 0x2B, 0x00}, 0, 3, 0x4949, 0},
        {"MM with 00 2B", {'M', 'M', 0x00, 0x2B}, 0, 3, 0x4D4D, 0},
        {"II with 44", {'I', 'I', 0x2C, 0x00}, 0, 1, 0, 0},
        {"XIF 1.5", xif(1, 5), 0, 13, 0x4949, 0},
        {"XIF 2.0", xif(2, 0), 0, 13, 0x4949, 0},
        {"XIF 2.1 refused", xif(2, 1), LUM_E_NOT_SUPPORTED, 0, 0, 0},
        {"XIF 3.0 refused", xif(3, 0), LUM_E_NOT_SUPPORTED, 0, 0, 0},
        {"DCX of two pages", dcx({4100, 9000, 0, 77}), 0, 9, 0, 2},
        {"DCX, first offset zero", dcx({0, 4100}), 0, 9, 0, 0},
        {"DCX of 1024 offsets", dcx(full), 0, 9, 0, 1024},
        {"DCX magic alone", dcx({}), 0, 1, 0, 0},
        {"PCX version 5", {0x0A, 5, 1, 8}, 0, 7, 0, 0},
        {"PCX version 0", {0x0A, 0, 1}, 0, 7, 0, 0},
        {"PCX version 2", {0x0A, 2, 1}, 0, 7, 0, 0},
        {"PCX version 3", {0x0A, 3, 1}, 0, 7, 0, 0},
        {"PCX version 4 is TGA", {0x0A, 4, 1}, 0, 10, 0, 0},
        {"PCX encoding 2 is TGA", {0x0A, 5, 2}, 0, 10, 0, 0},
        {"PCX encoding 0 is raw", {0x0A, 5, 0}, 0, 1, 0, 0},
        {"two bytes 0A 00 are raw", {0x0A, 0x00}, 0, 1, 0, 0},
        {"GIF87a", with({}, 13, 0, "GIF87a"), 0, 6, 0, 0},
        {"GIF89a", with({}, 13, 0, "GIF89a"), 0, 6, 0, 0},
        {"GIF88a is raw", with({}, 13, 0, "GIF88a"), 0, 1, 0, 0},
        {"two bytes BM", {'B', 'M'}, 0, 8, 0, 0},
        {"JFIF", with({0xFF, 0xD8, 0xFF, 0xE0, 0, 16}, 20, 6, std::string("JFIF\0", 5)), 0, 11, 0, 0},
        {"JFIF without NUL is raw", with({0xFF, 0xD8, 0xFF, 0xE0, 0, 16}, 20, 6, "JFIFX"), 0, 1, 0, 0},
        {"TGA type 2", {0, 0, 2}, 0, 10, 0, 0},
        {"TGA type 11", {0, 1, 11}, 0, 10, 0, 0},
        {"TGA type 4 is raw", {0, 0, 4}, 0, 1, 0, 0},
        {"text is raw", with({}, 10, 0, "P5 8 8 255"), 0, 1, 0, 0},
    };
    for (const identify_case &c : cases) {
        SCOPED_TRACE(c.name);
        lum::fct_entry r;
        int result = identify(c.file, &r);
        if (c.result) {
            EXPECT_EQ(result, c.result);
            continue;
        }
        ASSERT_EQ(result, 0);
        EXPECT_EQ(r.format, c.format);
        EXPECT_EQ(r.write_byte_order, c.byte_order);
        EXPECT_EQ(r.page_count, c.pages);
        auto *dcx = static_cast<lum::raster_state *>(r.state);
        // A DCX whose first offset is zero has no pages, and so no first or last entry to look at.
        if (c.format == 9 && c.pages) {
            ASSERT_NE(dcx, nullptr);
            ASSERT_NE(dcx->dcx_offsets, nullptr);
            EXPECT_EQ(dcx->dcx_offsets[0], 4100u);
            EXPECT_EQ(dcx->dcx_offsets[c.pages - 1], c.pages == 2 ? 9000u : 4100u);
        }
        lum::raster_release(&r);
    }
}

// A rule whose format has no row, or a row that cannot open or describe,
// would turn every file of that format away at lumopen.
TEST(IdentifyRules, EveryRuleNamesARowThatOpensAndDescribes) {
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(lum::format_rules.empty());
    for (const lum::format_rule &rule : lum::format_rules) {
        SCOPED_TRACE(rule.format);
        EXPECT_NE(rule.format, uint32_t(LUM_FORMAT_RAW)) << "raw is what no rule claims";
        const lum::format_ops *row = lum::format_ops_for(rule.format);
        ASSERT_NE(row, nullptr);
        EXPECT_NE(row->open, nullptr);
        EXPECT_NE(row->describe, nullptr);
        EXPECT_NE(row->read, nullptr);
    }
}

}  // namespace
