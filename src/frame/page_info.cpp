// lumgeti describes a page and makes it current; lumputi takes the
// description of the page about to be written.
#include <cerrno>
#include <cstring>

#include "frame/fct.h"
#include "frame/format_ops.h"
#include "frame/page_steps.h"
#include "frame/record.h"
#include "platform/mem.h"

namespace lum {

namespace {

constexpr uint32_t INFO_VERSION = 4;

// The record a page is described into starts clear, with what the caller's
// record asks for taken over (the kind of subfile, the text table and the
// colour buffers). Every description starts with no text or table offsets.
int prepare_info(fct_entry *e, const image_info *caller, image_info *work) {
    std::memset(work, 0, sizeof *work);
    e->wanted_subfile_type = caller->subfile_type;
    if (caller->text_fields) {
        work->text_fields = caller->text_fields;
        if (!e->text_offsets) {
            e->text_offsets = static_cast<uint64_t *>(mem_alloc(LUM_TEXT_COUNT, 8));
            if (!e->text_offsets) return mem_failure();
        }
    }
    if (e->text_offsets) std::memset(e->text_offsets, 0, LUM_TEXT_COUNT * 8);
    work->colour = caller->colour;
    if (!e->table_offsets) {
        e->table_offsets = static_cast<uint64_t *>(mem_alloc(4, 8));
        if (!e->table_offsets) return mem_failure();
    }
    std::memset(e->table_offsets, 0, 4 * 8);
    return 0;
}

// After a failed description no page is current: reads refuse until a
// page is described again.
void forget_page(fct_entry *e) {
    e->current_page = NO_PAGE;
    e->data_size = e->expanded_size = 0;
    if (e->text_offsets) std::memset(e->text_offsets, 0, LUM_TEXT_COUNT * 8);
    if (e->table_offsets) std::memset(e->table_offsets, 0, 4 * 8);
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
    if (!e->ops->describe) {
        sizes->stored_bytes = sizes->expanded_bytes = 0;
        return fct_fail(e, LUM_E_NOT_SUPPORTED);
    }
    jpeg_info *handed_back = info->compression == LUM_COMP_JPEG ? info->compression_param.jpeg : nullptr;
    image_info work;
    int status = prepare_info(e, info, &work);
    if (status == 0) status = e->ops->describe(e, page, &work, sizes);
    if (status) {
        forget_page(e);
        return fct_fail(e, status);
    }
    work.file_format = e->format;
    jpeg_info *block = work.compression == LUM_COMP_JPEG ? work.compression_param.jpeg : nullptr;
    jpeg_info *old = e->page_jpeg;
    if (block && old && handed_back == old) {
        // The caller handed back this descriptor's own block: it is reused,
        // so the caller's pointer stays good.
        if (old->header) mem_free(old->header);
        *old = *block;
        mem_free(block);
        block = work.compression_param.jpeg = old;
    } else if (old != block) {
        free_jpeg_block(old);
    }
    e->page_jpeg = block;
    e->info = work;
    *info = work;
    // Sizes are 32-bit words; a page too large for one reports the largest.
    uint64_t expanded = uint64_t(work.height) * row_bytes(work, e->ops->row_align);
    sizes->expanded_bytes = expanded > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(expanded);
    e->current_page = page;
    if (e->ops->stored_as_expanded) sizes->stored_bytes = sizes->expanded_bytes;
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
    const transition<page_step> *step = page_call(e, writer_call::put_info);
    if (!step) return fct_fail(e, LUM_E_PAGE_STATE);
    if (settings && settings->keep_kind == 0) info->file_format = e->format;
    if (!e->ops->put_info) return fct_fail(e, LUM_E_NOT_SUPPORTED);
    int status = e->ops->put_info(e, page, info, settings);
    if (status) return fct_fail(e, status);
    // The caller's record is copied; any block it names stays the caller's.
    e->info = *info;
    take_page_call(e, step);
    return 0;
}
