// lumdelpgs: deleting every page deletes the file; deleting some pages of a
// TIFF file writes the kept pages into a new file beside it, which then
// takes the file's place in one rename. The file is never changed in place:
// at every moment it exists under its name with its old or its new content.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formats/awd.h"
#include "frame/fct.h"
#include "lum.h"
#include "platform/file.h"
#include "platform/io.h"
#include "tiff/pages/delete_pages.h"

namespace lum {

namespace {

// A descriptor closed on every way out.
struct open_descriptor {
    int d = 0;
    ~open_descriptor() { close(); }
    int close() {
        int code = 0;
        if (d > 0 && lumclose(d) < 0) code = errno ? errno : EIO;
        d = 0;
        return code;
    }
};

// The temporary file beside the target, removed unless it was renamed.
struct temporary {
    std::string name;
    lum_file file{};
    bool kept = false;
    ~temporary() {
        close();
        if (!name.empty() && !kept) io_delete(name.c_str());
    }
    int close() {
        int code = 0;
        if (file.handle > 0) {
            file_drop_window(&file);
            if (io_close(file.handle) < 0) code = errno ? errno : EIO;
        }
        file.handle = 0;
        return code;
    }
};

// The file to replace: a link is followed, so that the link stays and its
// target gets the new content.
int target_path(const char *path, std::string *out) {
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char *real = realpath(path, nullptr);
        if (!real) return errno ? errno : ENOENT;
        *out = real;
        std::free(real);
    } else {
        *out = path;
    }
    return 0;
}

// The directory of a path; a bare name lies in the current directory.
std::string directory_of(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A new file under a free name in dir, made exclusively (never an existing
// file or a link), private until it gets the old file's permissions.
int create_temporary(const std::string &dir, temporary *t) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string name = dir + "/.lum-" + std::to_string(getpid()) + "-" +
                           std::to_string(__atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED));
        errno = 0;
        int h = io_creat(name.c_str(), IO_PRIVATE);
        if (h > 0) {
            t->name = name;
            t->file.handle = h;
            return 0;
        }
        if (errno != EEXIST) return errno ? errno : LUM_E_TEMP_NAME;
    }
    return LUM_E_TEMP_NAME;
}

void sync_directory(const std::string &dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    ::close(fd);
}

// The open's code; the error descriptor it left is freed.
int open_failure(int d, int saved) {
    // -1 with ENFILE: the table was full and no error descriptor was stored.
    if (d == -1 && saved == ENFILE) return ENFILE;
    int32_t code = 0;
    lumopts(d, 0, LUM_OPT_ERROR, &code);
    return code ? code : (saved ? saved : EIO);
}

int replace_with_kept(open_descriptor &source, const std::string &path, uint32_t first,
                      uint32_t last) {
    fct_entry *e = fct_lookup(source.d);
    if (!e) return EBADF;
    struct stat st;
    if (fstat(e->file.handle, &st) != 0) return errno ? errno : EIO;
    std::string dir = directory_of(path);
    temporary t;
    if (int code = create_temporary(dir, &t)) return code;
    if (fchmod(t.file.handle, st.st_mode & 07777) != 0) return errno ? errno : EIO;
    if (int code = copy_kept_pages(e, &t.file, first - 1, last - 1)) return code;
    // The new content reaches the disk before it takes the name.
    if (fsync(t.file.handle) != 0) return errno ? errno : EIO;
    if (int code = t.close()) return code;
    if (int code = source.close()) return code;
    if (std::rename(t.name.c_str(), path.c_str()) != 0) return errno ? errno : EIO;
    t.kept = true;
    sync_directory(dir);
    return 0;
}

// A file that a descriptor has open for update holds an exclusive lock;
// replacing or deleting it under that descriptor would lose its writes.
// The shared lock taken here also keeps updaters out until the call ends.
int refuse_if_updated(fct_entry *e) {
    if (flock(e->file.handle, LOCK_SH | LOCK_NB) == 0) return 0;
    return errno == EWOULDBLOCK ? EBUSY : (errno ? errno : EIO);
}

int delete_pages(const char *path, uint32_t first, uint32_t last) {
    if (!path || !*path) return EINVAL;
    // Fax documents are never worked on, whatever they hold.
    if (int code = awd_refuses_path(path)) return code;
    std::string target;
    if (int code = target_path(path, &target)) return code;

    open_descriptor source;
    int32_t format = 0, pages = 0;
    errno = 0;
    int d = lumopen(target.c_str(), 0, &format, &pages);
    if (d <= 0) return open_failure(d, errno);
    source.d = d;

    if (format == LUM_FORMAT_RAW) return LUM_E_FIELD_VALUE;
    fct_entry *e = fct_lookup(d);
    if (!e) return EBADF;
    if (int code = refuse_if_updated(e)) return code;
    if (first == 0 || last < first || last > uint32_t(pages)) return LUM_E_PAGE_NUMBER;
    if (first == 1 && last == uint32_t(pages)) {
        if (int code = source.close()) return code;
        if (::unlink(target.c_str()) != 0) return errno ? errno : EIO;
        return 0;
    }
    // Only TIFF pages can be taken out of a file.
    if (format != LUM_FORMAT_TIFF) return LUM_E_NOT_SUPPORTED;
    return replace_with_kept(source, target, first, last);
}

}  // namespace

}  // namespace lum

extern "C" LUM_API int lumdelpgs(const char *path, uint32_t first, uint32_t last) {
    errno = 0;
    int code;
    try {
        code = lum::delete_pages(path, first, last);
    } catch (...) {
        code = ENOMEM;
    }
    errno = code;
    return code ? -1 : 0;
}
