/*
 * Checks byte-order conversion at three levels: swap_fields driven by a layout of count and kind
 * pairs, the fixed record converters, and swap_write, which converts and writes in one call.
 * Conversions work in place on a buffer, so the tests put guard bytes behind it and look at them
 * afterwards. For swap_write the source must stay as it was, and the live block count must return
 * to its earlier value on success and on failure.
 */
#include <gtest/gtest.h>

#include "test_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/io.h"
#include "platform/mem.h"
#include "platform/swap.h"

using namespace lum;
using bytes = std::vector<uint8_t>;

namespace {

// Covers one 12-byte TIFF directory entry: two 16-bit values, one 32-bit value, then four bytes
// passed over. Those four are left alone because how they must be swapped depends on the entry's
// type.
const swap_pair TIFF_ENTRY[] = {{2, SWAP_16}, {1, SWAP_32}, {4, SWAP_SKIP}};

}  // namespace

TEST(SwapFields, Layouts) {
    // A layout's cursor runs on from one repeat to the next. With skip 1, swap one 16-bit value,
    // repeat 2, bytes 1 2 3 4 5 6 become 1, 3 2, 4, 6 5.
    struct row {
        const char *what;
        bytes in;
        std::vector<swap_pair> layout;
        uint32_t repeat;
        bytes out;
    } rows[] = {
        {"one 32-bit value", {1, 2, 3, 4}, {{1, SWAP_32}}, 1, {4, 3, 2, 1}},
        {"16-bit values", {1, 2, 3, 4}, {{2, SWAP_16}}, 1, {2, 1, 4, 3}},
        {"skip then 16", {1, 2, 3, 4}, {{1, SWAP_SKIP}, {1, SWAP_16}}, 1, {1, 3, 2, 4}},
        {"repeat continues the cursor", {1, 2, 3, 4, 5, 6}, {{1, SWAP_SKIP}, {1, SWAP_16}}, 2,
         {1, 3, 2, 4, 6, 5}},
        {"tiff entry",
         {0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0xA, 0xB, 0xC, 0xD},
         {std::begin(TIFF_ENTRY), std::end(TIFF_ENTRY)}, 1,
         {0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0xA, 0xB, 0xC, 0xD}},
        {"tiff entries, repeat 2",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24},
         {std::begin(TIFF_ENTRY), std::end(TIFF_ENTRY)}, 2,
         {2, 1, 4, 3, 8, 7, 6, 5, 9, 10, 11, 12, 14, 13, 16, 15, 20, 19, 18, 17, 21, 22, 23, 24}},
        {"repeat 0", {1, 2, 3, 4}, {{1, SWAP_32}}, 0, {1, 2, 3, 4}},
        {"no pairs", {1, 2, 3, 4}, {}, 1, {1, 2, 3, 4}},
        {"value cut by the end stays whole", {1, 2, 3, 4, 5, 6}, {{2, SWAP_32}}, 1,
         {4, 3, 2, 1, 5, 6}},
        {"repeat past the end stops there", {1, 2, 3, 4, 5}, {{1, SWAP_16}}, 9, {2, 1, 4, 3, 5}},
        {"skip past the end stops there", {1, 2, 3, 4}, {{1, SWAP_16}, {9, SWAP_SKIP}, {1, SWAP_16}},
         1, {2, 1, 3, 4}},
        {"unknown kind stops", {1, 2, 3, 4}, {{1, SWAP_16}, {1, 2}, {1, SWAP_16}}, 1,
         {2, 1, 3, 4}},
    };
    for (const auto &r : rows) {
        // Guard bytes past the size must never be touched.
        bytes buf = r.in;
        buf.insert(buf.end(), {0xEE, 0xEF});
        swap_fields(buf.data(), r.in.size(), r.layout.data(), uint32_t(r.layout.size()), r.repeat);
        EXPECT_EQ(bytes(buf.begin(), buf.end() - 2), r.out) << r.what;
        EXPECT_EQ(buf[r.in.size()], 0xEE) << r.what;
        EXPECT_EQ(buf[r.in.size() + 1], 0xEF) << r.what;

        // Swapping is its own inverse, so a second pass must restore the input. This holds for the
        // cut-off rows too, since both passes have to stop at the same byte.
        swap_fields(buf.data(), r.in.size(), r.layout.data(), uint32_t(r.layout.size()), r.repeat);
        EXPECT_EQ(bytes(buf.begin(), buf.end() - 2), r.in) << r.what << " (twice)";
    }
}

// Pairs with a count of zero never move the cursor, so reaching the end of the buffer cannot stop
// the work. The call must still return promptly for the largest repeat count.
TEST(SwapFields, EmptyLayoutRepeatedManyTimesEnds) {
    uint8_t b[4] = {1, 2, 3, 4};
    const swap_pair nothing[] = {{0, SWAP_16}, {0, SWAP_SKIP}};
    swap_fields(b, sizeof b, nothing, 2, 0xFFFFFFFF);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[3], 4);
}

// The block format's records are big-endian in the file; converting them
// must give the host's values field by field.
TEST(SwapBlockRecords, FieldsComeOutInReversedOrder) {
    struct row {
        const char *what;
        void (*convert)(void *);
        std::vector<int> widths;  // field widths in bytes, in record order
    } rows[] = {
        {"header", swap_blk_header, {2, 2, 2, 2, 2, 2, 4}},
        {"directory head", swap_dir_head, {2, 2, 4}},
        {"page fixed part", swap_page_fixed, {2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
        {"segment list head", swap_seg_head, {2, 2, 4, 4, 2, 2}},
        {"three directory entries", [](void *p) { swap_dir_entries(p, 3); },
         {4, 4, 4, 4, 4, 4}},
        {"two segments", [](void *p) { swap_segments(p, 2); },
         {4, 4, 4, 2, 2, 2, 2, 4, 4, 4, 4, 2, 2, 2, 2, 4}},
    };
    for (const auto &r : rows) {
        bytes buf;
        std::vector<uint32_t> values;
        for (size_t i = 0; i < r.widths.size(); i++) {
            // Each field gets its own value with unequal high and low bytes, so a missed swap or a
            // shifted field shows. 16-bit field 1 holds 0x1213; the highest 16-bit index, 14,
            // gives 0xEFF0 and still fits.
            uint32_t v = r.widths[i] == 2 ? uint32_t(0x0102 + 0x1111 * i)
                                          : uint32_t(0x01020304 + 0x11111111 * i);
            values.push_back(v);
            size_t at = buf.size();
            buf.resize(at + size_t(r.widths[i]));
            if (r.widths[i] == 2) store_u16(&buf[at], uint16_t(v), true);
            else store_u32(&buf[at], v, true);
        }
        size_t size = buf.size();
        // Added after the size is taken, so a converter that runs past its record changes this
        // byte.
        buf.push_back(0xEE);
        r.convert(buf.data());
        size_t at = 0;
        for (size_t i = 0; i < r.widths.size(); i++) {
            uint32_t got = r.widths[i] == 2 ? load_u16(&buf[at], false) : load_u32(&buf[at], false);
            EXPECT_EQ(got, values[i]) << r.what << " field " << i;
            at += size_t(r.widths[i]);
        }
        // Guards the table itself: the widths read back must add up to the bytes laid out.
        EXPECT_EQ(at, size);
        EXPECT_EQ(buf[size], 0xEE) << r.what;
    }
}

TEST(SwapBlockRecords, ZeroEntriesLeaveBufferAlone) {
    uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    swap_dir_entries(b, 0);
    swap_segments(b, 0);
    for (int i = 0; i < 8; i++) EXPECT_EQ(b[i], i + 1);
}

namespace {


// Returns at most the first 64 bytes. A file that cannot be opened or read gives an empty result,
// the same as an empty file, so callers compare with the content they expect.
bytes file_bytes(const std::string &path) {
    bytes out(64);
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t n = fd < 0 ? 0 : pread(fd, out.data(), out.size(), 0);
    if (fd >= 0) close(fd);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

}  // namespace

TEST(SwapWrite, WritesConvertedCopyAndKeepsSource) {
    lum_test::scratch_dir dir;
    std::string path = dir.path() + "/out";
    int h = io_creat(path.c_str(), 0);
    ASSERT_GT(h, 0);
    // Read after the file is created, so the later comparison covers swap_write alone.
    uint32_t live = mem_live_count();

    const bytes record = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    bytes source = record;
    EXPECT_EQ(swap_write(h, 12, source.data(), TIFF_ENTRY, 3, 1), 12);
    EXPECT_EQ(source, record);
    EXPECT_EQ(mem_live_count(), live);
    io_close(h);
    // The layout's two 16-bit values and one 32-bit value are reversed one by one; bytes 9 to 12
    // fall under the skip and arrive unchanged.
    EXPECT_EQ(file_bytes(path), (bytes{2, 1, 4, 3, 8, 7, 6, 5, 9, 10, 11, 12}));
}

TEST(SwapWrite, FailuresGiveMinusOneAndFreeTheCopy) {
    uint32_t live = mem_live_count();
    uint8_t record[4] = {1, 2, 3, 4};
    const swap_pair one32[] = {{1, SWAP_32}};

    // Writes to this Linux device fail with ENOSPC, which exercises a failed write without filling
    // a disk. Where the device cannot be opened, this part is passed over.
    int full = open("/dev/full", O_WRONLY);
    if (full >= 0) {
        EXPECT_EQ(swap_write(full, 4, record, one32, 1, 1), -1);
        EXPECT_EQ(errno, ENOSPC);
        close(full);
    }
    EXPECT_EQ(swap_write(-1, 4, record, one32, 1, 1), -1);
    // Handle 1 is standard output, so the refusal has to come from the zero size and not from the
    // handle.
    EXPECT_EQ(swap_write(1, 0, record, one32, 1, 1), -1);  // nothing to write
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(mem_live_count(), live);
}
