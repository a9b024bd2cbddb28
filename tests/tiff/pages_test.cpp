// How a multi-page file lists its pages: a stored page table (every page a
// TIFF stream of its own), a page index block, or the directory chain.
#include <gtest/gtest.h>

#include "tiff/page_table.h"
#include "platform/mem.h"
#include "tiff/tiff.h"
#include "tiff/tiff_read.h"
#include "tiff/tiff_fixture.h"

namespace tiff_test {
namespace {

// Page k (from 0) is 100 + k pixels wide and its strip is pattern(16, k).
bytes page_stream(bool big, uint32_t k, bool first, uint32_t *table_field) {
    // Each call builds a complete stream with its own header, so every offset inside it counts
    // from the start of that stream and stays right wherever the caller places it.
    tiff_file f(big);
    uint32_t data = f.blob(pattern(16, uint8_t(k)));
    std::vector<ent> v = page_entries(f, 100 + k, 8, {data}, {16});
    // A text whose offset counts from the page's own header.
    v.push_back(f.ascii(TAG_DOCUMENT_NAME, "page name " + std::to_string(k)));
    // Only the first page carries the page table tag. Its value is a placeholder of 0, since the
    // table's position isn't known until all pages are laid out.
    if (first) v.push_back(f.raw(TAG_PAGE_TABLE, 4, 1, 0));
    uint32_t at = f.dir(v);
    // Page 0 is placed at offset 0 of the finished file, so this position within the stream is
    // also the position within the file.
    if (first) *table_field = f.value_field(at, TAG_PAGE_TABLE);
    return f.data();
}

// Shape of the stored table. The defaults describe one the reader accepts, so a test overrides
// just the field it wants to be wrong. chunk is the step of a loop and must be at least 1.
struct table_layout {
    uint32_t pages;
    uint32_t chunk;
    uint32_t version = 1;
    uint32_t marker = 32;
    uint32_t stored_count = 0;  // 0: the number of pages
};

// Lays the file out as page streams, then the chunks of page entries, then the table that points
// to those chunks, and last patches the table's position into page 0. Each part is written after
// whatever it refers to, so its offsets are already known.
bytes page_table_file(bool big, const table_layout &t) {
    entries x(big);
    uint32_t field = 0;
    bytes file = page_stream(big, 0, true, &field);
    std::vector<uint32_t> heads = {0};
    for (uint32_t k = 1; k < t.pages; k++) {
        while (file.size() % 4) file.push_back(0);
        // The position of the page's header must be taken after the padding and before the stream
        // is appended.
        heads.push_back(uint32_t(file.size()));
        uint32_t unused;
        bytes s = page_stream(big, k, false, &unused);
        file.insert(file.end(), s.begin(), s.end());
    }
    std::vector<std::pair<uint32_t, uint32_t>> chunks;
    for (uint32_t k = 0; k < t.pages; k += t.chunk) {
        // The last chunk takes what is left: 25 pages in chunks of 10 give 10, 10 and 5.
        uint32_t n = std::min(t.chunk, t.pages - k);
        chunks.push_back({uint32_t(file.size()), n});
        for (uint32_t i = k; i < k + n; i++) {
            x.put32(file, heads[i]);
            x.put32(file, 64);
        }
    }
    uint32_t table = uint32_t(file.size());
    // The fixed part is 52 bytes: version at 0, page count at 36, chunk count at 40, marker at 44,
    // and from 52 on one pair of position and entry count per chunk.
    x.put32(file, t.version);
    file.insert(file.end(), 28, 0);
    x.put32(file, 0);
    x.put32(file, t.stored_count ? t.stored_count : t.pages);
    x.put32(file, uint32_t(chunks.size()));
    x.put32(file, t.marker);
    x.put32(file, 0);
    for (auto [pos, n] : chunks) {
        x.put32(file, pos);
        x.put32(file, n);
    }
    // The position goes through put32 so that it has the file's byte order, then overwrites the
    // four placeholder bytes in place without moving anything.
    bytes v;
    x.put32(v, table);
    std::copy(v.begin(), v.end(), file.begin() + field);
    return file;
}

class TiffPageTable : public TiffTest {};

TEST_F(TiffPageTable, PagesThroughTheWindow) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        int32_t pages = 0;
        int d = open(page_table_file(big, {25, 10}), &pages);
        ASSERT_GT(d, 0);
        ASSERT_EQ(pages, 25);
        lum::fct_entry *e = entry(d);
        ASSERT_NE(lum::tiff_of(e)->table, nullptr);
        // Opening has already loaded the whole first chunk, indexes 0 to 9.
        EXPECT_EQ(lum::tiff_of(e)->table->window_first, 0);
        EXPECT_EQ(lum::tiff_of(e)->table->window_count, 10);
        struct row {
            uint16_t page;  // from 1
            uint16_t window_first, window_count;
        };
        // Each refill reads from the page to the end of its chunk only.
        const row rows[] = {{3, 0, 10}, {24, 23, 2}, {25, 23, 2}, {11, 10, 10}, {1, 0, 10}};
        // The order of the rows matters, because each window depends on the one before. Page 24 is
        // index 23 in the chunk 20 to 24, so the refill holds 23 and 24; page 25 is then served
        // without a refill. Going back to page 11, index 10, loads 10 to 19.
        for (const row &r : rows) {
            SCOPED_TRACE(r.page);
            image_info info;
            size_info sizes;
            ASSERT_EQ(describe(d, r.page, info, sizes), 0);
            EXPECT_EQ(info.width, 99u + r.page);
            EXPECT_EQ(lum::tiff_of(e)->table->window_first, r.window_first);
            EXPECT_EQ(lum::tiff_of(e)->table->window_count, r.window_count);
            // Strip offsets count from the page's own header.
            read_result got = read(d, 0, 16, r.page);
            ASSERT_EQ(got.code, 0);
            EXPECT_EQ(got.data, pattern(16, uint8_t(r.page - 1)));
        }
        errno = 0;
        // The lookup counts from 0, so 25 is the first index past the last page, although page 25
        // is valid in the public calls, which count from 1.
        EXPECT_EQ(lum::pt_lookup(e, 25, nullptr, nullptr), LUM_E_PAGE_RANGE);
        EXPECT_EQ(errno, 0);
        lumclose(d);
    }
}

TEST_F(TiffPageTable, StoredHeaderChecks) {
    struct row {
        const char *name;
        table_layout layout;
        int code;
    };
    const row rows[] = {
        {"version 2", {3, 10, 2}, LUM_E_PAGE_TABLE_VERSION},
        {"marker 31", {3, 10, 1, 31}, LUM_E_NO_PAGE_TABLE},
    };
    for (bool big : {false, true})
        for (const row &r : rows) {
            SCOPED_TRACE(std::string(r.name) + (big ? " MM" : " II"));
            EXPECT_EQ(open_error(page_table_file(big, r.layout)), r.code);
        }
}

TEST_F(TiffPageTable, TextOffsetsCountFromThePageHeader) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        int d = open(page_table_file(big, {12, 5}));
        ASSERT_GT(d, 0);
        // The pages are out of order and lie in different chunks of 5, so a text offset taken from
        // the file's start or from a previously read page would give the wrong name.
        for (uint16_t page : {12, 1, 7}) {
            SCOPED_TRACE(page);
            text_field_table table{};
            image_info info{};
            info.text_fields = &table;
            size_info sizes{};
            // The first call reports just the lengths; the caller then supplies a buffer and
            // lumgtdata fills it. The length includes the closing zero: page 12 has "page name
            // 11", 12 characters, so 13.
            ASSERT_EQ(lumgeti(d, page, &info, &sizes), 0);
            std::string want = "page name " + std::to_string(page - 1);
            ASSERT_EQ(table.fields[LUM_TEXT_DOCUMENT_NAME].length, want.size() + 1);
            std::vector<char> text(want.size() + 1, '*');
            table.fields[LUM_TEXT_DOCUMENT_NAME].buffer = text.data();
            ASSERT_EQ(lumgtdata(d, &info), 0);
            EXPECT_EQ(std::string(text.data()), want);
        }
        lumclose(d);
    }
}

TEST_F(TiffPageTable, PageCountAboveSixteenBits) {
    // The stored count is 65539, whose low 16 bits are 3, the page count expected below, while the
    // single chunk really lists 3 pages.
    path_ = dir_.write("t.tif", page_table_file(false, {3, 10, 1, 32, 65536 + 3}));
    int32_t format = 0, pages = 0;
    // A raw open gives a descriptor without TIFF state, so tiff_open_pages can be called directly
    // on a copy of the entry and its state examined after the failure. The format and the byte
    // order, II here, must be set by hand.
    int raw = lumopen(path_.c_str(), int32_t(LUM_OPEN_RAW), &format, &pages);
    ASSERT_GT(raw, 0);
    lum::fct_entry r = *entry(raw);
    r.format = LUM_FORMAT_TIFF;
    auto *s = static_cast<lum::tiff_read_state *>(lum::mem_alloc(1, sizeof(lum::tiff_read_state)));
    ASSERT_NE(s, nullptr);
    s->byte_order = 0x4949;
    r.state = s;
    errno = 0;
    EXPECT_EQ(lum::tiff_open_pages(&r), LUM_E_PAGE_TABLE_COUNT);
    EXPECT_EQ(errno, 0) << "codes travel as results inside";
    EXPECT_EQ(r.page_count, 3);
    // The table stays loaded.
    ASSERT_NE(s->table, nullptr);
    EXPECT_EQ(s->table->window_count, 3);
    // The state and the file window belong to the local copy, so they are released through it
    // before the raw descriptor is closed.
    lum::tiff_release_state(&r);
    lum::file_drop_window(&r.file);
    lumclose(raw);
    // The open itself fails with an error descriptor, keeping nothing.
    EXPECT_EQ(open_error(page_table_file(false, {3, 10, 1, 32, 65536 + 3})), LUM_E_PAGE_TABLE_COUNT);
}

// A chain of pages k + 1 pixels wide; the first directory carries tag
// PageIndex, whose block follows the last directory.
struct index_layout {
    bool big;
    int extra_bytes = 0;     // appended after the block
    bool break_chain = false;  // cut the chain after the first page
    uint32_t signature = 0x41564F4B;
};

bytes indexed_file(const index_layout &s, int pages = 3) {
    tiff_file f(s.big);
    std::vector<uint32_t> dirs;
    uint32_t field = 0;
    for (int k = 0; k < pages; k++) {
        uint32_t data = f.blob(pattern(8, uint8_t(k)));
        std::vector<ent> v = page_entries(f, uint32_t(k + 1), 8, {data}, {8});
        // The tag's count is in words: four of block header plus one per page, so 7 for 3 pages.
        // Its value is patched once the block's position is known.
        if (k == 0) v.push_back(f.raw(32934, 4, uint32_t(pages + 4), 0));
        dirs.push_back(f.dir(v));
        if (k == 0) field = f.value_field(dirs[0], 32934);
    }
    // A next offset of 0 ends the chain, leaving one page reachable through it, while dirs still
    // lists every directory for the block.
    if (s.break_chain) f.patch32(f.next_field(dirs[0]), 0);
    bytes &b = f.data();
    while (b.size() % 4) b.push_back(0);
    uint32_t block = uint32_t(b.size());
    f.put32(b, s.signature);
    f.put32(b, 1);
    f.put32(b, uint32_t(pages));
    // The fourth word records the file size as it is when the block ends, 28 bytes past its start
    // for 3 pages. Bytes appended later make it disagree with the real size, which marks the block
    // as stale.
    f.put32(b, block + 16 + 4 * uint32_t(pages));
    for (uint32_t d : dirs) f.put32(b, d);
    f.patch32(field, block);
    // This must stay after the size has been recorded, or the extra bytes would not make the block
    // stale.
    b.insert(b.end(), size_t(s.extra_bytes), 0);
    return b;
}

class TiffPageIndex : public TiffTest {};

TEST_F(TiffPageIndex, IndexOrChain) {
    struct row {
        const char *name;
        bool extra_byte;
        bool break_chain;
        uint32_t signature;
        bool index_used;
        int pages;
    };
    // A rejected block is not an error: the reader falls back to the chain. With an intact chain
    // both ways give 3 pages, so index_used tells them apart; with the chain cut, the page count
    // does too, 3 against 1.
    const row rows[] = {
        {"valid block", false, false, 0x41564F4B, true, 3},
        {"file one byte longer than recorded", true, false, 0x41564F4B, false, 3},
        {"wrong signature", false, false, 0x41564F4C, false, 3},
        // The block finds pages the chain no longer reaches.
        {"valid block, chain cut", false, true, 0x41564F4B, true, 3},
        {"stale block, chain cut", true, true, 0x41564F4B, false, 1},
    };
    for (bool big : {false, true}) {
        for (const row &r : rows) {
            SCOPED_TRACE(std::string(r.name) + (big ? " MM" : " II"));
            index_layout s{big, r.extra_byte ? 1 : 0, r.break_chain, r.signature};
            int32_t pages = 0;
            int d = open(indexed_file(s), &pages);
            ASSERT_GT(d, 0);
            EXPECT_EQ(pages, r.pages);
            lum::fct_entry *e = entry(d);
            EXPECT_EQ(lum::tiff_of(e)->page_index_pos != 0, r.index_used);
            // With the index, nothing of the chain is kept.
            EXPECT_EQ(lum::tiff_of(e)->chain_offsets == nullptr, r.index_used);
            for (int k = 1; k <= pages; k++) {
                image_info info;
                size_info sizes;
                ASSERT_EQ(describe(d, uint16_t(k), info, sizes), 0);
                // Width and strip contents both differ from page to page, so a directory listed in
                // the wrong place would show up here.
                EXPECT_EQ(info.width, uint32_t(k));
                read_result got = read(d, 0, 8, uint16_t(k));
                EXPECT_EQ(got.data, pattern(8, uint8_t(k - 1)));
            }
            lumclose(d);
        }
    }
}

TEST_F(TiffPageIndex, BigEndianSignatureBytes) {
    // With no extra bytes the block ends the file: 16 bytes of header and 12 for three directory
    // offsets, hence the subtraction below. In an II file the same word would read "KOVA".
    bytes b = indexed_file({true});
    // The signature is a word in the file's order: reversed characters.
    size_t at = b.size() - 16 - 12;
    EXPECT_EQ(std::string(b.begin() + long(at), b.begin() + long(at + 4)), "AVOK");
}

TEST_F(TiffPageIndex, SingleDirectoryWithoutBlock) {
    tiff_file f(false);
    uint32_t data = f.blob(pattern(8, 1));
    std::vector<ent> v = page_entries(f, 5, 8, {data}, {8});
    // The tag is present but its value stays 0, so there is no block to read and the one page has
    // to come from the directory chain.
    v.push_back(f.raw(32934, 4, 1, 0));
    f.dir(v);
    int32_t pages = 0;
    int d = open(f.data(), &pages);
    ASSERT_GT(d, 0);
    EXPECT_EQ(pages, 1);
    image_info info;
    size_info sizes;
    EXPECT_EQ(describe(d, 1, info, sizes), 0);
    EXPECT_EQ(info.width, 5u);
    lumclose(d);
}

}  // namespace
}  // namespace tiff_test
