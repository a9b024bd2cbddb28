// Tag interpretation: one page per row, built from a plain bilevel page with
// entries replaced, added or left out.
#include <gtest/gtest.h>

#include <functional>

#include "tiff/tiff_fixture.h"

namespace tiff_test {
namespace {

using check_fn = std::function<void(const image_info &, const size_info &)>;

// One case of the table. The members with defaults come last, so a row that expects a failure can
// stop at its code, while a success row spells out the errno and its check.
struct tag_row {
    const char *name;
    // Receives the file's own entry builder, because out-of-line values are encoded when the entry
    // is made and must follow the byte order of the file under test.
    std::function<std::vector<ent>(const entries &)> change;
    // Removed after the changes are applied, so a tag listed in both places ends up absent.
    std::vector<uint16_t> drop;
    int code;       // lumgeti's errno, 0 for success
    int after = 0;  // errno left by a successful lumgeti
    check_fn check = nullptr;
};

class TiffTags : public TiffTest {
protected:
    // Builds a one-page file from the row, writes it out, opens it and compares what lumgeti
    // reports. A failed ASSERT here returns from this call only, so the remaining rows still run.
    void run(const tag_row &r, bool big) {
        SCOPED_TRACE(std::string(r.name) + (big ? " (MM)" : " (II)"));
        tiff_file f(big);
        // The blob starts at offset 8, right after the header. The plain page uses 16 bytes of it
        // (16 pixels are 2 bytes a row, times 8 rows); the rest backs rows that list a second
        // strip at 24.
        uint32_t data = f.blob(pattern(64, 9));
        std::vector<ent> v = page_entries(f, 16, 8, {data}, {16});
        // A one-page file is searched for the subfile type the caller asks
        // for: ask for the page's own.
        uint32_t wanted = 0;
        std::vector<ent> changes = r.change(f);
        set_entries(v, changes);
        // Type 2 is left out because such a page is reported as 0, so the default request already
        // finds it. Types 4, 5 and 8 are asked for by their raw tag value.
        for (const ent &c : changes)
            if (c.tag == 254 && c.field != 2) wanted = c.field;
        for (uint16_t t : r.drop) std::erase_if(v, [&](const ent &e) { return e.tag == t; });
        // Entries are sorted by tag here, so the order in which changes were added to the list
        // does not matter.
        f.dir(v);
        int d = open(f.data());
        ASSERT_GT(d, 0);
        image_info info;
        size_info sizes;
        int code = describe(d, 1, info, sizes, wanted);
        EXPECT_EQ(code, r.code);
        if (code == 0) {
            // describe clears errno before calling lumgeti, so a nonzero value here was left by
            // that call even though it succeeded.
            EXPECT_EQ(errno, r.after);
            if (r.check) r.check(info, sizes);
        }
        // Reached after a failed lumgeti too, since the checks above do not return. Every run
        // writes the same file name, so the descriptor is released before the next row replaces
        // the file.
        lumclose(d);
    }
};

// For rows that test the plain page as it stands, or only leave a tag out.
std::vector<ent> none(const entries &) { return {}; }

// The plain page has width, length, compression 1, photometric 0 and one strip, and nothing else.
// Bits per sample, samples per pixel, rows per strip, resolution and orientation are therefore
// defaults unless a row adds them.
const tag_row tag_rows[] = {
    {"photometric 0, 8 bits: gray, zero white",
     [](const entries &x) { return std::vector<ent>{x.sh(258, 8), x.sh(262, 0)}; }, {}, 0, 0,
     [](const image_info &i, const size_info &) { EXPECT_EQ(i.image_type, 5u); }},
    {"photometric 0, 1 bit: bilevel, zero white", none, {}, 0, 0,
     [](const image_info &i, const size_info &) { EXPECT_EQ(i.image_type, 9u); }},
    {"photometric 1, 4 bits: gray, zero black",
     [](const entries &x) { return std::vector<ent>{x.sh(258, 4), x.sh(262, 1)}; }, {}, 0, 0,
     [](const image_info &i, const size_info &) { EXPECT_EQ(i.image_type, 11u); }},
    {"photometric 1, 1 bit: bilevel, zero black",
     [](const entries &x) { return std::vector<ent>{x.sh(262, 1)}; }, {}, 0, 0,
     [](const image_info &i, const size_info &) { EXPECT_EQ(i.image_type, 10u); }},
    {"photometric 2: RGB, chunky",
     [](const entries &x) {
         // Three SHORTs take 6 bytes, more than the 4-byte value field holds, so this row also
         // covers bits per sample read from outside the directory.
         return std::vector<ent>{x.shorts(258, {8, 8, 8}), x.sh(262, 2), x.sh(277, 3)};
     },
     {}, 0, 0,
     [](const image_info &i, const size_info &) {
         EXPECT_EQ(i.image_type, 8u);
         // The page has no planar configuration entry, so 1 is the default rather than a value
         // read.
         EXPECT_EQ(i.colour.rgb.planar_config, 1u);
         EXPECT_EQ(i.bits_per_sample[2], 8u);
         EXPECT_EQ(i.samples_per_pixel, 3u);
     }},
    {"photometric 6 without JPEG",
     [](const entries &x) { return std::vector<ent>{x.sh(262, 6)}; }, {}, LUM_E_FIELD_VALUE},
    {"photometric 6 with compression 6: YCbCr, JPEG without interchange",
     [](const entries &x) { return std::vector<ent>{x.sh(259, 6), x.sh(262, 6)}; }, {}, 0, 0,
     [](const image_info &i, const size_info &) {
         EXPECT_EQ(i.image_type, 12u);
         // The reported compression uses the library's numbering, not the tag's: tag 6 gives 7
         // here and 32773 gives 6 further down, while a tag value of 7 is refused.
         EXPECT_EQ(i.compression, 7u);
     }},
    {"photometric 5", [](const entries &x) { return std::vector<ent>{x.sh(262, 5)}; }, {},
     LUM_E_FIELD_VALUE},
    {"subfile type 2 is a page",
     [](const entries &x) { return std::vector<ent>{x.lg(254, 2)}; }, {}, 0, 0,
     [](const image_info &i, const size_info &) { EXPECT_EQ(i.subfile_type, 0u); }},
    {"subfile type 5 is reduced",
     [](const entries &x) { return std::vector<ent>{x.lg(254, 5)}; }, {}, 0, 0,
     [](const image_info &i, const size_info &) { EXPECT_EQ(i.subfile_type, 1u); }},
    {"subfile type 4 is a mask",
     [](const entries &x) { return std::vector<ent>{x.lg(254, 4)}; }, {}, 0, 0,
     [](const image_info &i, const size_info &) { EXPECT_EQ(i.subfile_type, 4u); }},
    {"subfile type 8", [](const entries &x) { return std::vector<ent>{x.lg(254, 8)}; }, {},
     LUM_E_FIELD_VALUE},
    {"resolution unit 7 reads as none",
     [](const entries &x) { return std::vector<ent>{x.sh(296, 7)}; }, {}, 0, 0,
     [](const image_info &i, const size_info &) { EXPECT_EQ(i.res_unit, 1u); }},
    {"resolution unit 3",
     [](const entries &x) { return std::vector<ent>{x.sh(296, 3)}; }, {}, 0, 0,
     [](const image_info &i, const size_info &) { EXPECT_EQ(i.res_unit, 3u); }},
    {"no resolution unit is inches", none, {}, 0, 0,
     [](const image_info &i, const size_info &) { EXPECT_EQ(i.res_unit, 2u); }},
    {"resolution with denominator 0",
     [](const entries &x) { return std::vector<ent>{x.rational(282, 300, 0), x.rational(283, 600, 2)}; },
     {}, 0, 0,
     [](const image_info &i, const size_info &) {
         EXPECT_EQ(i.x_res_num, 300u);
         // A zero denominator is replaced by 1 and the numerator kept. The vertical value shows
         // that a valid fraction passes through unreduced: 600/2 does not become 300/1.
         EXPECT_EQ(i.x_res_den, 1u);
         EXPECT_EQ(i.y_res_num, 600u);
         EXPECT_EQ(i.y_res_den, 2u);
     }},
    {"orientation 6",
     [](const entries &x) { return std::vector<ent>{x.sh(274, 6)}; }, {}, 0, 0,
     [](const image_info &i, const size_info &) {
         EXPECT_EQ(i.rotation, 270u);
         EXPECT_EQ(i.mirrored, 1u);
     }},
    {"orientation 4",
     [](const entries &x) { return std::vector<ent>{x.sh(274, 4)}; }, {}, 0, 0,
     [](const image_info &i, const size_info &) {
         EXPECT_EQ(i.rotation, 90u);
         EXPECT_EQ(i.mirrored, 0u);
     }},
    {"orientation 9 reads as 1",
     [](const entries &x) { return std::vector<ent>{x.sh(274, 9)}; }, {}, 0, 0,
     [](const image_info &i, const size_info &) {
         // Orientation runs from 1 to 8. A value outside that range falls back to the default,
         // unlike subfile type 8, which fails the page.
         EXPECT_EQ(i.rotation, 0u);
         EXPECT_EQ(i.mirrored, 0u);
     }},
    {"compression 32864 reads as 7",
     [](const entries &x) { return std::vector<ent>{x.sh(259, 32864)}; }, {}, 0, 0,
     [](const image_info &i, const size_info &) { EXPECT_EQ(i.compression, 7u); }},
    {"compression 32773 is PackBits",
     [](const entries &x) { return std::vector<ent>{x.sh(259, 32773)}; }, {}, 0, 0,
     [](const image_info &i, const size_info &) { EXPECT_EQ(i.compression, 6u); }},
    {"compression 8 (Deflate)", [](const entries &x) { return std::vector<ent>{x.sh(259, 8)}; },
     {}, LUM_E_UNSUPPORTED_IMAGE},
    {"compression 7 (new-style JPEG)",
     [](const entries &x) { return std::vector<ent>{x.sh(259, 7)}; }, {}, LUM_E_UNSUPPORTED_IMAGE},
    {"compression 2 sets the fill bits",
     [](const entries &x) { return std::vector<ent>{x.sh(259, 2)}; }, {}, 0, 0,
     [](const image_info &i, const size_info &) {
         EXPECT_EQ(i.compression, 2u);
         // The page carries no fax option entry, so this value follows from the compression code
         // alone.
         EXPECT_EQ(i.compression_param.value, 4u);
     }},
    {"compression 3 with T4Options 1",
     [](const entries &x) { return std::vector<ent>{x.sh(259, 3), x.lg(292, 1)}; }, {}, 0, 0,
     [](const image_info &i, const size_info &) {
         EXPECT_EQ(i.compression, 3u);
         EXPECT_EQ(i.compression_param.value, 9u);
     }},
    {"six samples: five bits words kept",
     [](const entries &x) {
         return std::vector<ent>{x.shorts(258, {1, 2, 3, 4, 5, 6}), x.sh(277, 6)};
     },
     {}, 0, 0,
     [](const image_info &i, const size_info &) {
         // The six widths are all different, so a shifted or repeated word would show. The sixth
         // is not checked, but the sample count still reports all six.
         for (uint32_t k = 0; k < 5; k++) EXPECT_EQ(i.bits_per_sample[k], k + 1);
         EXPECT_EQ(i.samples_per_pixel, 6u);
     }},
    {"more strips by rows than byte counts",
     [](const entries &x) {
         // 900 rows at 100 a strip make nine strips, but only eight offsets and counts are listed.
         return std::vector<ent>{x.lg(257, 900), x.lg(278, 100),
                                 x.longs(273, {8, 9, 10, 11, 12, 13, 14, 15}),
                                 x.longs(279, {1, 1, 1, 1, 1, 1, 1, 2})};
     },
     // Only the strips with a count are served; a success leaves no code.
     {}, 0, 0,
     [](const image_info &i, const size_info &s) {
         EXPECT_EQ(i.strip_count, 8u);
         // Seven strips of 1 byte and a last one of 2 give 9. The odd last count keeps the sum
         // apart from the strip count and proves that the eighth strip is included.
         EXPECT_EQ(s.stored_bytes, 9u);
         EXPECT_EQ(i.max_strip_bytes, 2u);
     }},
    // A later failure carries its own code, not LUM_E_STRIP_COUNT from the strips above.
    {"more strips than byte counts, then JPEGProc 14",
     [](const entries &x) {
         // Compression is still 1 here, so the JPEGProc value alone is enough to have the page
         // refused.
         return std::vector<ent>{x.lg(257, 900), x.lg(278, 100),
                                 x.longs(273, {8, 9, 10, 11, 12, 13, 14, 15}),
                                 x.longs(279, {1, 1, 1, 1, 1, 1, 1, 2}), x.sh(512, 14)};
     },
     {}, LUM_E_UNSUPPORTED_IMAGE},
    {"rows per strip near 2^32 is one strip",
     [](const entries &x) {
         // Rounding up as (length + rows - 1) / rows would wrap in 32 bits: 8 + 0xFFFFFFFE - 1
         // becomes 5, and the division gives 0 strips instead of 1.
         return std::vector<ent>{x.lg(278, 0xFFFFFFFE), x.longs(273, {8, 24}), x.longs(279, {16, 16})};
     },
     {}, 0, 0,
     [](const image_info &i, const size_info &s) {
         EXPECT_EQ(i.strip_count, 1u);
         // Only the first strip counts; adding both listed byte counts would give 32.
         EXPECT_EQ(s.stored_bytes, 16u);
     }},
    {"rows per strip 0 with several strips",
     [](const entries &x) {
         return std::vector<ent>{x.lg(278, 0), x.longs(273, {8, 24}), x.longs(279, {16, 16})};
     },
     {}, LUM_E_ROWS_PER_STRIP},
    {"rows per strip 0 with one strip",
     [](const entries &x) { return std::vector<ent>{x.lg(278, 0)}; }, {}, 0, 0,
     [](const image_info &i, const size_info &s) {
         // With a single strip there is nothing to divide, so a zero is accepted and the strip
         // holds the whole page.
         EXPECT_EQ(i.strip_count, 1u);
         EXPECT_EQ(s.stored_bytes, 16u);
     }},
    {"no image length", none, {257}, LUM_E_NO_IMAGE_LENGTH},
    {"no image width", none, {256}, LUM_E_NO_IMAGE_WIDTH},
    {"no strip offsets", none, {273}, LUM_E_NO_STRIP_OFFSETS},
    {"tile offsets without byte counts",
     [](const entries &x) { return std::vector<ent>{x.lg(324, 8)}; }, {273, 279},
     LUM_E_NO_STRIP_BYTE_COUNTS},
};

TEST_F(TiffTags, PageDescriptions) {
    for (bool big : {false, true})
        for (const tag_row &r : tag_rows) run(r, big);
}

TEST_F(TiffTags, TileWidthMustBeTheWidth) {
    tiff_file f(false);
    uint32_t data = f.blob(pattern(16, 1));
    std::vector<ent> v = page_entries(f, 16, 8, {data}, {16});
    // One more than the image width of 16. The strip entries stay valid, so the tile width is the
    // only thing to object to.
    v.push_back(f.lg(322, 17));
    f.dir(v);
    int d = open(f.data());
    ASSERT_GT(d, 0);
    // lumgeti is called directly here to see its -1, so the records must be zeroed by hand; the
    // subfile type in info is also the request, and 0 asks for a plain page.
    image_info info{};
    size_info sizes{};
    EXPECT_EQ(lumgeti(d, 1, &info, &sizes), -1);
    EXPECT_EQ(errno, LUM_E_UNSUPPORTED_IMAGE) << "a failure always carries a code";
    lumclose(d);
}

TEST_F(TiffTags, TextsWithoutACallerTable) {
    // A text tag is recorded only into the caller's table; without one the
    // page reads all the same.
    tiff_file f(false);
    uint32_t data = f.blob(pattern(16, 1));
    std::vector<ent> v = page_entries(f, 16, 8, {data}, {16});
    v.push_back(f.ascii(269, "document"));
    f.dir(v);
    int d = open(f.data());
    ASSERT_GT(d, 0);
    image_info info;
    size_info sizes;
    EXPECT_EQ(describe(d, 1, info, sizes), 0);
    EXPECT_EQ(info.text_fields, nullptr);
    // Looks into the library's own record for the descriptor, to show that nothing was kept there
    // either.
    EXPECT_EQ(entry(d)->text_offsets, nullptr);
    lumclose(d);
}

TEST_F(TiffTags, AuxiliaryStreamsBelongToTheirPage) {
    tiff_file f(true);
    uint32_t aux = f.blob(pattern(12, 40));
    uint32_t d1 = f.blob(pattern(16, 1)), d2 = f.blob(pattern(16, 2));
    std::vector<ent> p1 = page_entries(f, 16, 8, {d1}, {16});
    p1.push_back(f.raw(32931, 1, 12, aux));
    // The second stream lies inside the first, 4 bytes in. Both counts exceed the 4 bytes a value
    // field can hold, so the field is an offset and not the data itself.
    p1.push_back(f.raw(32932, 1, 5, aux + 4));
    f.dir(p1);
    f.dir(page_entries(f, 16, 8, {d2}, {16}));
    image_info info;
    size_info sizes;
    int d = open_page_one(f.data(), info, sizes);
    ASSERT_GT(d, 0);
    EXPECT_EQ(info.aux_flags, 3u);
    lum_stream_query_data q1{}, q2{};
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_AUX1_QUERY, &q1), 0);
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_AUX2_QUERY, &q2), 0);
    EXPECT_EQ(q1.count, 12u);
    EXPECT_EQ(q1.offset, aux);
    EXPECT_EQ(q2.count, 5u);
    EXPECT_EQ(q2.offset, aux + 4);
    uint8_t buf[12] = {};
    lum_stream_read_data r{12, 0, buf};
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_AUX1_READ, &r), 0);
    EXPECT_EQ(bytes(buf, buf + 12), pattern(12, 40));
    // The next page has no streams: the first page's are not reported for it.
    ASSERT_EQ(describe(d, 2, info, sizes), 0);
    EXPECT_EQ(info.aux_flags, 0u);
    // The query answers for the page described last: the arguments are the same as before, yet the
    // result now belongs to page 2.
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_AUX1_QUERY, &q1), 0);
    // q1 still held 12 from the first query, so a 0 here must have been written by this one.
    EXPECT_EQ(q1.count, 0u);
    lumclose(d);
}

}  // namespace
}  // namespace tiff_test
