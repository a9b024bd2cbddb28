/* A caller of the shared library, built through the lum target alone: it
   reaches lum.h and none of the library's own headers. */
#include "lum.h"

#if __has_include("frame/fct.h") || __has_include("fct.h") || __has_include("platform/file.h")
#error "the lum target hands callers the library's own headers"
#endif

int main(void) {
    int32_t version = 0;
    if (lum_version() != LUM_VERSION_MAJOR * 10000u + LUM_VERSION_MINOR * 100u + LUM_VERSION_PATCH)
        return 1;
    return lumopts(0, 1, LUM_OPT_VERSION, &version) == 0 && version == LUM_VERSION ? 0 : 1;
}
