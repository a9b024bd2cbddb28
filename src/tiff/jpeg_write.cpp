// The entries of an old-style JPEG page: the caller's interchange header is
// written among the page's values, and the tables it holds are named by
// their offsets into it.
#include <cerrno>
#include <cstring>

#include "tiff/tiff_internal.h"
#include "tiff/tiff_write.h"
#include "tiff/value_sink.h"

namespace lum {

namespace {

constexpr uint32_t TABLE_SLOTS = 3;

void add(tiff_ifd *ifd, uint16_t tag, uint16_t type, uint32_t count, uint64_t value) {
    if (ifd->entry_count >= IFD_SLOTS) return;
    ifd->entries[ifd->entry_count++] = tiff_entry{tag, type, count, value};
}

// One table entry: with one table every sample uses it; with two or three
// each is named. The offsets are made absolute in the written copy only, so
// that the caller's block can describe another page.
void add_tables(tiff_ifd *ifd, value_sink &v, uint16_t tag, uint32_t count,
                const uint32_t *offsets, uint32_t header_pos, uint32_t samples) {
    if (count == 0) return;
    uint32_t values[5];  // at most five samples
    uint32_t n = count == 1 ? samples : count;
    for (uint32_t i = 0; i < n; i++) values[i] = header_pos + offsets[count == 1 ? 0 : i];
    if (n == 1) add(ifd, tag, TIFF_LONG, 1, values[0]);
    else add(ifd, tag, TIFF_LONG, n, v.u32s(values, n));
}

uint16_t subsampling(uint32_t code) {
    static constexpr uint16_t factors[4] = {4, 2, 1, 3};
    return factors[code & 3];
}

}  // namespace

int add_jpeg_entries(fct_entry *e, image_info *info, value_sink &v) {
    jpeg_info *j = info->compression_param.jpeg;
    if (!j || !j->header || j->header_length == 0) return LUM_E_UNSUPPORTED_IMAGE;
    // The block has three offset slots per kind of table.
    if (j->q_table_count > TABLE_SLOTS || j->dc_table_count > TABLE_SLOTS ||
        j->ac_table_count > TABLE_SLOTS || info->samples_per_pixel > 5)
        return LUM_E_UNSUPPORTED_IMAGE;
    tiff_ifd *ifd = tiff_writer(e)->new_ifd;
    uint32_t samples = info->samples_per_pixel;
    add(ifd, TAG_JPEG_PROC, TIFF_SHORT, 1, 1);
    // The header bytes go as they are; the caller keeps its block.
    // The stream and its tables are named in LONGs, and a reader hands the
    // place out in 32 bits: past 4 GiB (BigTIFF) the page is refused.
    if (v.here() + j->header_length > TIFF_CLASSIC_MAX) return EFBIG;
    uint32_t h = uint32_t(v.raw(j->header, j->header_length));
    add(ifd, TAG_JPEG_STREAM, TIFF_LONG, 1, h);
    add(ifd, TAG_JPEG_LENGTH, TIFF_LONG, 1, j->header_length);
    add(ifd, TAG_JPEG_RESTART_INTERVAL, TIFF_SHORT, 1, j->restart_interval & 0xFFFF);
    add_tables(ifd, v, TAG_JPEG_QTABLES, j->q_table_count, j->q_table_offsets, h, samples);
    add_tables(ifd, v, TAG_JPEG_DCTABLES, j->dc_table_count, j->dc_table_offsets, h, samples);
    add_tables(ifd, v, TAG_JPEG_ACTABLES, j->ac_table_count, j->ac_table_offsets, h, samples);
    if (info->image_type == LUM_TYPE_YCBCR) {
        // A page described from a file carries its YCbCrSubSampling value in
        // the record; otherwise the options word gives the horizontal factor
        // and the vertical one from its high half when given, else the same.
        uint32_t given = info->colour.ycbcr.ycbcr_subsampling;
        uint16_t across = subsampling(j->options >> 14);
        uint32_t high = j->options >> 16;
        uint16_t down = high ? uint16_t(high) : across;
        if ((given & 0xFFFF) && (given >> 16)) {
            across = uint16_t(given);
            down = uint16_t(given >> 16);
        }
        add(ifd, TAG_YCBCR_SUBSAMPLING, TIFF_SHORT, 2, uint32_t(across) | uint32_t(down) << 16);
    }
    return 0;
}

}  // namespace lum
