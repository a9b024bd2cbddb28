// File replacement: the new file is made beside the old one (a rename never
// crosses file systems), takes the old one's permissions and owner, reaches
// the disk, and only then takes the name.
#include "platform/replace.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "lum.h"
#include "platform/io.h"

namespace lum {

namespace {

int failure() { return errno ? errno : EIO; }

// The directory of a path; a bare name lies in the current directory.
std::string directory_of(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Hidden, and short whatever the old name's length.
std::string candidate(const std::string &dir) {
    static std::atomic<unsigned> counter{0};
    return dir + "/.lum-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

int make_private(const char *name, void *) { return io_creat(name, IO_PRIVATE); }

}  // namespace

int replace_target(const char *path, std::string *out) {
    io_file_info info{};
    if (io_lstat(path, &info) != 0) return failure();
    if (!info.link) {
        *out = path;
        return 0;
    }
    return io_real_path(path, out) ? 0 : (errno ? errno : ENOENT);
}

int create_beside(const std::string &target, std::string *name,
                  int (*make)(const char *name, void *context), void *context) {
    std::string dir = directory_of(target);
    for (int attempt = 0; attempt < 100; attempt++) {
        *name = candidate(dir);
        errno = 0;
        int h = make(name->c_str(), context);
        if (h > 0) return h;
        if (errno != EEXIST) {
            if (!errno) errno = LUM_E_TEMP_NAME;
            name->clear();
            return -1;
        }
    }
    name->clear();
    errno = LUM_E_TEMP_NAME;
    return -1;
}

int flush_file(const std::string &name) {
    int h = io_open(name.c_str(), 0);
    if (h < 0) return -1;
    int code = io_sync(h) != 0 ? errno : 0;
    if (io_close(h) != 0 && code == 0) code = errno;
    errno = code;
    return code ? -1 : 0;
}

int place_beside(const std::string &name, const std::string &target, bool over) {
    if (over) {
        if (io_rename(name.c_str(), target.c_str()) != 0) return -1;
    } else {
        // A link refuses an existing target, even one that appeared since.
        if (io_link(name.c_str(), target.c_str()) != 0) return -1;
        int code = errno;
        io_delete(name.c_str());
        errno = code;
    }
    io_sync_directory(directory_of(target).c_str());
    return 0;
}

file_replacement::~file_replacement() { remove(); }

// Taking back: nothing of it is reported, the caller has its failure.
void file_replacement::remove() {
    if (handle_ > 0) io_close(handle_);
    handle_ = 0;
    if (!temp_.empty()) io_delete(temp_.c_str());
    temp_.clear();
}

int file_replacement::begin(const char *path) {
    remove();
    if (int code = replace_target(path, &target_)) return code;
    io_file_info old{};
    if (io_stat(target_.c_str(), &old) != 0) return failure();
    mode_ = old.mode;
    owner_ = old.owner;
    group_ = old.group;
    int h = create_beside(target_, &temp_, make_private, nullptr);
    if (h < 0) return failure();
    handle_ = h;
    return 0;
}

int file_replacement::commit() {
    if (handle_ <= 0) return EBADF;
    int code = 0;
    // The new content reaches the disk before it takes the name.
    if (io_sync(handle_) != 0) code = failure();
    // Owner first: a change of owner clears the set-id bits that the mode
    // then restores. Without the privilege to give a file away the
    // temporary stays its maker's: no failure when that is the old owner
    // anyway (only the group may then differ, one the maker is not in).
    if (!code && io_set_owner(handle_, owner_, group_) != 0) {
        code = failure();
        io_file_info made{};
        if (code == EPERM && io_stat_handle(handle_, &made) == 0 && made.owner == owner_) code = 0;
    }
    if (!code && io_set_mode(handle_, mode_) != 0) code = failure();
    int h = handle_;
    handle_ = 0;
    if (io_close(h) != 0 && !code) code = failure();
    if (!code && place_beside(temp_, target_, true) != 0) code = failure();
    if (code) {
        remove();
        return code;
    }
    temp_.clear();
    return 0;
}

}  // namespace lum
