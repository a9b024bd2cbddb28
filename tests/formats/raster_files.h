// Helpers of the GIF, TGA, JFIF, BMP, PCX and DCX tests: files made by real
// tools in a scratch directory, decoders run as oracles, and small PNM
// parsing.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame/frame_fixture.h"
#include "lum.h"

namespace raster_test {

using bytes = std::vector<uint8_t>;

// Runs a shell command in dir with the system's own tools first on PATH and
// a time limit; its standard output, ok false when it failed.
std::string run_in(const std::string &dir, const std::string &command, bool &ok);
// Whether a tool is installed (a path, or "pillow").
bool have(const std::string &tool);

// An image as RGB triplets, row by row from the top.
struct rgb_image {
    uint32_t width = 0, height = 0;
    bytes rgb;
};

// Parses a binary PBM, PGM or PPM into RGB; false when it is none of them.
bool parse_pnm(const bytes &file, rgb_image *out);

// The pixels three independent decoders see in a file, as RGB.
enum class decoder { pillow, imagemagick, netpbm };
const char *decoder_name(decoder d);
// Empty failure text when decoded; the decoder's complaint otherwise.
std::string decode(decoder d, const std::string &dir, const std::string &path, uint32_t page, rgb_image *out);

// A test fixture with a scratch directory and the frame's leak checks.
class RasterTest : public lum_test::FrameTest {
protected:
    std::string make(const std::string &name, const std::string &command) {
        bool ok = false;
        std::string out = run_in(dir_.path(), command, ok);
        EXPECT_TRUE(ok) << command << "\n" << out;
        return dir_.file(name);
    }
};

// Skips (or, in CI, fails) the test when a tool is missing.
#define REQUIRE_TOOL(tool)                                                     \
    do {                                                                       \
        if (!::raster_test::have(tool)) {                                      \
            if (::lum_test::tool_required()) FAIL() << "tool missing: " << tool; \
            GTEST_SKIP() << "tool not installed: " << tool;                    \
        }                                                                      \
    } while (0)

// The page's stored data through lumread, in pieces of at most chunk bytes.
bytes read_stored(int d, uint16_t page, uint32_t total, uint32_t chunk = 4096);

// A whole 8-bit PCX image of its own pattern (k), as a file holds it: the
// header, rows of single bytes (each a valid code) and the palette trailer.
inline bytes pcx_image(unsigned k, uint16_t width, uint16_t height) {
    bytes f(128, 0);
    f[0] = 0x0A, f[1] = 5, f[2] = 1, f[3] = 8, f[65] = 1, f[68] = 1;
    f[8] = uint8_t(width - 1), f[9] = uint8_t((width - 1) >> 8);
    f[10] = uint8_t(height - 1), f[11] = uint8_t((height - 1) >> 8);
    f[66] = uint8_t(width), f[67] = uint8_t(width >> 8);
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) f.push_back(uint8_t((x * (k + 1) + y * 3 + k) & 0x3F));
    f.push_back(0x0C);
    for (uint32_t i = 0; i < 768; i++) f.push_back(uint8_t(i * (k + 7)));
    return f;
}

}  // namespace raster_test
