// Building a page's directory from its description. The entries stay in
// memory until the page is completed; values that do not fit an entry are
// written at the start of the page's data area, in one block.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/io.h"
#include "platform/mem.h"
#include "tiff/page_list.h"
#include "tiff/software_mark.h"
#include "tiff/tiff_internal.h"
#include "tiff/tiff_write.h"
#include "tiff/value_sink.h"

namespace lum {

namespace {

// "Zo/LUM, writer vMM.mm.ppQ, raster image container library": the release
// in two digits a field, so the text is always 57 characters and a NUL and
// every file records count 58. Readers know the family by its fixed start,
// and by the mark after the release that short values lie in their
// entries (software_mark.h).
struct software_text {
    char text[58];
};

constexpr software_text make_software_text() {
    static_assert(LUM_VERSION_MAJOR < 100 && LUM_VERSION_MINOR < 100 && LUM_VERSION_PATCH < 100,
                  "the Software text holds two digits a version field");
    constexpr char head[] = "Zo/LUM, writer v";
    constexpr char tail[] = "Q, raster image container library";
    constexpr unsigned fields[] = {LUM_VERSION_MAJOR, LUM_VERSION_MINOR, LUM_VERSION_PATCH};
    software_text s{};
    unsigned n = 0;
    for (unsigned i = 0; i < sizeof head - 1; i++) s.text[n++] = head[i];
    for (unsigned f = 0; f < 3; f++) {
        if (f) s.text[n++] = '.';
        s.text[n++] = char('0' + fields[f] / 10);
        s.text[n++] = char('0' + fields[f] % 10);
    }
    for (unsigned i = 0; i < sizeof tail; i++) s.text[n++] = tail[i];
    return s;
}

constexpr software_text SOFTWARE = make_software_text();
static_assert(SOFTWARE.text[57] == 0 && SOFTWARE.text[56] != 0,
              "the identification text is 57 characters");
static_assert(SOFTWARE.text[SOFTWARE_MARK_AT] == SOFTWARE_MARK_ENTRIES, "the mark follows the release");

constexpr uint16_t MAX_SAMPLES = 5;
// Shorter texts would fit an entry, where readers of this library's files
// do not look for them; padding keeps every reader in agreement.
constexpr uint32_t MIN_TEXT_BYTES = 5;

void add(tiff_ifd *ifd, uint16_t tag, uint16_t type, uint32_t count, uint64_t value) {
    // The writer adds at most 44 entries; the record has 55 slots.
    if (ifd->entry_count >= IFD_SLOTS) return;
    ifd->entries[ifd->entry_count++] = tiff_entry{tag, type, count, value};
}

struct compression_code {
    uint32_t code;
    uint16_t tiff;
};
constexpr compression_code COMPRESSIONS[] = {
    {LUM_COMP_NONE, 1},  {LUM_COMP_CCITT_MH, 2},  {LUM_COMP_CCITT_T4, 3},
    {LUM_COMP_CCITT_T6, 4}, {LUM_COMP_LZW, 5},    {LUM_COMP_PACKBITS, 32773},
    {LUM_COMP_JPEG, 6},  {LUM_COMP_PASSTHROUGH, 32864},
};

int tiff_compression(uint32_t code, uint16_t *out) {
    for (const auto &c : COMPRESSIONS)
        if (c.code == code) {
            *out = c.tiff;
            return 0;
        }
    return LUM_E_UNSUPPORTED_IMAGE;
}

int photometric(image_info *info, uint16_t *out) {
    switch (info->image_type) {
    case LUM_TYPE_BILEVEL:
    case LUM_TYPE_GRAY_WHITE:
    case LUM_TYPE_BILEVEL_WHITE: *out = 0; return 0;
    case LUM_TYPE_MASK: *out = 4; return 0;
    case LUM_TYPE_PALETTE: *out = 3; return 0;
    case LUM_TYPE_RGB:
        if (info->compression == LUM_COMP_JPEG) {
            info->image_type = LUM_TYPE_YCBCR;
            *out = 6;
        } else {
            *out = 2;
        }
        return 0;
    case LUM_TYPE_BILEVEL_BLACK:
    case LUM_TYPE_GRAY_BLACK: *out = 1; return 0;
    case LUM_TYPE_YCBCR: *out = 6; return 0;
    default: return LUM_E_FIELD_VALUE;
    }
}

// A text of the caller's table as an ASCII value: ends in a NUL and is at
// least five bytes long.
void add_text(tiff_ifd *ifd, value_sink &v, uint16_t tag, const text_field &f) {
    if (!f.buffer || f.length == 0) return;
    uint64_t at = v.here();
    v.bytes.insert(v.bytes.end(), f.buffer, f.buffer + f.length);
    uint32_t n = f.length;
    if (f.buffer[f.length - 1] != 0) {
        v.bytes.push_back(0);
        n++;
    }
    for (; n < MIN_TEXT_BYTES; n++) v.bytes.push_back(0);
    v.align();
    add(ifd, tag, TIFF_ASCII, n, at);
}

void add_texts(tiff_ifd *ifd, value_sink &v, const image_info *info,
               std::initializer_list<std::pair<uint16_t, unsigned>> which) {
    if (!info->text_fields) return;
    for (const auto &[tag, i] : which) add_text(ifd, v, tag, info->text_fields->fields[i]);
}

// A table of the record: count from the byte length, values converted.
void add_table(tiff_ifd *ifd, value_sink &v, uint16_t tag, uint16_t type, uint32_t bytes,
               const void *buffer) {
    if (!buffer || bytes == 0) return;
    uint32_t width = type == TIFF_SHORT ? 2 : 4;
    uint32_t per_value = type == TIFF_RATIONAL ? 8 : width;
    uint32_t count = bytes / per_value;
    if (count == 0) return;
    // One or two SHORTs fit the entry, where TIFF keeps them.
    if (type == TIFF_SHORT && count <= 2) {
        uint16_t values[2] = {};
        std::memcpy(values, buffer, 2 * count);
        add(ifd, tag, type, count, values[0] | uint32_t(values[1]) << 16);
        return;
    }
    uint64_t at = v.host_values(buffer, count * per_value, width);
    add(ifd, tag, type, count, at);
}

uint64_t rational(value_sink &v, uint32_t num, uint32_t den) {
    uint32_t pair[2] = {num, den};
    return v.u32s(pair, 2);
}

}  // namespace

uint16_t orientation_code(const image_info *info) {
    uint32_t r = info->rotation, q = info->rotation_quarters;
    if ((r != 0 && r != 90 && r != 180 && r != 270) || q > 3) return 1;
    uint32_t d = (r + 360 - 90 * q) % 360;
    static constexpr uint16_t plain[4] = {1, 4, 3, 2};
    static constexpr uint16_t mirrored[4] = {5, 8, 7, 6};
    return info->mirrored ? mirrored[d / 90] : plain[d / 90];
}

namespace {

// What the directory cannot carry is refused before anything is written.
int check_page(const fct_entry *e, image_info *info, uint16_t *compression, uint16_t *photo) {
    const tiff_write_state *w = tiff_of(e)->write;
    if (info->compression == LUM_COMP_AS_STORED) {
        // A page as stored needs its TIFF value (lumopts 24 and 25).
        if (!e->carries_all() || w->stored_compression == 0) return LUM_E_UNSUPPORTED_IMAGE;
        *compression = w->stored_compression;
    } else if (int code = tiff_compression(info->compression, compression)) {
        return code;
    }
    if (w->tile_width && !e->carries_all()) return LUM_E_UNSUPPORTED_IMAGE;
    uint32_t samples = info->samples_per_pixel;
    if (samples == 0 || samples > MAX_SAMPLES) return LUM_E_UNSUPPORTED_IMAGE;
    if (int code = photometric(info, photo)) return code;
    if (info->compression == LUM_COMP_JPEG && !info->compression_param.jpeg)
        return LUM_E_UNSUPPORTED_IMAGE;
    return 0;
}

// Place the directory: the first of page 0 of a new file opens the file;
// any other goes after what the file holds (its completion links it).
int place_directory(fct_entry *e, tiff_write_state *w, bool first_of_page) {
    w->dir_area = carried_area(w);
    if (first_of_page && w->writing_page == 0 && w->pages_at_open == 0) {
        w->ifd_pos = first_ifd_of(w);
        w->write_pos = w->ifd_pos + w->dir_area;
    } else {
        if (int code = next_ifd_position(e, &w->ifd_pos)) return code;
        w->write_pos = w->ifd_pos + w->dir_area;
    }
    return 0;
}

// The image's shape and its strips (the strip arrays' slots noted for
// completion).
void add_layout_entries(tiff_ifd *ifd, value_sink &v, const image_info *info,
                        tiff_write_state *w, uint16_t compression, uint16_t photo) {
    uint32_t samples = info->samples_per_pixel;
    add(ifd, TAG_NEW_SUBFILE_TYPE, TIFF_LONG, 1, info->subfile_type);
    add(ifd, TAG_IMAGE_WIDTH, info->width < 65536 ? TIFF_SHORT : TIFF_LONG, 1, info->width);
    add(ifd, TAG_IMAGE_LENGTH, info->height < 65536 ? TIFF_SHORT : TIFF_LONG, 1, info->height);
    if (samples == 1) {
        add(ifd, TAG_BITS_PER_SAMPLE, TIFF_SHORT, 1, info->bits_per_sample[0] & 0xFFFF);
    } else if (samples == 2) {
        // Two values fit the entry, where TIFF keeps them.
        add(ifd, TAG_BITS_PER_SAMPLE, TIFF_SHORT, 2,
            (info->bits_per_sample[0] & 0xFFFF) | (info->bits_per_sample[1] << 16));
    } else {
        uint16_t bits[MAX_SAMPLES];
        for (uint32_t i = 0; i < samples; i++) bits[i] = uint16_t(info->bits_per_sample[i]);
        add(ifd, TAG_BITS_PER_SAMPLE, TIFF_SHORT, samples, v.u16s(bits, samples));
    }
    add(ifd, TAG_COMPRESSION, TIFF_SHORT, 1, compression);
    add(ifd, TAG_PHOTOMETRIC, TIFF_SHORT, 1, photo);
    add(ifd, TAG_FILL_ORDER, TIFF_SHORT, 1, info->fill_order ? info->fill_order : 1);
    add_texts(ifd, v, info, {{TAG_DOCUMENT_NAME, 0}, {TAG_IMAGE_DESCRIPTION, 1}, {TAG_MAKE, 2}, {TAG_MODEL, 3}});
    uint32_t strips = info->strip_count;
    // Tiles (lumopts 28) take the strip fields' places; the entries are put
    // in tag order once all are there.
    const bool tiled = w->tile_width != 0;
    w->offsets_slot = ifd->entry_count;
    const uint16_t array_type = w->bigtiff ? uint16_t(TIFF_LONG8) : uint16_t(TIFF_LONG);
    add(ifd, tiled ? TAG_TILE_OFFSETS : TAG_STRIP_OFFSETS, array_type, strips, 0);
    add(ifd, TAG_ORIENTATION, TIFF_SHORT, 1, orientation_code(info));
    add(ifd, TAG_SAMPLES_PER_PIXEL, TIFF_SHORT, 1, samples);
    if (tiled) {
        add(ifd, TAG_TILE_WIDTH, w->tile_width < 65536 ? TIFF_SHORT : TIFF_LONG, 1, w->tile_width);
        add(ifd, TAG_TILE_LENGTH, w->tile_length < 65536 ? TIFF_SHORT : TIFF_LONG, 1, w->tile_length);
        w->counts_slot = ifd->entry_count;
        add(ifd, TAG_TILE_BYTE_COUNTS, array_type, strips, 0);
        return;
    }
    // One strip of a page taller than a SHORT holds needs a LONG.
    uint32_t rows = info->rows_per_strip;
    if (rows == 0xFFFFFFFFu && info->height < 65536) add(ifd, TAG_ROWS_PER_STRIP, TIFF_SHORT, 1, 65535);
    else if (rows > 65535) add(ifd, TAG_ROWS_PER_STRIP, TIFF_LONG, 1, rows);
    else add(ifd, TAG_ROWS_PER_STRIP, TIFF_SHORT, 1, rows);
    w->counts_slot = ifd->entry_count;
    add(ifd, TAG_STRIP_BYTE_COUNTS, array_type, strips, 0);
}

// Resolution, planar configuration, curves, coding options, texts and
// colour tables.
void add_rendering_entries(tiff_ifd *ifd, value_sink &v, image_info *info) {
    if (info->x_res_den == 0) info->x_res_den = 1;
    if (info->y_res_den == 0) info->y_res_den = 1;
    add(ifd, TAG_X_RESOLUTION, TIFF_RATIONAL, 1, rational(v, info->x_res_num, info->x_res_den));
    add(ifd, TAG_Y_RESOLUTION, TIFF_RATIONAL, 1, rational(v, info->y_res_num, info->y_res_den));
    lum_colour_area &c = info->colour;
    if (info->image_type == LUM_TYPE_RGB || info->image_type == LUM_TYPE_YCBCR) {
        if (info->image_type == LUM_TYPE_RGB)
            add(ifd, TAG_PLANAR_CONFIG, TIFF_SHORT, 1, c.rgb.planar_config ? c.rgb.planar_config : 1);
    } else if (info->image_type == LUM_TYPE_PALETTE) {
        add(ifd, TAG_PLANAR_CONFIG, TIFF_SHORT, 1, c.palette.planar_config ? c.palette.planar_config : 1);
    }
    add_texts(ifd, v, info, {{TAG_PAGE_NAME, 4}});
    if (info->image_type == LUM_TYPE_GRAY_WHITE) {
        if (c.gray.gray_response_unit & 0xFFFF)
            add(ifd, TAG_GRAY_RESPONSE_UNIT, TIFF_SHORT, 1, c.gray.gray_response_unit & 0xFFFF);
        add_table(ifd, v, TAG_GRAY_RESPONSE_CURVE, TIFF_SHORT, c.gray.gray_curve_bytes, c.gray.gray_curve_buf);
    }
    if (info->compression == LUM_COMP_CCITT_T4)
        add(ifd, TAG_T4_OPTIONS, TIFF_LONG, 1, info->compression_param.value & ~uint32_t(LUM_CCITT_EOL));
    else if (info->compression == LUM_COMP_CCITT_T6)
        add(ifd, TAG_T6_OPTIONS, TIFF_LONG, 1, info->compression_param.value & ~uint32_t(LUM_CCITT_EOL));
    if (info->res_unit == 0 || info->res_unit > 3) info->res_unit = 1;
    add(ifd, TAG_RESOLUTION_UNIT, TIFF_SHORT, 1, info->res_unit);
    if (info->image_type == LUM_TYPE_PALETTE)
        add_table(ifd, v, TAG_TRANSFER_FUNCTION, TIFF_SHORT, c.palette.transfer_bytes, c.palette.transfer_buf);
    add(ifd, TAG_SOFTWARE, TIFF_ASCII, sizeof SOFTWARE.text, v.raw(SOFTWARE.text, sizeof SOFTWARE.text));
    add_texts(ifd, v, info, {{TAG_DATE_TIME, 5}, {TAG_ARTIST, 6}, {TAG_HOST_COMPUTER, 7}});
    // The reader keeps an LZW page's predictor in compression_param; a
    // page copied without it would decode to other pixels.
    if (info->compression == LUM_COMP_LZW && info->compression_param.value > 1 &&
        info->compression_param.value < 4)
        add(ifd, TAG_PREDICTOR, TIFF_SHORT, 1, info->compression_param.value);
    if (info->image_type == LUM_TYPE_PALETTE) {
        add_table(ifd, v, TAG_WHITE_POINT, TIFF_RATIONAL, c.palette.white_point_bytes,
                  c.palette.white_point_buf);
        add_table(ifd, v, TAG_PRIMARY_CHROMATICITIES, TIFF_RATIONAL, c.palette.primaries_bytes, c.palette.primaries_buf);
        add_table(ifd, v, TAG_COLOR_MAP, TIFF_SHORT, c.palette.colormap_bytes, c.palette.colormap_buf);
    } else if (info->image_type == LUM_TYPE_RGB) {
        add_table(ifd, v, TAG_WHITE_POINT, TIFF_RATIONAL, c.rgb.white_point_bytes, c.rgb.white_point_buf);
        add_table(ifd, v, TAG_PRIMARY_CHROMATICITIES, TIFF_RATIONAL, c.rgb.primaries_bytes, c.rgb.primaries_buf);
    }
}

// The values are kept until the page is completed: the directory and its
// values then go out in one write.
int keep_values(tiff_write_state *w, const value_sink &v) {
    uint64_t end = v.base + v.bytes.size();
    if (end > tiff_limit(w)) return EFBIG;
    uint32_t n = uint32_t(v.bytes.size());
    if (n > w->values_cap) {
        void *p = w->values ? mem_realloc(w->values, n) : mem_alloc(n, 1);
        if (!p) return mem_failure();
        w->values = static_cast<uint8_t *>(p);
        w->values_cap = n;
    }
    if (n) std::memcpy(w->values, v.bytes.data(), n);
    w->values_len = n;
    w->values_pos = v.base;
    w->write_pos = end;
    return 0;
}

}  // namespace

int build_ifd(image_info *info, fct_entry *e) {
    tiff_write_state *w = tiff_writer(e);
    if (!w) return EACCES;
    w->last_strip = -1;
    uint16_t compression = 0, photo = 0;
    if (int code = check_page(e, info, &compression, &photo)) return code;
    bool first_of_page = w->page_dirs == 0;
    if (int code = place_directory(e, w, first_of_page)) return code;

    tiff_ifd *ifd = w->new_ifd;
    std::memset(ifd, 0, sizeof *ifd);
    value_sink v{w->write_pos, tiff_big(e->write_byte_order), {}};
    try {
        v.bytes.reserve(256);
        add_layout_entries(ifd, v, info, w, compression, photo);
        add_rendering_entries(ifd, v, info);
        if (info->compression == LUM_COMP_JPEG) {
            if (int code = add_jpeg_entries(e, info, v)) return code;
        }
        // The first directory of each page may come to hold the index.
        if (first_of_page) add(ifd, TAG_PAGE_INDEX, TIFF_LONG, 1, 0);
        if (w->tile_width)
            std::stable_sort(ifd->entries, ifd->entries + ifd->entry_count,
                             [](const tiff_entry &a, const tiff_entry &b) { return a.tag < b.tag; });
        if (int code = add_carried(w, v)) {
            std::memset(ifd, 0, sizeof *ifd);
            return code;
        }
    } catch (const std::bad_alloc &) {
        std::memset(ifd, 0, sizeof *ifd);
        drop_carried(w);
        return ENOMEM;
    }
    if (int code = keep_values(w, v)) {
        std::memset(ifd, 0, sizeof *ifd);
        drop_carried(w);
        return code;
    }
    // What lumopts 25, 27 and 28 set was for this page alone.
    drop_pending(w);
    w->stored_compression = 0;
    w->tile_width = w->tile_length = 0;
    // The descriptor keeps no pointer to the caller's JPEG block.
    if (info->compression == LUM_COMP_JPEG) info->compression_param.jpeg = nullptr;
    return 0;
}

}  // namespace lum
