// Sixteen threads on the library at once: readers that fill the descriptor
// table and drain it, and writers of separate files. No thread sees another
// one's file, every full table is reported as such, and every file written
// comes out as it does when written alone.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame_fixture.h"
#include "robustness/robust_files.h"

namespace {

using namespace robust;

// Input files are written and read back on one thread first, and that record is what the
// concurrent reads are held against. One test steps its readers with a barrier so that the number
// of open descriptors is exact at a known moment, then lets them run freely. The other gives each
// thread a role and compares each file written with a reference made before the threads started.
// Threads report through their own string in a vector and through atomic counters, and the main
// thread judges these after joining. The totals expected at the end depend on this thread count.
constexpr int kThreads = 16;

// A file the readers know in advance: its format and every page's stored
// bytes, as one thread alone reads them.
struct known_file {
    std::string path;
    int32_t format = 0;
    // Zero-based, while the library counts pages from 1: page p is at index p - 1.
    std::vector<bytes> pages;
};

// Relies on learn, which reports its own test failures and leaves pages empty when the file does
// not open, so callers look at HasFailure before using the result.
known_file know(const std::string &path) {
    known_file k;
    k.path = path;
    k.pages = learn(path, &k.format);
    return k;
}

// What a reader thread found wrong; empty when all was right.
std::string read_and_compare(int d, const known_file &k, int32_t format, int32_t pages) {
    if (format != k.format) return k.path + ": format " + std::to_string(format);
    // Must come before the loop: equal counts are what keep the index p - 1 within k.pages.
    if (pages != int32_t(k.pages.size())) return k.path + ": pages " + std::to_string(pages);
    for (int32_t p = 1; p <= pages; p++) {
        int code = 0;
        bytes got = read_stored(d, uint16_t(p), &code);
        if (code) return k.path + ": page " + std::to_string(p) + " code " + std::to_string(code);
        if (got != k.pages[size_t(p - 1)]) return k.path + ": page " + std::to_string(p) + " differs";
    }
    return {};
}

class Threads : public lum_test::FrameTest {
protected:
    // Returns nine files in a fixed order: four TIFF, two block, then PCX, DCX and BMP. The checks
    // are EXPECT because ASSERT cannot be used in a function that returns a value, so each test
    // stops itself on HasFailure.
    std::vector<known_file> make_inputs() {
        std::vector<known_file> files;
        for (unsigned i = 0; i < 4; i++) {
            std::string p = dir_.file("in" + std::to_string(i) + ".tif");
            // Files of 2, 3, 4 and 5 pages. Page 1, counted from 0, is in three strips, so each
            // file has both kinds of page; the last file also has page 4 in strips.
            run_result r = write_tiff(p, 2 + i);
            EXPECT_EQ(r.call, "") << r.code;
            files.push_back(know(p));
        }
        for (unsigned i = 0; i < 2; i++) {
            std::string p = dir_.file("in" + std::to_string(i) + ".blk");
            run_result r = write_block(p, 3 + 2 * i);
            EXPECT_EQ(r.call, "") << r.code;
            files.push_back(know(p));
        }
        for (int32_t format : {LUM_FORMAT_PCX, LUM_FORMAT_DCX, LUM_FORMAT_BMP}) {
            // The format number in the name keeps the three files apart.
            std::string p = dir_.file("in" + std::to_string(format) + ".raster");
            run_result r = write_raster(p, format, format == LUM_FORMAT_DCX ? 3 : 1);
            EXPECT_EQ(r.call, "") << r.code;
            files.push_back(know(p));
        }
        return files;
    }
};

// Each round has two barriers: all threads open, meet, read and close, then meet again. Between
// the first meeting and the closes nothing is given back, so the successful opens must equal the
// slots however the threads were scheduled.
TEST_F(Threads, ReadersFillTheTableAndDrainIt) {
    std::vector<known_file> files = make_inputs();
    ASSERT_FALSE(HasFailure());
    constexpr int kRounds = 12;
    std::atomic<int> opened{0}, full{0}, other{0};
    // One element for each thread, written by that thread alone and read after the joins, so no
    // lock is needed. Only a thread's first problem is kept.
    std::vector<std::string> problems(kThreads);
    std::vector<int> opened_per_round(kRounds, 0);
    std::barrier sync(kThreads);
    const std::string missing = dir_.file("missing.tif");
    auto reader = [&](int t) {
        for (int round = 0; round < kRounds; round++) {
            // Two opens each: 32 asked for, 20 slots.
            int held[2] = {0, 0};
            const known_file *which[2] = {};
            int32_t formats[2] = {}, counts[2] = {};
            for (int i = 0; i < 2; i++) {
                // Neighbouring indices spread the 32 opens over nine files, so the same file is
                // held by several descriptors at once. Thread 15 with i = 1 in round 0 takes 31 %
                // 9 = 4, the first block file.
                const known_file &k = files[size_t(t * 2 + i + round) % files.size()];
                // Cleared because a result of -1 is told apart by errno, which each thread has for
                // itself.
                errno = 0;
                int d = lumopen(k.path.c_str(), LUM_OPEN_READ, &formats[i], &counts[i]);
                if (d > 0) {
                    held[i] = d;
                    which[i] = &k;
                    opened++;
                } else if (d == -1 && errno == ENFILE) {
                    full++;
                } else {
                    other++;
                    // Called for its effect: it fetches the error and frees the error descriptor,
                    // which would otherwise go on taking a slot in later rounds.
                    if (d < 0) open_code(d);
                }
            }
            // No thread may close before all have tried both opens; an early close would free a
            // slot for a late open and the round would count more than the table holds.
            sync.arrive_and_wait();
            // Thread 0 can take and reset the count here because the others are only reading and
            // closing until the second barrier.
            if (t == 0) opened_per_round[size_t(round)] = opened.exchange(0);
            for (int i = 0; i < 2; i++) {
                if (!held[i]) continue;
                std::string wrong = read_and_compare(held[i], *which[i], formats[i], counts[i]);
                if (!wrong.empty() && problems[size_t(t)].empty()) problems[size_t(t)] = wrong;
                // The close stands first in the condition so that it runs even when a problem is
                // already recorded; the other way round, the descriptor would stay open.
                if (lumclose(held[i]) != 0 && problems[size_t(t)].empty())
                    problems[size_t(t)] = "lumclose " + std::to_string(errno);
            }
            // All slots are free again before any thread starts the next round.
            sync.arrive_and_wait();
        }
        // Then without step: opens, reads and closes as fast as they come, a
        // full table answered by trying again.
        for (int i = 0; i < 40; i++) {
            // Turns 4, 9 and so on up to 39, eight of the forty, ask for the missing file.
            if (i % 5 == 4) {
                // A failed open's error descriptor holds its own code, whoever
                // else fills and frees slots meanwhile.
                errno = 0;
                int d = lumopen(missing.c_str(), LUM_OPEN_READ, nullptr, nullptr);
                int code = open_code(d);
                // ENFILE is accepted too, since the table may be full at that moment; any other
                // code would mean that the error was lost or mixed up with another thread's.
                if (d >= 0 || (code != ENOENT && code != ENFILE)) {
                    if (problems[size_t(t)].empty())
                        problems[size_t(t)] = "missing file: " + std::to_string(d) + " code " + std::to_string(code);
                }
                continue;
            }
            const known_file &k = files[size_t(t + i) % files.size()];
            int32_t format = 0, pages = 0;
            errno = 0;
            int d = lumopen(k.path.c_str(), LUM_OPEN_READ, &format, &pages);
            if (d == -1 && errno == ENFILE) {
                full++;
                std::this_thread::yield();
                // The refused turn is used up: the thread goes on with the next i, not with the
                // same file.
                continue;
            }
            if (d <= 0) {
                other++;
                continue;
            }
            std::string wrong = read_and_compare(d, k, format, pages);
            if (!wrong.empty() && problems[size_t(t)].empty()) problems[size_t(t)] = wrong;
            if (lumclose(d) != 0 && problems[size_t(t)].empty()) problems[size_t(t)] = "lumclose";
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; t++) pool.emplace_back(reader, t);
    for (auto &th : pool) th.join();
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(problems[size_t(t)], "") << "thread " << t;
    // Every round filled the table exactly and refused the other twelve.
    for (int round = 0; round < kRounds; round++)
        EXPECT_EQ(opened_per_round[size_t(round)], lum::FCT_SLOTS) << "round " << round;
    // At least 12 * (32 - 20) = 144 refusals. It is a lower bound because the free-running part
    // adds to the same counter, by an amount that depends on scheduling.
    EXPECT_GE(full.load(), kRounds * (2 * kThreads - lum::FCT_SLOTS));
    EXPECT_EQ(other.load(), 0) << "opens that failed other than with 23";
    std::printf("[ figures  ] %d opens refused with 23 over %d rounds\n", full.load(), kRounds);
}

// References are made on one thread with the same helpers and page counts that the threads use
// later, so a byte comparison shows any effect of running side by side. This needs output that
// depends on the pages alone, not on path or time.
TEST_F(Threads, WritersOfSeparateFilesBesideReaders) {
    std::vector<known_file> files = make_inputs();
    ASSERT_FALSE(HasFailure());
    // What each writer writes, first alone.
    constexpr unsigned kTiffPages = 5, kBlockPages = 6;
    std::string tiff_ref = dir_.file("ref.tif"), block_ref = dir_.file("ref.blk");
    ASSERT_EQ(write_tiff(tiff_ref, kTiffPages).call, "");
    ASSERT_EQ(write_block(block_ref, kBlockPages).call, "");
    bytes tiff_bytes = slurp(tiff_ref), block_bytes = slurp(block_ref);
    // Appends to copies of one file, and extraction of its second page.
    std::string base = dir_.file("base.tif"), appended_ref = dir_.file("ref-appended.tif");
    std::string extracted_ref = dir_.file("ref-extracted.tif");
    ASSERT_EQ(write_tiff(base, 3).call, "");
    // The append goes to a copy: base must keep its three pages for the extractor and for the
    // appenders' own copies.
    std::filesystem::copy_file(base, appended_ref);
    ASSERT_EQ(append_tiff(appended_ref, 3, 2).call, "");
    ASSERT_EQ(lumxtrct(base.c_str(), extracted_ref.c_str(), 2), 0) << errno;
    bytes appended_bytes = slurp(appended_ref), extracted_bytes = slurp(extracted_ref);

    // And the raster writers' files, alone.
    constexpr unsigned kDcxPages = 4;
    std::string pcx_ref = dir_.file("ref.pcx"), dcx_ref = dir_.file("ref.dcx"), bmp_ref = dir_.file("ref.bmp");
    ASSERT_EQ(write_raster(pcx_ref, LUM_FORMAT_PCX, 1).call, "");
    ASSERT_EQ(write_raster(dcx_ref, LUM_FORMAT_DCX, kDcxPages).call, "");
    ASSERT_EQ(write_raster(bmp_ref, LUM_FORMAT_BMP, 1).call, "");
    bytes pcx_bytes = slurp(pcx_ref), dcx_bytes = slurp(dcx_ref), bmp_bytes = slurp(bmp_ref);

    enum role { TIFF_WRITER, BLOCK_WRITER, PCX_WRITER, DCX_WRITER, BMP_WRITER, APPENDER, EXTRACTOR, READER };
    // Indexed by thread number. Static, so that role_of can use it without a capture. Entries left
    // out would become TIFF_WRITER, the enumerator with value 0.
    static constexpr role roles[kThreads] = {TIFF_WRITER, TIFF_WRITER, TIFF_WRITER, BLOCK_WRITER,
                                             BLOCK_WRITER, PCX_WRITER,  PCX_WRITER,  DCX_WRITER,
                                             DCX_WRITER,  BMP_WRITER,  APPENDER,    APPENDER,
                                             EXTRACTOR,   READER,      READER,      READER};
    auto role_of = [](int t) { return roles[t]; };
    // Must agree with the extensions spelled out in the switch below, since the final check
    // rebuilds each path from it.
    auto ext_of = [](role r) {
        return r == BLOCK_WRITER ? ".blk" : r == PCX_WRITER ? ".pcx" : r == DCX_WRITER ? ".dcx"
               : r == BMP_WRITER ? ".bmp" : ".tif";
    };
    auto name_of = [](int t, int i) {
        return "t" + std::to_string(t) + "-" + std::to_string(i);
    };
    // Six copies, made before any thread runs, so that each append has a file of its own.
    for (int t = 0; t < kThreads; t++)
        if (role_of(t) == APPENDER)
            for (int i = 0; i < 3; i++) std::filesystem::copy_file(base, dir_.file(name_of(t, i) + ".tif"));
    constexpr int kFilesEach = 3;
    std::vector<std::string> problems(kThreads);
    std::barrier start(kThreads);
    auto work = [&](int t) {
        start.arrive_and_wait();
        for (int i = 0; i < kFilesEach; i++) {
            std::string name = name_of(t, i);
            run_result r;
            switch (role_of(t)) {
            case TIFF_WRITER: r = write_tiff(dir_.file(name + ".tif"), kTiffPages); break;
            case BLOCK_WRITER: r = write_block(dir_.file(name + ".blk"), kBlockPages); break;
            case PCX_WRITER: r = write_raster(dir_.file(name + ".pcx"), LUM_FORMAT_PCX, 1); break;
            case DCX_WRITER: r = write_raster(dir_.file(name + ".dcx"), LUM_FORMAT_DCX, kDcxPages); break;
            case BMP_WRITER: r = write_raster(dir_.file(name + ".bmp"), LUM_FORMAT_BMP, 1); break;
            case APPENDER: r = append_tiff(dir_.file(name + ".tif"), 3, 2); break;
            case EXTRACTOR:
                errno = 0;
                if (lumxtrct(base.c_str(), dir_.file(name + ".tif").c_str(), 2) != 0) {
                    r.call = "lumxtrct";
                    r.code = errno;
                }
                break;
            case READER:
                for (int j = 0; j < 4; j++) {
                    const known_file &k = files[size_t(t + i + j) % files.size()];
                    int32_t format = 0, pages = 0;
                    int d = lumopen(k.path.c_str(), LUM_OPEN_READ, &format, &pages);
                    // A full table counts as a problem here, unlike in the first test: readers and
                    // writing helpers hold one descriptor each at a time.
                    if (d <= 0) {
                        r.call = "lumopen";
                        r.code = d < 0 ? open_code(d) : 0;
                        // Leaves only the loop over j; the break after the loop ends the case.
                        break;
                    }
                    std::string wrong = read_and_compare(d, k, format, pages);
                    lumclose(d);
                    if (!wrong.empty()) r.call = wrong;
                }
                break;
            }
            // A problem does not stop the thread; it goes on with its remaining files.
            if (!r.call.empty() && problems[size_t(t)].empty())
                problems[size_t(t)] = r.call + " " + std::to_string(r.code);
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; t++) pool.emplace_back(work, t);
    for (auto &th : pool) th.join();
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(problems[size_t(t)], "") << "thread " << t;
    unsigned checked = 0;
    for (int t = 0; t < kThreads; t++) {
        if (role_of(t) == READER) continue;
        for (int i = 0; i < kFilesEach; i++) {
            role r = role_of(t);
            std::string path = dir_.file(name_of(t, i) + ext_of(r));
            const bytes &want = r == TIFF_WRITER ? tiff_bytes
                                : r == BLOCK_WRITER ? block_bytes
                                : r == PCX_WRITER ? pcx_bytes
                                : r == DCX_WRITER ? dcx_bytes
                                : r == BMP_WRITER ? bmp_bytes
                                : r == APPENDER ? appended_bytes
                                                : extracted_bytes;
            EXPECT_TRUE(slurp(path) == want) << path << " differs from the file made alone";
            checked++;
            // Raster files rest on the byte comparison alone; the others are also read back page
            // by page.
            if (r == PCX_WRITER || r == DCX_WRITER || r == BMP_WRITER) continue;
            // The extracted page is the source's second.
            int pages = r == BLOCK_WRITER ? check_block(path)
                        : r == EXTRACTOR
                            ? check_pages(path, LUM_FORMAT_TIFF, [](unsigned) { return tiff_page(1).data(); })
                            : check_tiff(path);
            EXPECT_EQ(pages, r == TIFF_WRITER ? int(kTiffPages) : r == BLOCK_WRITER ? int(kBlockPages)
                             : r == APPENDER ? 5 : 1);
        }
    }
    // Thirteen threads that are not readers, three files each. A change to the roles or to
    // kFilesEach changes this number.
    EXPECT_EQ(checked, 39u);
}

}  // namespace
