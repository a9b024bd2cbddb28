#include "formats/xif.h"

#include <cstring>

#include "lum.h"

namespace lum {

int xif_test(const uint8_t *probe, size_t size, int *is_xif) {
    *is_xif = 0;
    if (size < 20 || std::memcmp(probe + 8, "XEROX DIFF", 10) != 0) return 0;
    uint8_t major = probe[18], minor = probe[19];
    if (major > 2 || (major == 2 && minor > 0)) return LUM_E_NOT_SUPPORTED;
    *is_xif = 1;
    return 0;
}

}  // namespace lum
