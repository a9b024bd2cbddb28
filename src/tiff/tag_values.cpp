// Tag values that lie outside their directory, and the typed arrays of a
// page's strip fields.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/bytes.h"
#include "platform/mem.h"
#include "tiff/tiff_internal.h"

namespace lum {

int read_tag_values(fct_entry *e, uint16_t type, uint32_t count, uint64_t offset,
                    uint16_t byte_order, void *buffer, size_t buffer_size) {
    uint32_t width = tiff_type_size(type);
    uint32_t bytes = 0;
    if (width == 0 || !mul_ok(width, count, &bytes) || bytes > buffer_size)
        return LUM_E_UNSUPPORTED_IMAGE;
    if (bytes == 0) return 0;
    uint64_t pos = offset;
    const tiff_read_state *s = tiff_of(e);
    // A page-table stream's offsets are classic: 32-bit with their base.
    if (s->relative_offsets == 1 && (pos += s->header_base) > 0xFFFFFFFFu) return LUM_E_SEEK_RANGE;
    // Values that would run past the end of the file are not there.
    if (bytes > e->file.size) return LUM_E_UNSUPPORTED_IMAGE;
    uint32_t got = 0;
    if (int status = tiff_read_at(e, pos, buffer, bytes, &got)) return status;
    if (got != bytes) return LUM_E_BYTE_COUNT;
    if (width == 1) return 0;
    byte_view v(buffer, bytes, tiff_big(byte_order));
    // LONGs, and RATIONALs as pairs of LONGs, turned in place; BigTIFF's
    // 8-byte integers whole.
    bool ok = width == 2 ? v.u16s(buffer, bytes / 2)
              : width == 8 && type != TIFF_RATIONAL ? v.u64s(buffer, bytes / 8)
                                                    : v.u32s(buffer, bytes / 4);
    return ok ? 0 : LUM_E_BYTE_COUNT;
}

void free_tag_array(tiff_array **slot) {
    if (!*slot) return;
    mem_free(*slot);
    *slot = nullptr;
}

namespace {

// The bytes an array's block holds after its holder.
uint32_t value_room(const tiff_array *a) { return std::max(a->count * tiff_type_size(a->type), 8u); }

}  // namespace

tiff_array *new_tag_array(fct_entry *e, uint16_t type, uint32_t count) {
    uint32_t bytes = 0, block = 0;
    // The values follow the holder in one block, with room for one LONG8
    // at least, so that a single count can be widened in place.
    if (!mul_ok(count, tiff_type_size(type), &bytes) ||
        !add_ok(uint32_t(sizeof(tiff_array)), std::max(bytes, 8u), &block))
        return nullptr;
    tiff_array *a = nullptr;
    for (tiff_array *&spare : tiff_of(e)->spare_arrays)
        if (!a && spare && value_room(spare) >= bytes) std::swap(a, spare);
    if (a) std::memset(a + 1, 0, std::max(bytes, 8u));
    else if (!(a = static_cast<tiff_array *>(mem_alloc(block, 1)))) return nullptr;
    a->type = type;
    a->count = count;
    a->values = a + 1;
    return a;
}

void spare_tag_array(fct_entry *e, tiff_array **slot) {
    if (!*slot) return;
    for (tiff_array *&spare : tiff_of(e)->spare_arrays)
        if (!spare) {
            std::swap(spare, *slot);
            return;
        }
    free_tag_array(slot);
}

int load_tag_array(fct_entry *e, tiff_array **slot, uint16_t type, uint32_t count,
                   uint64_t value, uint16_t byte_order, bool add_base) {
    free_tag_array(slot);
    if (type != TIFF_SHORT && type != TIFF_LONG && !(type == TIFF_LONG8 && tiff_of(e)->bigtiff))
        return LUM_E_STRIP_TYPE;
    // An empty array describes no strip.
    if (count == 0) return LUM_E_UNSUPPORTED_IMAGE;
    uint32_t width = tiff_type_size(type);
    uint32_t bytes = 0;
    // An array held outside the directory can be no longer than the file.
    if (!mul_ok(count, width, &bytes) || (count > 1 && bytes > e->file.size))
        return LUM_E_UNSUPPORTED_IMAGE;
    mem_ptr<tiff_array> a(new_tag_array(e, type, count));
    if (!a) return mem_failure();
    if (count == 1) {
        a->set(0, type == TIFF_SHORT ? (value & 0xFFFF) : value);
    } else if (count == 2 && type == TIFF_SHORT) {
        // Two SHORTs fit the entry, where other writers keep them.
        a->set(0, value & 0xFFFF);
        a->set(1, (value >> 16) & 0xFFFF);
    } else if (int status = read_tag_values(e, type, count, value, byte_order, a->values, bytes)) {
        return status;
    }
    const tiff_read_state *s = tiff_of(e);
    if (add_base && s->relative_offsets == 1)
        for (uint32_t i = 0; i < count; i++) a->set(i, a->at(i) + s->header_base);
    *slot = a.release();
    return 0;
}

}  // namespace lum
