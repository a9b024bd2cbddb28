/*
 * Frees what a descriptor's record holds, the format's own state before the shared buffers, and
 * works out the stored length of a pixel row.
 */
#include "frame/record.h"

#include "platform/mem.h"
#include "frame/format_ops.h"

namespace lum {

void free_jpeg_block(jpeg_info *block) {
    if (!block) return;
    if (block->header) mem_free(block->header);
    mem_free(block);
}

void release_record(fct_entry *e) {
    if (e->table_offsets) mem_free(e->table_offsets);
    if (e->text_offsets) mem_free(e->text_offsets);
    // Nulled so that releasing the same record again frees nothing twice.
    e->table_offsets = e->text_offsets = nullptr;
    free_jpeg_block(e->page_jpeg);
    e->page_jpeg = nullptr;
}

void release_format_state(fct_entry *e) {
    if (e->ops && e->ops->release) e->ops->release(e);
    release_record(e);
    file_drop_window(&e->file);
}

uint64_t row_bytes(const image_info &info, uint32_t align) {
    uint64_t bits = uint64_t(info.width) * info.bits_per_sample[0] * info.samples_per_pixel;
    const uint64_t unit = align > 1 ? align : 1;
    // Width 10, 1 bit, 1 sample, align 4: (10 + 31) / 32 * 4 = 4 bytes.
    return (bits + 8 * unit - 1) / (8 * unit) * unit;
}

}  // namespace lum
