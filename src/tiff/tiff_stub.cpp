// Placeholder until TIFF reading lands: every TIFF step refuses cleanly.
#include <cerrno>

#include "tiff/tiff.h"

namespace lum {

// The open, page, strip and data steps fail alike, with errno set and -1 returned, and leave their
// output arguments unwritten.
int tiff_open_pages(fct_entry *) {
    errno = LUM_E_NOT_SUPPORTED;
    return -1;
}
int read_tiff_page(fct_entry *, uint16_t, uint32_t *) {
    errno = LUM_E_NOT_SUPPORTED;
    return -1;
}
// Returns 0 without writing through the pointer or setting errno.
int jpeg_options_from_comment(uint32_t *, fct_entry *) { return 0; }
int32_t read_tiff_strips(fct_entry *, void *, uint32_t, uint32_t, int32_t *, uint16_t) {
    errno = LUM_E_NOT_SUPPORTED;
    return -1;
}
int tiff_get_data(fct_entry *, image_info *) {
    errno = LUM_E_NOT_SUPPORTED;
    return -1;
}
// The result counts failures; nothing here opens or allocates, so there is nothing to release.
int tiff_finish(fct_entry *) { return 0; }

}  // namespace lum
