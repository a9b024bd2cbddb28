/*
 * Unpacks the strip words of a page record, which several formats reuse for offsets and sizes,
 * some with two 16-bit values in one word. layout_of picks the reading by file format, and
 * json_layout prints just the fields which that kind fills.
 */
#include "layout.h"

namespace lumtool {

Layout layout_of(const image_info &i) {
    constexpr std::uint32_t lo16 = 0xFFFF;
    Layout l;
    switch (i.file_format) {
    case LUM_FORMAT_GIF:
    case LUM_FORMAT_TGA:
        l.kind = Layout::PALETTED;
        l.data_offset = i.rows_per_strip;
        l.palette_offset = i.strip_count;
        l.palette_bytes = i.max_strip_bytes & lo16;
        break;
    case LUM_FORMAT_BMP:
        l.kind = Layout::BMP;
        l.data_offset = i.strip_count & lo16;
        l.row_bytes = i.rows_per_strip & lo16;
        l.palette_bytes = i.max_strip_bytes & lo16;
        // Size in the low half, offset in the high: 0x00360400 gives 1024 bytes of palette at
        // offset 54.
        l.palette_offset = i.max_strip_bytes >> 16;
        break;
    case LUM_FORMAT_PCX:
    case LUM_FORMAT_DCX:
        // A DCX page's data offset is past 64 KiB often: it has a word of its own.
        l.kind = Layout::PCX;
        // The mask applies to the PCX branch alone; a DCX offset is taken whole from its own word.
        l.data_offset = i.file_format == LUM_FORMAT_DCX ? i.compression_param.value : i.rows_per_strip & lo16;
        l.planes = i.rows_per_strip >> 16;
        l.palette_bytes = i.max_strip_bytes & lo16;
        l.palette_offset = i.strip_count;
        l.line_bytes = i.aux_flags;
        break;
    case LUM_FORMAT_BLOCK:
        l.kind = Layout::BLOCK;
        l.data_type = i.strip_count;
        l.chunk_bytes = i.max_strip_bytes;
        break;
    default:
        break;
    }
    return l;
}

void json_layout(Json &j, const image_info &i) {
    const Layout l = layout_of(i);
    // Nothing is written for such a page, not even an empty object, so the key is absent.
    if (l.kind == Layout::NONE) return;
    j.begin_object("layout");
    if (l.kind == Layout::BLOCK) {
        j.value("data_type_code", l.data_type).value("chunk_bytes", l.chunk_bytes).end_object();
        return;
    }
    j.value("data_offset", l.data_offset);
    if (l.kind == Layout::BMP) j.value("row_bytes", l.row_bytes);
    if (l.kind == Layout::PCX) j.value("planes", l.planes).value("line_bytes", l.line_bytes);
    j.value("palette_offset", l.palette_offset).value("palette_bytes", l.palette_bytes).end_object();
}

}  // namespace lumtool
