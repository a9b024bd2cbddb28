// lumgtdata: a page's texts, colour tables and palettes into the caller's
// buffers, fetched by the format.
#include <cerrno>

#include "frame/fct.h"
#include "frame/format_ops.h"

using namespace lum;

extern "C" LUM_API int lumgtdata(int descriptor, image_info *info) {
    errno = 0;
    fct_entry *e = fct_lookup(descriptor);
    if (!e) return -1;
    if (!info) return fct_fail(e, EINVAL);
    if (!e->ops->get_data) return fct_fail(e, LUM_E_NOT_SUPPORTED);
    int status = e->ops->get_data(e, info);
    return status ? fct_fail(e, status) : 0;
}
