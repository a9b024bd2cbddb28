// What the commands share about calling the library.
#pragma once
#include <cerrno>
#include <cstdint>

#include "lum.h"

namespace lumtool {

// The code a failed call left: errno, else the descriptor's last error; EIO
// when neither names one.
inline int failure_code(int d) {
    if (errno != 0) return errno;
    std::int32_t code = 0;
    lumopts(d, 0, LUM_OPT_ERROR, &code);
    return code != 0 ? code : EIO;
}

}  // namespace lumtool
