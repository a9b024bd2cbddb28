// Turning one directory's entries into the page's image_info, strip arrays and
// the offsets of its texts, colour tables and private data.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/bytes.h"
#include "platform/mem.h"
#include "tiff/software_mark.h"
#include "tiff/tag_context.h"

namespace lum {
namespace {

// The YCbCr area holds no pointer: its words are the record's words 28 to 47
// on every target.
uint32_t &ycbcr_word(image_info *info, unsigned w) { return info->colour.words[w - 28]; }

// Single-strip clamp: a strip cannot run past the end of the file.
uint32_t clamp_to_file(const fct_entry *e, uint64_t offset, uint32_t count) {
    uint64_t size = e->file.size;
    if (uint64_t(offset) + count <= size) return count;
    return offset < size ? uint32_t(size - offset) : 0;
}

int on_subfile_type(tag_context &c, const tiff_entry &t) {
    uint32_t v = entry_value(t) & ~2u;
    if (v & 1) c.info->subfile_type = 1;
    else if (v & 4) c.info->subfile_type = 4;
    else if (v) return LUM_E_FIELD_VALUE;
    else c.info->subfile_type = 0;
    return 0;
}

int on_width(tag_context &c, const tiff_entry &t) {
    c.missing_width = false;
    c.info->width = entry_value(t);
    return 0;
}

int on_length(tag_context &c, const tiff_entry &t) {
    c.missing_length = false;
    c.info->height = entry_value(t);
    return 0;
}

int on_bits(tag_context &c, const tiff_entry &t) {
    if (t.count == 1) {
        c.info->bits_per_sample[0] = entry_value(t);
        return 0;
    }
    // Two values fit the entry, where TIFF keeps them.
    if (t.count == 2 && t.type == TIFF_SHORT) {
        c.info->bits_per_sample[0] = uint32_t(t.value & 0xFFFF);
        c.info->bits_per_sample[1] = uint32_t(t.value >> 16 & 0xFFFF);
        return 0;
    }
    // The record has room for five samples; further values are not kept.
    uint16_t bits[5] = {};
    uint32_t n = std::min<uint32_t>(t.count, 5);
    if (int status = read_tag_values(c.e, TIFF_SHORT, n, t.value, c.byte_order, bits, sizeof bits))
        return status;
    for (uint32_t i = 0; i < n; i++) c.info->bits_per_sample[i] = bits[i];
    return 0;
}

struct compression_rule {
    uint32_t tiff;
    uint32_t code;
    uint32_t option_bits;
};
constexpr compression_rule compressions[] = {
    {1, LUM_COMP_NONE, 0},       {2, LUM_COMP_CCITT_MH, LUM_CCITT_FILL_BITS},
    {3, LUM_COMP_CCITT_T4, LUM_CCITT_EOL}, {4, LUM_COMP_CCITT_T6, 0},
    {5, LUM_COMP_LZW, 0},        {32773, LUM_COMP_PACKBITS, 0},
    // JPEG without the interchange tags; tags 512 and 513 raise it to 12.
    {6, LUM_COMP_JPEG_RAW, 0},   {32864, LUM_COMP_JPEG_RAW, 0},
};

int on_compression(tag_context &c, const tiff_entry &t) {
    uint32_t v = entry_value(t);
    c.tiff_compression = uint16_t(v);
    for (const auto &r : compressions) {
        if (r.tiff != v) continue;
        c.info->compression = r.code;
        c.info->compression_param.value |= r.option_bits;
        return 0;
    }
    // Under lumopts 24 the page is described and carried as stored.
    if (c.e->carries_all() && v != 0 && v <= 0xFFFF) {
        c.info->compression = LUM_COMP_AS_STORED;
        return 0;
    }
    return LUM_E_UNSUPPORTED_IMAGE;
}

int on_photometric(tag_context &c, const tiff_entry &t) {
    image_info *info = c.info;
    switch (entry_value(t)) {
    case 0: info->image_type = LUM_TYPE_BILEVEL_WHITE; break;
    case 1: info->image_type = LUM_TYPE_BILEVEL_BLACK; break;
    case 2:
        info->image_type = LUM_TYPE_RGB;
        info->colour.rgb.planar_config = 1;
        break;
    case 3:
        info->image_type = LUM_TYPE_PALETTE;
        info->colour.palette.planar_config = 1;
        break;
    case 6:
        if (info->compression != LUM_COMP_JPEG_RAW && info->compression != LUM_COMP_JPEG &&
            info->compression != LUM_COMP_AS_STORED)
            return LUM_E_FIELD_VALUE;
        info->image_type = LUM_TYPE_YCBCR;
        break;
    default: return LUM_E_FIELD_VALUE;
    }
    if (info->bits_per_sample[0] > 1) {
        if (info->image_type == LUM_TYPE_BILEVEL_WHITE) info->image_type = LUM_TYPE_GRAY_WHITE;
        else if (info->image_type == LUM_TYPE_BILEVEL_BLACK) info->image_type = LUM_TYPE_GRAY_BLACK;
    }
    return 0;
}

int on_fill_order(tag_context &c, const tiff_entry &t) {
    c.info->fill_order = entry_value(t);
    return 0;
}

// Text tags, in the order of the caller's text_field_table.
constexpr uint16_t text_tags[LUM_TEXT_COUNT] = {
    TAG_DOCUMENT_NAME, TAG_IMAGE_DESCRIPTION, TAG_MAKE, TAG_MODEL, TAG_PAGE_NAME,
    TAG_DATE_TIME, TAG_ARTIST, TAG_HOST_COMPUTER, TAG_SOFTWARE};

int on_text(tag_context &c, const tiff_entry &t) {
    if (t.tag == TAG_SOFTWARE && t.count > 4) {
        c.software_at = c.relative(t.value);
        c.software_count = t.count;
    }
    text_field_table *table = c.info->text_fields;
    if (!table) return 0;
    for (unsigned i = 0; i < LUM_TEXT_COUNT; i++) {
        if (text_tags[i] != t.tag) continue;
        table->fields[i].length = t.count;
        if (c.e->text_offsets) c.e->text_offsets[i] = c.relative(t.value);
        // Four bytes or fewer lie inside the entry; the field's bytes are
        // kept as the file holds them.
        if (t.count > 0 && t.count <= 4) {
            c.short_texts = uint16_t(c.short_texts | (1u << i));
            store_u32(c.short_text_bytes[i], uint32_t(t.value), tiff_big(c.byte_order));
        }
    }
    return 0;
}

int on_strip_offsets(tag_context &c, const tiff_entry &t) {
    c.missing_offsets = false;
    if (int status = load_tag_array(c.e, &c.offsets, t.type, t.count, t.value, c.byte_order, true))
        return status;
    c.offset_count = t.count;
    if (t.count == 1 && c.count_count == 1 && c.counts)
        c.counts->set(0, clamp_to_file(c.e, c.offsets->at(0), uint32_t(c.counts->at(0))));
    return 0;
}

struct orientation_rule {
    uint32_t rotation;
    uint32_t mirrored;
};
constexpr orientation_rule orientations[9] = {{0, 0},   {0, 0},   {270, 0}, {180, 0}, {90, 0},
                                              {0, 1},   {270, 1}, {180, 1}, {90, 1}};

int on_orientation(tag_context &c, const tiff_entry &t) {
    uint32_t v = entry_value(t);
    const orientation_rule &r = orientations[v >= 2 && v <= 8 ? v : 1];
    c.info->rotation_quarters = 0;
    c.info->rotation = r.rotation;
    c.info->mirrored = r.mirrored;
    return 0;
}

int on_samples(tag_context &c, const tiff_entry &t) {
    c.info->samples_per_pixel = entry_value(t);
    return 0;
}

int on_rows_per_strip(tag_context &c, const tiff_entry &t) {
    c.info->rows_per_strip = entry_value(t);
    return 0;
}

int on_byte_counts(tag_context &c, const tiff_entry &t) {
    c.missing_counts = false;
    if (int status = load_tag_array(c.e, &c.counts, t.type, t.count, t.value, c.byte_order, false))
        return status;
    // The records count a strip's bytes in 32 bits: a BigTIFF strip of 4 GiB
    // or more cannot be described.
    for (uint32_t i = 0; c.counts->type == TIFF_LONG8 && i < t.count; i++)
        if (c.counts->at(i) > 0xFFFFFFFFu) return LUM_E_UNSUPPORTED_IMAGE;
    c.count_count = t.count;
    if (t.count != 1) {
        if (int status = count_strips(c, t.count)) return status;
        c.strips_counted = true;
        return 0;
    }
    uint32_t v = uint32_t(c.counts->at(0));
    if (c.offset_count == 1 && c.offsets) {
        v = clamp_to_file(c.e, c.offsets->at(0), v);
        c.counts->set(0, v);
    }
    c.info->strip_count = 1;
    c.info->max_strip_bytes = v;
    c.total = v;
    c.strips_counted = true;
    return 0;
}

int read_rationals(tag_context &c, const tiff_entry &t, uint32_t *out, uint32_t pairs) {
    uint32_t v[24] = {};
    if (int status = read_tag_values(c.e, TIFF_LONG, 2 * pairs, t.value, c.byte_order, v, sizeof v))
        return status;
    for (uint32_t i = 0; i < pairs; i++) {
        out[2 * i] = v[2 * i];
        out[2 * i + 1] = v[2 * i + 1] ? v[2 * i + 1] : 1;
    }
    return 0;
}

int on_x_resolution(tag_context &c, const tiff_entry &t) {
    return read_rationals(c, t, &c.info->x_res_num, 1);
}

int on_y_resolution(tag_context &c, const tiff_entry &t) {
    return read_rationals(c, t, &c.info->y_res_num, 1);
}

int on_planar(tag_context &c, const tiff_entry &t) {
    if (c.info->image_type == LUM_TYPE_RGB) c.info->colour.rgb.planar_config = entry_value(t);
    else if (c.info->image_type == LUM_TYPE_PALETTE)
        c.info->colour.palette.planar_config = entry_value(t);
    return 0;
}

int on_gray_unit(tag_context &c, const tiff_entry &t) {
    if (c.info->image_type == LUM_TYPE_GRAY_WHITE) {
        uint32_t &w = c.info->colour.gray.gray_response_unit;
        w = (w & 0xFFFF0000u) | (entry_value(t) & 0xFFFF);
    }
    return 0;
}

// Colour tables: where their byte length goes for each image type, and which
// of the four table offsets they use.
using length_field = uint32_t &(*)(lum_colour_area &);
struct table_rule {
    uint16_t tag;
    uint32_t image_type;
    length_field length;
    uint32_t value_bytes;
    unsigned slot;
};
constexpr table_rule tables[] = {
    {TAG_GRAY_RESPONSE_CURVE, LUM_TYPE_GRAY_WHITE, [](lum_colour_area &a) -> uint32_t & { return a.gray.gray_curve_bytes; }, 2, 0},
    {TAG_TRANSFER_FUNCTION, LUM_TYPE_PALETTE, [](lum_colour_area &a) -> uint32_t & { return a.palette.transfer_bytes; }, 2, 0},
    {TAG_WHITE_POINT, LUM_TYPE_RGB, [](lum_colour_area &a) -> uint32_t & { return a.rgb.white_point_bytes; }, 8, 2},
    {TAG_WHITE_POINT, LUM_TYPE_PALETTE, [](lum_colour_area &a) -> uint32_t & { return a.palette.white_point_bytes; }, 8, 2},
    {TAG_PRIMARY_CHROMATICITIES, LUM_TYPE_RGB, [](lum_colour_area &a) -> uint32_t & { return a.rgb.primaries_bytes; }, 8, 3},
    {TAG_PRIMARY_CHROMATICITIES, LUM_TYPE_PALETTE, [](lum_colour_area &a) -> uint32_t & { return a.palette.primaries_bytes; }, 8, 3},
    {TAG_COLOR_MAP, LUM_TYPE_PALETTE, [](lum_colour_area &a) -> uint32_t & { return a.palette.colormap_bytes; }, 2, 1},
};

int on_table(tag_context &c, const tiff_entry &t) {
    for (const auto &r : tables) {
        if (r.tag != t.tag || r.image_type != c.info->image_type) continue;
        uint32_t bytes = 0;
        // A table longer than 32 bits can describe is not in the file.
        if (!mul_ok(t.count, r.value_bytes, &bytes)) return 0;
        r.length(c.info->colour) = bytes;
        if (c.e->table_offsets) c.e->table_offsets[r.slot] = c.relative(t.value);
        // One or two SHORTs lie inside the entry, each half a value.
        if (bytes > 0 && bytes <= 4 && r.value_bytes == 2) {
            const uint16_t values[2] = {uint16_t(t.value), uint16_t(t.value >> 16)};
            std::memcpy(c.short_value_bytes[2], values, 4);
            c.short_values |= 4;
        }
    }
    return 0;
}

int on_t4_options(tag_context &c, const tiff_entry &t) {
    c.info->compression_param.value |= entry_value(t);
    return 0;
}

int on_t6_or_predictor(tag_context &c, const tiff_entry &t) {
    c.info->compression_param.value = entry_value(t);
    return 0;
}

int on_res_unit(tag_context &c, const tiff_entry &t) {
    uint32_t v = entry_value(t);
    c.info->res_unit = v >= 1 && v <= 3 ? v : 1;
    return 0;
}

int on_tile_width(tag_context &c, const tiff_entry &t) {
    // Under lumopts 24 tiles are tiles; else they are served only one tile
    // wide, as strips.
    if (c.e->carries_all()) {
        c.tile_width = entry_value(t);
        return c.tile_width ? 0 : LUM_E_FIELD_VALUE;
    }
    return entry_value(t) == c.info->width ? 0 : LUM_E_UNSUPPORTED_IMAGE;
}

int on_tile_length(tag_context &c, const tiff_entry &t) {
    if (c.e->carries_all()) {
        c.tile_length = entry_value(t);
        if (c.tile_length == 0) return LUM_E_FIELD_VALUE;
    }
    return on_rows_per_strip(c, t);
}

// The colour area belongs to the page's own image type: the YCbCr tags fill
// it only on YCbCr pages, where it holds no pointer.
bool ycbcr_page(const tag_context &c) { return c.info->image_type == LUM_TYPE_YCBCR; }

int on_ycbcr_coefficients(tag_context &c, const tiff_entry &t) {
    if (!ycbcr_page(c)) return 0;
    return read_rationals(c, t, &ycbcr_word(c.info, 28), 3);
}

int on_ycbcr_subsampling(tag_context &c, const tiff_entry &t) {
    if (ycbcr_page(c)) ycbcr_word(c.info, 34) = uint32_t(t.value);
    return jpeg_tag(c, t);
}

int on_ycbcr_positioning(tag_context &c, const tiff_entry &t) {
    if (!ycbcr_page(c)) return 0;
    uint32_t &w = ycbcr_word(c.info, 35);
    w = (w & 0xFFFF0000u) | (entry_value(t) & 0xFFFF);
    return 0;
}

int on_reference_black_white(tag_context &c, const tiff_entry &t) {
    if (!ycbcr_page(c)) return 0;
    return read_rationals(c, t, &ycbcr_word(c.info, 36), 6);
}

// The auxiliary streams keep their offsets without the base; the query adds it.
// A stream of four bytes or fewer lies inside its entry.
void short_stream(tag_context &c, const tiff_entry &t, unsigned k) {
    if (t.count == 0 || t.count > 4) return;
    store_u32(c.short_value_bytes[k], uint32_t(t.value), tiff_big(c.byte_order));
    c.short_values = uint8_t(c.short_values | (1u << k));
}

int on_aux1(tag_context &c, const tiff_entry &t) {
    c.aux1_count = t.count;
    c.aux1_offset = t.value;
    c.info->aux_flags |= 2;
    short_stream(c, t, 0);
    return 0;
}

int on_aux2(tag_context &c, const tiff_entry &t) {
    c.aux2_count = t.count;
    c.aux2_offset = t.value;
    c.info->aux_flags |= 1;
    short_stream(c, t, 1);
    return 0;
}

struct tag_rule {
    uint16_t tag;
    int (*act)(tag_context &, const tiff_entry &);
};
constexpr tag_rule tag_rules[] = {
    {TAG_NEW_SUBFILE_TYPE, on_subfile_type},
    {TAG_IMAGE_WIDTH, on_width},
    {TAG_IMAGE_LENGTH, on_length},
    {TAG_BITS_PER_SAMPLE, on_bits},
    {TAG_COMPRESSION, on_compression},
    {TAG_PHOTOMETRIC, on_photometric},
    {TAG_FILL_ORDER, on_fill_order},
    {TAG_DOCUMENT_NAME, on_text},
    {TAG_IMAGE_DESCRIPTION, on_text},
    {TAG_MAKE, on_text},
    {TAG_MODEL, on_text},
    {TAG_STRIP_OFFSETS, on_strip_offsets},
    {TAG_ORIENTATION, on_orientation},
    {TAG_SAMPLES_PER_PIXEL, on_samples},
    {TAG_ROWS_PER_STRIP, on_rows_per_strip},
    {TAG_STRIP_BYTE_COUNTS, on_byte_counts},
    {TAG_X_RESOLUTION, on_x_resolution},
    {TAG_Y_RESOLUTION, on_y_resolution},
    {TAG_PLANAR_CONFIG, on_planar},
    {TAG_PAGE_NAME, on_text},
    {TAG_GRAY_RESPONSE_UNIT, on_gray_unit},
    {TAG_GRAY_RESPONSE_CURVE, on_table},
    {TAG_T4_OPTIONS, on_t4_options},
    {TAG_T6_OPTIONS, on_t6_or_predictor},
    {TAG_RESOLUTION_UNIT, on_res_unit},
    {TAG_TRANSFER_FUNCTION, on_table},
    {TAG_SOFTWARE, on_text},
    {TAG_DATE_TIME, on_text},
    {TAG_ARTIST, on_text},
    {TAG_HOST_COMPUTER, on_text},
    {TAG_PREDICTOR, on_t6_or_predictor},
    {TAG_WHITE_POINT, on_table},
    {TAG_PRIMARY_CHROMATICITIES, on_table},
    {TAG_COLOR_MAP, on_table},
    {TAG_TILE_WIDTH, on_tile_width},
    {TAG_TILE_LENGTH, on_tile_length},
    {TAG_TILE_OFFSETS, on_strip_offsets},
    {TAG_TILE_BYTE_COUNTS, on_byte_counts},
    {TAG_JPEG_PROC, jpeg_tag},
    {TAG_JPEG_STREAM, jpeg_tag},
    {TAG_JPEG_LENGTH, jpeg_tag},
    {TAG_JPEG_RESTART_INTERVAL, jpeg_tag},
    {TAG_JPEG_QTABLES, jpeg_tag},
    {TAG_JPEG_DCTABLES, jpeg_tag},
    {TAG_JPEG_ACTABLES, jpeg_tag},
    {TAG_YCBCR_COEFFICIENTS, on_ycbcr_coefficients},
    {TAG_YCBCR_SUBSAMPLING, on_ycbcr_subsampling},
    {TAG_YCBCR_POSITIONING, on_ycbcr_positioning},
    {TAG_REFERENCE_BLACK_WHITE, on_reference_black_white},
    {TAG_AUX1, on_aux1},
    {TAG_AUX2, on_aux2},
};

// In tag order, each tag once.
constexpr bool rules_in_order() {
    for (size_t i = 1; i < std::size(tag_rules); i++)
        if (tag_rules[i - 1].tag >= tag_rules[i].tag) return false;
    return true;
}
static_assert(rules_in_order(), "tag_rules lists each tag once, in ascending order");

// The rules of the baseline tags found by number (index + 1, 0: none); the
// few above them by halving.
constexpr uint16_t NUMBERED_TAGS = 1024;
constexpr std::array<uint8_t, NUMBERED_TAGS> rule_numbers = [] {
    std::array<uint8_t, NUMBERED_TAGS> a{};
    for (size_t i = 0; i < std::size(tag_rules); i++)
        if (tag_rules[i].tag < NUMBERED_TAGS) a[tag_rules[i].tag] = uint8_t(i + 1);
    return a;
}();
static_assert(std::size(tag_rules) < 255);

const tag_rule *find_rule(uint16_t tag) {
    if (tag < NUMBERED_TAGS) return rule_numbers[tag] ? &tag_rules[rule_numbers[tag] - 1] : nullptr;
    const tag_rule *end = std::end(tag_rules);
    const tag_rule *r = std::lower_bound(std::begin(tag_rules), end, tag,
                                         [](const tag_rule &x, uint16_t t) { return x.tag < t; });
    return r != end && r->tag == tag ? r : nullptr;
}

}  // namespace

bool tag_has_rule(uint16_t tag) { return find_rule(tag) != nullptr; }

namespace {

void set_defaults(image_info *info, uint16_t byte_order) {
    info->version = 4;
    info->subfile_type = 0;
    info->x_res_num = 0;
    info->x_res_den = 1;
    info->y_res_num = 0;
    info->y_res_den = 1;
    info->res_unit = 2;
    info->rotation = 0;
    info->bits_per_sample[0] = 1;
    info->samples_per_pixel = 1;
    info->fill_order = 1;
    info->compression = LUM_COMP_NONE;
    info->strip_count = 1;
    info->rows_per_strip = 0xFFFFFFFFu;
    info->image_type = LUM_TYPE_BILEVEL_WHITE;
    info->data_byte_order = byte_order;
}

// Some writers leave StripByteCounts out; rebuild it from the gaps between the
// strips, the last one running to the end of the file.
int rebuild_byte_counts(tag_context &c, const tiff_ifd *ifd) {
    const tiff_entry *first = nullptr;
    for (uint16_t i = 0; i < ifd->entry_count; i++)
        if (ifd->entries[i].tag == TAG_STRIP_OFFSETS) {
            first = &ifd->entries[i];
            break;
        }
    const tiff_array *offsets = c.offsets;
    if (!first || first->count == 0 || !offsets) return 0;
    uint32_t n = std::min(first->count, offsets->count);
    if (n == 0) return 0;
    uint64_t end = c.e->file.size;
    auto gap = [&](uint32_t i) -> uint32_t {
        uint64_t from = offsets->at(i);
        uint64_t to = i + 1 < n ? offsets->at(i + 1) : uint64_t(end);
        return to > from ? uint32_t(std::min<uint64_t>(to - from, 0xFFFFFFFFu)) : 0;
    };
    // A count that does not fit the offsets' SHORTs is kept as a LONG.
    uint16_t type = offsets->type;
    for (uint32_t i = 0; i < n && type == TIFF_SHORT; i++)
        if (gap(i) > 0xFFFF) type = TIFF_LONG;
    free_tag_array(&c.counts);
    tiff_array *a = new_tag_array(c.e, type, n);
    if (!a) return mem_failure();
    c.counts = a;
    for (uint32_t i = 0; i < n; i++) a->set(i, gap(i));
    if (n == 1) {
        c.info->max_strip_bytes = uint32_t(a->at(0));
        c.total = uint32_t(a->at(0));
    }
    c.missing_counts = false;
    c.count_count = n;
    return 0;
}

uint32_t find_planar(const tiff_ifd *ifd) {
    for (uint16_t i = 0; i < ifd->entry_count; i++)
        if (ifd->entries[i].tag == TAG_PLANAR_CONFIG) return entry_value(ifd->entries[i]);
    return 1;
}

// A one-strip uncompressed page whose count is below what its rows need:
// libtiff takes the count as implausible and reads the rows' size (up to
// the end of the file), so the page's data is taken as that too; a copy
// then holds the bytes its source decodes from.
int widen_short_strip(tag_context &c) {
    const image_info *info = c.info;
    if (info->compression != LUM_COMP_NONE || info->strip_count != 1 || !c.counts || !c.offsets ||
        c.counts->count != 1)
        return 0;
    uint64_t row = (uint64_t(info->width) * info->bits_per_sample[0] * info->samples_per_pixel + 7) / 8;
    uint64_t need = std::min<uint64_t>(row * info->height, 0xFFFFFFFFu);
    uint64_t have = c.counts->at(0);
    if (have >= need) return 0;
    uint32_t v = clamp_to_file(c.e, c.offsets->at(0), uint32_t(need));
    if (v <= have) return 0;
    // The array has room for a LONG (new_tag_array).
    if (c.counts->type == TIFF_SHORT && v > 0xFFFF) c.counts->type = TIFF_LONG;
    c.counts->set(0, v);
    c.info->max_strip_bytes = v;
    c.total = v;
    return 0;
}

int interpret_entries(tag_context &c, const tiff_ifd *ifd) {
    for (uint16_t i = 0; i < ifd->entry_count && i < IFD_SLOTS; i++) {
        const tiff_entry &t = ifd->entries[i];
        const tag_rule *r = find_rule(t.tag);
        if (!r) continue;
        if (int status = r->act(c, t)) return status;
    }
    c.count_count = std::min(c.count_count, c.offset_count);
    if (c.missing_counts)
        if (int status = rebuild_byte_counts(c, ifd)) return status;
    if (c.missing_length) return LUM_E_NO_IMAGE_LENGTH;
    if (c.missing_width) return LUM_E_NO_IMAGE_WIDTH;
    if (c.missing_offsets) return LUM_E_NO_STRIP_OFFSETS;
    if (c.missing_counts) return LUM_E_NO_STRIP_BYTE_COUNTS;
    if (!c.strips_counted)
        if (int status = count_strips(c, c.count_count)) return status;
    return widen_short_strip(c);
}

}  // namespace

int count_strips(tag_context &c, uint32_t n) {
    image_info *info = c.info;
    // A planar page stores every sample in strips of its own: the strips of
    // all planes belong to the page.
    uint64_t planes = c.planar == 2 && info->samples_per_pixel > 1 ? info->samples_per_pixel : 1;
    uint32_t rows = info->rows_per_strip;
    // A RowsPerStrip of 0 leaves several strips without a count (libtiff
    // refuses such a directory); with one byte count it is one strip.
    if (rows == 0 && n > 1) return LUM_E_ROWS_PER_STRIP;
    // No RowsPerStrip: one strip a plane. 64-bit, so that a RowsPerStrip near
    // 2^32 gives one strip, not none.
    uint64_t per_plane = 1;
    if (rows != 0xFFFFFFFFu && rows != 0) per_plane = (uint64_t(info->height) + rows - 1) / rows;
    // Tiles run across as well as down.
    if (c.tile_width && c.tile_length)
        per_plane *= (uint64_t(info->width) + c.tile_width - 1) / c.tile_width;
    info->strip_count = uint32_t(std::min<uint64_t>(per_plane * planes, 0xFFFFFFFFu));
    const tiff_array *counts = c.counts;
    if (info->strip_count == 0) return 0;
    if (info->strip_count == 1) {
        // One strip by RowsPerStrip: the first byte count is the page.
        if (n >= 1 && counts) {
            info->max_strip_bytes = uint32_t(counts->at(0));
            c.total = uint32_t(counts->at(0));
        }
        return 0;
    }
    c.total = 0;
    // More strips than byte counts: only the strips that have one are
    // served. This is no failure of the page.
    if (info->strip_count > n) info->strip_count = n;
    if (!counts || (counts->type != TIFF_SHORT && counts->type != TIFF_LONG && counts->type != TIFF_LONG8))
        return LUM_E_STRIP_TYPE;
    uint64_t total = 0;
    for (uint32_t i = 0; i < info->strip_count; i++) {
        // Counts of LONG8 were measured against 32 bits when loaded.
        uint32_t v = uint32_t(counts->at(i));
        total += v;
        if (v > info->max_strip_bytes) info->max_strip_bytes = v;
    }
    c.total = uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu));
    return 0;
}

// Whether short values are read from their entries: yes, except in files
// this library's family wrote before it kept them there, whose writer
// stored texts, streams and curve tables of four bytes or fewer at an
// offset as well (their Software text says so).
static bool from_entries(tag_context &c) {
    if (!c.short_texts && !c.short_values) return true;
    if (c.software_count < SOFTWARE_MARK_AT + 1 || c.software_at == 0) return true;
    char head[SOFTWARE_MARK_AT + 1] = {};
    uint32_t got = 0;
    if (tiff_read_at(c.e, c.software_at, head, sizeof head, &got) != 0 || got != sizeof head) return true;
    return !software_marks_offsets(head, got);
}

int interpret_tags(fct_entry *e, uint16_t byte_order, const tiff_ifd *ifd, image_info *info,
                   uint32_t *total_out) {
    tag_context c;
    c.e = e;
    c.info = info;
    c.byte_order = byte_order;
    tiff_of(e)->short_texts = 0;
    c.planar = find_planar(ifd);
    set_defaults(info, byte_order);

    int rc = interpret_entries(c, ifd);
    if (rc == 0) {
        // The page's strips and private streams become the state's.
        tiff_read_state *s = tiff_of(e);
        s->planes = 1;
        if (c.planar == 2 && info->samples_per_pixel > 1)
            s->planes = uint16_t(std::min<uint32_t>(info->samples_per_pixel, 0xFFFF));
        std::swap(s->strip_offsets, c.offsets);
        std::swap(s->strip_byte_counts, c.counts);
        s->aux1_count = c.aux1_count;
        s->aux1_offset = c.aux1_offset;
        s->aux2_count = c.aux2_count;
        s->aux2_offset = c.aux2_offset;
        bool entries = from_entries(c);
        s->short_texts = entries ? c.short_texts : 0;
        s->short_values = entries ? c.short_values : 0;
        s->tiff_compression = c.tiff_compression;
        s->tile_width = c.tile_length ? c.tile_width : 0;
        s->tile_length = s->tile_width ? c.tile_length : 0;
        std::memcpy(s->short_text_bytes, c.short_text_bytes, sizeof s->short_text_bytes);
        std::memcpy(s->short_value_bytes, c.short_value_bytes, sizeof s->short_value_bytes);
        *total_out = c.total;
    }
    // The page before's arrays (or a failed page's) serve the next page.
    spare_tag_array(e, &c.offsets);
    spare_tag_array(e, &c.counts);
    // Word 21 is a block only on a compression-12 page that made one; the
    // block goes with a failed page or one re-tagged to another compression.
    if (rc == 0 && info->compression == LUM_COMP_JPEG) info->compression_param.jpeg = c.block;
    else jpeg_drop_block(c);
    return rc;
}

}  // namespace lum
