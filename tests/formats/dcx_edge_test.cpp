// DCX: table offsets outside the file, and the table entry of a page
// written only once the page is whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <ostream>

#include <unistd.h>

#include "frame/fct.h"
#include "platform/io.h"
#include "formats/raster_edges.h"

namespace raster_test {
namespace {

// DCX tables whose offsets do not fit the file: the page is refused, the
// others are still read.
TEST_F(RasterTest, DcxOffsetsOutsideTheFile) {
    bytes f = {0xB1, 0x68, 0xDE, 0x3A};
    for (uint32_t o : {4100u, 999999u, 4150u, 4160u}) f.insert(f.end(), {uint8_t(o), uint8_t(o >> 8), uint8_t(o >> 16), uint8_t(o >> 24)});
    f.resize(4100, 0);
    bytes page(200, 0);
    page[0] = 0x0A, page[1] = 5, page[2] = 1, page[3] = 1, page[65] = 1, page[66] = 1;
    f.insert(f.end(), page.begin(), page.end());
    const std::string path = dir_.write("o.dcx", f);
    int32_t format = 0, pages = 0;
    int d = lumopen(path.c_str(), 0, &format, &pages);
    ASSERT_GT(d, 0);
    EXPECT_EQ(pages, 4);
    image_info info{};
    size_info sizes{};
    // Page 1 ends where page 2 would start, beyond the file: at the file's end.
    ASSERT_EQ(lumgeti(d, 1, &info, &sizes), 0);
    EXPECT_EQ(sizes.stored_bytes, 72u);
    EXPECT_EQ(info.compression_param.value, 4228u);
    errno = 0;
    EXPECT_EQ(lumgeti(d, 2, &info, &sizes), -1);
    EXPECT_EQ(errno, LUM_E_BYTE_COUNT);
    // Page 3 ends where page 4 starts, before its own data would; page 4,
    // the last, runs to the file's end.
    errno = 0;
    EXPECT_EQ(lumgeti(d, 3, &info, &sizes), -1);
    EXPECT_EQ(errno, LUM_E_BYTE_COUNT);
    ASSERT_EQ(lumgeti(d, 4, &info, &sizes), 0);
    EXPECT_EQ(sizes.stored_bytes, f.size() - 4288);
    EXPECT_EQ(lumclose(d), 0);
}

// The last page ends where its own data ends (a crash can leave the next
// page's first bytes after it), but only when its codes end exactly at its
// rows and what follows is no part of it; otherwise at the end of the file.
TEST_F(RasterTest, DcxLastPageEndsWithItsOwnData) {
    const bytes next = {0x0A, 0x05, 0x01, 0x01, 0, 0};  // a page under way
    auto trailer = [](uint8_t mark) {
        bytes t(769, 0x33);
        t[0] = mark;
        return t;
    };
    auto cat = [](std::initializer_list<bytes> parts) {
        bytes out;
        for (const bytes &b : parts) out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    struct end_case {
        const char *name;
        uint8_t version, bits;  // 8 x 4 pixels, one plane
        bytes data;
        uint32_t stored;
    };
    const bytes rows8 = {0xE0, 0x11};  // 32 bytes: 8-bit rows of 8
    const end_case cases[] = {
        {"bilevel rows, then another page's start", 5, 1, cat({{0xC4, 0x00}, next}), 2},
        {"rows in literals, then a byte", 5, 1, {0x01, 0x02, 0x03, 0x04, 0x0A}, 4},
        {"rows, then zeros", 5, 1, {0xC4, 0x00, 0, 0, 0}, 2},
        {"rows exactly", 5, 1, {0xC3, 0x00, 0x07}, 3},
        {"rows cut short", 5, 1, {0xC2, 0xFF}, 2},
        {"a run code last", 5, 1, {0xC2, 0xFF, 0xC5}, 3},
        {"a run carrying past the rows", 5, 1, cat({{0xC5, 0x00}, next}), 8},
        {"a trailer another tool put after bilevel rows", 5, 1, cat({{0xC4, 0x00}, trailer(0x0C)}), 771},
        {"256 colours, trailer, another page's start", 5, 8, cat({rows8, trailer(0x0C), next}), 771},
        {"256 colours, trailer exactly", 5, 8, cat({rows8, trailer(0x0C)}), 771},
        {"256 colours, no mark after the rows", 5, 8, cat({rows8, trailer(0x0D), next}), 777},
        {"256 colours, too little after the rows", 5, 8, cat({rows8, next}), 8},
        {"256 colours of version 3", 3, 8, cat({rows8, trailer(0x0C), next}), 777},
    };
    for (const end_case &c : cases) {
        SCOPED_TRACE(c.name);
        bytes f = {0xB1, 0x68, 0xDE, 0x3A, 0x04, 0x10, 0, 0};
        f.resize(4100, 0);
        bytes header(128, 0);
        const uint8_t bpl = c.bits == 8 ? 8 : 1;
        header[0] = 0x0A, header[1] = c.version, header[2] = 1, header[3] = c.bits, header[8] = 7, header[10] = 3;
        header[65] = 1, header[66] = bpl;
        f.insert(f.end(), header.begin(), header.end());
        f.insert(f.end(), c.data.begin(), c.data.end());
        const std::string path = dir_.write("end.dcx", f);
        int32_t format = 0, pages = 0;
        int d = lumopen(path.c_str(), 0, &format, &pages);
        ASSERT_GT(d, 0);
        ASSERT_EQ(pages, 1);
        image_info info{};
        size_info sizes{};
        const int got = lumgeti(d, 1, &info, &sizes);
        if (c.bits == 8 && c.stored < 769) {
            // No room for a palette: refused as before.
            EXPECT_EQ(got, -1);
            EXPECT_EQ(errno, LUM_E_BYTE_COUNT);
        } else {
            ASSERT_EQ(got, 0);
            EXPECT_EQ(sizes.stored_bytes, c.stored);
        }
        if (c.bits == 8 && got == 0) {
            // The palette comes from the bytes the page ends with.
            bytes pal(768);
            info.colour.palette.colormap_buf = reinterpret_cast<uint16_t *>(pal.data());
            ASSERT_EQ(lumgtdata(d, &info), 0);
            const size_t at = 4100 + 128 + c.stored - 768;
            EXPECT_TRUE(std::equal(pal.begin(), pal.end(), f.begin() + at));
        }
        EXPECT_EQ(lumclose(d), 0);
    }
}

// A DCX page's entry goes into the table only when the page is whole: after
// its last call, or, for a page whose last call never comes, before the next
// page begins and at lumclose. A page whose writing fails is cut away.
class DcxTable : public RasterEdges {
protected:
    void SetUp() override {
        RasterEdges::SetUp();
        for (size_t i = 0; i < pal8_.size(); i++) pal8_[i] = uint8_t(255 - i * 3);
        for (size_t i = 0; i < pal4_.size(); i++) pal4_[i] = uint8_t(i * 5);
    }
    void TearDown() override {
        lum::io_fail_nth(0, 0, 0);
        RasterEdges::TearDown();
    }

    struct dcx_page {
        uint32_t bits, width, height;
        std::vector<uint32_t> calls;  // rows per lumwrite call
        bool finished = true;         // the last call carries the last flag
    };
    struct outcome {
        std::string call;  // empty: every call succeeded
        int code = 0;
        bool operator==(const outcome &) const = default;
        friend std::ostream &operator<<(std::ostream &o, const outcome &r) {
            return o << (r.call.empty() ? "success" : r.call) << " (" << r.code << ")";
        }
    };

    // Source rows as the writer's caller lays them out: runs, bytes with
    // both top bits set, and a pattern of the page's own.
    static bytes rows_of(uint32_t source_row, uint32_t first, uint32_t n, uint16_t number) {
        bytes b(size_t(n) * source_row);
        for (uint32_t r = 0; r < n; r++)
            for (uint32_t x = 0; x < source_row; x++)
                b[size_t(r) * source_row + x] = x < source_row / 3 ? uint8_t(0xC0 + number) : uint8_t(x * 7 + (first + r) * 13 + number);
        return b;
    }
    static uint32_t source_row(const dcx_page &p, uint32_t bpl) {
        return p.bits == 24 ? 3 * p.width : p.bits == 4 ? std::max((p.width + 1) / 2, bpl) : bpl;
    }
    uint16_t *palette(uint32_t bits) {
        return reinterpret_cast<uint16_t *>(bits == 8 ? pal8_.data() : bits == 4 ? pal4_.data() : nullptr);
    }

    // lumputi and the page's calls up to the first that fails. from_call
    // skips lumputi and the calls before it (0: none skipped).
    outcome put(int d, uint16_t number, const dcx_page &p, size_t from_call = 0) {
        image_info info = page(p.width, p.height, p.bits, palette(p.bits));
        if (from_call == 0) {
            errno = 0;
            if (lumputi(d, number, &info, nullptr) != 0) return {"lumputi", errno};
            bpl_ = info.aux_flags & 0xFFFF;
        }
        const uint32_t src = source_row(p, bpl_);
        uint32_t y = 0;
        for (size_t k = 0; k < p.calls.size(); k++) {
            const uint32_t n = p.calls[k];
            if (k + 1 >= from_call) {
                const bytes data = rows_of(src, y, n, number);
                const bool last = p.finished && k + 1 == p.calls.size();
                errno = 0;
                if (lumwrite(d, data.data(), n * bpl_, number, last ? 1 : 0) < 0)
                    return {"lumwrite " + std::to_string(k + 1), errno};
            }
            y += n;
        }
        return {};
    }

    static uint32_t entry(const bytes &file, uint32_t k) {
        const size_t at = 4 + 4 * size_t(k);
        if (file.size() < at + 4) return 0;
        return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | uint32_t(file[at + 3]) << 24;
    }
    // Every page's stored data as the library reads the file back.
    static std::vector<bytes> stored_pages(const std::string &path) {
        std::vector<bytes> out;
        int32_t format = 0, pages = 0;
        int d = lumopen(path.c_str(), 0, &format, &pages);
        EXPECT_GT(d, 0) << path;
        if (d <= 0) return out;
        EXPECT_EQ(format, LUM_FORMAT_DCX);
        for (int32_t p = 1; p <= pages; p++) {
            image_info info{};
            size_info sizes{};
            EXPECT_EQ(lumgeti(d, uint16_t(p), &info, &sizes), 0) << "page " << p;
            out.push_back(read_stored(d, uint16_t(p), sizes.stored_bytes));
        }
        EXPECT_EQ(lumclose(d), 0);
        return out;
    }

    bytes pal8_ = bytes(768), pal4_ = bytes(48);
    uint32_t bpl_ = 0;
};

TEST_F(DcxTable, EntryIsWrittenByThePagesLastCall) {
    const std::string path = dir_.file("last.dcx");
    int d = create("last.dcx", LUM_FORMAT_DCX);
    const dcx_page two{8, 20, 3, {3}};
    image_info info = page(16, 4, 1);
    ASSERT_EQ(lumputi(d, 1, &info, nullptr), 0);
    EXPECT_EQ(info.compression_param.value, 4100u + 128);
    bytes file = lum_test::read_all(path);
    ASSERT_EQ(file.size(), 4100u + 128);
    EXPECT_EQ(entry(file, 0), 0u) << "listed before its rows are in";
    const bytes rows = {0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(lumwrite(d, rows.data(), 4, 1, 0), 4);
    EXPECT_EQ(entry(lum_test::read_all(path), 0), 0u) << "listed before its last call";
    ASSERT_EQ(lumwrite(d, rows.data(), 4, 1, 1), 4);
    file = lum_test::read_all(path);
    EXPECT_EQ(entry(file, 0), 4100u);
    EXPECT_EQ(entry(file, 1), 0u);
    ASSERT_EQ(file.size(), 4100u + 128 + 8);
    // The page is whole and listed: more rows would change a listed page.
    errno = 0;
    EXPECT_EQ(lumwrite(d, rows.data(), 4, 1, 1), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_STATE);
    EXPECT_EQ(lum_test::read_all(path), file);

    // A 256-colour page: listed only after its palette trailer.
    ASSERT_EQ(put(d, 2, two), outcome{});
    file = lum_test::read_all(path);
    EXPECT_EQ(entry(file, 1), 4100u + 128 + 8);
    EXPECT_EQ(entry(file, 2), 0u);
    ASSERT_GE(file.size(), 769u);
    EXPECT_EQ(file[file.size() - 769], 0x0C);
    EXPECT_TRUE(std::equal(pal8_.begin(), pal8_.end(), file.end() - 768));
    EXPECT_EQ(lumclose(d), 0);
    EXPECT_EQ(lum_test::read_all(path), file) << "lumclose has nothing left to list";
    const std::vector<bytes> pages = stored_pages(path);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], (bytes{1, 2, 3, 4, 1, 2, 3, 4}));
}

// DCX page positions are 32-bit: with the file grown (sparse) to just below
// 4 GiB, a page whose header would start past what the table can name is
// refused with EFBIG before a byte of it is written; the pages before it
// stay listed.
TEST_F(DcxTable, APagePast4GiBIsRefused) {
    const std::string path = dir_.file("far.dcx");
    int d = create("far.dcx", LUM_FORMAT_DCX);
    const dcx_page one{1, 16, 4, {4}};
    ASSERT_EQ(put(d, 1, one), outcome{});
    const bytes before = lum_test::read_all(path);
    const uint64_t edge = 0xFFFFFFFFull - 64;
    ASSERT_EQ(truncate(path.c_str(), off_t(edge)), 0);
    lum::fct_lookup(d)->file.size = edge;
    image_info info = page(16, 4, 1);
    errno = 0;
    EXPECT_EQ(lumputi(d, 2, &info, nullptr), -1);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(std::filesystem::file_size(path), edge);
    EXPECT_EQ(lumclose(d), 0);
    // Nothing was written into the hole or past it.
    ASSERT_EQ(truncate(path.c_str(), off_t(before.size())), 0);
    EXPECT_EQ(lum_test::read_all(path), before);
    EXPECT_EQ(stored_pages(path).size(), 1u);
}

// The table ends at its first zero entry: a page after a gap would be in
// the file but out of every reader's reach, so it is refused, as the block
// format refuses one; a page cut away leaves a gap too.
TEST_F(DcxTable, PageAfterAGapIsRefused) {
    const std::string path = dir_.file("gap.dcx");
    int d = create("gap.dcx", LUM_FORMAT_DCX);
    const dcx_page one{1, 16, 4, {4}};
    ASSERT_EQ(put(d, 1, one), outcome{});
    const bytes file = lum_test::read_all(path);
    EXPECT_EQ(put(d, 3, one), (outcome{"lumputi", LUM_E_PAGE_NUMBER}));
    EXPECT_EQ(lum_test::read_all(path), file);
    // A page whose header write fails is cut away.
    lum::io_fail_nth(lum::IO_FAULT_WRITE, 1, ENOSPC);
    const outcome failed = put(d, 2, one);
    lum::io_fail_nth(0, 0, 0);
    EXPECT_EQ(failed, (outcome{"lumputi", ENOSPC}));
    EXPECT_EQ(put(d, 3, one), (outcome{"lumputi", LUM_E_PAGE_NUMBER}));
    ASSERT_EQ(put(d, 2, one), outcome{});
    ASSERT_EQ(put(d, 3, one), outcome{});
    EXPECT_EQ(lumclose(d), 0);
    EXPECT_EQ(stored_pages(path).size(), 3u);
}

TEST_F(DcxTable, PageWithoutItsLastCallIsListedByTheNextPageAndByClose) {
    const std::string path = dir_.file("open.dcx");
    int d = create("open.dcx", LUM_FORMAT_DCX);
    image_info info = page(24, 4, 1);
    ASSERT_EQ(lumputi(d, 1, &info, nullptr), 0);
    // Two of its four rows; the last call never comes.
    const bytes a = {0x11, 0x22, 0x33, 0xC4, 0xC4, 0xC4};
    ASSERT_EQ(lumwrite(d, a.data(), 6, 1, 0), int32_t(pack({0x11, 0x22, 0x33}).size() + pack({0xC4, 0xC4, 0xC4}).size()));
    bytes coded_a = pack({0x11, 0x22, 0x33});
    for (uint8_t b : pack({0xC4, 0xC4, 0xC4})) coded_a.push_back(b);
    bytes file = lum_test::read_all(path);
    EXPECT_EQ(entry(file, 0), 0u);

    // Refused arguments change nothing in the file, and the page stays
    // open for the next page to list.
    image_info wide = page(65536, 1, 1);
    errno = 0;
    EXPECT_EQ(lumputi(d, 2, &wide, nullptr), -1);
    EXPECT_EQ(errno, LUM_E_UNSUPPORTED_IMAGE);
    EXPECT_EQ(lum_test::read_all(path), file);

    info = page(64, 2, 1);
    ASSERT_EQ(lumputi(d, 2, &info, nullptr), 0);
    const uint32_t second = 4100 + 128 + uint32_t(coded_a.size());
    EXPECT_EQ(info.compression_param.value, second + 128);
    file = lum_test::read_all(path);
    EXPECT_EQ(entry(file, 0), 4100u) << "the unfinished page is listed before the next begins";
    EXPECT_EQ(entry(file, 1), 0u);
    EXPECT_EQ(file.size(), second + 128);
    // Page 2: one of its two rows, then lumclose.
    const bytes b = {0x05, 0x05, 0x05, 0x05, 0x05, 0xD0, 0x07, 0x08};
    ASSERT_GT(lumwrite(d, b.data(), 8, 2, 0), 0);
    EXPECT_EQ(entry(lum_test::read_all(path), 1), 0u);
    EXPECT_EQ(lumclose(d), 0);
    file = lum_test::read_all(path);
    EXPECT_EQ(entry(file, 0), 4100u);
    EXPECT_EQ(entry(file, 1), second);
    EXPECT_EQ(entry(file, 2), 0u);
    const std::vector<bytes> pages = stored_pages(path);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], coded_a);
    EXPECT_EQ(pages[1], pack(b));
}

// A failure at each write of a 256-colour page (its header, each call's
// rows, the trailer's mark and palette, the entry): the call reports the
// write's code, the table names the earlier page only, the file ends where
// the page began, the page takes no more rows, and written again it makes
// the same file as a run that nothing disturbed.
TEST_F(DcxTable, FailedPageIsCutAwayAndWrittenAgain) {
    const dcx_page one{1, 40, 6, {3, 3}}, two{8, 30, 5, {2, 3}}, three{24, 9, 4, {4}};
    const std::string ref = dir_.file("ref.dcx");
    {
        int d = create("ref.dcx", LUM_FORMAT_DCX);
        for (auto [n, p] : {std::pair{1, one}, std::pair{2, two}, std::pair{3, three}})
            ASSERT_EQ(put(d, uint16_t(n), p), outcome{});
        ASSERT_EQ(lumclose(d), 0);
    }
    const bytes want = lum_test::read_all(ref);
    const uint32_t start = entry(want, 1);
    ASSERT_GT(start, 4100u);
    struct {
        const char *name;
        size_t call;  // 0 lumputi, k the page's kth lumwrite
        uint32_t nth;  // which write of that call fails
        int code;
    } cases[] = {
        {"header", 0, 1, ENOSPC},       {"first rows", 1, 1, EIO},      {"last rows", 2, 1, ENOSPC},
        {"trailer mark", 2, 2, EIO},    {"trailer palette", 2, 3, ENOSPC}, {"entry", 2, 4, EIO},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("cut-") + std::to_string(&c - cases) + ".dcx";
        const std::string path = dir_.file(name);
        int d = create(name, LUM_FORMAT_DCX);
        ASSERT_EQ(put(d, 1, one), outcome{});
        // Up to the call that is to fail, then that call with its write armed.
        if (c.call > 0) {
            dcx_page before = two;
            before.calls.resize(c.call - 1);
            before.finished = false;
            ASSERT_EQ(put(d, 2, before), outcome{});
        }
        lum::io_fail_nth(lum::IO_FAULT_WRITE, c.nth, c.code);
        const outcome failed = put(d, 2, two, c.call);
        lum::io_fail_nth(0, 0, 0);
        EXPECT_EQ(failed.call, c.call == 0 ? std::string("lumputi") : "lumwrite " + std::to_string(c.call));
        EXPECT_EQ(failed.code, c.code);
        EXPECT_EQ(code(d), c.code);
        const bytes file = lum_test::read_all(path);
        ASSERT_EQ(file.size(), start) << "the file is cut back to where the page began";
        // The table names page 1 only; page 1 is intact.
        bytes table_and_page_1(want.begin(), want.begin() + start);
        std::fill(table_and_page_1.begin() + 8, table_and_page_1.begin() + 16, 0);
        EXPECT_EQ(entry(file, 0), 4100u);
        EXPECT_EQ(entry(file, 1), 0u);
        EXPECT_TRUE(file == table_and_page_1);
        // Until a new lumputi the page takes no rows.
        const bytes row(30, 1);
        errno = 0;
        EXPECT_EQ(lumwrite(d, row.data(), 30, 2, 1), -1);
        EXPECT_EQ(errno, LUM_E_PAGE_STATE);
        EXPECT_EQ(lum_test::read_all(path), file);
        // Written again, the page and the one after it make the same file.
        EXPECT_EQ(put(d, 2, two), outcome{});
        EXPECT_EQ(put(d, 3, three), outcome{});
        EXPECT_EQ(lumclose(d), 0);
        EXPECT_TRUE(lum_test::read_all(path) == want);
    }
}

// A disk that takes no more writes after any one of a run's writes (four
// pages, the last two left without their last call for the next lumputi
// and for lumclose to list): the failing call reports ENOSPC, and the table
// names a leading run of the pages, at least those that were whole, each
// with the header, rows and trailer of the undisturbed run; the file ends
// with the last listed page. The cut-back only takes bytes from where the
// page in progress began, after every listed page, so a crash at that write
// leaves the same table over the same pages.
TEST_F(DcxTable, EveryWriteOfARunOnAFullDiskLeavesOnlyWholePagesListed) {
    const std::vector<dcx_page> pages = {
        {1, 40, 6, {3, 3}}, {8, 30, 5, {2, 3}}, {4, 11, 3, {3}, false}, {24, 9, 4, {1, 2}, false}};
    struct result {
        outcome failed;
        unsigned completed = 0;
    };
    auto run = [&](const std::string &path) {
        result r;
        int32_t format = LUM_FORMAT_DCX;
        errno = 0;
        int d = lumcreat(path.c_str(), &format);
        if (d < 0) {
            r.failed = {"lumcreat", code(d)};
            return r;
        }
        for (size_t k = 0; k < pages.size() && r.failed.call.empty(); k++) {
            r.failed = put(d, uint16_t(k + 1), pages[k]);
            // A page is whole once its last call succeeded, or once the next
            // lumputi has listed it.
            if (r.failed.call != "lumputi") r.completed = std::max(r.completed, unsigned(k));
            if (r.failed.call.empty() && pages[k].finished) r.completed = unsigned(k + 1);
        }
        errno = 0;
        const bool closed = lumclose(d) == 0;
        if (!closed && r.failed.call.empty()) r.failed = {"lumclose", errno};
        if (closed && r.failed.call.empty()) r.completed = unsigned(pages.size());
        return r;
    };
    const std::string ref = dir_.file("ref.dcx");
    const uint32_t before = lum::io_call_count(lum::IO_FAULT_WRITE);
    ASSERT_EQ(run(ref).failed, outcome{});
    const uint32_t writes = lum::io_call_count(lum::IO_FAULT_WRITE) - before;
    const bytes want = lum_test::read_all(ref);
    const std::vector<bytes> want_pages = stored_pages(ref);
    ASSERT_EQ(want_pages.size(), pages.size());
    // Where page k starts and ends in the undisturbed file.
    auto start = [&](size_t k) { return k < pages.size() ? entry(want, uint32_t(k)) : uint32_t(want.size()); };
    EXPECT_EQ(writes, 1 + 4 + 6 + 3 + 4u) << "create; each page's header, flushes, trailer and entry";
    for (uint32_t n = 1; n <= writes; n++) {
        SCOPED_TRACE("writes fail from write " + std::to_string(n) + " of " + std::to_string(writes));
        const std::string path = dir_.file("full" + std::to_string(n) + ".dcx");
        lum::io_fail_nth(lum::IO_FAULT_WRITE, n, ENOSPC, true);
        const result r = run(path);
        lum::io_fail_nth(0, 0, 0);
        EXPECT_NE(r.failed.call, "");
        EXPECT_EQ(r.failed.code, ENOSPC) << r.failed.call;
        if (r.failed.call == "lumcreat") {
            EXPECT_FALSE(std::filesystem::exists(path));
            continue;
        }
        const bytes file = lum_test::read_all(path);
        ASSERT_GE(file.size(), 4100u);
        uint32_t listed = 0;
        while (listed < 1024 && entry(file, listed) != 0) listed++;
        for (uint32_t k = listed; k < 1024; k++) EXPECT_EQ(entry(file, k), 0u) << "entry " << k;
        EXPECT_GE(listed, r.completed) << "a page whose last call succeeded is missing";
        ASSERT_LE(listed, pages.size());
        for (uint32_t k = 0; k < listed; k++) {
            EXPECT_EQ(entry(file, k), start(k));
            ASSERT_LE(start(k + 1), file.size()) << "page " << k + 1 << " is cut short";
            EXPECT_TRUE(std::equal(want.begin() + start(k), want.begin() + start(k + 1), file.begin() + start(k)))
                << "page " << k + 1 << " differs";
        }
        EXPECT_EQ(file.size(), start(listed)) << "the file ends with its last listed page";
        const std::vector<bytes> got = stored_pages(path);
        ASSERT_EQ(got.size(), listed);
        for (uint32_t k = 0; k < listed; k++) EXPECT_TRUE(got[k] == want_pages[k]) << "page " << k + 1;
        std::filesystem::remove(path);
    }
}

}  // namespace
}  // namespace raster_test
