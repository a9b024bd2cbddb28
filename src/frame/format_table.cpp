// One row per format. A format joins the library with its own files and one
// line here.
#include "block/block.h"
#include "frame/format_ops.h"

#include "frame/record.h"
#include "tiff/tiff.h"

namespace lum {

namespace {

// Until their readers land: GIF, PCX, BMP, TGA and JFIF open as one page,
// DCX with the page count identification found; GIF takes pages and drops
// them. Nothing else is served.
namespace single {

int open(fct_entry *e) {
    if (e->format != LUM_FORMAT_DCX) e->page_count = 1;
    return 0;
}

int create(fct_entry *e) { return e->format == LUM_FORMAT_DCX ? write_dcx_header(&e->file) : 0; }

int close(fct_entry *) { return 0; }

void release(fct_entry *) {}

// Where the stored data of a single-image page starts, as its reader left it.
int64_t data_offset(const fct_entry *e) {
    const image_info &info = e->info;
    switch (e->format) {
    case LUM_FORMAT_GIF:
    case LUM_FORMAT_TGA: return info.rows_per_strip;
    case LUM_FORMAT_PCX: return int16_t(info.rows_per_strip & 0xFFFF);
    case LUM_FORMAT_BMP: return int16_t(info.strip_count & 0xFFFF);
    case LUM_FORMAT_DCX: return info.compression_param.value;
    default: return 0;
    }
}

int read(fct_entry *e, void *buffer, uint32_t start, uint32_t count, uint16_t, int32_t *got,
         int32_t *remaining) {
    int64_t pos = data_offset(e) + start;
    uint32_t n = 0;
    int status = pos < 0 || pos > 0x7FFFFFFF ? LUM_E_SEEK_RANGE
                                             : file_read_at(&e->file, uint32_t(pos), buffer, count, &n);
    if (status) return status;
    *got = int32_t(n);
    if (e->format == LUM_FORMAT_BMP) *remaining = int32_t(start);
    else *remaining = int32_t(int64_t(e->data_size) - start - n);
    return 0;
}

int put_info(fct_entry *e, uint16_t, image_info *, put_options *) {
    return e->format == LUM_FORMAT_GIF ? 0 : LUM_E_NOT_SUPPORTED;
}

int write(fct_entry *e, const void *, uint32_t, uint16_t, int8_t, int32_t *written) {
    *written = 0;
    return e->format == LUM_FORMAT_GIF ? 0 : LUM_E_NOT_SUPPORTED;
}

int get_data(fct_entry *e, image_info *) {
    return e->format == LUM_FORMAT_JFIF ? 0 : LUM_E_NOT_SUPPORTED;
}

}  // namespace single

constexpr format_ops single_page_ops{
    single::open,  single::create,   single::close, single::release,
    nullptr,       single::read,     single::put_info, single::write,
    single::get_data, option_without_streams,
};

}  // namespace

const format_ops unserved_ops{};

const format_ops *format_ops_for(uint32_t format) {
    switch (format) {
    case LUM_FORMAT_RAW: return &raw_ops;
    case LUM_FORMAT_BLOCK: return &blk_ops;
    case LUM_FORMAT_TIFF: return &tiff_ops;
    case LUM_FORMAT_RESERVED4:
    case LUM_FORMAT_RESERVED5: return &reserved_ops;
    case LUM_FORMAT_GIF:
    case LUM_FORMAT_PCX:
    case LUM_FORMAT_BMP:
    case LUM_FORMAT_DCX:
    case LUM_FORMAT_TGA:
    case LUM_FORMAT_JFIF: return &single_page_ops;
    case LUM_FORMAT_AWD:
    case LUM_FORMAT_XIF: return &unserved_ops;
    default: return nullptr;
    }
}

}  // namespace lum
