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
