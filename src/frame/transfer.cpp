// lumread hands out a page's stored bytes as they lie in the file; lumwrite
// takes a page's bytes from the caller.
#include <cerrno>

#include "frame/fct.h"
#include "platform/io.h"
#include "tiff/tiff.h"
#include "tiff/tiff_write.h"

namespace lum {

namespace {

constexpr uint32_t MAX_COUNT = 0x7FFFFFFF;

int32_t raw_read(fct_entry *e, void *buffer, uint32_t start, uint32_t count, int32_t *remaining) {
    if (io_seek_to(e->file.handle, start) != int64_t(start)) return fct_fail(e, LUM_E_START_OFFSET);
    if (io_read(e->file.handle, buffer, count) != int32_t(count)) return fct_fail(e, LUM_E_BYTE_COUNT);
    int64_t end = io_seek(e->file.handle, 0, 2);
    if (end < 0) return fct_fail(e, errno);
    *remaining = int32_t(end - int64_t(start) - int64_t(count));
    return int32_t(count);
}

// Where the stored data of a single-image page starts, as its reader left it.
int64_t data_offset(const fct_entry *e) {
    const image_info &info = e->info;
    switch (e->format) {
    case LUM_FORMAT_GIF:
    case LUM_FORMAT_TGA:
        return info.rows_per_strip;
    case LUM_FORMAT_PCX:
        return int16_t(info.rows_per_strip & 0xFFFF);
    case LUM_FORMAT_BMP:
        return int16_t(info.strip_count & 0xFFFF);
    case LUM_FORMAT_DCX:
        return info.compression_param.value;
    case LUM_FORMAT_JFIF:
        return info.compression_param.jpeg ? info.compression_param.jpeg->restart_interval : 0;
    default:
        return 0;
    }
}

int32_t offset_read(fct_entry *e, void *buffer, uint32_t start, uint32_t count,
                    int32_t *remaining) {
    io_seek(e->file.handle, data_offset(e) + start, 0);
    int32_t got = io_read(e->file.handle, buffer, count);
    if (e->format == LUM_FORMAT_BMP) *remaining = int32_t(start);
    else *remaining = int32_t(int64_t(e->data_size) - start - (got > 0 ? got : 0));
    return got;
}

int32_t raw_write(fct_entry *e, const void *buffer, uint32_t count) {
    int32_t written = io_write(e->file.handle, buffer, count);
    if (written != int32_t(count)) return fct_fail(e, written < 0 ? errno : ENOSPC);
    return written;
}

}  // namespace

}  // namespace lum

using namespace lum;

extern "C" LUM_API int32_t lumread(int descriptor, void *buffer, uint32_t start, uint32_t count,
                                   int32_t *remaining, uint16_t page_number) {
    errno = 0;
    fct_entry *e = fct_lookup(descriptor);
    if (!e) return -1;
    if (e->open_mode == 1) return fct_fail(e, EACCES);
    if (count > MAX_COUNT) return fct_fail(e, E2BIG);
    if (!buffer || !remaining) return fct_fail(e, EINVAL);
    uint16_t page = 0;
    if (e->format != LUM_FORMAT_RAW && e->format != LUM_FORMAT_XIF) {
        if (page_number == 0) return fct_fail(e, EINVAL);
        page = uint16_t(page_number - 1);
        if (!e->strip_read_mode() && page != e->current_page) return fct_fail(e, LUM_E_PAGE_NUMBER);
        if (e->data_size < start) return fct_fail(e, LUM_E_START_OFFSET);
        if (count == 0 || count > e->data_size) return fct_fail(e, LUM_E_BYTE_COUNT);
    }
    int32_t got;
    switch (e->format) {
    case LUM_FORMAT_RAW:
        return raw_read(e, buffer, start, count, remaining);
    case LUM_FORMAT_TIFF:
        got = read_tiff_strips(e, buffer, start, count, remaining, page);
        return got < 0 ? fct_fail(e, errno) : got;
    case LUM_FORMAT_RESERVED4:
    case LUM_FORMAT_RESERVED5:
        return 0;
    case LUM_FORMAT_GIF:
    case LUM_FORMAT_PCX:
    case LUM_FORMAT_BMP:
    case LUM_FORMAT_DCX:
    case LUM_FORMAT_TGA:
    case LUM_FORMAT_JFIF:
        return offset_read(e, buffer, start, count, remaining);
    default:  // the block format and XIF documents are not served yet
        return fct_fail(e, LUM_E_NOT_SUPPORTED);
    }
}

extern "C" LUM_API int32_t lumwrite(int descriptor, const void *buffer, uint32_t count,
                                    uint16_t page_number, int8_t page_done) {
    errno = 0;
    fct_entry *e = fct_lookup(descriptor);
    if (!e) return -1;
    if (e->open_mode == 0 || count == MAX_COUNT) return fct_fail(e, EACCES);
    if (e->format != LUM_FORMAT_RAW) {
        if (page_number == 0) return fct_fail(e, EINVAL);
        if (!(e->page_state() & 1)) return fct_fail(e, LUM_E_PAGE_STATE);
        e->page_state() |= 2;
    }
    if (count == 0) return fct_fail(e, LUM_E_BYTE_COUNT);
    if (!buffer) return fct_fail(e, EINVAL);
    int32_t result;
    switch (e->format) {
    case LUM_FORMAT_RAW:
        return raw_write(e, buffer, count);
    case LUM_FORMAT_RESERVED4:
    case LUM_FORMAT_RESERVED5:
    case LUM_FORMAT_GIF:
        result = 0;
        break;
    case LUM_FORMAT_TIFF:
        if (int code = tiff_write_data(e, buffer, count, page_number - 1, page_done, &result))
            return fct_fail(e, code);
        break;
    default:  // the other formats' writers are not built yet
        return fct_fail(e, LUM_E_NOT_SUPPORTED);
    }
    if (e->write_state & 2) e->page_state() = 0;
    return result;
}
