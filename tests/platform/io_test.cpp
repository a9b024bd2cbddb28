/*
 * Checks the io layer's calls against real files, pipes and devices: what each returns and what it
 * leaves in errno. Many tests set errno to 0 or to a marker just before a call, so that a stale
 * code is not taken for a fresh one and an untouched errno can be told from a written one. Failing
 * calls are gathered in tables of lambdas and run by one loop. Checks that root would pass run in
 * a child that has dropped its rights. Tests that change process-wide state, the umask or
 * descriptor 0, put it back at their end, since later tests may share the process.
 */
#include <gtest/gtest.h>

#include "test_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "lum.h"
#include "platform/io.h"

using namespace lum;

namespace {


// Uses the plain system calls, so the check does not lean on the layer under test. One read of up
// to 256 bytes is enough for the short texts used here. A failed open skips the read and gives
// "<unreadable>", which matches no expected text.
std::string contents(const std::string &path) {
    char buf[256];
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t n = fd < 0 ? -1 : read(fd, buf, sizeof buf);
    if (fd >= 0) close(fd);
    return n < 0 ? "<unreadable>" : std::string(buf, size_t(n));
}

// Above every errno code Linux defines, so errno still holding it means that the call wrote
// nothing there.
constexpr int SENTINEL = 4242;

// Permission refusals cannot be seen as root: run the check in a child that
// has given up root. Returns the child's result, or -100 when it failed.
int unprivileged(const std::function<int()> &check) {
    if (geteuid() != 0) return check();
    pid_t child = fork();
    if (child == 0) {
        // The group has to go first: once setuid has given up root, setgid would be refused.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(101);
        // An exit status keeps only 8 unsigned bits, so the small result travels shifted by 10: 0
        // exits as 10, and -1 as 9. A failed drop exits as 101 and comes back as 91, which no
        // caller takes for success. _exit keeps the child from running the parent's exit handlers
        // and flushing its buffered output again.
        _exit(check() + 10);
    }
    int status = 0;
    // A failed fork is tested first, because waitpid on -1 would wait for any child.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -100;
    return WEXITSTATUS(status) - 10;
}

}  // namespace

// Opening a directory leaves errno alone (the frame gives it EISDIR);
// creating over one is creating over an existing name.
TEST(IoOpen, DirectoryFailsWithErrnoUntouched) {
    lum_test::scratch_dir dir;
    struct row {
        const char *what;
        // A lambda delays the call until the loop has set errno; a call made while the table is
        // built would lose its code.
        std::function<int()> call;
        int code;
    } rows[] = {
        {"open read", [&] { return io_open(dir.path().c_str(), 0); }, SENTINEL},
        {"open write", [&] { return io_open(dir.path().c_str(), 1); }, SENTINEL},
        {"open update", [&] { return io_open(dir.path().c_str(), IO_UPDATE_FLAGS); }, SENTINEL},
        {"creat", [&] { return io_creat(dir.path().c_str(), 0); }, EEXIST},
        {"creat private", [&] { return io_creat(dir.path().c_str(), IO_PRIVATE); }, EEXIST},
    };
    for (const auto &r : rows) {
        errno = SENTINEL;
        EXPECT_EQ(r.call(), -1) << r.what;
        EXPECT_EQ(errno, r.code) << r.what;
    }
}

TEST(IoOpen, PermanentErrorsFailAtOnceWithTheirCode) {
    lum_test::scratch_dir dir;
    std::string locked = dir.write_text("locked", "x");
    // The row with access mode 3 uses this unreadable file and still expects EINVAL, so the mode
    // is refused before the file's permissions count.
    chmod(locked.c_str(), 0);
    // Each write to this device fails with ENOSPC, which stands in for a full disk. Where it
    // cannot be opened, its row is skipped.
    int full = open("/dev/full", O_WRONLY);
    struct row {
        const char *what;
        std::function<int()> call;
        int code;
        bool skip;
    } rows[] = {
        {"open missing", [&] { return io_open(dir.file("none").c_str(), 0); }, ENOENT, false},
        {"creat in missing dir", [&] { return io_creat(dir.file("none/f").c_str(), 0); }, ENOENT,
         false},
        {"write on full device", [&] { return int(io_write(full, "abc", 3)); }, ENOSPC,
         full < 0},
        {"bad access mode", [&] { return io_open(locked.c_str(), 3); }, EINVAL, false},
        {"read bad handle", [&] { char c; return int(io_read(9999, &c, 1)); }, EBADF, false},
        {"close handle 0", [&] { return io_close(0); }, EBADF, false},
        {"read handle 0", [&] { char c; return int(io_read(0, &c, 1)); }, EBADF, false},
        {"delete missing", [&] { return io_delete(dir.file("none").c_str()); }, ENOENT, false},
    };
    // Handle 0 must be refused with EBADF even while descriptor 0 is open. Its flags, or -1 if it
    // is closed, are compared after the loop, so a close that went through would show.
    int stdin_state = fcntl(0, F_GETFD);
    auto start = std::chrono::steady_clock::now();
    for (const auto &r : rows) {
        if (r.skip) continue;
        errno = 0;
        EXPECT_EQ(r.call(), -1) << r.what;
        EXPECT_EQ(errno, r.code) << r.what;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(fcntl(0, F_GETFD), stdin_state);
    if (full >= 0) close(full);

    // Other users need to pass through the directory; otherwise EACCES could come from it and not
    // from the file's own mode.
    chmod(dir.path().c_str(), 0755);
    int refused = unprivileged([&] {
        errno = 0;
        return io_open(locked.c_str(), 0) == -1 && errno == EACCES ? 0 : 1;
    });
    EXPECT_EQ(refused, 0) << "open of an unreadable file";
}

TEST(IoSeek, SeekToRefusesOffsetsAboveSignedRange) {
    lum_test::scratch_dir dir;
    int h = io_open(dir.write_text("f", "0123456789").c_str(), 0);
    ASSERT_GT(h, 0);
    ASSERT_EQ(io_seek_to(h, 4), 4);

    // Positions are 64-bit: only those the system's signed offsets cannot
    // hold are refused.
    for (uint64_t offset : {uint64_t(IO_MAX_OFFSET) + 1, uint64_t(~0ull)}) {
        errno = 0;
        EXPECT_EQ(io_seek_to(h, offset), -1);
        EXPECT_EQ(errno, EFBIG);
        // Moving by 0 from the current position reports it: the refused seek left it at 4.
        EXPECT_EQ(io_seek(h, 0, 1), 4);
    }
    // Both positions lie far past the ten bytes, and seeking there is no error. Cut to 32 signed
    // bits, the first would come back as -1, and the second as 1 GiB.
    EXPECT_EQ(io_seek_to(h, 0xFFFFFFFFu), int64_t(0xFFFFFFFFu));
    EXPECT_EQ(io_seek_to(h, 5ull << 30), int64_t(5ull << 30));
    // From the end: 10 - 3 = 7. Linux itself knows an origin 3 (SEEK_DATA), so the refusal on the
    // next line is io_seek's own.
    EXPECT_EQ(io_seek(h, -3, 2), 7);
    EXPECT_EQ(io_seek(h, 0, 3), -1);
    io_close(h);
}

TEST(IoRead, EndOfFileIsZeroNotAnError) {
    lum_test::scratch_dir dir;
    int h = io_open(dir.write_text("f", "abc").c_str(), 0);
    ASSERT_GT(h, 0);
    char buf[8];
    EXPECT_EQ(io_read(h, buf, sizeof buf), 3);  // short read is success
    errno = SENTINEL;
    EXPECT_EQ(io_read(h, buf, sizeof buf), 0);
    EXPECT_EQ(errno, SENTINEL);
    io_close(h);
}

TEST(IoRead, WaitsOutAMomentarilyEmptyPipe) {
    int fds[2];
    // A non-blocking read of an empty pipe fails with EAGAIN instead of waiting, so io_read has to
    // try again by itself. The write end stays open throughout; if it were closed, the empty pipe
    // would read as end of file.
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (write(fds[1], "z", 1) != 1) {}
    });
    auto start = std::chrono::steady_clock::now();
    char c = 0;
    EXPECT_EQ(io_read(fds[0], &c, 1), 1);
    EXPECT_EQ(c, 'z');
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(IO_RETRY_WAIT_MS));
    writer.join();
    close(fds[0]);
    close(fds[1]);
}

TEST(IoCreat, NeverOpensOrTruncatesAnExistingName) {
    lum_test::scratch_dir dir;
    std::string kept = dir.write_text("kept", "keep me");
    std::string target = dir.file("target");
    // The link dangles: a create that followed it would succeed and make the target, which the
    // last check would find.
    ASSERT_EQ(symlink(target.c_str(), dir.file("link").c_str()), 0);

    for (const std::string &p : {kept, dir.file("link")}) {
        errno = 0;
        EXPECT_EQ(io_creat(p.c_str(), 0), -1) << p;
        EXPECT_EQ(errno, EEXIST) << p;
    }
    EXPECT_EQ(contents(kept), "keep me");
    EXPECT_FALSE(std::filesystem::exists(target));  // not created through the link
}

TEST(IoCreat, ModeFollowsAttributes) {
    lum_test::scratch_dir dir;
    // Fixed so that the expected modes do not depend on the user's setting; a umask of 077, for
    // one, would turn 0644 into 0600.
    mode_t mask = umask(022);
    struct row {
        uint32_t attributes;
        mode_t mode;
    } rows[] = {{0, 0644}, {IO_PRIVATE, 0600}};
    int n = 0;
    for (const auto &r : rows) {
        std::string p = dir.file("f" + std::to_string(n++));
        int h = io_creat(p.c_str(), r.attributes);
        ASSERT_GT(h, 0);
        EXPECT_EQ(io_write(h, "data", 4), 4);
        struct stat st;
        ASSERT_EQ(fstat(h, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, r.mode) << r.attributes;
        // Opened for reading as well as writing.
        EXPECT_EQ(io_seek_to(h, 0), 0);
        char buf[4];
        EXPECT_EQ(io_read(h, buf, 4), 4);
        io_close(h);
    }
    umask(mask);
}

// Both opens are made in one process, so the exclusion holds between handles and not merely
// between processes.
TEST(IoOpen, SecondUpdateOpenFailsAtOnceWithBusy) {
    lum_test::scratch_dir dir;
    std::string p = dir.write_text("f", "data");
    int first = io_open(p.c_str(), IO_UPDATE_FLAGS);
    ASSERT_GT(first, 0);

    auto start = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(io_open(p.c_str(), IO_UPDATE_FLAGS), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    int reader = io_open(p.c_str(), 0);  // readers are not shut out
    EXPECT_GT(reader, 0);
    io_close(reader);

    EXPECT_EQ(io_close(first), 0);
    int again = io_open(p.c_str(), IO_UPDATE_FLAGS);
    EXPECT_GT(again, 0);
    io_close(again);
}

// A deleter's lock: one at a time, never beside an updater, and never on a
// file that another editor has replaced since it was opened (its content
// is gone from the name: a replacement made from it would lose that edit).
TEST(IoLockNamed, ExclusiveAndOnTheFileThePathStillNames) {
    lum_test::scratch_dir dir;
    const std::string p = dir.write_text("f", "old"), other = dir.write_text("g", "new");
    const int a = io_open(p.c_str(), 0), b = io_open(p.c_str(), 0);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(io_lock_named(a, p.c_str()), 0);
    errno = 0;
    EXPECT_EQ(io_lock_named(b, p.c_str()), -1);
    EXPECT_EQ(errno, EBUSY);
    errno = 0;
    EXPECT_EQ(io_open(p.c_str(), IO_UPDATE_FLAGS), -1);
    EXPECT_EQ(errno, EBUSY);
    // Releases the lock, so that b's next refusal can come only from the replaced file and not
    // from a.
    EXPECT_EQ(io_close(a), 0);
    // b's file is replaced under the name before b locks it.
    ASSERT_EQ(std::rename(other.c_str(), p.c_str()), 0);
    errno = 0;
    EXPECT_EQ(io_lock_named(b, p.c_str()), -1);
    EXPECT_EQ(errno, EBUSY);
    io_close(b);
    // A fresh open reaches the file that now has the name, so its lock is granted.
    const int c = io_open(p.c_str(), 0);
    EXPECT_EQ(io_lock_named(c, p.c_str()), 0);
    io_close(c);
}

TEST(IoOpen, HandleIsNeverZeroWhenStdinIsClosed) {
    lum_test::scratch_dir dir;
    std::string p = dir.write_text("f", "data");
    int saved = dup(0);
    // The system gives out the lowest free descriptor, so the next open would naturally get 0,
    // which this layer refuses as a handle. Results are only collected until stdin is back, and
    // checked after that.
    close(0);
    int opened = io_open(p.c_str(), IO_UPDATE_FLAGS);
    int zero_after_open = fcntl(0, F_GETFD);
    int created = io_creat(dir.file("new").c_str(), IO_PRIVATE);
    int zero_after_creat = fcntl(0, F_GETFD);
    // The lock must have moved with the handle.
    int second = io_open(p.c_str(), IO_UPDATE_FLAGS);
    int second_errno = errno;
    int cloexec = opened > 0 ? fcntl(opened, F_GETFD) : -1;
    if (opened > 0) io_close(opened);
    if (created > 0) io_close(created);
    if (second > 0) io_close(second);
    if (saved >= 0) {
        dup2(saved, 0);
        close(saved);
    }

    EXPECT_GT(opened, 0);
    EXPECT_GT(created, 0);
    EXPECT_EQ(zero_after_open, -1);
    EXPECT_EQ(zero_after_creat, -1);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(second_errno, EBUSY);
    // A plain dup clears close-on-exec, so a handle moved off 0 must still carry the flag.
    EXPECT_TRUE(cloexec > 0 && (cloexec & FD_CLOEXEC));
}

TEST(IoCheckAccess, ExistenceAndWriteAccess) {
    lum_test::scratch_dir dir;
    std::string plain = dir.write_text("plain", "x");
    std::string ro = dir.write_text("ro", "x");
    chmod(ro.c_str(), 0444);
    struct row {
        std::string path;
        uint32_t mode;
        int result;
        int code;  // errno afterwards; SENTINEL: untouched
    } rows[] = {
        {plain, 0, 0, SENTINEL},
        {plain, 2, 0, SENTINEL},
        {ro, 0, 0, SENTINEL},
        {ro, 4, 0, SENTINEL},  // only the low two bits ask for writing
        {dir.path(), 0, 0, SENTINEL},
        {dir.file("none"), 0, 5, ENOENT},
        {plain + "/sub", 0, 5, ENOTDIR},
    };
    for (const auto &r : rows) {
        errno = SENTINEL;
        EXPECT_EQ(io_check_access(r.path.c_str(), r.mode), r.result) << r.path << " " << r.mode;
        EXPECT_EQ(errno, r.code) << r.path << " " << r.mode;
    }
    // A read-only file asked for write access: EIO, errno untouched.
    chmod(dir.path().c_str(), 0755);
    // Root may write a file whatever its mode, so this case is kept out of the table above.
    int ro_write = unprivileged([&] {
        errno = SENTINEL;
        int r = io_check_access(ro.c_str(), 2);
        return r == 5 && errno == SENTINEL ? 0 : 1;
    });
    EXPECT_EQ(ro_write, 0) << "read-only file for writing";

    EXPECT_EQ(io_is_directory(dir.path().c_str()), 1);
    EXPECT_EQ(io_is_directory(plain.c_str()), 0);
    // A missing path gives 0 just as a plain file does, so 0 does not show that the path exists.
    EXPECT_EQ(io_is_directory(dir.file("none").c_str()), 0);

    EXPECT_EQ(io_delete(plain.c_str()), 0);
    EXPECT_EQ(io_check_access(plain.c_str(), 0), 5);
}

TEST(IoXif, CallbacksReadSeekSizeAndRefuseWrites) {
    lum_test::scratch_dir dir;
    int h = io_open(dir.write_text("f", "0123456789").c_str(), 0);
    ASSERT_GT(h, 0);
    EXPECT_EQ(xif_seek(h, 77, 6), 6);
    // The second argument is 77 here and 0 further down, with the same size both times.
    EXPECT_EQ(xif_size(h, 77), 10);
    EXPECT_EQ(io_seek(h, 0, 1), 6);  // position kept
    char buf[4] = {};
    EXPECT_EQ(xif_read(h, 0, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "678");
    // A count of 0 is refused as well, not passed off as an empty success. The position checked
    // below is 6 + 3 = 9, from the seek and the read alone.
    for (uint32_t count : {0u, 1u, 4u})
        EXPECT_EQ(xif_write(h, 0, "abcd", count), -1) << count;
    EXPECT_EQ(xif_size(h, 0), 10);
    EXPECT_EQ(io_seek(h, 0, 1), 9);
    io_close(h);
    EXPECT_EQ(xif_size(h, 0), -1);  // closed handle
}
