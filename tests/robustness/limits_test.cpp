// The library at its limits: a full descriptor table and a full memory
// table, each failing with its code and recovering; files of 65,535 and
// 65,536 pages in each shape; positions past 2 GiB; and counts in headers
// far larger than the file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "robustness/temp_fixture.h"
#include "platform/io.h"
#include "platform/mem.h"
#include "robustness/robust_files.h"
#include "tiff/tiff_fixture.h"

namespace {

using namespace robust;
using tiff_test::ent;
using tiff_test::tiff_file;
namespace fs = std::filesystem;

class Limits : public robust::TempFrameTest {
protected:
    void TearDown() override {
        for (void *p : held_) lum::mem_free(p);
        held_.clear();
        TempFrameTest::TearDown();
    }
    // Takes tracked blocks until only `left` entries of the table are free.
    void fill_memory_table(uint32_t left) {
        while (lum::mem_live_count() + left < lum::MEM_TABLE_SIZE) {
            void *p = lum::mem_alloc(1, 1);
            ASSERT_NE(p, nullptr);
            held_.push_back(p);
        }
    }
    void release_memory_table() {
        for (void *p : held_) lum::mem_free(p);
        held_.clear();
    }
    // lumopen for reading: descriptor, or the code of the failure (negative).
    static int open_read(const std::string &path, int32_t *pages = nullptr, int32_t *format = nullptr) {
        int32_t f = 0, n = 0;
        errno = 0;
        int d = lumopen(path.c_str(), LUM_OPEN_READ, &f, &n);
        if (pages) *pages = n;
        if (format) *format = f;
        if (d > 0) return d;
        return -open_code(d);
    }
    std::vector<void *> held_;
};

// ---------------------------------------------------------------------------
// Descriptor table

TEST_F(Limits, DescriptorTableFullAndRecovered) {
    std::string tif = dir_.file("a.tif");
    ASSERT_EQ(write_tiff(tif, 2).call, "");
    int fds = open_fds();
    std::vector<int> open;
    for (int i = 0; i < lum::FCT_SLOTS; i++) {
        int d = open_read(tif);
        ASSERT_GT(d, 0) << "open " << i + 1;
        open.push_back(d);
    }
    // Every way into the table is refused with ENFILE, and leaves nothing.
    EXPECT_EQ(open_read(tif), -ENFILE);
    EXPECT_EQ(open_read(dir_.file("missing")), -ENFILE) << "an error descriptor needs a slot too";
    int32_t format = LUM_FORMAT_TIFF;
    errno = 0;
    std::string made = dir_.file("new.tif");
    EXPECT_EQ(lumcreat(made.c_str(), &format), -1);
    EXPECT_EQ(errno, ENFILE);
    EXPECT_FALSE(fs::exists(made)) << "lumcreat left the file it could not keep";
    EXPECT_EQ(entries_in(temp_), 0u) << "lumcreat left its work file";
    format = LUM_FORMAT_BLOCK;
    std::string made_block = dir_.file("new.blk");
    errno = 0;
    EXPECT_EQ(lumcreat(made_block.c_str(), &format), -1);
    EXPECT_EQ(errno, ENFILE);
    EXPECT_FALSE(fs::exists(made_block));
    EXPECT_EQ(open_fds(), fds + lum::FCT_SLOTS) << "a refused call kept a file open";
    EXPECT_EQ(lumxtrct(tif.c_str(), dir_.file("x.tif").c_str(), 1), -1);
    EXPECT_EQ(errno, ENFILE);
    EXPECT_FALSE(fs::exists(dir_.file("x.tif")));
    bytes before = slurp(tif);
    errno = 0;
    EXPECT_EQ(lumdelpgs(tif.c_str(), 1, 1), -1);
    EXPECT_EQ(errno, ENFILE);
    EXPECT_TRUE(slurp(tif) == before);
    EXPECT_EQ(entries_in(dir_.path()), 2u) << "a refused call left a file";
    // Released one at a time, each slot is taken again by the next open.
    for (int i = 0; i < lum::FCT_SLOTS; i++) {
        int d = open[size_t(i)];
        ASSERT_EQ(lumclose(d), 0);
        int again = open_read(tif);
        EXPECT_EQ(again, d) << "the freed slot is the first free one";
        EXPECT_EQ(open_read(tif), -ENFILE);
        open[size_t(i)] = again;
    }
    for (int d : open) EXPECT_EQ(lumclose(d), 0);
    EXPECT_EQ(open_fds(), fds);
    // Now creation works again under the same name.
    format = LUM_FORMAT_TIFF;
    int d = lumcreat(made.c_str(), &format);
    if (d > 0) lumclose(d);
    else ADD_FAILURE() << "lumcreat after the refusal: " << open_code(d);
}

TEST_F(Limits, ErrorDescriptorsFillTheTableUntilFetched) {
    std::string tif = dir_.file("a.tif");
    ASSERT_EQ(write_tiff(tif, 1).call, "");
    std::vector<int> failed;
    for (int i = 0; i < lum::FCT_SLOTS; i++) {
        errno = 0;
        int d = lumopen(dir_.file("missing").c_str(), LUM_OPEN_READ, nullptr, nullptr);
        // The first one is -1 too: the error descriptor of slot 1.
        ASSERT_LT(d, 0) << i;
        ASSERT_EQ(errno, ENOENT);
        failed.push_back(d);
    }
    EXPECT_EQ(open_read(tif), -ENFILE);
    // Fetching one code frees its slot for the next open.
    int32_t code = 0;
    EXPECT_EQ(lumopts(failed.back(), 0, LUM_OPT_ERROR, &code), 0);
    EXPECT_EQ(code, ENOENT);
    failed.pop_back();
    int d = open_read(tif);
    EXPECT_GT(d, 0);
    EXPECT_EQ(open_read(tif), -ENFILE);
    lumclose(d);
    for (int f : failed) {
        EXPECT_EQ(lumopts(f, 0, LUM_OPT_ERROR, &code), 0);
        EXPECT_EQ(code, ENOENT);
    }
}

// ---------------------------------------------------------------------------
// Memory table

// With only k entries of the memory table free, for every k from 0 up to
// what a run needs: reading and writing either succeed or fail with LUM_E_MEM_TABLE,
// and give back every block, descriptor and work file.
TEST_F(Limits, MemoryTableFullAtEveryStepOfReadingAndWriting) {
    std::string tif = dir_.file("a.tif"), blk = dir_.file("a.blk");
    ASSERT_EQ(write_tiff(tif, 4).call, "");
    ASSERT_EQ(write_block(blk, 3).call, "");
    struct job {
        const char *name;
        std::function<run_result()> run;
        std::function<int(const std::string &)> check;
        std::string out;
    };
    auto read_all_pages = [](const std::string &path, std::function<bytes(unsigned)> want) {
        return [path, want]() {
            run_result r;
            int32_t pages = 0;
            int d = open_file(path, LUM_OPEN_READ, r, &pages);
            if (d < 0) return r;
            for (int32_t p = 1; p <= pages; p++) {
                int code = 0;
                bytes got = read_stored(d, uint16_t(p), &code);
                if (code) {
                    r.call = "read";
                    r.code = code;
                    break;
                }
                if (got != want(unsigned(p - 1))) {
                    r.call = "wrong data";
                    break;
                }
                r.completed = unsigned(p);
            }
            if (lumclose(d) < 0 && r.call.empty()) {
                r.call = "lumclose";
                r.code = errno;
            }
            return r;
        };
    };
    std::string out_tif = dir_.file("out.tif"), out_blk = dir_.file("out.blk");
    std::string out_dcx = dir_.file("out.dcx"), out_pcx = dir_.file("out.pcx"), del_tif = dir_.file("del.tif");
    std::vector<job> jobs = {
        {"read TIFF", read_all_pages(tif, [](unsigned p) { return tiff_page(p).data(); }), nullptr, ""},
        {"read block", read_all_pages(blk, block_page), nullptr, ""},
        {"write TIFF", [&] { return write_tiff(out_tif, 3); }, check_tiff, out_tif},
        {"append TIFF", [&] { return append_tiff(out_tif, 3, 2); }, check_tiff, out_tif},
        {"write block", [&] { return write_block(out_blk, 3); }, check_block, out_blk},
        {"write DCX", [&] { return write_raster(out_dcx, LUM_FORMAT_DCX, 3); }, nullptr, out_dcx},
        {"write PCX", [&] { return write_raster(out_pcx, LUM_FORMAT_PCX, 1); }, nullptr, out_pcx},
        {"delete pages", [&] {
             run_result r;
             errno = 0;
             if (lumdelpgs(del_tif.c_str(), 2, 2) != 0) {
                 r.call = "lumdelpgs";
                 r.code = errno;
             }
             return r;
         }, nullptr, ""},
    };
    unsigned steps = 0;
    for (const job &j : jobs) {
        bool done = false;
        for (uint32_t left = 0; left < 64 && !done; left++) {
            if (std::string(j.name) == "append TIFF") {
                fs::remove(out_tif);
                ASSERT_EQ(write_tiff(out_tif, 3).call, "");
            } else if (std::string(j.name) == "delete pages") {
                fs::remove(del_tif);
                ASSERT_EQ(write_tiff(del_tif, 3).call, "");
            } else if (!j.out.empty()) {
                fs::remove(j.out);
            }
            uint32_t blocks = lum::mem_live_count();
            int fds = open_fds();
            fill_memory_table(left);
            run_result r = j.run();
            release_memory_table();
            steps++;
            SCOPED_TRACE(std::string(j.name) + " with " + std::to_string(left) + " free entries, " +
                         r.call);
            EXPECT_EQ(lum::mem_live_count(), blocks);
            EXPECT_EQ(open_fds(), fds);
            EXPECT_EQ(lum_test::slots_in_use(), slots_before_);
            EXPECT_EQ(entries_in(temp_), 0u);
            if (r.call.empty()) {
                done = true;
            } else if (r.call == "lumcreat" && r.code == LUM_E_TEMP_NAME) {
                // A TIFF file's page list that cannot be made fails creation
                // with LUM_E_TEMP_NAME.
            } else {
                EXPECT_EQ(r.code, LUM_E_MEM_TABLE);
            }
            if (j.check && fs::exists(j.out) && r.completed > 0) {
                EXPECT_GE(j.check(j.out), int(r.completed));
            }
            // A deletion that failed leaves the file as it was.
            if (std::string(j.name) == "delete pages" && !r.call.empty()) {
                EXPECT_EQ(check_tiff(del_tif), 3);
            }
            if (HasFailure()) return;
        }
        EXPECT_TRUE(done) << j.name << " never succeeded";
    }
    std::printf("[ figures  ] %u runs with the memory table nearly full\n", steps);
}

// ---------------------------------------------------------------------------
// 65,535 and 65,536 pages

// A chain of n directories of one-row bilevel pages; page k's 16-byte strip
// starts at 8 + k % 4096 in a shared pattern. With index set, the first
// directory carries PageIndex and a block listing every directory ends the
// file, counting index_count pages.
bytes chain_file(uint32_t n, bool index, uint32_t index_count = 0) {
    tiff_test::entries x(false);
    bytes b = {'I', 'I', 42, 0, 0, 0, 0, 0};
    bytes pattern = tiff_test::pattern(4096 + 16, 3);
    b.insert(b.end(), pattern.begin(), pattern.end());
    std::vector<uint32_t> dirs;
    size_t link = 4, index_field = 0;
    for (uint32_t k = 0; k < n; k++) {
        uint32_t at = uint32_t(b.size());
        dirs.push_back(at);
        for (int i = 0; i < 4; i++) b[link + size_t(i)] = uint8_t(at >> (8 * i));
        bool with_index = index && k == 0;
        x.put16(b, uint16_t(with_index ? 7 : 6));
        auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
            x.put_entry(b, tag, type, count, value);
        };
        entry(256, 4, 1, 128);
        entry(257, 4, 1, 1);
        entry(259, 3, 1, 1);
        entry(262, 3, 1, 0);
        entry(273, 4, 1, 8 + k % 4096);
        entry(279, 4, 1, 16);
        if (with_index) {
            index_field = b.size() + 8;
            entry(32934, 4, n + 4, 0);
        }
        link = b.size();
        x.put32(b, 0);
    }
    if (index) {
        while (b.size() % 4) b.push_back(0);
        uint32_t block = uint32_t(b.size());
        for (int i = 0; i < 4; i++) b[index_field + size_t(i)] = uint8_t(block >> (8 * i));
        uint32_t end = block + 16 + 4 * n;
        x.put32(b, 0x41564F4B);
        x.put32(b, 1);
        x.put32(b, index_count);
        x.put32(b, end);
        for (uint32_t d : dirs) x.put32(b, d);
    }
    return b;
}

bytes chain_page(unsigned k) {
    bytes p = tiff_test::pattern(4096 + 16, 3);
    return bytes(p.begin() + k % 4096, p.begin() + k % 4096 + 16);
}

// The last page and one in the middle read back as written.
void expect_pages_read(int d, uint32_t pages, std::function<bytes(unsigned)> want) {
    for (uint32_t p : {1u, pages / 2, pages - 1, pages}) {
        int code = 0;
        bytes got = read_stored(d, uint16_t(p), &code);
        EXPECT_EQ(code, 0) << "page " << p;
        EXPECT_TRUE(got == want(p - 1)) << "page " << p;
    }
}

TEST_F(Limits, DirectoryChainsOf65535And65536Pages) {
    for (uint32_t n : {65535u, 65536u}) {
        SCOPED_TRACE(std::to_string(n) + " directories");
        std::string path = dir_.write("chain.tif", chain_file(n, false));
        int32_t pages = 0;
        auto t0 = std::chrono::steady_clock::now();
        int d = open_read(path, &pages);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        ASSERT_GT(d, 0) << -d;
        // Page numbers are 16-bit: counting stops at the last one.
        EXPECT_EQ(pages, 65535);
        expect_pages_read(d, 65535, chain_page);
        EXPECT_EQ(lumclose(d), 0);
        std::printf("[ figures  ] open of a chain of %u directories: %.0f ms\n", n, ms);
        // Opened for update, the chain takes no page more: no number names
        // one, and the last one there is stored already. Closing changes
        // nothing.
        bytes before = slurp(path);
        int32_t format = 0;
        d = lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, &format, &pages);
        ASSERT_GT(d, 0);
        EXPECT_EQ(pages, 65535);
        image_info info = tiff_page(0).info();
        errno = 0;
        EXPECT_EQ(lumputi(d, 0, &info, nullptr), -1);
        EXPECT_EQ(errno, EINVAL);
        info = tiff_page(0).info();
        errno = 0;
        EXPECT_EQ(lumputi(d, 65535, &info, nullptr), -1);
        EXPECT_EQ(errno, LUM_E_PAGE_AGAIN);
        EXPECT_EQ(lumclose(d), 0);
        EXPECT_TRUE(slurp(path) == before);
        fs::remove(path);
    }
}

TEST_F(Limits, PageIndexOf65535PagesWrittenByTheLibrary) {
    std::string path = dir_.file("big.tif");
    int32_t format = LUM_FORMAT_TIFF;
    int d = lumcreat(path.c_str(), &format);
    ASSERT_GT(d, 0);
    // Small pages, as many as page numbers reach.
    auto page = [](unsigned k) {
        bytes b(4);
        for (int i = 0; i < 4; i++) b[size_t(i)] = uint8_t(k >> (8 * i));
        return b;
    };
    image_info info = tiff_page(0).info();
    info.width = 4;
    info.height = 1;
    info.rows_per_strip = 1;
    auto t0 = std::chrono::steady_clock::now();
    for (unsigned k = 0; k < 65535; k++) {
        image_info i = info;
        bytes data = page(k);
        ASSERT_EQ(lumputi(d, uint16_t(k + 1), &i, nullptr), 0) << "page " << k + 1 << " " << errno;
        ASSERT_EQ(lumwrite(d, data.data(), 4, uint16_t(k + 1), 1), 4) << "page " << k + 1;
    }
    // There is no page number for one more.
    image_info more = info;
    errno = 0;
    EXPECT_EQ(lumputi(d, 0, &more, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(lumclose(d), 0) << errno;
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("[ figures  ] 65535 pages written in %.0f ms\n", ms);

    int32_t pages = 0;
    uint32_t reads = lum::io_call_count(lum::IO_FAULT_READ);
    d = open_read(path, &pages);
    reads = lum::io_call_count(lum::IO_FAULT_READ) - reads;
    ASSERT_GT(d, 0) << -d;
    EXPECT_EQ(pages, 65535);
    EXPECT_LT(reads, 10u) << "the index, not the chain, gave the count";
    expect_pages_read(d, 65535, page);
    EXPECT_EQ(lumclose(d), 0);

    // Opened for update, the full file takes no further page, and stays as
    // it was.
    bytes before = slurp(path);
    d = lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, &format, &pages);
    ASSERT_GT(d, 0);
    EXPECT_EQ(pages, 65535);
    more = info;
    errno = 0;
    EXPECT_EQ(lumputi(d, 0, &more, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(lumclose(d), 0);
    EXPECT_TRUE(slurp(path) == before);
}

TEST_F(Limits, PageIndexCountingMoreThan65535Pages) {
    for (uint32_t n : {65535u, 65536u}) {
        SCOPED_TRACE(std::to_string(n) + " pages in the index");
        std::string path = dir_.write("indexed.tif", chain_file(n, true, n));
        int32_t pages = 0;
        int d = open_read(path, &pages);
        ASSERT_GT(d, 0) << -d;
        EXPECT_EQ(pages, 65535);
        expect_pages_read(d, 65535, chain_page);
        EXPECT_EQ(lumclose(d), 0);
        fs::remove(path);
    }
}

// A page-table file: 16 streams, page k's entry naming stream k % 16, in
// chunks of ten entries.
bytes page_table_file(uint32_t pages, uint32_t *table_pos = nullptr) {
    tiff_test::entries x(false);
    bytes b;
    size_t table_field = 0;
    std::vector<uint32_t> heads;
    for (uint32_t s = 0; s < 16; s++) {
        while (b.size() % 4) b.push_back(0);
        uint32_t base = uint32_t(b.size());
        heads.push_back(base);
        bytes h = {'I', 'I', 42, 0, 8 + 16, 0, 0, 0};
        b.insert(b.end(), h.begin(), h.end());
        bytes data = chain_page(s);
        b.insert(b.end(), data.begin(), data.end());
        bool first = s == 0;
        x.put16(b, uint16_t(first ? 7 : 6));
        auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
            x.put_entry(b, tag, type, count, value);
        };
        entry(256, 4, 1, 128);
        entry(257, 4, 1, 1);
        entry(259, 3, 1, 1);
        entry(262, 3, 1, 0);
        entry(273, 4, 1, 8);  // counted from the stream's own header
        entry(279, 4, 1, 16);
        if (first) {
            table_field = b.size() + 8;
            entry(32935, 4, 1, 0);
        }
        x.put32(b, 0);
    }
    std::vector<std::pair<uint32_t, uint32_t>> chunks;
    for (uint32_t k = 0; k < pages; k += 10) {
        uint32_t n = std::min(10u, pages - k);
        chunks.push_back({uint32_t(b.size()), n});
        for (uint32_t i = k; i < k + n; i++) {
            x.put32(b, heads[i % 16]);
            x.put32(b, 64);
        }
    }
    uint32_t table = uint32_t(b.size());
    x.put32(b, 1);
    b.insert(b.end(), 28, 0);
    x.put32(b, 0);
    x.put32(b, pages);
    x.put32(b, uint32_t(chunks.size()));
    x.put32(b, 32);
    x.put32(b, 0);
    for (auto [pos, n] : chunks) {
        x.put32(b, pos);
        x.put32(b, n);
    }
    for (int i = 0; i < 4; i++) b[table_field + size_t(i)] = uint8_t(table >> (8 * i));
    if (table_pos) *table_pos = table;
    return b;
}

TEST_F(Limits, PageTablesOf65535And65536Pages) {
    std::string path = dir_.write("table.tif", page_table_file(65535));
    int32_t pages = 0;
    int d = open_read(path, &pages);
    ASSERT_GT(d, 0) << -d;
    EXPECT_EQ(pages, 65535);
    expect_pages_read(d, 65535, [](unsigned k) { return chain_page(k % 16); });
    EXPECT_EQ(lumclose(d), 0);

    // One more page than page numbers reach: refused with LUM_E_PAGE_TABLE_COUNT, keeping
    // nothing.
    path = dir_.write("table2.tif", page_table_file(65536));
    int fds = open_fds();
    EXPECT_EQ(open_read(path), -LUM_E_PAGE_TABLE_COUNT);
    EXPECT_EQ(open_fds(), fds);
}

// ---------------------------------------------------------------------------
// Positions past 2 GiB

// Positions are 64-bit inside, so 2 GiB and just below 4 GiB are ordinary
// positions: in a small file they lie past its end, and each is refused by
// the rule for that place without a read there.
TEST_F(Limits, PositionsPast2GiBAreRefusedWithoutReading) {
  for (uint32_t far : {0x80000000u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(far);
    tiff_test::entries x(false);
    struct place {
        const char *name;
        std::function<bytes()> make;
        int open_code;  // what lumopen fails with, else 0: lumread of page 1 fails
    };
    auto put_far = [&](bytes &b, size_t i) {
        for (int k = 0; k < 4; k++) b[i + k] = uint8_t(far >> (8 * k));
    };
    auto page_with = [&](uint32_t offset, bool index_tag, uint32_t index_value) {
        tiff_file f(false);
        uint32_t data = f.blob(tiff_test::pattern(16, 1));
        auto v = tiff_test::page_entries(f, 128, 1, {offset ? offset : data}, {16});
        if (index_tag) v.push_back(f.raw(32934, 4, 5, index_value));
        f.dir(v);
        return f.data();
    };
    std::vector<place> places = {
        {"first directory", [&] {
             bytes b = page_with(0, false, 0);
             put_far(b, 4);
             return b;
         }, LUM_E_IFD_ENTRIES},
        {"strip", [&] { return page_with(far, false, 0); }, 0},
        {"page index block", [&] {
             tiff_file f(false);
             uint32_t data = f.blob(tiff_test::pattern(16, 1));
             auto v = tiff_test::page_entries(f, 128, 1, {data}, {16});
             v.push_back(f.raw(32934, 4, 6, far));
             f.dir(v);
             f.dir(tiff_test::page_entries(f, 128, 1, {data}, {16}));
             return f.data();
         }, LUM_E_UNSUPPORTED_IMAGE},
        {"page table", [&] {
             bytes b = page_table_file(20);
             // The first stream's PageTable entry is the last of its directory.
             tiff_file probe(false);
             uint32_t pos = 0;
             page_table_file(20, &pos);
             for (size_t i = 0; i + 4 <= b.size(); i++)
                 if (b[i] == uint8_t(pos) && b[i + 1] == uint8_t(pos >> 8) &&
                     b[i + 2] == uint8_t(pos >> 16) && b[i + 3] == uint8_t(pos >> 24) && i < 200) {
                     put_far(b, i);
                     break;
                 }
             return b;
         }, LUM_E_UNSUPPORTED_IMAGE},
    };
    for (const place &p : places) {
        SCOPED_TRACE(p.name);
        std::string path = dir_.write("far.tif", p.make());
        uint32_t reads = lum::io_call_count(lum::IO_FAULT_READ);
        if (p.open_code) {
            EXPECT_EQ(open_read(path), -p.open_code);
        } else {
            int d = open_read(path);
            ASSERT_GT(d, 0) << -d;
            image_info info{};
            size_info sizes{};
            // A strip that lies past the file's end holds nothing: there is
            // nothing to read, and a read of it is refused.
            ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0) << errno;
            EXPECT_EQ(sizes.stored_bytes, 0u);
            uint32_t before = lum::io_call_count(lum::IO_FAULT_READ);
            bytes buf(16);
            int32_t remaining = 0;
            errno = 0;
            EXPECT_EQ(lumread(d, buf.data(), 0, 16, &remaining, 1), -1);
            EXPECT_EQ(errno, LUM_E_BYTE_COUNT);
            EXPECT_EQ(lum::io_call_count(lum::IO_FAULT_READ), before) << "the far strip was read";
            lumclose(d);
        }
        reads = lum::io_call_count(lum::IO_FAULT_READ) - reads;
        std::printf("[ figures  ] %s at 0x%08X: %u reads in all\n", p.name, far, reads);
    }
  }

    // A block file whose directory continues at block 0x80000 (2 GiB), with
    // a page count that needs the continuation.
    std::string blk = dir_.file("far.blk");
    ASSERT_EQ(write_block(blk, 2).call, "");
    bytes b = slurp(blk);
    blk_test::put16(b, 8, 128);
    blk_test::put32(b, 0x404, 0x80000);
    blk_test::write_bytes(blk, b);
    // The block format measures every block number against the file first.
    uint32_t reads = lum::io_call_count(lum::IO_FAULT_READ);
    EXPECT_EQ(open_read(blk), -LUM_E_BLOCK_DAMAGED);
    reads = lum::io_call_count(lum::IO_FAULT_READ) - reads;
    std::printf("[ figures  ] block continuation at 2 GiB: %u reads in all\n", reads);
}

// ---------------------------------------------------------------------------
// Counts larger than the file

// Runs the call in a child whose address space allows little more than it
// has: an allocation sized by a count from the file makes it fail or die.
// The code the call ended with, or -1 when the child did not end normally.
int in_small_address_space(const std::function<int()> &call) {
    std::fflush(nullptr);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
#ifndef __SANITIZE_ADDRESS__
        rlimit r{};
        getrlimit(RLIMIT_AS, &r);
        // Room for ordinary work: 256 MiB above what is mapped now.
        FILE *f = std::fopen("/proc/self/statm", "r");
        unsigned long pages_now = 0;
        if (f && std::fscanf(f, "%lu", &pages_now) == 1) {
            r.rlim_cur = rlim_t(pages_now) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
            setrlimit(RLIMIT_AS, &r);
        }
        if (f) std::fclose(f);
#endif
        int code = call();
        std::fflush(nullptr);
        _exit(write(pipe_fds[1], &code, sizeof code) == sizeof code ? 0 : 1);
    }
    close(pipe_fds[1]);
    int code = -1;
    if (read(pipe_fds[0], &code, sizeof code) != sizeof code) code = -1;
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? code : -1;
}

TEST_F(Limits, HugeCountsInATinyFile) {
    tiff_test::entries x(false);
    auto page = [&](std::vector<ent> changes) {
        tiff_file f(false);
        uint32_t data = f.blob(tiff_test::pattern(16, 1));
        auto v = tiff_test::page_entries(f, 128, 1, {data}, {16});
        tiff_test::set_entries(v, changes);
        f.dir(v);
        return f.data();
    };
    struct hostile {
        const char *name;
        bytes file;
        int code;     // of describing and reading page 1
        int extract;  // of extracting it
    };
    constexpr int bad = LUM_E_UNSUPPORTED_IMAGE;
    std::vector<hostile> cases = {
        {"strip offsets count 2^32-1", page({x.raw(273, 4, 0xFFFFFFFFu, 8)}), bad, bad},
        {"strip offsets count 2^30-1", page({x.raw(273, 4, 0x3FFFFFFFu, 8)}), bad, bad},
        {"strip byte counts count 2^30-1", page({x.raw(279, 4, 0x3FFFFFFFu, 8)}), bad, bad},
        {"both counts 2^29", page({x.raw(273, 4, 0x20000000u, 8), x.raw(279, 4, 0x20000000u, 8)}), bad, bad},
        // A colour map whose size does not fit 32 bits is left out.
        {"colour map count 2^32-1", page({x.sh(262, 3), x.raw(320, 3, 0xFFFFFFFFu, 8)}), 0, 0},
        // The length is the caller's to allocate; extraction refuses a text
        // longer than the file that holds it.
        {"text count 2^32-1", page({x.raw(270, 2, 0xFFFFFFFFu, 8)}), 0, LUM_E_BYTE_COUNT},
        {"JPEG tables count 2^30", page({x.sh(259, 6), x.raw(519, 4, 0x40000000u, 8)}), bad, bad},
    };
    for (hostile &h : cases) {
        SCOPED_TRACE(h.name);
        std::string path = dir_.write("huge.tif", h.file);
        int result = in_small_address_space([&] {
            int32_t pages = 0;
            int d = open_read(path, &pages);
            if (d < 0) return -d;
            image_info info{};
            size_info sizes{};
            text_field_table texts{};
            info.text_fields = &texts;
            errno = 0;
            int code = lumgeti(d, 1, &info, &sizes) == 0 ? 0 : errno;
            if (code == 0)
                std::printf("[ figures  ] described: stored %u, colour map %u bytes, description %u bytes\n",
                            sizes.stored_bytes, info.colour.palette.colormap_bytes,
                            texts.fields[1].length);
            if (code == 0) {
                bytes buf(16);
                int32_t remaining = 0;
                if (lumread(d, buf.data(), 0, 16, &remaining, 1) < 0) code = errno;
            }
            lumclose(d);
            return code;
        });
        std::printf("[ figures  ] %s: code %d\n", h.name, result);
        EXPECT_NE(result, -1) << "the call died";
        EXPECT_EQ(result, h.code);
        // Extraction sizes its buffers from the description.
        std::string out = dir_.file("out.tif");
        int extracted = in_small_address_space([&] {
            errno = 0;
            return lumxtrct(path.c_str(), out.c_str(), 1) == 0 ? 0 : errno;
        });
        std::printf("[ figures  ] %s: extraction code %d\n", h.name, extracted);
        EXPECT_NE(extracted, -1) << "extraction died";
        EXPECT_EQ(extracted, h.extract);
        fs::remove(out);
    }
}

// Headers of the other formats that claim far more than their few bytes.
TEST_F(Limits, HugeHeadersOfTheOtherFormats) {
    auto le16 = [](bytes &b, size_t at, uint32_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    auto le32 = [&](bytes &b, size_t at, uint32_t v) {
        le16(b, at, v & 0xFFFF);
        le16(b, at + 2, v >> 16);
    };
    struct hostile {
        const char *name;
        bytes file;
        int code;
    };
    std::vector<hostile> cases;
    {
        // BMP of 2^31-1 x 2^31-1 pixels at 24 bits, 64 bytes long.
        bytes b(64, 0);
        b[0] = 'B', b[1] = 'M';
        le32(b, 2, 64);
        le32(b, 10, 54);
        le32(b, 14, 40);
        le32(b, 18, 0x7FFFFFFF);
        le32(b, 22, 0x7FFFFFFF);
        le16(b, 26, 1);
        le16(b, 28, 24);
        // What is stored is what the file holds: described and read.
        cases.push_back({"BMP 2^31-1 square", b, 0});
        // And a colour table of 2^32-1 entries.
        le32(b, 18, 8);
        le32(b, 22, 8);
        le16(b, 28, 8);
        le32(b, 46, 0xFFFFFFFF);
        cases.push_back({"BMP colour table 2^32-1", b, LUM_E_UNSUPPORTED_IMAGE});
    }
    {
        // PCX of 65536 x 65536 pixels, three planes of 65535 bytes a line.
        bytes b(200, 0);
        b[0] = 0x0A, b[1] = 5, b[2] = 1, b[3] = 8;
        le16(b, 8, 0xFFFF);
        le16(b, 10, 0xFFFF);
        b[65] = 3;
        le16(b, 66, 0xFFFF);
        cases.push_back({"PCX 65536 square", b, 0});
    }
    {
        // DCX whose 1024 pages all lie beyond its end.
        bytes b(4100, 0);
        le32(b, 0, 987654321);
        for (uint32_t k = 0; k < 1024; k++) le32(b, 4 + 4 * k, 0x10000000 + k);
        cases.push_back({"DCX 1024 pages past the end", b, LUM_E_BYTE_COUNT});
    }
    {
        // TGA with a colour map of 65535 entries of 32 bits and 65535 square.
        bytes b(40, 0);
        b[0] = 255;
        b[1] = 1;
        b[2] = 1;
        le16(b, 5, 0xFFFF);
        b[7] = 32;
        le16(b, 12, 0xFFFF);
        le16(b, 14, 0xFFFF);
        b[16] = 8;
        cases.push_back({"TGA colour map 65535", b, LUM_E_BYTE_COUNT});
    }
    {
        // GIF of 65535 square with a global table and nothing after it.
        bytes b = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0xF7, 0, 0};
        b.resize(40, 0);
        cases.push_back({"GIF 65535 square", b, LUM_E_BYTE_COUNT});
    }
    {
        // A block file whose header counts 65535 pages in 4096 bytes.
        bytes b(4096, 0);
        blk_test::put16(b, 0, 0x8045);
        blk_test::put16(b, 8, 0xFFFF);
        blk_test::put16(b, 0x400, 127);
        blk_test::put16(b, 0x402, 127);
        for (uint32_t k = 0; k < 127; k++) blk_test::put32(b, 0x408 + 8 * k, 0xFFFFFF);
        cases.push_back({"block 65535 pages", b, LUM_E_BLOCK_DAMAGED});
    }
    for (hostile &h : cases) {
        SCOPED_TRACE(h.name);
        std::string path = dir_.write("huge.bin", h.file);
        int result = in_small_address_space([&] {
            int32_t pages = 0;
            int d = open_read(path, &pages);
            if (d < 0) return -d;
            int code = 0;
            for (int32_t p = 1; p <= std::min(pages, 3) && code == 0; p++) {
                image_info info{};
                size_info sizes{};
                errno = 0;
                if (lumgeti(d, uint16_t(p), &info, &sizes) != 0) {
                    code = errno;
                    break;
                }
                bytes buf(64);
                int32_t remaining = 0;
                uint32_t want = std::min<uint32_t>(sizes.stored_bytes, 64);
                if (want && lumread(d, buf.data(), 0, want, &remaining, uint16_t(p)) < 0) code = errno;
            }
            lumclose(d);
            return code;
        });
        std::printf("[ figures  ] %s: code %d\n", h.name, result);
        EXPECT_NE(result, -1) << "the call died";
        EXPECT_EQ(result, h.code);
    }
}

}  // namespace
