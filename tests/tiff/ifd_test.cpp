// Headers, directories and directory chains.
#include <gtest/gtest.h>

#include <fstream>

#include "tiff/tiff_fixture.h"
#include "platform/mem.h"
#include "tiff/tiff.h"
#include "tiff/tiff_internal.h"

namespace tiff_test {
namespace {

// Tests how TIFF headers, directories and chains of directories are read, at two levels. Some
// tests open a built file and check the page count and widths that come back; others open the
// bytes raw, attach a TIFF read state by hand and call read_tiff_header or read_ifd on the entry,
// to see return codes and values directly. The fixture holds one raw descriptor at a time, so a
// test that loops has to call close_raw before the next raw_entry; TearDown closes what is left
// when an assertion ends a test early.
class TiffIfd : public TiffTest {
protected:
    // A raw open of the bytes, to call the directory reader on its entry.
    lum::fct_entry *raw_entry(const bytes &file, uint16_t byte_order) {
        path_ = dir_.write("raw.tif", file);
        int32_t format = 0, pages = 0;
        // A raw open does not depend on the TIFF structure, so even a bad or cut header gets a
        // descriptor.
        raw_ = lumopen(path_.c_str(), int32_t(LUM_OPEN_RAW), &format, &pages);
        EXPECT_GT(raw_, 0);
        lum::fct_entry *e = entry(raw_);
        if (e) {
            // The state comes from mem_alloc because close_raw gives it back through
            // tiff_release_state. Its byte order is the one the caller names, not the one the
            // file's mark gives.
            auto *s = static_cast<lum::tiff_read_state *>(lum::mem_alloc(1, sizeof(lum::tiff_read_state)));
            s->byte_order = byte_order;
            e->state = s;
        }
        return e;
    }
    // A raw descriptor's close knows nothing of the TIFF state given to it.
    void close_raw() {
        // Does nothing when no raw descriptor is open, so TearDown may call it after a test that
        // has already closed its own.
        if (raw_ <= 0) return;
        if (lum::fct_entry *e = entry(raw_)) lum::tiff_release_state(e);
        lumclose(raw_);
        raw_ = 0;
    }
    void TearDown() override {
        close_raw();
        TiffTest::TearDown();
    }
    int raw_ = 0;
};

// A one-page file whose page is width pixels wide.
bytes one_page(bool big, uint32_t width) {
    tiff_file f(big);
    uint32_t data = f.blob(pattern(8, 1));
    f.dir(page_entries(f, width, 8, {data}, {8}));
    return f.data();
}

TEST_F(TiffIfd, HeaderMarkAndVersionOrders) {
    struct row {
        const char *name;
        uint8_t mark, v0, v1;
        bool big_offset;
    };
    // The version may be stored in either order under either mark; the first
    // directory offset follows the mark.
    const row rows[] = {
        {"II 2A 00", 'I', 0x2A, 0x00, false},
        {"II 00 2A", 'I', 0x00, 0x2A, false},
        {"MM 00 2A", 'M', 0x00, 0x2A, true},
        {"MM 2A 00", 'M', 0x2A, 0x00, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // The builder writes the entire file in the order the mark stands for, and the version
        // bytes are then replaced. The width 21 comes out right only if the directory is read in
        // that order.
        bytes file = one_page(r.big_offset, 21);
        file[0] = file[1] = r.mark;
        file[2] = r.v0;
        file[3] = r.v1;
        int32_t pages = 0;
        int d = open(file, &pages);
        ASSERT_GT(d, 0);
        EXPECT_EQ(pages, 1);
        image_info info;
        size_info sizes;
        EXPECT_EQ(describe(d, 1, info, sizes), 0);
        EXPECT_EQ(info.width, 21u);
        lumclose(d);
    }
}

TEST_F(TiffIfd, HeaderReadDirectly) {
    struct row {
        const char *name;
        bytes head;
        int rc;    // the code returned
        int code;  // errno afterwards: codes travel as results
        uint32_t first;
    };
    const row rows[] = {
        // Any mark but "II" reads big-endian once the version passes.
        {"XY reads big-endian", {'X', 'Y', 0, 42, 0, 0, 0, 9}, 0, 0, 9},
        {"bad version", {'I', 'I', 43, 0, 8, 0, 0, 0}, LUM_E_TIFF_MAGIC, 0, 0},
        {"cut short", {'I', 'I', 42, 0, 8}, LUM_E_TIFF_MAGIC, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // The state says II for each row, so the first row also shows that the header's own mark
        // decides: 0 0 0 9 gives 9, which II would read as 0x09000000.
        lum::fct_entry *e = raw_entry(r.head, 0x4949);
        ASSERT_NE(e, nullptr);
        lum::tiff_header h{};
        errno = 0;
        EXPECT_EQ(lum::read_tiff_header(e, 0, &h), r.rc);
        EXPECT_EQ(errno, r.code);
        if (r.rc == 0) {
            EXPECT_EQ(h.first_ifd, r.first);
        }
        close_raw();
    }
}

TEST_F(TiffIfd, EntryCountLimit) {
    // 54 entries are the largest count accepted, 55 the smallest refused; the refusal already
    // comes from the open.
    for (uint16_t n : {54, 55}) {
        SCOPED_TRACE(n);
        tiff_file f(false);
        uint32_t data = f.blob(pattern(8, 2));
        std::vector<ent> v = page_entries(f, 8, 8, {data}, {8});
        // Tags the reader does not know fill the directory up.
        for (uint16_t t = 700; v.size() < n; t++) v.push_back(f.sh(t, 1));
        f.dir(v);
        if (n == 54) {
            int d = open(f.data());
            ASSERT_GT(d, 0);
            image_info info;
            size_info sizes;
            EXPECT_EQ(describe(d, 1, info, sizes), 0);
            lumclose(d);
        } else {
            EXPECT_EQ(open_error(f.data()), LUM_E_IFD_ENTRIES);
        }
    }
}

TEST_F(TiffIfd, NextPointerThatCannotBeFollowed) {
    struct row {
        const char *name;
        int cut;          // bytes cut off the end of the file
        int next_from_end; // next pointer = file size - this (0: keep)
        int pages;
    };
    const row rows[] = {
        {"next field cut off by the end", 4, 0, 1},
        {"next field half cut off", 2, 0, 1},
        {"next beyond the last word", 0, 3, 1},
        {"next at the end", 0, 1, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        tiff_file f(true);
        uint32_t data = f.blob(pattern(8, 3));
        uint32_t at = f.dir(page_entries(f, 8, 8, {data}, {8}));
        bytes file = f.data();
        if (r.next_from_end) {
            tiff_file g = f;
            // A copy is patched so that f stays whole. For a file of 200 bytes, 3 gives the
            // pointer 197: inside the file, with too few bytes after it for a directory.
            g.patch32(g.next_field(at), uint32_t(file.size() - size_t(r.next_from_end)));
            file = g.data();
        }
        // The directory is the last thing in the file, so cutting 4 bytes removes the next pointer
        // and cutting 2 leaves half of it. The page itself is complete and still counts.
        file.resize(file.size() - size_t(r.cut));
        int32_t pages = 0;
        int d = open(file, &pages);
        ASSERT_GT(d, 0);
        EXPECT_EQ(pages, r.pages);
        lumclose(d);
    }
}

TEST_F(TiffIfd, BigEndianValueFields) {
    tiff_file f(true);
    // Raw fields: the 32-bit value as it would be stored big-endian.
    f.dir({f.raw(300, 3, 1, 0x00050000), f.raw(301, 3, 2, 0x00050007),
           f.raw(302, 3, 3, 0x00000010), f.raw(303, 2, 3, 0x61620000),
           f.raw(304, 4, 1, 0x01020304)});
    lum::fct_entry *e = raw_entry(f.data(), 0x4D4D);
    ASSERT_NE(e, nullptr);
    lum::tiff_ifd ifd{};
    ASSERT_EQ(lum::read_ifd(e, 0x4D4D, 0, 8, 0, &ifd, 1), 0);
    ASSERT_EQ(ifd.entry_count, 5);
    struct row {
        uint32_t value;
        uint32_t single;
    };
    // The two SHORTs stand in the file as 00 05 00 07; each turned in place, they put 5 in the low
    // half and 7 in the high half, 0x00070005. Three SHORTs take 6 bytes, more than the field
    // holds, so that field is an offset.
    const row want[] = {
        {0x00000005, 5},           // one SHORT: its half turned alone
        {0x00070005, 0x00070005},  // two SHORTs: each half turned in place
        {0x00000010, 0x10},        // three SHORTs: an offset, turned as a word
        {0x61620000, 0x61620000},  // ASCII in the field ends up reversed
        {0x01020304, 0x01020304},
    };
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ifd.entries[i].value, want[i].value);
        EXPECT_EQ(lum::entry_value(ifd.entries[i]), want[i].single);
    }
}

TEST_F(TiffIfd, SubfileSearchAlongTheChain) {
    tiff_file f(false);
    uint32_t dirs[3];
    const uint32_t types[3] = {0, 1, 2};
    // Widths 10, 11 and 12 tell which directory the search stopped at.
    for (int i = 0; i < 3; i++) dirs[i] = f.dir({f.lg(254, types[i]), f.lg(256, 10u + i)});
    tiff_file looped = f;
    // The last directory leads back to the first. A search for a kind the chain lacks has to
    // notice this, or it would not end.
    looped.patch32(looped.next_field(dirs[2]), dirs[0]);
    struct row {
        const char *name;
        bool loop;
        int from;
        uint32_t wanted;
        int rc;
        uint32_t width;
    };
    // The search begins at the directory given and goes forward: from the second one, of type 1, a
    // wanted 0 passes it and accepts type 2, so the width is 12.
    const row rows[] = {
        {"full image", false, 0, 0, 0, 10},
        {"reduced skips the full one", false, 0, 1, 0, 11},
        {"a page counts as a full image", false, 1, 0, 0, 12},
        {"no mask in the chain", false, 0, 4, LUM_E_NO_SUBFILE, 0},
        {"no mask in a looping chain", true, 1, 4, LUM_E_NO_SUBFILE, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        lum::fct_entry *e = raw_entry((r.loop ? looped : f).data(), 0x4949);
        ASSERT_NE(e, nullptr);
        lum::tiff_ifd ifd{};
        errno = 0;
        int rc = lum::read_ifd(e, 0x4949, 0, dirs[r.from], r.wanted, &ifd, 0);
        EXPECT_EQ(rc, r.rc);
        EXPECT_EQ(errno, 0);
        if (rc == 0) {
            EXPECT_EQ(ifd.entries[1].value, r.width);
        }
        close_raw();
    }
}

// A chain of n one-strip pages, page k (from 0) k + 1 pixels wide.
tiff_file chain(bool big, int n, std::vector<uint32_t> *dirs) {
    tiff_file f(big);
    for (int k = 0; k < n; k++) {
        uint32_t data = f.blob(pattern(4, uint8_t(k)));
        dirs->push_back(f.dir(page_entries(f, uint32_t(k + 1), 4, {data}, {4})));
    }
    return f;
}

TEST_F(TiffIfd, LoopingChainEndsAtTheRevisit) {
    struct row {
        const char *name;
        int dirs;
        int last_points_to;
        int pages;
    };
    const row rows[] = {
        {"back to the first", 3, 0, 3},
        {"back to the middle", 4, 1, 4},
        {"to itself", 1, 0, 1},
    };
    for (bool big : {false, true}) {
        for (const row &r : rows) {
            SCOPED_TRACE(std::string(r.name) + (big ? " MM" : " II"));
            std::vector<uint32_t> dirs;
            tiff_file f = chain(big, r.dirs, &dirs);
            // With four directories and the last leading to index 1, the walk goes 0, 1, 2, 3 and
            // stops on meeting 1 again: 4 pages, each counted once.
            f.patch32(f.next_field(dirs.back()), dirs[size_t(r.last_points_to)]);
            int32_t pages = 0;
            int d = open(f.data(), &pages);
            ASSERT_GT(d, 0);
            EXPECT_EQ(pages, r.pages);
            for (int k = 1; k <= pages; k++) {
                image_info info;
                size_info sizes;
                ASSERT_EQ(describe(d, uint16_t(k), info, sizes), 0);
                EXPECT_EQ(info.width, uint32_t(k));
            }
            lumclose(d);
        }
    }
}

TEST_F(TiffIfd, PageCountStopsAtSixteenBits) {
    std::vector<uint32_t> dirs;
    // One directory more than a 16-bit page number can name. The count stops at 65,535, and the
    // last page described is the one before the final directory.
    tiff_file f = chain(false, 65536, &dirs);
    int32_t pages = 0;
    int d = open(f.data(), &pages);
    ASSERT_GT(d, 0);
    EXPECT_EQ(pages, 65535);
    image_info info;
    size_info sizes;
    EXPECT_EQ(describe(d, 65535, info, sizes), 0);
    EXPECT_EQ(info.width, 65535u);
    lumclose(d);
}

TEST_F(TiffIfd, PagesComeFromTheOpenWalk) {
    std::vector<uint32_t> dirs;
    tiff_file f = chain(false, 4, &dirs);
    int32_t pages = 0;
    int d = open(f.data(), &pages);
    ASSERT_GT(d, 0);
    ASSERT_EQ(pages, 4);
    ASSERT_NE(lum::tiff_of(entry(d))->chain_offsets, nullptr);
    EXPECT_EQ(lum::tiff_of(entry(d))->chain_count, 4u);
    // Cut the chain after page 1 behind the descriptor's back: page 4 is
    // still found, so no lookup walks the chain again.
    {
        // Opening for both input and output keeps the existing contents. The stream closes at the
        // end of this block, which puts the zeros in the file before page 4 is described.
        std::fstream io(path_, std::ios::in | std::ios::out | std::ios::binary);
        io.seekp(f.next_field(dirs[0]));
        const char zero[4] = {};
        io.write(zero, 4);
    }
    image_info info;
    size_info sizes;
    ASSERT_EQ(describe(d, 4, info, sizes), 0);
    EXPECT_EQ(info.width, 4u);
    lumclose(d);
}

}  // namespace
}  // namespace tiff_test
