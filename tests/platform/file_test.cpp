// The file layer's window over a file, and its range copies.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "lum.h"
#include "platform/file.h"
#include "platform/io.h"
#include "platform/mem.h"
#include "test_files.h"

namespace {

using lum::lum_file;

class FileWindow : public ::testing::Test {
protected:
    void SetUp() override {
        for (uint32_t i = 0; i < kSize; i++) bytes_.push_back(uint8_t(i * 31 + i / 256));
        path_ = dir_.write("f.bin", bytes_);
        f_.handle = ::open(path_.c_str(), O_RDWR);
        ASSERT_GT(f_.handle, 0);
        f_.size = kSize;
        blocks_ = lum::mem_live_count();
    }
    void TearDown() override {
        lum::file_drop_window(&f_);
        EXPECT_EQ(lum::mem_live_count(), blocks_);
        ::close(f_.handle);
    }
    std::vector<uint8_t> cached(uint32_t pos, uint32_t n) {
        std::vector<uint8_t> out(n, 0xEE);
        uint32_t got = 0;
        EXPECT_EQ(lum::file_read_cached(&f_, pos, out.data(), n, &got), 0);
        out.resize(got);
        return out;
    }
    std::vector<uint8_t> expect(uint32_t pos, uint32_t n) const {
        if (pos >= bytes_.size()) return {};
        uint32_t end = std::min<uint32_t>(pos + n, uint32_t(bytes_.size()));
        return std::vector<uint8_t>(bytes_.begin() + pos, bytes_.begin() + end);
    }
    static constexpr uint32_t kSize = 200000;
    lum_test::scratch_dir dir_;
    std::string path_;
    std::vector<uint8_t> bytes_;
    lum_file f_{};
    uint32_t blocks_ = 0;
};

TEST_F(FileWindow, AMissLoadsOneBlock) {
    EXPECT_EQ(cached(40000, 12), expect(40000, 12));
    EXPECT_EQ(f_.window_pos, 40000u / lum::FILE_BLOCK * lum::FILE_BLOCK);
    EXPECT_EQ(f_.window_len, lum::FILE_BLOCK);
    // Far away: another single block, not a wider window.
    EXPECT_EQ(cached(120000, 200), expect(120000, 200));
    EXPECT_EQ(f_.window_len, lum::FILE_BLOCK);
}

TEST_F(FileWindow, AStructureThatStraddlesABlockIsWhole) {
    const uint32_t edge = 5 * lum::FILE_BLOCK;
    for (uint32_t before : {1u, 2u, 7u, 100u}) {
        SCOPED_TRACE(before);
        lum::file_drop_window(&f_);
        EXPECT_EQ(cached(edge - before, 214), expect(edge - before, 214));
        // A read inside the window after a straddling one.
        EXPECT_EQ(cached(edge + 3, 8), expect(edge + 3, 8));
    }
}

TEST_F(FileWindow, ReadsThatRunOnWidenTheWindow) {
    uint32_t pos = 8192;
    uint32_t widest = 0;
    for (int i = 0; i < 40; i++) {
        EXPECT_EQ(cached(pos, 1000), expect(pos, 1000));
        pos += 1000;
        widest = std::max(widest, f_.window_len);
    }
    EXPECT_GT(widest, lum::FILE_BLOCK);
    EXPECT_LE(widest, lum::FILE_WINDOW_MAX);
}

TEST_F(FileWindow, EndOfTheFileAndLargeReads) {
    EXPECT_EQ(cached(kSize - 5, 16), expect(kSize - 5, 16));
    EXPECT_EQ(cached(kSize, 4), expect(kSize, 4));
    EXPECT_EQ(cached(kSize + 10, 4), expect(kSize + 10, 4));
    // Larger than the direct limit: straight to the caller's buffer.
    lum::file_drop_window(&f_);
    EXPECT_EQ(cached(100, 50000), expect(100, 50000));
    EXPECT_EQ(f_.window, nullptr);
    uint32_t got = 0;
    uint8_t b[4];
    // Past 2 GiB is an ordinary position past the end; only the system's own
    // limit is refused.
    EXPECT_EQ(lum::file_read_cached(&f_, 0x80000000u, b, 4, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(lum::file_read_cached(&f_, lum::FILE_MAX_POS - 1, b, 4, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(lum::file_read_at(&f_, lum::FILE_MAX_POS - 1, b, 4, &got), EFBIG);
    EXPECT_EQ(lum::file_write_at(&f_, lum::FILE_MAX_POS - 1, b, 4), EFBIG);
}

// Positions past 4 GiB in a sparse file: the window, writes that patch it,
// appends and truncation all keep 64-bit positions whole (a 32-bit slip
// would land the bytes at the start of the file).
TEST_F(FileWindow, PositionsPast4GiB) {
    const uint64_t far = (5ull << 30) + 17;
    const uint8_t mark[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(lum::file_write_at(&f_, far, mark, 5), 0);
    EXPECT_EQ(f_.size, far + 5);
    std::vector<uint8_t> got(8, 0xEE);
    uint32_t n = 0;
    ASSERT_EQ(lum::file_read_cached(&f_, far - 3, got.data(), 8, &n), 0);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(got, (std::vector<uint8_t>{0, 0, 0, 1, 2, 3, 4, 5}));
    EXPECT_GE(f_.window_pos, 5ull << 30);
    // A write into the window's range patches it.
    const uint8_t nine = 9;
    ASSERT_EQ(lum::file_write_at(&f_, far + 1, &nine, 1), 0);
    ASSERT_EQ(lum::file_read_cached(&f_, far, got.data(), 3, &n), 0);
    EXPECT_EQ(got[1], 9);
    uint64_t at = 0;
    ASSERT_EQ(lum::file_append(&f_, mark, 2, &at), 0);
    EXPECT_EQ(at, far + 5);
    ASSERT_EQ(lum::file_truncate(&f_, far + 2), 0);
    ASSERT_EQ(lum::file_read_cached(&f_, far, got.data(), 8, &n), 0);
    EXPECT_EQ(n, 2u);
    // The start of the file is untouched.
    EXPECT_EQ(cached(0, 64), expect(0, 64));
    EXPECT_EQ(lum::file_reach32(&f_), 0xFFFFFFFFu);
    ASSERT_EQ(lum::file_truncate(&f_, kSize), 0);
}

TEST_F(FileWindow, WritesAndTruncationKeepItTrue) {
    ASSERT_EQ(cached(4096, 64), expect(4096, 64));
    const uint8_t patch[6] = {9, 8, 7, 6, 5, 4};
    // Across the window's start, inside it, and past the file's end.
    ASSERT_EQ(lum::file_write_at(&f_, 4093, patch, 6), 0);
    for (int i = 0; i < 6; i++) bytes_[4093 + i] = patch[i];
    EXPECT_EQ(cached(4090, 20), expect(4090, 20));
    ASSERT_EQ(lum::file_write_at(&f_, 4200, patch, 6), 0);
    for (int i = 0; i < 6; i++) bytes_[4200 + i] = patch[i];
    EXPECT_EQ(cached(4196, 16), expect(4196, 16));
    ASSERT_EQ(lum::file_truncate(&f_, 4150), 0);
    bytes_.resize(4150);
    EXPECT_EQ(cached(4140, 40), expect(4140, 40));
    uint64_t at = 0;
    ASSERT_EQ(lum::file_append(&f_, patch, 6, &at), 0);
    EXPECT_EQ(at, 4150u);
    bytes_.insert(bytes_.end(), patch, patch + 6);
    EXPECT_EQ(cached(4140, 40), expect(4140, 40));
    EXPECT_EQ(f_.size, 4156u);
}

// Pieces kept from the window answer reads that fall inside one of them
// without the file; touching pieces join, a piece before the last kept one,
// one the window does not hold and one too long are not taken; the first
// write drops them all, so no read ever sees bytes older than it.
TEST_F(FileWindow, KeptPiecesAnswerReadsUntilTheFirstWrite) {
    ASSERT_EQ(cached(37000, 16), expect(37000, 16));  // block [36864, 40960)
    lum::file_keep(&f_, 37000, 200);
    lum::file_keep(&f_, 37150, 150);  // joins: [37000, 37300)
    lum::file_keep(&f_, 38000, 100);
    lum::file_keep(&f_, 37500, 100);  // before the last one
    lum::file_keep(&f_, 40900, 100);  // past the window
    lum::file_keep(&f_, 39000, lum::FILE_KEEP_PIECE + 1);
    ASSERT_EQ(f_.kept.count, 2u);
    struct read_case {
        uint32_t pos, n;
        bool from_file;
    };
    const read_case cases[] = {
        {37000, 300, false}, {37120, 40, false}, {38000, 100, false}, {38099, 1, false},
        {37290, 20, true},   {37550, 10, true},  {37999, 2, true},
    };
    for (const read_case &c : cases) {
        SCOPED_TRACE(c.pos);
        ASSERT_EQ(cached(120000, 8), expect(120000, 8));  // the window moves away
        const uint32_t reads = lum::io_call_count(lum::IO_FAULT_READ);
        EXPECT_EQ(cached(c.pos, c.n), expect(c.pos, c.n));
        EXPECT_EQ(lum::io_call_count(lum::IO_FAULT_READ) - reads, c.from_file ? 1u : 0u);
    }
    const uint8_t patch[4] = {1, 2, 3, 4};
    ASSERT_EQ(lum::file_write_at(&f_, 37100, patch, 4), 0);
    std::copy(patch, patch + 4, bytes_.begin() + 37100);
    EXPECT_EQ(f_.kept.count, 0u);
    EXPECT_EQ(cached(37000, 300), expect(37000, 300));
    // Truncation and copies into the file drop them too.
    for (int how = 0; how < 2; how++) {
        ASSERT_EQ(cached(38000, 16), expect(38000, 16));
        lum::file_keep(&f_, 38000, 100);
        ASSERT_EQ(f_.kept.count, 1u);
        if (how == 0) ASSERT_EQ(lum::file_truncate(&f_, kSize), 0);
        else ASSERT_EQ(lum::file_copy_range(&f_, 0, &f_, kSize, 16), 0);
        EXPECT_EQ(f_.kept.count, 0u);
    }
}

// What a file keeps stays within FILE_KEEP_MAX, pieces and list together;
// past it nothing more is taken and reads go to the file as before.
TEST_F(FileWindow, KeptPiecesStopAtTheirLimit) {
    std::vector<uint8_t> big(3u << 20);
    for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i * 7 + i / 4096);
    lum_file g{};
    const std::string path = dir_.write("big.bin", big);
    g.handle = ::open(path.c_str(), O_RDONLY);
    ASSERT_GT(g.handle, 0);
    g.size = big.size();
    uint32_t got = 0;
    std::vector<uint8_t> out(1000);
    for (uint32_t pos = 0; pos + 1000 <= big.size(); pos += 1024) {
        ASSERT_EQ(lum::file_read_cached(&g, pos, out.data(), 1000, &got), 0);
        lum::file_keep(&g, pos, 1000);
    }
    const uint64_t held = uint64_t(g.kept.used) + uint64_t(g.kept.count) * sizeof(lum::kept_piece);
    EXPECT_LE(held, lum::FILE_KEEP_MAX);
    EXPECT_GT(held, lum::FILE_KEEP_MAX - 1016);
    EXPECT_LT(g.kept.count, big.size() / 1024);
    const uint32_t reads = lum::io_call_count(lum::IO_FAULT_READ);
    for (const uint32_t pos : {0u, 1024u * 1000, 1024u * (g.kept.count - 1)}) {
        ASSERT_EQ(lum::file_read_cached(&g, pos + 10, out.data(), 900, &got), 0);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 900, big.begin() + pos + 10));
    }
    EXPECT_EQ(lum::io_call_count(lum::IO_FAULT_READ), reads);
    const uint32_t past = 1024u * (g.kept.count + 5);
    ASSERT_EQ(lum::file_read_cached(&g, past, out.data(), 900, &got), 0);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 900, big.begin() + past));
    EXPECT_EQ(lum::io_call_count(lum::IO_FAULT_READ), reads + 1);
    lum::file_drop_window(&g);
    ::close(g.handle);
}

// Range copies: the kernel's between two files, the buffer's where the
// kernel refuses (overlapping ranges of one file), and the write seam stops
// either before a byte moves.
TEST_F(FileWindow, RangeCopies) {
    std::string out_path = dir_.touch("g.bin");
    lum_file g{};
    g.handle = ::open(out_path.c_str(), O_RDWR);
    ASSERT_GT(g.handle, 0);
    ASSERT_EQ(lum::file_copy_range(&f_, 1000, &g, 10, 150000), 0);
    EXPECT_EQ(g.size, 150010u);
    std::vector<uint8_t> copied = lum_test::read_all(out_path);
    ASSERT_EQ(copied.size(), 150010u);
    EXPECT_EQ(std::vector<uint8_t>(copied.begin() + 10, copied.end()), expect(1000, 150000));
    // The source ends before the range does.
    EXPECT_EQ(lum::file_copy_range(&f_, kSize - 10, &g, 0, 20), LUM_E_BYTE_COUNT);

    // Within one file the window (loaded first) tells the truth after
    // either: ranges apart go through the kernel; a range forward over
    // itself through the buffer, with the result of a move.
    ASSERT_EQ(cached(4096, 64), expect(4096, 64));
    ASSERT_EQ(lum::file_copy_range(&f_, 100000, &f_, 4200, 1000), 0);
    std::copy(bytes_.begin() + 100000, bytes_.begin() + 101000, bytes_.begin() + 4200);
    EXPECT_EQ(cached(4096, 2000), expect(4096, 2000));
    ASSERT_EQ(lum::file_copy_range(&f_, 4000, &f_, 4500, 3000), 0);
    std::vector<uint8_t> moved(bytes_.begin() + 4000, bytes_.begin() + 7000);
    std::copy(moved.begin(), moved.end(), bytes_.begin() + 4500);
    EXPECT_EQ(cached(4400, 3200), expect(4400, 3200));

    lum::io_fail_nth(lum::IO_FAULT_WRITE, 1, ENOSPC);
    EXPECT_EQ(lum::file_copy_range(&f_, 0, &g, 160000, 100), ENOSPC);
    lum::io_fail_nth(0, 0, 0);
    EXPECT_EQ(g.size, 150010u);
    EXPECT_EQ(lum_test::read_all(out_path).size(), 150010u);
    ::close(g.handle);
}

// Writes into a write_behind file: one of a copy buffer or more starts the
// device on its bytes (a failure to start fails the write), smaller ones
// (directories, patches) are left to the flush, as is every write into an
// ordinary file.
TEST_F(FileWindow, LargeWritesIntoAFileFlushedLaterStartTheDevice) {
    const uint32_t large = lum::FILE_COPY_BUFFER;
    const std::vector<uint8_t> data(large, 0x5A);
    struct row {
        uint8_t write_behind;
        uint32_t n;
        bool fail;
        uint32_t starts;
        int code;
    };
    const row rows[] = {
        {1, large, false, 1, 0},
        {1, 4096, false, 0, 0},
        {0, large, false, 0, 0},
        {1, large, true, 1, EIO},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.write_behind) + " " + std::to_string(r.n) + (r.fail ? " failing" : ""));
        const std::string out_path = dir_.touch("w.bin");
        lum_file g{};
        g.handle = ::open(out_path.c_str(), O_RDWR | O_TRUNC);
        ASSERT_GT(g.handle, 0);
        g.write_behind = r.write_behind;
        if (r.fail) lum::io_fail_nth(lum::IO_FAULT_SYNC, 1, EIO);
        const uint32_t before = lum::io_call_count(lum::IO_FAULT_SYNC);
        EXPECT_EQ(lum::file_write_at(&g, 100, data.data(), r.n), r.code);
        EXPECT_EQ(lum::io_call_count(lum::IO_FAULT_SYNC) - before, r.starts);
        lum::io_fail_nth(0, 0, 0);
        EXPECT_EQ(g.size, r.code ? 0u : 100u + r.n);
        EXPECT_EQ(lum_test::read_all(out_path).size(), 100u + r.n);
        ::close(g.handle);
    }
}

// A copy into a file that is flushed once written (write_behind) goes in
// pieces, each handed to the device as it lands; other copies ask nothing
// of the device. A failure to start the device fails the copy there, with
// the pieces after it never copied.
TEST_F(FileWindow, CopiesIntoAFileFlushedLaterStartTheDeviceOnEachPiece) {
    const uint32_t piece = lum::FILE_WRITE_BEHIND, n = 2 * piece + 12345;
    std::vector<uint8_t> big(n);
    for (uint32_t i = 0; i < n; i++) big[i] = uint8_t(i * 7 + i / 4093);
    const std::string src_path = dir_.write("big.bin", big);
    lum_file src{};
    src.handle = ::open(src_path.c_str(), O_RDONLY);
    ASSERT_GT(src.handle, 0);
    src.size = n;
    struct row {
        uint8_t write_behind;
        uint32_t fail_nth;  // the nth start of the device fails (0: none)
        uint32_t starts;    // device starts asked for
        int code;
        uint32_t landed;    // bytes in the target afterwards
    };
    const row rows[] = {
        {0, 0, 0, 0, n},
        {1, 0, 3, 0, n},
        {1, 2, 2, EIO, 2 * piece},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::to_string(r.write_behind) + " failing " + std::to_string(r.fail_nth));
        const std::string out_path = dir_.touch("wb.bin");
        lum_file g{};
        g.handle = ::open(out_path.c_str(), O_RDWR | O_TRUNC);
        ASSERT_GT(g.handle, 0);
        g.write_behind = r.write_behind;
        if (r.fail_nth) lum::io_fail_nth(lum::IO_FAULT_SYNC, r.fail_nth, EIO);
        const uint32_t before = lum::io_call_count(lum::IO_FAULT_SYNC);
        EXPECT_EQ(lum::file_copy_range(&src, 0, &g, 0, n), r.code);
        EXPECT_EQ(lum::io_call_count(lum::IO_FAULT_SYNC) - before, r.starts);
        lum::io_fail_nth(0, 0, 0);
        std::vector<uint8_t> copied = lum_test::read_all(out_path);
        EXPECT_EQ(copied.size(), r.landed) << "pieces after a failure were copied";
        EXPECT_TRUE(std::equal(copied.begin(), copied.end(), big.begin()));
        EXPECT_EQ(g.size, r.code ? 0 : n);
        ::close(g.handle);
    }
    ::close(src.handle);
}

}  // namespace

namespace {


TEST_F(FileWindow, AWalkReadsAheadOnlyOnceTheFileProvesCold) {
    // Structures every 8000 bytes: each window load takes the next four.
    // The widest window a load took.
    auto walk = [&](uint32_t stride) {
        uint32_t widest = 0;
        for (uint32_t pos = 8; pos + 12 < kSize; pos += stride) {
            lum::file_walk_step(&f_, pos);
            EXPECT_EQ(cached(pos, 12), expect(pos, 12)) << pos;
            widest = std::max(widest, f_.window_len);
        }
        return widest;
    };
    uint32_t widest = walk(8000);
    EXPECT_FALSE(f_.walk.cold) << "a file just written is in the page cache";
    EXPECT_EQ(f_.walk.advised, 0u) << "a warm walk asks nothing of the kernel";
    EXPECT_EQ(widest, 32768u) << "close structures: wider window loads";
    lum::file_walk_end(&f_);
    lum::file_drop_window(&f_);
    // Far apart, each load takes the structure's sectors and a kept piece's
    // length past it, not a block.
    walk(40000);
    EXPECT_LE(f_.window_len, lum::FILE_KEEP_PIECE + 2 * lum::FILE_SECTOR);
    EXPECT_EQ(f_.window_pos % lum::FILE_SECTOR, 0u);
    lum::file_walk_end(&f_);
    lum::file_drop_window(&f_);
    EXPECT_EQ(cached(40000, 12), expect(40000, 12));
    EXPECT_EQ(f_.window_len, lum::FILE_BLOCK) << "after the walk, one block a miss again";
    lum::file_drop_window(&f_);

    if (!lum_test::evicted(path_)) GTEST_SKIP() << "this file system keeps the file in memory";
    walk(3000);
    EXPECT_TRUE(f_.walk.cold);
    EXPECT_GT(f_.walk.advised, 0u) << "a cold walk has the kernel read ahead";
    EXPECT_EQ(f_.walk.stride, 3000u);
    EXPECT_EQ(f_.walk.deviation, 0u);
    lum::file_walk_end(&f_);
    EXPECT_EQ(f_.walk.last, 0u);
}

}  // namespace
