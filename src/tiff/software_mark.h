// How a file of this library's family says where its short values lie. The
// Software text starts "Zo/LUM, writer v", then the release (MM.mm.pp), then
// a mark: 'Q' in files that keep texts, private streams and curve tables of
// four bytes or fewer inside their entries, as TIFF does; any other mark
// ('P' until then) in files that put them at an offset like longer values.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/bytes.h"
#include "platform/file.h"
#include "tiff/raw_dir.h"
#include "tiff/tags.h"

namespace lum {

inline constexpr char SOFTWARE_FAMILY[] = "Zo/LUM, writer";
constexpr uint32_t SOFTWARE_MARK_AT = 24;
constexpr char SOFTWARE_MARK_ENTRIES = 'Q';

// True for a Software text (its first n bytes) of the family written with
// short values at an offset.
inline bool software_marks_offsets(const char *text, uint32_t n) {
    constexpr uint32_t family = sizeof SOFTWARE_FAMILY - 1;
    return n > SOFTWARE_MARK_AT && std::memcmp(text, SOFTWARE_FAMILY, family) == 0 &&
           text[SOFTWARE_MARK_AT] != SOFTWARE_MARK_ENTRIES;
}

// The entries such files hold at an offset when their values are four
// bytes or fewer: texts, the two curve tables and the private streams.
inline bool short_value_at_offset(uint16_t tag, uint16_t type) {
    if (type == TIFF_ASCII) return true;
    return tag == TAG_GRAY_RESPONSE_CURVE || tag == TAG_TRANSFER_FUNCTION || tag == TAG_AUX1 ||
           tag == TAG_AUX2;
}

// Whether a directory's page keeps short values at an offset: its Software
// entry (values at base + field) read and judged. 0 or the code of a read.
inline int page_marks_offsets(lum_file *f, const std::vector<raw_entry> &entries, uint32_t base,
                              bool big, bool *out) {
    *out = false;
    for (const raw_entry &t : entries) {
        if (t.tag != TAG_SOFTWARE || t.type != TIFF_ASCII || t.count <= SOFTWARE_MARK_AT) continue;
        char head[SOFTWARE_MARK_AT + 1] = {};
        uint64_t pos = uint64_t(base) + byte_view(t.field, 4, big).u32();
        if (pos + sizeof head > f->size) return 0;
        if (int code = file_read_exact(f, uint32_t(pos), head, sizeof head)) return code;
        *out = software_marks_offsets(head, sizeof head);
    }
    return 0;
}

}  // namespace lum
