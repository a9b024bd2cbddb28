/*
 * Reads a page's stored bytes through lumread, or a whole file through POSIX read, in pieces of at
 * most 64 KiB, so the buffer does not grow with the data. read_stored hands each piece to a sink;
 * stored_digest gives it one that feeds a Sha256, while file_digest feeds its own directly. Both
 * set hex only on success.
 */
#include "stored_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "calls.h"
#include "lum.h"
#include "sha256.h"

namespace lumtool {

namespace {

constexpr std::uint32_t kReadChunk = 64 * 1024;

}  // namespace

int read_stored(int d, std::uint16_t page, const Page &p, unsigned long strip, const StoredSink &sink) {
    const std::uint32_t total = p.sizes.stored_bytes;
    if (total == 0) return 0;
    std::vector<unsigned char> buf(std::min(kReadChunk, total));
    // A strip is read by its number; its start counts from the strip's first
    // byte and the call tells how much of the strip is left.
    const auto number = static_cast<std::uint16_t>(strip != 0 ? strip : page);
    std::uint32_t start = 0;
    for (;;) {
        std::uint32_t want = static_cast<std::uint32_t>(buf.size());
        // A whole page has a known length, so the last request is clipped: 100000 bytes are asked
        // for as 65536, then 34464.
        if (strip == 0) want = std::min(want, total - start);
        std::int32_t remaining = 0;
        errno = 0;
        const std::int32_t got = lumread(d, buf.data(), start, want, &remaining, number);
        if (got < 0) return failure_code(d);
        // No bytes before total is reached means a truncated page; for a strip it is simply the
        // end.
        if (got == 0) return strip == 0 ? EIO : 0;
        if (int code = sink(buf.data(), static_cast<std::size_t>(got))) return code;
        start += static_cast<std::uint32_t>(got);
        // In strip mode the test against total also bounds the loop should remaining stay
        // positive.
        if (strip == 0 ? start >= total : (remaining <= 0 || start > total)) return 0;
    }
}

int stored_digest(int d, std::uint16_t page, const Page &p, std::string &hex) {
    Sha256 h;
    const int code = read_stored(d, page, p, 0, [&h](const unsigned char *data, std::size_t n) {
        h.update(data, n);
        return 0;
    });
    if (code == 0) hex = h.hex();
    return code;
}

int file_digest(const char *path, std::string &hex) {
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return errno;
    Sha256 h;
    std::vector<unsigned char> buf(kReadChunk);
    for (;;) {
        const ssize_t got = ::read(fd, buf.data(), buf.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Saved first, because close may overwrite errno.
            const int code = errno;
            ::close(fd);
            return code;
        }
        if (got == 0) break;
        h.update(buf.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    hex = h.hex();
    return 0;
}

}  // namespace lumtool
