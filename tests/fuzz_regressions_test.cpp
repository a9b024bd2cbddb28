// Every input that ever made a fuzz target fail, replayed through the same
// caller-like driver (fuzz/drive.cpp): fuzz/regressions/<target>/<file>.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "../fuzz/drive.h"
#include "lum.h"
#include "platform/mem.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

struct regression {
    std::string target;
    std::string path;
};

std::vector<regression> regressions() {
    std::vector<regression> found;
    std::error_code ec;
    fs::path root = fs::path(LUM_SOURCE_DIR) / "fuzz" / "regressions";
    for (const auto &dir : fs::directory_iterator(root, ec)) {
        if (!dir.is_directory()) continue;
        for (const auto &file : fs::directory_iterator(dir.path(), ec))
            if (file.is_regular_file() && file.path().filename().string()[0] != '.')
                found.push_back({dir.path().filename().string(), file.path().string()});
    }
    std::sort(found.begin(), found.end(),
              [](const regression &a, const regression &b) { return a.path < b.path; });
    return found;
}

std::string test_name(const testing::TestParamInfo<regression> &info) {
    std::string name = info.param.target + "_" + fs::path(info.param.path).filename().string();
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

std::string drive_file(lum_fuzz::entry which, const std::string &path) {
    std::vector<uint8_t> bytes = lum_test::read_all(path);
    return lum_fuzz::drive(which, bytes.data(), bytes.size());
}

class FuzzRegressions : public testing::TestWithParam<regression> {};

TEST_P(FuzzRegressions, ReplaysWithoutAFault) {
    lum_fuzz::entry which;
    ASSERT_TRUE(lum_fuzz::entry_by_name(GetParam().target, &which))
        << "no fuzz target named " << GetParam().target;
    EXPECT_EQ(drive_file(which, GetParam().path), "") << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzRegressions, testing::ValuesIn(regressions()), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzRegressions);

// The samples are what callers open: every entry path drives them through
// every call without a fault, and the TIFF path takes a TIFF sample as its
// own input (order byte, then everything after the magic).
TEST(FuzzDriver, SamplesGoThroughEveryEntryPath) {
    std::error_code ec;
    int files = 0;
    for (const auto &f : fs::directory_iterator(fs::path(LUM_SOURCE_DIR) / "samples", ec)) {
        std::string path = f.path().string();
        EXPECT_EQ(drive_file(lum_fuzz::entry::any, path), "") << path;
        EXPECT_EQ(drive_file(lum_fuzz::entry::update, path), "") << path;
        std::vector<uint8_t> bytes = lum_test::read_all(path);
        if (f.path().extension() == ".tif" && bytes.size() > 4) {
            std::vector<uint8_t> input{uint8_t(bytes[0] == 'M' ? 1 : 0)};
            input.insert(input.end(), bytes.begin() + 4, bytes.end());
            EXPECT_EQ(lum_fuzz::file_of(lum_fuzz::entry::tiff, input.data(), input.size()), bytes);
            EXPECT_EQ(lum_fuzz::drive(lum_fuzz::entry::tiff, input.data(), input.size()), "") << path;
        }
        files++;
    }
    EXPECT_GE(files, 10);
}

// What the test holds itself is not the driver's to report; what the driver
// made must be gone afterwards.
TEST(FuzzDriver, CountsOnlyWhatItLeaves) {
    lum_test::scratch_dir dir;
    std::string path = dir.write("held.bin", {1, 2, 3});
    int held = lumopen(path.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(held, 0);
    void *block = lum::mem_alloc(1, 16);
    ASSERT_NE(block, nullptr);
    uint32_t live = lum::mem_live_count();
    const uint8_t input[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
    EXPECT_EQ(lum_fuzz::drive(lum_fuzz::entry::any, input, sizeof input), "");
    EXPECT_EQ(lum::mem_live_count(), live);
    errno = 0;
    EXPECT_EQ(lumclose(held), 0);
    lum::mem_free(block);
}

}  // namespace
