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

// The code of a failed lumopen or lumcreat (a result below 1), read right
// after it. The error descriptor the failure left is freed, so a run over
// many bad files never fills the table; -1 with ENFILE stored none (the
// table was full), and slot 1, another file's, is left alone.
inline int open_failure_code(int result) {
    int code = errno;
    if (!(result == -1 && code == ENFILE)) {
        std::int32_t stored = 0;
        lumopts(result, 0, LUM_OPT_ERROR, &stored);
        if (stored != 0) code = stored;
    }
    return code != 0 ? code : EIO;
}

// The lumopts LUM_OPT_REORDER_LIST entries: pairs {target, source}, from 0.
struct move_pair {
    std::uint32_t target, source;
};

}  // namespace lumtool
