/*
 * Runs the exported calls against small files in a scratch directory and checks the return value,
 * errno and outputs of each step. A failed open or create returns a negated slot number and keeps
 * that slot until fetch() reads the code or lumclose() is given the positive number, while a
 * failed call on an open descriptor returns -1 and leaves it open. The descriptor table is shared
 * by the whole process, and the fixture compares slots and tracked blocks before and after a test,
 * so each test must close or fetch whatever it was handed. Many checks depend on the order of
 * calls, because page state, option flags and the last error stay with the descriptor.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "frame_fixture.h"

using lum_test::FrameTest;
using lum_test::read_all;
using bytes = std::vector<uint8_t>;

namespace {

class Descriptors : public FrameTest {};

// Fills the table with live descriptors on one path, which also shows that read-only opens of the
// same file do not exclude each other. The test relies on finding every slot free when it starts.
TEST_F(Descriptors, TwentyOpensFillTheTable) {
    std::string path = dir_.write("raw.bin", {1, 2, 0});
    std::vector<int> open;
    for (int i = 0; i < lum::FCT_SLOTS; i++) {
        int32_t format = 0, pages = -1;
        int d = lumopen(path.c_str(), 0, &format, &pages);
        ASSERT_GT(d, 0);
        EXPECT_EQ(format, LUM_FORMAT_RAW);
        EXPECT_EQ(pages, 0);
        open.push_back(d);
    }
    // The value 77 is neither a format nor a page count seen above, so finding it afterwards
    // proves the failed open did not touch its outputs.
    int32_t format = 77, pages = 77;
    EXPECT_EQ(lumopen(path.c_str(), 0, &format, &pages), -1);
    EXPECT_EQ(errno, ENFILE);
    EXPECT_EQ(format, 77) << "outputs are written only on success";
    for (int d : open) EXPECT_EQ(lumclose(d), 0);
}

// Error descriptors are deliberately not fetched inside the loop, so each failure uses up one more
// slot. Once all are taken, the next failure can no longer report ENOENT through a descriptor and
// comes back as -1 with ENFILE.
TEST_F(Descriptors, ErrorDescriptorsHoldSlotsUntilFetched) {
    std::string missing = dir_.file("missing.tif");
    std::vector<int> failed;
    for (int i = 0; i < lum::FCT_SLOTS; i++) {
        int d = lumopen(missing.c_str(), 0, nullptr, nullptr);
        ASSERT_LT(d, -0) << i;
        EXPECT_EQ(errno, ENOENT);
        failed.push_back(d);
    }
    // The table is full of error records now: even an error has no slot left.
    EXPECT_EQ(lumopen(missing.c_str(), 0, nullptr, nullptr), -1);
    EXPECT_EQ(errno, ENFILE);
    // Fetching frees the slots as well as reading the codes; without it the fixture's teardown
    // would count them as left in use.
    for (int d : failed) EXPECT_EQ(fetch(d), ENOENT);
    // A second fetch finds no descriptor and reports the errno of the call before.
    int code = -1;
    EXPECT_EQ(lumopts(failed[0], 0, LUM_OPT_ERROR, &code), 0);
    EXPECT_EQ(code, 0);
}

TEST_F(Descriptors, ClosingAnErrorDescriptorFreesIt) {
    int d = lumopen(dir_.file("missing").c_str(), 0, nullptr, nullptr);
    ASSERT_LT(d, 0);
    // The open returned the slot number negated, so -d is the positive descriptor. The second
    // close must fail because the first one already gave the slot back.
    EXPECT_EQ(lumclose(-d), 0);
    EXPECT_EQ(lumclose(-d), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(Descriptors, BadDescriptorsFailEveryCallWithEbadf) {
    std::string path = dir_.write("raw.bin", {1, 2, 0});
    int freed = lumopen(path.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(freed, 0);
    ASSERT_EQ(lumclose(freed), 0);
    image_info info{};
    size_info sizes{};
    uint8_t buffer[4];
    int32_t remaining;
    // These are zero, a negative number, the first number past the default 20 slots, and a slot
    // that was valid until it was closed.
    for (int d : {0, -1, 21, freed}) {
        SCOPED_TRACE(d);
        auto expect_ebadf = [](int result) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(errno, EBADF);
        };
        expect_ebadf(lumclose(d));
        expect_ebadf(lumgeti(d, 1, &info, &sizes));
        expect_ebadf(lumputi(d, 1, &info, nullptr));
        expect_ebadf(lumread(d, buffer, 0, 1, &remaining, 1));
        expect_ebadf(lumwrite(d, buffer, 1, 1, 1));
        expect_ebadf(lumgtdata(d, &info));
        expect_ebadf(lumopts(d, 1, LUM_OPT_STRIP_READ, nullptr));
        // The version query is the exception: it needs no descriptor, so it succeeds with the same
        // bad numbers.
        int32_t version = 0;
        EXPECT_EQ(lumopts(d, 1, LUM_OPT_VERSION, &version), 0);
        EXPECT_EQ(version, LUM_VERSION);
    }
}

TEST_F(Descriptors, OpenModes) {
    std::string path = dir_.write("raw.bin", {1, 2, 0});
    for (int32_t mode : {1, 2, 3, 0x100, 0x200, 0x400, 0x108}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(fetch(lumopen(path.c_str(), mode, nullptr, nullptr)), LUM_E_OPEN_MODE);
    }
    // 9 and 10 are the refused modes 1 and 2 with bit 8 added (8 + 1 and 8 + 2).
    for (int32_t mode : {9, 10}) {
        SCOPED_TRACE(mode);
        int d = lumopen(path.c_str(), mode, nullptr, nullptr);
        ASSERT_GT(d, 0);
        // Opened for update: a second updater is refused at once.
        EXPECT_EQ(fetch(lumopen(path.c_str(), mode, nullptr, nullptr)), EBUSY);
        // The close also ends the exclusive hold on the file; without it the next mode in the loop
        // would get EBUSY on its first open.
        EXPECT_EQ(lumclose(d), 0);
    }
}

TEST_F(Descriptors, OpenFailuresCarryTheirCode) {
    EXPECT_EQ(fetch(lumopen(dir_.file("missing").c_str(), 0, nullptr, nullptr)), ENOENT);
    EXPECT_EQ(fetch(lumopen(dir_.path().c_str(), 0, nullptr, nullptr)), EISDIR);
    // Reserved fax paths are turned away without touching the file system.
    EXPECT_EQ(fetch(lumopen("kova:\\inboxawd\\fakefile\\1a2b", 0, nullptr, nullptr)),
              LUM_E_NOT_SUPPORTED);
    // A block file whose header block is cut short.
    std::string block = dir_.write("block", {0x45, 0x80, 0, 0});
    EXPECT_EQ(fetch(lumopen(block.c_str(), 0, nullptr, nullptr)), LUM_E_BLOCK_DAMAGED);
    // A TIFF header without a directory fails the update open as the read.
    std::string tiff = dir_.write("t.tif", {'I', 'I', 0x2A, 0, 8, 0, 0, 0});
    // The exact code is not pinned down, only that there is one and that mode 10 gives the same,
    // so update opens cannot drift from read opens.
    int read_code = fetch(lumopen(tiff.c_str(), 0, nullptr, nullptr));
    EXPECT_NE(read_code, 0);
    EXPECT_EQ(fetch(lumopen(tiff.c_str(), 10, nullptr, nullptr)), read_code);
}

TEST_F(Descriptors, SingleImageFormatsReportOnePage) {
    // Each head holds only the first few bytes of its format, so opening must identify the file
    // without needing a complete image. The empty file has nothing to identify and falls back to
    // raw, with 0 pages instead of 1.
    struct {
        const char *name;
        bytes head;
        int32_t format;
    } cases[] = {
        {"gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, LUM_FORMAT_GIF},
        {"pcx", {0x0A, 5, 1, 8}, LUM_FORMAT_PCX},
        {"bmp", {'B', 'M', 0, 0}, LUM_FORMAT_BMP},
        {"tga", {0, 0, 2, 0}, LUM_FORMAT_TGA},
        {"jfif", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0}, LUM_FORMAT_JFIF},
        {"empty", {}, LUM_FORMAT_RAW},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir_.write(c.name, c.head);
        int32_t format = 0, pages = -1;
        int d = lumopen(path.c_str(), 0, &format, &pages);
        ASSERT_GT(d, 0);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(pages, c.format == LUM_FORMAT_RAW ? 0 : 1);
        EXPECT_EQ(lumclose(d), 0);
    }
    // The raw bit skips identification.
    std::string tiff = dir_.write("t.tif", {'I', 'I', 0x2A, 0, 8, 0, 0, 0});
    // The same eight bytes make a normal open fail in OpenFailuresCarryTheirCode; here they open
    // as raw data, since no directory is looked for.
    int32_t format = 0, pages = -1;
    int d = lumopen(tiff.c_str(), int32_t(LUM_OPEN_RAW), &format, &pages);
    ASSERT_GT(d, 0);
    EXPECT_EQ(format, LUM_FORMAT_RAW);
    EXPECT_EQ(pages, 0);
    EXPECT_EQ(lumclose(d), 0);
}

class Create : public FrameTest {};

TEST_F(Create, NeverOverwritesAnExistingFile) {
    std::string path = dir_.write("keep.bin", {9, 8, 7});
    int32_t format = LUM_FORMAT_RAW;
    EXPECT_EQ(fetch(lumcreat(path.c_str(), &format)), EEXIST);
    EXPECT_EQ(read_all(path), (bytes{9, 8, 7}));
}

TEST_F(Create, FormatCodes) {
    for (int32_t format : {0, 4, 10, 13, -1}) {
        SCOPED_TRACE(format);
        // Each code gets its own name, such as "f0" or "f-1", so a file left by one round could
        // not turn the next refusal into EEXIST.
        std::string path = dir_.file("f" + std::to_string(format));
        EXPECT_EQ(fetch(lumcreat(path.c_str(), &format)), EINVAL);
        struct stat st;
        EXPECT_NE(stat(path.c_str(), &st), 0) << "nothing is created for a refused format";
    }
}

TEST_F(Create, DcxHeaderIsExactly4100Bytes) {
    std::string path = dir_.file("new.dcx");
    int32_t format = LUM_FORMAT_DCX;
    int d = lumcreat(path.c_str(), &format);
    ASSERT_GT(d, 0);
    EXPECT_EQ(lumclose(d), 0);
    // With no page put, everything after the first four bytes must be zero. Comparing the whole
    // vector checks the length too, so a header of 4096 or 4104 bytes would fail.
    bytes expected(4100, 0);
    expected[0] = 0xB1, expected[1] = 0x68, expected[2] = 0xDE, expected[3] = 0x3A;
    EXPECT_EQ(read_all(path), expected);
}

TEST_F(Create, GifWithoutPagesStaysEmpty) {
    std::string path = dir_.file("new.gif");
    int32_t format = LUM_FORMAT_GIF;
    int d = lumcreat(path.c_str(), &format);
    ASSERT_GT(d, 0);
    image_info info{};
    EXPECT_EQ(lumputi(d, 1, &info, nullptr), 0);
    uint8_t data[3] = {1, 2, 3};
    // The write is accepted but returns 0, unlike a raw write, which returns the number of bytes
    // written. The file must still be empty after the close.
    EXPECT_EQ(lumwrite(d, data, 3, 1, 1), 0);
    EXPECT_EQ(lumclose(d), 0);
    EXPECT_TRUE(read_all(path).empty());
}

class RawData : public FrameTest {
protected:
    // Opens a 100-byte raw file in which the byte at offset n is n + 100, so a test can tell from
    // a value where it was read. Without the added 100, byte 2 would be 2, as in the TGA head used
    // above. The caller closes the descriptor.
    int open_hundred() {
        bytes content(100);
        for (size_t i = 0; i < content.size(); i++) content[i] = uint8_t(i + 100);  // byte 2 must not look like TGA
        std::string path = dir_.write("raw.bin", content);
        int d = lumopen(path.c_str(), 0, nullptr, nullptr);
        EXPECT_GT(d, 0);
        return d;
    }
};

TEST_F(RawData, ReadsByteRanges) {
    int d = open_hundred();
    uint8_t buffer[128];
    int32_t remaining = 0;
    // 20 bytes from offset 10 cover offsets 10 to 29, hence the values 110 to 129, and 100 - 30 =
    // 70 bytes remain.
    EXPECT_EQ(lumread(d, buffer, 10, 20, &remaining, 0), 20);
    EXPECT_EQ(remaining, 70);
    EXPECT_EQ(buffer[0], 110);
    EXPECT_EQ(buffer[19], 129);
    // A range must lie wholly inside the 100 bytes: 10 + 95 = 105 is refused, not shortened. The
    // last two rows also run past the end of the file, yet expect EFBIG and E2BIG, so the limits
    // on position and count are checked before the file's length.
    struct {
        uint32_t start, count;
        int code;
    } failures[] = {
        {10, 95, LUM_E_BYTE_COUNT},
        {0, 101, LUM_E_BYTE_COUNT},
        {200, 1, LUM_E_BYTE_COUNT},
        {0x80000000u, 1, LUM_E_BYTE_COUNT},
        // start is a 32-bit position: a read that would run past 4 GiB.
        {0xFFFFFFFFu, 2, EFBIG},
        {0, 0x80000000u, E2BIG},
    };
    for (auto &f : failures) {
        SCOPED_TRACE(f.start);
        EXPECT_EQ(lumread(d, buffer, f.start, f.count, &remaining, 1), -1);
        EXPECT_EQ(errno, f.code);
        int code = 0;
        // On an open descriptor this reads the code without closing it, which is why the loop can
        // go on using d.
        EXPECT_EQ(lumopts(d, 0, LUM_OPT_ERROR, &code), 0);
        EXPECT_EQ(code, f.code) << "the descriptor keeps the last error";
    }
    EXPECT_EQ(lumclose(d), 0);
}

TEST_F(RawData, HasNoPageInformation) {
    int d = open_hundred();
    image_info info{};
    size_info sizes{};
    // Only stored_bytes is set, so the 42 found later in expanded_bytes must have been copied
    // there by the failing call. The record's version is filled in on failure as well.
    sizes.stored_bytes = 42;
    EXPECT_EQ(lumgeti(d, 1, &info, &sizes), -1);
    EXPECT_EQ(errno, LUM_E_RAW_PAGE_INFO);
    EXPECT_EQ(info.version, 4u);
    EXPECT_EQ(sizes.expanded_bytes, 42u);
    EXPECT_EQ(lumputi(d, 1, &info, nullptr), -1);
    EXPECT_EQ(errno, LUM_E_RAW_PAGE_INFO);
    EXPECT_EQ(lumclose(d), 0);
}

TEST_F(RawData, WritesAPlainStream) {
    std::string path = dir_.file("out.raw");
    int32_t format = LUM_FORMAT_RAW;
    int d = lumcreat(path.c_str(), &format);
    ASSERT_GT(d, 0);
    uint8_t a[] = {1, 2, 3}, b[] = {4, 5};
    EXPECT_EQ(lumwrite(d, a, 3, 0, 0), 3) << "the page number is not looked at";
    EXPECT_EQ(lumwrite(d, b, 2, 7, 1), 2);
    EXPECT_EQ(lumwrite(d, b, 0, 1, 1), -1);
    EXPECT_EQ(errno, LUM_E_BYTE_COUNT);
    // The array holds two bytes, so this count has to be refused before the data is read. The
    // final comparison shows that neither refused write added anything to the file.
    EXPECT_EQ(lumwrite(d, b, 0x7FFFFFFF, 1, 1), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(lumclose(d), 0);
    EXPECT_EQ(read_all(path), (bytes{1, 2, 3, 4, 5}));
}

TEST_F(RawData, ReadOnlyDescriptorsRefuseWriting) {
    int d = open_hundred();
    uint8_t a[] = {1};
    EXPECT_EQ(lumwrite(d, a, 1, 1, 1), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(lumclose(d), 0);
}

class PageChecks : public FrameTest {};

TEST_F(PageChecks, PageNumbersOfASingleImageFile) {
    std::string path = dir_.write("a.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0});
    int d = lumopen(path.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(d, 0);
    image_info info{};
    size_info sizes{};
    // Nonzero start values separate the two failures: page 0 is rejected before the sizes are
    // touched, while page 2, past the only page, clears both to 0.
    sizes.stored_bytes = sizes.expanded_bytes = 5;
    EXPECT_EQ(lumgeti(d, 0, &info, &sizes), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_NUMBER);
    EXPECT_EQ(sizes.stored_bytes, 5u) << "page 0 leaves the sizes alone";
    EXPECT_EQ(lumgeti(d, 2, &info, &sizes), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_RANGE);
    EXPECT_EQ(sizes.stored_bytes, 0u);
    EXPECT_EQ(sizes.expanded_bytes, 0u);
    EXPECT_EQ(info.version, 4u);
    uint8_t buffer[4];
    int32_t remaining;
    // lumread has its own codes for the same mistakes: page 0 gives EINVAL and page 2 gives
    // LUM_E_PAGE_NUMBER, where lumgeti gives LUM_E_PAGE_NUMBER and LUM_E_PAGE_RANGE.
    EXPECT_EQ(lumread(d, buffer, 0, 1, &remaining, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(lumread(d, buffer, 0, 1, &remaining, 2), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_NUMBER);
    EXPECT_EQ(lumclose(d), 0);
}

TEST_F(PageChecks, PutTwiceWithoutDataIsRefused) {
    std::string path = dir_.file("out.gif");
    int32_t format = LUM_FORMAT_GIF;
    int d = lumcreat(path.c_str(), &format);
    ASSERT_GT(d, 0);
    image_info info{};
    uint8_t data[1] = {0};
    EXPECT_EQ(lumwrite(d, data, 1, 1, 1), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_STATE) << "data before any page information";
    // The refused page 0 must leave the page state as it was, since the put of page 1 right after
    // it has to succeed.
    EXPECT_EQ(lumputi(d, 0, &info, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(lumputi(d, 1, &info, nullptr), 0);
    EXPECT_EQ(lumputi(d, 1, &info, nullptr), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_STATE);
    EXPECT_EQ(lumclose(d), 0);
}

class Options : public FrameTest {};

TEST_F(Options, FrameChecks) {
    std::string path = dir_.write("a.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0});
    int d = lumopen(path.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(d, 0);
    // A result of 0 means the call succeeds; anything else is the errno expected with a return of
    // -1. The order of rows matters: the final row switches strip reading on, and the last failing
    // row leaves the code that is read back at the end of the test.
    struct {
        int32_t action, code;
        bool data;
        int result;
    } cases[] = {
        {2, LUM_OPT_STRIP_READ, false, LUM_E_ACTION},
        {-1, LUM_OPT_STRIP_READ, false, LUM_E_ACTION},
        {1, 1, false, LUM_E_OPTION},
        {1, 2, false, LUM_E_OPTION},
        {1, 5, false, LUM_E_OPTION},
        {1, 10, false, LUM_E_OPTION},
        {1, 31, false, LUM_E_OPTION},
        {0, 31, false, LUM_E_OPTION},
        // Durable mode on and off: the file's, any format.
        {1, LUM_OPT_DURABLE, false, 0},
        {0, LUM_OPT_DURABLE, false, 0},
        {2, LUM_OPT_DURABLE, false, LUM_E_ACTION},
        {1, LUM_OPT_CHUNK_SIZE, false, LUM_E_OPTION},
        // Codes that work on structures of formats not served yet refuse.
        {1, LUM_OPT_CHUNK_SIZE, true, LUM_E_NOT_SUPPORTED},
        {1, LUM_OPT_MOVE_PAGE, true, LUM_E_NOT_SUPPORTED},
        {1, LUM_OPT_REORDER_LIST, true, LUM_E_NOT_SUPPORTED},
        // No streams outside TIFF: a count of 0, not a refusal.
        {1, LUM_OPT_AUX1_QUERY, true, 0},
        {1, LUM_OPT_AUX2_READ, true, 0},
        {1, LUM_OPT_AUX2_APPEND, true, LUM_E_NOT_SUPPORTED},
        {0, 5, false, 0},
        {1, LUM_OPT_STRIP_READ, false, 0},
    };
    int32_t some_data[2] = {10, 0};
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.action << "/" << c.code);
        int result = lumopts(d, c.action, c.code, c.data ? some_data : nullptr);
        if (c.result == 0) {
            EXPECT_EQ(result, 0);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(errno, c.result);
        }
    }
    // Nonzero start values show that the query really writes its zeros.
    lum_stream_query_data query{7, 9};
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_AUX2_QUERY, &query), 0);
    EXPECT_EQ(query.count, 0u);
    EXPECT_EQ(query.offset, 0u);
    // No exported call used here reports the flag, so the test reads it from the table entry
    // itself.
    lum::fct_entry *e = lum::fct_lookup(d);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->strip_read_mode(), 1);
    EXPECT_EQ(lumopts(d, 0, LUM_OPT_STRIP_READ, nullptr), 0);
    EXPECT_EQ(e->strip_read_mode(), 0) << "action 0 clears the flag";
    // Strip count width on a format without strips stores nothing.
    uint16_t width = 0xABCD;
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_COUNT_WIDTH, &width), 0);
    EXPECT_EQ(width, 0xABCD);
    // Error retrieval on an open descriptor keeps it open.
    int code = 0;
    EXPECT_EQ(lumopts(d, 0, LUM_OPT_ERROR, &code), 0);
    // This code was left by the refused LUM_OPT_AUX2_APPEND row. The successful calls made since
    // then have not cleared it.
    EXPECT_EQ(code, LUM_E_NOT_SUPPORTED);
    EXPECT_NE(lum::fct_lookup(d), nullptr);
    EXPECT_EQ(lumclose(d), 0);
}

// The table is process-wide: this suite never enlarges it (the separate
// large-table program does), so only refusals and the same size are tried.
TEST_F(Descriptors, TableSizeIsFixedOnceADescriptorWasHandedOut) {
    // 19 and 4097 lie just outside the accepted range of 20 to 4096, and the largest value would
    // be -1 if it were taken as signed.
    for (uint32_t slots : {0u, 19u, 4097u, 0xFFFFFFFFu}) {
        errno = 0;
        EXPECT_EQ(lum_set_table_size(slots), -1) << slots;
        EXPECT_EQ(errno, EINVAL) << slots;
    }
    // An error descriptor is handed out as much as a file's: run alone, this
    // is the process's first.
    int failed = lumopen(dir_.file("missing").c_str(), 0, nullptr, nullptr);
    ASSERT_LT(failed, 0);
    errno = 0;
    // 4096 is within the range, so the refusal is EBUSY, caused by the descriptor already handed
    // out, and not EINVAL.
    EXPECT_EQ(lum_set_table_size(4096), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(fetch(failed), ENOENT);
    // Still refused with every descriptor gone; the current size is no change.
    errno = 0;
    EXPECT_EQ(lum_set_table_size(21), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(lum_set_table_size(20), 0);
    EXPECT_EQ(lum::fct_slot_count(), lum::FCT_SLOTS);
    errno = 0;
    EXPECT_EQ(lum_set_table_size(19), -1);
    EXPECT_EQ(errno, EINVAL) << "the range is checked first";
}

TEST(ErrorText, EveryCodeHasAText) {
    const int own[] = {256, 260, 262, 263, 265, 266, 267, 268, 269, 271, 272, 273, 274, 277,
                       278, 279, 280, 282, 284, 285, 286, 287, 288, 289, 290, 291, 292, 293,
                       294, 297, 298, 299, 389, 390, 391, 399};
    for (int code : own) EXPECT_STRNE(lum_error_text(code), "unknown error") << code;
    // A system code without an entry of its own gets the system's text, while 23, which is ENFILE,
    // has a text covering both the library's table and the system's limit.
    EXPECT_STREQ(lum_error_text(ENOENT), strerror(ENOENT));
    EXPECT_STREQ(lum_error_text(23), "all 20 descriptors are in use, or too many open files in the system");
    EXPECT_STREQ(lum_error_text(300), "unknown error");
}

}  // namespace
