// TIFF files as the writer lays them out: the head, directory areas, chain,
// index block; update-mode appends; short values; the error codes of
// writing, each leaving the file as readable as before.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "frame/fct.h"
#include "frame/frame_fixture.h"
#include "interop/corpus.h"
#include "platform/bytes.h"
#include "tiff/page_list.h"
#include "tiff/tiff_read.h"
#include "tiff/tiff_write.h"
#include "tiff/write_helpers.h"

namespace {

using namespace write_test;
using lum::load_u16;
using lum::load_u32;

// The file's directories as raw entries, walked through the chain.
struct raw_dir {
    // Offset in the file of the directory's two-byte entry count. The tests compare it with the
    // positions held in the index block.
    uint32_t pos;
    uint16_t count;
    // Read from the four bytes after the last entry; 0 ends the chain.
    uint32_t next;
    struct entry {
        // The value is the entry's last four bytes read as one number: an offset when the data is
        // longer than four bytes, otherwise the data itself. A lone short is narrowed by the
        // constructor.
        uint16_t tag, type;
        uint32_t count, value;
    };
    std::vector<entry> entries;
    // Gives the first entry with this tag, or nullptr if the directory has none. The pointer leads
    // into entries, so it holds only while the raw_file it came from lives.
    const entry *find(uint16_t tag) const {
        for (const auto &e : entries)
            if (e.tag == tag) return &e;
        return nullptr;
    }
};

struct raw_file {
    bytes b;
    bool big = false;
    std::vector<raw_dir> dirs;
    // A read past the end of the file gives 0 instead of running over the buffer, so a cut-off
    // directory reads as zeros and the chain stops there.
    uint32_t u32(uint32_t at) const { return at + 4 <= b.size() ? load_u32(&b[at], big) : 0; }
    uint16_t u16(uint32_t at) const { return at + 2 <= b.size() ? load_u16(&b[at], big) : 0; }
    // Reads the bytes without the library's own reader, so the layout is checked independently of
    // it. A file under 8 bytes leaves dirs empty.
    explicit raw_file(const std::string &path) : b(lum_test::read_all(path)) {
        if (b.size() < 8) return;
        // Has to be set before the first u32 call, since u16 and u32 both go by it.
        big = b[0] == 'M';
        uint32_t pos = u32(4);
        // The limit of 5000 ends a chain that loops back on itself; an offset of 0 or one past the
        // end also stops the walk.
        while (pos && dirs.size() < 5000 && pos + 2 <= b.size()) {
            raw_dir d;
            d.pos = pos;
            d.count = u16(pos);
            for (uint16_t i = 0; i < d.count; i++) {
                // Entries are 12 bytes long and follow the two-byte count: with the directory at
                // 8, entry 1 starts at 8 + 2 + 12 = 22.
                uint32_t at = pos + 2 + 12 * i;
                raw_dir::entry e{u16(at), u16(at + 2), u32(at + 4), u32(at + 8)};
                // A short fills the first two of the four value bytes. Read as 32 bits in an MM
                // file, a value of 8 would come out as 0x00080000, so it is read again as 16 bits.
                if (e.type == 3 && e.count == 1) e.value = u16(at + 8);
                d.entries.push_back(e);
            }
            d.next = u32(pos + 2 + 12 * d.count);
            dirs.push_back(d);
            pos = d.next;
        }
    }
};

class TiffWrite : public lum_test::FrameTest {};

// 0x4949 is "II", little-endian, and 0x4D4D is "MM", big-endian. Both orders must give the same
// offsets; only the bytes within each number differ.
TEST_F(TiffWrite, LayoutOfAThreePageFileInBothOrders) {
    for (uint16_t order : {uint16_t(0x4949), uint16_t(0x4D4D)}) {
        SCOPED_TRACE(order);
        std::string path = dir_.file(order == 0x4949 ? "ii.tif" : "mm.tif");
        write_gray_file(path, 3, order);
        raw_file f(path);
        ASSERT_EQ(f.dirs.size(), 3u);
        // The head: mark, 42, the first directory at 8, zeros up to 676.
        EXPECT_EQ(f.b[0], order == 0x4949 ? 'I' : 'M');
        EXPECT_EQ(f.b[1], f.b[0]);
        EXPECT_EQ(f.u16(2), 42);
        EXPECT_EQ(f.u32(4), 8u);
        // Count, entries and next offset together: a directory of 20 entries, for instance, would
        // end at 8 + 2 + 240 + 4 = 254, and the zeros run on from there.
        uint32_t dir_end = 8 + 2 + 12 * f.dirs[0].count + 4;
        for (uint32_t i = dir_end; i < 676; i++) ASSERT_EQ(f.b[i], 0) << "byte " << i;
        // The first page's values start at 676, its strip after them.
        EXPECT_EQ(f.dirs[0].find(282)->value, 676u);
        // Tag 273 is StripOffsets. With a single strip its value is the strip's own offset, not
        // that of an array.
        const auto *strip = f.dirs[0].find(273);
        ASSERT_NE(strip, nullptr);
        EXPECT_EQ(strip->count, 1u);
        EXPECT_EQ(strip->value % 4, 0u);
        EXPECT_GT(strip->value, 676u);
        // The Software text: 57 characters and a NUL.
        const auto *software = f.dirs[0].find(305);
        ASSERT_NE(software, nullptr);
        // An ASCII count in TIFF includes the closing NUL, hence 58 for 57 characters.
        EXPECT_EQ(software->count, 58u);
        char release[32];
        // The mark after the release: short values lie inside their entries.
        std::snprintf(release, sizeof release, "Zo/LUM, writer v%02d.%02d.%02dQ", LUM_VERSION_MAJOR,
                      LUM_VERSION_MINOR, LUM_VERSION_PATCH);
        // The formatted text is 16 characters up to the "v", 8 for three two-digit numbers with
        // their dots, and the mark: 25. The rest of the text is checked by its length alone.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&f.b[software->value]), 25), release);
        // Finding 57 here shows that the NUL comes at the end of the counted bytes and not
        // earlier.
        EXPECT_EQ(std::strlen(reinterpret_cast<const char *>(&f.b[software->value])), 57u);
        // Later directories: on 4-byte boundaries, after the page before, in
        // order; each page's data 668 bytes after its directory.
        for (size_t i = 1; i < 3; i++) {
            EXPECT_EQ(f.dirs[i].pos % 4, 0u);
            EXPECT_GT(f.dirs[i].pos, f.dirs[i - 1].find(273)->value);
            // Tag 282 is XResolution, an eight-byte rational, so its value is an offset. The
            // distance is the first page's too: 8 + 668 = 676.
            EXPECT_EQ(f.dirs[i].find(282)->value, f.dirs[i].pos + 668);
        }
        EXPECT_EQ(f.dirs[2].next, 0u);
        // The index: tag in the first directory, the block last in the file.
        const auto *tag = f.dirs[0].find(32934);
        ASSERT_NE(tag, nullptr);
        // The count is the block's size in four-byte words: four words of head and one per
        // directory, here 7 words or 28 bytes.
        EXPECT_EQ(tag->count, 3u + 4);
        uint32_t p = tag->value;
        EXPECT_EQ(p % 4, 0u);
        // The 16-byte head and three positions reach exactly to the end of the file, so nothing
        // follows the block.
        EXPECT_EQ(p + 16 + 4 * 3, f.b.size());
        // The same four bytes in reverse, as a 32-bit number would be stored in each of the two
        // orders.
        const char *sig = order == 0x4949 ? "KOVA" : "AVOK";
        EXPECT_EQ(std::memcmp(&f.b[p], sig, 4), 0);
        EXPECT_EQ(f.u32(p + 4), 1u);
        EXPECT_EQ(f.u32(p + 8), 3u);
        // The head's last word repeats the file's size. The update test checks it again after
        // appends, when the size has changed.
        EXPECT_EQ(f.u32(p + 12), f.b.size());
        for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(f.u32(p + 16 + 4 * i), f.dirs[i].pos);
        // Later pages carry the tag too, empty.
        EXPECT_EQ(f.dirs[1].find(32934)->value, 0u);

        // A reopen finds the index valid.
        int32_t format = 0, pages = 0;
        int d = lumopen(path.c_str(), 0, &format, &pages);
        ASSERT_GT(d, 0);
        EXPECT_EQ(pages, 3);
        // The page count alone could have come from walking the chain; the position kept in the
        // descriptor's state shows that the block itself was accepted.
        EXPECT_EQ(lum::tiff_of(lum::fct_lookup(d))->page_index_pos, p);
        lumclose(d);
    }
}

TEST_F(TiffWrite, OnePageFileHasNoBlock) {
    std::string path = dir_.file("one.tif");
    write_gray_file(path, 1);
    raw_file f(path);
    ASSERT_EQ(f.dirs.size(), 1u);
    // The index tag is present even so, with the value 0 where a block's position would stand.
    // find would return nullptr if the tag were left out.
    EXPECT_EQ(f.dirs[0].find(32934)->value, 0u);
    interop::LumFile l(path);
    ASSERT_TRUE(l.ok());
    EXPECT_EQ(l.pages, 1);
}

#ifdef LUM_HAVE_LIBTIFF
// Every page of a file written here decodes with libtiff to what was written.
void expect_gray_pages(const std::string &path, unsigned n, unsigned first = 0) {
    // libtiff's messages are collected and must be empty, so a file that decodes but draws a
    // complaint fails too.
    std::string messages;
    auto pages = decode_all(path, &messages);
    EXPECT_EQ(messages, "");
    ASSERT_EQ(pages.size(), n);
    for (unsigned i = 0; i < n; i++) {
        gray_page g;
        g.number = first + i;
        // Checked before strips[0] is touched. An ASSERT in a helper leaves the helper only; the
        // test that called it runs on.
        ASSERT_EQ(pages[i].strips.size(), 1u);
        EXPECT_TRUE(pages[i].strips[0] == g.data()) << "page " << i;
    }
}

TEST_F(TiffWrite, FilesOfManyPagesInBothOrdersReadPageForPage) {
    for (uint16_t order : {uint16_t(0x4949), uint16_t(0x4D4D)}) {
        // One page is the case without an index block; a thousand make a long chain and a long
        // block.
        for (unsigned n : {1u, 2u, 3u, 1000u}) {
            SCOPED_TRACE(std::to_string(n) + " pages, order " + std::to_string(order));
            std::string path = dir_.file("n" + std::to_string(n) + "_" + std::to_string(order) + ".tif");
            write_gray_file(path, n, order);
            expect_gray_pages(path, n);
            // The further check by tool_complaints is limited to the small files. The long one is
            // covered by the libtiff decode and the reopen below.
            if (n <= 3) {
                EXPECT_EQ(tool_complaints(path), "");
            }
            interop::LumFile l(path);
            ASSERT_TRUE(l.ok());
            EXPECT_EQ(l.pages, int32_t(n));
        }
    }
}

// Update-mode appends: n pages after the file's own, reachable through the
// chain (libtiff) and through the index (a reopen).
void append_gray(const std::string &path, unsigned existing, unsigned n, unsigned first) {
    int32_t format = 0, pages = 0;
    int d = lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, &format, &pages);
    ASSERT_GT(d, 0);
    // New page numbers are worked out from existing, so it must match what the file holds. With 3
    // existing, i = 0 writes page 4.
    ASSERT_EQ(pages, int32_t(existing));
    for (unsigned i = 0; i < n; i++) {
        gray_page g;
        // Picks the page's pattern, apart from its page number. Calls that continue the numbering,
        // such as 3 pages and first = 3, let expect_gray_pages compare the whole file from pattern
        // 0.
        g.number = first + i;
        ASSERT_EQ(put_page(d, uint16_t(existing + i + 1), g.info(), g.data()), 0);
    }
    // Closing can fail with a code of its own, as CloseWithoutDataWritesNoDirectory shows, so its
    // result counts as part of the append.
    ASSERT_EQ(lumclose(d), 0) << errno;
}

// Checks both ways to the pages: the index through a reopen, the chain through raw_file. An append
// that updated just one of them fails here. n counts directories, so a further image of a page
// adds one.
void expect_index_valid(const std::string &path, int32_t n) {
    int32_t format = 0, pages = 0;
    int d = lumopen(path.c_str(), 0, &format, &pages);
    ASSERT_GT(d, 0);
    EXPECT_EQ(pages, n);
    EXPECT_NE(lum::tiff_of(lum::fct_lookup(d))->page_index_pos, 0u) << "no valid index";
    lumclose(d);
    raw_file f(path);
    EXPECT_EQ(int32_t(f.dirs.size()), n) << "chain";
}

TEST_F(TiffWrite, UpdateAppendsKeepIndexAndChain) {
    for (uint16_t order : {uint16_t(0x4949), uint16_t(0x4D4D)}) {
        std::string path = dir_.file("u" + std::to_string(order) + ".tif");
        write_gray_file(path, 3, order);
        // Pages 4 and 5 take patterns 3 and 4, so the file stays in step with patterns counted
        // from 0.
        append_gray(path, 3, 2, 3);
        expect_gray_pages(path, 5);
        expect_index_valid(path, 5);
        // Twice more: the one-page case and a second append on an appended file.
        append_gray(path, 5, 1, 5);
        expect_gray_pages(path, 6);
        expect_index_valid(path, 6);
        EXPECT_EQ(tool_complaints(path), "");
        raw_file f(path);
        // The size in the block's head must be that of the file after both appends, not the size
        // it had when first written.
        EXPECT_EQ(f.u32(f.dirs[0].find(32934)->value + 12), f.b.size());
    }
    // Starts from a file whose index tag holds 0, so the append has no earlier block to go by and
    // must still leave a valid index.
    std::string one = dir_.file("one.tif");
    write_gray_file(one, 1);
    append_gray(one, 1, 2, 1);
    expect_gray_pages(one, 3);
    expect_index_valid(one, 3);
}

class TiffWriteOthers : public lum_test::FrameTest, public ::testing::WithParamInterface<const char *> {};

INSTANTIATE_TEST_SUITE_P(Chains, TiffWriteOthers, ::testing::Values("tc_multi.tif", "tc_multi_g4_mm.tif", "im_multi.tif"),
                         [](const auto &info) {
                             std::string n = info.param;
                             // Test names in gtest may hold only letters, digits and underscores,
                             // so "tc_multi.tif" becomes "tc_multi_tif".
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// Pages appended to a libtiff chain without an index, in either byte order.
TEST_P(TiffWriteOthers, UpdateAppendsToAFileOtherToolsWrote) {
    INTEROP_MAKE(src, GetParam());
    std::string path = dir_.file("multi.tif");
    // Works on a copy: src must stay as it was, because the old pages are compared with it after
    // the append.
    dir_.write("multi.tif", lum_test::read_all(src));
    int32_t before = 0;
    {
        // The inner block ends this object's life before append_gray opens the same path for
        // update.
        interop::LumFile l(path);
        ASSERT_TRUE(l.ok());
        before = l.pages;
    }
    // The two new pages get patterns 40 and 41; the last one is compared with pattern 41 below, at
    // index before + 1.
    append_gray(path, unsigned(before), 2, 40);
    expect_index_valid(path, before + 2);
    expect_same_pixels(src, path, 0, size_t(before), false);  // the old pages, as they were
    std::string messages;
    auto pages = decode_all(path, &messages);
    EXPECT_EQ(messages, "");
    ASSERT_EQ(pages.size(), size_t(before + 2));
    gray_page g;
    g.number = 41;
    EXPECT_TRUE(pages[size_t(before + 1)].strips[0] == g.data());
    EXPECT_EQ(tool_complaints(path), "");
    // The appended pages read back through the index here too.
    interop::LumFile l(path);
    ASSERT_TRUE(l.ok());
    image_info info{};
    size_info sizes{};
    // Must come before the read: stored_bytes from here sizes the buffer and is the length asked
    // for.
    ASSERT_EQ(lumgeti(l.d, uint16_t(before + 2), &info, &sizes), 0);
    bytes got(sizes.stored_bytes);
    int32_t remaining = 0;
    ASSERT_EQ(lumread(l.d, got.data(), 0, sizes.stored_bytes, &remaining, uint16_t(before + 2)),
              int32_t(g.data().size()));
    EXPECT_TRUE(got == g.data());
}
#endif

TEST_F(TiffWrite, StoredPagesAreNeverWrittenOver) {
    std::string path = dir_.file("s.tif");
    write_gray_file(path, 2);
    bytes before = lum_test::read_all(path);
    int32_t format = 0, pages = 0;
    int d = lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, &format, &pages);
    ASSERT_GT(d, 0);
    gray_page g;
    image_info info = g.info();
    // Page 1 (full image or not) and page 2 are stored: LUM_E_PAGE_AGAIN.
    errno = 0;
    EXPECT_EQ(lumputi(d, 1, &info, nullptr), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_AGAIN);
    // Asks for a further image of page 1. That is accepted right after page 1 is written, as a
    // later test does, but here page 2 already follows it.
    info.subfile_type = 1;
    EXPECT_EQ(lumputi(d, 1, &info, nullptr), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_AGAIN);
    info = g.info();
    EXPECT_EQ(lumputi(d, 2, &info, nullptr), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_AGAIN);
    EXPECT_EQ(lumclose(d), 0);
    // Compares every byte, so neither opening for update nor the three refusals may change
    // anything, the index block included.
    EXPECT_TRUE(lum_test::read_all(path) == before);
}

// The codes of writing, each leaving what was written readable.
TEST_F(TiffWrite, RefusalsLeaveTheFileAsReadable) {
    std::string path = dir_.file("e.tif");
    int d = create(path);
    ASSERT_GT(d, 0);
    gray_page g;
    bytes data = g.data();
    ASSERT_EQ(put_page(d, 1, g.info(), data), 0);
    // The call runs as the argument, before errno is read in the body. Errno counts only after a
    // negative result, so a code left from an earlier call is not taken for a refusal.
    auto code_of = [](int result) { return result < 0 ? errno : 0; };
    image_info info = g.info();
    // LUM_E_PAGE_STATE: data without information, then information twice.
    g.number = 1;
    bytes page2 = g.data();
    // The last argument says what the piece ends: 0 nothing yet, 1 the page, 2 a strip, 3 both.
    // Page 2 has no information at this point.
    EXPECT_EQ(code_of(lumwrite(d, page2.data(), 4, 2, 1)), LUM_E_PAGE_STATE);
    ASSERT_EQ(lumputi(d, 2, &info, nullptr), 0);
    EXPECT_EQ(code_of(lumputi(d, 2, &info, nullptr)), LUM_E_PAGE_STATE);
    // LUM_E_STRIP_NOT_CURRENT: a piece for another page while this one is open.
    EXPECT_EQ(lumwrite(d, page2.data(), 4, 2, 0), 4);
    // Page 2 has taken four bytes and is still open; the refusals from here on must not disturb
    // it.
    EXPECT_EQ(code_of(lumwrite(d, page2.data(), 4, 3, 0)), LUM_E_STRIP_NOT_CURRENT);
    // LUM_E_BYTE_COUNT: an empty piece; EINVAL: page 0.
    EXPECT_EQ(code_of(lumwrite(d, page2.data(), 0, 2, 0)), LUM_E_BYTE_COUNT);
    EXPECT_EQ(code_of(lumwrite(d, page2.data(), 4, 0, 0)), EINVAL);
    // Goes on from byte 4 and ends the page. Had a refused call dropped or added bytes, the decode
    // at the end of the test would not match.
    EXPECT_EQ(lumwrite(d, page2.data() + 4, uint32_t(page2.size() - 4), 2, 1),
              int32_t(page2.size() - 4));
    // LUM_E_PAGE_AGAIN: the same full page again.
    EXPECT_EQ(code_of(lumputi(d, 2, &info, nullptr)), LUM_E_PAGE_AGAIN);
    // LUM_E_UNSUPPORTED_IMAGE and LUM_E_FIELD_VALUE: what a directory cannot say.
    image_info bad = g.info();
    // Each of the three refused descriptions starts from a fresh copy of the good one, so a single
    // field is wrong at a time.
    bad.compression = LUM_COMP_JPEG_RAW;
    EXPECT_EQ(code_of(lumputi(d, 3, &bad, nullptr)), LUM_E_UNSUPPORTED_IMAGE);
    bad = g.info();
    bad.image_type = 2;
    EXPECT_EQ(code_of(lumputi(d, 3, &bad, nullptr)), LUM_E_FIELD_VALUE);
    bad = g.info();
    bad.samples_per_pixel = 6;
    EXPECT_EQ(code_of(lumputi(d, 3, &bad, nullptr)), LUM_E_UNSUPPORTED_IMAGE);
    // EINVAL: a row count of 0; EACCES: a byte order change after pages.
    uint32_t zero = 0;
    g.number = 2;
    info = g.info();
    // Also shows that the refused descriptions left nothing behind: a page that already has
    // information would give LUM_E_PAGE_STATE, as page 2 did above.
    ASSERT_EQ(lumputi(d, 3, &info, nullptr), 0);
    EXPECT_EQ(code_of(lumopts(d, 1, LUM_OPT_ROW_COUNT, &zero)), EINVAL);
    uint16_t mm = 0x4D4D;
    EXPECT_EQ(code_of(lumopts(d, 1, LUM_OPT_BYTE_ORDER, &mm)), EACCES);
    // LUM_E_STRIP_UNFINISHED: with several strips a page ends with the end of a strip.
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_MULTI_STRIP_WRITE, nullptr), 0);
    bytes d3 = g.data();
    // The refused piece must not be kept, because the same bytes are sent whole again with 3,
    // which ends strip and page together.
    EXPECT_EQ(code_of(lumwrite(d, d3.data(), uint32_t(d3.size()), 3, 1)), LUM_E_STRIP_UNFINISHED);
    EXPECT_EQ(lumwrite(d, d3.data(), uint32_t(d3.size()), 3, 3), int32_t(d3.size()));
    ASSERT_EQ(lumclose(d), 0) << errno;
    // EACCES: writing through a read-only descriptor.
    int r = lumopen(path.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(r, 0);
    EXPECT_EQ(code_of(lumputi(r, 4, &info, nullptr)), EACCES);
    EXPECT_EQ(code_of(lumwrite(r, d3.data(), 4, 4, 1)), EACCES);
    lumclose(r);
#ifdef LUM_HAVE_LIBTIFF
    // All three pages must decode to patterns 0, 1 and 2 in spite of the refusals between them.
    expect_gray_pages(path, 3);
#endif
}

TEST_F(TiffWrite, ShortTextsArePaddedAndTwoSamplesSitInTheEntry) {
    std::string path = dir_.file("t.tif");
    int d = create(path);
    ASSERT_GT(d, 0);
    gray_page g;
    image_info info = g.info();
    text_field_table texts{};
    char name[] = "ab";
    char doc[] = {'x'};  // no NUL of its own
    // This length counts the NUL: two letters and the NUL make 3. The next one is a single byte
    // with no NUL at all.
    texts.fields[LUM_TEXT_PAGE_NAME] = {3, name};
    texts.fields[LUM_TEXT_DOCUMENT_NAME] = {1, doc};
    info.text_fields = &texts;
    ASSERT_EQ(put_page(d, 1, info, g.data()), 0);
    image_info two = g.info();
    two.samples_per_pixel = 2;
    two.bits_per_sample[1] = 8;
    bytes data2(g.width * g.height * 2, 0x5A);
    ASSERT_EQ(put_page(d, 2, two, data2), 0);
    ASSERT_EQ(lumclose(d), 0);
    raw_file f(path);
    ASSERT_EQ(f.dirs.size(), 2u);
    // Both texts, given as 3 bytes and 1 byte, are stored as 5. Data of up to four bytes would sit
    // inside the entry; at five the value is an offset, and the text is read through it below.
    EXPECT_EQ(f.dirs[0].find(285)->count, 5u);
    EXPECT_EQ(f.dirs[0].find(269)->count, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&f.b[f.dirs[0].find(285)->value])), "ab");
    const auto *bits = f.dirs[1].find(258);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bits->count, 2u);
    // Two shorts fill the four value bytes, and raw_file leaves them joined in one number. The
    // loop finds the entry's address to read them apart; it ends because find has shown that the
    // tag is there.
    uint32_t at = f.dirs[1].pos + 2;
    while (f.u16(at) != 258) at += 12;
    EXPECT_EQ(f.u16(at + 8), 8);
    EXPECT_EQ(f.u16(at + 10), 8);
#ifdef LUM_HAVE_LIBTIFF
    // libtiff warns about tags it does not know, such as private ones. A null handler drops
    // warnings for the whole process, while errors are still reported.
    TIFFSetWarningHandler(nullptr);
    TIFF *t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    char *page_name = nullptr;
    // The string belongs to the open TIFF and is not freed here; it is compared before
    // TIFFReadDirectory moves on to the second page.
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_PAGENAME, &page_name), 1);
    EXPECT_STREQ(page_name, "ab");
    ASSERT_EQ(TIFFGetField(t, TIFFTAG_DOCUMENTNAME, &page_name), 1);
    EXPECT_STREQ(page_name, "x");
    ASSERT_EQ(TIFFReadDirectory(t), 1);
    uint16_t spp = 0, bps = 0;
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
    EXPECT_EQ(spp, 2);
    EXPECT_EQ(bps, 8);
    bytes strip(data2.size());
    EXPECT_EQ(TIFFReadEncodedStrip(t, 0, strip.data(), tmsize_t(strip.size())), tmsize_t(strip.size()));
    EXPECT_TRUE(strip == data2);
    TIFFClose(t);
#endif
    // This library reads the texts back as written.
    interop::LumFile l(path);
    ASSERT_TRUE(l.ok());
    image_info back{};
    text_field_table got{};
    // Has to be set before lumgeti, which fills in the lengths. The buffer is attached after that,
    // and lumgtdata then fetches the text into it.
    back.text_fields = &got;
    size_info sizes{};
    ASSERT_EQ(lumgeti(l.d, 1, &back, &sizes), 0);
    EXPECT_EQ(got.fields[LUM_TEXT_PAGE_NAME].length, 5u);
    char buf[5] = {};
    got.fields[LUM_TEXT_PAGE_NAME].buffer = buf;
    ASSERT_EQ(lumgtdata(l.d, &back), 0);
    EXPECT_STREQ(buf, "ab");
}

TEST_F(TiffWrite, PrivateStreamsAndAFurtherImageOfAPage) {
    std::string path = dir_.file("aux.tif");
    int d = create(path);
    ASSERT_GT(d, 0);
    gray_page g;
    image_info info = g.info();
    ASSERT_EQ(lumputi(d, 1, &info, nullptr), 0);
    const char one[] = "stream one", two[] = "2";
    // sizeof counts the NUL as well, so the streams are 11 and 2 bytes long.
    lum_stream_append_data a1{sizeof one, one}, a2{sizeof two, two};
    // The streams are added while page 1 is open, after its information and before the piece that
    // ends it.
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_AUX1_APPEND, &a1), 0);
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_AUX2_APPEND, &a2), 0);
    bytes data = g.data();
    ASSERT_EQ(lumwrite(d, data.data(), uint32_t(data.size()), 1, 1), int32_t(data.size()));
    // A reduced image of page 1, then page 2.
    gray_page small;
    small.width = 8;
    small.height = 4;
    small.number = 9;
    image_info reduced = small.info();
    reduced.subfile_type = 1;
    ASSERT_EQ(put_page(d, 1, reduced, small.data()), 0);
    g.number = 2;
    ASSERT_EQ(put_page(d, 2, g.info(), g.data()), 0);
    ASSERT_EQ(lumclose(d), 0) << errno;

    raw_file f(path);
    ASSERT_EQ(f.dirs.size(), 3u);
    // Private tags before the index tag, the index still found.
    const auto &e0 = f.dirs[0].entries;
    ASSERT_GE(e0.size(), 3u);
    // TIFF wants a directory's entries in ascending tag order, so the two stream tags must come
    // before 32934.
    EXPECT_EQ(e0[e0.size() - 3].tag, 32931);
    EXPECT_EQ(e0[e0.size() - 2].tag, 32932);
    EXPECT_EQ(e0.back().tag, 32934);
    // The further image has its own place in the index: three directories and four words of head,
    // although the highest page number written was 2.
    EXPECT_EQ(e0.back().count, 3u + 4);
    EXPECT_EQ(f.dirs[1].find(32934), nullptr) << "a further image carries no index tag";
    EXPECT_EQ(f.dirs[1].find(254)->value, 1u);
    int32_t format = 0, pages = 0;
    int r = lumopen(path.c_str(), 0, &format, &pages);
    ASSERT_GT(r, 0);
    EXPECT_EQ(pages, 3);
    EXPECT_NE(lum::tiff_of(lum::fct_lookup(r))->page_index_pos, 0u);
    image_info back{};
    size_info sizes{};
    ASSERT_EQ(lumgeti(r, 1, &back, &sizes), 0);
    char buf[32] = {};
    lum_stream_read_data rd{sizeof buf, 0, buf};
    ASSERT_EQ(lumopts(r, 1, LUM_OPT_AUX1_READ, &rd), 0);
    // Afterwards count is the number of bytes delivered, 11, not the 32 of room that was offered.
    EXPECT_EQ(rd.count, sizeof one);
    EXPECT_STREQ(buf, one);
    lum_stream_query_data q{};
    ASSERT_EQ(lumopts(r, 1, LUM_OPT_AUX2_QUERY, &q), 0);
    EXPECT_EQ(q.count, sizeof two);
    EXPECT_EQ(q.offset, 0u) << "two bytes lie inside the entry, at no offset of their own";
    char buf2[4] = {};
    lum_stream_read_data rd2{sizeof buf2, 0, buf2};
    ASSERT_EQ(lumopts(r, 1, LUM_OPT_AUX2_READ, &rd2), 0);
    EXPECT_EQ(rd2.count, sizeof two);
    EXPECT_STREQ(buf2, two);
    // Reading counts directories, so page 2 is now the reduced image written as a second image of
    // page 1, and the page written as 2 is read as page 3.
    ASSERT_EQ(lumgeti(r, 2, &back, &sizes), 0);
    EXPECT_EQ(back.subfile_type, 1u);
    EXPECT_EQ(back.width, 8u);
    lumclose(r);
#ifdef LUM_HAVE_LIBTIFF
    std::string messages;
    auto dec = decode_all(path, &messages);
    EXPECT_EQ(messages, "");
    ASSERT_EQ(dec.size(), 3u);
    EXPECT_TRUE(dec[1].strips[0] == small.data());
    EXPECT_TRUE(dec[2].strips[0] == g.data());
    EXPECT_EQ(tool_complaints(path), "");
#endif
}

TEST_F(TiffWrite, SeveralStripsAndTheRowCountFixUp) {
    std::string path = dir_.file("strips.tif");
    int d = create(path);
    ASSERT_GT(d, 0);
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_MULTI_STRIP_WRITE, nullptr), 0);
    gray_page g;
    g.height = 8;
    image_info info = g.info();
    // Announces fewer strips than will come: 8 rows of 16 bytes at two rows a strip make four
    // strips of 32 bytes.
    info.strip_count = 2;
    info.rows_per_strip = 2;
    ASSERT_EQ(lumputi(d, 1, &info, nullptr), 0);
    bytes data = g.data();
    // Four strips of two rows, announced as two: the arrays grow.
    for (int s = 0; s < 4; s++)
        ASSERT_EQ(lumwrite(d, data.data() + 32 * s, 32, 1, int8_t(s == 3 ? 3 : 2)), 32);
    // A page whose height is known at its end: 6 rows written of 8 announced.
    ASSERT_EQ(lumopts(d, 0, LUM_OPT_MULTI_STRIP_WRITE, nullptr), 0);
    image_info second = g.info();
    ASSERT_EQ(lumputi(d, 2, &second, nullptr), 0);
    uint32_t rows = 6;
    // Given after the page's information and before its last piece, so the height is corrected
    // while the page is still open.
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_ROW_COUNT, &rows), 0);
    ASSERT_EQ(lumwrite(d, data.data(), 16 * 6, 2, 1), 96);
    ASSERT_EQ(lumclose(d), 0);
    raw_file f(path);
    ASSERT_EQ(f.dirs.size(), 2u);
    const auto *offsets = f.dirs[0].find(273), *counts = f.dirs[0].find(279);
    EXPECT_EQ(offsets->count, 4u);
    EXPECT_EQ(counts->count, 4u);
    // The byte counts at a 4-byte boundary, the offsets right after them.
    EXPECT_EQ(counts->value % 4, 0u);
    // Four counts of four bytes take 16 bytes, and the offsets start right there.
    EXPECT_EQ(offsets->value, counts->value + 16);
    // Tag 257 is ImageLength. It must hold the 6 rows set later, not the 8 first announced.
    EXPECT_EQ(f.dirs[1].find(257)->value, 6u);
#ifdef LUM_HAVE_LIBTIFF
    std::string messages;
    auto dec = decode_all(path, &messages);
    EXPECT_EQ(messages, "");
    ASSERT_EQ(dec.size(), 2u);
    ASSERT_EQ(dec[0].strips.size(), 4u);
    for (int s = 0; s < 4; s++)
        EXPECT_TRUE(dec[0].strips[size_t(s)] == bytes(data.begin() + 32 * s, data.begin() + 32 * (s + 1)));
    EXPECT_EQ(dec[1].height, 6u);
    EXPECT_TRUE(dec[1].strips[0] == bytes(data.begin(), data.begin() + 96));
#endif
}

TEST_F(TiffWrite, PageListInsertsMoveLaterEntriesOn) {
    // Classic lists hold 4-byte entries, BigTIFF lists 8-byte ones: a
    // position past 4 GiB must come back whole after the insert moves it.
    for (int32_t bigtiff : {0, 1}) {
        SCOPED_TRACE(bigtiff);
        std::string path = dir_.file("list.tif");
        // Both rounds use the same name, so the file of the first is removed before the second
        // creates its own.
        std::remove(path.c_str());
        int d = create(path);
        ASSERT_GT(d, 0);
        if (bigtiff) {
            ASSERT_EQ(lumopts(d, 1, LUM_OPT_BIGTIFF_CREATE, &bigtiff), 0);
        }
        lum::fct_entry *e = lum::fct_lookup(d);
        // 5 << 30 is 5368709120, above the 4294967295 that four bytes can hold, so an entry cut to
        // four bytes would show.
        const uint64_t far = bigtiff ? (5ull << 30) : 200;
        // Created with page 0's entry; record pages 1 and 2, then insert at 1.
        e->page_count = 1;
        ASSERT_EQ(lum::record_page_position(e, 1, 100), 0);
        // The classic list goes from 8, 100 to 8, 100, 200. Recording page 1 again then inserts
        // rather than replaces, giving 8, 150, 100, 200.
        ASSERT_EQ(lum::record_page_position(e, 2, far), 0);
        ASSERT_EQ(lum::record_page_position(e, 1, 150), 0);
        // The list holds four entries, so page 9 would leave a gap. The code comes back as the
        // result itself here, not through errno.
        EXPECT_EQ(lum::record_page_position(e, 9, 1), LUM_E_PAGE_RANGE);
        // Entry 0 is the first directory's position, right after the file head: 8 bytes in classic
        // TIFF, 16 in BigTIFF.
        uint64_t want[] = {bigtiff ? 16u : 8u, 150, 100, far};
        for (uint16_t i = 0; i < 4; i++) {
            uint64_t pos = 0;
            ASSERT_EQ(lum::page_list_entry(e, i, &pos), 0);
            EXPECT_EQ(pos, want[i]);
        }
        // Nothing was written to the file: closing writes no index.
        lum::tiff_writer(e)->page_list_dirty = 0;
        e->page_count = 0;
        EXPECT_EQ(lumclose(d), 0);
    }
}

TEST_F(TiffWrite, CloseWithoutDataWritesNoDirectory) {
    std::string path = dir_.file("nodata.tif");
    write_gray_file(path, 2);
    bytes before = lum_test::read_all(path);
    int d = lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, nullptr, nullptr);
    ASSERT_GT(d, 0);
    gray_page g;
    image_info info = g.info();
    // Page 3 now has information but no data, the state in which closing must fail without linking
    // a directory for it.
    ASSERT_EQ(lumputi(d, 3, &info, nullptr), 0);
    errno = 0;
    EXPECT_EQ(lumclose(d), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_STATE);
    interop::LumFile l(path);
    ASSERT_TRUE(l.ok());
    EXPECT_EQ(l.pages, 2);
#ifdef LUM_HAVE_LIBTIFF
    expect_gray_pages(path, 2);
#endif
}

#ifdef LUM_HAVE_LIBTIFF
TEST_F(TiffWrite, DescriptionsReadBetweenWritesDoNotMoveThePageWritten) {
    std::string path = dir_.file("mixed.tif");
    write_gray_file(path, 2);
    int d = lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, nullptr, nullptr);
    ASSERT_GT(d, 0);
    image_info seen{};
    size_info sizes{};
    // Describes a stored page before the first write: the page described last and the page being
    // written have to be kept apart.
    ASSERT_EQ(lumgeti(d, 2, &seen, &sizes), 0);
    gray_page g;
    g.number = 2;
    ASSERT_EQ(put_page(d, 3, g.info(), g.data()), 0);
    // A page described in between, then a further image of page 3.
    ASSERT_EQ(lumgeti(d, 1, &seen, &sizes), 0);
    gray_page small;
    small.width = 8;
    small.number = 3;
    image_info reduced = small.info();
    reduced.subfile_type = 1;
    // Accepted only if page 3 still counts as the last page written, although page 1 was described
    // in between.
    ASSERT_EQ(put_page(d, 3, reduced, small.data()), 0);
    ASSERT_EQ(lumclose(d), 0) << errno;
    // Three pages and one further image make four directories.
    expect_index_valid(path, 4);
    raw_file f(path);
    ASSERT_EQ(f.dirs.size(), 4u);
    EXPECT_EQ(f.dirs[3].find(254)->value, 1u);
    EXPECT_EQ(f.dirs[3].find(32934), nullptr);
    auto pages = decode_all(path, nullptr);
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_TRUE(pages[2].strips[0] == g.data());
    EXPECT_TRUE(pages[3].strips[0] == small.data());
}
#endif

#ifdef LUM_HAVE_LIBTIFF
// The first page appended takes the old index block's place; the file's own
// pages are still found, through the page list, while the file is open.
TEST_F(TiffWrite, StoredPagesReadWhileAppending) {
    std::string path = dir_.file("live.tif");
    write_gray_file(path, 3);
    raw_file before(path);
    // Noted before the update, because the first appended directory is expected at this very
    // position.
    uint32_t old_block = before.dirs[0].find(32934)->value;
    int d = lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, nullptr, nullptr);
    ASSERT_GT(d, 0);
    gray_page g;
    g.number = 3;
    // From here on the block on disk is overwritten, and the new one is checked after the close.
    // Reads in between cannot go by the old one.
    ASSERT_EQ(put_page(d, 4, g.info(), g.data()), 0);
    g.number = 4;
    ASSERT_EQ(put_page(d, 5, g.info(), g.data()), 0);
    for (uint16_t p = 1; p <= 3; p++) {
        image_info info{};
        size_info sizes{};
        ASSERT_EQ(lumgeti(d, p, &info, &sizes), 0) << "page " << p;
        bytes got(sizes.stored_bytes);
        int32_t remaining = 0;
        ASSERT_GT(lumread(d, got.data(), 0, sizes.stored_bytes, &remaining, p), 0);
        gray_page want;
        // Pages are numbered from 1, patterns from 0.
        want.number = p - 1u;
        EXPECT_TRUE(got == want.data()) << "page " << p;
    }
    ASSERT_EQ(lumclose(d), 0) << errno;
    raw_file after(path);
    ASSERT_EQ(after.dirs.size(), 5u);
    EXPECT_EQ(after.dirs[3].pos, old_block);
    expect_index_valid(path, 5);
}
#endif

TEST_F(TiffWrite, OrientationCodes) {
    // Quarter turns are taken off the rotation: 90 with one quarter gives code 1, like 0, and 0
    // with one quarter gives 2, like 270. Mirroring selects codes 5 to 8. Values outside the steps
    // give 1: a rotation of 45, or four quarters, which are not treated as a full turn, since 90
    // would then give 4.
    struct {
        uint32_t rotation, quarters, mirrored;
        uint16_t code;
    } cases[] = {{0, 0, 0, 1}, {90, 0, 0, 4}, {180, 0, 0, 3}, {270, 0, 0, 2}, {0, 0, 1, 5},
                 {90, 0, 1, 8}, {180, 0, 1, 7}, {270, 0, 1, 6}, {90, 1, 0, 1}, {0, 1, 0, 2},
                 {45, 0, 0, 1}, {90, 4, 0, 1}};
    for (const auto &c : cases) {
        image_info info{};
        info.rotation = c.rotation;
        info.rotation_quarters = c.quarters;
        info.mirrored = c.mirrored;
        EXPECT_EQ(lum::orientation_code(&info), c.code) << c.rotation << "/" << c.quarters;
    }
}

}  // namespace
