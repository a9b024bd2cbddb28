// lumgtdata: a page's texts, colour tables and palettes into the caller's
// buffers.
#include <cerrno>

#include "frame/fct.h"
#include "tiff/tiff.h"

using namespace lum;

extern "C" LUM_API int lumgtdata(int descriptor, image_info *info) {
    errno = 0;
    fct_entry *e = fct_lookup(descriptor);
    if (!e) return -1;
    if (!info) return fct_fail(e, EINVAL);
    switch (e->format) {
    case LUM_FORMAT_TIFF:
        // A table the file does not hold in full may leave no code of its own.
        if (tiff_get_data(e, info) < 0) return fct_fail(e, errno ? errno : LUM_E_UNSUPPORTED_IMAGE);
        return 0;
    case LUM_FORMAT_RAW:
    case LUM_FORMAT_BLOCK:
    case LUM_FORMAT_RESERVED4:
    case LUM_FORMAT_RESERVED5:
    case LUM_FORMAT_JFIF:
    case LUM_FORMAT_AWD:
    case LUM_FORMAT_XIF:
        return 0;
    default:  // palettes come with the readers of those formats
        return fct_fail(e, LUM_E_NOT_SUPPORTED);
    }
}
