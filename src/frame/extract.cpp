// lumxtrct: one page of a TIFF file into a new one-page TIFF file, as a
// single strip of the page's stored bytes, built on the exported calls alone.
#include <cerrno>

#include "lum.h"
#include "platform/mem.h"

namespace {

// The code of a failed open or create, freeing its error descriptor. -1 is
// either error descriptor 1 or a full table, told apart by the code.
int fetch_error(int result) {
    int code = errno;
    if (result < -1 || (result == -1 && code != ENFILE)) lumopts(result, 0, LUM_OPT_ERROR, &code);
    return code;
}

}  // namespace

using namespace lum;

extern "C" LUM_API int lumxtrct(const char *source, const char *target, uint16_t page) {
    errno = 0;
    int32_t format = 0, pages = 0;
    int in = lumopen(source, 0, &format, &pages);
    if (in < 0) {
        errno = fetch_error(in);
        return -1;
    }
    if (pages < page || format != LUM_FORMAT_TIFF) {
        lumclose(in);
        errno = pages < page ? LUM_E_PAGE_RANGE : LUM_E_NOT_SUPPORTED;
        return -1;
    }
    mem_ptr<image_info> info(static_cast<image_info *>(mem_alloc(1, sizeof(image_info))));
    mem_ptr<size_info> sizes(static_cast<size_info *>(mem_alloc(1, sizeof(size_info))));
    if (!info || !sizes) {
        int code = mem_failure();
        lumclose(in);
        errno = code;
        return -1;
    }
    int32_t tiff = LUM_FORMAT_TIFF;
    int out = lumcreat(target, &tiff);
    if (out < 0) {
        int code = fetch_error(out);
        lumclose(in);
        errno = code;
        return -1;
    }
    // On failure both files are closed, source first, keeping the step's code.
    auto fail = [&]() {
        int code = errno;
        lumclose(in);
        lumclose(out);
        errno = code;
        return -1;
    };
    if (lumgeti(in, page, info.get(), sizes.get()) < 0) return fail();
    uint32_t stored = sizes->stored_bytes;
    mem_ptr<uint8_t> buffer(static_cast<uint8_t *>(mem_alloc(stored, 1)));
    if (!buffer) {
        errno = mem_failure();
        return fail();
    }
    int32_t remaining = 0;
    if (lumread(in, buffer.get(), 0, stored, &remaining, page) <= 0) return fail();
    info->strip_count = 1;
    info->rows_per_strip = info->height;
    if (lumputi(out, 1, info.get(), nullptr) < 0) return fail();
    if (lumwrite(out, buffer.get(), stored, 1, 1) <= 0) return fail();
    lumclose(out);
    lumclose(in);
    return 0;
}
