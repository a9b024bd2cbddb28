#include "platform/file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "frame/lum.h"
#include "platform/io.h"
#include "platform/mem.h"

namespace lum {

namespace {
int code_or(int fallback) { return errno ? errno : fallback; }
}  // namespace

int file_read_at(lum_file *f, uint32_t pos, void *buffer, uint32_t n, uint32_t *got) {
    *got = 0;
    if (n == 0) return 0;
    if (pos > IO_MAX_OFFSET) return LUM_E_SEEK_RANGE;
    errno = 0;
    if (io_seek_to(f->handle, pos) < 0) return code_or(LUM_E_SEEK_RANGE);
    auto *out = static_cast<uint8_t *>(buffer);
    while (*got < n) {
        int32_t r = io_read(f->handle, out + *got, n - *got);
        if (r < 0) return code_or(EIO);
        if (r == 0) break;
        *got += uint32_t(r);
    }
    return 0;
}

int file_read_exact(lum_file *f, uint32_t pos, void *buffer, uint32_t n) {
    uint32_t got = 0;
    int status = file_read_at(f, pos, buffer, n, &got);
    if (status) return status;
    return got == n ? 0 : LUM_E_BYTE_COUNT;
}

int file_write_at(lum_file *f, uint32_t pos, const void *buffer, uint32_t n) {
    if (uint64_t(pos) + n > IO_MAX_OFFSET) return LUM_E_SEEK_RANGE;
    file_drop_window(f);
    errno = 0;
    if (io_seek_to(f->handle, pos) < 0) return code_or(LUM_E_SEEK_RANGE);
    const auto *in = static_cast<const uint8_t *>(buffer);
    uint32_t done = 0;
    while (done < n) {
        int32_t w = io_write(f->handle, in + done, n - done);
        if (w < 0) return code_or(EIO);
        done += uint32_t(w);
    }
    if (pos + n > f->size) f->size = pos + n;
    return 0;
}

int file_append(lum_file *f, const void *buffer, uint32_t n, uint32_t *pos_out) {
    uint32_t pos = f->size;
    int status = file_write_at(f, pos, buffer, n);
    if (status == 0 && pos_out) *pos_out = pos;
    return status;
}

int file_truncate(lum_file *f, uint32_t size) {
    file_drop_window(f);
    if (ftruncate(f->handle, off_t(size)) != 0) return code_or(EIO);
    f->size = size;
    return 0;
}

void file_drop_window(lum_file *f) {
    if (f->window) mem_free(f->window);
    f->window = nullptr;
    f->window_pos = f->window_len = f->window_cap = 0;
}

}  // namespace lum
