// lumxtrct: the page's strips kept as strips, its JPEG header, texts and
// tables carried across; failures leave no descriptor, no block and no
// half-written target behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "frame/fct.h"
#include "frame/frame_fixture.h"
#include "platform/bytes.h"
#include "interop/corpus.h"
#include "tiff/write_helpers.h"

namespace {

using namespace write_test;

const std::string kSamples = std::string(LUM_SOURCE_DIR) + "/samples/";

class Extract : public lum_test::FrameTest {};

// A page's description, JPEG header and stored strips as this library
// reads them.
struct read_page {
    image_info info{};
    bytes header;
    std::vector<bytes> strips;
    std::string page_name;
};

read_page read_back(const std::string &path, uint16_t page) {
    read_page r;
    interop::LumFile f(path);
    EXPECT_TRUE(f.ok()) << path;
    if (!f.ok()) return r;
    std::vector<uint32_t> sizes_buf(4096);
    size_info sizes{};
    sizes.strip_capacity = uint32_t(sizes_buf.size());
    sizes.strip_sizes = sizes_buf.data();
    text_field_table texts{};
    r.info.text_fields = &texts;
    EXPECT_EQ(lumgeti(f.d, page, &r.info, &sizes), 0);
    if (r.info.compression == LUM_COMP_JPEG && r.info.compression_param.jpeg) {
        const jpeg_info *j = r.info.compression_param.jpeg;
        r.header.assign(j->header, j->header + j->header_length);
    }
    std::string name(texts.fields[LUM_TEXT_PAGE_NAME].length, '\0');
    if (!name.empty()) {
        texts.fields[LUM_TEXT_PAGE_NAME].buffer = name.data();
        EXPECT_EQ(lumgtdata(f.d, &r.info), 0);
        r.page_name = name.c_str();
    }
    lumopts(f.d, 1, LUM_OPT_STRIP_READ, nullptr);
    for (uint32_t s = 0; s < sizes.strip_total; s++) {
        bytes b(sizes_buf[s]);
        int32_t remaining = 0;
        EXPECT_EQ(lumread(f.d, b.data(), 0, sizes_buf[s], &remaining, uint16_t(s + 1)),
                  int32_t(sizes_buf[s]));
        r.strips.push_back(b);
    }
    r.info.compression_param.value = 0;
    r.info.text_fields = nullptr;
    return r;
}

TEST_F(Extract, StripsStayStripsAndEveryPageIsItsSource) {
    std::string src = kSamples + "bilevel-g4-3pages.tif";
    for (uint16_t p = 1; p <= 3; p++) {
        std::string dst = dir_.file("p" + std::to_string(p) + ".tif");
        ASSERT_EQ(lumxtrct(src.c_str(), dst.c_str(), p), 0) << errno;
        read_page a = read_back(src, p), b = read_back(dst, 1);
        EXPECT_EQ(a.strips, b.strips) << "page " << p;
        EXPECT_EQ(a.info.width, b.info.width);
        EXPECT_EQ(a.info.height, b.info.height);
        EXPECT_EQ(a.info.compression, b.info.compression);
        EXPECT_EQ(a.info.rows_per_strip, b.info.rows_per_strip);
        EXPECT_EQ(a.page_name, b.page_name);
#ifdef LUM_HAVE_LIBTIFF
        expect_same_pixels(src, dst, p - 1u, 1);
#endif
    }
}

TEST_F(Extract, OldStyleJpegKeepsItsHeaderAndScan) {
    std::string src = kSamples + "ycbcr-ojpeg.tif";
    std::string dst = dir_.file("j.tif");
    ASSERT_EQ(lumxtrct(src.c_str(), dst.c_str(), 1), 0) << errno;
    read_page a = read_back(src, 1), b = read_back(dst, 1);
    EXPECT_EQ(b.info.compression, uint32_t(LUM_COMP_JPEG));
    EXPECT_EQ(b.info.image_type, uint32_t(LUM_TYPE_YCBCR));
    ASSERT_FALSE(a.header.empty());
    EXPECT_EQ(a.header, b.header);
    EXPECT_EQ(a.strips, b.strips);
#ifdef LUM_HAVE_LIBTIFF
    expect_same_pixels(src, dst);
    EXPECT_EQ(tool_complaints(dst), "");
#endif
}

// A JPEG page written from a caller's jpeg_info: a baseline stream cut at
// its scan, header and tables handed over, scan written as the strip.
TEST_F(Extract, JpegPageFromACallersBlockReadsBackTheSame) {
    INTEROP_MAKE(jpg, "cj.jpg");
    bytes stream = interop::read_file(jpg);
    size_t sos = 0;
    for (size_t i = 2; i + 1 < stream.size(); i++)
        if (stream[i] == 0xFF && stream[i + 1] == 0xDA) {
            sos = i;
            break;
        }
    ASSERT_GT(sos, 0u);
    bytes header(stream.begin(), stream.begin() + long(sos));
    bytes scan(stream.begin() + long(sos), stream.end());
    jpeg_info j{};
    j.header = header.data();
    j.header_length = uint32_t(header.size());
    j.process = 1;
    j.options = 1u << 14;  // 2x2 sampling
    image_info info{};
    info.width = 97;
    info.height = 61;
    info.bits_per_sample[0] = info.bits_per_sample[1] = info.bits_per_sample[2] = 8;
    info.samples_per_pixel = 3;
    info.compression = LUM_COMP_JPEG;
    info.compression_param.jpeg = &j;
    info.image_type = LUM_TYPE_RGB;
    info.strip_count = 1;
    info.rows_per_strip = 61;
    info.fill_order = 1;
    for (uint16_t order : {uint16_t(0x4949), uint16_t(0x4D4D)}) {
        SCOPED_TRACE(order);
        std::string dst = dir_.file("w" + std::to_string(order) + ".tif");
        int d = create(dst, order);
        ASSERT_GT(d, 0);
        image_info page = info;
        ASSERT_EQ(put_page(d, 1, page, scan), 0);
        ASSERT_EQ(lumclose(d), 0);
        // The caller's block is left as it was.
        EXPECT_EQ(j.header, header.data());
        EXPECT_EQ(j.header_length, header.size());
        read_page b = read_back(dst, 1);
        EXPECT_EQ(b.info.compression, uint32_t(LUM_COMP_JPEG));
        EXPECT_EQ(b.header, header);
        ASSERT_EQ(b.strips.size(), 1u);
        EXPECT_EQ(b.strips[0], scan);
        // YCbCrSubSampling: two SHORTs in the entry, each in the file's order.
        bytes f = lum_test::read_all(dst);
        bool big = order == 0x4D4D;
        auto u16 = [&](size_t at) { return lum::load_u16(&f[at], big); };
        uint16_t n = u16(8);
        bool found = false;
        for (uint16_t i = 0; i < n; i++) {
            size_t at = 10 + 12 * size_t(i);
            if (u16(at) != 530) continue;
            found = true;
            EXPECT_EQ(u16(at + 8), 2);
            EXPECT_EQ(u16(at + 10), 2);
        }
        EXPECT_TRUE(found);
        // tiffinfo -D would decode the 97 x 61 page as raw YCbCr, which
        // libtiff refuses for a height that is not a multiple of the
        // sampling; the directory itself reads without a word.
        int status = 0;
        std::string dump = run("tiffdump '" + dst + "'", &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(dump.find("arning"), std::string::npos) << dump;
        EXPECT_EQ(dump.find("rror"), std::string::npos) << dump;
    }
}

TEST_F(Extract, FailuresLeaveNothingBehind) {
    std::string src = kSamples + "bilevel-g4-3pages.tif";
    std::string target = dir_.file("t.tif");
    struct {
        std::string source;
        uint16_t page;
        int code;
    } cases[] = {
        {src, 4, LUM_E_PAGE_RANGE},
        {src, 0, LUM_E_PAGE_NUMBER},
        {kSamples + "gray.gif", 1, LUM_E_NOT_SUPPORTED},
        {dir_.file("missing.tif"), 1, ENOENT},
    };
    // Twenty in a row, so that error descriptors that leaked would fill the
    // table.
    for (int round = 0; round < 5; round++)
        for (const auto &c : cases) {
            errno = 0;
            EXPECT_EQ(lumxtrct(c.source.c_str(), target.c_str(), c.page), -1);
            EXPECT_EQ(errno, c.code) << c.source << " page " << c.page;
            EXPECT_FALSE(std::filesystem::exists(target)) << "a half-written target was left";
        }
    // An existing target is refused with EEXIST and left untouched.
    std::string existing = dir_.write("exists.tif", {1, 2, 3});
    errno = 0;
    EXPECT_EQ(lumxtrct(src.c_str(), existing.c_str(), 1), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(lum_test::read_all(existing), (bytes{1, 2, 3}));
}

TEST_F(Extract, AFullTableIsToldByItsCode) {
    std::string src = kSamples + "bilevel-g4-3pages.tif";
    // Fill every slot but the first with open descriptors.
    std::vector<int> held;
    int first = lumopen(src.c_str(), 0, nullptr, nullptr);
    ASSERT_EQ(first, 1);
    for (int i = 1; i < lum::FCT_SLOTS; i++) held.push_back(lumopen(src.c_str(), 0, nullptr, nullptr));
    lumclose(first);
    // Slot 1 is free: the source takes it, the target finds no slot (ENFILE).
    errno = 0;
    EXPECT_EQ(lumxtrct(src.c_str(), dir_.file("t.tif").c_str(), 1), -1);
    EXPECT_EQ(errno, ENFILE);
    for (int d : held) lumclose(d);
    // A missing source: its error descriptor took slot 1 (result -1) and is
    // freed all the same.
    errno = 0;
    EXPECT_EQ(lumxtrct(dir_.file("none.tif").c_str(), dir_.file("t.tif").c_str(), 1), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(lum_test::slots_in_use(), 0);
}

}  // namespace
