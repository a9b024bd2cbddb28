// lumdelpgs: deleting pages rewrites the file; it comes with page management.
#include <cerrno>

#include "lum.h"

extern "C" LUM_API int lumdelpgs(const char *, uint32_t, uint32_t) {
    errno = LUM_E_NOT_SUPPORTED;
    return -1;
}
