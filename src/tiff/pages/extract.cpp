// lumxtrct: one page of a TIFF file into a new one-page TIFF file, built on
// the exported calls alone: lumcpypgs carries the page, its texts, colour
// tables and strips (each stored strip stays a strip: strips are coded one
// by one, so joining them would leave a decoder one damaged strip), the
// stored bytes copied inside the kernel.
#include <cerrno>
#include <cstdio>

#include "frame/fct.h"
#include "lum.h"
#include "platform/io.h"
#include "platform/replace.h"

namespace {

// The code of a failed open or create, its error descriptor freed.
int fetch_error(int result) { return lum::failed_open_code(result, errno); }

int extract(int in, int out, uint16_t page) {
    // The new file keeps the page's byte order: its data may depend on it.
    image_info info{};
    size_info sizes{};
    if (lumgeti(in, page, &info, &sizes) < 0) return -1;
    uint16_t order = uint16_t(info.data_byte_order);
    if (order == 0x4D4D && lumopts(out, 1, LUM_OPT_BYTE_ORDER, &order) < 0) return -1;
    return lumcpypgs(in, page, page, out);
}

// The work file, made by lumcreat (which never opens an existing file); a
// failed create's code goes to errno.
int create_work(const char *name, void *format) {
    errno = 0;
    int d = lumcreat(name, static_cast<int32_t *>(format));
    if (d > 0) return d;
    errno = fetch_error(d);
    return -1;
}

}  // namespace

extern "C" LUM_API int lumxtrct(const char *source, const char *target, uint16_t page) {
    errno = 0;
    int32_t format = 0, pages = 0;
    int in = lumopen(source, 0, &format, &pages);
    if (in < 0) {
        errno = fetch_error(in);
        return -1;
    }
    if (pages < page || format != LUM_FORMAT_TIFF) {
        lumclose(in);
        errno = pages < page ? LUM_E_PAGE_RANGE : LUM_E_NOT_SUPPORTED;
        return -1;
    }
    // The page goes into a new file beside the target, which takes the
    // target's name when it is whole (never over an existing file): a
    // crash leaves no target, or the whole one.
    if (!target) {
        lumclose(in);
        errno = EINVAL;
        return -1;
    }
    int32_t tiff = LUM_FORMAT_TIFF;
    lum::io_file_info there{};
    std::string work;
    int out = lum::io_lstat(target, &there) == 0 ? (errno = lum::io_is_directory(target) ? EISDIR : EEXIST, -1)
                                            : lum::create_beside(target, &work, create_work, &tiff);
    if (out < 0) {
        int code = errno ? errno : EIO;
        lumclose(in);
        errno = code;
        return -1;
    }
    if (extract(in, out, page) < 0) {
        // Both files are closed, source first, keeping the step's code; the
        // target, made by this call, goes.
        int code = errno ? errno : EIO;
        lumclose(in);
        lumclose(out);
        lum::io_delete(work.c_str());
        errno = code;
        return -1;
    }
    int closed = lumclose(out);
    if (closed == 0 && (lum::flush_file(work) != 0 || lum::place_beside(work, target, false) != 0)) closed = -1;
    int code = errno;
    lumclose(in);
    if (closed < 0) {
        lum::io_delete(work.c_str());
        errno = code;
        return -1;
    }
    errno = 0;
    return 0;
}
