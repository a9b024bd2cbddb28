#include "tiff_peek.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace lumtool {

namespace {

// Bounds-checked reads of the file in its byte order; a read past the end
// or a failed one fails the whole peek (ok turns false).
struct Peek {
    int fd = -1;
    std::uint64_t size = 0;
    bool big = false, ok = true;
    std::uint32_t get(std::uint64_t at, unsigned n) {
        unsigned char b[4] = {};
        if (!ok || at + n > size || ::pread(fd, b, n, off_t(at)) != ssize_t(n)) {
            ok = false;
            return 0;
        }
        std::uint32_t v = 0;
        for (unsigned k = 0; k < n; ++k) v |= std::uint32_t(b[big ? k : n - 1 - k]) << (8 * (n - 1 - k));
        return v;
    }
};

struct Named {
    std::uint32_t value;
    const char *name;
};

// The Compression values the library reads, and names for some it does not.
constexpr std::uint32_t kReadCompressions[] = {1, 2, 3, 4, 5, 6, 32773, 32864};
constexpr Named kOtherCompressions[] = {
    {7, "JPEG"},         {8, "Adobe Deflate"}, {9, "JBIG"},         {32946, "Deflate"},
    {34712, "JPEG 2000"}, {34925, "LZMA"},      {50000, "Zstandard"}, {50001, "WebP"},
};
constexpr std::uint32_t kReadPhotometrics[] = {0, 1, 2, 3, 6};

template <std::size_t N>
bool listed(const std::uint32_t (&values)[N], std::uint32_t v) {
    for (std::uint32_t x : values)
        if (x == v) return true;
    return false;
}

// The value of an entry of type SHORT or LONG with one value.
std::uint32_t entry_value(Peek &p, std::uint64_t entry) {
    const std::uint32_t type = p.get(entry + 2, 2);
    return type == 3 ? p.get(entry + 8, 2) : p.get(entry + 8, 4);
}

}  // namespace

std::string unsupported_value(const char *file, unsigned page) {
    Peek p;
    p.fd = ::open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (p.fd < 0) return {};
    if (::fstat(p.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(p.fd);
        return {};
    }
    p.size = std::uint64_t(st.st_size);
    const std::uint32_t order = p.get(0, 2);
    p.big = order == 0x4D4D;
    std::uint64_t ifd = p.get(4, 4);
    p.ok = p.ok && (order == 0x4949 || order == 0x4D4D) && p.get(2, 2) == 42;
    // The chain to the page, one step per page: a loop ends with the count.
    for (unsigned k = 1; k < page && p.ok && ifd != 0; ++k) ifd = p.get(ifd + 2 + 12 * std::uint64_t(p.get(ifd, 2)), 4);
    std::string found;
    const std::uint32_t entries = ifd != 0 ? p.get(ifd, 2) : 0;
    for (std::uint32_t k = 0; k < entries && p.ok && found.empty(); ++k) {
        const std::uint64_t entry = ifd + 2 + 12 * std::uint64_t(k);
        const std::uint32_t tag = p.get(entry, 2), v = entry_value(p, entry);
        if (!p.ok) break;
        if (tag == 259 && !listed(kReadCompressions, v)) {
            found = "Compression " + std::to_string(v);
            for (const Named &n : kOtherCompressions)
                if (n.value == v) found += std::string(" (") + n.name + ")";
        } else if (tag == 262 && !listed(kReadPhotometrics, v)) {
            found = "PhotometricInterpretation " + std::to_string(v);
        }
    }
    ::close(p.fd);
    return p.ok ? found : std::string();
}

}  // namespace lumtool
