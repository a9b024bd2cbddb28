// File replacement: the new file takes the old one's owner, group and mode,
// and where the caller may not give a file away the decision is precise:
// the call goes on only when the owner would stay the same.
#include <gtest/gtest.h>

#include "test_files.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/io.h"
#include "platform/replace.h"

namespace {

namespace fs = std::filesystem;

// Replaces path's content with text: 0 or the code.
int replace_with(const std::string &path, const std::string &text) {
    lum::file_replacement r;
    if (int code = r.begin(path.c_str())) return code;
    errno = 0;
    if (lum::io_write(r.handle(), text.data(), uint32_t(text.size())) < 0) return errno;
    return r.commit();
}

std::string text_of(const std::string &path) {
    std::vector<uint8_t> b = lum_test::read_all(path);
    return std::string(b.begin(), b.end());
}

// The check's result in a child that runs as user and group 65534.
int as_nobody(const std::function<int()> &check) {
    pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(101);
        _exit(check());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -100;
    return WEXITSTATUS(status);
}

struct owner_case {
    const char *name;
    uid_t owner;
    gid_t group;
    uint32_t mode;
    int code;  // of the replacement made by user 65534
    gid_t group_after;
};

}  // namespace

// As root: another user's file stays that user's, set-id bits included.
TEST(FileReplacement, KeepsOwnerGroupAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    lum_test::scratch_dir dir;
    std::string path = dir.write_text("f", "old");
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(path.c_str(), 06751), 0);
    ASSERT_EQ(replace_with(path, "new"), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 06751u);
    EXPECT_EQ(text_of(path), "new");
}

// Without the privilege, in a directory anyone may write: the maker's own
// file is replaced even when its group cannot be kept (the new file has the
// maker's group then); another user's file is refused with EPERM and stays
// as it was.
TEST(FileReplacement, WithoutPrivilegeOnlyTheOwnersFileIsReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to set up files of two users";
    lum_test::scratch_dir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const owner_case cases[] = {
        {"own file, own group", 65534, 65534, 0644, 0, 65534},
        {"own file, a group not the maker's", 65534, 0, 0640, 0, 65534},
        {"another user's file", 0, 0, 0666, EPERM, 0},
    };
    for (const owner_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.write_text("f", "old");
        ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        EXPECT_EQ(as_nobody([&] { return replace_with(path, "new"); }), c.code);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.group_after);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(text_of(path), c.code ? "old" : "new");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1)
            << "a temporary was left";
        fs::remove(path);
    }
}

// The temporary is made exclusively: a name taken meanwhile, even by a link,
// is passed over and what it names is left alone.
TEST(FileReplacement, TakenNamesArePassedOver) {
    lum_test::scratch_dir dir;
    std::string victim = dir.write_text("victim", "keep");
    struct plant {
        std::string victim;
        int tries = 0;
    } p{victim};
    std::string name;
    int h = lum::create_beside(dir.file("f"), &name, [](const char *candidate, void *context) {
        auto *q = static_cast<plant *>(context);
        if (q->tries++ < 2 && symlink(q->victim.c_str(), candidate) != 0) return -1;
        return lum::io_creat(candidate, lum::IO_PRIVATE);
    }, &p);
    ASSERT_GT(h, 0);
    EXPECT_EQ(p.tries, 3);
    EXPECT_FALSE(fs::is_symlink(name));
    EXPECT_EQ(fs::path(name).parent_path(), fs::path(dir.path()));
    struct stat st;
    ASSERT_EQ(fstat(h, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    lum::io_close(h);
    EXPECT_EQ(text_of(victim), "keep");
}

// A file another layer wrote is flushed before it takes a name; a flush
// that fails says so, and the caller does not place the file.
TEST(FileReplacement, FlushingAWrittenFileReportsItsFailure) {
    lum_test::scratch_dir dir;
    std::string path = dir.write_text("written", "pages");
    EXPECT_EQ(lum::flush_file(path), 0);
    lum::io_fail_nth(lum::IO_FAULT_SYNC, 1, EIO);
    errno = 0;
    EXPECT_EQ(lum::flush_file(path), -1);
    EXPECT_EQ(errno, EIO);
    lum::io_fail_nth(0, 0, 0);
    errno = 0;
    EXPECT_EQ(lum::flush_file(dir.file("missing")), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(text_of(path), "pages");
}
