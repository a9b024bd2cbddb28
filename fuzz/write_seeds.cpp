// lum_seed_writer DIR: files written by the library's own writers, as seeds
// for the formats no Debian tool writes (the block format) and for the
// layouts the library itself produces. A format whose writer is missing or
// refuses is skipped; the exit status is 0 whatever was written.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "lum.h"

namespace {

struct page {
    uint32_t width, height, bits, samples, compression, image_type;
    uint32_t bytes;  // stored bytes of the page
};

image_info record_of(const page &p, int32_t format) {
    image_info info{};
    info.version = 4;
    info.x_res_num = info.y_res_num = 200;
    info.x_res_den = info.y_res_den = 1;
    info.res_unit = 2;
    info.width = p.width;
    info.height = p.height;
    info.bits_per_sample[0] = p.bits;
    for (uint32_t i = 1; i < p.samples && i < 5; i++) info.bits_per_sample[i] = p.bits;
    info.samples_per_pixel = p.samples;
    info.data_byte_order = format == LUM_FORMAT_BLOCK ? 0x4D4D : 0x4949;
    info.fill_order = 1;
    info.compression = p.compression;
    info.file_format = uint32_t(format);
    info.strip_count = 1;
    info.rows_per_strip = p.height;
    info.image_type = p.image_type;
    return info;
}

// A file of the given pages; true when every call succeeded.
bool write_file(const std::string &path, int32_t format, const std::vector<page> &pages,
                uint32_t piece) {
    unlink(path.c_str());
    int d = lumcreat(path.c_str(), &format);
    if (d < 0) {
        int32_t code = 0;
        lumopts(d, 0, LUM_OPT_ERROR, &code);
        return false;
    }
    bool ok = true;
    for (size_t i = 0; i < pages.size() && ok; i++) {
        const page &p = pages[i];
        image_info info = record_of(p, format);
        uint16_t number = uint16_t(i + 1);
        // Block files: chunks of one block keep the seeds small.
        put_options small{0, 4096, 0, 0};
        if (lumputi(d, number, &info, format == LUM_FORMAT_BLOCK ? &small : nullptr) < 0) {
            ok = false;
            break;
        }
        std::vector<uint8_t> data(p.bytes);
        for (size_t k = 0; k < data.size(); k++) data[k] = uint8_t(k * 7 + i);
        for (uint32_t at = 0; at < p.bytes && ok; at += piece) {
            uint32_t n = std::min(piece, p.bytes - at);
            // PCX counts the bytes of one plane: a 24-bit row is 3 x count bytes.
            bool planes = (format == LUM_FORMAT_PCX || format == LUM_FORMAT_DCX) && p.samples == 3;
            uint32_t count = planes ? n / 3 : n;
            ok = lumwrite(d, data.data() + at, count, number, int8_t(at + n == p.bytes)) >= 0;
        }
    }
    if (lumclose(d) < 0) ok = false;
    if (!ok) unlink(path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lum_seed_writer DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    const page bilevel{64, 16, 1, 1, LUM_COMP_NONE, LUM_TYPE_BILEVEL_WHITE, 128};
    const page g4{96, 40, 1, 1, LUM_COMP_CCITT_T6, LUM_TYPE_BILEVEL_WHITE, 300};
    const page gray{16, 12, 8, 1, LUM_COMP_NONE, LUM_TYPE_GRAY_BLACK, 192};
    const page packbits{32, 8, 8, 1, LUM_COMP_PACKBITS, LUM_TYPE_GRAY_BLACK, 150};
    const page rgb{12, 8, 8, 3, LUM_COMP_NONE, LUM_TYPE_RGB, 288};
    const page big{256, 24, 8, 1, LUM_COMP_NONE, LUM_TYPE_GRAY_BLACK, 6144};
    struct file {
        const char *name;
        int32_t format;
        std::vector<page> pages;
        uint32_t piece;
    };
    const file files[] = {
        {"one-page.blk", LUM_FORMAT_BLOCK, {bilevel}, 128},
        {"two-pages.blk", LUM_FORMAT_BLOCK, {g4, packbits}, 100},
        {"chunks.blk", LUM_FORMAT_BLOCK, {big}, 3000},
        {"rgb.blk", LUM_FORMAT_BLOCK, {rgb, bilevel}, 288},
        {"gray.pcx", LUM_FORMAT_PCX, {gray}, 16},
        {"rgb.pcx", LUM_FORMAT_PCX, {rgb}, 36},
        {"bilevel.pcx", LUM_FORMAT_PCX, {bilevel}, 8},
        {"two-pages.dcx", LUM_FORMAT_DCX, {gray, rgb}, 12},
        {"gray.bmp", LUM_FORMAT_BMP, {gray}, 16},
        {"rgb.bmp", LUM_FORMAT_BMP, {rgb}, 36},
        {"bilevel.bmp", LUM_FORMAT_BMP, {bilevel}, 8},
        {"three-pages.tif", LUM_FORMAT_TIFF, {g4, gray, rgb}, 100},
    };
    for (const file &f : files) {
        bool ok = write_file(dir + "/" + f.name, f.format, f.pages, f.piece);
        std::printf("%s: %s\n", f.name, ok ? "written" : "skipped");
    }
    return 0;
}
