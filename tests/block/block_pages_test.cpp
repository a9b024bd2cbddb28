// Pages of block files: chunks and segments as written, reads at any offset,
// the data type codes, and what a page writer refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "block/block.h"
#include "block/block_files.h"

using namespace blk_test;
using lum_test::FrameTest;
using lum_test::read_all;

namespace {

// Checks pages of block files from both ends: data goes in through the exported calls, then the
// bytes on disk or the pages read back are compared with it. A test gets its writer from create,
// which keeps the path in path_ so that the same file can be loaded raw or opened again. A page
// takes a description from lumputi first, then data from one or more lumwrite calls, the last of
// which passes 1 to complete it. Tests that look at raw bytes close the writer before they load
// the file. Refusals are checked through the -1 result and errno, often followed by a good call
// that shows what state the refusal left.
class BlockPages : public FrameTest {
protected:
    // Uses EXPECT rather than ASSERT because a gtest ASSERT returns without a value and cannot
    // stand in a function that returns int. A failed create is therefore recorded, but the test
    // goes on with the bad descriptor.
    int create(const std::string &name) {
        path_ = dir_.file(name);
        int32_t format = LUM_FORMAT_BLOCK;
        int d = lumcreat(path_.c_str(), &format);
        EXPECT_GT(d, 0) << errno;
        return d;
    }
    // Path of the file made last; each create replaces it, so a loop over several files must
    // finish with one before it creates the next.
    std::string path_;
};

// The fields of a 24-byte segment entry that the tests compare. first is a block number, while
// allocated and used count bytes. successor is zero in the last segment of a page.
struct segment {
    uint32_t first, allocated, used, successor;
    uint16_t code;
};

// The braces fill the members in the order they are declared, not in file order: the code at
// offset 14 lies before the successor at offset 20 but is given last. Reordering the struct means
// reordering this list too.
segment segment_at(const bytes &f, size_t at) {
    return {be32(f, at), be32(f, at + 4), be32(f, at + 8), be32(f, at + 20), be16(f, at + 14)};
}

// The data is 2 * 8192 + 1234 = 17618 bytes, so one call is cut into three default chunks of two
// blocks: blocks 1-2, 3-4 and 5-6. The page block follows at 7, which with the header makes eight
// blocks.
TEST_F(BlockPages, OneCallOfTwoChunksAndARest) {
    int d = create("chunks.blk");
    const uint32_t r = 1234;
    bytes data = page_data(2 * 8192 + r, 0);
    ASSERT_EQ(put_page(d, 1, data), int32_t(data.size()));
    ASSERT_EQ(lumclose(d), 0);
    bytes f = read_all(path_);
    ASSERT_EQ(f.size(), 8u * BLOCK) << "the page block at 7, next block 8";
    // Within the page block the segment list begins at 0x800 with its used count and capacity, and
    // the entries start at 0x810. The 84 entries of 24 bytes take 2016 bytes and end at 4080,
    // inside the block.
    size_t pb = 7 * BLOCK;
    EXPECT_EQ(be32(f, 0x408), 7u) << "directory entry of page 1";
    EXPECT_EQ(be16(f, pb + 0x800), 3);   // used
    EXPECT_EQ(be16(f, pb + 0x802), 84);  // capacity
    EXPECT_EQ(be32(f, pb + 0x804), 0u);
    EXPECT_EQ(be32(f, pb + 0x808), 0u);
    struct Want {
        uint32_t first, used;
    };
    // Chunks of 8192 bytes take two blocks each, so the first blocks step by two from block 1,
    // right after the header.
    const Want want[] = {{1, 8192}, {3, 8192}, {5, r}};
    for (int i = 0; i < 3; i++) {
        segment s = segment_at(f, pb + 0x810 + 24 * i);
        EXPECT_EQ(s.first, want[i].first) << i;
        EXPECT_EQ(s.allocated, 8192u) << i;
        EXPECT_EQ(s.used, want[i].used) << i;
        EXPECT_EQ(s.code, 2) << i;
        // Only zero or not zero is checked: the first two segments have a successor and the third
        // ends the list.
        EXPECT_EQ(s.successor != 0, i < 2) << i;
    }
    // The short chunk is padded with zeros to its full size.
    EXPECT_TRUE(std::all_of(f.begin() + 5 * BLOCK + r, f.begin() + 7 * BLOCK, [](uint8_t b) { return b == 0; }));
    // The two full chunks lie next to each other from block 1, so everything but the last r bytes
    // can be compared as one run.
    EXPECT_TRUE(std::equal(data.begin(), data.end() - r, f.begin() + BLOCK));

    d = lumopen(path_.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(d, 0);
    size_info sizes{};
    EXPECT_EQ(read_page(d, 1, &sizes), data);
    // The stored size adds up the used bytes, 17618, and not the 3 * 8192 = 24576 bytes the chunks
    // occupy.
    EXPECT_EQ(sizes.stored_bytes, data.size());
    EXPECT_EQ(lumclose(d), 0);
}

// A write does not fill up the chunk the call before it left short. The two 3000-byte parts would
// fit one 8192-byte chunk together, yet they take blocks 1-2 and 3-4, and the page block lands at
// 5.
TEST_F(BlockPages, TwoShortCallsGiveTwoSegments) {
    int d = create("two.blk");
    image_info info = g4_info();
    ASSERT_EQ(lumputi(d, 1, &info, nullptr), 0);
    bytes a = page_data(3000, 0), b = page_data(3000, 1);
    ASSERT_EQ(lumwrite(d, a.data(), 3000, 1, 0), 3000);
    ASSERT_EQ(lumwrite(d, b.data(), 3000, 1, 1), 3000);
    ASSERT_EQ(lumclose(d), 0);
    bytes f = read_all(path_);
    size_t pb = 5 * BLOCK;
    ASSERT_EQ(f.size(), 6u * BLOCK);
    EXPECT_EQ(segment_at(f, pb + 0x810).used, 3000u);
    EXPECT_EQ(segment_at(f, pb + 0x810 + 24).first, 3u);
    EXPECT_EQ(segment_at(f, pb + 0x810 + 24).used, 3000u);

    d = lumopen(path_.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(d, 0);
    bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(read_page(d, 1), both);
    EXPECT_EQ(lumclose(d), 0);
}

// The cases sit on both sides of each limit: the page block lists 84 segments and every further
// list block 168, so 84 + 168 = 252 chunks need one list and 253 need two. With 4096-byte chunks a
// chunk is one block, which keeps block numbers and chunk numbers in step.
TEST_F(BlockPages, EightyFourChunksFitThePageBlockAndMoreChainLists) {
    struct Case {
        uint32_t chunks;
        uint32_t lists;
    };
    put_options small{0, 4096, 0, 0};
    for (Case c : {Case{84, 0}, Case{85, 1}, Case{252, 1}, Case{253, 2}}) {
        SCOPED_TRACE(c.chunks);
        int d = create("c" + std::to_string(c.chunks) + ".blk");
        // Seventeen bytes short of full, so the last segment has a used size of 4079 that differs
        // from all the others.
        bytes data = page_data(c.chunks * 4096 - 17, c.chunks);
        ASSERT_EQ(put_page(d, 1, data, g4_info(), &small), int32_t(data.size()));
        ASSERT_EQ(lumclose(d), 0);
        bytes f = read_all(path_);
        // Chunks fill blocks 1 to c.chunks, the page block comes next, and the list blocks follow
        // it. For 85 chunks the page block is 86, its list is 87 and the file has 88 blocks.
        uint32_t pb = 1 + c.chunks;
        ASSERT_EQ(f.size(), size_t(pb + 1 + c.lists) * BLOCK);
        EXPECT_EQ(be16(f, pb * BLOCK + 0x800), 84);
        EXPECT_EQ(be32(f, pb * BLOCK + 0x808), c.lists ? pb + 1 : 0u);
        // Counts the segments listed before the current list. Chunk n, counted from zero, lies in
        // block 1 + n, so the first entry of a list must name block 1 + seen.
        uint32_t seen = 84;
        for (uint32_t k = 0; k < c.lists; k++) {
            size_t at = size_t(pb + 1 + k) * BLOCK;
            // Segments still unlisted when list k starts. With 253 chunks this is 169 for k = 0,
            // which fills the list with 168, and 1 for k = 1.
            uint32_t left = c.chunks - 84 - 168 * k;
            EXPECT_EQ(be16(f, at), std::min(left, 168u));
            EXPECT_EQ(be16(f, at + 2), 168);
            // For k = 0 this is the page block itself; later lists point to the list block just
            // before them.
            EXPECT_EQ(be32(f, at + 4), pb + k) << "back to the list before";
            EXPECT_EQ(be32(f, at + 8), k + 1 < c.lists ? pb + k + 2 : 0u);
            segment first = segment_at(f, at + 16);
            EXPECT_EQ(first.first, 1 + seen);
            seen += std::min(left, 168u);
        }
        // The last segment alone has no successor.
        size_t last_at = c.lists ? size_t(pb + c.lists) * BLOCK + 16 + 24 * ((c.chunks - 85) % 168)
                                 : size_t(pb) * BLOCK + 0x810 + 24 * 83;
        // The slot index wraps at 168: for 252 chunks (252 - 85) % 168 = 167 is the last slot of
        // the first list, and for 253 it is 0, the first slot of the second.
        EXPECT_EQ(segment_at(f, last_at).successor, 0u);
        EXPECT_EQ(segment_at(f, last_at).used, 4096u - 17);
        EXPECT_NE(segment_at(f, pb * BLOCK + 0x810).successor, 0u);

        d = lumopen(path_.c_str(), 0, nullptr, nullptr);
        ASSERT_GT(d, 0);
        EXPECT_EQ(read_page(d, 1), data);
        EXPECT_EQ(lumclose(d), 0);
    }
}

TEST_F(BlockPages, ReadsAtAnyOffsetAcrossChunks) {
    int d = create("reads.blk");
    put_options small{0, 4096, 0, 0};
    image_info info = g4_info();
    ASSERT_EQ(lumputi(d, 1, &info, &small), 0);
    // Calls of uneven sizes: segments of 4096 and short ones between.
    bytes all;
    // With 4096-byte chunks these calls give segments of 4096, 904, 1, 4096, 3000, 4096, 4096 and
    // 1807 bytes, 22096 in all. Segments therefore start at offsets that are not multiples of the
    // chunk size, and a reader has to add up used sizes to find its place.
    const uint32_t calls[] = {5000, 1, 4096, 3000, 9999};
    for (size_t i = 0; i < std::size(calls); i++) {
        bytes part = page_data(calls[i], uint32_t(10 + i));
        ASSERT_EQ(lumwrite(d, part.data(), calls[i], 1, i + 1 == std::size(calls)), int32_t(calls[i]));
        all.insert(all.end(), part.begin(), part.end());
    }
    ASSERT_EQ(lumclose(d), 0);

    d = lumopen(path_.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(d, 0);
    image_info got{};
    size_info sizes{};
    ASSERT_EQ(lumgeti(d, 1, &got, &sizes), 0);
    const uint32_t total = uint32_t(all.size());
    ASSERT_EQ(sizes.stored_bytes, total);
    struct Read {
        uint32_t offset, count, delivered;
    };
    // The rows aim at segment edges. Offset 4999 with 3 bytes takes the last byte of the second
    // segment, the whole one-byte segment and the first byte of the next; 5001 with 4096 is
    // exactly one segment; 4000 with 9000 touches six. A count past the end is cut short, and a
    // read starting exactly at the end delivers 0 without an error.
    const Read reads[] = {
        {0, total, total},         {4095, 2, 2},           {4096, 904, 904},     {4999, 3, 3},
        {5000, 1, 1},              {5001, 4096, 4096},     {4000, 9000, 9000},   {total - 40, 100, 40},
        {total - 1, 1, 1},         {total, 5, 0},          {1, total, total - 1},
    };
    for (const Read &r : reads) {
        SCOPED_TRACE(testing::Message() << r.offset << "+" << r.count);
        bytes buf(r.count, 0xEE);
        int32_t remaining = -1;
        ASSERT_EQ(lumread(d, buf.data(), r.offset, r.count, &remaining, 1), int32_t(r.delivered));
        // The remaining count is measured from the end of what was delivered, so it is 0 whenever
        // the read reaches the end of the page.
        EXPECT_EQ(remaining, int32_t(total - r.offset - r.delivered));
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + r.delivered, all.begin() + r.offset));
    }
    int32_t remaining = 0;
    bytes buf(10);
    // One byte past the end is refused, unlike the read at total above, which is valid and empty.
    // A count of zero is an error even at a valid offset.
    EXPECT_EQ(lumread(d, buf.data(), total + 1, 1, &remaining, 1), -1);
    EXPECT_EQ(errno, LUM_E_START_OFFSET);
    EXPECT_EQ(lumread(d, buf.data(), 0, 0, &remaining, 1), -1);
    EXPECT_EQ(errno, LUM_E_BYTE_COUNT);
    EXPECT_EQ(lumclose(d), 0);
}

TEST_F(BlockPages, DataTypeCodesBothWays) {
    struct Row {
        uint32_t compression, fill_order, options;
        uint16_t code;
    };
    // Each row is checked in both directions, so only combinations that survive the round trip
    // belong here; the lossy ones are tested separately below.
    const Row rows[] = {
        {4, 1, 0, 2},  {1, 2, 0, 3},  {3, 2, 0, 4},  {4, 2, 0, 5},   {1, 1, 0, 6},   {3, 2, 8, 7},
        {3, 2, 4, 8},  {3, 2, 12, 9}, {2, 2, 0, 10}, {2, 2, 4, 11},  {3, 1, 0, 12},  {3, 1, 8, 13},
        {3, 1, 4, 14}, {2, 1, 4, 15}, {3, 1, 12, 19}, {2, 1, 0, 20}, {6, 1, 0, 64},  {6, 2, 0, 65},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(lum::blk_data_type(r.compression, r.fill_order, r.options), r.code);
        uint32_t c = 0, f = 0, o = 0;
        ASSERT_TRUE(lum::blk_data_type_fields(r.code, &c, &f, &o));
        EXPECT_EQ(c, r.compression);
        EXPECT_EQ(f, r.fill_order);
        EXPECT_EQ(o, r.options);
    }
    // Bits other than 4 and 8 are not kept; 2-D coding and MH's end-of-line
    // bit are dropped, and so is any bit of an uncompressed page.
    EXPECT_EQ(lum::blk_data_type(3, 1, 0x1 | 0x8 | 0x4), 19);
    EXPECT_EQ(lum::blk_data_type(2, 1, 0x8), 20);
    EXPECT_EQ(lum::blk_data_type(1, 0, 0xFF), 6) << "fill order 0 counts as 1";
    // A result of 0 means that no code exists for the compression, which is why code 0 is also
    // among those the reverse lookup must reject.
    for (uint32_t c : {0u, 5u, 7u, 12u, 32864u}) EXPECT_EQ(lum::blk_data_type(c, 1, 0), 0) << c;
    for (uint16_t code : {0, 1, 16, 17, 18, 21, 63, 66, 0xFFFF}) {
        uint32_t c, f, o;
        EXPECT_FALSE(lum::blk_data_type_fields(code, &c, &f, &o)) << code;
    }

    // Through a file: a G3 page with fill order 1 and bits 12 stores code 19
    // and reads back as the format describes it.
    int d = create("g3.blk");
    // Several fields are set to values the format does not keep, so that reading back shows what
    // replaces them: a resolution denominator of 7 returns as 1 and unit 3 as 2.
    image_info info = g4_info(1728, 1100);
    info.compression = LUM_COMP_CCITT_T4;
    info.compression_param.value = 12;
    info.x_res_den = 7;
    info.res_unit = 3;
    info.rotation = 270;
    info.rotation_quarters = 3;
    info.mirrored = 1;
    info.image_type = LUM_TYPE_BILEVEL_WHITE;
    ASSERT_EQ(put_page(d, 1, page_data(777, 0), info), 777);
    image_info back{};
    size_info sizes{};
    ASSERT_EQ(lumgeti(d, 1, &back, &sizes), 0) << "a page written is described in the same session";
    // For a page read from a block file strip_count carries the data type code, not a number of
    // strips.
    EXPECT_EQ(back.strip_count, 19u);
    EXPECT_EQ(back.compression, 3u);
    EXPECT_EQ(back.fill_order, 1u);
    EXPECT_EQ(back.compression_param.value, 12u);
    EXPECT_EQ(back.res_unit, 2u);
    EXPECT_EQ(back.x_res_num, 200u);
    EXPECT_EQ(back.x_res_den, 1u);
    EXPECT_EQ(back.y_res_den, 1u);
    EXPECT_EQ(back.data_byte_order, 0x4D4Du);
    EXPECT_EQ(back.samples_per_pixel, 1u);
    EXPECT_EQ(back.bits_per_sample[0], 1u);
    EXPECT_EQ(back.image_type, 1u) << "the format stores no polarity";
    EXPECT_EQ(back.width, 1728u);
    EXPECT_EQ(back.height, 1100u);
    EXPECT_EQ(back.rotation, 270u);
    EXPECT_EQ(back.rotation_quarters, 3u);
    EXPECT_EQ(back.mirrored, 1u);
    EXPECT_EQ(back.max_strip_bytes, 8192u);
    EXPECT_EQ(back.file_format, uint32_t(LUM_FORMAT_BLOCK));
    EXPECT_EQ(sizes.stored_bytes, 777u);
    // A row of 1728 one-bit pixels takes 216 bytes; the expanded size comes from the dimensions
    // and does not depend on the 777 bytes stored.
    EXPECT_EQ(sizes.expanded_bytes, 1100u * 216);
    EXPECT_EQ(lumclose(d), 0);
    bytes f = read_all(path_);
    // The 777 bytes take one default chunk in blocks 1 and 2, so the page block is block 3.
    EXPECT_EQ(be16(f, 3 * BLOCK + 2), 19);
    EXPECT_EQ(be16(f, 3 * BLOCK + 0x14), 3) << "rotation code";
}

// Descriptions the format cannot hold are accepted by lumputi and refused by the first lumwrite.
// Each round puts page 2 again, which works only because the refused write also dropped the
// pending description; otherwise the second lumputi would fail with LUM_E_PAGE_STATE.
TEST_F(BlockPages, RefusedPagesLeaveNoTrace) {
    int d = create("refuse.blk");
    ASSERT_EQ(put_page(d, 1, page_data(100, 0)), 100);
    struct Case {
        const char *what;
        // A plain function pointer is enough because none of the lambdas captures anything. Each
        // one alters a fresh g4_info, so a row differs from a valid page only in what it names.
        void (*change)(image_info &);
        int code;
    };
    const Case cases[] = {
        {"LZW", [](image_info &i) { i.compression = LUM_COMP_LZW; }, LUM_E_UNSUPPORTED_IMAGE},
        {"JPEG", [](image_info &i) { i.compression = LUM_COMP_JPEG; }, LUM_E_UNSUPPORTED_IMAGE},
        {"raw JPEG", [](image_info &i) { i.compression = LUM_COMP_JPEG_RAW; }, LUM_E_UNSUPPORTED_IMAGE},
        {"rotation 45", [](image_info &i) { i.rotation = 45; }, LUM_E_BLOCK_ROTATION},
        {"rotation 360", [](image_info &i) { i.rotation = 360; }, LUM_E_BLOCK_ROTATION},
        {"width past 16 bits", [](image_info &i) { i.width = 70000; }, LUM_E_UNSUPPORTED_IMAGE},
        {"height past 16 bits", [](image_info &i) { i.height = 65536; }, LUM_E_UNSUPPORTED_IMAGE},
        {"resolution past 16 bits", [](image_info &i) { i.y_res_num = 100000; }, LUM_E_UNSUPPORTED_IMAGE},
        // CCITT options no data type code keeps: stored, the page would be
        // read back with another coding.
        {"2-D G3", [](image_info &i) { i.compression = LUM_COMP_CCITT_T4, i.compression_param.value = LUM_CCITT_2D | LUM_CCITT_EOL; }, LUM_E_UNSUPPORTED_IMAGE},
        {"G3 uncompressed mode", [](image_info &i) { i.compression = LUM_COMP_CCITT_T4, i.compression_param.value = LUM_CCITT_UNCOMPRESSED; }, LUM_E_UNSUPPORTED_IMAGE},
        {"MH with end-of-line codes", [](image_info &i) { i.compression = LUM_COMP_CCITT_MH, i.compression_param.value = LUM_CCITT_EOL; }, LUM_E_UNSUPPORTED_IMAGE},
        {"G4 uncompressed mode", [](image_info &i) { i.compression_param.value = LUM_CCITT_UNCOMPRESSED; }, LUM_E_UNSUPPORTED_IMAGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        image_info info = g4_info();
        c.change(info);
        ASSERT_EQ(lumputi(d, 2, &info, nullptr), 0) << "checked when the data comes";
        bytes data = page_data(50, 1);
        EXPECT_EQ(lumwrite(d, data.data(), 50, 2, 1), -1);
        EXPECT_EQ(errno, c.code);
    }
    // Nothing was written, and the next good page takes page 2's place.
    ASSERT_EQ(put_page(d, 2, page_data(60, 1)), 60);
    ASSERT_EQ(lumclose(d), 0);
    bytes f = read_all(path_);
    // Header, then two blocks of chunk and a page block for each of the two good pages: 1 + 2 * 3
    // = 7. Any block taken by a refused page would show here, and would also move page 2's block
    // away from 6.
    EXPECT_EQ(f.size(), 7u * BLOCK);
    EXPECT_EQ(be16(f, 8), 2);
    EXPECT_EQ(be32(f, 0x408 + 8), 6u);
}

// The page number is checked by lumwrite, not by lumputi, which takes page 4 while only two pages
// exist. The description is not tied to that number and outlives both refusals: the write to page
// 3 succeeds without another lumputi.
TEST_F(BlockPages, PagesAreAppendedInOrder) {
    int d = create("order.blk");
    ASSERT_EQ(put_page(d, 1, page_data(10, 0)), 10);
    ASSERT_EQ(put_page(d, 2, page_data(10, 1)), 10);
    image_info info = g4_info();
    ASSERT_EQ(lumputi(d, 4, &info, nullptr), 0);
    bytes data = page_data(10, 3);
    EXPECT_EQ(lumwrite(d, data.data(), 10, 4, 1), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_NUMBER);
    EXPECT_EQ(lumwrite(d, data.data(), 10, 2, 1), -1) << "a complete page is not written again";
    EXPECT_EQ(errno, LUM_E_PAGE_NUMBER);
    EXPECT_EQ(lumwrite(d, data.data(), 10, 3, 1), 10);
    EXPECT_EQ(lumclose(d), 0);
    int32_t pages = 0;
    d = lumopen(path_.c_str(), 0, nullptr, &pages);
    ASSERT_GT(d, 0);
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(read_page(d, 3), data);
    EXPECT_EQ(lumclose(d), 0);
}

// Each row is a put with its expected chunk size or error. Settings that begin with 1 take the
// kind from the record's file_format. The size then comes from the settings, from the record or
// from the 8192 default: the row with 123 in the record ends at 8192, and kind 1 ignores the 999
// in the settings.
TEST_F(BlockPages, PutOptionsChooseTheChunkSize) {
    int d = create("put.blk");
    struct Case {
        const char *what;
        bool with_settings;
        put_options settings;
        uint32_t file_format, max_strip_bytes, strip_count, compression;
        // Zero means the put is accepted; any other value is the expected errno, and chunk is then
        // not looked at.
        int code;              // of lumputi
        uint32_t chunk;        // chosen when accepted
    };
    const Case cases[] = {
        {"no settings, size 0", false, {}, 0, 0, 1, 4, 0, 8192},
        {"no settings, size kept", false, {}, 0, 4096 * 3, 1, 4, 0, 4096 * 3},
        {"kind 2 from the format, buffer size", true, {0, 4096, 0, 0}, 0, 0, 1, 4, 0, 4096},
        {"kind 2, buffer size 0 keeps the record's", true, {0, 0, 0, 0}, 0, 16384, 1, 4, 0, 16384},
        {"kind 2, nothing given", true, {0, 0, 0, 0}, 0, 0, 1, 4, LUM_E_BLOCK_DIR_FULL, 0},
        {"kind 3, one strip", true, {1, 0, 0, 0}, 3, 123, 1, 4, 0, 8192},
        {"kind 3, uncompressed strips", true, {1, 4096, 0, 0}, 3, 0, 5, 1, 0, 4096},
        {"kind 3, compressed strips", true, {1, 0, 0, 0}, 3, 0, 2, 4, LUM_E_BLOCK_KIND, 0},
        {"kind 1 keeps the record's", true, {1, 999, 0, 0}, 1, 8192 * 2, 1, 4, 0, 8192 * 2},
        {"kind 7", true, {1, 0, 0, 0}, 7, 8192, 1, 4, LUM_E_NOT_SUPPORTED, 0},
        {"not whole blocks", true, {0, 5000, 0, 0}, 0, 0, 1, 4, LUM_E_BLOCK_DIR_FULL, 0},
        {"kind 1, record not whole blocks", true, {1, 0, 0, 0}, 1, 4097, 1, 4, LUM_E_BLOCK_DIR_FULL, 0},
        {"more than a file holds", true, {0, 16383u * 4096, 0, 0}, 0, 0, 1, 4, LUM_E_BLOCK_DIR_FULL, 0},
    };
    // Moves on only after an accepted row, since pages must follow each other without a gap. A
    // refused put must leave nothing pending, because the next row puts the same page number
    // again.
    uint16_t page = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        image_info info = g4_info();
        info.file_format = c.file_format;
        info.max_strip_bytes = c.max_strip_bytes;
        info.strip_count = c.strip_count;
        info.compression = c.compression;
        put_options settings = c.settings;
        int result = lumputi(d, page, &info, c.with_settings ? &settings : nullptr);
        if (c.code) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(errno, c.code);
            continue;
        }
        ASSERT_EQ(result, 0);
        EXPECT_EQ(info.max_strip_bytes, c.chunk) << "the caller's record says the size used";
        // One byte more than a chunk, so that every accepted size is used for two chunks. The
        // largest size refused above, 16383 blocks, would fill the file together with the header
        // and leave no block for the page block.
        bytes data = page_data(c.chunk + 1, page);
        ASSERT_EQ(lumwrite(d, data.data(), uint32_t(data.size()), page, 1), int32_t(data.size()));
        image_info back{};
        size_info sizes{};
        ASSERT_EQ(lumgeti(d, page, &back, &sizes), 0);
        EXPECT_EQ(back.max_strip_bytes, c.chunk);
        page++;
    }
    // Information put twice without data in between; a finished page does
    // not lend its information to the next.
    image_info info = g4_info();
    ASSERT_EQ(lumputi(d, page, &info, nullptr), 0);
    EXPECT_EQ(lumputi(d, page, &info, nullptr), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_STATE);
    bytes data = page_data(10, page);
    ASSERT_EQ(lumwrite(d, data.data(), 10, page, 1), 10);
    // The write that completed the page used up its description, so the next page number alone is
    // not enough to write.
    EXPECT_EQ(lumwrite(d, data.data(), 10, page + 1, 1), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_STATE);
    EXPECT_EQ(lumclose(d), 0);
}

// Describing or reading a finished page must not touch the state of the page being written. The
// distinct widths 800 and 640 would reveal a description replaced by that of page 1.
TEST_F(BlockPages, ReadingWhileAPageIsWrittenDisturbsNeither) {
    int d = create("mixed.blk");
    ASSERT_EQ(put_page(d, 1, page_data(20000, 0)), 20000);
    put_options small{0, 4096, 0, 0};
    image_info info = g4_info(800, 600);
    ASSERT_EQ(lumputi(d, 2, &info, &small), 0);
    bytes second = page_data(10000, 1);
    ASSERT_EQ(lumwrite(d, second.data(), 6000, 2, 0), 6000);
    // Page 1 described and read between two writes of page 2.
    EXPECT_EQ(read_page(d, 1), page_data(20000, 0));
    ASSERT_EQ(lumwrite(d, second.data() + 6000, 4000, 2, 1), 4000);
    image_info back{};
    EXPECT_EQ(read_page(d, 2, nullptr, &back), second);
    EXPECT_EQ(back.width, 800u) << "page 2 keeps the description it was put with";
    EXPECT_EQ(back.max_strip_bytes, 4096u);
    // A page put for writing, then another page described, then the data.
    info = g4_info(640, 480);
    ASSERT_EQ(lumputi(d, 3, &info, nullptr), 0);
    EXPECT_EQ(read_page(d, 1).size(), 20000u);
    bytes third = page_data(500, 2);
    ASSERT_EQ(lumwrite(d, third.data(), 500, 3, 1), 500);
    EXPECT_EQ(read_page(d, 3, nullptr, &back), page_data(500, 2));
    EXPECT_EQ(back.width, 640u);
    EXPECT_EQ(lumclose(d), 0);
}

// Once data has been written, the page keeps its description until the completing write. The 5000
// bytes already lie in chunks of 4096 and 904, and the two refused puts must leave the chunk size
// alone so that the remaining 4000 bytes still join the same page.
TEST_F(BlockPages, APageBegunIsFinishedBeforeAnotherIsPut) {
    int d = create("begun.blk");
    image_info info = g4_info();
    put_options small{0, 4096, 0, 0};
    ASSERT_EQ(lumputi(d, 1, &info, &small), 0);
    bytes data = page_data(9000, 0);
    ASSERT_EQ(lumwrite(d, data.data(), 5000, 1, 0), 5000);
    // A new description (here a new chunk size) would split the page's
    // chunks; it is refused for this page and for the next.
    put_options other{0, 8192, 0, 0};
    EXPECT_EQ(lumputi(d, 1, &info, &other), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_STATE);
    EXPECT_EQ(lumputi(d, 2, &info, &other), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_STATE);
    ASSERT_EQ(lumwrite(d, data.data() + 5000, 4000, 1, 1), 4000);
    ASSERT_EQ(put_page(d, 2, page_data(10, 1), info, &other), 10);
    EXPECT_EQ(read_page(d, 1), data);
    image_info back{};
    EXPECT_EQ(read_page(d, 2, nullptr, &back), page_data(10, 1));
    // The second page has its own chunk size, taken from the put after page 1 was complete.
    EXPECT_EQ(back.max_strip_bytes, 8192u);
    EXPECT_EQ(lumclose(d), 0);
}

// The row count can be changed from the put until the page is complete, and the last accepted
// value is the one stored. Zero is an invalid argument, while 70000 is a valid number that does
// not fit the 16 bits the format has for a height.
TEST_F(BlockPages, OptionCodesForTheBlockFormat) {
    int d = create("opts.blk");
    image_info info = g4_info(100, 50);
    info.compression = LUM_COMP_NONE;
    put_options small{0, 4096, 0, 0};
    uint32_t rows = 40;
    // Before any page is put the row count does nothing.
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_ROW_COUNT, &rows), 0);
    ASSERT_EQ(lumputi(d, 1, &info, &small), 0);
    uint32_t zero = 0;
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_ROW_COUNT, &zero), -1);
    EXPECT_EQ(errno, EINVAL);
    uint32_t wide = 70000;
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_ROW_COUNT, &wide), -1);
    EXPECT_EQ(errno, LUM_E_UNSUPPORTED_IMAGE);
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_ROW_COUNT, &rows), 0) << "before the first write";
    // A row of 100 one-bit pixels needs 12.5 bytes, rounded up to 13, so 50 rows make 650 bytes.
    bytes data = page_data(13 * 50, 0);
    ASSERT_EQ(lumwrite(d, data.data(), 13 * 30, 1, 0), 13 * 30);
    rows = 45;
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_ROW_COUNT, &rows), 0) << "while the page is written";
    ASSERT_EQ(lumwrite(d, data.data() + 13 * 30, 13 * 20, 1, 1), 13 * 20);
    image_info back{};
    size_info sizes{};
    ASSERT_EQ(lumgeti(d, 1, &back, &sizes), 0);
    // The height is what the option said last, 45, although 50 rows of data were written; it is
    // not worked out from the byte count.
    EXPECT_EQ(back.height, 45u);

    uint16_t width = 0;
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_COUNT_WIDTH, &width), 0);
    // The width is in bytes and matches the uint32_t that receives each count below.
    EXPECT_EQ(width, 4);
    // A block page is one strip: its count is the stored size, as lumgeti
    // reports it (13 bytes a row here, not width / 8).
    uint32_t count = 0;
    lum_strip_counts_data request{1, &count};
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_STRIP_COUNTS, &request), 0);
    EXPECT_EQ(count, sizes.stored_bytes);
    EXPECT_EQ(count, 650u);
    // No private streams in this format.
    lum_stream_query_data q{7, 7};
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_AUX2_QUERY, &q), 0);
    EXPECT_EQ(q.count, 0u);
    EXPECT_EQ(lumclose(d), 0);
}

}  // namespace

namespace {

// Large chunks bring a file to its limit with a few one-byte pages, since a chunk takes its full
// allocated size however little data it holds.
class BlockLimits : public FrameTest {};

// No file grows past the bitmap's 16384 blocks: the write that would pass
// them is refused and the file stays as it was before that call.
TEST_F(BlockLimits, TheBitmapBoundsTheFile) {
    std::string path = dir_.file("full.blk");
    int32_t format = LUM_FORMAT_BLOCK;
    int d = lumcreat(path.c_str(), &format);
    ASSERT_GT(d, 0);
    // Two pages of one 8000-block chunk each: 1 + 2 x 8001 = 16003 blocks.
    put_options huge{0, 8000 * 4096, 0, 0};
    for (uint16_t p = 1; p <= 2; p++) ASSERT_EQ(put_page(d, p, page_data(1, p), g4_info(), &huge), 1);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_EQ(st.st_size, off_t(16003) * 4096);

    // 381 blocks are left: a chunk of 381 needs its page block too.
    put_options big{0, 381 * 4096, 0, 0};
    image_info info = g4_info();
    ASSERT_EQ(lumputi(d, 3, &info, &big), 0);
    bytes one = page_data(1, 3);
    // The last write needs 381 + 1 = 382 blocks and 381 are free. The page block is counted before
    // anything is written; otherwise the chunk would already be in the file when the page turned
    // out not to fit.
    EXPECT_EQ(lumwrite(d, one.data(), 1, 3, 1), -1);
    EXPECT_EQ(errno, EFBIG);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t(16003) * 4096) << "nothing of the refused call was written";
    // Not even a part of the page's data: two chunks of 191 blocks.
    put_options mid{0, 191 * 4096, 0, 0};
    // Page 3 can be put again because the refused write dropped its description.
    ASSERT_EQ(lumputi(d, 3, &info, &mid), 0);
    bytes two = page_data(191 * 4096 + 1, 3);
    // Even without completing the page, two chunks need 2 * 191 = 382 blocks. The first would fit
    // alone, but the call is refused as a whole.
    EXPECT_EQ(lumwrite(d, two.data(), uint32_t(two.size()), 3, 0), -1);
    EXPECT_EQ(errno, EFBIG);
    // What fits exactly is accepted: 380 blocks of chunk and the page block.
    put_options fits{0, 380 * 4096, 0, 0};
    ASSERT_EQ(lumputi(d, 3, &info, &fits), 0);
    // 16003 + 380 + 1 = 16384 blocks, so this page uses the very last one.
    ASSERT_EQ(lumwrite(d, one.data(), 1, 3, 1), 1);
    info = g4_info();
    put_options small{0, 4096, 0, 0};
    ASSERT_EQ(lumputi(d, 4, &info, &small), 0);
    // The put is accepted on a full file; the limit is met only when data arrives. The close must
    // still succeed after this refusal.
    EXPECT_EQ(lumwrite(d, one.data(), 1, 4, 1), -1);
    EXPECT_EQ(errno, EFBIG);
    ASSERT_EQ(lumclose(d), 0);

    bytes f = read_all(path);
    ASSERT_EQ(f.size(), size_t(16384) * 4096);
    EXPECT_EQ(be32(f, 12), 16383u);
    EXPECT_EQ(be16(f, 8), 3);
    // A zero bit marks a used block, so 2048 zero bytes account for all 16384 blocks.
    for (uint32_t k = 0; k < 2048; k++) ASSERT_EQ(f[0x800 + k], 0) << k;
    d = lumopen(path.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(d, 0);
    EXPECT_EQ(read_page(d, 3), one);
    EXPECT_EQ(lumclose(d), 0);
}

}  // namespace
