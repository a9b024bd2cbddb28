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

namespace {

int xif_ops_open(fct_entry *e) {
    int status = xif_open(e);
    if (status) return status;
    status = xif_doc_info(e);
    if (status) xif_abandon(e);
    return status;
}

int xif_ops_close(fct_entry *e) {
    xif_close(e);
    return 0;
}

int xif_ops_describe(fct_entry *e, uint16_t page, image_info *info, size_info *) {
    return xif_page_info(e, info, uint16_t(page + 1));
}

// The library writes the whole page it last selected into the buffer, and
// nothing tells it the buffer's size: the caller's count must cover the page
// as described, or the library is not called.
int xif_ops_read(fct_entry *e, void *buffer, uint32_t, uint32_t count, uint16_t, int32_t *got,
                 int32_t *remaining) {
    *got = 0;
    auto *s = static_cast<xif_state *>(e->state);
    if (!s || !s->described) return LUM_E_PAGE_NUMBER;
    if (count == 0 || count < e->data_size) return LUM_E_BYTE_COUNT;
    int status = xif_page_image(e, buffer);
    if (status) return status;
    *got = int32_t(e->data_size);
    *remaining = 0;
    return 0;
}

}  // namespace

const format_ops xif_ops = {
    .open = xif_ops_open,
    .create = nullptr,
    .close = xif_ops_close,
    .release = xif_close,
    .describe = xif_ops_describe,
    .read = xif_ops_read,
    .put_info = nullptr,
    .write = nullptr,
    .get_data = nullptr,
    .option = option_without_streams,
    // The reader library hands out the page decoded, whole, in rows of
    // 32-bit words.
    .stored_as_expanded = true,
    .reads_whole_page = true,
    .row_align = 4,
};

}  // namespace lum
