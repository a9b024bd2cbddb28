// lumopen, lumcreat and lumclose: a record is built locally and stored only
// when complete; a failure after the arguments were read still stores it, as
// an error descriptor that keeps the code until it is fetched.
#include <cerrno>
#include <cstring>

#include "frame/fct.h"
#include "frame/identify.h"
#include "frame/record.h"
#include "platform/bytes.h"
#include "platform/io.h"
#include "platform/mem.h"
#include "frame/format_ops.h"

namespace lum {

namespace {

constexpr uint32_t MODE_ACCESS = 0x3;
constexpr uint32_t MODE_WRITE = 0x1;
constexpr uint32_t MODE_UPDATE = 0x8;
constexpr uint32_t MODE_REFUSED = 0x700;
constexpr uint32_t MODE_RAW = 0x80000000u;

fct_entry new_record() {
    fct_entry r;
    std::memset(&r, 0, sizeof r);
    r.file.handle = -1;
    r.file.durable = durable_default();
    r.carry_all() = carry_all_default();
    return r;
}

// Closes what the failed call opened and stores the record as an error
// descriptor; its negative, or -1 (errno ENFILE) when the table is full.
int error_descriptor(fct_entry &r, int code) {
    release_format_state(&r);
    if (r.file.handle > 0) io_close(r.file.handle);
    r.file.handle = -1;
    r.ops = unserved_like(r.ops);
    r.last_error = code;
    int d = fct_store(r);
    if (d < 0) return -1;
    errno = code;
    return -d;
}

// Stores a complete record; with no free slot the file is closed.
int store_record(fct_entry &r) {
    int d = fct_store(r);
    if (d < 0) {
        release_format_state(&r);
        io_close(r.file.handle);
        errno = ENFILE;
        return -1;
    }
    return d;
}

}  // namespace


}  // namespace lum

using namespace lum;

extern "C" LUM_API int lumopen(const char *path, int32_t mode, int32_t *format_out,
                               int32_t *pages_out) {
    errno = 0;
    fct_entry r = new_record();
    uint32_t m = uint32_t(mode);
    if (!path) return error_descriptor(r, EINVAL);
    if ((m & MODE_ACCESS) == 3 || (m & MODE_REFUSED) || ((m & MODE_ACCESS) && !(m & MODE_UPDATE)))
        return error_descriptor(r, LUM_E_OPEN_MODE);
    // The mode's access part is the descriptor's; its sharing bits (0x10 to
    // 0x40) ask for nothing here: only an opener for update takes the lock
    // that keeps a second updater out.
    r.open_mode = m & (MODE_ACCESS | MODE_UPDATE);
    uint32_t flags = (m & (MODE_WRITE | MODE_UPDATE)) ? IO_UPDATE_FLAGS : 0;

    int status = identify_path(path);
    if (status != 0) return error_descriptor(r, status);

    r.file.handle = io_open(path, flags);
    if (r.file.handle < 0) {
        // A directory leaves errno alone; give the failure a code all the same.
        r.file.handle = -1;
        return error_descriptor(r, errno ? errno : EISDIR);
    }
    // Only a regular file has a size and positions (a FIFO would block).
    if (!io_is_regular(r.file.handle)) return error_descriptor(r, ESPIPE);
    int64_t size = io_seek(r.file.handle, 0, 2);
    if (size < 0) return error_descriptor(r, errno);
    // Positions are 64-bit; each format refuses what its own fields cannot
    // reach.
    r.file.size = uint64_t(size);
    if (io_seek(r.file.handle, 0, 0) < 0) return error_descriptor(r, errno);

    if (m & MODE_RAW) {
        r.format = LUM_FORMAT_RAW;
    } else if (int code = identify_format(&r)) {
        return error_descriptor(r, code);
    }
    r.ops = format_ops_for(r.format);
    if (!r.ops || !r.ops->open) return error_descriptor(r, LUM_E_NOT_SUPPORTED);
    status = r.ops->open(&r);
    if (status) return error_descriptor(r, status);

    int d = store_record(r);
    if (d < 0) return -1;
    if (format_out) *format_out = int32_t(r.format);
    if (pages_out) *pages_out = r.page_count;
    return d;
}

extern "C" LUM_API int lumcreat(const char *path, const int32_t *format_in) {
    errno = 0;
    fct_entry r = new_record();
    if (!path || !format_in) return error_descriptor(r, EINVAL);
    // Only a format with a writer is a code to create a file in; any other
    // code is refused before anything is created.
    const format_ops *row = format_ops_for(uint32_t(*format_in));
    if (!row || !row->create) return error_descriptor(r, EINVAL);
    r.format = uint32_t(*format_in);
    r.ops = row;

    // An exclusive create: an existing file is never overwritten (EEXIST).
    r.file.handle = io_creat(path, 0);
    if (r.file.handle < 0) {
        // As on open, a directory gets a code of its own.
        r.file.handle = -1;
        return error_descriptor(r, errno ? errno : EISDIR);
    }
    r.page_count = 0;
    r.open_mode = 2;
    r.write_byte_order = 0x4949;
    // The file was made by this call: a create that fails takes it away
    // again, so that nothing half-made stays under the name.
    auto drop_file = [path](int result) {
        int code = errno;
        io_delete(path);
        errno = code;
        return result;
    };
    int status = r.ops->create(&r);
    if (status) return drop_file(error_descriptor(r, status));
    int d = store_record(r);
    return d < 0 ? drop_file(d) : d;
}

extern "C" LUM_API int lumclose(int descriptor) {
    errno = 0;
    fct_entry *e = fct_lookup(descriptor);
    if (!e) return -1;
    int last = 0;
    if (e->file.handle > 0 && e->ops && e->ops->close) last = e->ops->close(e);
    release_record(e);
    file_drop_window(&e->file);
    if (e->file.handle > 0 && io_close(e->file.handle) < 0) last = errno ? errno : EIO;
    if (fct_release(descriptor) < 0) return -1;
    if (last) {
        errno = last;
        return -1;
    }
    return 0;
}
