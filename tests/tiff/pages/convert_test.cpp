// Page-table files opened for update become one chain with a page index:
// libtiff then reads every page with the pixels of its own stream, and a
// conversion that fails leaves the file exactly as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "frame/frame_fixture.h"
#include "platform/io.h"
#include "tiff/raw_dir.h"

#include <fcntl.h>
#include <map>
#include "tiff/pages/pages_oracle.h"

namespace pages_test {
namespace {

using lum_test::read_all;

constexpr int32_t UPDATE = LUM_OPEN_UPDATE | LUM_OPEN_READWRITE;

class Convert : public lum_test::FrameTest {
protected:
    int open_update(const std::string &path, int32_t *pages = nullptr) {
        int32_t format = 0, count = 0;
        errno = 0;
        int d = lumopen(path.c_str(), UPDATE, &format, &count);
        if (pages) *pages = count;
        return d;
    }
};

TEST_F(Convert, PagesBecomeOneChainWithAnIndex) {
    struct shape {
        uint32_t pages, strips;
    };
    for (bool big : {false, true}) {
        for (shape sh : {shape{3, 3}, shape{2, 1}, shape{25, 4}}) {
            SCOPED_TRACE(std::string(big ? "MM " : "II ") + std::to_string(sh.pages) + " pages");
            page_table_fixture fx = build_page_table(big, sh.pages, sh.strips);
            std::string path = dir_.write("c.tif", fx.file);
            std::vector<page_pixels> want = decode_streams(fx, dir_);
            ASSERT_EQ(want.size(), sh.pages);
            // Before: libtiff sees page 0 only.
            EXPECT_EQ(decode(path).size(), 1u);
            int32_t pages = 0;
            int d = open_update(path, &pages);
            ASSERT_GT(d, 0) << fetch(d);
            EXPECT_EQ(pages, int32_t(sh.pages));
            // The descriptor describes every page from the new chain.
            for (uint16_t p = 1; p <= pages; p++) {
                image_info info{};
                size_info sizes{};
                ASSERT_EQ(lumgeti(d, p, &info, &sizes), 0) << "page " << p;
                EXPECT_EQ(info.width, page_width(p - 1u));
                std::vector<uint8_t> got(sizes.stored_bytes);
                int32_t remaining = 0;
                ASSERT_EQ(lumread(d, got.data(), 0, uint32_t(got.size()), &remaining, p),
                          int32_t(got.size()));
                EXPECT_EQ(got, want[p - 1u].rows) << "page " << p;
            }
            ASSERT_EQ(lumclose(d), 0);
            EXPECT_EQ(decode(path), want);
            EXPECT_EQ(lum_index(path).size(), sh.pages);
            expect_index_agrees(path);
            std::remove(path.c_str());
        }
    }
}

// Offsets that fit their entry count from the page's header too: the JPEG
// interchange stream's and a table's, besides the strip's.
TEST_F(Convert, OffsetsInsideEntriesMoveToo) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        uint32_t field = 0, unused = 0;
        std::vector<tiff_test::bytes> streams = {page_stream(big, 0, 1, true, &field)};
        tiff_test::tiff_file f(big);
        tiff_test::bytes jpeg = tiff_test::pattern(400, 7);
        uint32_t at = f.blob(jpeg);
        f.dir({f.lg(256, 8), f.lg(257, 8), f.sh(258, 8), f.sh(259, 6), f.sh(262, 1),
               f.lg(273, at + 100), f.sh(277, 1), f.lg(278, 8), f.lg(279, 200), f.lg(513, at),
               f.lg(514, 400), f.lg(519, at + 10)});
        streams.push_back(f.data());
        streams.push_back(page_stream(big, 2, 1, false, &unused));
        page_table_fixture fx = assemble_page_table(big, streams, field);
        std::string path = dir_.write("j.tif", fx.file);
        int d = open_update(path);
        ASSERT_GT(d, 0) << fetch(d);
        ASSERT_EQ(lumclose(d), 0);
        std::vector<uint8_t> after = read_all(path);
        lum::lum_file file{};
        file.handle = ::open(path.c_str(), O_RDONLY);
        file.size = uint32_t(after.size());
        uint32_t dir = lum::load_u32(after.data() + 4, big);
        lum::raw_dir d0, d1;
        ASSERT_EQ(lum::read_raw_dir(&file, dir, big, &d0), 0);
        ASSERT_EQ(lum::read_raw_dir(&file, d0.next, big, &d1), 0);
        lum::file_drop_window(&file);
        ::close(file.handle);
        std::map<uint16_t, uint32_t> v;
        for (const lum::raw_entry &t : d1.entries) v[t.tag] = lum::field_value(t, big);
        ASSERT_LE(v[513] + 400, after.size());
        EXPECT_EQ(tiff_test::bytes(after.begin() + v[513], after.begin() + v[513] + 400), jpeg);
        EXPECT_EQ(v[273], v[513] + 100);
        EXPECT_EQ(v[519], v[513] + 10);
        EXPECT_EQ(v[279], 200u);
    }
}

// A three-byte stream of a page the family wrote: at an offset from the
// page's header under mark P, moved with the page; inside the entry under
// mark Q, left as it is. Either reads back whole after the conversion.
TEST_F(Convert, ShortStreamsOfTheFamilyAsTheirMarkSays) {
    for (char mark : {'P', 'Q'}) {
        SCOPED_TRACE(mark);
        const bool big = false;
        uint32_t field = 0, unused = 0;
        std::vector<tiff_test::bytes> streams = {page_stream(big, 0, 1, true, &field)};
        tiff_test::tiff_file f(big);
        uint32_t strip = f.blob(tiff_test::pattern(8, 3));
        uint32_t abc = f.blob({'a', 'b', 'c', 0});
        std::string software = "Zo/LUM, writer v01.00.00P, raster image container library";
        software[24] = mark;
        f.dir({f.lg(256, 8), f.lg(257, 8), f.sh(258, 1), f.sh(259, 1), f.sh(262, 0), f.lg(273, strip),
               f.lg(278, 8), f.lg(279, 8), f.ascii(305, software),
               f.raw(32931, 1, 3, mark == 'P' ? abc : 0x00636261u)});
        streams.push_back(f.data());
        streams.push_back(page_stream(big, 2, 1, false, &unused));
        page_table_fixture fx = assemble_page_table(big, streams, field);
        std::string path = dir_.write("s.tif", fx.file);
        int d = open_update(path);
        ASSERT_GT(d, 0) << fetch(d);
        ASSERT_EQ(lumclose(d), 0);
        int32_t format = 0, pages = 0;
        d = lumopen(path.c_str(), 0, &format, &pages);
        ASSERT_GT(d, 0);
        ASSERT_EQ(pages, 3);
        image_info info{};
        size_info sizes{};
        ASSERT_EQ(lumgeti(d, 2, &info, &sizes), 0);
        char buf[8] = {};
        lum_stream_read_data r{sizeof buf, 0, buf};
        ASSERT_EQ(lumopts(d, 1, LUM_OPT_AUX1_READ, &r), 0);
        EXPECT_EQ(std::string(buf, r.count), "abc");
        lumclose(d);
    }
}

TEST_F(Convert, OnePageChangesOnlyTheTag) {
    for (bool big : {false, true}) {
        page_table_fixture fx = build_page_table(big, 1, 1);
        std::string path = dir_.write("one.tif", fx.file);
        int d = open_update(path);
        ASSERT_GT(d, 0);
        ASSERT_EQ(lumclose(d), 0);
        std::vector<uint8_t> after = read_all(path);
        ASSERT_EQ(after.size(), fx.file.size());
        std::vector<size_t> changed;
        for (size_t i = 0; i < after.size(); i++)
            if (after[i] != fx.file[i]) changed.push_back(i);
        // 32935 and 32934 differ in their low byte only.
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_EQ(lum::load_u16(after.data() + (changed[0] & ~size_t(1)), big), 32934);
        EXPECT_EQ(decode(path).size(), 1u);
    }
}

TEST_F(Convert, ReadingOpensLeaveTheFileAlone) {
    page_table_fixture fx = build_page_table(false, 4, 2);
    std::string path = dir_.write("r.tif", fx.file);
    int32_t format = 0, pages = 0;
    int d = lumopen(path.c_str(), 0, &format, &pages);
    ASSERT_GT(d, 0);
    EXPECT_EQ(pages, 4);
    lumclose(d);
    EXPECT_EQ(read_all(path), fx.file);
}

// A failure at any write: the open fails with the write's code and the file
// is as it was, still a page-table file.
TEST_F(Convert, FailedWritesLeaveTheFileAsItWas) {
    page_table_fixture fx = build_page_table(true, 6, 3);
    std::string path = dir_.write("f.tif", fx.file);
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    int failures = 0;
    for (uint32_t extra = 0; extra < 4096; extra += 8) {
        rlimit lim = old;
        lim.rlim_cur = fx.file.size() + extra;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
        int d = open_update(path);
        int code = d > 0 ? 0 : fetch(d);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
        if (d > 0) {
            lumclose(d);
            break;
        }
        failures++;
        ASSERT_EQ(code, EFBIG) << "limit +" << extra;
        ASSERT_EQ(read_all(path), fx.file) << "limit +" << extra;
    }
    EXPECT_GT(failures, 5);
    EXPECT_EQ(decode(path), decode_streams(fx, dir_));
}

TEST_F(Convert, EachInjectedWriteFailureLeavesTheFileAsItWas) {
    page_table_fixture fx = build_page_table(false, 5, 3);
    std::string path = dir_.write("w.tif", fx.file);
    std::string copy = dir_.write("copy.tif", fx.file);
    uint32_t start = lum::io_write_count();
    int d = open_update(copy);
    ASSERT_GT(d, 0);
    uint32_t writes = lum::io_write_count() - start;
    ASSERT_EQ(lumclose(d), 0);
    ASSERT_GT(writes, 5u);
    for (uint32_t n = 1; n <= writes; n++) {
        SCOPED_TRACE("write " + std::to_string(n));
        lum::io_fail_write(n, ENOSPC);
        d = open_update(path);
        lum::io_fail_write(0, 0);
        if (d > 0) {
            // The failed write was the page list's, after the conversion.
            lumclose(d);
            ADD_FAILURE() << "the open succeeded";
            continue;
        }
        int code = fetch(d);
        // The page list's work file that cannot be written counts as no
        // work file.
        EXPECT_TRUE(code == ENOSPC || code == LUM_E_TEMP_NAME) << code;
        if (read_all(path) != fx.file) {
            // Converted, then the page list failed: the file must be a
            // complete chain with an index.
            EXPECT_EQ(decode(path), decode_streams(fx, dir_));
            expect_index_agrees(path);
            std::remove(path.c_str());
            path = dir_.write("w.tif", fx.file);
        }
        EXPECT_EQ(decode(path).size(), 1u);
    }
}

}  // namespace
}  // namespace pages_test
