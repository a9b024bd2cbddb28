#include <gtest/gtest.h>

#include "lum.h"

TEST(Header, RecordWidthsOnThisTarget) {
    // The non-pointer words keep their 32-bit width on every target.
    EXPECT_EQ(sizeof(put_options), 16u);
    EXPECT_EQ(offsetof(image_info, compression), 20u * 4);
    EXPECT_EQ(sizeof(lum_colour_area::words), 20u * 4);
}
