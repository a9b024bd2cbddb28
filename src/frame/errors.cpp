// Texts for every error code a call can leave in errno.
#include <cerrno>
#include <cstring>

#include "lum.h"

namespace {

struct error_text {
    int code;
    const char *text;
};

// lum.h's error list, keyed by the codes' names.
#define LUM_ERROR_TEXT_ROW(name, value, text) {name, text},
constexpr error_text ERROR_TEXTS[] = {LUM_ERROR_LIST(LUM_ERROR_TEXT_ROW, LUM_ERROR_TEXT_ROW)};
#undef LUM_ERROR_TEXT_ROW

// The standard rows carry their numbers for callers without <errno.h>; they
// must be this system's.
#define LUM_ERRNO_CHECK(name, value, text) static_assert(name == value, #name " is not " #value);
#define LUM_ERROR_NO_CHECK(name, value, text)
LUM_ERROR_LIST(LUM_ERROR_NO_CHECK, LUM_ERRNO_CHECK)
#undef LUM_ERRNO_CHECK
#undef LUM_ERROR_NO_CHECK

}  // namespace

extern "C" LUM_API const char *lum_error_text(int code) {
    for (const error_text &e : ERROR_TEXTS)
        if (e.code == code) return e.text;
    if (code > 0 && code < 256) {
        // strerror's buffer is static; copy into one of ours per thread.
        static thread_local char buffer[128];
        const char *text = strerror_r(code, buffer, sizeof buffer);
        return text ? text : "unknown error";
    }
    return "unknown error";
}
