// Tag values that lie outside their directory, and the typed arrays of a
// page's strip fields.
#include <cerrno>
#include <cstring>

#include "platform/bytes.h"
#include "platform/mem.h"
#include "tiff/tiff_internal.h"

namespace lum {

int read_tag_values(fct_entry *e, uint16_t type, uint32_t count, uint32_t offset,
                    uint16_t byte_order, void *buffer, size_t buffer_size) {
    uint32_t width = tiff_type_size(type);
    uint64_t bytes = uint64_t(width) * count;
    if (width == 0 || bytes > buffer_size) return -1;
    if (bytes == 0) return 0;
    uint64_t pos = offset;
    if (e->tiff.relative_offsets == 1) pos += e->tiff.header_base;
    // Values that would run past the end of the file are not there.
    if (pos > 0xFFFFFFFFu || bytes > uint64_t(e->file.size)) return -1;
    int64_t got = tiff_read_at(e, uint32_t(pos), buffer, uint32_t(bytes));
    if (got != int64_t(bytes)) return -1;
    if (!tiff_big(byte_order) || width == 1) return 0;
    auto *p = static_cast<uint8_t *>(buffer);
    if (width == 2) {
        for (uint64_t i = 0; i < bytes; i += 2) {
            uint16_t v = load_u16(p + i, true);
            std::memcpy(p + i, &v, 2);
        }
    } else {
        // LONGs, and RATIONALs as pairs of LONGs.
        for (uint64_t i = 0; i < bytes; i += 4) {
            uint32_t v = load_u32(p + i, true);
            std::memcpy(p + i, &v, 4);
        }
    }
    return 0;
}

void free_tag_array(tiff_array **slot) {
    if (!*slot) return;
    if ((*slot)->values) mem_free((*slot)->values);
    mem_free(*slot);
    *slot = nullptr;
}

int load_tag_array(fct_entry *e, tiff_array **slot, uint16_t type, uint32_t count,
                   uint32_t value, uint16_t byte_order, bool add_base) {
    free_tag_array(slot);
    auto *a = static_cast<tiff_array *>(mem_alloc(1, sizeof(tiff_array)));
    if (!a) {
        errno = ENOMEM;
        return -1;
    }
    *slot = a;
    a->type = type;
    if (type != TIFF_SHORT && type != TIFF_LONG) {
        errno = EINVAL;
        return -1;
    }
    uint32_t width = tiff_type_size(type);
    // An array held outside the directory can be no longer than the file; an
    // empty one cannot be allocated.
    if (count == 0 || (count > 1 && uint64_t(count) * width > uint64_t(e->file.size))) {
        if (count == 0) errno = ENOMEM;
        return -1;
    }
    void *values = mem_alloc(count, width);
    if (!values) return -1;
    a->values = values;
    a->count = count;
    if (count == 1) {
        a->set(0, type == TIFF_SHORT ? (value & 0xFFFF) : value);
    } else if (count == 2 && type == TIFF_SHORT) {
        // Two SHORTs fit the entry, where other writers keep them.
        a->set(0, value & 0xFFFF);
        a->set(1, value >> 16);
    } else if (read_tag_values(e, type, count, value, byte_order, values,
                               size_t(count) * width) < 0) {
        return -1;
    }
    if (add_base && e->tiff.relative_offsets == 1)
        for (uint32_t i = 0; i < count; i++) a->set(i, a->at(i) + e->tiff.header_base);
    return 0;
}

}  // namespace lum
