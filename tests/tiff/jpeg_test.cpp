// Old-style JPEG pages: the header apart from the scan, and the options of
// the private comment.
#include <gtest/gtest.h>

#include <cstring>

#include "tiff/tiff_fixture.h"

namespace tiff_test {
namespace {

class TiffJpeg : public TiffTest {};

struct stream {
    bytes data;
    uint32_t header;  // bytes before the SOS marker
    uint32_t sos_segment = 10;
};

// A small interchange stream: SOI, comments, DQT, SOF0, SOS and a scan.
stream jpeg_stream(const std::vector<bytes> &comments) {
    bytes b = {0xFF, 0xD8};
    for (const bytes &c : comments) b.insert(b.end(), c.begin(), c.end());
    const bytes tables = {0xFF, 0xDB, 0x00, 0x05, 0x00, 0x01, 0x02,
                          0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x1E, 0x00, 0x28, 0x01, 0x01, 0x11, 0x00};
    b.insert(b.end(), tables.begin(), tables.end());
    uint32_t header = uint32_t(b.size());
    const bytes sos = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
    b.insert(b.end(), sos.begin(), sos.end());
    for (uint32_t i = 0; i < 40; i++) b.push_back(uint8_t(0x10 + i));
    b.insert(b.end(), {0xFF, 0xD9});
    return {b, header};
}

bytes comment(const char sig[4], uint8_t q, uint8_t s) {
    return {0xFF, 0xFE, 0x00, 0x08, uint8_t(sig[0]), uint8_t(sig[1]), uint8_t(sig[2]), uint8_t(sig[3]), q, s};
}

struct jpeg_page {
    tiff_file file;
    stream s;
    uint32_t at;  // file offset of the stream
};

enum strip_place { strip_at_stream, strip_at_scan_data };

// An old-style JPEG page's entries for a stream at a file offset.
std::vector<ent> jpeg_entries(const entries &f, uint32_t at) {
    return {f.sh(TAG_COMPRESSION, 6), f.sh(TAG_PHOTOMETRIC, 6), f.sh(TAG_JPEG_PROC, 1),
            f.lg(TAG_JPEG_STREAM, at)};
}

jpeg_page make_page(bool big, const stream &s, strip_place place, bool length_tag,
                    std::vector<ent> extra = {}, bool interchange = true) {
    tiff_file f(big);
    uint32_t at = f.blob(s.data);
    uint32_t len = uint32_t(s.data.size());
    uint32_t skip = place == strip_at_stream ? 0 : s.header + s.sos_segment;
    std::vector<ent> v = page_entries(f, 40, 30, {at + skip}, {len - skip});
    set_entries(v, jpeg_entries(f, at));
    if (!interchange) std::erase_if(v, [](const ent &x) { return x.tag == TAG_JPEG_STREAM; });
    if (length_tag) v.push_back(f.lg(TAG_JPEG_LENGTH, len));
    set_entries(v, extra);
    f.dir(v);
    return {f, s, at};
}

TEST_F(TiffJpeg, HeaderApartFromTheScan) {
    struct row {
        const char *name;
        strip_place place;
        bool length_tag;
    };
    const row rows[] = {
        {"strip at the stream, with its length", strip_at_stream, true},
        {"strip at the stream, no length", strip_at_stream, false},
        {"strip inside the stream, with its length", strip_at_scan_data, true},
    };
    for (bool big : {false, true}) {
        for (const row &r : rows) {
            SCOPED_TRACE(std::string(r.name) + (big ? " MM" : " II"));
            stream s = jpeg_stream({});
            jpeg_page p = make_page(big, s, r.place, r.length_tag);
            int d = open(p.file.data());
            ASSERT_GT(d, 0);
            image_info info{};
            uint32_t strip = 0;
            size_info sizes{0, 0, 1, 0, &strip};
            ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
            ASSERT_EQ(info.compression, 12u);
            EXPECT_EQ(info.image_type, 12u);
            jpeg_info *j = info.compression_param.jpeg;
            ASSERT_NE(j, nullptr);
            EXPECT_EQ(j->process, 1u);
            EXPECT_EQ(j->interchange_offset, p.at);
            ASSERT_EQ(j->header_length, s.header);
            EXPECT_EQ(bytes(j->header, j->header + s.header), bytes(s.data.begin(), s.data.begin() + s.header));
            // The scan, SOS marker first, is the page's data.
            bytes scan(s.data.begin() + s.header, s.data.end());
            EXPECT_EQ(sizes.stored_bytes, scan.size());
            EXPECT_EQ(strip, scan.size());
            read_result got = read(d, 0, uint32_t(scan.size()), 1);
            ASSERT_EQ(got.code, 0);
            EXPECT_EQ(got.data, scan);
            lumclose(d);
        }
    }
}

TEST_F(TiffJpeg, OptionsFromThePrivateComment) {
    struct row {
        const char *name;
        std::vector<bytes> comments;
        uint32_t options;
    };
    const row rows[] = {
        {"quality 0x32, sub-sampling 2", {comment("KOVA", 0x32, 2)}, 16384 + 50 * 129},
        {"sub-sampling 1", {comment("KOVA", 0x32, 1)}, 2 * 16384 + 50 * 129},
        {"sub-sampling 4", {comment("KOVA", 0xB2, 4)}, 50 * 129},
        {"no comment", {}, 0},
        {"another signature first", {comment("KOVB", 1, 1), comment("KOVA", 0x32, 2)}, 16384 + 50 * 129},
        {"only another signature", {comment("AVOK", 0x32, 2)}, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        jpeg_page p = make_page(false, jpeg_stream(r.comments), strip_at_stream, true);
        image_info info;
        size_info sizes;
        int d = open_page_one(p.file.data(), info, sizes);
        ASSERT_GT(d, 0);
        ASSERT_NE(info.compression_param.jpeg, nullptr);
        EXPECT_EQ(info.compression_param.jpeg->options, r.options);
        lumclose(d);
    }
}

TEST_F(TiffJpeg, PagesThatCannotBeDescribed) {
    struct row {
        const char *name;
        std::function<std::vector<ent>(const entries &)> extra;
        bool drop_interchange;
    };
    const row rows[] = {
        {"lossless process", [](const entries &x) { return std::vector<ent>{x.sh(512, 14)}; }, false},
        {"tables without an interchange stream",
         [](const entries &x) { return std::vector<ent>{x.lg(519, 8)}; }, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        jpeg_page p = make_page(false, jpeg_stream({}), strip_at_stream, !r.drop_interchange,
                                r.extra(entries(false)), !r.drop_interchange);
        bytes file = p.file.data();
        int d = open(file);
        ASSERT_GT(d, 0);
        image_info info;
        size_info sizes;
        EXPECT_EQ(lumgeti(d, 1, &info, &sizes), -1);
        lumclose(d);
    }
}

TEST_F(TiffJpeg, HeaderWalkStaysInTheFile) {
    // A segment whose length runs past the end of the file ends the header
    // before it.
    bytes data = {0xFF, 0xD8, 0xFF, 0xDB, 0x70, 0x00, 0x01, 0x02};
    tiff_file f(false);
    uint32_t at = f.blob(data);
    std::vector<ent> v = page_entries(f, 40, 30, {at}, {uint32_t(data.size())});
    set_entries(v, jpeg_entries(f, at));
    f.dir(v);
    ASSERT_LT(f.data().size(), 0x7000u);
    image_info info;
    size_info sizes;
    int d = open_page_one(f.data(), info, sizes);
    ASSERT_GT(d, 0);
    jpeg_info *j = info.compression_param.jpeg;
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(j->header_length, 2u);
    EXPECT_EQ(j->header[0], 0xFF);
    EXPECT_EQ(j->header[1], 0xD8);
    lumclose(d);
}

TEST_F(TiffJpeg, CallerBlockReusedOrReleased) {
    // Page 1 is JPEG, page 2 CCITT: the block handed back with page 2's
    // request is not needed and must not be lost.
    tiff_file f(false);
    stream s = jpeg_stream({comment("KOVA", 0x32, 2)});
    uint32_t at = f.blob(s.data);
    std::vector<ent> v = page_entries(f, 40, 30, {at}, {uint32_t(s.data.size())});
    set_entries(v, jpeg_entries(f, at));
    f.dir(v);
    uint32_t o2 = f.blob(pattern(20, 3));
    std::vector<ent> v2 = page_entries(f, 16, 8, {o2}, {20});
    set_entries(v2, {f.sh(259, 3)});
    f.dir(v2);
    int d = open(f.data());
    ASSERT_GT(d, 0);
    image_info info{};
    size_info sizes{};
    ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
    jpeg_info *first = info.compression_param.jpeg;
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
    EXPECT_EQ(info.compression_param.jpeg, first);
    EXPECT_EQ(first->options, 16384u + 50 * 129);
    ASSERT_EQ(lumgeti(d, 2, &info, &sizes), 0);
    EXPECT_EQ(info.compression, 3u);
    EXPECT_EQ(info.compression_param.value, 8u);
    lumclose(d);
}

}  // namespace
}  // namespace tiff_test

namespace tiff_test {
namespace {

TEST_F(TiffJpeg, FalseScanStartInsideACommentIsNotTaken) {
    // A COM segment holding FF DA before the real scan; the length tag comes
    // after a header the segment walk measured.
    const bytes com = {0xFF, 0xFE, 0x00, 0x08, 'x', 0xFF, 0xDA, 'y', 0x00, 0x00};
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        stream s = jpeg_stream({com});
        jpeg_page p = make_page(big, s, strip_at_scan_data, true);
        int d = open(p.file.data());
        ASSERT_GT(d, 0);
        image_info info{};
        size_info sizes{};
        ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
        ASSERT_NE(info.compression_param.jpeg, nullptr);
        EXPECT_EQ(info.compression_param.jpeg->header_length, s.header);
        bytes scan(s.data.begin() + s.header, s.data.end());
        EXPECT_EQ(sizes.stored_bytes, scan.size());
        read_result got = read(d, 0, uint32_t(scan.size()), 1);
        ASSERT_EQ(got.code, 0);
        EXPECT_EQ(got.data, scan);
        lumclose(d);
    }
}

// Word 21 of the record holds option bits or the block: whichever tags come
// in whatever order, the block is the one the descriptor made.
TEST_F(TiffJpeg, OptionBitsNeverTakenForABlock) {
    struct row {
        const char *name;
        std::vector<uint16_t> order;  // tags in file order, from the set below
        uint32_t compression;         // 0: the page fails
    };
    const row rows[] = {
        {"T4Options before the JPEG tags", {256, 257, 259, 262, 273, 279, 292, 512, 513, 514, 515}, 12},
        {"T6Options before the JPEG tags", {256, 257, 259, 262, 273, 279, 293, 512, 513, 515}, 12},
        {"compression re-tagged after them", {256, 257, 262, 273, 279, 512, 513, 515, 259}, 3},
        {"options after them", {256, 257, 259, 262, 273, 279, 512, 513, 292, 515}, 12},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        stream s = jpeg_stream({});
        tiff_file f(false);
        uint32_t at = f.blob(s.data);
        uint32_t len = uint32_t(s.data.size());
        std::vector<ent> v;
        for (uint16_t tag : r.order) {
            switch (tag) {
            case 256: v.push_back(f.lg(256, 40)); break;
            case 257: v.push_back(f.lg(257, 30)); break;
            case 259: v.push_back(f.sh(259, r.compression == 3 && tag == r.order.back() ? 3 : 6)); break;
            case 262: v.push_back(f.sh(262, r.compression == 3 ? 0 : 6)); break;
            case 273: v.push_back(f.lg(273, at)); break;
            case 279: v.push_back(f.lg(279, len)); break;
            case 292: v.push_back(f.lg(292, 0x41414141)); break;
            case 293: v.push_back(f.lg(293, 0x41414141)); break;
            case 512: v.push_back(f.sh(512, 1)); break;
            case 513: v.push_back(f.lg(513, at)); break;
            case 514: v.push_back(f.lg(514, len)); break;
            case 515: v.push_back(f.sh(515, 7)); break;
            }
        }
        f.dir(v, true);
        int d = open(f.data());
        ASSERT_GT(d, 0);
        for (int again = 0; again < 2; again++) {
            image_info info{};
            size_info sizes{};
            ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
            EXPECT_EQ(info.compression, r.compression);
            if (r.compression == 12) {
                jpeg_info *j = info.compression_param.jpeg;
                ASSERT_NE(j, nullptr);
                EXPECT_EQ(j->header_length, s.header);
                EXPECT_EQ(j->interchange_offset, at);
            }
        }
        lumclose(d);
    }
}

// Bits a caller left in word 21 of its record are never taken for a block.
TEST_F(TiffJpeg, CallerBitsInTheRecordAreNoBlock) {
    stream s = jpeg_stream({comment("KOVA", 0x32, 2)});
    jpeg_page p = make_page(false, s, strip_at_stream, false);
    int d = open(p.file.data());
    ASSERT_GT(d, 0);
    for (uintptr_t junk : {uintptr_t(0x41414141), uintptr_t(8), ~uintptr_t(0)}) {
        image_info info{};
        info.compression = LUM_COMP_JPEG;
        std::memcpy(&info.compression_param, &junk, sizeof junk);
        size_info sizes{};
        ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
        ASSERT_NE(info.compression_param.jpeg, nullptr);
        EXPECT_EQ(info.compression_param.jpeg->header_length, s.header);
    }
    lumclose(d);
}

TEST_F(TiffJpeg, FreshRecordsEveryTimeKeepOneBlock) {
    stream s = jpeg_stream({comment("KOVA", 0x32, 2)});
    jpeg_page p = make_page(false, s, strip_at_stream, false);
    int d = open(p.file.data());
    ASSERT_GT(d, 0);
    image_info info{};
    size_info sizes{};
    // The second description keeps the first one's strip arrays for the
    // next to reuse: from then on the count holds.
    ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
    image_info second{};
    ASSERT_EQ(lumgeti(d, 1, &second, &sizes), 0);
    const uint32_t live = lum::mem_live_count();
    // Far more calls than the block table has entries.
    for (int i = 0; i < 1500; i++) {
        image_info fresh{};
        ASSERT_EQ(lumgeti(d, 1, &fresh, &sizes), 0) << "call " << i << ", errno " << errno;
        ASSERT_NE(fresh.compression_param.jpeg, nullptr);
    }
    EXPECT_EQ(lum::mem_live_count(), live);
    lumclose(d);
}

TEST_F(TiffJpeg, BlocksOfOtherDescriptorsAreNeverTakenOver) {
    stream s = jpeg_stream({comment("KOVA", 0x32, 2)});
    jpeg_page p = make_page(false, s, strip_at_stream, false);
    path_ = dir_.write("j.tif", p.file.data());
    int d1 = lumopen(path_.c_str(), 0, nullptr, nullptr);
    int d2 = lumopen(path_.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(d1, 0);
    ASSERT_GT(d2, 0);
    image_info a{};
    size_info sizes{};
    ASSERT_EQ(lumgeti(d1, 1, &a, &sizes), 0);
    jpeg_info *of_d1 = a.compression_param.jpeg;
    ASSERT_NE(of_d1, nullptr);
    // d1's block handed to d2: d2 describes into a block of its own.
    image_info b = a;
    ASSERT_EQ(lumgeti(d2, 1, &b, &sizes), 0);
    EXPECT_NE(b.compression_param.jpeg, of_d1);
    EXPECT_EQ(lumclose(d1), 0);
    // A record naming the block d1 freed, on d2 and on a new descriptor:
    // the freed block is never read or written (AddressSanitizer watches).
    ASSERT_EQ(lumgeti(d2, 1, &a, &sizes), 0);
    EXPECT_EQ(a.compression_param.jpeg->header_length, s.header);
    int d3 = lumopen(path_.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(d3, 0);
    image_info kept = b;
    EXPECT_EQ(lumclose(d2), 0);
    ASSERT_EQ(lumgeti(d3, 1, &kept, &sizes), 0);
    EXPECT_EQ(kept.compression_param.jpeg->header_length, s.header);
    EXPECT_EQ(lumclose(d3), 0);
}

}  // namespace
}  // namespace tiff_test
