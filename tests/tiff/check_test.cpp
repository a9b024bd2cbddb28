// The TIFF structural check against hand-made files: a clean two-page file
// (a bilevel page, then a palette page with an EXIF directory) checks clean
// in both byte orders, and each damage patched into it is found under its
// own name, severity and page.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../fuzz/drive.h"
#include "lum.h"
#include "test_files.h"
#include "tiff/pages/pages_oracle.h"
#include "tiff/tiff_builder.h"

namespace {

using tiff_test::bytes;
using namespace lum::tiff_tags;

// Builds a small TIFF in memory, damages one thing in it, runs lumcheck on the bytes and compares
// what is reported with what is expected. A layout carries the file together with the positions of
// its parts, so that a damage can patch a chosen field in either byte order. The bytes go to a
// scratch file, lumcheck hands its problems one by one to a callback, and the record below gathers
// them with the summary and the status. Later tests give lumcheck short, foreign, randomly changed
// and very long files.
struct found {
    std::vector<lum_problem> problems;
    lum_check_summary summary{};
    int status = 0;
    bool has(const std::string &name, int32_t severity, uint32_t page) const {
        for (const lum_problem &p : problems)
            if (name == p.name && p.severity == severity && p.page == page) return true;
        return false;
    }
    std::string list() const {
        std::string s;
        for (const lum_problem &p : problems)
            s += "  page " + std::to_string(p.page) + " " + p.name + ": " + p.detail + "\n";
        return s;
    }
};

// The context must point to a found; each record is copied into it, so the list can be read after
// the check is over. The zero returned lets the check go on, where a nonzero value would end it.
int keep(const lum_problem *p, void *context) {
    static_cast<found *>(context)->problems.push_back(*p);
    return 0;
}

found check_path(const std::string &path) {
    found f;
    f.status = lumcheck(path.c_str(), keep, &f, &f.summary);
    return f;
}

found check_bytes(const bytes &b) {
    lum_test::scratch_dir dir;
    return check_path(dir.write("f.tif", b));
}

// The clean file and where its parts lie.
struct layout {
    tiff_test::tiff_file f;
    uint32_t dir1 = 0, dir2 = 0, exif = 0;
    uint32_t strips1 = 0, strips2 = 0;  // the first strip of each page
    explicit layout(bool big) : f(big) {}
    // Reads four bytes in the file's own order: 00 00 01 00 is 256 under MM and 65536 under II.
    // The byte shifted by 24 is widened first, because 0x80 or more would not fit a signed int
    // there.
    uint32_t get32(uint32_t pos) const {
        const bytes &b = f.data();
        return f.big() ? uint32_t(b[pos]) << 24 | b[pos + 1] << 16 | b[pos + 2] << 8 | b[pos + 3]
                       : uint32_t(b[pos + 3]) << 24 | b[pos + 2] << 16 | b[pos + 1] << 8 | b[pos];
    }
    // Where an out-of-line value of a directory's tag lies.
    uint32_t value_at(uint32_t dir, uint16_t tag) const { return get32(f.value_field(dir, tag)); }
    // The 12-byte entry that holds tag in a directory.
    uint32_t entry(uint32_t dir, uint16_t tag) const { return f.value_field(dir, tag) - 8; }
    // Writes a 16-bit number in the file's order. A SHORT value sits in the first two bytes of its
    // four-byte value field under both marks, so patches of SHORT values go through here; a 32-bit
    // patch would put the number in the wrong half under MM.
    void patch16(uint32_t pos, uint16_t v) {
        bytes b;
        f.put16(b, v);
        f.patch_bytes(pos, b);
    }
};

// Each part is written before the directory that points to it, because blob returns the position
// the entry needs. The tags are listed in ascending order, and counts and sizes agree, since the
// check names a breach of either.
layout clean_file(bool big) {
    using namespace lum::tiff_tags;
    layout l(big);
    tiff_test::tiff_file &f = l.f;
    l.strips1 = f.blob(tiff_test::pattern(40, 1));
    uint32_t s12 = f.blob(tiff_test::pattern(40, 2));
    l.dir1 = f.dir({f.lg(TAG_NEW_SUBFILE_TYPE, 2), f.sh(TAG_IMAGE_WIDTH, 64),
                    f.sh(TAG_IMAGE_LENGTH, 20), f.sh(TAG_BITS_PER_SAMPLE, 1),
                    f.sh(TAG_COMPRESSION, 4), f.sh(TAG_PHOTOMETRIC, 0),
                    f.longs(TAG_STRIP_OFFSETS, {l.strips1, s12}), f.sh(TAG_SAMPLES_PER_PIXEL, 1),
                    f.sh(TAG_ROWS_PER_STRIP, 10), f.longs(TAG_STRIP_BYTE_COUNTS, {40, 40}),
                    f.rational(TAG_X_RESOLUTION, 200, 1), f.rational(TAG_Y_RESOLUTION, 200, 1),
                    f.sh(TAG_RESOLUTION_UNIT, 2), f.ascii(TAG_SOFTWARE, "hand made")});
    // The EXIF directory lies outside the chain: one DateTimeOriginal.
    while (f.data().size() % 2) f.data().push_back(0);
    // The directory is put together by hand: a 2-byte count, one 12-byte entry and a 4-byte next
    // pointer make 18 bytes, so the text starts at at + 18. It has 19 characters and a NUL, the 20
    // the entry declares.
    bytes exif;
    f.put16(exif, 1);
    // Taken before the blob is added, so it must be the position the blob will get. The padding
    // above makes it even, as the check warns of a directory at an odd one.
    uint32_t at = f.here();
    f.put_entry(exif, 36867, 2, 20, at + 18);
    f.put32(exif, 0);
    for (char c : std::string("2026:01:02 03:04:05")) exif.push_back(uint8_t(c));
    exif.push_back(0);
    l.exif = f.blob(exif);
    // 40 pixels of 4 bits make 20 bytes a row, and 8 rows make 160, the byte count given below.
    l.strips2 = f.blob(tiff_test::pattern(160, 3));
    std::vector<uint16_t> map(48, 0x1234);
    l.dir2 = f.dir({f.sh(TAG_IMAGE_WIDTH, 40), f.sh(TAG_IMAGE_LENGTH, 8),
                    f.sh(TAG_BITS_PER_SAMPLE, 4), f.sh(TAG_COMPRESSION, 1), f.sh(TAG_PHOTOMETRIC, 3),
                    f.lg(TAG_STRIP_OFFSETS, l.strips2), f.sh(TAG_SAMPLES_PER_PIXEL, 1),
                    f.sh(TAG_ROWS_PER_STRIP, 8), f.lg(TAG_STRIP_BYTE_COUNTS, 160),
                    f.shorts(TAG_COLOR_MAP, map), f.lg(TAG_EXIF_IFD, l.exif)});
    return l;
}

struct damage {
    const char *name;  // the problem expected
    int32_t severity;
    // Pages count from 1, and 0 is for problems of the file as a whole. A bad next pointer is
    // charged to the page it would have led to, so page 2's pointer leading back to page 1 is
    // reported on page 3.
    uint32_t page;
    std::function<void(layout &)> patch;
};

// In an entry the tag is at 0, the type at +2, the count at +4 and the value at +8, hence the
// small additions below; the EXIF directory's single entry starts after the 2-byte count, so its
// type is at 4 and its value at 10. A tag is taken away by renumbering it to a neighbour the page
// does not use, 256 to 255 or 279 to 280, which keeps the entry count and the ascending order
// right. For the strip count, 5 rows a strip would need 4 strips for 20 rows, and the page lists
// 2.
const damage DAMAGES[] = {
    {"header_version_unknown", LUM_CHECK_ERROR, 0, [](layout &l) { l.patch16(2, 0x2A00); }},
    {"no_directory", LUM_CHECK_ERROR, 0, [](layout &l) { l.f.patch32(4, 0); }},
    {"directory_outside_file", LUM_CHECK_ERROR, 0,
     [](layout &l) { l.f.patch32(4, uint32_t(l.f.data().size()) + 100); }},
    {"directory_outside_file", LUM_CHECK_ERROR, 2,
     [](layout &l) { l.f.patch32(l.f.next_field(l.dir1), uint32_t(l.f.data().size()) - 1); }},
    {"directory_loop", LUM_CHECK_ERROR, 3, [](layout &l) { l.f.patch32(l.f.next_field(l.dir2), l.dir1); }},
    {"directory_empty", LUM_CHECK_ERROR, 2, [](layout &l) { l.patch16(l.dir2, 0); }},
    {"directory_not_word_aligned", LUM_CHECK_WARNING, 2,
     [](layout &l) {
         // Page 2's directory copied to an odd place at the end.
         bytes &b = l.f.data();
         // One zero byte, then a second if the size came out even: 1000 becomes 1001, and 1001
         // becomes 1003. The copy thus starts at an odd position.
         b.push_back(0);
         if (b.size() % 2 == 0) b.push_back(0);
         uint32_t odd = uint32_t(b.size());
         uint32_t n = l.f.get16(l.dir2);
         b.insert(b.end(), b.begin() + l.dir2, b.begin() + l.dir2 + 2 + 12 * n + 4);
         l.f.patch32(l.f.next_field(l.dir1), odd);
     }},
    {"entries_unsorted", LUM_CHECK_ERROR, 1,
     [](layout &l) {
         // The first entry fills bytes 2 to 13 of the directory and the second bytes 14 to 25.
         // Exchanging them whole puts ImageWidth before NewSubfileType while both keep their
         // values.
         bytes &b = l.f.data();
         std::swap_ranges(b.begin() + l.dir1 + 2, b.begin() + l.dir1 + 14, b.begin() + l.dir1 + 14);
     }},
    {"tag_repeated", LUM_CHECK_ERROR, 1,
     [](layout &l) { l.patch16(l.entry(l.dir1, TAG_IMAGE_LENGTH), TAG_IMAGE_WIDTH); }},
    {"type_unknown", LUM_CHECK_ERROR, 1,
     [](layout &l) { l.patch16(l.entry(l.dir1, TAG_RESOLUTION_UNIT) + 2, 99); }},
    {"type_not_allowed", LUM_CHECK_ERROR, 1,
     [](layout &l) { l.patch16(l.entry(l.dir1, TAG_IMAGE_WIDTH) + 2, 2); }},
    {"count_zero", LUM_CHECK_ERROR, 1,
     [](layout &l) { l.f.patch32(l.entry(l.dir1, TAG_X_RESOLUTION) + 4, 0); }},
    {"count_wrong", LUM_CHECK_ERROR, 1,
     [](layout &l) { l.f.patch32(l.entry(l.dir1, TAG_COMPRESSION) + 4, 2); }},
    {"ascii_not_terminated", LUM_CHECK_WARNING, 1,
     [](layout &l) { l.f.data()[l.value_at(l.dir1, TAG_SOFTWARE) + 9] = 'x'; }},
    {"offset_zero", LUM_CHECK_ERROR, 1,
     [](layout &l) { l.f.patch32(l.f.value_field(l.dir1, TAG_SOFTWARE), 0); }},
    {"offset_outside_file", LUM_CHECK_ERROR, 1,
     [](layout &l) {
         // The text is 10 bytes with its NUL; 4 lie inside the file and 6 past its end, so a test
         // of the start position alone would miss it.
         l.f.patch32(l.f.value_field(l.dir1, TAG_SOFTWARE), uint32_t(l.f.data().size()) - 4);
     }},
    {"value_not_word_aligned", LUM_CHECK_WARNING, 1,
     [](layout &l) {
         uint32_t at = l.value_at(l.dir1, TAG_X_RESOLUTION);
         l.f.patch32(l.f.value_field(l.dir1, TAG_X_RESOLUTION), at + 1);
     }},
    {"strip_outside_file", LUM_CHECK_ERROR, 1,
     [](layout &l) { l.f.patch32(l.value_at(l.dir1, TAG_STRIP_BYTE_COUNTS), 1u << 20); }},
    {"strip_offset_zero", LUM_CHECK_ERROR, 1,
     [](layout &l) { l.f.patch32(l.value_at(l.dir1, TAG_STRIP_OFFSETS), 0); }},
    {"strip_byte_count_zero", LUM_CHECK_WARNING, 1,
     [](layout &l) { l.f.patch32(l.value_at(l.dir1, TAG_STRIP_BYTE_COUNTS) + 4, 0); }},
    {"strips_overlap", LUM_CHECK_ERROR, 1,
     [](layout &l) { l.f.patch32(l.value_at(l.dir1, TAG_STRIP_OFFSETS) + 4, l.strips1 + 20); }},
    {"strip_overlaps_other_page", LUM_CHECK_ERROR, 2,
     [](layout &l) { l.f.patch32(l.f.value_field(l.dir2, TAG_STRIP_OFFSETS), l.strips1); }},
    {"strip_overlaps_directory", LUM_CHECK_ERROR, 2,
     [](layout &l) { l.f.patch32(l.f.value_field(l.dir2, TAG_STRIP_OFFSETS), l.dir1); }},
    {"strip_count_mismatch", LUM_CHECK_ERROR, 1,
     [](layout &l) { l.patch16(l.f.value_field(l.dir1, TAG_ROWS_PER_STRIP), 5); }},
    {"rows_per_strip_zero", LUM_CHECK_ERROR, 1,
     [](layout &l) { l.patch16(l.f.value_field(l.dir1, TAG_ROWS_PER_STRIP), 0); }},
    {"required_tag_missing", LUM_CHECK_ERROR, 1,
     [](layout &l) { l.patch16(l.entry(l.dir1, TAG_IMAGE_WIDTH), 255); }},
    {"required_tag_missing", LUM_CHECK_ERROR, 2,
     [](layout &l) { l.patch16(l.entry(l.dir2, TAG_STRIP_BYTE_COUNTS), 280); }},
    {"bits_samples_mismatch", LUM_CHECK_ERROR, 1,
     [](layout &l) { l.patch16(l.f.value_field(l.dir1, TAG_SAMPLES_PER_PIXEL), 3); }},
    {"compression_bits_mismatch", LUM_CHECK_ERROR, 1,
     [](layout &l) { l.patch16(l.f.value_field(l.dir1, TAG_BITS_PER_SAMPLE), 8); }},
    {"photometric_samples_mismatch", LUM_CHECK_ERROR, 1,
     [](layout &l) { l.patch16(l.f.value_field(l.dir1, TAG_PHOTOMETRIC), 2); }},
    {"photometric_missing", LUM_CHECK_WARNING, 1,
     [](layout &l) { l.patch16(l.entry(l.dir1, TAG_PHOTOMETRIC), 263); }},
    {"colormap_missing", LUM_CHECK_ERROR, 1,
     [](layout &l) { l.patch16(l.f.value_field(l.dir1, TAG_PHOTOMETRIC), 3); }},
    {"colormap_count_wrong", LUM_CHECK_ERROR, 2,
     [](layout &l) { l.f.patch32(l.entry(l.dir2, TAG_COLOR_MAP) + 4, 45); }},
    {"colormap_unused", LUM_CHECK_WARNING, 2,
     [](layout &l) { l.patch16(l.f.value_field(l.dir2, TAG_PHOTOMETRIC), 1); }},
    // The EXIF directory is checked as the chain's are.
    {"type_unknown", LUM_CHECK_ERROR, 2, [](layout &l) { l.patch16(l.exif + 4, 0); }},
    {"offset_outside_file", LUM_CHECK_ERROR, 2,
     [](layout &l) { l.f.patch32(l.exif + 10, uint32_t(l.f.data().size())); }},
    {"directory_outside_file", LUM_CHECK_ERROR, 2,
     [](layout &l) { l.f.patch32(l.f.value_field(l.dir2, TAG_EXIF_IFD), uint32_t(l.f.data().size()) - 1); }},
    {"directory_loop", LUM_CHECK_ERROR, 2,
     [](layout &l) { l.f.patch32(l.f.value_field(l.dir2, TAG_EXIF_IFD), l.dir1); }},
};

TEST(TiffCheck, TheCleanFileHasNoProblemInEitherByteOrder) {
    for (bool big : {false, true}) {
        found f = check_bytes(clean_file(big).f.data());
        EXPECT_EQ(f.status, 0);
        EXPECT_TRUE(f.problems.empty()) << f.list();
        EXPECT_EQ(f.summary.format, uint32_t(LUM_FORMAT_TIFF));
        // The EXIF directory is checked but is not a page, so the count stays at the two
        // directories of the chain.
        EXPECT_EQ(f.summary.pages, 2u);
        EXPECT_EQ(f.summary.errors + f.summary.warnings, 0u);
    }
}

TEST(TiffCheck, EachDamageIsFoundByNameSeverityAndPage) {
    for (bool big : {false, true})
        for (const damage &d : DAMAGES) {
            layout l = clean_file(big);
            d.patch(l);
            found f = check_bytes(l.f.data());
            EXPECT_EQ(f.status, 0) << d.name;
            // One damage can cause several problems, for instance a second ImageWidth also leaves
            // the page without its ImageLength, so the expected one has to be among them, not
            // alone.
            EXPECT_TRUE(f.has(d.name, d.severity, d.page))
                << (big ? "MM " : "II ") << d.name << " on page " << d.page << " not among:\n" << f.list();
            uint32_t errors = 0;
            for (const lum_problem &p : f.problems) errors += p.severity == LUM_CHECK_ERROR;
            EXPECT_EQ(f.summary.errors, errors) << d.name;
            EXPECT_EQ(f.summary.warnings, f.problems.size() - errors) << d.name;
        }
}

TEST(TiffCheck, AShortHeaderAndNonTiffBytesAreProblemsNotFailures) {
    found shortened = check_bytes({'I', 'I', 42, 0, 8, 0});
    EXPECT_EQ(shortened.status, 0);
    EXPECT_TRUE(shortened.has("header_truncated", LUM_CHECK_ERROR, 0)) << shortened.list();
    found raw = check_bytes(bytes(1000, 0x5A));
    EXPECT_EQ(raw.status, 0);
    EXPECT_TRUE(raw.has("unknown_format", LUM_CHECK_ERROR, 0)) << raw.list();
    EXPECT_EQ(raw.summary.format, uint32_t(LUM_FORMAT_RAW));
    // Files the reader refuses (a page table of another version here),
    // checked many times over, hold no slot: the open's error descriptor
    // is freed, slot 1's too.
    for (int i = 0; i < 25; i++) {
        found refused = check_bytes(lum_test::read_all(std::string(LUM_SOURCE_DIR) +
                                                       "/fuzz/regressions/any/unopenable-file-checked-leaves-no-descriptor"));
        ASSERT_EQ(refused.status, 0);
    }
    int32_t format = 0;
    // With nothing open, the first descriptor given out is 1. A higher number means that something
    // earlier in the process, such as the checks above, kept a slot.
    int d = lumopen((std::string(LUM_SOURCE_DIR) + "/samples/bilevel-g4-3pages.tif").c_str(), 0, &format, nullptr);
    EXPECT_EQ(d, 1) << "a slot was left";
    if (d > 0) lumclose(d);
}

TEST(TiffCheck, TheCallersStopEndsTheCheckAtOnce) {
    layout l = clean_file(false);
    // Two separate errors, so that a stop after the first leaves something unreported. The strip
    // offsets are a list outside the entry, hence value_at; the text's offset is in the entry
    // itself, hence value_field.
    l.f.patch32(l.value_at(l.dir1, TAG_STRIP_OFFSETS), 0);
    l.f.patch32(l.f.value_field(l.dir1, TAG_SOFTWARE), 0);
    lum_test::scratch_dir dir;
    const std::string path = dir.write("f.tif", l.f.data());
    int calls = 0;
    lum_check_summary s{};
    // Returns the new count, 1 on the first call, and that nonzero value asks lumcheck to stop.
    auto first_only = [](const lum_problem *, void *c) { return ++*static_cast<int *>(c); };
    ASSERT_EQ(lumcheck(path.c_str(), first_only, &calls, &s), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(s.stopped, 1u);
    EXPECT_EQ(s.errors, 1u);
    EXPECT_GE(check_path(path).problems.size(), 2u);
}

TEST(TiffCheck, ArgumentsAndUnreadablePathsFailTheCall) {
    lum_check_summary s{};
    errno = 0;
    // keep would write through the null context if it were called, so the null path has to be
    // refused before a problem is reported.
    EXPECT_EQ(lumcheck(nullptr, keep, nullptr, &s), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(lumcheck("/nonexistent/f.tif", nullptr, nullptr, &s), -1);
    EXPECT_EQ(errno, EINVAL);
    found missing = check_path("/nonexistent/f.tif");
    EXPECT_EQ(missing.status, -1);
    EXPECT_TRUE(missing.problems.empty());
    lum_test::scratch_dir dir;
    EXPECT_EQ(lumcheck(dir.path().c_str(), keep, &missing, nullptr), -1);
}

TEST(TiffCheck, PageTableFilesAreCheckedThroughEveryStream) {
    for (bool big : {false, true}) {
        pages_test::page_table_fixture fx = pages_test::build_page_table(big, 12, 3);
        found clean = check_bytes(fx.file);
        EXPECT_TRUE(clean.problems.empty()) << clean.list();
        EXPECT_EQ(clean.summary.pages, 12u);
        // The table's version word: its 52-byte header, then two chunk pairs, end the file.
        bytes damaged = fx.file;
        // The subtraction leads to the first byte of the 52-byte header. The low byte of the
        // 32-bit version word is byte 0 under II and byte 3 under MM, so the same part of the
        // number changes in both.
        damaged[damaged.size() - 16 - 52 + (big ? 3 : 0)] = 7;
        found f = check_bytes(damaged);
        EXPECT_TRUE(f.has("page_table_damaged", LUM_CHECK_ERROR, 0)) << f.list();
    }
}

// Hostile bytes never fail the call, and the summary counts what was
// reported: random damage to the clean file, then every fuzz regression
// input as the file it stands for.
TEST(TiffCheck, HostileBytesAreReportedNeverFailTheCall) {
    std::mt19937 rnd(21);
    const bytes clean = clean_file(false).f.data();
    auto holds = [](const bytes &b, const std::string &what) {
        found f = check_bytes(b);
        // ASSERT leaves the lambda, not the test, so the inputs after a failing one are still
        // tried.
        ASSERT_EQ(f.status, 0) << what;
        EXPECT_EQ(f.summary.errors + f.summary.warnings, f.problems.size()) << what;
    };
    for (int round = 0; round < 300; round++) {
        bytes b = clean;
        // Round 0 changes one byte and round 7 up to eight, as a position may come up twice. The
        // first 8 bytes are left alone, so the header stays good and the damage falls on what it
        // leads to.
        for (int k = 0; k < 1 + round % 8; k++) b[8 + rnd() % (b.size() - 8)] = uint8_t(rnd());
        holds(b, "round " + std::to_string(round));
    }
    const std::filesystem::path root = std::filesystem::path(LUM_SOURCE_DIR) / "fuzz/regressions";
    for (const auto &dir : std::filesystem::directory_iterator(root)) {
        lum_fuzz::entry which;
        if (!dir.is_directory() || !lum_fuzz::entry_by_name(dir.path().filename().string(), &which)) continue;
        for (const auto &input : std::filesystem::directory_iterator(dir.path())) {
            const bytes raw = lum_test::read_all(input.path().string());
            holds(lum_fuzz::file_of(which, raw.data(), raw.size()), input.path().string());
        }
    }
}

// A chain longer than the 65,535 pages the library reaches is counted whole
// and named; directories of one entry each, in a row.
TEST(TiffCheck, AChainPastTheLastPageNumberIsCountedAndNamed) {
    const uint32_t dirs = 65536 + 2;
    tiff_test::entries e(false);
    bytes b = {'I', 'I', 42, 0};
    e.put32(b, 8);
    for (uint32_t k = 0; k < dirs; k++) {
        e.put16(b, 1);
        e.put_entry(b, TAG_IMAGE_WIDTH, 3, 1, 1);
        // Each directory takes 2 + 12 + 4 = 18 bytes. At this point b ends where the next pointer
        // goes, so the following directory starts 4 bytes on: the first one, at 8, has its pointer
        // at 22 and leads to 26. The last gets 0 and ends the chain.
        e.put32(b, k + 1 < dirs ? uint32_t(b.size()) + 4 : 0);
    }
    struct tally {
        uint32_t too_many = 0, other = 0;
    } t;
    auto count = [](const lum_problem *p, void *c) {
        auto *t = static_cast<tally *>(c);
        (std::string(p->name) == "too_many_pages" ? t->too_many : t->other)++;
        return 0;
    };
    lum_test::scratch_dir dir;
    lum_check_summary s{};
    ASSERT_EQ(lumcheck(dir.write("long.tif", b).c_str(), count, &t, &s), 0);
    EXPECT_EQ(s.pages, dirs);
    EXPECT_EQ(t.too_many, 1u);
    EXPECT_EQ(s.warnings, dirs + 1);  // each page lacks Photometric, then the count
}

}  // namespace
