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

}  // namespace raster_test
