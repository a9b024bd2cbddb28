// The compound file reader on files broken on purpose: every one gives a
// code, never a crash, a hang or an allocation beyond the file's size.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "compound_file_builder.h"
#include "formats/compound_file.h"
#include "frame/frame_fixture.h"
#include "platform/io.h"

namespace {

using lum_test::cf_builder;
using bytes = std::vector<uint8_t>;

// The \x05 escape ends at the S, which is no hex digit, so the name is one control byte followed
// by eighteen letters.
constexpr const char *SUMMARY = "\x05SummaryInformation";

// Each call of examine() writes one file image to the scratch directory and takes it through test,
// open, two look-ups and close, stopping at the first step that returns a code. The tests compare
// the outcome with what they built or broke.
class CompoundFiles : public lum_test::FrameTest {
protected:
    // cf_open and the two look-ups on a file, as IsAWDFile makes them.
    struct outcome {
        // The first code other than 0 that a step returned, or 0 when every step went through.
        int status;
        uint8_t storage, summary;
    };
    // Runs the steps in order, each only if the one before it returned 0, so a broken file may be
    // refused by cf_test, cf_open or a look-up and the status looks the same to the caller.
    outcome examine(const bytes &file) {
        std::string path = dir_.write("f" + std::to_string(n_++), file);
        lum::lum_file f{};
        f.handle = lum::io_open(path.c_str(), 0);
        EXPECT_GT(f.handle, 0);
        // The handle comes straight from io_open, so the size is filled in here by hand from the
        // image. It is the shortened size when a test has cut the file.
        f.size = uint32_t(file.size());
        // The values before any step has run. A 9 still in storage or summary at the end means
        // that its look-up set nothing, which the tests tell apart from an answer.
        outcome o{-1, 9, 9};
        o.status = lum::cf_test(&f);
        if (o.status == 0) {
            lum::compound_file cf;
            o.status = lum::cf_open(&f, &cf);
            if (o.status == 0) o.status = lum::cf_find_in_root(&cf, "Persistent Information", &o.storage);
            if (o.status == 0) o.status = lum::cf_find_in_root(&cf, SUMMARY, &o.summary);
            // Called even when cf_open or a look-up has returned a code, so the clean-up after a
            // half-finished open is exercised too.
            lum::cf_close(&cf);
        }
        // These two run on every path, also when cf_test refuses the file, so a long table of
        // broken files does not pile up open descriptors. The window goes first, while the handle
        // is still open.
        lum::file_drop_window(&f);
        lum::io_close(f.handle);
        return o;
    }
    // Numbers the files, so that each examine() call within a test writes under a name of its own.
    int n_ = 0;
};

TEST_F(CompoundFiles, WellFormedFilesOfBothVersions) {
    for (int version : {3, 4}) {
        cf_builder b(version, {{"Persistent Information", 1}, {SUMMARY, 2}});
        outcome o = examine(b.build());
        EXPECT_EQ(o.status, 0) << version;
        EXPECT_EQ(o.storage, lum::CF_STORAGE);
        EXPECT_EQ(o.summary, lum::CF_STREAM);
        // 100 elements: several directory sectors, the tree walked whole.
        std::vector<lum_test::cf_element> many;
        // With the summary stream and the root this makes 102 entries: 26 directory sectors of 4
        // entries in version 3, and 4 sectors of 32 in version 4. The directory chain is therefore
        // followed in both sizes.
        for (int i = 0; i < 100; i++) many.push_back({"E" + std::to_string(i), 2});
        many.push_back({SUMMARY, 2});
        o = examine(cf_builder(version, many).build());
        EXPECT_EQ(o.status, 0);
        // A name that is not there is an answer and not a failure: the status above stays 0 and
        // the kind says absent.
        EXPECT_EQ(o.storage, lum::CF_ABSENT);
        EXPECT_EQ(o.summary, lum::CF_STREAM);
    }
}

// Each row breaks one thing in a good file of the given version.
TEST_F(CompoundFiles, BrokenStructuresGiveACode) {
    using patch = std::function<void(const cf_builder &, bytes &)>;
    // The patches below capture these two by reference, so they have to live as long as the rows
    // do.
    auto put32 = [](bytes &f, size_t o, uint32_t v) { cf_builder::put32(f, o, v); };
    auto put16 = [](bytes &f, size_t o, uint16_t v) { cf_builder::put16(f, o, v); };
    struct row {
        const char *what;
        int version;
        // Gets the builder along with the bytes, so that it can ask where an entry or a table link
        // lies instead of repeating the layout.
        patch change;
    };
    // With two elements the table is sector 0 and the directory sector 1 in either version, hence
    // the links to 1 and 0 in the loop rows. Entry 1 is the storage, entry 2 the stream, and entry
    // 3 is free. The stream's name is shorter and sorts first, so the tree has entry 1 on top and
    // entry 2 to its left.
    const std::vector<row> rows = {
        {"sector shift 16", 3, [&](const cf_builder &, bytes &f) { put16(f, 30, 16); }},
        {"sector shift 31", 4, [&](const cf_builder &, bytes &f) { put16(f, 30, 31); }},
        {"version 3 with 4096-byte sectors", 3, [&](const cf_builder &, bytes &f) { put16(f, 30, 12); }},
        {"version 4 with 512-byte sectors", 4, [&](const cf_builder &, bytes &f) { put16(f, 30, 9); }},
        {"version 5", 3, [&](const cf_builder &, bytes &f) { put16(f, 26, 5); }},
        {"byte order", 3, [&](const cf_builder &, bytes &f) { put16(f, 28, 0xFEFF); }},
        {"table sectors 0xFFFFFFFF", 3, [&](const cf_builder &, bytes &f) { put32(f, 44, 0xFFFFFFFF); }},
        {"table sectors 0", 3, [&](const cf_builder &, bytes &f) { put32(f, 44, 0); }},
        {"table sectors beyond the file", 4, [&](const cf_builder &, bytes &f) { put32(f, 44, 3); }},
        {"table sector outside the file", 3, [&](const cf_builder &, bytes &f) { put32(f, 76, 5000); }},
        {"table sector special", 3, [&](const cf_builder &, bytes &f) { put32(f, 76, 0xFFFFFFFE); }},
        {"extension chain loops", 3,
         [&](const cf_builder &b, bytes &f) {
             // 120 table sectors claimed, the extension a sector of links
             // to itself; the file is padded so that the count fits.
             f.resize(b.sector_offset(400), 0xFF);
             // The header has room for 109 table sectors, so a count of 120 sends the reader to
             // the extension for the other 11.
             put32(f, 44, 120);
             put32(f, 68, 300);
             put32(f, 72, 1);
             // Slots 1 to 108 were marked unused by the builder. Pointing them at sector 0, which
             // exists, leaves the looping extension as the fault to be found.
             for (size_t i = 1; i < 109; i++) put32(f, 76 + 4 * i, 0);
             // The last four bytes of a 512-byte extension sector link to the next one.
             put32(f, b.sector_offset(300) + 508, 300);
         }},
        {"extension chain ends early", 3,
         [&](const cf_builder &b, bytes &f) {
             f.resize(b.sector_offset(400), 0);
             // 300 table sectors fit in the padded file of 400, but 191 of them would have to come
             // from an extension chain that ends before it starts.
             put32(f, 44, 300);
             put32(f, 68, 0xFFFFFFFE);
         }},
        {"first directory sector free", 3, [&](const cf_builder &, bytes &f) { put32(f, 48, 0xFFFFFFFF); }},
        {"first directory sector end of chain", 3,
         [&](const cf_builder &, bytes &f) { put32(f, 48, 0xFFFFFFFE); }},
        {"first directory sector outside", 4, [&](const cf_builder &, bytes &f) { put32(f, 48, 77); }},
        {"directory chain loops on itself", 3,
         [&](const cf_builder &b, bytes &f) { put32(f, b.fat_entry_offset(b.first_directory()), 1); }},
        {"directory chain loops back", 4,
         [&](const cf_builder &b, bytes &f) { put32(f, b.fat_entry_offset(b.first_directory()), 0); }},
        {"directory chain leaves the file", 3,
         [&](const cf_builder &b, bytes &f) { put32(f, b.fat_entry_offset(b.first_directory()), 9999); }},
        {"directory chain leaves the table", 3,
         [&](const cf_builder &b, bytes &f) { put32(f, b.fat_entry_offset(b.first_directory()), 0x00FFFFFF); }},
        {"directory chain runs into a free sector", 3,
         [&](const cf_builder &b, bytes &f) { put32(f, b.fat_entry_offset(b.first_directory()), 0xFFFFFFFF); }},
        {"entry 0 not the root", 3, [&](const cf_builder &b, bytes &f) { f[b.entry_offset(0) + 66] = 1; }},
        {"root child out of range", 3,
         [&](const cf_builder &b, bytes &f) { put32(f, b.entry_offset(0) + 76, 4000); }},
        {"root child is the root", 3, [&](const cf_builder &b, bytes &f) { put32(f, b.entry_offset(0) + 76, 0); }},
        {"root child a free entry", 3, [&](const cf_builder &b, bytes &f) { put32(f, b.entry_offset(0) + 76, 3); }},
        {"sibling cycle", 3,
         [&](const cf_builder &b, bytes &f) {
             // One byte is enough to read the child's id, since the ids here go no higher than 2.
             uint32_t top = f[b.entry_offset(0) + 76];
             put32(f, b.entry_offset(top) + 68, top);
         }},
        {"siblings link each other", 4,
         [&](const cf_builder &b, bytes &f) {
             // Entry 1 goes left to entry 2, and entry 2 goes right back to entry 1, so the cycle
             // spans both link fields and neither entry names itself.
             put32(f, b.entry_offset(0) + 76, 1);
             put32(f, b.entry_offset(1) + 68, 2);
             put32(f, b.entry_offset(2) + 72, 1);
         }},
        {"name length 200", 3, [&](const cf_builder &b, bytes &f) { put16(f, b.entry_offset(1) + 64, 200); }},
        {"name length odd", 3, [&](const cf_builder &b, bytes &f) { put16(f, b.entry_offset(2) + 64, 7); }},
        {"element of kind 7", 3, [&](const cf_builder &b, bytes &f) { f[b.entry_offset(2) + 66] = 7; }},
        {"cut inside the directory", 4, [&](const cf_builder &b, bytes &f) { f.resize(b.sector_offset(1) - 100); }},
        {"cut to the header", 3, [&](const cf_builder &, bytes &f) { f.resize(512); }},
        {"cut inside the header", 3, [&](const cf_builder &, bytes &f) { f.resize(300); }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Built afresh for each row, so no damage carries over to the next one.
        cf_builder b(r.version, {{"Persistent Information", 1}, {SUMMARY, 2}});
        bytes f = b.build();
        r.change(b, f);
        EXPECT_EQ(examine(f).status, lum::CF_BROKEN);
    }
}

// A last sector that the file cuts short reads as zeros: the directory is
// found all the same when its entries lie in the part that is there.
TEST_F(CompoundFiles, ShortLastSector) {
    cf_builder b(4, {{"Persistent Information", 1}, {SUMMARY, 2}});
    bytes f = b.build();
    // Entry 3 starts where the last used entry ends: 8192 + 3 * 128 = 8576 bytes are kept of the
    // 12288 built.
    f.resize(b.entry_offset(3));
    outcome o = examine(f);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.storage, lum::CF_STORAGE);
    EXPECT_EQ(o.summary, lum::CF_STREAM);
}

// A right-leaning chain of thousands of siblings is walked without
// recursion; every element is reached.
TEST_F(CompoundFiles, LongSiblingChain) {
    std::vector<lum_test::cf_element> many;
    for (int i = 0; i < 3000; i++) many.push_back({"S" + std::to_string(i), 2});
    many.push_back({SUMMARY, 2});
    many.push_back({"Persistent Information", 1});
    cf_builder b(3, many);
    bytes f = b.build();
    // Replaces the builder's balanced tree. The names were added in the directory's order, shorter
    // ones first, so the chain is still a proper search tree. The storage is entry 3002, behind
    // 3001 right links.
    cf_builder::put32(f, b.entry_offset(0) + 76, 1);
    for (uint32_t id = 1; id <= many.size(); id++) {
        cf_builder::put32(f, b.entry_offset(id) + 68, cf_builder::NONE);
        cf_builder::put32(f, b.entry_offset(id) + 72, id < many.size() ? id + 1 : cf_builder::NONE);
    }
    outcome o = examine(f);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.storage, lum::CF_STORAGE);
    EXPECT_EQ(o.summary, lum::CF_STREAM);
}

// Broken files through the exported call, many in one process: each gives
// its code, the good one after them is still recognised, nothing leaks.
TEST_F(CompoundFiles, ExportedCallAfterFailures) {
    cf_builder b(3, {{"Persistent Information", 1}, {SUMMARY, 2}});
    bytes good = b.build(), loop = good;
    // The directory's only sector now names itself as the next one.
    cf_builder::put32(loop, b.fat_entry_offset(b.first_directory()), 1);
    std::string good_path = dir_.write("good", good), loop_path = dir_.write("loop", loop);
    // Counts the process's open descriptors. The one that the iteration itself uses is counted
    // both before and after, so it cancels out.
    auto open_files = [] {
        size_t n = 0;
        for ([[maybe_unused]] const auto &fd : std::filesystem::directory_iterator("/proc/self/fd")) n++;
        return n;
    };
    const size_t files_before = open_files();
    for (int i = 0; i < 50; i++) {
        // Starts at neither answer, so the 0 expected after a failure must have been stored by the
        // call.
        int is_awd = -1;
        EXPECT_EQ(IsAWDFile(loop_path.c_str(), &is_awd), lum::CF_BROKEN);
        EXPECT_EQ(is_awd, 0);
        EXPECT_EQ(fetch(lumopen(loop_path.c_str(), 0, nullptr, nullptr)), lum::CF_BROKEN);
        // Following the failures in every round, this would show any state they left behind.
        EXPECT_EQ(IsAWDFile(good_path.c_str(), &is_awd), 0);
        EXPECT_EQ(is_awd, 1);
    }
    EXPECT_EQ(open_files(), files_before) << "the test keeps no file open";
}

}  // namespace
