// File calls over POSIX descriptors. Only conditions that pass in a moment
// are retried (an interrupted call at once, a resource that is momentarily
// unavailable after a sleep); every other failure is reported at once with
// the POSIX code in errno. Transfers are never buffered or split.
#include "platform/io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "lum.h"

namespace lum {
namespace {

// Decides after a failed call whether to try again. EAGAIN is transient only
// for a transfer; elsewhere it is reported like any other code.
bool io_retry(int *tries, bool transfer) {
    int code = errno;
    bool again = code == EINTR || (transfer && (code == EAGAIN || code == EWOULDBLOCK));
    if (!again || ++*tries > IO_MAX_RETRIES) return false;
    if (code != EINTR) {
        std::this_thread::sleep_for(std::chrono::milliseconds(IO_RETRY_WAIT_MS));
        errno = code;
    }
    return true;
}

// A handle is never 0: slots use 0 for "free", and fd 0 would be mistaken
// for stdin. When the kernel hands out 0 (stdin closed) the file moves up.
int io_move_off_zero(int fd) {
    if (fd != 0) return fd;
    int moved = fcntl(0, F_DUPFD_CLOEXEC, 1);
    int code = errno;
    close(0);
    if (moved < 0) errno = code;
    return moved;
}

// The test seam's answer for a call of the given kind: true, with errno set
// to the injected code, when the call is to fail.
int io_fault(uint32_t kind);
bool io_fails(uint32_t kind) {
    int code = io_fault(kind);
    if (code) errno = code;
    return code != 0;
}

bool io_bad_handle(int handle) {
    if (handle > 0) return false;
    errno = EBADF;
    return true;
}

int io_open_raw(const char *path, int oflags, mode_t mode) {
    int tries = 0;
    for (;;) {
        int fd = open(path, oflags, mode);
        if (fd >= 0) return fd;
        if (!io_retry(&tries, false)) return -1;
    }
}

// Linux opens a directory for reading; it is refused like a failed open.
bool io_names_directory(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// Capped so that the count of bytes moved always fits the result; the kernel
// moves at most a little under 2 GiB per call anyway.
size_t io_count(uint32_t count) { return count > INT32_MAX ? size_t(INT32_MAX) : count; }

}  // namespace

namespace {

// EBUSY when path no longer names the file open as fd.
int io_same_file(int fd, const char *path) {
    struct stat held {}, named {};
    if (fstat(fd, &held) != 0) return errno ? errno : EIO;
    if (stat(path, &named) != 0) return errno == ENOENT ? EBUSY : (errno ? errno : EIO);
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino ? 0 : EBUSY;
}

}  // namespace

int io_open(const char *path, uint32_t flags) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    static constexpr int access_modes[] = {O_RDONLY, O_WRONLY, O_RDWR};
    uint32_t access = flags & IO_ACCESS_MASK;
    if (access > 2) {
        errno = EINVAL;
        return -1;
    }
    int saved = errno;
    // Non-blocking while it opens, so that a FIFO without a writer does not
    // hold the caller; reads and writes block as usual afterwards.
    int fd = io_open_raw(path, access_modes[access] | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (fd < 0) {
        int code = errno;
        errno = code == EISDIR || io_is_directory(path) ? saved : code;
        return -1;
    }
    if (io_names_directory(fd)) {
        close(fd);
        errno = saved;
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    fd = io_move_off_zero(fd);
    if (fd < 0) return -1;
    if (flags & IO_DENY_WRITE) {
        // Advisory: every updater of the file takes the same lock, so the
        // second one learns at once that the file is in use.
        int r;
        do r = flock(fd, LOCK_EX | LOCK_NB);
        while (r != 0 && errno == EINTR);
        // A file replaced between the open and the lock is another editor's
        // now: its writes to the old one would be lost.
        int code = r != 0 ? (errno == EWOULDBLOCK ? EBUSY : errno) : io_same_file(fd, path);
        if (code != 0) {
            close(fd);
            errno = code;
            return -1;
        }
    }
    return fd;
}

int io_creat(const char *path, uint32_t attributes) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    if (io_fails(IO_FAULT_CREATE)) return -1;
    int saved = errno;
    mode_t mode = (attributes & IO_PRIVATE) ? 0600 : 0666;
    int fd = io_open_raw(path, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                         mode);
    (void)saved;
    if (fd < 0) {
        // Any existing name, a directory too, is an existing file here.
        int code = errno;
        errno = io_is_directory(path) ? EEXIST : code;
        return -1;
    }
    return io_move_off_zero(fd);
}

int io_is_regular(int handle) {
    struct stat st;
    return fstat(handle, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int io_close(int handle) {
    if (io_bad_handle(handle)) return -1;
    // Never repeated: the descriptor is released even when close reports
    // EINTR, and a repeat could close one that another thread just got.
    int r = close(handle);
    if (io_fails(IO_FAULT_CLOSE)) return -1;
    return r == 0 ? 0 : -1;
}

int64_t io_seek(int handle, int64_t offset, int origin) {
    if (io_bad_handle(handle)) return -1;
    static constexpr int origins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin < 0 || origin > 2) {
        errno = EINVAL;
        return -1;
    }
    if (int code = io_seek_fault()) {
        errno = code;
        return -1;
    }
    int tries = 0;
    for (;;) {
        off_t r = lseek(handle, off_t(offset), origins[origin]);
        if (r >= 0) return int64_t(r);
        if (!io_retry(&tries, false)) return -1;
    }
}

int32_t io_read(int handle, void *buffer, uint32_t count) {
    if (io_bad_handle(handle)) return -1;
    if (int code = io_read_fault()) {
        errno = code;
        return -1;
    }
    int tries = 0;
    for (;;) {
        ssize_t r = read(handle, buffer, io_count(count));
        if (r >= 0) return int32_t(r);
        if (!io_retry(&tries, true)) return -1;
    }
}

namespace {
// Test seam: the nth call of the armed kinds from the arming fails with a
// chosen code.
std::atomic<uint32_t> fail_kinds{0};
std::atomic<uint32_t> fail_countdown{0};
std::atomic<int> fail_code{0};
std::atomic<bool> fail_sticky{false};
std::atomic<bool> fail_tripped{false};
// Calls made so far, one count per kind (bit).
constexpr int FAULT_KINDS = 12;
std::atomic<uint32_t> calls_of[FAULT_KINDS];

int io_fault(uint32_t kind) {
    calls_of[__builtin_ctz(kind)]++;
    if (!(fail_kinds.load() & kind)) return 0;
    if (fail_tripped.load()) return fail_sticky.load() ? fail_code.load() : 0;
    uint32_t left = fail_countdown.load();
    while (left != 0 && !fail_countdown.compare_exchange_weak(left, left - 1)) {
    }
    if (left != 1) return 0;
    fail_tripped = true;
    return fail_code;
}
}  // namespace

void io_fail_nth(uint32_t kinds, uint32_t nth, int code, bool sticky) {
    fail_kinds = 0;
    fail_code = code;
    fail_sticky = sticky;
    fail_tripped = false;
    fail_countdown = nth;
    fail_kinds = nth ? kinds : 0;
}

void io_fail_write(uint32_t nth, int code) { io_fail_nth(IO_FAULT_WRITE, nth, code); }

namespace {
std::atomic<const io_observer *> observer{nullptr};
}  // namespace

void io_observe(const io_observer *o) { observer = o; }

void io_note_write(int handle, uint64_t pos, const void *data, uint32_t n) {
    if (const io_observer *o = observer.load(); o && o->wrote) o->wrote(o->context, handle, pos, data, n);
}

uint32_t io_write_count() { return io_call_count(IO_FAULT_WRITE); }

uint32_t io_call_count(uint32_t kinds) {
    uint32_t n = 0;
    for (int k = 0; k < FAULT_KINDS; k++)
        if (kinds & (1u << k)) n += calls_of[k].load();
    return n;
}

int io_write_fault() { return io_fault(IO_FAULT_WRITE); }
int io_read_fault() { return io_fault(IO_FAULT_READ); }
int io_seek_fault() { return io_fault(IO_FAULT_SEEK); }

int32_t io_write(int handle, const void *buffer, uint32_t count) {
    if (io_bad_handle(handle)) return -1;
    if (int code = io_write_fault()) {
        errno = code;
        return -1;
    }
    int tries = 0;
    for (;;) {
        off_t at = observer.load() ? lseek(handle, 0, SEEK_CUR) : 0;
        ssize_t r = write(handle, buffer, io_count(count));
        if (r > 0) io_note_write(handle, uint64_t(at), buffer, uint32_t(r));
        if (r > 0 || (r == 0 && count == 0)) return int32_t(r);
        // Nothing written for a non-empty request: the device is full.
        if (r == 0) {
            errno = ENOSPC;
            return -1;
        }
        if (!io_retry(&tries, true)) return -1;
    }
}

int32_t io_copy(int from, uint64_t from_pos, int to, uint64_t to_pos, uint32_t count) {
    if (io_bad_handle(from) || io_bad_handle(to)) return -1;
    if (int code = io_write_fault()) {
        errno = code;
        return -1;
    }
    for (;;) {
        off_t in = off_t(from_pos), out = off_t(to_pos);
        ssize_t r = copy_file_range(from, &in, to, &out, io_count(count), 0);
        if (r > 0) io_note_write(to, to_pos, nullptr, uint32_t(r));
        if (r >= 0) return int32_t(r);
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)
            return IO_COPY_UNSUPPORTED;
        return -1;
    }
}

int64_t io_seek_to(int handle, uint64_t offset) {
    if (offset > IO_MAX_OFFSET) {
        errno = EFBIG;
        return -1;
    }
    int64_t r = io_seek(handle, int64_t(offset), 0);
    return r >= 0 ? r : -1;
}

int io_is_directory(const char *path) {
    if (!path) {
        errno = EINVAL;
        return 0;
    }
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int io_check_access(const char *path, uint32_t mode) {
    if (!path) {
        errno = EINVAL;
        return 5;
    }
    struct stat st;
    if (stat(path, &st) != 0) return 5;
    if ((mode & IO_ACCESS_MASK) == 0) return 0;
    int saved = errno;
    if (access(path, W_OK) == 0) return 0;
    // Examined but not writable: the answer is in the result alone.
    if (errno == EACCES || errno == EROFS || errno == ETXTBSY) errno = saved;
    return 5;
}

int io_delete(const char *path) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    if (io_fails(IO_FAULT_DELETE)) return -1;
    return unlink(path) == 0 ? 0 : -1;
}

namespace {
void io_info_of(const struct stat &st, io_file_info *info) {
    info->mode = uint32_t(st.st_mode & 07777);
    info->owner = uint32_t(st.st_uid);
    info->group = uint32_t(st.st_gid);
    info->link = S_ISLNK(st.st_mode);
}

int io_examined(int r, const struct stat &st, io_file_info *info) {
    if (r != 0) return -1;
    io_info_of(st, info);
    return 0;
}

bool io_bad_path(const char *path) {
    if (path) return false;
    errno = EINVAL;
    return true;
}

// Metadata calls are retried only when interrupted.
template <typename Call>
int io_retried(Call call) {
    int tries = 0;
    for (;;) {
        if (call() == 0) return 0;
        if (!io_retry(&tries, false)) return -1;
    }
}
}  // namespace

int io_stat(const char *path, io_file_info *info) {
    if (io_bad_path(path) || io_fails(IO_FAULT_STAT)) return -1;
    struct stat st;
    return io_examined(stat(path, &st), st, info);
}

int io_lstat(const char *path, io_file_info *info) {
    if (io_bad_path(path) || io_fails(IO_FAULT_STAT)) return -1;
    struct stat st;
    return io_examined(lstat(path, &st), st, info);
}

int io_stat_handle(int handle, io_file_info *info) {
    if (io_bad_handle(handle) || io_fails(IO_FAULT_STAT)) return -1;
    struct stat st;
    return io_examined(fstat(handle, &st), st, info);
}

bool io_real_path(const char *path, std::string *out) {
    if (io_bad_path(path) || io_fails(IO_FAULT_STAT)) return false;
    char *real = realpath(path, nullptr);
    if (!real) return false;
    *out = real;
    std::free(real);
    return true;
}

int io_sync(int handle) {
    if (io_bad_handle(handle) || io_fails(IO_FAULT_SYNC)) return -1;
    int r = io_retried([&] { return fsync(handle); });
    if (const io_observer *o = observer.load(); r == 0 && o && o->synced) o->synced(o->context, handle);
    return r;
}

int io_sync_directory(const char *path) {
    if (io_bad_path(path) || io_fails(IO_FAULT_SYNC)) return -1;
    int fd = io_open_raw(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    int r = io_retried([&] { return fsync(fd); });
    int code = errno;
    close(fd);
    errno = code;
    return r;
}

int io_start_writeback(int handle, uint64_t pos, uint64_t count) {
    if (io_bad_handle(handle) || io_fails(IO_FAULT_SYNC)) return -1;
#ifdef __linux__
    return io_retried([&] { return sync_file_range(handle, off_t(pos), off_t(count), SYNC_FILE_RANGE_WRITE); });
#else
    (void)pos;
    (void)count;
    return 0;
#endif
}

int io_set_mode(int handle, uint32_t mode) {
    if (io_bad_handle(handle) || io_fails(IO_FAULT_MODE)) return -1;
    return io_retried([&] { return fchmod(handle, mode_t(mode & 07777)); });
}

int io_set_owner(int handle, uint32_t owner, uint32_t group) {
    if (io_bad_handle(handle) || io_fails(IO_FAULT_OWNER)) return -1;
    return io_retried([&] { return fchown(handle, uid_t(owner), gid_t(group)); });
}

int io_rename(const char *from, const char *to) {
    if (io_bad_path(from) || io_bad_path(to) || io_fails(IO_FAULT_RENAME)) return -1;
    return std::rename(from, to) == 0 ? 0 : -1;
}

int io_link(const char *from, const char *to) {
    if (io_bad_path(from) || io_bad_path(to) || io_fails(IO_FAULT_RENAME)) return -1;
    return link(from, to) == 0 ? 0 : -1;
}

int io_lock_shared(int handle) {
    if (io_bad_handle(handle) || io_fails(IO_FAULT_LOCK)) return -1;
    int r = io_retried([&] { return flock(handle, LOCK_SH | LOCK_NB); });
    if (r != 0 && errno == EWOULDBLOCK) errno = EBUSY;
    return r;
}

int io_lock_named(int handle, const char *path) {
    if (io_bad_handle(handle) || io_bad_path(path) || io_fails(IO_FAULT_LOCK)) return -1;
    int r = io_retried([&] { return flock(handle, LOCK_EX | LOCK_NB); });
    if (r != 0) {
        if (errno == EWOULDBLOCK) errno = EBUSY;
        return -1;
    }
    if (int code = io_same_file(handle, path)) {
        errno = code;
        return -1;
    }
    return 0;
}

int32_t xif_read(int handle, uint32_t, void *buffer, uint32_t count) {
    return io_read(handle, buffer, count);
}

// The reader library gets no write access.
int32_t xif_write(int, uint32_t, const void *, uint32_t) { return -1; }

int32_t xif_seek(int handle, uint32_t, int32_t offset) {
    return int32_t(io_seek(handle, offset, 0));
}

int32_t xif_size(int handle, uint32_t) {
    int64_t here = io_seek(handle, 0, 1);
    if (here < 0) return -1;
    int64_t end = io_seek(handle, 0, 2);
    io_seek(handle, here, 0);
    if (end > INT32_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    return int32_t(end);
}

}  // namespace lum
