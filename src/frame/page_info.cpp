// lumgeti describes a page and makes it current; lumputi takes the
// description of the page about to be written.
#include <cerrno>
#include <cstring>

#include "frame/fct.h"
#include "frame/record.h"
#include "platform/io.h"
#include "platform/mem.h"
#include "tiff/tiff.h"
#include "tiff/tiff_write.h"

namespace lum {

namespace {

constexpr uint32_t INFO_VERSION = 4;

// Step 6 of describing a page: the record's info starts clear, with what the
// caller's record asks for taken over.
int prepare_info(fct_entry *e, const image_info *caller) {
    std::memset(&e->info, 0, sizeof e->info);
    if (caller->compression == LUM_COMP_JPEG) {
        // The caller hands its JPEG block back for reuse; its old header goes.
        jpeg_info *jpeg = caller->compression_param.jpeg;
        e->info.compression_param.jpeg = jpeg;
        if (jpeg) {
            if (jpeg->header) mem_free(jpeg->header);
            std::memset(jpeg, 0, sizeof *jpeg);
        }
    }
    e->wanted_subfile_type = caller->subfile_type;
    if (caller->text_fields) {
        e->info.text_fields = caller->text_fields;
        if (!e->text_offsets) {
            e->text_offsets = static_cast<uint32_t *>(mem_alloc(LUM_TEXT_COUNT, 4));
            if (!e->text_offsets) return fct_fail(e, ENOMEM);
        }
        std::memset(e->text_offsets, 0, LUM_TEXT_COUNT * 4);
    }
    e->info.colour = caller->colour;
    if (!e->table_offsets) {
        e->table_offsets = static_cast<uint32_t *>(mem_alloc(4, 4));
        if (!e->table_offsets) return fct_fail(e, ENOMEM);
    }
    std::memset(e->table_offsets, 0, 4 * 4);
    return 0;
}

int read_page(fct_entry *e, uint16_t page, size_info *sizes) {
    switch (e->format) {
    case LUM_FORMAT_TIFF:
        return read_tiff_page(e, page, &sizes->stored_bytes);
    case LUM_FORMAT_RAW:
    case LUM_FORMAT_RESERVED4:
    case LUM_FORMAT_RESERVED5:
        return 0;
    default:  // the other formats' page readers are not built yet
        errno = LUM_E_NOT_SUPPORTED;
        return -1;
    }
}

// A page's strip sizes into the caller's array, widened to 32 bits.
int copy_strip_sizes(fct_entry *e, size_info *sizes) {
    if (sizes->strip_capacity == 0) return 0;
    const tiff_array *counts = e->tiff.strip_byte_counts;
    uint32_t strips = e->info.strip_count;
    sizes->strip_total = strips;
    if (!counts || (counts->type != 3 && counts->type != 4)) {
        errno = LUM_E_STRIP_TYPE;
        return -1;
    }
    uint32_t n = strips < sizes->strip_capacity ? strips : sizes->strip_capacity;
    if (!sizes->strip_sizes) return 0;
    for (uint32_t i = 0; i < n; i++) sizes->strip_sizes[i] = counts->at(i);
    return 0;
}

}  // namespace

}  // namespace lum

using namespace lum;

extern "C" LUM_API int lumgeti(int descriptor, uint16_t page_number, image_info *info,
                               size_info *sizes) {
    errno = 0;
    fct_entry *e = fct_lookup(descriptor);
    if (!e) return -1;
    if (!info || !sizes) return fct_fail(e, EINVAL);
    info->version = INFO_VERSION;
    if (e->format == LUM_FORMAT_RAW) {
        int64_t pos = io_seek(e->file.handle, 0, 0);
        if (pos < 0) {
            sizes->stored_bytes = sizes->expanded_bytes = uint32_t(pos);
            return fct_fail(e, errno);
        }
        sizes->expanded_bytes = sizes->stored_bytes;
        e->info.file_format = LUM_FORMAT_RAW;
        return fct_fail(e, LUM_E_RAW_PAGE_INFO);
    }
    if (page_number == 0) return fct_fail(e, LUM_E_PAGE_NUMBER);
    uint16_t page = uint16_t(page_number - 1);
    if (e->open_mode == 1 || page >= e->page_count) {
        sizes->stored_bytes = sizes->expanded_bytes = 0;
        return fct_fail(e, e->open_mode == 1 ? EACCES : LUM_E_PAGE_RANGE);
    }
    if (e->format < 1 || e->format > LUM_FORMAT_XIF) {
        sizes->stored_bytes = sizes->expanded_bytes = 0;
        return fct_fail(e, LUM_E_NOT_SUPPORTED);
    }
    if (prepare_info(e, info) < 0) return -1;
    // A page the reader cannot make sense of (a directory cut short, values
    // it does not take) may carry no code of its own; never fail with 0.
    if (read_page(e, page, sizes) < 0) return fct_fail(e, errno ? errno : LUM_E_UNSUPPORTED_IMAGE);

    if (e->format == LUM_FORMAT_TIFF) {
        if (e->info.compression == LUM_COMP_JPEG && e->info.compression_param.jpeg &&
            jpeg_options_from_comment(&e->info.compression_param.jpeg->options, e) < 0)
            return fct_fail(e, errno);
        if (copy_strip_sizes(e, sizes) < 0) return -1;
    }
    e->info.file_format = e->format;
    *info = e->info;
    // Sizes are 32-bit words; a page too large for one reports the largest.
    uint64_t expanded = uint64_t(e->info.height) * row_bytes(e->info, e->format);
    sizes->expanded_bytes = expanded > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(expanded);
    e->current_page = page;
    if (e->format == LUM_FORMAT_AWD || e->format == LUM_FORMAT_XIF)
        sizes->stored_bytes = sizes->expanded_bytes;
    e->data_size = sizes->stored_bytes;
    e->expanded_size = sizes->expanded_bytes;
    return 0;
}

extern "C" LUM_API int lumputi(int descriptor, uint16_t page_number, image_info *info,
                               put_options *settings) {
    errno = 0;
    fct_entry *e = fct_lookup(descriptor);
    if (!e) return -1;
    if (e->format == LUM_FORMAT_RAW) return fct_fail(e, LUM_E_RAW_PAGE_INFO);
    if (page_number == 0) return fct_fail(e, EINVAL);
    if (!info) return fct_fail(e, EINVAL);
    uint16_t page = uint16_t(page_number - 1);
    if (e->open_mode == 0) return fct_fail(e, EACCES);
    if ((e->page_state() & 3) == 1) return fct_fail(e, LUM_E_PAGE_STATE);
    if (page != e->current_page && (e->write_state & 1)) e->write_state |= 2;
    if (settings && settings->keep_kind == 0) info->file_format = e->format;

    switch (e->format) {
    case LUM_FORMAT_RESERVED4:
    case LUM_FORMAT_RESERVED5:
        if (settings && (info->file_format < 1 || info->file_format > 5))
            return fct_fail(e, LUM_E_NOT_SUPPORTED);
        break;
    case LUM_FORMAT_GIF:
        break;
    case LUM_FORMAT_TIFF:
        if (int code = tiff_put_info(e, page, info, settings)) return fct_fail(e, code);
        break;
    default:  // the writers of the other formats are not built yet
        return fct_fail(e, LUM_E_NOT_SUPPORTED);
    }
    e->info = *info;
    e->page_state() |= 1;
    return 0;
}
