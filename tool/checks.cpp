/*
 * Tests a command's arguments and files before the work starts, and holds locks on a file while it
 * goes on. The tests that return bool print the reason themselves when they fail, so a caller only
 * has to stop. look_at opens a file once to learn its format and page count; the TIFF and editable
 * tests build on it and narrow the formats, and pages_exist compares a range with a page count.
 * CheckHold keeps two descriptors on one file, each with its own kind of lock, and retries while
 * another editor is in the way.
 */
#include "checks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "json.h"
#include "lum.h"
#include "options.h"
#include "names.h"
#include "page_info.h"
#include "report.h"

namespace lumtool {

// Returns 2 in both modes, so a command can return this call's result as its exit status. With
// JSON on, the usage text is left out and stderr gets the object alone.
int usage_error(const char *cmd, const std::string &why, const char *usage) {
    if (options().json) {
        Json j;
        j.begin_object().value("command", cmd).value("code", 2).value("name", "usage").value("message", why);
        std::fprintf(stderr, "%s\n", j.end_object().str().c_str());
        return 2;
    }
    // The usage first: the last line says what was wrong.
    std::fputs(usage, stderr);
    std::fprintf(stderr, "lumtool: %s: %s\n", cmd, why.c_str());
    return 2;
}

std::string not_a_page(const char *what, const char *text) {
    return std::string(what) + " '" + text + "' is not a page number (1 to 65535)";
}

std::string raw_reason(const char *file) {
    // Identification reads a byte order mark with another version number as
    // raw data; the tool names what it saw instead.
    unsigned char h[4] = {};
    // A file that cannot be opened or has fewer than four bytes falls through to the general
    // wording, as got is then not 4.
    const int fd = ::open(file, O_RDONLY);
    const ssize_t got = fd >= 0 ? ::read(fd, h, sizeof h) : -1;
    if (fd >= 0) ::close(fd);
    const bool ii = h[0] == 'I' && h[1] == 'I', mm = h[0] == 'M' && h[1] == 'M';
    if (got == 4 && (ii || mm)) {
        // The mark sets the byte order: "II" 2B 00 and "MM" 00 2B both give 43, which is then
        // named in the message.
        const unsigned version = ii ? unsigned(h[2] | h[3] << 8) : unsigned(h[2] << 8 | h[3]);
        if (version != 42)
            return "a TIFF-like header of version " + std::to_string(version) + ", which is not read";
    }
    return "not a recognised image format";
}

// On a failed open facts is left untouched; for raw data it is filled in although the result is
// false.
bool look_at(const char *file, FileFacts &facts) {
    const OpenFile f = open_file(file);
    if (f.d == 0) {
        report(file, f.error);
        return false;
    }
    lumclose(f.d);
    facts.format = f.format;
    facts.pages = f.pages;
    if (f.format != LUM_FORMAT_RAW) return true;
    report_line(file, {}, raw_reason(file), 0);
    return false;
}

// look_at has already reported its own failures, so nothing is added for them here.
bool look_at_tiff(const char *file, FileFacts &facts) {
    if (!look_at(file, facts)) return false;
    if (facts.format == LUM_FORMAT_TIFF) return true;
    report_line(file, {}, format_phrase(facts.format) + ", not TIFF", LUM_E_NOT_SUPPORTED);
    return false;
}

bool look_at_editable(const char *file, FileFacts &facts) {
    if (!look_at(file, facts)) return false;
    if (facts.format == LUM_FORMAT_TIFF || facts.format == LUM_FORMAT_BLOCK) return true;
    report_line(file, {}, format_phrase(facts.format) + ", not TIFF or a block file", LUM_E_NOT_SUPPORTED);
    return false;
}

// Only last is compared, so first must not be above it; first serves the report alone.
bool pages_exist(const char *file, unsigned first, unsigned last, std::int32_t pages) {
    if (last <= unsigned(pages)) return true;
    report_line(file, {first, last},
                "the file has " + std::to_string(pages) + (pages == 1 ? " page" : " pages"), LUM_E_PAGE_RANGE);
    return false;
}

namespace {

// EBUSY when the lock is on a file that another editor has since put
// another one in the place of.
int same_file(int fd, const char *file) {
    // A file renamed over this name has another inode, while fd still refers to the old one. A
    // failed stat, as when the name is gone, counts as replaced too.
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || ::stat(file, &named) != 0) return EBUSY;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino ? 0 : EBUSY;
}

// 0, or EBUSY when another lumtool editor holds fd's file. No lock where
// the file system may map it onto the library's kind.
int lock_for_editors(int fd) {
    struct statfs fs {};
    // An unknown file system type is treated like a listed one: 0 comes back with no lock taken.
    if (::fstatfs(fd, &fs) != 0) return 0;
    constexpr long kNetwork[] = {0x6969, 0x517B, 0xFF534D42, 0xFE534D42, 0x65735546};
    for (const long magic : kNetwork)
        if (long(fs.f_type) == magic) return 0;
    // Start and length stay 0, which covers the whole file however far it grows; l_pid must be 0
    // for this kind of lock.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    int r;
    // The lock belongs to this open descriptor, not the process, so closing check_fd_ on the same
    // file does not drop it. The call does not wait.
    do r = ::fcntl(fd, F_OFD_SETLK, &whole);
    while (r != 0 && errno == EINTR);
    return r != 0 && (errno == EAGAIN || errno == EACCES) ? EBUSY : 0;
}

// Setting -1 makes a repeated call harmless, which release followed by the destructor relies on.
void close_fd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// True means the caller may go on, not that both locks are held: a file that cannot be opened for
// reading, or one without lock support, also gives true.
bool CheckHold::take(const char *file) {
    bool started = false;
    double deadline = 0;
    for (;;) {
        // Each round opens the name afresh, since the old descriptors may refer to a file that has
        // been replaced.
        release();
        close_fd(tool_fd_);
        // O_NONBLOCK keeps the open from hanging on a FIFO.
        constexpr int kFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
        struct stat st {};
        // A write lock needs a writable descriptor; where that is refused, the round goes on
        // without the editors' lock.
        tool_fd_ = ::open(file, O_RDWR | kFlags);
        if (tool_fd_ >= 0 && (::fstat(tool_fd_, &st) != 0 || !S_ISREG(st.st_mode))) close_fd(tool_fd_);
        int code = tool_fd_ >= 0 ? lock_for_editors(tool_fd_) : 0;
        check_fd_ = ::open(file, O_RDONLY | kFlags);
        if (check_fd_ < 0) return true;
        if (code == 0) {
            int r;
            do r = ::flock(check_fd_, LOCK_SH | LOCK_NB);
            while (r != 0 && errno == EINTR);
            // No lock of that kind to be had here at all: the checks go on without.
            if (r != 0 && errno != EWOULDBLOCK) return release(), true;
            code = r != 0 ? EBUSY : same_file(check_fd_, file);
        }
        // The two opens are separate, so the file may be replaced between them and each descriptor
        // is compared with the name.
        if (code == 0 && tool_fd_ >= 0) code = same_file(tool_fd_, file);
        if (code == 0) return true;
        // started and deadline live outside the loop, so they carry over from round to round.
        if (wait_for_editor(started, deadline)) continue;
        release();
        close_fd(tool_fd_);
        report(file, code);
        return false;
    }
}

// Gives up the shared lock only; the editors' lock stays until the next take or the destructor.
void CheckHold::release() { close_fd(check_fd_); }

CheckHold::~CheckHold() {
    close_fd(check_fd_);
    close_fd(tool_fd_);
}

// Tells what holds at this moment, for the real user ID; a later open can still fail.
bool may_write(const char *file) {
    if (::access(file, W_OK) == 0) return true;
    report(file, errno);
    return false;
}

}  // namespace lumtool
