// The byte cursor every parse goes through.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/bytes.h"

namespace {

using lum::byte_view;

TEST(ByteView, OrderIsFixedAndFailureSticks) {
    const uint8_t raw[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    byte_view little(raw, sizeof raw, false), big(raw, sizeof raw, true);
    EXPECT_EQ(little.u16(), 0x3412);
    EXPECT_EQ(big.u16(), 0x1234);
    EXPECT_EQ(little.u16(), 0x7856);
    EXPECT_TRUE(little.ok());
    // Past the end: 0, and every later read fails too, even one that fits.
    EXPECT_EQ(little.u16(), 0);
    EXPECT_FALSE(little.ok());
    little.seek(0);
    EXPECT_EQ(little.u8(), 0);
    EXPECT_FALSE(little.ok());
}

TEST(ByteView, ArraysAreCheckedAndTurnedInPlace) {
    uint8_t raw[8] = {0, 1, 0, 2, 0, 3, 0, 4};
    byte_view v(raw, sizeof raw, true);
    // The view's own bytes as the output: each value is read before written.
    ASSERT_TRUE(v.u16s(raw, 4));
    uint16_t out[4];
    std::memcpy(out, raw, 8);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
    byte_view w(raw, sizeof raw, false);
    uint32_t longs[3] = {7, 7, 7};
    EXPECT_FALSE(w.u32s(longs, 3)) << "12 bytes from a view of 8";
    EXPECT_EQ(longs[0], 7u) << "nothing converted";
    EXPECT_FALSE(w.ok());
    byte_view huge(raw, sizeof raw, false);
    EXPECT_FALSE(huge.u32s(longs, SIZE_MAX / 2));
}

// Reads at an offset leave the cursor alone but fail the view as its own
// reads do: outside the view, offsets that would wrap included, they yield 0
// and the failure sticks for every later read.
TEST(ByteView, PositionedReadsFailTheViewToo) {
    const uint8_t raw[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    byte_view v(raw, sizeof raw, true);
    EXPECT_EQ(v.u32_at(1), 0x3456789Au);
    EXPECT_EQ(v.u16_at(3), 0x789A);
    EXPECT_EQ(v.u8_at(4), 0x9A);
    EXPECT_EQ(v.pos(), 0u);
    EXPECT_TRUE(v.ok());
    struct {
        const char *name;
        uint32_t (*read)(byte_view &);
    } outside[] = {
        {"u8 at the end", [](byte_view &w) { return uint32_t(w.u8_at(5)); }},
        {"u16 one byte short", [](byte_view &w) { return uint32_t(w.u16_at(4)); }},
        {"u32 two bytes short", [](byte_view &w) { return w.u32_at(3); }},
        {"u16 at SIZE_MAX", [](byte_view &w) { return uint32_t(w.u16_at(SIZE_MAX)); }},
        {"u32 at SIZE_MAX - 1", [](byte_view &w) { return w.u32_at(SIZE_MAX - 1); }},
    };
    for (const auto &c : outside) {
        SCOPED_TRACE(c.name);
        byte_view w(raw, sizeof raw, false);
        EXPECT_EQ(c.read(w), 0u);
        EXPECT_FALSE(w.ok());
        EXPECT_EQ(w.u8_at(0), 0) << "a failed view reads nothing more";
        EXPECT_EQ(w.u8(), 0);
        EXPECT_FALSE(w.ok());
    }
    // And a failed sequential read fails the positioned ones.
    byte_view s(raw, sizeof raw, false);
    s.skip(6);
    EXPECT_EQ(s.u16_at(0), 0);
    EXPECT_FALSE(s.ok());
}

}  // namespace
