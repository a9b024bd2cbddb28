// The descriptor table and its three operations.
#include "frame/fct.h"

#include <cstring>

#include "platform/mutex.h"

namespace lum {

namespace {
fct_entry FCT[FCT_SLOTS];
}

fct_entry *fct_lookup(int descriptor) {
    if (descriptor < 1 || descriptor > FCT_SLOTS || FCT[descriptor - 1].file.handle == 0) {
        errno = EBADF;
        return nullptr;
    }
    return &FCT[descriptor - 1];
}

int fct_store(const fct_entry &record) {
    named_lock lock(MTX_FCT);
    for (int slot = 0; slot < FCT_SLOTS; slot++) {
        if (FCT[slot].file.handle == 0) {
            std::memcpy(&FCT[slot], &record, sizeof record);
            return slot + 1;
        }
    }
    errno = ENFILE;
    return -1;
}

int fct_release(int descriptor) {
    if (descriptor < 1) {
        errno = EBADF;
        return -1;
    }
    named_lock lock(MTX_FCT);
    if (descriptor <= FCT_SLOTS && FCT[descriptor - 1].file.handle != 0) {
        FCT[descriptor - 1].file.handle = 0;
        return 0;
    }
    errno = EBADF;
    return -1;
}

}  // namespace lum
