// lumdelpgs: deleting every page deletes the file; deleting some pages
// writes the kept pages into a new file beside it, which then takes the
// file's place in one rename, or, for a format whose edits commit in one
// write, changes the file in place. At every moment the file exists under
// its name with its old or its new content.
#include <cerrno>
#include <string>

#include "frame/fct.h"
#include "frame/format_ops.h"
#include "lum.h"
#include "platform/file.h"
#include "platform/io.h"
#include "platform/replace.h"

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

// The format writes the kept pages into the replacement through a file of
// its own, whose window goes before the replacement is committed.
int replace_with_kept(open_descriptor &source, const std::string &path, uint32_t first,
                      uint32_t last) {
    fct_entry *e = fct_lookup(source.d);
    if (!e) return EBADF;
    file_replacement r;
    if (int code = r.begin(path.c_str())) return code;
    lum_file kept{};
    kept.handle = r.handle();
    // The commit flushes it: the device may start on the copied pages now.
    kept.write_behind = 1;
    int code = e->ops->keep_pages(e, &kept, first - 1, last - 1);
    file_drop_window(&kept);
    if (code) return code;
    if (int closed = source.close()) return closed;
    return r.commit();
}

// A file that a descriptor has open for update holds an exclusive lock;
// replacing or deleting it under that descriptor would lose its writes.
// The exclusive lock held here from before the file is read to after it is
// replaced keeps updaters and other deleters out, so that the pages kept
// are the file's last ones, and finds a file replaced since it was opened.
struct edit_lock {
    int handle = -1;
    ~edit_lock() { release(); }
    void release() {
        if (handle >= 0) io_close(handle);
        handle = -1;
    }
    int take(const char *path) {
        handle = io_open(path, 0);
        if (handle < 0) return errno ? errno : EIO;
        return io_lock_named(handle, path) == 0 ? 0 : (errno ? errno : EIO);
    }
};

// The format takes the pages out of the file itself, on a descriptor open
// for update; the close stores the change. The read-only descriptor and the
// edit lock go first (the update open takes the lock itself), and the file
// is looked at again: it may have changed meanwhile.
int drop_in_place(open_descriptor &source, edit_lock &lock, const std::string &path, uint32_t first,
                  uint32_t last) {
    const format_ops *ops = fct_lookup(source.d)->ops;
    if (int closed = source.close()) return closed;
    lock.release();
    int32_t format = 0, pages = 0;
    errno = 0;
    int d = lumopen(path.c_str(), LUM_OPEN_UPDATE | LUM_OPEN_READWRITE, &format, &pages);
    if (d <= 0) return failed_open_code(d, errno);
    open_descriptor update;
    update.d = d;
    fct_entry *e = fct_lookup(d);
    if (!e) return EBADF;
    if (e->ops != ops) return LUM_E_NOT_SUPPORTED;
    if (last > uint32_t(pages)) return LUM_E_PAGE_NUMBER;
    if (int code = ops->drop_pages(e, first - 1, last - 1)) return code;
    return update.close();
}

int delete_pages(const char *path, uint32_t first, uint32_t last) {
    if (!path || !*path) return EINVAL;
    // Fax documents are never worked on, whatever they hold.
    int fax = 0;
    if (int code = IsAWDFile(path, &fax)) return code;
    if (fax) return LUM_E_NOT_SUPPORTED;
    std::string target;
    if (int code = replace_target(path, &target)) return code;

    edit_lock lock;
    if (int code = lock.take(target.c_str())) return code;
    open_descriptor source;
    int32_t format = 0, pages = 0;
    errno = 0;
    int d = lumopen(target.c_str(), 0, &format, &pages);
    if (d <= 0) return failed_open_code(d, errno);
    source.d = d;

    if (format == LUM_FORMAT_RAW) return LUM_E_FIELD_VALUE;
    fct_entry *e = fct_lookup(d);
    if (!e) return EBADF;
    if (first == 0 || last < first || last > uint32_t(pages)) return LUM_E_PAGE_NUMBER;
    if (first == 1 && last == uint32_t(pages)) {
        if (int code = source.close()) return code;
        if (io_delete(target.c_str()) != 0) return errno ? errno : EIO;
        return 0;
    }
    if (e->ops && e->ops->drop_pages) return drop_in_place(source, lock, target, first, last);
    if (!e->ops || !e->ops->keep_pages) return LUM_E_NOT_SUPPORTED;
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
