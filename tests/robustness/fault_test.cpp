// Every read, write and seek of a writer's run made to fail in turn: the
// call reports -1 with the injected code, nothing is left allocated or open,
// no work file stays behind, and the file is untouched or still reads with
// every page completed before the failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "robustness/temp_fixture.h"
#include "platform/io.h"
#include "platform/replace.h"
#include "formats/raster_files.h"
#include "robustness/robust_files.h"
#ifdef LUM_HAVE_LIBTIFF
#include "tiff/pages/pages_oracle.h"
#endif

namespace {

using namespace robust;
namespace fs = std::filesystem;

struct writer_case {
    const char *name;
    // Makes the file a run starts from; null: the run creates the file.
    std::function<void(const std::string &)> prepare;
    std::function<run_result(const std::string &)> run;
    // Pages of the prepared file and of a finished run.
    unsigned base_pages;
    unsigned all_pages;
    std::function<int(const std::string &)> check;
};

struct fault_kind {
    const char *name;
    uint32_t kinds;
    int code;
    bool sticky;
};

constexpr fault_kind kFaults[] = {
    {"write", lum::IO_FAULT_WRITE, ENOSPC, false},
    {"write", lum::IO_FAULT_WRITE, EIO, false},
    {"read", lum::IO_FAULT_READ, EIO, false},
    {"seek", lum::IO_FAULT_SEEK, EINVAL, false},
    {"full disk", lum::IO_FAULT_WRITE, ENOSPC, true},
};

class Faults : public TempFrameTest {
protected:
    void TearDown() override {
        lum::io_fail_nth(0, 0, 0);
        TempFrameTest::TearDown();
    }

    // Runs the case once clean and then once per failure point of each kind;
    // the number of failure points exercised.
    unsigned exercise(const writer_case &c) {
        std::string base = dir_.file("base");
        fs::remove(base);
        if (c.prepare) {
            c.prepare(base);
            if (::testing::Test::HasFatalFailure()) return 0;
        }
        bytes base_bytes = c.prepare ? slurp(base) : bytes{};
        auto fresh = [&](const std::string &path) {
            if (c.prepare) fs::copy_file(base, path);
        };
        std::string clean = dir_.file("clean");
        fresh(clean);
        uint32_t calls[8] = {};
        for (uint32_t k : {lum::IO_FAULT_READ, lum::IO_FAULT_WRITE, lum::IO_FAULT_SEEK})
            calls[k] = lum::io_call_count(k);
        run_result ok = c.run(clean);
        EXPECT_EQ(ok.call, "") << c.name << ": the clean run failed with " << ok.code;
        for (uint32_t k : {lum::IO_FAULT_READ, lum::IO_FAULT_WRITE, lum::IO_FAULT_SEEK})
            calls[k] = lum::io_call_count(k) - calls[k];
        EXPECT_EQ(c.check(clean), int(c.all_pages));
        fs::remove(clean);
        std::printf("[ figures  ] %s: %u reads, %u writes, %u seeks\n", c.name,
                    calls[lum::IO_FAULT_READ], calls[lum::IO_FAULT_WRITE], calls[lum::IO_FAULT_SEEK]);

        unsigned points = 0;
        int fds = open_fds();
        uint32_t blocks = lum::mem_live_count();
        for (const fault_kind &f : kFaults) {
            for (uint32_t n = 1; n <= calls[f.kinds]; n++) {
                std::string path = dir_.file("run");
                fresh(path);
                lum::io_fail_nth(f.kinds, n, f.code, f.sticky);
                run_result r = c.run(path);
                lum::io_fail_nth(0, 0, 0);
                points++;
                SCOPED_TRACE(std::string(c.name) + ": " + f.name + " " + std::to_string(n) + " of " +
                             std::to_string(calls[f.kinds]) + " failed in " + r.call);
                EXPECT_NE(r.call, "") << "an injected failure was reported as success";
                // A page list that cannot be written fails creation with LUM_E_TEMP_NAME.
                if (r.call == "lumcreat" && r.code == LUM_E_TEMP_NAME) {
                } else {
                    EXPECT_EQ(r.code, f.code);
                }
                EXPECT_EQ(lum::mem_live_count(), blocks) << "tracked blocks left";
                EXPECT_EQ(open_fds(), fds) << "descriptors left open";
                EXPECT_EQ(lum_test::slots_in_use(), slots_before_) << "slots left in use";
                EXPECT_EQ(entries_in(temp_), 0u) << "a work file was left";
                // A create that fails takes its file away again.
                if (r.call == "lumcreat") {
                    EXPECT_FALSE(fs::exists(path));
                }
                EXPECT_EQ(entries_in(dir_.path()), (c.prepare ? 2u : 1u) + fs::exists(path))
                    << "a stray file was left";
                // A new file whose first page never completed holds nothing
                // to keep.
                bool untouched = c.prepare ? slurp(path) == base_bytes
                                           : r.completed == 0;
                if (!untouched) {
                    int pages = c.check(path);
                    EXPECT_GE(pages, int(r.completed)) << "completed pages were lost";
                }
                if (::testing::Test::HasFailure() && !std::getenv("FAULT_ALL")) {
                    fs::remove(path);
                    return points;
                }
                fs::remove(path);
            }
        }
        return points;
    }
};

#ifdef LUM_HAVE_LIBTIFF
TEST_F(Faults, TiffWrittenAndExtendedByAnUpdateAppend) {
    writer_case create{"TIFF create", nullptr,
                       [](const std::string &p) { return write_tiff(p, 4); }, 0, 4, check_tiff};
    unsigned points = exercise(create);
    writer_case append{"TIFF update append",
                       [](const std::string &p) {
                           run_result r = write_tiff(p, 3);
                           ASSERT_EQ(r.call, "") << r.code;
                       },
                       [](const std::string &p) { return append_tiff(p, 3, 2); }, 3, 5, check_tiff};
    points += exercise(append);

    // An update append to a file another program wrote: its chain has no
    // index yet, and the library's own pages follow libtiff's.
    std::string theirs = dir_.file("theirs.tif");
    pages_test::make_file(theirs, 3, {false, COMPRESSION_NONE});
    std::vector<bytes> own = learn(theirs);
    fs::remove(theirs);
    ASSERT_EQ(own.size(), 3u);
    auto want = [&](unsigned k) { return k < 3 ? own[k] : tiff_page(k).data(); };
    writer_case foreign{"TIFF update append to a libtiff file",
                        [](const std::string &p) { pages_test::make_file(p, 3, {false, COMPRESSION_NONE}); },
                        [](const std::string &p) { return append_tiff(p, 3, 2); }, 3, 5,
                        [&](const std::string &p) {
                            int n = check_pages(p, LUM_FORMAT_TIFF, want);
                            std::string messages;
                            auto decoded = write_test::decode_all(p, &messages);
                            EXPECT_EQ(messages, "");
                            EXPECT_EQ(int(decoded.size()), n) << "libtiff and this library disagree";
                            for (size_t i = 0; i < decoded.size(); i++) {
                                bytes all;
                                for (const bytes &st : decoded[i].strips) all.insert(all.end(), st.begin(), st.end());
                                EXPECT_TRUE(all == want(unsigned(i))) << "page " << i << " (libtiff)";
                            }
                            return n;
                        }};
    points += exercise(foreign);
    std::printf("[ figures  ] TIFF create and update append: %u failure points\n", points);
    EXPECT_GT(points, 100u);
}
#endif

#ifdef LUM_HAVE_LIBTIFF
// Pages whose directories carry 60 tags beyond the writer's own (lumopts 24
// and 27), each directory larger than the 55-slot area: a completed page
// keeps every tag whatever fails after it.
TEST_F(Faults, TiffPagesWithCarriedTags) {
    static std::vector<lum_tag> tags;
    static bytes values;
    for (uint16_t t = 0; t < 60; t++) {
        tags.push_back({uint16_t(60000 + t), 4, 1, uint32_t(values.size()), 4, 0});
        values.insert(values.end(), {uint8_t(t), 0, 0, 0});
    }
    auto run = [](const std::string &p) {
        run_result r;
        lumopts(0, 1, LUM_OPT_CARRY_ALL, nullptr);
        int d = create_file(p, LUM_FORMAT_TIFF, r);
        for (unsigned i = 0; d > 0 && i < 3 && r.call.empty(); i++) {
            write_test::gray_page g = tiff_page(i);
            image_info info = g.info();
            bytes data = g.data();
            lum_tag_list_data list{0x4949, 0, 60, tags.data(), uint32_t(values.size()), values.data()};
            errno = 0;
            if (lumopts(d, 1, LUM_OPT_TAGS_WRITE, &list) < 0) failed(r, "lumopts 27");
            else if (lumputi(d, uint16_t(i + 1), &info, nullptr) < 0) failed(r, "lumputi");
            else if (lumwrite(d, data.data(), uint32_t(data.size()), uint16_t(i + 1), 1) < 0) failed(r, "lumwrite");
        }
        errno = 0;
        if (d > 0 && lumclose(d) < 0) failed(r, "lumclose");
        else if (d > 0 && r.call.empty()) r.completed = 3;
        lumopts(0, 0, LUM_OPT_CARRY_ALL, nullptr);
        return r;
    };
    auto check = [](const std::string &p) {
        lumopts(0, 1, LUM_OPT_CARRY_ALL, nullptr);
        // libtiff warns of every tag it has no name for: the library's view
        // alone (libtiff reads such files in the interop tests).
        int pages = check_pages(p, LUM_FORMAT_TIFF, [](unsigned k) { return tiff_page(k).data(); });
        int32_t format = 0, count = 0;
        int d = lumopen(p.c_str(), 0, &format, &count);
        for (int i = 1; d > 0 && i <= pages; i++) {
            image_info info{};
            size_info sizes{};
            lum_tag_list_data q{};
            EXPECT_EQ(lumgeti(d, uint16_t(i), &info, &sizes), 0);
            EXPECT_EQ(lumopts(d, 1, LUM_OPT_TAGS_READ, &q), 0);
            EXPECT_EQ(q.count, 60u) << "page " << i;
        }
        if (d > 0) lumclose(d);
        lumopts(0, 0, LUM_OPT_CARRY_ALL, nullptr);
        return pages;
    };
    writer_case carried{"TIFF pages with carried tags", nullptr, run, 0, 3, check};
    EXPECT_GT(exercise(carried), 10u);
}
#endif

// Page management: deleting pages rewrites the file beside the old one,
// moves and reorders link in copies of directories, and a page-table file
// opened for update becomes one chain. Either the file is as it was, or it
// is the whole result (a move may also keep the moved page at its old place).
TEST_F(Faults, PageDeletionAndPageTableConversion) {
    auto deleted = [](const std::string &path) {
        int32_t format = 0, pages = 0;
        int d = lumopen(path.c_str(), LUM_OPEN_READ, &format, &pages);
        if (d > 0) lumclose(d);
        else open_code(d);
        // Six pages as they were, or pages 2 and 3 gone.
        static const unsigned kept[] = {0, 3, 4, 5};
        bool whole = pages == 6;
        EXPECT_TRUE(whole || pages == 4) << path << ": " << pages << " pages";
        int n = check_pages(path, LUM_FORMAT_TIFF,
                            [&](unsigned k) { return tiff_page(whole ? k : kept[k % 4]).data(); });
#ifdef LUM_HAVE_LIBTIFF
        std::string messages;
        auto decoded = write_test::decode_all(path, &messages);
        EXPECT_EQ(messages, "");
        EXPECT_EQ(int(decoded.size()), n) << "libtiff and this library disagree";
        for (size_t i = 0; i < decoded.size(); i++) {
            bytes all;
            for (const bytes &st : decoded[i].strips) all.insert(all.end(), st.begin(), st.end());
            EXPECT_TRUE(all == tiff_page(whole ? unsigned(i) : kept[i % 4]).data()) << "page " << i;
        }
#endif
        return n;
    };
    writer_case del{"lumdelpgs",
                    [](const std::string &p) { ASSERT_EQ(write_tiff(p, 6).call, ""); },
                    [](const std::string &p) {
                        run_result r;
                        errno = 0;
                        if (lumdelpgs(p.c_str(), 2, 3) != 0) {
                            r.call = "lumdelpgs";
                            r.code = errno;
                        }
                        return r;
                    },
                    6, 4, deleted};
    unsigned points = exercise(del);
    std::printf("[ figures  ] lumdelpgs: %u failure points\n", points);
    if (HasFailure()) return;

    // The file holds exactly one of the given orders of the six pages (each
    // the source page of every place), for this library and for libtiff
    // alike; the number of pages. seen counts the files found in each order.
    std::vector<unsigned> seen;
    auto one_of = [&seen](const std::string &path, const std::vector<std::vector<unsigned>> &orders) {
        std::vector<bytes> got = learn(path);
        const std::vector<unsigned> *held = nullptr;
        seen.resize(orders.size());
        for (size_t i = 0; i < orders.size(); i++) {
            const std::vector<unsigned> &order = orders[i];
            if (order.size() != got.size()) continue;
            bool same = true;
            for (size_t k = 0; k < order.size() && same; k++) same = got[k] == tiff_page(order[k]).data();
            if (same && !held) {
                held = &order;
                seen[i]++;
            }
        }
        if (!held) {
            ADD_FAILURE() << path << ": " << got.size() << " pages in none of the orders";
            return -1;
        }
        int n = check_pages(path, LUM_FORMAT_TIFF, [&](unsigned k) { return tiff_page((*held)[k]).data(); });
#ifdef LUM_HAVE_LIBTIFF
        std::string messages;
        auto decoded = write_test::decode_all(path, &messages);
        EXPECT_EQ(messages, "");
        EXPECT_EQ(int(decoded.size()), n) << "libtiff and this library disagree";
        for (size_t i = 0; i < decoded.size() && i < held->size(); i++) {
            bytes all;
            for (const bytes &st : decoded[i].strips) all.insert(all.end(), st.begin(), st.end());
            EXPECT_TRUE(all == tiff_page((*held)[i]).data()) << "page " << i << " (libtiff)";
        }
#endif
        return n;
    };
    // One request (none without a call's name) on a file opened for update,
    // then close.
    auto request = [](int32_t code, void *data, const char *call) {
        return [=](const std::string &p) {
            run_result r;
            int d = open_for_update(p, r);
            if (d < 0) return r;
            errno = 0;
            if (call && lumopts(d, 1, code, data) != 0) failed(r, call);
            errno = 0;
            if (lumclose(d) < 0) failed(r, "lumclose");
            return r;
        };
    };
    auto six = [](const std::string &p) { ASSERT_EQ(write_tiff(p, 6).call, ""); };

    // Moving page 5 to place 2 links a copy of its directory in before place
    // 2 and then links page 4 past the old one: the pages come out in the
    // old order or the new one, or, when a disk that takes no write at all
    // keeps the first link from being taken back, in the new order with the
    // moved page at its old place as well. Never is a page missing.
    lum_page_move_data move_data{2, 5};
    writer_case move{"page move", six, request(LUM_OPT_MOVE_PAGE, &move_data, "lumopts 22"), 6, 6,
                     [&](const std::string &p) {
                         return one_of(p, {{0, 1, 2, 3, 4, 5}, {0, 4, 1, 2, 3, 5}, {0, 4, 1, 2, 3, 4, 5}});
                     }};
    seen.clear();
    unsigned move_points = exercise(move);
    std::printf("[ figures  ] page move: %u failure points\n", move_points);
    if (HasFailure()) return;
    std::printf("[ figures  ] page move: files in the old order %u, the new %u, the page twice %u\n",
                seen[0], seen[1], seen[2]);

    // A reorder writes copies of the directories it changes after the
    // file's end and puts them in with one link: the old order or the new
    // one, nothing between.
    lum_range_data interleave{1, 6};
    writer_case reorder{"page reorder", six, request(LUM_OPT_REORDER_B, &interleave, "lumopts 7"), 6, 6,
                        [&](const std::string &p) {
                            return one_of(p, {{0, 1, 2, 3, 4, 5}, {0, 5, 1, 4, 2, 3}});
                        }};
    seen.clear();
    unsigned reorder_points = exercise(reorder);
    std::printf("[ figures  ] page reorder: %u failure points\n", reorder_points);
    if (HasFailure()) return;
    std::printf("[ figures  ] page reorder: files in the old order %u, the new %u\n", seen[0], seen[1]);

#ifdef LUM_HAVE_LIBTIFF
    // A file of five page streams listed by a page table; its pages as
    // stored, and as libtiff decodes each stream alone.
    pages_test::page_table_fixture fx = pages_test::build_page_table(false, 5, 3);
    std::string original = dir_.write("original.tif", fx.file);
    std::vector<bytes> stored = learn(original);
    std::vector<pages_test::page_pixels> pixels = pages_test::decode_streams(fx, dir_);
    fs::remove(original);
    ASSERT_EQ(stored.size(), 5u);
    writer_case convert{"page-table conversion",
                        [&](const std::string &p) { dir_.write(fs::path(p).filename().string(), fx.file); },
                        request(0, nullptr, nullptr),
                        5, 5, [&](const std::string &p) {
                            int n = check_pages(p, LUM_FORMAT_TIFF, [&](unsigned k) {
                                return k < stored.size() ? stored[k] : bytes{};
                            });
                            EXPECT_EQ(n, 5);
                            // Converted: one chain that libtiff reads page for page.
                            EXPECT_TRUE(pages_test::decode(p) == pixels) << p;
                            return n;
                        }};
    unsigned converted = exercise(convert);
    std::printf("[ figures  ] page-table conversion: %u failure points\n", converted);
#endif
}

// File replacement, each of its calls made to fail in turn, on a link (the
// link stays, its target is replaced). Up to the rename the call reports the
// injected code, the file keeps its bytes and no temporary stays; after it
// (the directory flush) the file has its new content and the call succeeds.
TEST_F(Faults, EachCallOfAFileReplacement) {
    struct call {
        const char *name;
        uint32_t kind, nth;
        int code;
        bool replaced;
    };
    const call calls[] = {
        {"lstat", lum::IO_FAULT_STAT, 1, EIO, false},
        {"realpath", lum::IO_FAULT_STAT, 2, ELOOP, false},
        {"stat of the old file", lum::IO_FAULT_STAT, 3, EACCES, false},
        {"exclusive create", lum::IO_FAULT_CREATE, 1, ENOSPC, false},
        {"the caller's write", lum::IO_FAULT_WRITE, 1, ENOSPC, false},
        {"flush", lum::IO_FAULT_SYNC, 1, EIO, false},
        {"owner", lum::IO_FAULT_OWNER, 1, EIO, false},
        // Refused for want of privilege, but the owner is ours already.
        {"owner, refused", lum::IO_FAULT_OWNER, 1, EPERM, true},
        {"mode", lum::IO_FAULT_MODE, 1, EIO, false},
        {"close", lum::IO_FAULT_CLOSE, 1, EIO, false},
        {"rename", lum::IO_FAULT_RENAME, 1, EXDEV, false},
        {"directory flush", lum::IO_FAULT_SYNC, 2, EIO, true},
    };
    std::string place = dir_.file("place"), file = place + "/f", link = place + "/l";
    fs::create_directory(place);
    const std::string old_text = "old content", new_text = "the new content";
    auto replace = [&] {
        lum::file_replacement r;
        if (int code = r.begin(link.c_str())) return code;
        errno = 0;
        if (lum::io_write(r.handle(), new_text.data(), uint32_t(new_text.size())) < 0) return errno;
        return r.commit();
    };
    auto fresh = [&] {
        fs::remove(file);
        dir_.write_text("place/f", old_text);
        fs::remove(link);
        fs::create_symlink("f", link);
    };
    // Every call of a clean run is in the table (a clean run removes
    // nothing: the temporary is renamed).
    std::map<uint32_t, uint32_t> before, most{{lum::IO_FAULT_DELETE, 0}};
    for (const call &c : calls) most[c.kind] = std::max(most[c.kind], c.nth);
    for (auto [kind, n] : most) before[kind] = lum::io_call_count(kind);
    fresh();
    ASSERT_EQ(replace(), 0);
    for (auto [kind, n] : most) EXPECT_EQ(lum::io_call_count(kind) - before[kind], n) << "kind " << kind;

    int fds = open_fds();
    for (const call &c : calls) {
        SCOPED_TRACE(c.name);
        fresh();
        lum::io_fail_nth(c.kind, c.nth, c.code);
        int code = replace();
        lum::io_fail_nth(0, 0, 0);
        EXPECT_EQ(code, c.replaced ? 0 : c.code);
        EXPECT_EQ(slurp(file), bytes(c.replaced ? new_text.begin() : old_text.begin(),
                                     c.replaced ? new_text.end() : old_text.end()));
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(entries_in(place), 2u) << "a temporary was left";
        EXPECT_EQ(open_fds(), fds) << "descriptors left open";
    }
}

// Page deletion's own calls and the replacement's as it makes them.
TEST_F(Faults, PageDeletionCalls) {
    struct call {
        const char *name;
        uint32_t kind;
        int code;
        uint32_t first, last;
    };
    const call calls[] = {
        {"shared lock", lum::IO_FAULT_LOCK, EIO, 2, 3},
        {"rename", lum::IO_FAULT_RENAME, EXDEV, 2, 3},
        {"removal of the whole file", lum::IO_FAULT_DELETE, EACCES, 1, 6},
    };
    std::string place = dir_.file("place"), file = place + "/d.tif";
    fs::create_directory(place);
    ASSERT_EQ(write_tiff(file, 6).call, "");
    bytes old = slurp(file);
    for (const call &c : calls) {
        SCOPED_TRACE(c.name);
        lum::io_fail_nth(c.kind, 1, c.code);
        errno = 0;
        int r = lumdelpgs(file.c_str(), c.first, c.last);
        int code = errno;
        lum::io_fail_nth(0, 0, 0);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(slurp(file), old);
        EXPECT_EQ(entries_in(place), 1u) << "a temporary was left";
    }
}

// Extraction writes a new file from a page of another: a failure leaves
// neither a target nor a changed source.
TEST_F(Faults, Extraction) {
    std::string src = dir_.file("src.tif"), dst = dir_.file("dst.tif");
    ASSERT_EQ(write_tiff(src, 4).call, "");
    bytes before = slurp(src);
    uint32_t calls[8] = {};
    for (uint32_t k : {lum::IO_FAULT_READ, lum::IO_FAULT_WRITE, lum::IO_FAULT_SEEK}) calls[k] = lum::io_call_count(k);
    ASSERT_EQ(lumxtrct(src.c_str(), dst.c_str(), 2), 0) << errno;
    for (uint32_t k : {lum::IO_FAULT_READ, lum::IO_FAULT_WRITE, lum::IO_FAULT_SEEK})
        calls[k] = lum::io_call_count(k) - calls[k];
    bytes extracted = slurp(dst);
    fs::remove(dst);
    unsigned points = 0;
    int fds = open_fds();
    uint32_t blocks = lum::mem_live_count();
    for (const fault_kind &f : kFaults) {
        for (uint32_t n = 1; n <= calls[f.kinds]; n++) {
            lum::io_fail_nth(f.kinds, n, f.code, f.sticky);
            errno = 0;
            int result = lumxtrct(src.c_str(), dst.c_str(), 2);
            int code = errno;
            lum::io_fail_nth(0, 0, 0);
            points++;
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(n) + " of " + std::to_string(calls[f.kinds]));
            EXPECT_EQ(result, -1);
            // A page list that cannot be written fails creation with LUM_E_TEMP_NAME.
            if (code != LUM_E_TEMP_NAME) {
                EXPECT_EQ(code, f.code);
            }
            EXPECT_FALSE(fs::exists(dst)) << "a failed extraction left its target";
            EXPECT_TRUE(slurp(src) == before);
            EXPECT_EQ(lum::mem_live_count(), blocks);
            EXPECT_EQ(open_fds(), fds);
            EXPECT_EQ(lum_test::slots_in_use(), slots_before_);
            EXPECT_EQ(entries_in(temp_), 0u);
            fs::remove(dst);
            if (HasFailure() && !std::getenv("FAULT_ALL")) return;
        }
    }
    // And then it goes through, as before.
    ASSERT_EQ(lumxtrct(src.c_str(), dst.c_str(), 2), 0);
    EXPECT_TRUE(slurp(dst) == extracted);
    std::printf("[ figures  ] lumxtrct: %u failure points\n", points);
}

TEST_F(Faults, BlockFileWithContinuationBlocks) {
    // 130 pages: the header's 127 entries and a continuation block, each
    // page on record when its last write returns; the update append adds
    // its pages to the continuation block in place.
    writer_case create{"block create", nullptr,
                       [](const std::string &p) { return write_block(p, 130); }, 0, 130,
                       check_block};
    unsigned points = exercise(create);
    writer_case append{"block update append",
                       [](const std::string &p) {
                           run_result r = write_block(p, 128);
                           ASSERT_EQ(r.call, "") << r.code;
                       },
                       [](const std::string &p) { return append_block(p, 128, 3); }, 128, 131,
                       check_block};
    points += exercise(append);
    std::printf("[ figures  ] block create and update append: %u failure points\n", points);
    EXPECT_GT(points, 300u);
}

TEST_F(Faults, RasterWriters) {
    struct raster_case {
        const char *name;
        int32_t format;
        unsigned pages;
    };
    unsigned all = 0;
    for (const raster_case &rc : {raster_case{"PCX", LUM_FORMAT_PCX, 1}, raster_case{"DCX", LUM_FORMAT_DCX, 5},
                                  raster_case{"BMP", LUM_FORMAT_BMP, 1}}) {
        // The stored pages of a run that nothing disturbed are the measure.
        std::string ref = dir_.file("ref");
        ASSERT_EQ(write_raster(ref, rc.format, rc.pages).call, "") << rc.name;
        std::vector<bytes> want = learn(ref);
        fs::remove(ref);
        ASSERT_EQ(want.size(), rc.pages);
        int32_t format = rc.format;
        writer_case c{rc.name, nullptr,
                      [&](const std::string &p) { return write_raster(p, format, rc.pages); }, 0,
                      rc.pages, [&](const std::string &p) {
                          return check_pages(p, format, [&](unsigned k) {
                              return k < want.size() ? want[k] : bytes{};
                          });
                      }};
        unsigned points = exercise(c);
        std::printf("[ figures  ] %s: %u failure points\n", rc.name, points);
        all += points;
        if (HasFailure()) return;
    }
    EXPECT_GT(all, 30u);
}

// Block and DCX files edited without recoding: a block deletion or move
// commits with one header write, a DCX deletion replaces the file, and
// stored PCX images go onto a DCX file opened for update. Each leaves the
// old pages or the new ones, never a page cut short or missing.
TEST_F(Faults, BlockAndDcxEdits) {
    // The file holds one of the orders (each the source page of every
    // place), every page as want() gives it; its page count.
    auto one_of = [](const std::string &path, int32_t format, const std::vector<std::vector<unsigned>> &orders,
                     const std::function<bytes(unsigned)> &want) {
        const std::vector<bytes> got = learn(path);
        for (const std::vector<unsigned> &order : orders) {
            bool same = order.size() == got.size();
            for (size_t k = 0; k < order.size() && same; k++) same = got[k] == want(order[k]);
            if (same) return check_pages(path, format, [&](unsigned k) { return want(order[k]); });
        }
        ADD_FAILURE() << path << ": " << got.size() << " pages in none of the orders";
        return -1;
    };
    auto deletion = [](unsigned first, unsigned last) {
        return [=](const std::string &p) {
            run_result r;
            errno = 0;
            if (lumdelpgs(p.c_str(), first, last) != 0) failed(r, "lumdelpgs");
            return r;
        };
    };
    std::vector<unsigned> all(130), kept;
    for (unsigned k = 0; k < 130; k++) all[k] = k;
    kept = all;
    kept.erase(kept.begin() + 1, kept.begin() + 4);
    writer_case block_delete{"block lumdelpgs", [](const std::string &p) { ASSERT_EQ(write_block(p, 130).call, ""); },
                             deletion(2, 4), 130, 127,
                             [&](const std::string &p) { return one_of(p, LUM_FORMAT_BLOCK, {all, kept}, block_page); }};
    unsigned points = exercise(block_delete);
    if (HasFailure()) return;

    lum_page_move_data move_data{2, 5};
    writer_case block_move{"block page move", [](const std::string &p) { ASSERT_EQ(write_block(p, 6).call, ""); },
                           [&](const std::string &p) {
                               run_result r;
                               int d = open_for_update(p, r);
                               if (d < 0) return r;
                               errno = 0;
                               if (lumopts(d, 1, LUM_OPT_MOVE_PAGE, &move_data) != 0) failed(r, "lumopts 22");
                               errno = 0;
                               if (lumclose(d) < 0) failed(r, "lumclose");
                               return r;
                           },
                           6, 6, [&](const std::string &p) {
                               return one_of(p, LUM_FORMAT_BLOCK, {{0, 1, 2, 3, 4, 5}, {0, 4, 1, 2, 3, 5}}, block_page);
                           }};
    points += exercise(block_move);
    if (HasFailure()) return;

    std::string ref = dir_.file("ref");
    ASSERT_EQ(write_raster(ref, LUM_FORMAT_DCX, 5).call, "");
    const std::vector<bytes> dcx_pages = learn(ref);
    fs::remove(ref);
    auto dcx_page = [&](unsigned k) { return k < dcx_pages.size() ? dcx_pages[k] : bytes{}; };
    writer_case dcx_delete{"DCX lumdelpgs",
                           [](const std::string &p) { ASSERT_EQ(write_raster(p, LUM_FORMAT_DCX, 5).call, ""); },
                           deletion(2, 3), 5, 3, [&](const std::string &p) {
                               return one_of(p, LUM_FORMAT_DCX, {{0, 1, 2, 3, 4}, {0, 3, 4}}, dcx_page);
                           }};
    points += exercise(dcx_delete);
    if (HasFailure()) return;

    // Two stored images appended, the second in two writes: a page is in
    // the table once its last write returned.
    const std::vector<bytes> images = {raster_test::pcx_image(0, 40, 9), raster_test::pcx_image(1, 200, 60)};
    auto image_page = [&](unsigned k) {
        return k < 5 ? dcx_pages[k] : k - 5 < images.size() ? bytes(images[k - 5].begin() + 128, images[k - 5].end()) : bytes{};
    };
    writer_case dcx_append{"DCX update append of stored images",
                           [](const std::string &p) { ASSERT_EQ(write_raster(p, LUM_FORMAT_DCX, 5).call, ""); },
                           [&](const std::string &p) {
                               run_result r;
                               r.completed = 5;
                               int d = open_for_update(p, r);
                               if (d < 0) return r;
                               for (unsigned k = 0; k < images.size() && r.call.empty(); k++) {
                                   image_info info{};
                                   info.compression = LUM_COMP_PASSTHROUGH;
                                   const uint16_t page = uint16_t(6 + k);
                                   const uint32_t half = uint32_t(images[k].size()) / 2;
                                   errno = 0;
                                   if (lumputi(d, page, &info, nullptr) != 0) failed(r, "lumputi");
                                   else if (lumwrite(d, images[k].data(), half, page, 0) < 0) failed(r, "lumwrite");
                                   else if (lumwrite(d, images[k].data() + half, uint32_t(images[k].size()) - half, page, 1) < 0)
                                       failed(r, "lumwrite");
                                   else r.completed = 6 + k;
                               }
                               errno = 0;
                               if (lumclose(d) < 0) failed(r, "lumclose");
                               return r;
                           },
                           5, 7, [&](const std::string &p) { return check_pages(p, LUM_FORMAT_DCX, image_page); }};
    points += exercise(dcx_append);
    std::printf("[ figures  ] block and DCX edits: %u failure points\n", points);
    EXPECT_GT(points, 60u);
}

// Readers too: every read and seek of opening, describing and reading every
// page of a file fails in turn, and the call that meets it reports its code.
TEST_F(Faults, ReadersReportEveryFailingReadAndSeek) {
    std::string tif = dir_.file("in.tif"), blk = dir_.file("in.blk"), chain = dir_.file("chain.tif");
    ASSERT_EQ(write_tiff(tif, 4).call, "");
    ASSERT_EQ(write_block(blk, 130).call, "");
    // The same pages without an index: the chain is walked.
    ASSERT_EQ(write_tiff(chain, 3).call, "");
    {
        bytes b = slurp(chain);
        b.push_back(0);  // the index block no longer records the file's size
        blk_test::write_bytes(chain, b);
    }
    struct reader_case {
        const char *name;
        std::string path;
        std::function<bytes(unsigned)> want;
    };
    std::vector<reader_case> cases = {
        {"TIFF with index", tif, [](unsigned p) { return tiff_page(p).data(); }},
        {"TIFF chain", chain, [](unsigned p) { return tiff_page(p).data(); }},
        {"block", blk, block_page},
    };
    // The raster formats' files, their pages as read with nothing failing.
    std::vector<std::vector<bytes>> raster_pages;
    raster_pages.reserve(3);
    for (int32_t format : {LUM_FORMAT_PCX, LUM_FORMAT_DCX, LUM_FORMAT_BMP}) {
        std::string p = dir_.file("in" + std::to_string(format));
        ASSERT_EQ(write_raster(p, format, format == LUM_FORMAT_DCX ? 4 : 1).call, "");
        raster_pages.push_back(learn(p));
        const std::vector<bytes> &want = raster_pages.back();
        cases.push_back({format == LUM_FORMAT_PCX ? "PCX" : format == LUM_FORMAT_DCX ? "DCX" : "BMP", p,
                         [&want](unsigned k) { return k < want.size() ? want[k] : bytes{}; }});
    }
    auto read_file = [](const reader_case &c) {
        run_result r;
        int32_t pages = 0;
        int d = open_file(c.path, LUM_OPEN_READ, r, &pages);
        if (d < 0) return r;
        for (int32_t p = 1; p <= pages && r.call.empty(); p++) {
            int code = 0;
            bytes got = read_stored(d, uint16_t(p), &code);
            if (code) {
                r.call = "page " + std::to_string(p);
                r.code = code;
            } else if (got != c.want(unsigned(p - 1))) {
                r.call = "wrong data on page " + std::to_string(p);
            } else {
                r.completed = unsigned(p);
            }
        }
        errno = 0;
        if (lumclose(d) < 0) failed(r, "lumclose");
        return r;
    };
    unsigned points = 0;
    for (const reader_case &c : cases) {
        for (uint32_t kind : {lum::IO_FAULT_READ, lum::IO_FAULT_SEEK}) {
            uint32_t before = lum::io_call_count(kind);
            run_result ok = read_file(c);
            ASSERT_EQ(ok.call, "") << c.name;
            uint32_t calls = lum::io_call_count(kind) - before;
            int fds = open_fds();
            uint32_t blocks = lum::mem_live_count();
            for (uint32_t n = 1; n <= calls; n++) {
                lum::io_fail_nth(kind, n, EIO);
                run_result r = read_file(c);
                lum::io_fail_nth(0, 0, 0);
                points++;
                SCOPED_TRACE(std::string(c.name) + (kind == lum::IO_FAULT_READ ? ": read " : ": seek ") +
                             std::to_string(n) + " of " + std::to_string(calls) + " failed in " + r.call);
                EXPECT_EQ(r.code, EIO);
                EXPECT_EQ(r.call.find("wrong data"), std::string::npos);
                EXPECT_EQ(lum::mem_live_count(), blocks);
                EXPECT_EQ(open_fds(), fds);
                EXPECT_EQ(lum_test::slots_in_use(), slots_before_);
                // And the next reader, with nothing failing, reads it all.
                EXPECT_EQ(read_file(c).call, "");
                if (HasFailure() && !std::getenv("FAULT_ALL")) return;
            }
        }
    }
    std::printf("[ figures  ] readers: %u failure points\n", points);
}

// Pages carried from another file by lumcpypgs, their data copied inside
// the kernel: onto a file opened for update and into a new file, each
// ending with every page completed before the failure and none half there.
// A page copy onto target d: source's pages first to last by lumcpypgs,
// then both closed; what failed goes into r.
using page_carry = std::function<void(int, run_result &)>;
page_carry carry_pages(const std::string &source, uint16_t first, uint16_t last) {
    return [source, first, last](int d, run_result &r) {
        int in = open_file(source, LUM_OPEN_READ, r);
        if (in > 0) {
            errno = 0;
            if (lumcpypgs(in, first, last, d) != 0) failed(r, "lumcpypgs");
            lumclose(in);
        }
        errno = 0;
        if (lumclose(d) < 0) failed(r, "lumclose");
    };
}

// Runs of a page copy: onto the prepared file of base pages opened for
// update, or into a new file of format after pages of its own (own may be
// null); a finished run holds all pages.
std::function<run_result(const std::string &)> carried_onto(page_carry carry, unsigned base, unsigned all) {
    return [carry, base, all](const std::string &p) {
        run_result r;
        r.completed = base;
        int d = open_for_update(p, r);
        if (d < 0) return r;
        carry(d, r);
        if (r.call.empty()) r.completed = all;
        return r;
    };
}
std::function<run_result(const std::string &)> carried_into(int32_t format,
                                                            std::function<bool(int, run_result &)> own,
                                                            page_carry carry, unsigned all) {
    return [format, own, carry, all](const std::string &p) {
        run_result r;
        int d = create_file(p, format, r);
        if (d < 0) return r;
        if (own && !own(d, r)) {
            lumclose(d);
            return r;
        }
        carry(d, r);
        if (r.call.empty()) r.completed = all;
        return r;
    };
}

TEST_F(Faults, PagesCopiedBetweenOpenFiles) {
    // The source lies outside the folders the runs are watched in.
    temp_env_.restore();
    lum_test::scratch_dir elsewhere;
    temp_env_.point_at(temp_);
    // Its pages 4 to 6 (some in several strips) are the ones the copy brings.
    std::string source = elsewhere.file("source.tif");
    ASSERT_EQ(write_tiff(source, 6).call, "");
    const page_carry carry = carry_pages(source, 4, 6);
    writer_case onto{"lumcpypgs onto an update",
                     [](const std::string &p) { ASSERT_EQ(write_tiff(p, 3).call, ""); },
                     carried_onto(carry, 3, 6), 3, 6, check_tiff};
    unsigned points = exercise(onto);
    // A new file: pages of its own first, then the copied ones after them.
    auto own_tiff = [](int d, run_result &r) { return put_tiff_pages(d, 0, 3, r); };
    writer_case into{"lumcpypgs into a new file", nullptr, carried_into(LUM_FORMAT_TIFF, own_tiff, carry, 6),
                     0, 6, check_tiff};
    points += exercise(into);
    // A stretch of 39 pages, whose directories outgrow the run's first
    // buffer: they and the link to them are written as one run.
    std::string longer = elsewhere.file("longer.tif");
    ASSERT_EQ(write_tiff(longer, 40).call, "");
    writer_case run{"lumcpypgs of a long stretch", nullptr,
                    carried_into(LUM_FORMAT_TIFF,
                                 [](int d, run_result &r) {
                                     if (!put_tiff_pages(d, 0, 1, r)) return false;
                                     r.completed = 1;
                                     return true;
                                 },
                                 carry_pages(longer, 2, 40), 40),
                    0, 40, check_tiff};
    points += exercise(run);
    std::printf("[ figures  ] lumcpypgs: %u failure points\n", points);
}

// TIFF pages carried into a block file by lumcpypgs, each restated for the
// block writer and its data through the copy buffer: onto a block file
// opened for update and into a new one after pages of its own.
TEST_F(Faults, TiffPagesCopiedIntoABlockFile) {
    temp_env_.restore();
    lum_test::scratch_dir elsewhere;
    temp_env_.point_at(temp_);
    // TIFF page p holds block_page(p), so that the copied pages 4 to 6 are
    // what check_block expects as pages 3 to 5.
    std::string source = elsewhere.file("source.tif");
    {
        int32_t tiff = LUM_FORMAT_TIFF;
        int d = lumcreat(source.c_str(), &tiff);
        ASSERT_GT(d, 0);
        for (unsigned p = 0; p < 6; p++)
            ASSERT_GT(blk_test::put_page(d, uint16_t(p + 1), block_page(p)), 0);
        ASSERT_EQ(lumclose(d), 0);
    }
    const page_carry carry = carry_pages(source, 4, 6);
    writer_case onto{"lumcpypgs onto a block update",
                     [](const std::string &p) { ASSERT_EQ(write_block(p, 3).call, ""); },
                     carried_onto(carry, 3, 6), 3, 6, check_block};
    unsigned points = exercise(onto);
    auto own_blocks = [](int d, run_result &r) { return put_block_pages(d, 0, 3, r); };
    writer_case into{"lumcpypgs into a new block file", nullptr,
                     carried_into(LUM_FORMAT_BLOCK, own_blocks, carry, 6), 0, 6, check_block};
    points += exercise(into);
    std::printf("[ figures  ] lumcpypgs into block: %u failure points\n", points);
}

// DCX pages carried by lumcpypgs as they lie, each header checked and the
// rest copied inside the kernel: onto a DCX file opened for update and into
// a new one. The table names a page only once it is whole.
TEST_F(Faults, DcxPagesCopiedBetweenOpenFiles) {
    temp_env_.restore();
    lum_test::scratch_dir elsewhere;
    temp_env_.point_at(temp_);
    const std::vector<bytes> images = {raster_test::pcx_image(0, 40, 9), raster_test::pcx_image(1, 200, 60)};
    std::string source = elsewhere.file("source.dcx");
    {
        int32_t dcx = LUM_FORMAT_DCX;
        int d = lumcreat(source.c_str(), &dcx);
        ASSERT_GT(d, 0);
        for (unsigned k = 0; k < images.size(); k++) {
            image_info info{};
            info.compression = LUM_COMP_PASSTHROUGH;
            ASSERT_EQ(lumputi(d, uint16_t(k + 1), &info, nullptr), 0);
            ASSERT_GT(lumwrite(d, images[k].data(), uint32_t(images[k].size()), uint16_t(k + 1), 1), 0);
        }
        ASSERT_EQ(lumclose(d), 0);
    }
    std::string ref = dir_.file("ref");
    ASSERT_EQ(write_raster(ref, LUM_FORMAT_DCX, 5).call, "");
    const std::vector<bytes> own = learn(ref);
    fs::remove(ref);
    auto stored = [&](unsigned k) { return bytes(images[k].begin() + 128, images[k].end()); };
    const page_carry carry = carry_pages(source, 1, 2);
    writer_case onto{"DCX lumcpypgs onto an update",
                     [](const std::string &p) { ASSERT_EQ(write_raster(p, LUM_FORMAT_DCX, 5).call, ""); },
                     carried_onto(carry, 5, 7), 5, 7, [&](const std::string &p) {
                         return check_pages(p, LUM_FORMAT_DCX, [&](unsigned k) {
                             return k < 5 ? own[k] : k < 7 ? stored(k - 5) : bytes{};
                         });
                     }};
    unsigned points = exercise(onto);
    writer_case into{"DCX lumcpypgs into a new file", nullptr, carried_into(LUM_FORMAT_DCX, nullptr, carry, 2),
                     0, 2, [&](const std::string &p) {
                         return check_pages(p, LUM_FORMAT_DCX, [&](unsigned k) { return k < 2 ? stored(k) : bytes{}; });
                     }};
    points += exercise(into);
    std::printf("[ figures  ] DCX lumcpypgs: %u failure points\n", points);
}

}  // namespace

