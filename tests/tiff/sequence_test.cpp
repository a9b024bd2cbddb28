// The descriptor's state rules as callers meet them: calls after a failure,
// records handed back, pages described with and without their tables.
#include <gtest/gtest.h>

#include <thread>

#include "tiff/tiff_fixture.h"
#include "tiff/tiff_read.h"

namespace tiff_test {
namespace {

class TiffSequence : public TiffTest {};

// Two pages of 16 bytes each; page 2 lacks ImageWidth unless whole.
bytes two_pages(bool page_two_whole) {
    tiff_file f(false);
    uint32_t a = f.blob(pattern(16, 1)), b = f.blob(pattern(16, 2));
    std::vector<ent> one = page_entries(f, 16, 8, {a}, {16});
    one.push_back(f.ascii(TAG_DOCUMENT_NAME, "first page name"));
    f.dir(one);
    std::vector<ent> two = page_entries(f, 16, 8, {b}, {16});
    if (!page_two_whole) std::erase_if(two, [](const ent &e) { return e.tag == TAG_IMAGE_WIDTH; });
    f.dir(two);
    return f.data();
}

TEST_F(TiffSequence, FailedDescriptionLeavesNoPageCurrent) {
    int d = open(two_pages(false));
    ASSERT_GT(d, 0);
    image_info info;
    size_info sizes;
    ASSERT_EQ(describe(d, 1, info, sizes), 0);
    EXPECT_EQ(read(d, 0, 16, 1).data, pattern(16, 1));
    EXPECT_EQ(describe(d, 2, info, sizes), LUM_E_NO_IMAGE_WIDTH);
    // Page 1's number no longer reaches page 2's strips, nor page 1's.
    read_result after = read(d, 0, 16, 1);
    EXPECT_EQ(after.got, -1);
    EXPECT_EQ(after.code, LUM_E_PAGE_NUMBER);
    // Describing page 1 again serves it again.
    ASSERT_EQ(describe(d, 1, info, sizes), 0);
    EXPECT_EQ(read(d, 0, 16, 1).data, pattern(16, 1));
    lumclose(d);
}

TEST_F(TiffSequence, TextsBelongToTheDescriptionThatAskedForThem) {
    int d = open(two_pages(true));
    ASSERT_GT(d, 0);
    text_field_table table{};
    image_info info{};
    info.text_fields = &table;
    size_info sizes{};
    ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
    ASSERT_EQ(table.fields[LUM_TEXT_DOCUMENT_NAME].length, 16u);
    // Page 2, described without a text table, has no texts to hand out.
    image_info plain{};
    ASSERT_EQ(lumgeti(d, 2, &plain, &sizes), 0);
    char name[16];
    std::memset(name, '*', sizeof name);
    table.fields[LUM_TEXT_DOCUMENT_NAME].buffer = name;
    plain.text_fields = &table;
    EXPECT_EQ(lumgtdata(d, &plain), 0);
    EXPECT_EQ(std::string(name, 16), std::string(16, '*'));
    // Page 1 again, with the table: its text.
    image_info again{};
    again.text_fields = &table;
    ASSERT_EQ(lumgeti(d, 1, &again, &sizes), 0);
    table.fields[LUM_TEXT_DOCUMENT_NAME].buffer = name;
    EXPECT_EQ(lumgtdata(d, &again), 0);
    EXPECT_EQ(std::string(name, 15), "first page name");
    lumclose(d);
}

TEST_F(TiffSequence, PageModeReadLeavesTheStripAsDescribed) {
    tiff_file f(false);
    uint32_t a = f.blob(pattern(16, 4));
    f.blob(pattern(100, 5));  // bytes after the strip, not its data
    f.dir(page_entries(f, 16, 8, {a}, {16}));
    int d = open(f.data());
    ASSERT_GT(d, 0);
    image_info info;
    size_info sizes;
    ASSERT_EQ(describe(d, 1, info, sizes), 0);
    ASSERT_EQ(read(d, 0, 16, 1).data, pattern(16, 4));
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_STRIP_READ, nullptr), 0);
    read_result strip = read(d, 0, 16, 1);
    EXPECT_EQ(strip.data, pattern(16, 4));
    EXPECT_EQ(strip.remaining, 0);
    uint32_t count = 0;
    lum_strip_counts_data counts{1, &count};
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_STRIP_COUNTS, &counts), 0);
    EXPECT_EQ(count, 16u);
    lumclose(d);
}

TEST_F(TiffSequence, DirectoryAtTheLastByteFailsWithOneCode) {
    // The count's first byte is the file's last: the count cannot be read.
    tiff_file f(false);
    uint32_t a = f.blob(pattern(16, 1));
    f.dir(page_entries(f, 16, 8, {a}, {16}));
    bytes b = f.data();
    uint32_t last = uint32_t(b.size() - 1);
    b[4] = uint8_t(last);
    b[5] = uint8_t(last >> 8);
    b[6] = b[7] = 0;
    for (int i = 0; i < 3; i++) EXPECT_EQ(open_error(b), LUM_E_IFD_ENTRIES);
}

// A read-only open keeps what reading needs: no writing state, no work
// file, and a few blocks whatever the page count.
TEST_F(TiffSequence, ReadOnlyOpenMakesNoWritingState) {
    tiff_file f(false);
    for (int k = 0; k < 300; k++) {
        uint32_t a = f.blob(pattern(16, uint8_t(k)));
        f.dir(page_entries(f, 16, 8, {a}, {16}));
    }
    uint32_t before = lum::mem_live_count();
    int32_t pages = 0;
    int d = open(f.data(), &pages);
    ASSERT_GT(d, 0);
    EXPECT_EQ(pages, 300);
    ASSERT_NE(entry(d)->state, nullptr);
    EXPECT_EQ(lum::tiff_of(entry(d))->write, nullptr);
    // The state, the chain's offsets, the file's window and the two blocks
    // of the directories it keeps.
    EXPECT_LE(lum::mem_live_count() - before, 5u);
    lumclose(d);
}

// A full block table fails the open and the description with LUM_E_MEM_TABLE, and the
// same calls succeed once blocks are free again.
TEST_F(TiffSequence, FullBlockTableFailsWithItsCodeThenRecovers) {
    bytes file = two_pages(true);
    int d = open(file);
    ASSERT_GT(d, 0);
    std::vector<void *> held;
    while (void *p = lum::mem_alloc(1, 8)) held.push_back(p);
    image_info info;
    size_info sizes;
    EXPECT_EQ(describe(d, 2, info, sizes), LUM_E_MEM_TABLE);
    EXPECT_EQ(open_error(file), LUM_E_MEM_TABLE);
    for (void *p : held) lum::mem_free(p);
    ASSERT_EQ(describe(d, 2, info, sizes), 0);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(read(d, 0, 16, 2).data, pattern(16, 2));
    lumclose(d);
}

// Several threads opening, describing, reading and closing at once (run
// under ThreadSanitizer by the tsan preset).
TEST_F(TiffSequence, ThreadsOpenDescribeAndCloseAtOnce) {
    std::string path = dir_.write("shared.tif", two_pages(true));
    constexpr int kThreads = 4, kRounds = 40;
    int failures[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; i++) {
                int d = lumopen(path.c_str(), 0, nullptr, nullptr);
                if (d <= 0) {
                    // The table may be full for a moment; that is no fault.
                    if (d < 0) lumopts(d, 0, LUM_OPT_ERROR, nullptr);
                    continue;
                }
                image_info info{};
                size_info sizes{};
                uint8_t data[16];
                int32_t remaining = 0;
                uint16_t page = uint16_t(1 + (i + t) % 2);
                if (lumgeti(d, page, &info, &sizes) != 0 ||
                    lumread(d, data, 0, 16, &remaining, page) != 16 || data[0] != pattern(16, uint8_t(page))[0])
                    failures[t]++;
                lumclose(d);
            }
        });
    }
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// The colour area belongs to the page's own type.
TEST_F(TiffSequence, YCbCrTagsOnOtherPagesChangeNothing) {
    bytes rationals;
    entries x(false);
    for (int i = 0; i < 6; i++) {
        x.put32(rationals, i % 2 ? 255 : 0);
        x.put32(rationals, 1);
    }
    {
        SCOPED_TRACE("RGB with ReferenceBlackWhite");
        tiff_file f(false);
        uint32_t a = f.blob(pattern(48, 1)), r = f.blob(rationals);
        std::vector<ent> v = page_entries(f, 4, 4, {a}, {48});
        set_entries(v, {f.sh(262, 2), f.shorts(258, {8, 8, 8}), f.sh(277, 3), f.raw(532, 5, 6, r)});
        f.dir(v);
        image_info info;
        size_info sizes;
        int d = open_page_one(f.data(), info, sizes);
        ASSERT_GT(d, 0);
        EXPECT_EQ(info.image_type, uint32_t(LUM_TYPE_RGB));
        EXPECT_EQ(info.colour.rgb.planar_config, 1u);
        EXPECT_EQ(info.colour.rgb.white_point_buf, nullptr);
        lumclose(d);
    }
    {
        SCOPED_TRACE("palette with YCbCrCoefficients");
        tiff_file f(false);
        uint32_t a = f.blob(pattern(16, 1)), r = f.blob(rationals);
        std::vector<ent> v = page_entries(f, 16, 8, {a}, {16});
        set_entries(v, {f.sh(262, 3), f.shorts(320, {0, 65535, 0, 65535, 0, 65535}), f.raw(529, 5, 3, r),
                        f.sh(531, 2)});
        f.dir(v);
        image_info info;
        size_info sizes;
        int d = open_page_one(f.data(), info, sizes);
        ASSERT_GT(d, 0);
        EXPECT_EQ(info.image_type, uint32_t(LUM_TYPE_PALETTE));
        EXPECT_EQ(info.colour.palette.colormap_bytes, 12u);
        EXPECT_EQ(info.colour.palette.transfer_bytes, 0u);
        EXPECT_EQ(info.colour.palette.white_point_buf, nullptr);
        EXPECT_EQ(info.colour.palette.planar_config, 1u);
        // lumgtdata writes nowhere but the colour map's buffer.
        uint16_t map[6] = {};
        info.colour.palette.colormap_buf = map;
        EXPECT_EQ(lumgtdata(d, &info), 0);
        EXPECT_EQ(map[1], 65535);
        lumclose(d);
    }
}

}  // namespace
}  // namespace tiff_test
