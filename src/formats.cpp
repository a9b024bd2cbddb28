// Every format the library knows, in one place: its row of operations, found
// by the format code, and its identification rule. A format joins the
// library with its own files, one row and one rule here; this is the only
// file that includes them all.
#include <cstring>

#include "block/block.h"
#include "formats/awd.h"
#include "formats/raster.h"
#include "formats/xif.h"
#include "frame/format_ops.h"
#include "frame/identify.h"
#include "platform/bytes.h"
#include "tiff/tiff.h"

namespace lum {

const format_ops *format_ops_for(uint32_t format) {
    switch (format) {
    case LUM_FORMAT_RAW: return &raw_ops;
    case LUM_FORMAT_BLOCK: return &blk_ops;
    case LUM_FORMAT_TIFF: return &tiff_ops;
    case LUM_FORMAT_RESERVED5: return &reserved_ops;
    case LUM_FORMAT_GIF: return &gif_ops;
    case LUM_FORMAT_PCX: return &pcx_ops;
    case LUM_FORMAT_BMP: return &bmp_ops;
    case LUM_FORMAT_DCX: return &dcx_ops;
    case LUM_FORMAT_TGA: return &tga_ops;
    case LUM_FORMAT_JFIF: return &jfif_ops;
    case LUM_FORMAT_AWD: return &awd_ops;
    case LUM_FORMAT_XIF: return &xif_ops;
    default: return nullptr;
    }
}

bool stores_as_described(uint32_t format) {
    if (format == LUM_FORMAT_TIFF || format == LUM_FORMAT_BLOCK) return true;
    const format_ops *row = format_ops_for(format);
    return row && row->stored_as_expanded;
}

namespace {

// The probe is zero-filled to PROBE_SIZE: a rule may look anywhere in it.
byte_view probe_view(const uint8_t *p) { return byte_view(p, PROBE_SIZE, false); }
uint16_t first_word(const uint8_t *p) { return probe_view(p).u16_at(0); }

// The TIFF header's byte order mark and 42; the mark and the order of the 42
// are not matched against each other.
bool tiff_header(const uint8_t *p) {
    uint16_t w0 = first_word(p), w1 = probe_view(p).u16_at(2);
    return (w0 == 0x4D4D || w0 == 0x4949) && (w1 == 0x002A || w1 == 0x2A00);
}

int block_rule(const uint8_t *p, uint32_t, probe_match *m) {
    m->found = first_word(p) == 0x8045 || first_word(p) == 0x4580;
    return 0;
}

// A TIFF file marked as an XIF document; a version the reader does not
// accept refuses the file.
int xif_rule(const uint8_t *p, uint32_t, probe_match *m) {
    if (!tiff_header(p)) return 0;
    int is_xif = 0;
    if (int status = xif_test(p, PROBE_SIZE, &is_xif)) return status;
    m->found = is_xif != 0;
    m->byte_order = first_word(p);
    return 0;
}

// BigTIFF: the mark and 43 (either order, as for 42); the header's own
// checks come when the file is opened.
bool big_tiff_header(const uint8_t *p) {
    uint16_t w0 = first_word(p), w1 = probe_view(p).u16_at(2);
    return (w0 == 0x4D4D || w0 == 0x4949) && (w1 == 0x002B || w1 == 0x2B00);
}

int tiff_rule(const uint8_t *p, uint32_t, probe_match *m) {
    m->found = tiff_header(p) || big_tiff_header(p);
    m->byte_order = first_word(p);
    return 0;
}

// The magic alone, with no page table after it, is raw data.
int dcx_rule(const uint8_t *p, uint32_t file_size, probe_match *m) {
    m->found = probe_view(p).u32_at(0) == DCX_MAGIC && file_size > 4;
    return 0;
}

int pcx_rule(const uint8_t *p, uint32_t, probe_match *m) {
    uint16_t w0 = first_word(p);
    m->found = (w0 == 0x000A || w0 == 0x020A || w0 == 0x030A || w0 == 0x050A) && probe_view(p).u8_at(2) == 1;
    return 0;
}

int gif_rule(const uint8_t *p, uint32_t, probe_match *m) {
    m->found = std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0;
    return 0;
}

int bmp_rule(const uint8_t *p, uint32_t, probe_match *m) {
    m->found = std::memcmp(p, "BM", 2) == 0;
    return 0;
}

int jfif_rule(const uint8_t *p, uint32_t, probe_match *m) {
    m->found = probe_view(p).u32_at(0) == 0xE0FFD8FF && std::memcmp(p + 6, "JFIF", 5) == 0;
    return 0;
}

// The image type byte alone: TGA has no magic, so its rule comes last.
int tga_rule(const uint8_t *p, uint32_t, probe_match *m) {
    uint8_t kind = probe_view(p).u8_at(2);
    m->found = kind == 1 || kind == 2 || kind == 3 || kind == 9 || kind == 10 || kind == 11;
    return 0;
}

constexpr format_rule FORMAT_RULES[] = {
    {LUM_FORMAT_BLOCK, block_rule},
    {LUM_FORMAT_XIF, xif_rule},
    {LUM_FORMAT_TIFF, tiff_rule},
    {LUM_FORMAT_DCX, dcx_rule},
    {LUM_FORMAT_PCX, pcx_rule},
    {LUM_FORMAT_GIF, gif_rule},
    {LUM_FORMAT_BMP, bmp_rule},
    {LUM_FORMAT_JFIF, jfif_rule},
    {LUM_FORMAT_TGA, tga_rule},
};

// Fax documents are turned away by path, before their file is opened.
constexpr path_rule PATH_RULES[] = {awd_refuses_path};

}  // namespace

constinit const std::span<const format_rule> format_rules{FORMAT_RULES};
constinit const std::span<const path_rule> path_rules{PATH_RULES};

}  // namespace lum
