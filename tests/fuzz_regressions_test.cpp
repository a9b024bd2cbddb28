// Every input that ever made a fuzz target fail, replayed through the same
// caller-like driver (fuzz/drive.cpp): fuzz/regressions/<target>/<file>, each
// also checked against the result fuzz/regressions/expected pins for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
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

std::string drive_file(lum_fuzz::entry which, const std::string &path) {
    std::vector<uint8_t> bytes = lum_test::read_all(path);
    return lum_fuzz::drive(which, bytes.data(), bytes.size());
}

// What the library makes of the file an input stands for, as a reader first
// meets it: the open's code, or the format, the page count and the code of
// each of the first eight pages' descriptions ("format 1, 2 pages: 0 274").
std::string outcome(lum_fuzz::entry which, const std::string &path) {
    std::vector<uint8_t> input = lum_test::read_all(path);
    lum_test::scratch_dir dir;
    std::string file = dir.write("input", lum_fuzz::file_of(which, input.data(), input.size()));
    int32_t format = 0, pages = 0;
    errno = 0;
    int d = lumopen(file.c_str(), 0, &format, &pages);
    if (d < 0) {
        int32_t code = errno;
        lumopts(d, 0, LUM_OPT_ERROR, &code);  // frees the error descriptor
        return "open " + std::to_string(code);
    }
    std::string text = "format " + std::to_string(format) + ", " + std::to_string(pages) + " pages:";
    for (int32_t page = 1; page <= std::min(pages, 8); page++) {
        image_info info{};
        size_info sizes{};
        errno = 0;
        text += " " + std::to_string(lumgeti(d, uint16_t(page), &info, &sizes) == 0 ? 0 : errno);
    }
    lumclose(d);
    return text;
}

// fuzz/regressions/expected: "<target>/<file>: <outcome>" a line; # starts
// a comment.
std::map<std::string, std::string> expected_outcomes() {
    std::map<std::string, std::string> table;
    std::ifstream in(fs::path(LUM_SOURCE_DIR) / "fuzz" / "regressions" / "expected");
    for (std::string line; std::getline(in, line);) {
        size_t colon = line.find(": ");
        if (line.empty() || line[0] == '#' || colon == std::string::npos) continue;
        table[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return table;
}

// One test over the folder as it is when the suite runs, so that an input
// added there is replayed without rebuilding. Every kept input has its
// result pinned, and every pinned result names a kept input.
TEST(FuzzRegressions, EveryKeptInputReplaysWithoutAFault) {
    std::vector<regression> inputs = regressions();
    std::map<std::string, std::string> expected = expected_outcomes();
    for (const regression &r : inputs) {
        lum_fuzz::entry which;
        ASSERT_TRUE(lum_fuzz::entry_by_name(r.target, &which)) << "no fuzz target named " << r.target;
        EXPECT_EQ(drive_file(which, r.path), "") << r.path;
        const std::string key = r.target + "/" + fs::path(r.path).filename().string();
        const std::string got = outcome(which, r.path);
        auto it = expected.find(key);
        if (it == expected.end()) {
            ADD_FAILURE() << "no expected result for " << key << "; the library now gives:\n"
                          << key << ": " << got;
            continue;
        }
        EXPECT_EQ(got, it->second) << key;
        expected.erase(it);
    }
    for (const auto &[key, result] : expected) ADD_FAILURE() << "expected result for no kept input: " << key;
    EXPECT_FALSE(inputs.empty());
}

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

// Extraction sized its buffers from the counts the page gives: a strip, text
// or colour table that claims gigabytes made it allocate them (and convert
// and write them) before any read could fail. Nothing longer than the
// source file can be in it; such a page is refused with LUM_E_BYTE_COUNT and leaves no
// target behind.
TEST(FuzzFindings, ExtractionRefusesCountsLongerThanTheFile) {
    lum_test::scratch_dir dir;
    auto le16 = [](std::vector<uint8_t> &b, uint32_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    };
    auto le32 = [&](std::vector<uint8_t> &b, uint32_t v) {
        le16(b, v & 0xFFFF);
        le16(b, v >> 16);
    };
    struct field {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // A one-page bilevel TIFF: 8 x 2, two strips of one row; the data and the
    // out-of-line values follow the directory.
    auto tiff = [&](uint32_t second_strip, uint32_t colormap_count) {
        std::vector<field> fields = {{256, 3, 1, 8}, {257, 3, 1, 2}, {258, 3, 1, colormap_count ? 8u : 1u},
                                     {259, 3, 1, 1}, {262, 3, 1, colormap_count ? 3u : 0u},
                                     {273, 4, 2, 0}, {277, 3, 1, 1}, {278, 3, 1, 1}, {279, 4, 2, 0}};
        if (colormap_count) fields.push_back({320, 3, colormap_count, 8});
        const uint32_t dir_at = 8, after = dir_at + 2 + 12 * uint32_t(fields.size()) + 4;
        const uint32_t offsets_at = after, counts_at = after + 8, data_at = after + 16;
        std::vector<uint8_t> b = {'I', 'I', 42, 0};
        le32(b, dir_at);
        le16(b, uint32_t(fields.size()));
        for (field f : fields) {
            if (f.tag == 273) f.value = offsets_at;
            if (f.tag == 279) f.value = counts_at;
            le16(b, f.tag);
            le16(b, f.type);
            le32(b, f.count);
            le32(b, f.value);
        }
        le32(b, 0);
        le32(b, data_at);
        le32(b, data_at + 1);
        le32(b, 1);
        le32(b, second_strip);
        b.insert(b.end(), 16, 0xAA);
        return b;
    };
    struct row {
        const char *what;
        uint32_t second_strip, colormap_count;
    };
    const row rows[] = {{"a strip of 4 GiB", 0xFFFFFF00u, 0}, {"a colour table of 1 GiB", 1, 0x20000000u}};
    for (const row &r : rows) {
        std::string source = dir.write("source.tif", tiff(r.second_strip, r.colormap_count));
        std::string target = dir.file("target.tif");
        uint32_t live = lum::mem_live_count();
        errno = 0;
        EXPECT_EQ(lumxtrct(source.c_str(), target.c_str(), 1), -1) << r.what;
        EXPECT_EQ(errno, LUM_E_BYTE_COUNT) << r.what;
        EXPECT_FALSE(fs::exists(target)) << r.what;
        EXPECT_EQ(lum::mem_live_count(), live) << r.what;
        // The same page with honest counts is extracted.
    }
    std::string source = dir.write("honest.tif", tiff(1, 0));
    std::string target = dir.file("honest-copy.tif");
    errno = 0;
    EXPECT_EQ(lumxtrct(source.c_str(), target.c_str(), 1), 0) << lum_error_text(errno);
    EXPECT_TRUE(fs::exists(target));
}

}  // namespace
