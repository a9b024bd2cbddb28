// JFIF: a baseline JPEG stream. The page's stored data starts at the
// start-of-scan marker; the tables before it become the page's JPEG header,
// without a JFXX thumbnail segment.
#include <cerrno>
#include <cstring>

#include "formats/file_cursor.h"
#include "formats/raster.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/mem.h"

namespace lum {

namespace {

constexpr uint32_t JFIF_FIXED_BYTES = 20;  // start of image and APP0 without thumbnail
constexpr uint8_t SOF_BASELINE = 0xC0;
constexpr uint8_t SOS = 0xDA;

bool other_frame(uint8_t code) {
    return (code >= 0xC1 && code <= 0xC3) || (code >= 0xC5 && code <= 0xCB) || (code >= 0xCD && code <= 0xCF);
}

// Markers without a length: start and end of image, restarts, TEM.
bool standalone(uint8_t code) {
    return code == 0x01 || code == 0xD8 || code == 0xD9 || (code >= 0xD0 && code <= 0xD7);
}

struct jfif_layout {
    uint32_t app0_end;       // end of the JFIF APP0 segment
    uint32_t extension_end;  // end of the JFXX segment right after it, or 0
    uint32_t scan;           // the 0xFF of the start-of-scan marker
    uint16_t width, height;
    uint8_t components;
};

// Walks the marker segments by their lengths, so that bytes inside a table
// or an application segment are never taken for a marker.
int walk_segments(fct_entry *e, jfif_layout *out) {
    const uint32_t file_size = file_reach32(&e->file);
    file_cursor in(&e->file, 2, file_size);
    bool frame_seen = false, first = true;
    for (;;) {
        uint8_t b = in.u8();
        if (!in.ok()) return in.status();
        if (b != 0xFF) continue;  // stray bytes between segments are passed over
        uint8_t code = in.u8();
        while (in.ok() && code == 0xFF) code = in.u8();  // fill bytes
        if (!in.ok()) return in.status();
        if (standalone(code) || code == 0x00) continue;
        const uint32_t marker_pos = in.pos() - 2;
        if (code == SOS) {
            if (!frame_seen) return LUM_E_UNSUPPORTED_IMAGE;
            out->scan = marker_pos;
            return 0;
        }
        if (other_frame(code)) return LUM_E_UNSUPPORTED_IMAGE;
        const uint16_t length = in.u16_be();
        if (!in.ok()) return in.status();
        if (length < 2) return LUM_E_UNSUPPORTED_IMAGE;
        const uint32_t body = length - 2u;
        if (code == SOF_BASELINE && !frame_seen) {
            if (body < 6 || body > JFIF_FRAME_MAX) return LUM_E_UNSUPPORTED_IMAGE;
            uint8_t frame[JFIF_FRAME_MAX];
            if (!in.bytes(frame, body)) return in.status();
            byte_view f(frame, body, true);
            out->height = f.u16_at(1);
            out->width = f.u16_at(3);
            out->components = f.u8_at(5);
            frame_seen = true;
        } else if (code == 0xE0 && first) {
            out->app0_end = marker_pos + 2 + length;
            in.skip(body);
        } else if (code == 0xE0 && out->app0_end != 0 && marker_pos == out->app0_end &&
                   out->extension_end == 0) {
            uint8_t id[5] = {};
            uint32_t n = body < 5 ? body : 5;
            if (!in.bytes(id, n)) return in.status();
            if (n == 5 && std::memcmp(id, "JFXX", 5) == 0) out->extension_end = marker_pos + 2 + length;
            in.skip(body - n);
        } else {
            in.skip(body);
        }
        first = false;
        if (!in.ok()) return in.status();
    }
}

// The JFIF segment's density; units 0 (an aspect ratio only) reports 200
// with no unit.
void take_density(byte_view &head, image_info *info) {
    const uint8_t units = head.u8_at(13);
    info->x_res_num = head.u16_at(14);
    info->y_res_num = head.u16_at(16);
    info->x_res_den = info->y_res_den = 1;
    switch (units) {
    case 0:
        info->res_unit = 1;
        info->x_res_num = info->y_res_num = 200;
        break;
    case 1:
        info->res_unit = 2;
        break;
    case 2:
        info->res_unit = 3;
        break;
    default:
        info->res_unit = 0;
        break;
    }
}

// The page's JPEG block with the header read into it: the caller's block
// where it handed one, else a new one, freed again on failure.
int take_header(fct_entry *e, image_info *info, const jfif_layout &layout, bool split, uint32_t keep,
                uint32_t header_length) {
    jpeg_info *jpeg = info->compression_param.jpeg;
    const bool allocated = jpeg == nullptr;
    if (allocated) {
        jpeg = static_cast<jpeg_info *>(mem_alloc(1, sizeof(jpeg_info)));
        if (!jpeg) return mem_failure();
    }
    auto give_up = [&](int code) {
        if (allocated) {
            if (jpeg->header) mem_free(jpeg->header);
            mem_free(jpeg);
            info->compression_param.jpeg = nullptr;
        }
        return code;
    };
    if (jpeg->header) mem_free(jpeg->header);
    jpeg->header = static_cast<uint8_t *>(mem_alloc(header_length, 1));
    if (!jpeg->header) return give_up(mem_failure());
    int status = file_read_exact(&e->file, 0, jpeg->header, split ? keep : header_length);
    if (status == 0 && split)
        status = file_read_exact(&e->file, layout.extension_end, jpeg->header + keep, header_length - keep);
    if (status) return give_up(status);
    jpeg->header_length = header_length;
    jpeg->process = 1;
    jpeg->interchange_offset = 0;
    jpeg->interchange_length = header_length;
    jpeg->restart_interval = layout.scan;
    info->compression_param.jpeg = jpeg;
    return 0;
}

}  // namespace

int jfif_page_info(fct_entry *e, uint16_t, image_info *info, size_info *sizes) {
    const uint32_t file_size = file_reach32(&e->file);
    uint8_t fixed[JFIF_FIXED_BYTES] = {};
    uint32_t got = 0;
    if (int status = file_read_at(&e->file, 0, fixed, sizeof fixed, &got)) return status;
    if (got < sizeof fixed) return LUM_E_BYTE_COUNT;
    byte_view head(fixed, sizeof fixed, true);

    jfif_layout layout{};
    if (int status = walk_segments(e, &layout)) return status;
    // With a JFXX segment the header leaves it out: the bytes up to the end
    // of the JFIF segment, then those from the end of the JFXX segment to the
    // scan. Otherwise it is everything before the scan.
    const bool split = layout.extension_end != 0;
    const uint32_t keep = layout.app0_end;
    if (split && (keep < JFIF_FIXED_BYTES || layout.extension_end > layout.scan))
        return LUM_E_UNSUPPORTED_IMAGE;
    const uint32_t header_length = split ? keep + (layout.scan - layout.extension_end) : layout.scan;

    raster_defaults(info, LUM_FORMAT_JFIF);
    take_density(head, info);
    info->width = layout.width;
    info->height = layout.height;

    info->compression = LUM_COMP_JPEG;
    if (int status = take_header(e, info, layout, split, keep, header_length)) return status;

    if (layout.components == 3) {
        info->samples_per_pixel = 3;
        info->bits_per_sample[0] = info->bits_per_sample[1] = info->bits_per_sample[2] = 8;
        info->image_type = LUM_TYPE_RGB;
    } else if (layout.components == 1) {
        info->samples_per_pixel = 1;
        info->bits_per_sample[0] = 8;
        info->image_type = LUM_TYPE_GRAY_WHITE;
    }
    const uint32_t total = file_size - layout.scan;
    info->strip_count = 1;
    info->rows_per_strip = info->height;
    info->max_strip_bytes = total;
    e->page_count = 1;
    sizes->stored_bytes = total;
    return 0;
}

namespace {
// The scan's offset travels in the JPEG block's restart interval.
int64_t jfif_data_offset(const image_info &info) {
    return info.compression_param.jpeg ? info.compression_param.jpeg->restart_interval : 0;
}
}  // namespace

const format_ops jfif_ops = {
    .open = raster_open_single,
    .create = nullptr,
    .close = raster_close,
    .release = raster_release,
    .describe = jfif_page_info,
    .read = raster_read<jfif_data_offset>,
    .put_info = nullptr,
    .write = nullptr,
    .get_data = raster_get_data,
    .option = option_without_streams,
};

}  // namespace lum
