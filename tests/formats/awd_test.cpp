// Fax documents: compound files made by gsf (and confirmed by olefile) are
// classified by the elements of their root, reserved paths are recognised
// without the file system, and lumopen turns fax documents away.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "awd_fixtures.h"
#include "compound_file_builder.h"
#include "formats/awd.h"
#include "formats/compound_file.h"
#include "frame/frame_fixture.h"

namespace {

using lum_test::cf_builder;
using lum_test::FrameTest;

constexpr const char *SUMMARY = "\x05SummaryInformation";

class AwdFiles : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        if (!lum_test::have_program(lum_test::GSF) || !lum_test::have_program(lum_test::PYTHON)) {
            if (lum_test::tool_required()) FAIL() << "gsf and python3 (olefile) are needed";
            GTEST_SKIP() << "gsf or python3 not installed";
        }
    }
    // IsAWDFile's result and flag, with errno checked against the result.
    static std::pair<int, int> classify(const std::string &path) {
        int is_awd = -1;
        errno = 0;
        int status = IsAWDFile(path.c_str(), &is_awd);
        if (status != 0) {
            EXPECT_EQ(errno, status);
        }
        return {status, is_awd};
    }
    // lumopen's outcome: the format of a descriptor (closed again), or the
    // code of the error descriptor.
    std::pair<int32_t, int> open_outcome(const std::string &path) {
        int32_t format = 0, pages = -1;
        int d = lumopen(path.c_str(), 0, &format, &pages);
        if (d < 0) return {0, fetch(d)};
        EXPECT_EQ(lumclose(d), 0);
        return {format, 0};
    }
};

TEST_F(AwdFiles, RootElementsDecide) {
    struct row {
        const char *name;
        std::vector<std::string> tree;
        std::set<std::pair<std::string, int>> olefile_sees;
        int is_awd;
    };
    const std::string esc = "\\x05SummaryInformation";
    const std::vector<row> rows = {
        {"fax.awd", {"Persistent Information/Page 1", SUMMARY}, {{"Persistent Information", 1}, {esc, 2}}, 1},
        {"fax_empty_storage.awd", {"Persistent Information/", SUMMARY}, {{"Persistent Information", 1}, {esc, 2}}, 1},
        {"storage_only.awd", {"Persistent Information/Page 1"}, {{"Persistent Information", 1}}, 0},
        {"summary_only.awd", {SUMMARY, "Contents"}, {{esc, 2}, {"Contents", 2}}, 0},
        {"ordinary.doc", {"WordDocument", "1Table", "Data/x"}, {{"WordDocument", 2}, {"1Table", 2}, {"Data", 1}}, 0},
        // The elements must be in the root itself, and of their own kinds.
        {"nested.awd", {"Inbox/Persistent Information/Page 1", "Inbox/\x05SummaryInformation"}, {{"Inbox", 1}}, 0},
        {"kinds_swapped.awd", {"Persistent Information", std::string(SUMMARY) + "/x"},
         {{"Persistent Information", 2}, {esc, 1}}, 0},
        // Names are matched as the directory orders them, without case.
        {"lower_case.awd", {"persistent information/Page 1", "\x05summaryinformation"},
         {{"persistent information", 1}, {"\\x05summaryinformation", 2}}, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string path = lum_test::gsf_file(dir_, r.name, r.tree);
        EXPECT_EQ(lum_test::olefile_root(dir_, path), r.olefile_sees);
        EXPECT_EQ(classify(path), std::make_pair(0, r.is_awd));
        auto [format, code] = open_outcome(path);
        if (r.is_awd) {
            EXPECT_EQ(code, LUM_E_NOT_SUPPORTED);
        } else {
            // Not a fax document: identified as usual, here as raw data.
            EXPECT_EQ(code, 0);
            EXPECT_EQ(format, LUM_FORMAT_RAW);
        }
    }
}

// Page deletion turns fax documents away before anything is opened or
// replaced, and leaves other compound files to the usual rules.
TEST_F(AwdFiles, PageDeletionRefusesFaxDocuments) {
    std::string fax = lum_test::gsf_file(dir_, "del.awd", {"Persistent Information/Page 1", SUMMARY});
    std::vector<uint8_t> before = lum_test::read_all(fax);
    errno = 0;
    EXPECT_EQ(lumdelpgs(fax.c_str(), 1, 1), -1);
    EXPECT_EQ(errno, LUM_E_NOT_SUPPORTED);
    EXPECT_EQ(lum_test::read_all(fax), before);
    errno = 0;
    EXPECT_EQ(lumdelpgs("kova:\\inboxawd\\fakefile\\1a2b", 1, 1), -1);
    EXPECT_EQ(errno, LUM_E_NOT_SUPPORTED);
    // Not a fax document: a compound file is raw data, which has no pages.
    std::string doc = lum_test::gsf_file(dir_, "del.doc", {"WordDocument"});
    errno = 0;
    EXPECT_EQ(lumdelpgs(doc.c_str(), 1, 1), -1);
    EXPECT_EQ(errno, LUM_E_FIELD_VALUE);
}

// Many elements: a directory of several sectors and a deep tree; a large
// stream: an allocation table of more than 109 sectors, found through the
// table's extension.
TEST_F(AwdFiles, LargeDirectoriesAndTables) {
    std::vector<std::string> many{"Persistent Information/Page 1", SUMMARY};
    for (int i = 0; i < 60; i++) many.push_back("Stream " + std::to_string(i));
    std::string path = lum_test::gsf_file(dir_, "many.awd", many);
    EXPECT_EQ(lum_test::olefile_root(dir_, path).size(), 62u);
    EXPECT_EQ(classify(path), std::make_pair(0, 1));

    // 8 MiB of stream needs 128 Ki allocation entries, 256 table sectors.
    std::string stage = dir_.file("big.stage");
    std::filesystem::create_directories(stage + "/Persistent Information");
    std::ofstream(stage + "/Persistent Information/Page 1", std::ios::binary)
        << std::string(8 << 20, 'p');
    std::ofstream(stage + "/" + SUMMARY, std::ios::binary) << "summary";
    std::string big = dir_.file("big.awd");
    ASSERT_EQ(lum_test::run_program({lum_test::GSF, "createole", big, stage + "/Persistent Information",
                                     stage + "/" + SUMMARY},
                                    dir_.path())
                  .status,
              0);
    auto bytes = lum_test::read_all(big);
    ASSERT_GE(bytes.size(), 512u);
    uint32_t fat_sectors = bytes[44] | bytes[45] << 8 | bytes[46] << 16 | uint32_t(bytes[47]) << 24;
    ASSERT_GT(fat_sectors, 109u) << "the file should need the table's extension";
    EXPECT_EQ(classify(big), std::make_pair(0, 1));
    EXPECT_EQ(open_outcome(big).second, LUM_E_NOT_SUPPORTED);
}

// The version with 4096-byte sectors, written here (the tools write only
// 512-byte sectors) and confirmed by olefile.
TEST_F(AwdFiles, FourKilobyteSectors) {
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        cf_builder fax(version, {{"Persistent Information", 1}, {SUMMARY, 2}, {"Other", 2}});
        std::string path = dir_.write("v" + std::to_string(version) + ".awd", fax.build());
        EXPECT_EQ(lum_test::olefile_root(dir_, path),
                  (std::set<std::pair<std::string, int>>{
                      {"Persistent Information", 1}, {"\\x05SummaryInformation", 2}, {"Other", 2}}));
        EXPECT_EQ(classify(path), std::make_pair(0, 1));
        cf_builder plain(version, {{"Persistent Information", 1}});
        EXPECT_EQ(classify(dir_.write("p" + std::to_string(version), plain.build())), std::make_pair(0, 0));
    }
}

TEST_F(AwdFiles, PathsThatAreNotCompoundFiles) {
    EXPECT_EQ(classify(dir_.write("plain.tif", {'I', 'I', 42, 0, 8, 0, 0, 0})), std::make_pair(0, 0));
    EXPECT_EQ(classify(dir_.touch("empty")), std::make_pair(0, 0));
    EXPECT_EQ(classify(dir_.write("seven", {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A})), std::make_pair(0, 0));
    EXPECT_EQ(classify(dir_.file("missing")), std::make_pair(ENOENT, 0));
    EXPECT_EQ(classify(dir_.path()), std::make_pair(EISDIR, 0));
    // The signature alone, cut short of a header: a broken compound file.
    EXPECT_EQ(classify(dir_.write("sig", {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})),
              std::make_pair(lum::CF_BROKEN, 0));
}

TEST_F(AwdFiles, NullArgumentsFailWithACode) {
    int is_awd = 7;
    errno = 0;
    EXPECT_EQ(IsAWDFile(nullptr, &is_awd), EINVAL);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(IsAWDFile(dir_.touch("x").c_str(), nullptr), EINVAL);
    EXPECT_EQ(IsStorage(nullptr), 0);
    EXPECT_EQ(IsStorage("anything"), 0);
    EXPECT_EQ(CopyStorage(1, 2, 3), -1);
}

// Reserved paths are names, never files: run where a file of the very name
// exists, to see that it is not looked at (and that others are).
class ReservedPaths : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(cwd_), 0);
        FrameTest::TearDown();
    }
    char cwd_[4096] = {};
};

TEST_F(ReservedPaths, CanonicalHexadecimalLastComponent) {
    const std::string prefix = "kova:\\inboxawd\\fakefile";
    struct row {
        std::string path;
        bool reserved;
    };
    const std::vector<row> rows = {
        {prefix + "\\1a2b", true},
        {prefix + "\\0", true},
        {prefix + "\\ffffffff", true},
        {prefix + "\\sub\\7", true},
        {prefix + "x\\1a2b", true},  // the prefix is only the first 23 bytes
        {prefix + "\\01a", false},   // leading zero
        {prefix + "\\1A2B", false},  // upper case is skipped when parsing
        {prefix, false},             // "fakefile" parses to 0xfae
        {prefix + "\\", false},      // empty component
        {prefix + "\\100000000", false},  // nine digits wrap to 0
        {prefix + "\\1a2g", false},
        {"KOVA:\\inboxawd\\fakefile\\1a2b", false},
        {"kova:\\inboxawd\\fakefil\\1a2b", false},
        {"\\1a2b", false},
    };
    // Files under every name, each an ordinary file: a reserved name must
    // not be opened, any other is.
    for (const row &r : rows) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(lum::awd_reserved_path(r.path.c_str()), r.reserved);
        int is_awd = -1;
        errno = 0;
        int status = IsAWDFile(r.path.c_str(), &is_awd);
        if (r.reserved) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(is_awd, 1);
            EXPECT_EQ(errno, 0) << "nothing was looked up";
            EXPECT_EQ(fetch(lumopen(r.path.c_str(), 0, nullptr, nullptr)), LUM_E_NOT_SUPPORTED);
        } else {
            EXPECT_EQ(status, ENOENT) << "the file system was asked";
            EXPECT_EQ(is_awd, 0);
        }
    }
    // With files of those names present: a fax document under a reserved
    // name is still only a name, one under another name is read.
    cf_builder fax(3, {{"Persistent Information", 1}, {SUMMARY, 2}});
    for (const row &r : rows) {
        dir_.write(r.path, r.reserved ? std::vector<uint8_t>{'I', 'I', 42, 0} : fax.build());
        int is_awd = -1;
        EXPECT_EQ(IsAWDFile(r.path.c_str(), &is_awd), 0) << r.path;
        EXPECT_EQ(is_awd, 1) << r.path;
    }
}

TEST_F(ReservedPaths, PageDeletionRefusal) {
    EXPECT_EQ(lum::awd_refuses_path("kova:\\inboxawd\\fakefile\\1a2b"), LUM_E_NOT_SUPPORTED);
    EXPECT_EQ(lum::awd_refuses_path("missing"), ENOENT);
    dir_.write("plain", {'I', 'I', 42, 0});
    EXPECT_EQ(lum::awd_refuses_path("plain"), 0);
    cf_builder fax(4, {{"Persistent Information", 1}, {SUMMARY, 2}});
    dir_.write("fax", fax.build());
    EXPECT_EQ(lum::awd_refuses_path("fax"), LUM_E_NOT_SUPPORTED);
}

// Format 12 serves nothing: its operations give their fixed results.
TEST(AwdOperations, FixedResults) {
    const lum::format_ops &ops = lum::awd_ops;
    lum::fct_entry e{};
    image_info info{};
    size_info sizes{};
    put_options settings{};
    EXPECT_EQ(ops.open(&e), 0);
    EXPECT_EQ(ops.describe(&e, 0, &info, &sizes), 0);
    EXPECT_EQ(info.width, 0u);
    uint8_t buffer[8] = {};
    int32_t got = 5, remaining = 5;
    EXPECT_EQ(ops.read(&e, buffer, 0, 8, 1, &got, &remaining), 0);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(remaining, 0);
    EXPECT_EQ(ops.put_info(&e, 0, &info, &settings), LUM_E_NOT_SUPPORTED);
    int32_t written = 5;
    EXPECT_EQ(ops.write(&e, buffer, 0, 1, 1, &written), LUM_E_NOT_SUPPORTED);
    // A page move is taken to pages from 0 before it is refused.
    lum_page_move_data move{3, 5};
    EXPECT_EQ(ops.option(&e, LUM_OPT_MOVE_PAGE, &move), LUM_E_NOT_SUPPORTED);
    EXPECT_EQ(move.to, 2u);
    EXPECT_EQ(move.from, 4u);
    EXPECT_EQ(ops.option(&e, LUM_OPT_MOVE_PAGE, nullptr), EINVAL);
    // Other codes: no strips, no streams.
    lum_stream_query_data query{7, 7};
    EXPECT_EQ(ops.option(&e, LUM_OPT_AUX1_QUERY, &query), 0);
    EXPECT_EQ(query.count, 0u);
    EXPECT_EQ(ops.option(&e, LUM_OPT_ROW_COUNT, &query), LUM_E_NOT_SUPPORTED);
    EXPECT_EQ(ops.close(&e), 0);
    ops.release(&e);
    EXPECT_EQ(lum::format_ops_for(LUM_FORMAT_AWD), &lum::awd_ops);
}

}  // namespace
