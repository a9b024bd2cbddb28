// Durable mode (lumopts 23): the file is flushed at each ordering point of
// its writer, and only while the mode is on; on descriptor 0 it is the mode
// of files opened later. lumtool --sync turns it on for a command.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "frame/frame_fixture.h"
#include "platform/io.h"
#include "robustness/robust_files.h"

namespace {

using robust::bytes;

struct sync_count {
    unsigned syncs = 0;
    static void synced(void *c, int) { static_cast<sync_count *>(c)->syncs++; }
};

class Durable : public lum_test::FrameTest {
protected:
    void TearDown() override {
        lum::io_observe(nullptr);
        lumopts(0, 0, LUM_OPT_DURABLE, nullptr);
        FrameTest::TearDown();
    }
};

// One page of the format in two pieces; true when every call succeeded.
bool put_one(int d, int32_t format, uint16_t page) {
    image_info info{};
    bytes data;
    if (format == LUM_FORMAT_TIFF) {
        write_test::gray_page g;
        info = g.info();
        data = g.data();
    } else if (format == LUM_FORMAT_BLOCK) {
        info = blk_test::g4_info();
        data = robust::block_page(page);
    } else {
        info.width = 16;
        info.height = 2;
        info.samples_per_pixel = 1;
        info.bits_per_sample[0] = 1;
    }
    if (lumputi(d, page, &info, nullptr) < 0) return false;
    if (data.empty()) data.assign(size_t(info.aux_flags & 0xFFFF) * info.height, 0x3C);
    uint32_t half = uint32_t(data.size() / 2);
    return lumwrite(d, data.data(), half, page, 0) >= 0 &&
           lumwrite(d, data.data() + half, uint32_t(data.size()) - half, page, 1) >= 0;
}

TEST_F(Durable, EachWriterFlushesWhileTheModeIsOn) {
    struct format_case {
        const char *name;
        int32_t format;
        unsigned per_page;  // flushes each page takes at least
    };
    const format_case cases[] = {
        {"TIFF", LUM_FORMAT_TIFF, 3}, {"block", LUM_FORMAT_BLOCK, 3},
        {"DCX", LUM_FORMAT_DCX, 2},   {"PCX", LUM_FORMAT_PCX, 1},
    };
    sync_count n;
    const lum::io_observer observer{nullptr, sync_count::synced, &n};
    lum::io_observe(&observer);
    for (const format_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.file(std::string("d-") + c.name);
        int32_t format = c.format;
        int d = lumcreat(path.c_str(), &format);
        ASSERT_GT(d, 0);
        const bool several = c.format != LUM_FORMAT_PCX;
        // Off by default: no flush.
        n.syncs = 0;
        ASSERT_TRUE(put_one(d, c.format, 1));
        EXPECT_EQ(n.syncs, 0u);
        if (several) {
            ASSERT_EQ(lumopts(d, 1, LUM_OPT_DURABLE, nullptr), 0);
            ASSERT_TRUE(put_one(d, c.format, 2));
            EXPECT_GE(n.syncs, c.per_page);
            // Off again: the next page is not flushed.
            ASSERT_EQ(lumopts(d, 0, LUM_OPT_DURABLE, nullptr), 0);
            unsigned before = n.syncs;
            ASSERT_TRUE(put_one(d, c.format, 3));
            EXPECT_EQ(n.syncs, before);
        }
        ASSERT_EQ(lumclose(d), 0);
        // The default for files opened later.
        const std::string later = path + "-later";
        ASSERT_EQ(lumopts(0, 1, LUM_OPT_DURABLE, nullptr), 0);
        d = lumcreat(later.c_str(), &format);
        ASSERT_EQ(lumopts(0, 0, LUM_OPT_DURABLE, nullptr), 0);
        ASSERT_GT(d, 0);
        n.syncs = 0;
        ASSERT_TRUE(put_one(d, c.format, 1));
        EXPECT_GE(n.syncs, c.per_page);
        ASSERT_EQ(lumclose(d), 0);
    }
}

TEST_F(Durable, LumtoolSyncFlushesTheCommandsWrites) {
    if (std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is missing or may not trace";
    const std::string dst = dir_.file("dst.tif"), src = dir_.file("src.tif"), log = dir_.file("log");
    robust::write_tiff(src, 3);
    auto fsyncs = [&](const std::string &flag) {
        std::remove(dst.c_str());
        robust::write_tiff(dst, 2);
        // LeakSanitizer cannot run under a tracer.
        std::string line = "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o '" + log + "' -e trace=fsync,fdatasync '" + LUMTOOL_PATH + "' " +
                           flag + " append '" + dst + "' '" + src + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(line.c_str()), 0) << line;
        unsigned count = 0;
        FILE *f = std::fopen(log.c_str(), "r");
        char buf[1024];
        while (f && std::fgets(buf, sizeof buf, f))
            if (std::strstr(buf, "sync(") && !std::strstr(buf, "resumed")) count++;
        if (f) std::fclose(f);
        return count;
    };
    EXPECT_EQ(fsyncs(""), 0u);
    // Three pages appended: the first (into the old index block) flushed
    // before its directory and its link and after it; the two after it, one
    // stretch, share those three flushes; then the close.
    EXPECT_GE(fsyncs("--sync"), 7u);
    int32_t format = 0, pages = 0;
    int d = lumopen(dst.c_str(), LUM_OPEN_READ, &format, &pages);
    ASSERT_GT(d, 0);
    EXPECT_EQ(pages, 5);
    lumclose(d);
}

}  // namespace
