// lumdelpgs against libtiff: the kept pages in order with their own pixels,
// a page index that agrees with the chain, and failures that leave the file
// as it was and no temporary file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <map>

#include "frame/frame_fixture.h"
#include "platform/io.h"
#include "tiff/pages/delete_pages.h"
#include "tiff/pages/pages_oracle.h"
#include "tiff/raw_dir.h"
#include "tiff/tiff_builder.h"
#include "tiff/tiff_fixture.h"
#include "tiff/write_helpers.h"

namespace pages_test {
namespace {

using lum_test::read_all;

class DeletePages : public lum_test::FrameTest {
protected:
    std::string file(const std::string &name) { return dir_.file(name); }
    // Names in the scratch directory other than the given ones.
    std::vector<std::string> strays(const std::vector<std::string> &known) {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(dir_.path())) {
            std::string n = e.path().filename().string();
            if (std::find(known.begin(), known.end(), n) == known.end()) out.push_back(n);
        }
        return out;
    }
    int del(const std::string &path, uint32_t first, uint32_t last) {
        errno = 0;
        return lumdelpgs(path.c_str(), first, last) == 0 ? 0 : errno;
    }
};

struct delete_case {
    uint32_t pages, first, last;
    std::vector<uint32_t> kept;  // source pages, from 0
};

TEST_F(DeletePages, KeptPagesInOrderWithTheirPixels) {
    const delete_case cases[] = {
        {5, 2, 3, {0, 3, 4}},  // a middle range
        {5, 4, 5, {0, 1, 2}},  // the last two: page 3 becomes the last
        {5, 1, 4, {4}},        // all but one
        {5, 2, 5, {0}},
        {5, 1, 1, {1, 2, 3, 4}},
        {2, 2, 2, {0}},
    };
    struct shape {
        make_options o;
        const char *name;
    };
    const shape shapes[] = {
        {{false, COMPRESSION_CCITTFAX4, 0, false}, "II G4"},
        {{true, COMPRESSION_CCITTFAX4, 0, false}, "MM G4"},
        {{false, COMPRESSION_NONE, 8, true}, "II strips, high tags"},
        {{true, COMPRESSION_LZW, 5, true}, "MM LZW strips"},
        {{true, COMPRESSION_NONE, 16, false}, "MM two strips"},
    };
    for (const shape &sh : shapes) {
        for (const delete_case &c : cases) {
            SCOPED_TRACE(std::string(sh.name) + ": delete " + std::to_string(c.first) + "-" +
                         std::to_string(c.last) + " of " + std::to_string(c.pages));
            std::string path = file("d.tif");
            make_file(path, c.pages, sh.o);
            std::vector<page_pixels> before = decode(path);
            ASSERT_EQ(before.size(), c.pages);
            ASSERT_EQ(del(path, c.first, c.last), 0);
            EXPECT_EQ(decode(path), pick(before, c.kept));
            expect_index_agrees(path);
            // The library describes the same pages.
            int32_t format = 0, pages = 0;
            int d = lumopen(path.c_str(), 0, &format, &pages);
            ASSERT_GT(d, 0);
            EXPECT_EQ(pages, int32_t(c.kept.size()));
            for (uint16_t p = 1; p <= pages; p++) {
                image_info info{};
                size_info sizes{};
                ASSERT_EQ(lumgeti(d, p, &info, &sizes), 0);
                EXPECT_EQ(info.width, page_width(c.kept[p - 1u]));
            }
            lumclose(d);
            // The index block is the last thing in the file, with its size.
            std::vector<uint8_t> bytes = read_all(path);
            EXPECT_EQ(strays({"d.tif"}), std::vector<std::string>{});
            if (c.kept.size() == 1) {
                EXPECT_EQ(lum_index(path), std::vector<uint32_t>{});
            } else {
                bool big = sh.o.big;
                uint32_t stored = lum::load_u32(bytes.data() + bytes.size() - 4 * c.kept.size() - 4, big);
                EXPECT_EQ(stored, bytes.size());
            }
            std::filesystem::remove(path);
        }
    }
}

// Pages that lie back to back go across in one kernel copy a stretch, their
// directories in one write: as many writes for 200 pages as for 50, and a
// second deletion from the result (its index read in one piece, its old
// directories inside the stretches) still keeps every page in order.
TEST_F(DeletePages, StretchesGoAcrossInAFewWritesWhateverThePageCount) {
    std::vector<uint32_t> writes;
    for (uint32_t pages : {50u, 200u}) {
        std::string path = file("s.tif");
        make_file(path, pages, {false, COMPRESSION_CCITTFAX4, 8, true});
        std::vector<page_pixels> before = decode(path);
        uint32_t at = lum::io_call_count(lum::IO_FAULT_WRITE);
        ASSERT_EQ(del(path, 20, 20), 0);
        writes.push_back(lum::io_call_count(lum::IO_FAULT_WRITE) - at);
        ASSERT_EQ(del(path, 30, 31), 0);
        std::vector<uint32_t> kept;
        for (uint32_t p = 0; p < pages; p++)
            if (p != 19 && p != 30 && p != 31) kept.push_back(p);
        EXPECT_EQ(decode(path), pick(before, kept)) << pages;
        expect_index_agrees(path);
        std::filesystem::remove(path);
    }
    EXPECT_EQ(writes[0], writes[1]);
    EXPECT_LE(writes[1], 8u);
}

// Every flush-kind call of a deletion in turn: the device started on each
// stretch as it is copied, the new file's flush, the directory's. Before the
// rename a failure keeps the file's bytes and leaves no temporary; the
// directory's flush comes after it, and the deletion stands.
TEST_F(DeletePages, EachFlushOfTheReplacementInTurn) {
    std::string path = file("f.tif");
    make_file(path, 50, {false, COMPRESSION_CCITTFAX4, 8, true});
    const std::vector<uint8_t> old = read_all(path);
    uint32_t before = lum::io_call_count(lum::IO_FAULT_SYNC);
    ASSERT_EQ(del(path, 20, 20), 0);
    const uint32_t flushes = lum::io_call_count(lum::IO_FAULT_SYNC) - before;
    const std::vector<uint8_t> result = read_all(path);
    // Pages 1-19 and 21-50 go as two stretches: two starts, two flushes.
    EXPECT_EQ(flushes, 4u);
    for (uint32_t n = 1; n <= flushes; n++) {
        SCOPED_TRACE("flush-kind call " + std::to_string(n) + " of " + std::to_string(flushes));
        dir_.write("f.tif", old);
        lum::io_fail_nth(lum::IO_FAULT_SYNC, n, EIO);
        int code = del(path, 20, 20);
        lum::io_fail_nth(0, 0, 0);
        const bool last = n == flushes;
        EXPECT_EQ(code, last ? 0 : EIO);
        EXPECT_TRUE(read_all(path) == (last ? result : old));
        EXPECT_EQ(strays({"f.tif"}), std::vector<std::string>{});
    }
}

// A new file larger than what is gathered in memory before it is written:
// pages whose directories go out after their data did.
TEST_F(DeletePages, LargeFilesGoOutInPieces) {
    std::string path = file("big.tif");
    make_file(path, 120, {true, COMPRESSION_NONE, 0, false, 3000});
    std::vector<page_pixels> before = decode(path);
    ASSERT_GT(read_all(path).size(), 10u << 20);
    ASSERT_EQ(del(path, 50, 60), 0);
    std::vector<uint32_t> kept;
    for (uint32_t p = 0; p < 120; p++)
        if (p < 49 || p > 59) kept.push_back(p);
    EXPECT_EQ(decode(path), pick(before, kept));
    expect_index_agrees(path);
}

// Files this library wrote: every page carries a PageIndex entry, the
// first one the index.
TEST_F(DeletePages, FromFilesThisLibraryWrote) {
    for (uint16_t order : {uint16_t(0x4949), uint16_t(0x4D4D)}) {
        SCOPED_TRACE(order == 0x4949 ? "II" : "MM");
        std::string path = file("own.tif");
        write_test::write_gray_file(path, 5, order);
        std::vector<page_pixels> before = decode(path);
        ASSERT_EQ(before.size(), 5u);
        ASSERT_EQ(del(path, 2, 2), 0);
        EXPECT_EQ(decode(path), pick(before, {0, 2, 3, 4}));
        EXPECT_EQ(lum_index(path).size(), 4u);
        expect_index_agrees(path);
        ASSERT_EQ(del(path, 1, 1), 0);
        EXPECT_EQ(decode(path), pick(before, {2, 3, 4}));
        expect_index_agrees(path);
        std::remove(path.c_str());
    }
}

TEST_F(DeletePages, BadRangesLeaveTheFileAsItWas) {
    std::string path = file("r.tif");
    make_file(path, 3);
    std::vector<uint8_t> before = read_all(path);
    const uint32_t ranges[][2] = {{0, 1}, {0, 0}, {2, 1}, {1, 4}, {4, 4}, {3, 0xFFFFFFFFu}};
    for (auto &r : ranges) {
        SCOPED_TRACE(std::to_string(r[0]) + "-" + std::to_string(r[1]));
        EXPECT_EQ(del(path, r[0], r[1]), LUM_E_PAGE_NUMBER);
        EXPECT_EQ(read_all(path), before);
        EXPECT_EQ(strays({"r.tif"}), std::vector<std::string>{});
    }
}

TEST_F(DeletePages, WholeFilesAndOtherFormats) {
    // Every page of any format but raw deletes the file.
    std::string t = file("all.tif");
    make_file(t, 3);
    EXPECT_EQ(del(t, 1, 3), 0);
    EXPECT_FALSE(std::filesystem::exists(t));

    std::string gif = dir_.write("a.gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B});
    int32_t format = 0, pages = 0;
    int d = lumopen(gif.c_str(), 0, &format, &pages);
    ASSERT_GT(d, 0);
    lumclose(d);
    EXPECT_EQ(del(gif, 1, uint32_t(pages) + 1), LUM_E_PAGE_NUMBER);
    EXPECT_TRUE(std::filesystem::exists(gif));
    EXPECT_EQ(del(gif, 1, uint32_t(pages)), 0);
    EXPECT_FALSE(std::filesystem::exists(gif));

    // Raw streams have no pages to delete.
    std::string raw = dir_.write_text("a.raw", "plain bytes");
    std::vector<uint8_t> before = read_all(raw);
    EXPECT_EQ(del(raw, 1, 1), LUM_E_FIELD_VALUE);
    EXPECT_EQ(read_all(raw), before);

    // A missing file: the open's code, and no descriptor left behind (the
    // fixture checks the table).
    EXPECT_EQ(del(file("missing.tif"), 1, 1), ENOENT);
    EXPECT_EQ(del("", 1, 1), EINVAL);
}

TEST_F(DeletePages, KeepsPermissionsAndLinks) {
    std::string path = file("p.tif");
    make_file(path, 4);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    std::string link = file("link.tif");
    ASSERT_EQ(symlink("p.tif", link.c_str()), 0);
    std::vector<page_pixels> before = decode(path);
    ASSERT_EQ(del(link, 2, 2), 0);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(decode(path), pick(before, {0, 2, 3}));
}

// Run as root, a deletion leaves another user's file that user's: the new
// file takes the old one's owner and group as well as its mode.
TEST_F(DeletePages, KeepsOwnerAndGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    std::string path = file("o.tif");
    make_file(path, 3);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    std::vector<page_pixels> before = decode(path);
    ASSERT_EQ(del(path, 2, 2), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(decode(path), pick(before, {0, 2}));
}

TEST_F(DeletePages, BareNamesAndLongPaths) {
    // A bare name is a file of the current directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    make_file("bare.tif", 3);
    std::vector<page_pixels> before = decode("bare.tif");
    EXPECT_EQ(del("bare.tif", 3, 3), 0);
    EXPECT_EQ(decode("bare.tif"), pick(before, {0, 1}));
    ASSERT_EQ(chdir(cwd), 0);

    // A path longer than 255 characters.
    std::string deep = dir_.path();
    while (deep.size() < 400) {
        deep += "/" + std::string(60, 'd');
        ASSERT_TRUE(std::filesystem::create_directory(deep));
    }
    std::string path = deep + "/long.tif";
    make_file(path, 3);
    before = decode(path);
    EXPECT_EQ(del(path, 1, 1), 0);
    EXPECT_EQ(decode(path), pick(before, {1, 2}));
}

TEST_F(DeletePages, FromAPageTableFile) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        page_table_fixture fx = build_page_table(big, 4, 3);
        std::string path = dir_.write("pt.tif", fx.file);
        std::vector<page_pixels> before = decode_streams(fx, dir_);
        ASSERT_EQ(before.size(), 4u);
        ASSERT_EQ(del(path, 2, 3), 0);
        EXPECT_EQ(decode(path), pick(before, {0, 3}));
        expect_index_agrees(path);
        std::filesystem::remove(path);
    }
}

TEST_F(DeletePages, ZeroByteStripsCopyNothing) {
    // Page 2 has an empty second strip.
    tiff_test::tiff_file f(false);
    for (uint32_t k = 0; k < 3; k++) {
        std::vector<uint32_t> offsets, counts;
        for (uint32_t s = 0; s < 2; s++) {
            bool empty = k == 1 && s == 1;
            offsets.push_back(f.blob(empty ? tiff_test::bytes{} : page_rows(k * 2 + s, 64, 4)));
            counts.push_back(empty ? 0 : 32);
        }
        f.dir({f.sh(256, 64), f.sh(257, 8), f.sh(258, 1), f.sh(259, 1), f.sh(262, 0),
               f.longs(273, offsets), f.sh(277, 1), f.sh(278, 4), f.longs(279, counts)});
    }
    std::string path = dir_.write("z.tif", f.data());
    ASSERT_EQ(del(path, 1, 1), 0);
    int32_t format = 0, pages = 0;
    int d = lumopen(path.c_str(), 0, &format, &pages);
    ASSERT_GT(d, 0);
    EXPECT_EQ(pages, 2);
    image_info info{};
    size_info sizes{};
    ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
    EXPECT_EQ(sizes.stored_bytes, 32u);
    ASSERT_EQ(lumgeti(d, 2, &info, &sizes), 0);
    EXPECT_EQ(sizes.stored_bytes, 64u);
    std::vector<uint8_t> got(64);
    int32_t remaining = 0;
    ASSERT_EQ(lumread(d, got.data(), 0, 64, &remaining, 2), 64);
    std::vector<uint8_t> want = page_rows(4, 64, 4), second = page_rows(5, 64, 4);
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(got, want);
    lumclose(d);
}

// A failure at any write of the new file: the limit on file size makes the
// write that would pass it fail.
TEST_F(DeletePages, FailedWritesLeaveTheOriginal) {
    std::string path = file("f.tif");
    make_file(path, 6, {true, COMPRESSION_NONE, 8, true});
    std::vector<uint8_t> before = read_all(path);
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    int failures = 0;
    for (uint32_t limit = 0; limit < before.size(); limit += 97) {
        rlimit lim = old;
        lim.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
        int code = del(path, 2, 3);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
        if (code == 0) break;
        failures++;
        EXPECT_EQ(code, EFBIG) << "limit " << limit;
        ASSERT_EQ(read_all(path), before) << "limit " << limit;
        ASSERT_EQ(strays({"f.tif"}), std::vector<std::string>{}) << "limit " << limit;
    }
    EXPECT_GT(failures, 10);
    std::vector<page_pixels> all = decode(path);
    EXPECT_EQ(all.size(), 4u);
}

// The same with a failure injected at every write the deletion makes, one
// after the other: small files (the new file goes out in one write) and
// large strips (copied from file to file), in both shapes of file.
TEST_F(DeletePages, EachInjectedWriteFailureLeavesTheOriginal) {
    struct shape {
        const char *name;
        bool table;
        uint32_t height;  // rows of 8 to 16 bytes: 400000 makes 3 MB strips
        uint32_t min_writes;
    };
    const shape shapes[] = {{"chain", false, 32, 1}, {"page table", true, 0, 1},
                            {"large strips", false, 400000, 5}};
    for (const shape &sh : shapes) {
        SCOPED_TRACE(sh.name);
        std::string path = file("w.tif");
        std::vector<page_pixels> pages_before;
        if (sh.table) {
            page_table_fixture fx = build_page_table(false, 5, 3);
            dir_.write("w.tif", fx.file);
            pages_before = decode_streams(fx, dir_);
        } else {
            make_file(path, 5, {false, COMPRESSION_NONE, 0, true, sh.height});
            pages_before = decode(path);
        }
        std::vector<uint8_t> before = read_all(path);
        std::string copy = dir_.write("copy.tif", before);
        uint32_t start = lum::io_write_count();
        ASSERT_EQ(del(copy, 2, 3), 0);
        uint32_t writes = lum::io_write_count() - start;
        ASSERT_GE(writes, sh.min_writes);
        std::remove(copy.c_str());
        for (uint32_t n = 1; n <= writes; n++) {
            SCOPED_TRACE("write " + std::to_string(n));
            lum::io_fail_write(n, ENOSPC);
            int code = del(path, 2, 3);
            lum::io_fail_write(0, 0);
            ASSERT_EQ(code, ENOSPC);
            ASSERT_EQ(read_all(path), before);
            ASSERT_EQ(strays({"w.tif"}), std::vector<std::string>{});
        }
        // Once no write fails the deletion goes through.
        ASSERT_EQ(del(path, 2, 3), 0);
        EXPECT_EQ(decode(path), pick(pages_before, {0, 3, 4}));
        std::remove(path.c_str());
    }
}

// Old-style JPEG pages: the interchange stream is copied whole, and the
// strip and the table offsets that lie inside it move with it. A table
// outside the stream cannot be placed: the call is refused.
TEST_F(DeletePages, JpegStreamsMoveWithTheirStripsAndTables) {
    for (bool outside : {false, true}) {
        SCOPED_TRACE(outside ? "table outside the stream" : "all inside");
        tiff_test::tiff_file f(true);
        std::vector<tiff_test::bytes> streams;
        for (uint32_t k = 0; k < 3; k++) {
            tiff_test::bytes stream = tiff_test::pattern(600, uint8_t(k + 1));
            uint32_t at = f.blob(stream);
            uint32_t table = outside && k == 2 ? f.blob(tiff_test::pattern(64, 9)) : at + 20;
            streams.push_back(stream);
            f.dir({f.lg(256, 8), f.lg(257, 8), f.sh(258, 8), f.sh(259, 6), f.sh(262, 1),
                   f.lg(273, at + 200), f.sh(277, 1), f.lg(278, 8), f.lg(279, 300), f.lg(513, at),
                   f.lg(514, 600), f.lg(519, table)});
        }
        std::string path = dir_.write("j.tif", f.data());
        std::vector<uint8_t> before = read_all(path);
        if (outside) {
            EXPECT_EQ(del(path, 1, 1), LUM_E_UNSUPPORTED_IMAGE);
            EXPECT_EQ(read_all(path), before);
            continue;
        }
        ASSERT_EQ(del(path, 1, 1), 0);
        // The kept pages' entries, read back from the new file.
        std::vector<uint8_t> after = read_all(path);
        lum::lum_file file{};
        file.handle = ::open(path.c_str(), O_RDONLY);
        ASSERT_GT(file.handle, 0);
        file.size = uint32_t(after.size());
        uint32_t dir = lum::load_u32(after.data() + 4, true);
        for (uint32_t k = 1; k < 3; k++) {
            SCOPED_TRACE("page " + std::to_string(k + 1));
            lum::raw_dir d;
            ASSERT_EQ(lum::read_raw_dir(&file, dir, true, &d), 0);
            std::map<uint16_t, uint32_t> v;
            for (const lum::raw_entry &t : d.entries) v[t.tag] = lum::field_value(t, true);
            ASSERT_LE(v[513] + 600, after.size());
            EXPECT_EQ(tiff_test::bytes(after.begin() + v[513], after.begin() + v[513] + 600), streams[k]);
            EXPECT_EQ(v[273], v[513] + 200);
            EXPECT_EQ(v[519], v[513] + 20);
            EXPECT_EQ(v[279], 300u);
            dir = d.next;
        }
        EXPECT_EQ(dir, 0u);
        lum::file_drop_window(&file);
        ::close(file.handle);
    }
}

// Entries that point at other directories (Exif, GPS, sub-images) would
// point into the old file: such a page is refused, the file left as it was.
TEST_F(DeletePages, PagesNamingOtherDirectoriesAreRefused) {
    for (uint16_t tag : {uint16_t(330), uint16_t(34665), uint16_t(34853)}) {
        SCOPED_TRACE(tag);
        tiff_test::tiff_file f(false);
        for (uint32_t k = 0; k < 3; k++) {
            uint32_t data = f.blob(page_rows(k, 64, 4));
            std::vector<tiff_test::ent> v = tiff_test::page_entries(f, 64, 4, {data}, {32});
            if (k == 2) v.push_back(f.lg(tag, data));
            f.dir(v);
        }
        std::string path = dir_.write("x.tif", f.data());
        std::vector<uint8_t> before = read_all(path);
        EXPECT_EQ(del(path, 1, 1), LUM_E_UNSUPPORTED_IMAGE);
        EXPECT_EQ(read_all(path), before);
        // Deleting that page itself is fine.
        EXPECT_EQ(del(path, 3, 3), 0);
    }
}

// Tile offsets would have to be found inside copied values: a file with a
// tiled page is refused, and left as it was.
TEST_F(DeletePages, TiledPagesAreRefused) {
    std::string path = file("t.tif");
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (int k = 0; k < 3; k++) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 32);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 32);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
        std::vector<uint8_t> tile(256, uint8_t(k));
        for (uint32_t n = 0; n < 4; n++) ASSERT_GE(TIFFWriteEncodedTile(t, n, tile.data(), 256), 0);
        ASSERT_TRUE(TIFFWriteDirectory(t));
    }
    TIFFClose(t);
    std::vector<uint8_t> before = read_all(path);
    EXPECT_EQ(del(path, 2, 2), LUM_E_NO_STRIP_OFFSETS);
    EXPECT_EQ(read_all(path), before);
    EXPECT_EQ(strays({"t.tif"}), std::vector<std::string>{});
}

TEST_F(DeletePages, RefusedWhileTheFileIsOpenForUpdate) {
    std::string path = file("u.tif");
    make_file(path, 3);
    std::vector<uint8_t> before = read_all(path);
    int32_t format = 0, pages = 0;
    int d = lumopen(path.c_str(), LUM_OPEN_UPDATE | LUM_OPEN_READWRITE, &format, &pages);
    ASSERT_GT(d, 0);
    EXPECT_EQ(del(path, 2, 2), EBUSY);
    EXPECT_EQ(del(path, 1, 3), EBUSY);
    EXPECT_EQ(read_all(path), before);
    ASSERT_EQ(lumclose(d), 0);
    EXPECT_EQ(del(path, 2, 2), 0);
}

}  // namespace
}  // namespace pages_test
