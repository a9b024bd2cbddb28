/*
 * Checks how temporary names are built and where they are placed. A name is a directory, a
 * separator, two seed letters that step on with each call, one letter that moves past taken names,
 * and four digits of the process id. The tests create files in a scratch directory to make names
 * count as taken, and override TEMP and TMPDIR to steer the choice of directory.
 */
#include <gtest/gtest.h>

#include "test_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/temp.h"

using namespace lum;

namespace {


// The last `digits` decimal digits of the process id, with leading zeros.
std::string pid_digits(int digits) {
    unsigned long id = static_cast<unsigned long>(getpid());
    std::string s(size_t(digits), '0');
    // Fills from the right and drops what does not fit: with four digits, id 123 gives 0123 and
    // 12345 gives 2345.
    for (int i = digits - 1; i >= 0; i--, id /= 10) s[size_t(i)] = char('0' + id % 10);
    return s;
}

// Sets or clears an environment variable for one test and puts it back.
class env_override {
public:
    // The old value is copied before the change, because setenv and unsetenv may invalidate the
    // pointer getenv returned. An unset variable leaves old_ empty, and the destructor then unsets
    // it again.
    env_override(const char *name, std::optional<std::string> value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~env_override() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Not copied, so the string must outlive the object; the tests pass literals.
    const char *name_;
    std::optional<std::string> old_;
};

// Seed letters of a name made in `dir` (which ends without a separator).
std::string seed_of(const std::string &name, const std::string &dir) {
    return name.substr(dir.size() + 1, 2);
}

// Reads the seed as a base-26 number with the first letter lowest: aa is 0, ba is 1, ab is 26 and
// zz is 675.
int seed_value(const std::string &s) { return (s[0] - 'a') + 26 * (s[1] - 'a'); }

}  // namespace

TEST(TempName, ShapeIsDirSeedLetterAndPidDigits) {
    lum_test::scratch_dir dir;
    std::vector<char> buf(TEMP_NAME_MAX);
    std::string name = temp_name_in(dir.path().c_str(), buf.data());
    // The 8 is one separator, two seed letters, one letter and four digits.
    ASSERT_EQ(name.size(), dir.path().size() + 8) << name;
    EXPECT_EQ(name.substr(0, dir.path().size() + 1), dir.path() + "/");
    for (size_t i = dir.path().size() + 1; i < dir.path().size() + 4; i++)
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(name[i]))) << name;
    EXPECT_EQ(name[dir.path().size() + 3], 'a') << name;
    EXPECT_EQ(name.substr(name.size() - 4), pid_digits(4));
}

TEST(TempName, SeedRunsTheOdometerAndWrapsAfter676) {
    lum_test::scratch_dir dir;
    std::vector<char> buf(TEMP_NAME_MAX);
    std::vector<std::string> seeds;
    // Runs 677 times, one more than the 26 * 26 seeds, so that the last name shows the wrap.
    for (int i = 0; i <= 676; i++)
        seeds.push_back(seed_of(temp_name_in(dir.path().c_str(), buf.data()), dir.path()));

    EXPECT_EQ(seeds[676], seeds[0]);
    EXPECT_EQ(std::set<std::string>(seeds.begin(), seeds.end() - 1).size(), 676u);
    for (size_t i = 0; i + 1 < seeds.size(); i++)
        ASSERT_EQ(seed_value(seeds[i + 1]), (seed_value(seeds[i]) + 1) % 676) << seeds[i];

    // The first letter turns fastest and carries into the second.
    const char *steps[][2] = {{"aa", "ba"}, {"za", "ab"}, {"yz", "zz"}, {"zz", "aa"}};
    // The run may start at any seed, so each step is searched for. A match is at index 675 at
    // most, which leaves a following entry to compare.
    for (const auto &s : steps) {
        size_t at = 0;
        while (at < 676 && seeds[at] != s[0]) at++;
        ASSERT_LT(at, 676u) << s[0];
        EXPECT_EQ(seeds[at + 1], s[1]) << s[0];
    }
}

TEST(TempUnique, LetterAdvancesPastTakenNames) {
    lum_test::scratch_dir dir;
    const std::string tail = pid_digits(4);
    auto make = [&] {
        std::string n = dir.path() + "/qqXXXXX";
        // Copied into a new string before n, whose buffer was handed to the call, goes out of
        // scope.
        return std::string(temp_unique(n.data()));
    };

    EXPECT_EQ(make(), dir.path() + "/qqa" + tail);
    // Takes a to y, leaving z as the last free letter; once that is taken too, the result is
    // empty.
    for (char c = 'a'; c <= 'y'; c++) dir.touch(std::string("qq") + c + tail);
    EXPECT_EQ(make(), dir.path() + "/qqz" + tail);
    dir.touch("qqz" + tail);
    EXPECT_EQ(make(), "");
}

TEST(TempUnique, LeadingZerosGiveWayToTheLetter) {
    // More X's than the id has digits: the zeros that pad it are kept, and
    // only the leftmost position becomes the letter.
    std::string n = "/nonexistent-lum-dir/pXXXXXXXXXX";
    // The directory does not exist, so no candidate can be taken and the letter stays at a. Ten
    // X's give that letter and nine digits.
    EXPECT_EQ(std::string(temp_unique(n.data())), "/nonexistent-lum-dir/pa" + pid_digits(9));
}

TEST(TempUnique, NameWithoutXIsKeptOnlyWhenFree) {
    lum_test::scratch_dir dir;
    dir.touch("taken");
    std::string taken = dir.path() + "/taken", free_name = dir.path() + "/free";
    EXPECT_EQ(std::string(temp_unique(taken.data())), "");
    EXPECT_EQ(std::string(temp_unique(free_name.data())), dir.path() + "/free");
}

TEST(TempDir, TempThenTmpdirThenNone) {
    const std::string long_dir(TEMP_DIR_MAX + 1, 'd');
    // Exactly TEMP_DIR_MAX characters with the slash, the longest accepted; long_dir is one over
    // and must be passed over like an empty value.
    const std::string longest = "/" + std::string(TEMP_DIR_MAX - 1, 'e');
    struct row {
        std::optional<std::string> temp, tmpdir;
        const char *dir;     // temp_dir(), null for none
        const char *prefix;  // what temp_name puts before the seed
    } rows[] = {
        {"/w/one", "/w/two", "/w/one", "/w/one/"},
        {"/w/one/", std::nullopt, "/w/one/", "/w/one/"},
        {"", "/w/two", "/w/two", "/w/two/"},
        {std::nullopt, "/w/two/", "/w/two/", "/w/two/"},
        {long_dir, "/w/two", "/w/two", "/w/two/"},
        {longest, std::nullopt, longest.c_str(), nullptr},
        {std::nullopt, long_dir, nullptr, "/tmp/"},
        {std::nullopt, "", nullptr, "/tmp/"},
        {std::nullopt, std::nullopt, nullptr, "/tmp/"},
    };
    for (const auto &r : rows) {
        // Both overrides end with the loop body, so each row starts from the environment the test
        // was run in.
        env_override t("TEMP", r.temp), d("TMPDIR", r.tmpdir);
        const char *got = temp_dir();
        std::string what = r.temp.value_or("(unset)").substr(0, 20) + " / " +
                           r.tmpdir.value_or("(unset)").substr(0, 20);
        if (r.dir) {
            ASSERT_NE(got, nullptr) << what;
            EXPECT_STREQ(got, r.dir) << what;
        } else {
            EXPECT_EQ(got, nullptr) << what;
        }
        // A null prefix stands for the directory plus a separator, used where the directory is too
        // long to write out in the table.
        std::string prefix = r.prefix ? r.prefix : std::string(r.dir) + "/";
        std::string name = temp_name(nullptr);
        EXPECT_EQ(name.substr(0, prefix.size()), prefix) << what;
        EXPECT_EQ(name.size(), prefix.size() + 7) << what;
    }
}

TEST(TempName, StaticBufferAndDirectoryLimits) {
    char *a = temp_name(nullptr);
    char *b = temp_name_in("/w", nullptr);
    // Both calls were given no buffer and share one, so the second name has replaced the first.
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::string(b).substr(0, 3), "/w/");

    std::vector<char> buf(TEMP_NAME_MAX);
    // No directory: the root.
    EXPECT_EQ(std::string(temp_name_in(nullptr, buf.data())).substr(0, 1), "/");
    EXPECT_EQ(std::strlen(buf.data()), 8u);
    // The longest directory fills the buffer exactly.
    std::string longest = "/" + std::string(TEMP_DIR_MAX - 1, 'e');
    // The directory, a separator and seven characters come to TEMP_NAME_MAX - 1, leaving one byte
    // for the terminating zero.
    EXPECT_EQ(std::strlen(temp_name_in(longest.c_str(), buf.data())), TEMP_NAME_MAX - 1);
    // One more and no name fits: empty, never past the buffer.
    std::string too_long = longest + "e";
    EXPECT_STREQ(temp_name_in(too_long.c_str(), buf.data()), "");
}
