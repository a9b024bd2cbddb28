// Private streams and curve tables of four bytes or fewer lie inside their
// entries, where tiffdump and libtiff read them, and are read from there;
// a deletion carries them, and it carries those of files the family wrote
// before (at an offset, their Software mark says so) as well.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/frame_fixture.h"
#include "platform/bytes.h"
#include "tiff/write_helpers.h"

namespace {

using namespace write_test;

class ShortEntryValues : public lum_test::FrameTest {};

struct short_case {
    const char *name;
    int32_t stream_code;       // 21 or 17; 0 for a table
    std::string stream;        // its bytes
    uint32_t image_type;       // for a table: gray (curve) or palette (transfer)
    std::vector<uint16_t> table;
    const char *dump;          // what tiffdump shows of the entry
};

// Page 1 with the case's value, pages 2 and 3 plain.
void write_case(const std::string &path, const short_case &c) {
    int d = create(path);
    ASSERT_GT(d, 0);
    gray_page g;
    image_info info = g.info();
    std::vector<uint16_t> table = c.table, colormap(3 * 2, 0x4000);
    if (c.stream_code == 0) {
        info.image_type = c.image_type;
        if (c.image_type == LUM_TYPE_GRAY_WHITE) {
            info.colour.gray.gray_curve_bytes = uint32_t(2 * table.size());
            info.colour.gray.gray_curve_buf = table.data();
        } else {
            info.bits_per_sample[0] = 1;
            info.width = 64;
            info.colour.palette.transfer_bytes = uint32_t(2 * table.size());
            info.colour.palette.transfer_buf = table.data();
            info.colour.palette.colormap_bytes = uint32_t(2 * colormap.size());
            info.colour.palette.colormap_buf = colormap.data();
        }
    }
    bytes data(size_t(info.width) * info.height * info.bits_per_sample[0] / 8, 0x5A);
    ASSERT_EQ(lumputi(d, 1, &info, nullptr), 0);
    ASSERT_EQ(lumwrite(d, data.data(), uint32_t(data.size()), 1, 1), int32_t(data.size()));
    if (c.stream_code) {
        // Streams appended after the page's last write, in two pieces.
        lum_stream_append_data a{1, c.stream.data()}, b{uint32_t(c.stream.size() - 1), c.stream.data() + 1};
        ASSERT_EQ(lumopts(d, 1, c.stream_code, &a), 0);
        ASSERT_EQ(lumopts(d, 1, c.stream_code, &b), 0);
    }
    for (uint16_t p = 2; p <= 3; p++) {
        g.number = p;
        ASSERT_EQ(put_page(d, p, g.info(), g.data()), 0);
    }
    ASSERT_EQ(lumclose(d), 0) << errno;
}

// The case's value as this library reads page 1 back.
void expect_value(const std::string &path, const short_case &c, const char *when) {
    SCOPED_TRACE(when);
    int32_t format = 0, pages = 0;
    int d = lumopen(path.c_str(), LUM_OPEN_READ, &format, &pages);
    ASSERT_GT(d, 0);
    image_info info{};
    size_info sizes{};
    ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
    if (c.stream_code) {
        char buf[8] = {};
        lum_stream_read_data r{sizeof buf, 0, buf};
        ASSERT_EQ(lumopts(d, 1, c.stream_code == LUM_OPT_AUX1_APPEND ? LUM_OPT_AUX1_READ : LUM_OPT_AUX2_READ, &r), 0);
        EXPECT_EQ(std::string(buf, r.count), c.stream);
    } else {
        std::vector<uint16_t> got(c.table.size(), 0xEEEE), map(6);
        if (c.image_type == LUM_TYPE_GRAY_WHITE) {
            EXPECT_EQ(info.colour.gray.gray_curve_bytes, 2 * got.size());
            info.colour.gray.gray_curve_buf = got.data();
        } else {
            EXPECT_EQ(info.colour.palette.transfer_bytes, 2 * got.size());
            info.colour.palette.transfer_buf = got.data();
            info.colour.palette.colormap_buf = map.data();
        }
        ASSERT_EQ(lumgtdata(d, &info), 0);
        EXPECT_EQ(got, c.table);
    }
    EXPECT_EQ(lumclose(d), 0);
}

TEST_F(ShortEntryValues, InTheEntryReadBackAndCarriedByDeletion) {
    const short_case cases[] = {
        {"3-byte stream", LUM_OPT_AUX1_APPEND, "abc", 0, {}, "32931 (0x80a3) BYTE (1) 3<0x61 0x62 0x63>"},
        {"4-byte stream", LUM_OPT_AUX2_APPEND, "wxyz", 0, {}, "32932 (0x80a4) BYTE (1) 4<0x77 0x78 0x79 0x7a>"},
        {"2-entry gray response curve", 0, "", LUM_TYPE_GRAY_WHITE, {1000, 2000}, "GrayResponseCurve (291) SHORT (3) 2<1000 2000>"},
        {"1-entry gray response curve", 0, "", LUM_TYPE_GRAY_WHITE, {77}, "GrayResponseCurve (291) SHORT (3) 1<77>"},
        {"2-entry transfer function", 0, "", LUM_TYPE_PALETTE, {5, 65535}, "TransferFunction (301) SHORT (3) 2<5 65535>"},
    };
    for (const short_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.file("short.tif");
        std::remove(path.c_str());
        write_case(path, c);
        if (::testing::Test::HasFatalFailure()) return;
        int status = 0;
        std::string dump = run("tiffdump '" + path + "'", &status);
        EXPECT_NE(dump.find(c.dump), std::string::npos) << dump;
        expect_value(path, c, "as written");
        ASSERT_EQ(lumdelpgs(path.c_str(), 2, 2), 0) << errno;
        expect_value(path, c, "after deleting page 2");
    }
}

// A file the family wrote with a short stream at an offset (mark 'P'):
// read from there, and still there for a reader after a deletion.
TEST_F(ShortEntryValues, OlderFilesOfTheFamilyKeepTheirOffsets) {
    const std::string path = dir_.file("older.tif");
    int d = create(path);
    ASSERT_GT(d, 0);
    gray_page g;
    image_info info = g.info();
    ASSERT_EQ(lumputi(d, 1, &info, nullptr), 0);
    bytes data = g.data();
    // Six bytes go at an offset; the entry is then made to say three.
    lum_stream_append_data a{6, "abcdef"};
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_AUX1_APPEND, &a), 0);
    ASSERT_EQ(lumwrite(d, data.data(), uint32_t(data.size()), 1, 1), int32_t(data.size()));
    for (uint16_t p = 2; p <= 3; p++) {
        g.number = p;
        ASSERT_EQ(put_page(d, p, g.info(), g.data()), 0);
    }
    ASSERT_EQ(lumclose(d), 0);
    bytes f = lum_test::read_all(path);
    const size_t software = recount_first_entry(f, 32931, 3);
    ASSERT_NE(software, 0u);
    f[software + 24] = 'P';
    const std::string older = dir_.write("older-p.tif", f);
    short_case c{"older", LUM_OPT_AUX1_APPEND, "abc", 0, {}, ""};
    expect_value(older, c, "as the older writer left it");
    ASSERT_EQ(lumdelpgs(older.c_str(), 2, 2), 0) << errno;
    expect_value(older, c, "after deleting page 2");
}

}  // namespace
