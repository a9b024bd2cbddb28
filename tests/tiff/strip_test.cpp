// Strip reading in page mode and strip mode, and the strip arrays a page
// description leaves.
#include <gtest/gtest.h>

#include "tiff/tiff_fixture.h"
#include "tiff/tiff_internal.h"

namespace tiff_test {
namespace {

// Builds small TIFF files in memory, opens each one, describes page 1, and compares the bytes and
// sizes the library hands out with those put in. A read needs page 1 described first. In page mode
// the strips form one run of bytes in strip order and the last argument of read is the page. After
// LUM_OPT_STRIP_READ is turned on, that argument is a strip number from 1 and the start counts
// within that strip. Other tests check the strip sizes that a description reports or derives when
// the recorded counts are zero, absent or run past the file.
class TiffStrips : public TiffTest {};

bytes cat(const bytes &a, const bytes &b) {
    bytes r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}
// The range from + n must lie within b; nothing here checks it.
bytes slice(const bytes &b, size_t from, size_t n) { return bytes(b.begin() + long(from), b.begin() + long(from + n)); }

TEST_F(TiffStrips, ThreeStripsOfOnePage) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        tiff_file f(big);
        const bytes s[3] = {pattern(100, 1), pattern(200, 2), pattern(300, 3)};
        // Strips lie in the file in reverse order, so the mapping shows.
        uint32_t o2 = f.blob(s[2]), o1 = f.blob(s[1]), o0 = f.blob(s[0]);
        std::vector<ent> v = page_entries(f, 80, 30, {o0, o1, o2}, {100, 200, 300});
        // 30 rows at 10 rows a strip give the 3 strips that the offset and count arrays describe.
        v.push_back(f.lg(278, 10));
        f.dir(v);
        image_info info;
        size_info sizes;
        int d = open_page_one(f.data(), info, sizes);
        ASSERT_GT(d, 0);
        ASSERT_EQ(sizes.stored_bytes, 600u);
        ASSERT_EQ(info.strip_count, 3u);

        // number is the page in page mode and the strip in strip mode. want and remaining are
        // compared only when code is 0, so failing rows leave them empty.
        struct row {
            const char *name;
            bool strip_mode;
            uint32_t start, count;
            uint16_t number;
            int code;
            bytes want;
            int32_t remaining;
        };
        // The first row takes the last 50 bytes of strip 1 and all 200 of strip 2, ending at byte
        // 300 of 600, so 300 remain. The modes differ on a long request: in page mode 500 + 200
        // passes 600 and fails, while in strip mode asking 150 of a 100-byte strip returns the 100
        // there are.
        const row rows[] = {
            {"250 from 50", false, 50, 250, 1, 0, cat(slice(s[0], 50, 50), s[1]), 300},
            {"start where the strips end", false, 600, 1, 1, LUM_E_START_OFFSET, {}, 0},
            {"strips run out", false, 500, 200, 1, LUM_E_SHORT_STRIPS, {}, 0},
            {"strip 3 from 100", true, 100, 50, 3, 0, slice(s[2], 100, 50), 150},
            {"strip 1 whole", true, 0, 100, 1, 0, s[0], 0},
            {"strip 1 asked for more", true, 0, 150, 1, 0, s[0], 0},
            {"strip 4 of 3", true, 0, 10, 4, LUM_E_PAGE_RANGE, {}, 0},
            {"start at the end of strip 1", true, 100, 10, 1, LUM_E_START_OFFSET, {}, 0},
        };
        for (const row &r : rows) {
            SCOPED_TRACE(r.name);
            // The mode stays with the descriptor between reads, so each row sets its own, or a
            // page row would inherit strip mode from the row before.
            if (r.strip_mode) ASSERT_EQ(lumopts(d, 1, LUM_OPT_STRIP_READ, nullptr), 0);
            else ASSERT_EQ(lumopts(d, 0, LUM_OPT_STRIP_READ, nullptr), 0);
            read_result got = read(d, r.start, r.count, r.number);
            EXPECT_EQ(got.code, r.code);
            if (r.code == 0) {
                EXPECT_EQ(got.data, r.want);
                EXPECT_EQ(got.remaining, r.remaining);
            }
        }
        lumclose(d);
    }
}

// Two SHORT strip offsets or byte counts fit the entry itself, where libtiff
// and other writers keep them.
TEST_F(TiffStrips, TwoShortsInTheEntry) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        tiff_file f(big);
        const bytes s0 = pattern(8, 4), s1 = pattern(8, 5);
        uint32_t o1 = f.blob(s1), o0 = f.blob(s0);
        // The first value must come first in the entry's four bytes, which is the high half in MM
        // and the low half in II. For 8 and 16 that is 0x00080010 in MM and 0x00100008 in II.
        auto two = [&](uint16_t a, uint16_t b) {
            return big ? uint32_t(a) << 16 | b : uint32_t(b) << 16 | a;
        };
        // With no BitsPerSample entry a pixel is 1 bit: 16 pixels take 2 bytes, and 4 rows a strip
        // make the 8 bytes each count states.
        f.dir({f.lg(256, 16), f.lg(257, 8), f.sh(259, 1), f.sh(262, 0), f.sh(278, 4),
               f.raw(273, 3, 2, two(uint16_t(o0), uint16_t(o1))), f.raw(279, 3, 2, two(8, 8))});
        image_info info;
        size_info sizes;
        int d = open_page_one(f.data(), info, sizes);
        ASSERT_GT(d, 0);
        EXPECT_EQ(info.strip_count, 2u);
        EXPECT_EQ(sizes.stored_bytes, 16u);
        read_result got = read(d, 0, 16, 1);
        EXPECT_EQ(got.code, 0);
        EXPECT_EQ(got.data, cat(s0, s1));
        lumclose(d);
    }
}

TEST_F(TiffStrips, ZeroByteCountsTakeTheExpectedSize) {
    // 100 pixels of 1 bit: 13 bytes a row; 10 rows a strip, 25 rows.
    tiff_file f(false);
    const bytes s[3] = {pattern(130, 1), pattern(130, 2), pattern(65, 3)};
    uint32_t o0 = f.blob(s[0]), o1 = f.blob(s[1]), o2 = f.blob(s[2]);
    f.blob(pattern(200, 9));  // what follows the last strip is not its data
    // Only the first strip has a count; the zeros for strips 2 and 3 must be replaced by sizes
    // worked out from the rows.
    std::vector<ent> v = page_entries(f, 100, 25, {o0, o1, o2}, {130, 0, 0});
    v.push_back(f.lg(278, 10));
    f.dir(v);
    image_info info;
    size_info sizes;
    int d = open_page_one(f.data(), info, sizes);
    ASSERT_GT(d, 0);
    // The last strip holds the 5 rows left after 20, so 5 * 13 = 65 bytes.
    const int64_t expected[3] = {130, 130, 65};
    for (uint32_t i = 0; i < 3; i++) {
        int64_t n = -1;
        // The index here counts from 0, unlike the strip numbers given to read below.
        EXPECT_EQ(lum::expected_strip_size(entry(d), i, &n), 0);
        EXPECT_EQ(n, expected[i]);
    }
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_STRIP_READ, nullptr), 0);
    for (uint16_t n = 2; n <= 3; n++) {
        SCOPED_TRACE(n);
        // Asking 130 of strip 3 must give just 65 bytes; a size taken up to the end of the file
        // would bring in the filler after it.
        read_result got = read(d, 0, 130, n);
        ASSERT_EQ(got.code, 0);
        EXPECT_EQ(got.data, s[n - 1]);
    }
    lumclose(d);
}

TEST_F(TiffStrips, OneStripRunsToTheEndOfTheFile) {
    tiff_file f(true);
    bytes after = pattern(500, 4);
    uint32_t o = f.blob(after);
    f.dir(page_entries(f, 8, 8, {o}, {100}));
    image_info info;
    size_info sizes;
    int d = open_page_one(f.data(), info, sizes);
    ASSERT_GT(d, 0);
    // The description reports the recorded count, though 400 more bytes of the blob follow.
    EXPECT_EQ(sizes.stored_bytes, 100u);
    // Reading past the recorded count: a page of one strip is all that
    // follows it.
    read_result got = read(d, 50, 100, 1);
    ASSERT_EQ(got.code, 0);
    // The read covers bytes 50 to 149, the last 50 of them beyond the recorded 100.
    EXPECT_EQ(got.data, slice(after, 50, 100));
    lumclose(d);
}

TEST_F(TiffStrips, OneStripClampedToTheFile) {
    enum want_kind { as_recorded, to_the_end, none };
    struct row {
        const char *name;
        bool beyond;
        uint32_t count;
        want_kind want;
    };
    const row rows[] = {
        {"inside the file", false, 40, as_recorded},
        {"running past the end", false, 5000, to_the_end},
        {"starting beyond the end", true, 100, none},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        tiff_file f(false);
        uint32_t o = f.blob(pattern(64, 5));
        // 100000 lies far past the end of this small file, and a count of 5000 starts inside it
        // but overruns.
        f.dir(page_entries(f, 8, 8, {r.beyond ? 100000u : o}, {r.count}));
        uint32_t size = uint32_t(f.data().size());
        int d = open(f.data());
        ASSERT_GT(d, 0);
        image_info info{};
        uint32_t strip = 0;
        // The third value matches the number of elements in the array passed last, which receives
        // the strip sizes.
        size_info sizes{0, 0, 1, 0, &strip};
        ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
        // A cut strip keeps what lies between its offset and the end of the file, directory
        // included. One that starts beyond the end has size 0, yet the description still succeeds.
        uint32_t want = r.want == as_recorded ? r.count : r.want == to_the_end ? size - o : 0;
        EXPECT_EQ(sizes.stored_bytes, want);
        EXPECT_EQ(strip, want);
        lumclose(d);
    }
}

TEST_F(TiffStrips, MissingByteCountsRebuiltFromTheGaps) {
    struct row {
        const char *name;
        std::vector<uint32_t> lengths;
    };
    const row rows[] = {{"three strips", {30, 50, 20}}, {"one strip", {70}}};
    for (bool big : {false, true}) {
        for (const row &r : rows) {
            SCOPED_TRACE(std::string(r.name) + (big ? " MM" : " II"));
            tiff_file f(big);
            std::vector<uint32_t> offsets;
            for (size_t i = 0; i < r.lengths.size(); i++)
                offsets.push_back(f.blob(pattern(r.lengths[i], uint8_t(i))));
            // No byte counts are passed, so the offsets are the source of the sizes: the distance
            // to the next strip gives 30 and then 50 in the first row.
            std::vector<ent> v = page_entries(f, 8, 30, offsets, {});
            v.push_back(f.lg(278, 10));
            uint32_t at = f.dir(v);
            uint32_t size = uint32_t(f.data().size());
            int d = open(f.data());
            ASSERT_GT(d, 0);
            image_info info{};
            uint32_t strips[3] = {};
            size_info sizes{0, 0, 3, 0, strips};
            ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
            // The last strip runs to the end of the file (the directory
            // follows it here).
            std::vector<uint32_t> want = r.lengths;
            want.back() = size - offsets.back();
            ASSERT_EQ(sizes.strip_total, want.size());
            uint64_t total = 0;
            for (size_t i = 0; i < want.size(); i++) {
                EXPECT_EQ(strips[i], want[i]) << i;
                total += want[i];
            }
            EXPECT_EQ(sizes.stored_bytes, total);
            // Confirms that the directory starts before the end of the file, so the last strip's
            // expected size does take it in.
            EXPECT_GT(size, at);
            lumclose(d);
        }
    }
}

TEST_F(TiffStrips, PlanarPageHandsOutEveryPlane) {
    // 3 samples stored plane by plane, 2 strips a plane.
    tiff_file f(false);
    std::vector<uint32_t> offsets, counts;
    bytes all;
    for (int i = 0; i < 6; i++) {
        // Lengths run from 20 to 25 and each strip has its own seed, so a plane left out or out of
        // order shows in the data.
        bytes s = pattern(uint32_t(20 + i), uint8_t(10 * i));
        offsets.push_back(f.blob(s));
        counts.push_back(uint32_t(s.size()));
        all = cat(all, s);
    }
    std::vector<ent> v = page_entries(f, 10, 6, offsets, counts);
    // 6 rows at 4 a strip make 2 strips a plane, and 3 separate planes make 6.
    set_entries(v, {f.shorts(258, {8, 8, 8}), f.sh(262, 2), f.sh(277, 3), f.lg(278, 4), f.sh(284, 2)});
    f.dir(v);
    image_info info;
    size_info sizes;
    int d = open_page_one(f.data(), info, sizes);
    ASSERT_GT(d, 0);
    EXPECT_EQ(info.strip_count, 6u);
    EXPECT_EQ(info.colour.rgb.planar_config, 2u);
    EXPECT_EQ(sizes.stored_bytes, all.size());
    read_result got = read(d, 0, uint32_t(all.size()), 1);
    ASSERT_EQ(got.code, 0);
    EXPECT_EQ(got.data, all);
    // A plane's strip holds one sample a pixel: 4 rows of 10 bytes, and the
    // plane's last strip the 2 rows left.
    const int64_t expected[6] = {40, 20, 40, 20, 40, 20};
    for (uint32_t i = 0; i < 6; i++) {
        int64_t n = -1;
        // The expected size comes from the page's dimensions, not the recorded counts: strip 0 is
        // recorded as 20 bytes but its rows need 40.
        EXPECT_EQ(lum::expected_strip_size(entry(d), i, &n), 0);
        EXPECT_EQ(n, expected[i]);
    }
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_STRIP_READ, nullptr), 0);
    got = read(d, 0, 25, 6);
    ASSERT_EQ(got.code, 0);
    // Strip 6 was made with i = 5, hence 25 bytes with seed 50.
    EXPECT_EQ(got.data, pattern(25, 50));
    lumclose(d);
}

}  // namespace
}  // namespace tiff_test
