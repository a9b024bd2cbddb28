// The release this library was built as, for callers that load it.
#include "lum.h"

static_assert(LUM_VERSION_MINOR < 100 && LUM_VERSION_PATCH < 100,
              "minor and patch take two decimal digits each in lum_version()");

extern "C" LUM_API uint32_t lum_version(void) {
    return LUM_VERSION_MAJOR * 10000u + LUM_VERSION_MINOR * 100u + LUM_VERSION_PATCH;
}
