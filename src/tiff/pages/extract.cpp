// lumxtrct: one page of a TIFF file into a new one-page TIFF file, built on
// the exported calls alone. Each stored strip becomes a strip of the new
// page: strips are coded one by one (CCITT, LZW, PackBits, JPEG), so joining
// them would leave a decoder one damaged strip. The page's texts and colour
// tables come along.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include <sys/stat.h>

#include "frame/fct.h"
#include "lum.h"
#include "platform/io.h"
#include "platform/mem.h"
#include "platform/replace.h"

namespace {

using lum::mem_alloc;
using lum::mem_ptr;

// The code of a failed open or create, its error descriptor freed.
int fetch_error(int result) { return lum::failed_open_code(result, errno); }

template <class T>
T *block(uint32_t count) {
    return static_cast<T *>(mem_alloc(count ? count : 1, sizeof(T)));
}

// The buffers a page's texts and tables are fetched into, released at once.
struct page_data {
    text_field_table texts{};
    mem_ptr<char> text_bytes[LUM_TEXT_COUNT];
    mem_ptr<void> tables[4];

    // Gives each text and table the lumgeti record names a buffer; 0 or ENOMEM.
    // No text or table is longer than the file (limit bytes) that holds it;
    // a longer one is refused with LUM_E_BYTE_COUNT before anything is allocated for it.
    int prepare(image_info *info, uint64_t limit) {
        for (unsigned i = 0; i < LUM_TEXT_COUNT; i++) {
            text_field &f = texts.fields[i];
            if (f.length == 0) continue;
            if (f.length > limit) return int(LUM_E_BYTE_COUNT);
            text_bytes[i].reset(block<char>(f.length));
            if (!text_bytes[i]) return lum::mem_failure();
            f.buffer = text_bytes[i].get();
        }
        lum_colour_area &c = info->colour;
        auto give = [&](unsigned slot, uint32_t bytes, auto **buffer) {
            if (bytes == 0) return 0;
            if (bytes > limit) return int(LUM_E_BYTE_COUNT);
            tables[slot].reset(mem_alloc(bytes, 1));
            if (!tables[slot]) return lum::mem_failure();
            *buffer = static_cast<std::remove_reference_t<decltype(**buffer)> *>(tables[slot].get());
            return 0;
        };
        int status = 0;
        switch (info->image_type) {
        case LUM_TYPE_GRAY_WHITE:
            status = give(0, c.gray.gray_curve_bytes, &c.gray.gray_curve_buf);
            break;
        case LUM_TYPE_PALETTE:
            if (!status) status = give(0, c.palette.colormap_bytes, &c.palette.colormap_buf);
            if (!status) status = give(1, c.palette.transfer_bytes, &c.palette.transfer_buf);
            if (!status) status = give(2, c.palette.white_point_bytes, &c.palette.white_point_buf);
            if (!status) status = give(3, c.palette.primaries_bytes, &c.palette.primaries_buf);
            break;
        case LUM_TYPE_RGB:
            if (!status) status = give(0, c.rgb.white_point_bytes, &c.rgb.white_point_buf);
            if (!status) status = give(1, c.rgb.primaries_bytes, &c.rgb.primaries_buf);
            break;
        default:
            break;
        }
        return status;
    }
};

// Copies the current page's strips of in into the page put on out.
int copy_strips(int in, int out, const uint32_t *sizes, uint32_t strips, uint64_t limit) {
    uint32_t largest = 0;
    for (uint32_t i = 0; i < strips; i++) largest = sizes[i] > largest ? sizes[i] : largest;
    // A strip longer than the file cannot be read from it; no buffer for it.
    if (largest > limit) {
        errno = LUM_E_BYTE_COUNT;
        return -1;
    }
    mem_ptr<uint8_t> buffer(block<uint8_t>(largest));
    if (!buffer) {
        errno = lum::mem_failure();
        return -1;
    }
    if (lumopts(in, 1, LUM_OPT_STRIP_READ, nullptr) < 0) return -1;
    for (uint32_t i = 0; i < strips; i++) {
        // An empty strip cannot be written as one.
        if (sizes[i] == 0 || i >= 0xFFFF) {
            errno = LUM_E_BYTE_COUNT;
            return -1;
        }
        int32_t remaining = 0;
        int32_t got = lumread(in, buffer.get(), 0, sizes[i], &remaining, uint16_t(i + 1));
        if (got < 0) return -1;
        if (uint32_t(got) != sizes[i]) {
            errno = LUM_E_SHORT_STRIPS;
            return -1;
        }
        int8_t flags = strips > 1 ? 2 : 0;
        if (i + 1 == strips) flags |= 1;
        if (lumwrite(out, buffer.get(), sizes[i], 1, flags) <= 0) return -1;
    }
    return 0;
}

// limit: the source file's size, which no strip, text or table exceeds.
int extract(int in, int out, uint16_t page, uint64_t limit) {
    mem_ptr<image_info> info(block<image_info>(1));
    mem_ptr<size_info> sizes(block<size_info>(1));
    page_data data;
    if (!info || !sizes) {
        errno = lum::mem_failure();
        return -1;
    }
    // The strip sizes: a first look for their number, then all of them.
    uint32_t capacity = 64;
    mem_ptr<uint32_t> strip_sizes;
    for (;;) {
        strip_sizes.reset(block<uint32_t>(capacity));
        if (!strip_sizes) {
            errno = lum::mem_failure();
            return -1;
        }
        sizes->strip_capacity = capacity;
        sizes->strip_sizes = strip_sizes.get();
        info->text_fields = &data.texts;
        if (lumgeti(in, page, info.get(), sizes.get()) < 0) return -1;
        if (sizes->strip_total <= capacity) break;
        // Every strip takes at least a byte of the file.
        if (sizes->strip_total > limit) {
            errno = LUM_E_BYTE_COUNT;
            return -1;
        }
        capacity = sizes->strip_total;
    }
    if (int code = data.prepare(info.get(), limit)) {
        errno = code;
        return -1;
    }
    if (lumgtdata(in, info.get()) < 0) return -1;
    uint32_t strips = sizes->strip_total ? sizes->strip_total : 1;
    if (strips > 1 && lumopts(out, 1, LUM_OPT_MULTI_STRIP_WRITE, nullptr) < 0) return -1;
    // The new file keeps the page's byte order: its data may depend on it.
    uint16_t order = uint16_t(info->data_byte_order);
    if (order == 0x4D4D && lumopts(out, 1, LUM_OPT_BYTE_ORDER, &order) < 0) return -1;
    info->strip_count = strips;
    if (strips == 1) info->rows_per_strip = info->height;
    if (lumputi(out, 1, info.get(), nullptr) < 0) return -1;
    if (strips == 1) {
        uint32_t one = sizes->stored_bytes;
        return copy_strips(in, out, &one, 1, limit);
    }
    return copy_strips(in, out, strip_sizes.get(), strips, limit);
}

// The work file, made by lumcreat (which never opens an existing file); a
// failed create's code goes to errno.
int create_work(const char *name, void *format) {
    errno = 0;
    int d = lumcreat(name, static_cast<int32_t *>(format));
    if (d > 0) return d;
    errno = fetch_error(d);
    return -1;
}

}  // namespace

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
    // The page goes into a new file beside the target, which takes the
    // target's name when it is whole (never over an existing file): a
    // crash leaves no target, or the whole one.
    if (!target) {
        lumclose(in);
        errno = EINVAL;
        return -1;
    }
    int32_t tiff = LUM_FORMAT_TIFF;
    lum::io_file_info there{};
    std::string work;
    int out = lum::io_lstat(target, &there) == 0 ? (errno = lum::io_is_directory(target) ? EISDIR : EEXIST, -1)
                                            : lum::create_beside(target, &work, create_work, &tiff);
    if (out < 0) {
        int code = errno ? errno : EIO;
        lumclose(in);
        errno = code;
        return -1;
    }
    struct stat st {};
    uint64_t limit = stat(source, &st) == 0 && st.st_size > 0 ? uint64_t(st.st_size) : 0;
    if (extract(in, out, page, limit) < 0) {
        // Both files are closed, source first, keeping the step's code; the
        // target, made by this call, goes.
        int code = errno ? errno : EIO;
        lumclose(in);
        lumclose(out);
        lum::io_delete(work.c_str());
        errno = code;
        return -1;
    }
    int closed = lumclose(out);
    if (closed == 0 && (lum::flush_file(work) != 0 || lum::place_beside(work, target, false) != 0)) closed = -1;
    int code = errno;
    lumclose(in);
    if (closed < 0) {
        lum::io_delete(work.c_str());
        errno = code;
        return -1;
    }
    errno = 0;
    return 0;
}
