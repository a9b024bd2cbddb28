// Shared by the raster formats' edge tests: a fixture that writes pages
// through the calls, the PCX row coder's output, and small bad files.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "formats/raster.h"
#include "formats/raster_files.h"

namespace raster_test {

// The buffer holds two bytes for each row byte, since a PCX byte of 0xC0 or more needs a count
// byte before it; it is then cut to the coded length.
inline bytes pack(const bytes &row) {
    bytes out(2 * row.size() + 2);
    out.resize(lum::pcx_pack_row(row.data(), uint32_t(row.size()), out.data()));
    return out;
}

class RasterEdges : public RasterTest {
protected:
    int create(const std::string &name, int32_t format) {
        int d = lumcreat(dir_.file(name).c_str(), &format);
        EXPECT_GT(d, 0);
        return d;
    }
    static image_info page(uint32_t w, uint32_t h, uint32_t bits, uint16_t *palette = nullptr) {
        image_info i{};
        i.width = w;
        i.height = h;
        i.samples_per_pixel = bits == 24 ? 3 : 1;
        // 24 bits become three samples of 8; page(7, 5, 4) gives one sample, with 4 in all three
        // slots.
        i.bits_per_sample[0] = i.bits_per_sample[1] = i.bits_per_sample[2] = bits == 24 ? 8 : bits;
        i.colour.palette.colormap_buf = palette;
        return i;
    }
    static int code(int d) {
        int32_t c = 0;
        lumopts(d, 0, LUM_OPT_ERROR, &c);
        return c;
    }
};

struct bad_file {
    const char *name;
    bytes content;
    int code;
};

inline bytes jfif_with(const bytes &segments) {
    bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    b.insert(b.end(), segments.begin(), segments.end());
    return b;
}

// length counts itself but not the two marker bytes, so 11 keeps exactly the 13 bytes below, a
// smaller one cuts them and a larger one pads with zeros.
inline bytes sof(uint8_t code, uint16_t length) {
    bytes b = {0xFF, code, uint8_t(length >> 8), uint8_t(length), 8, 0, 5, 0, 7, 1, 1, 0x11, 0};
    b.resize(2 + length, 0);
    return b;
}

}  // namespace raster_test
