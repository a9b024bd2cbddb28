// Scratch files for tests: a private directory removed with the fixture.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace lum_test {

// Gives a test its own temporary directory, plus free helpers to read a file back whole, check the
// CI setting and push a file out of the page cache. The constructor makes the directory, the write
// helpers all go through write(), which returns the full path for the code under test, and the
// destructor removes the tree.
class scratch_dir {
public:
    scratch_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lum-test-XXXXXX").string();
        // mkdtemp replaces the X's in place; path_ stays empty on failure, which tells the
        // destructor to remove nothing.
        if (mkdtemp(pattern.data())) path_ = pattern;
        else ADD_FAILURE() << "mkdtemp failed";
    }
    // Tests take permissions away to see refusals; give them back so that
    // everything can be removed.
    ~scratch_dir() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        // Each directory gets its permissions back before the iterator's next step descends into
        // it.
        for (const auto &entry : std::filesystem::recursive_directory_iterator(path_, ec))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
        if (ec) ADD_FAILURE() << "cleanup of " << path_ << " failed: " << ec.message();
    }
    // A copy would remove the same directory a second time.
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    std::string write(const std::string &name, const std::vector<uint8_t> &bytes) const {
        std::string p = file(name);
        // Replaces an existing file; the stream closes on return, before the caller uses the path.
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    std::string write_text(const std::string &name, const std::string &text) const {
        return write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    std::string touch(const std::string &name) const { return write(name, {}); }

private:
    std::string path_;
};

inline std::vector<uint8_t> read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, just as an empty one does.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool tool_required() {
    const char *ci = std::getenv("CI");
    // Only the exact text "true" counts: unset or "1" gives false.
    return ci && std::string(ci) == "true";
}

// Drops the file from the page cache: false where the file system keeps
// it (the kernel then reads nothing ahead either way).
inline bool evicted(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    ::fsync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    char byte;
    iovec v{&byte, 1};
    // RWF_NOWAIT fails with EAGAIN when the byte is not cached; a file of 100000 bytes or fewer
    // reads 0 there, giving false.
    bool cold = ::preadv2(fd, &v, 1, 100000, RWF_NOWAIT) < 0 && errno == EAGAIN;
    ::close(fd);
    return cold;
}

}  // namespace lum_test
