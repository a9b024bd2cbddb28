#include <gtest/gtest.h>

#include "tiff/offset_set.h"

TEST(TiffOffsetSet, HoldsWhatWasMetAcrossGrowth) {
    lum::offset_set seen;
    EXPECT_FALSE(seen.contains(0));
    EXPECT_FALSE(seen.contains(8));
    // Offsets a walk of many directories meets, including ones that collide
    // after masking and 0 itself.
    for (uint32_t i = 0; i < 5000; i++) seen.insert(8 + i * 4096);
    seen.insert(0);
    seen.insert(8);  // met twice
    for (uint32_t i = 0; i < 5000; i++) ASSERT_TRUE(seen.contains(8 + i * 4096)) << i;
    EXPECT_TRUE(seen.contains(0));
    EXPECT_FALSE(seen.contains(12));
    EXPECT_FALSE(seen.contains(8 + 5000 * 4096));
}

// A BigTIFF walk meets offsets past 4 GiB: the set widens on the first one
// and keeps what it held; no offset is taken for one 4 GiB away from it.
TEST(TiffOffsetSet, WidensPast4GiBWithoutAliasing) {
    lum::offset_set seen;
    const uint64_t four = 1ull << 32;
    for (uint64_t i = 0; i < 3000; i++) seen.insert(16 + i * 1024);
    EXPECT_FALSE(seen.contains(16 + four)) << "before widening";
    for (uint64_t i = 0; i < 3000; i++) seen.insert(5 * four + i * 1024);
    for (uint64_t i = 0; i < 3000; i++) {
        ASSERT_TRUE(seen.contains(16 + i * 1024)) << i;
        ASSERT_TRUE(seen.contains(5 * four + i * 1024)) << i;
    }
    EXPECT_FALSE(seen.contains(16 + four)) << "after widening";
    EXPECT_FALSE(seen.contains(5 * four + 3000 * 1024));
    EXPECT_FALSE(seen.contains(0));
}
