#include "formats/awd.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "formats/compound_file.h"
#include "lum.h"
#include "platform/io.h"

namespace lum {

namespace {

constexpr char RESERVED_PREFIX[] = "kova:\\inboxawd\\fakefile";
constexpr char FAX_STORAGE[] = "Persistent Information";
constexpr char FAX_SUMMARY[] = "\x05SummaryInformation";

// The file of the test, open only while it runs.
struct probe_file {
    lum_file file{};
    ~probe_file() {
        if (file.handle > 0) {
            int saved = errno;
            file_drop_window(&file);
            io_close(file.handle);
            errno = saved;
        }
    }
};

int open_probe(const char *path, probe_file *p) {
    errno = 0;
    int h = io_open(path, 0);
    // A directory leaves errno alone; it still gets a code.
    if (h < 0) return errno ? errno : EISDIR;
    p->file.handle = h;
    int64_t size = io_seek(h, 0, 2);
    if (size < 0) return errno ? errno : EIO;
    // Sector positions are 32-bit: the directory of a larger compound file
    // is looked for in its first 4 GiB.
    p->file.size = std::min<uint64_t>(uint64_t(size), FILE_REACH_32);
    return 0;
}

struct open_compound {
    compound_file cf{};
    ~open_compound() { cf_close(&cf); }
};

int awd_open(fct_entry *) { return 0; }
int awd_close(fct_entry *) { return 0; }
void awd_release(fct_entry *) {}
int awd_describe(fct_entry *, uint16_t, image_info *, size_info *) { return 0; }
int awd_read(fct_entry *, void *, uint32_t, uint32_t, uint16_t, int32_t *got, int32_t *remaining) {
    *got = 0;
    *remaining = 0;
    return 0;
}
int awd_put_info(fct_entry *, uint16_t, image_info *, put_options *) { return LUM_E_NOT_SUPPORTED; }
int awd_write(fct_entry *, const void *, uint32_t, uint16_t, int8_t, int32_t *written) {
    *written = 0;
    return LUM_E_NOT_SUPPORTED;
}
// The page move of code 22 takes its pages from 0, as the format's own
// option would; it is refused all the same. Other codes find no strips and
// no streams.
int awd_option(fct_entry *e, int32_t code, void *data) {
    if (code != LUM_OPT_MOVE_PAGE) return option_without_streams(e, code, data);
    if (!data) return EINVAL;
    auto *move = static_cast<lum_page_move_data *>(data);
    move->to--;
    move->from--;
    return LUM_E_NOT_SUPPORTED;
}

}  // namespace

const format_ops awd_ops = {
    .open = awd_open,
    .create = nullptr,
    .close = awd_close,
    .release = awd_release,
    .describe = awd_describe,
    .read = awd_read,
    .put_info = awd_put_info,
    .write = awd_write,
    .get_data = nullptr,
    .option = awd_option,
    .stored_as_expanded = true,
};

bool awd_reserved_path(const char *path) {
    size_t length = std::strlen(path);
    const char *last = nullptr;
    for (size_t i = length; i-- > 1;)
        if (path[i] == '\\') {
            last = path + i + 1;
            break;
        }
    if (!last || std::strncmp(path, RESERVED_PREFIX, sizeof RESERVED_PREFIX - 1) != 0) return false;
    uint32_t value = 0;
    for (const char *c = last; *c; c++) {
        if (*c >= '0' && *c <= '9') value = value << 4 | uint32_t(*c - '0');
        else if (*c >= 'a' && *c <= 'f') value = value << 4 | uint32_t(*c - 'a' + 10);
    }
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return std::strcmp(text, last) == 0;
}

int awd_test(const char *path, int *is_awd) {
    if (!path || !is_awd) return EINVAL;
    *is_awd = 0;
    if (awd_reserved_path(path)) {
        *is_awd = 1;
        return 0;
    }
    probe_file p;
    int status = open_probe(path, &p);
    if (status) return status;
    status = cf_test(&p.file);
    if (status == CF_NOT_COMPOUND) return 0;
    if (status) return status;
    open_compound c;
    status = cf_open(&p.file, &c.cf);
    if (status) return status;
    uint8_t storage = CF_ABSENT, summary = CF_ABSENT;
    status = cf_find_in_root(&c.cf, FAX_STORAGE, &storage);
    if (!status) status = cf_find_in_root(&c.cf, FAX_SUMMARY, &summary);
    if (status) return status;
    // An element of the other kind under either name is as good as absent.
    *is_awd = storage == CF_STORAGE && summary == CF_STREAM;
    return 0;
}

int awd_refuses_path(const char *path) {
    int is_awd = 0;
    int status = awd_test(path, &is_awd);
    if (status) return status;
    return is_awd ? LUM_E_NOT_SUPPORTED : 0;
}

}  // namespace lum

using namespace lum;

extern "C" LUM_API int IsAWDFile(const char *path, int *is_awd) {
    int status = awd_test(path, is_awd);
    if (status) errno = status;
    return status;
}

extern "C" LUM_API int IsStorage(const char *) { return 0; }

extern "C" LUM_API int CopyStorage(int32_t, int32_t, int32_t) { return -1; }
