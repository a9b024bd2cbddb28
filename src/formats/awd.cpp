#include "formats/awd.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "lum.h"

namespace lum {

namespace {
constexpr char RESERVED_PREFIX[] = "kova:\\inboxawd\\fakefile";
}  // namespace

bool awd_reserved_path(const char *path) {
    size_t length = std::strlen(path);
    const char *last = nullptr;
    for (size_t i = length; i-- > 1;)
        if (path[i] == '\\') {
            last = path + i + 1;
            break;
        }
    if (!last || std::strncmp(path, RESERVED_PREFIX, sizeof RESERVED_PREFIX - 1) != 0) return false;
    uint32_t value = 0;
    for (const char *c = last; *c; c++) {
        if (*c >= '0' && *c <= '9') value = value << 4 | uint32_t(*c - '0');
        else if (*c >= 'a' && *c <= 'f') value = value << 4 | uint32_t(*c - 'a' + 10);
    }
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return std::strcmp(text, last) == 0;
}

}  // namespace lum

using namespace lum;

// Only reserved paths are recognised so far: looking inside compound files
// for the fax document's storages needs a compound-file reader.
extern "C" LUM_API int IsAWDFile(const char *path, int *is_awd) {
    if (!path || !is_awd) {
        errno = EINVAL;
        return EINVAL;
    }
    *is_awd = awd_reserved_path(path) ? 1 : 0;
    return 0;
}

extern "C" LUM_API int IsStorage(const char *) { return 0; }

extern "C" LUM_API int CopyStorage(int32_t, int32_t, int32_t) { return -1; }
