// The descriptor table at its largest, in a program of its own: the table is
// process-wide and fixed by the first descriptor, so main sizes it before any
// test runs, and every test (run alone or with the others) sees 4096 slots.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <barrier>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame_fixture.h"
#include "platform/mem.h"
#include "robustness/robust_files.h"

namespace {

using namespace robust;
constexpr int kSlots = lum::FCT_MAX_SLOTS;

// What lum_set_table_size answered in main, before the first descriptor.
struct sizing {
    uint32_t slots;
    int result;
    int error;
};
std::vector<sizing> g_sizings;
constexpr uint32_t kAsked[] = {19, 4097, 100, 20, 300, 300, kSlots};

// Raises the soft limit on open files to the hard one: how many more this
// process may open, a few kept back for the test's own use.
int spare_fds() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    getrlimit(RLIMIT_NOFILE, &rl);
    return int(std::min<rlim_t>(rl.rlim_cur, 1 << 20)) - open_fds() - 32;
}

class LargeTable : public lum_test::FrameTest {};

// A raw descriptor's first count bytes.
bytes raw_bytes(int d, uint32_t count) {
    bytes b(count);
    int32_t remaining = 0;
    if (lumread(d, b.data(), 0, count, &remaining, 0) != int32_t(count)) b.clear();
    return b;
}

TEST_F(LargeTable, SizedBeforeTheFirstDescriptorThenFixed) {
    // Refusals change nothing; before any descriptor the size may change
    // again, back to the default too.
    const sizing want[] = {{19, -1, EINVAL}, {4097, -1, EINVAL}, {100, 0, 0}, {20, 0, 0},
                           {300, 0, 0},      {300, 0, 0},        {kSlots, 0, 0}};
    ASSERT_EQ(g_sizings.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
        EXPECT_EQ(g_sizings[i].result, want[i].result) << "size " << want[i].slots;
        EXPECT_EQ(g_sizings[i].error, want[i].error) << "size " << want[i].slots;
    }
    EXPECT_EQ(lum::fct_slot_count(), kSlots);
    int failed = lumopen(dir_.file("missing").c_str(), 0, nullptr, nullptr);
    EXPECT_EQ(fetch(failed), ENOENT);
    errno = 0;
    EXPECT_EQ(lum_set_table_size(20), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(lum_set_table_size(kSlots), 0);
}

// Every slot holds an error descriptor with its own code; freed slots are
// taken again lowest first, across the table's word boundaries.
TEST_F(LargeTable, ErrorDescriptorsInEverySlot) {
    const std::string missing = dir_.file("missing"), directory = dir_.path();
    auto code_of = [](int slot) { return slot % 2 ? EISDIR : ENOENT; };
    for (int slot = 0; slot < kSlots; slot++) {
        errno = 0;
        int d = lumopen((slot % 2 ? directory : missing).c_str(), 0, nullptr, nullptr);
        ASSERT_EQ(d, -(slot + 1));
        ASSERT_EQ(errno, code_of(slot)) << slot;
    }
    errno = 0;
    EXPECT_EQ(lumopen(missing.c_str(), 0, nullptr, nullptr), -1);
    EXPECT_EQ(errno, ENFILE) << "no slot left even for an error";

    const int freed[] = {kSlots, 3000, 65, 64, 63};
    for (int d : freed) EXPECT_EQ(fetch(-d), code_of(d - 1)) << d;
    std::string raw = dir_.write("raw.bin", {1, 2, 3});
    std::vector<int> reopened;
    for (size_t i = 0; i < std::size(freed); i++)
        reopened.push_back(lumopen(raw.c_str(), int32_t(LUM_OPEN_RAW), nullptr, nullptr));
    EXPECT_EQ(reopened, (std::vector<int>{63, 64, 65, 3000, kSlots}));
    EXPECT_EQ(lumopen(raw.c_str(), int32_t(LUM_OPEN_RAW), nullptr, nullptr), -1);
    EXPECT_EQ(errno, ENFILE);
    EXPECT_EQ(raw_bytes(kSlots, 3), (bytes{1, 2, 3}));
    for (int d : reopened) EXPECT_EQ(lumclose(d), 0);
    for (int slot = 0; slot < kSlots; slot++) {
        if (std::find(std::begin(freed), std::end(freed), slot + 1) != std::end(freed)) continue;
        ASSERT_EQ(fetch(-(slot + 1)), code_of(slot)) << slot;
    }
}

// Every descriptor's files are raw ones but for one in 64, a TIFF file: a
// TIFF descriptor holds about seven tracked blocks, and only 1024 can be live
// at once in the whole process.
constexpr int kTiffEvery = 64;

// As many files as the table (or the process's open-file limit) holds, half
// read and half written, all open at once.
TEST_F(LargeTable, FilesOpenAtOnceReadAndWritten) {
    int n = std::min(kSlots, spare_fds());
    if (n <= 2 * lum::FCT_SLOTS)
        GTEST_SKIP() << "the hard limit on open files leaves room for " << n << " files only";
    std::string tiff_source = dir_.file("source.tif");
    ASSERT_EQ(write_tiff(tiff_source, 2).call, "");
    const bytes raw_content = {9, 8, 7, 6, 5};
    std::string raw_source = dir_.write("source.raw", raw_content);
    auto is_tiff = [](int d) { return d % kTiffEvery < 2; };
    auto out_path = [&](int d) { return dir_.file("out" + std::to_string(d)); };
    // Each written file holds its own descriptor's number.
    auto page_of = [](int d) {
        write_test::gray_page g;
        g.number = unsigned(d);
        return g;
    };
    auto raw_of = [](int d) { return bytes{uint8_t(d), uint8_t(d >> 8), 0x5A}; };

    // Odd descriptors read, even ones create a file each.
    std::vector<int> open;
    for (int d = 1; d <= n; d++) {
        int32_t format = is_tiff(d) ? LUM_FORMAT_TIFF : LUM_FORMAT_RAW;
        errno = 0;
        int got = d % 2 == 0 ? lumcreat(out_path(d).c_str(), &format)
                             : lumopen((is_tiff(d) ? tiff_source : raw_source).c_str(),
                                       is_tiff(d) ? LUM_OPEN_READ : int32_t(LUM_OPEN_RAW), nullptr, nullptr);
        ASSERT_EQ(got, d) << "errno " << errno;
        open.push_back(got);
    }
    if (n == kSlots) {
        EXPECT_EQ(lumopen(raw_source.c_str(), 0, nullptr, nullptr), -1);
        EXPECT_EQ(errno, ENFILE);
    }
    const bytes second_page = tiff_page(1).data();
    for (int d : open) {
        if (d % 2 && is_tiff(d)) {
            int code = 0;
            ASSERT_EQ(read_stored(d, 2, &code), second_page) << "descriptor " << d << " code " << code;
        } else if (d % 2) {
            ASSERT_EQ(raw_bytes(d, uint32_t(raw_content.size())), raw_content) << "descriptor " << d;
        } else if (is_tiff(d)) {
            write_test::gray_page g = page_of(d);
            ASSERT_EQ(write_test::put_page(d, 1, g.info(), g.data()), 0) << "descriptor " << d;
        } else {
            bytes b = raw_of(d);
            ASSERT_EQ(lumwrite(d, b.data(), uint32_t(b.size()), 0, 1), int32_t(b.size())) << "descriptor " << d;
        }
    }
    for (int d : open) ASSERT_EQ(lumclose(d), 0) << "descriptor " << d << " errno " << errno;
    for (int d = 2; d <= n; d += 2) {
        if (is_tiff(d))
            ASSERT_EQ(check_pages(out_path(d), LUM_FORMAT_TIFF, [&](unsigned) { return page_of(d).data(); }), 1);
        else
            ASSERT_EQ(slurp(out_path(d)), raw_of(d)) << "descriptor " << d;
    }
}

// Every slot a TIFF file with a page described: the memory table grew with
// the descriptor table, so the blocks each open file holds fit.
TEST_F(LargeTable, EverySlotATiffFileBeingRead) {
    EXPECT_EQ(lum::mem_capacity(), uint32_t(uint64_t(lum::MEM_TABLE_SIZE) * kSlots / lum::FCT_SLOTS));
    int n = std::min(kSlots, spare_fds());
    if (n <= 2 * lum::FCT_SLOTS)
        GTEST_SKIP() << "the hard limit on open files leaves room for " << n << " files only";
    std::string tiff_source = dir_.file("source.tif");
    ASSERT_EQ(write_tiff(tiff_source, 2).call, "");
    const bytes second_page = tiff_page(1).data();
    std::vector<int> open;
    for (int d = 1; d <= n; d++) {
        errno = 0;
        int got = lumopen(tiff_source.c_str(), LUM_OPEN_READ, nullptr, nullptr);
        ASSERT_EQ(got, d) << "errno " << errno;
        open.push_back(got);
    }
    // Far more blocks live than the default table's 1024.
    for (int d : open) {
        int code = 0;
        ASSERT_EQ(read_stored(d, 2, &code), second_page) << "descriptor " << d << " code " << code;
    }
    if (n > 400) {
        EXPECT_GT(lum::mem_live_count(), lum::MEM_TABLE_SIZE);
    }
    for (int d : open) ASSERT_EQ(lumclose(d), 0) << "descriptor " << d << " errno " << errno;
}

// Sixteen threads ask for 4800 descriptors at once, files and errors mixed:
// exactly 4096 are handed out, each number once, and each thread's files and
// codes are its own.
TEST_F(LargeTable, ThreadsFillTheWholeTable) {
    constexpr int kThreads = 16, kAsks = 300, kRounds = 3;
    constexpr int kFilesPerThread = kAsks / 8 + 1;
    if (spare_fds() < kThreads * kFilesPerThread)
        GTEST_SKIP() << "the hard limit on open files is below " << kThreads * kFilesPerThread;
    // A PCX file (one tracked block while its page is read) and a raw one
    // (none): 608 files at once stay well inside the 1024 live blocks.
    std::string pcx = dir_.file("a.pcx");
    ASSERT_EQ(write_raster(pcx, LUM_FORMAT_PCX, 1).call, "");
    const bytes pcx_page = learn(pcx).at(0), raw_content = {4, 3, 2, 1};
    std::string raw = dir_.write("b.raw", raw_content);
    const std::string missing = dir_.file("missing");

    struct ask {
        int result, error;
    };
    std::vector<std::vector<ask>> asks(kThreads, std::vector<ask>(kAsks));
    std::vector<std::string> problems(kThreads), round_problems(kRounds);
    int phase = 0;
    // Runs at each barrier; after the opens every thread holds what it got.
    auto count_round = [&]() noexcept {
        int round = phase / 2;
        if (phase++ % 2) return;
        std::vector<int> holders(kSlots + 1, 0);
        int refused = 0;
        for (const auto &mine : asks)
            for (const ask &a : mine) {
                if (a.result == -1 && a.error == ENFILE) refused++;
                else if (a.result != 0 && a.result >= -kSlots && a.result <= kSlots) holders[size_t(std::abs(a.result))]++;
            }
        int handed = int(std::count(holders.begin() + 1, holders.end(), 1));
        if (handed != kSlots || refused != kThreads * kAsks - kSlots)
            round_problems[size_t(round)] = std::to_string(handed) + " handed out, " + std::to_string(refused) + " refused";
    };
    std::barrier sync(kThreads, count_round);
    auto worker = [&](int t) {
        auto note = [&](const std::string &what) {
            if (problems[size_t(t)].empty()) problems[size_t(t)] = what;
        };
        for (int r = 0; r < kRounds; r++) {
            for (int i = 0; i < kAsks; i++) {
                errno = 0;
                const std::string &path = i % 8 ? missing : (t + i) % 2 ? raw : pcx;
                int d = lumopen(path.c_str(), (t + i) % 2 ? int32_t(LUM_OPEN_RAW) : 0, nullptr, nullptr);
                asks[size_t(t)][size_t(i)] = {d, errno};
            }
            sync.arrive_and_wait();
            for (int i = 0; i < kAsks; i++) {
                ask a = asks[size_t(t)][size_t(i)];
                if (a.result == -1 && a.error == ENFILE) continue;
                if (i % 8) {
                    if (fetch(a.result) != ENOENT) note("a missing file's code changed");
                    continue;
                }
                int code = 0;
                bool is_raw = (t + i) % 2;
                if (a.result <= 0) note("open failed with " + std::to_string(a.error));
                else if (is_raw ? raw_bytes(a.result, 4) != raw_content : read_stored(a.result, 1, &code) != pcx_page)
                    note("another file's content");
                if (a.result > 0 && lumclose(a.result) != 0) note("lumclose " + std::to_string(errno));
            }
            sync.arrive_and_wait();
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; t++) pool.emplace_back(worker, t);
    for (auto &th : pool) th.join();
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(problems[size_t(t)], "") << "thread " << t;
    for (int r = 0; r < kRounds; r++) EXPECT_EQ(round_problems[size_t(r)], "") << "round " << r;
}

}  // namespace

int main(int argc, char **argv) {
    for (uint32_t slots : kAsked) {
        errno = 0;
        int result = lum_set_table_size(slots);
        g_sizings.push_back({slots, result, result ? errno : 0});
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
