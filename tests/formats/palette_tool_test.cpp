// lumtool palette: the palette lumgtdata delivers, as text and JSON, with the
// exit codes scripts rely on.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "formats/raster_files.h"

namespace raster_test {
namespace {

// status is the tool's exit code, or -1 if the output holds no status line; out is the text before
// that line.
struct tool_run {
    int status;
    std::string out;
};

// The command ends in an echo, which hides the tool's exit code from the shell's own result. The
// code therefore travels in the text as status=N, and ok is not looked at.
tool_run lumtool(const std::string &dir, const std::string &args) {
    bool ok = false;
    const std::string out = run_in(dir, "s=0; " + std::string(LUMTOOL_PATH) + " " + args + " || s=$?; echo \"status=$s\"", ok);
    // The last match is the echoed one, even if the tool printed the same word. With no match, at
    // is npos and substr keeps the whole output for the failure message.
    const size_t at = out.rfind("status=");
    return {at == std::string::npos ? -1 : std::stoi(out.substr(at + 7)), out.substr(0, at)};
}

class PaletteTool : public RasterTest {};

TEST_F(PaletteTool, PrintsThePaletteOfEachFormat) {
    REQUIRE_TOOL("/usr/bin/ppmtopcx");
    REQUIRE_TOOL("/usr/bin/pnmtotiff");
    make("pal.ppm", "ppmpat -gingham2 20 10 > pal.ppm");
    make("p.pcx", "pnmquant 16 pal.ppm | ppmtopcx > p.pcx");
    make("p.tif", "pnmtotiff pal.ppm > p.tif");
    make("p.bmp", "ppmtobmp -bpp 8 pal.ppm > p.bmp");
    // A grey GIF-less case: a TGA of 8-bit grey gets the ramp.
    make("g.tga", "pgmramp -lr 16 4 | pamtotga > g.tga");

    // 16 entries of 3 bytes make the 48 bytes.
    tool_run r = lumtool(dir_.path(), "palette p.pcx");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("p.pcx: page 1: 16 entries (48 bytes, 3 a entry)"), std::string::npos) << r.out;

    // A grey TGA has no map to print, so the 768 bytes are 256 made-up entries, each with its own
    // index three times.
    r = lumtool(dir_.path(), "palette g.tga 1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("256 entries (768 bytes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  255: 255 255 255\n"), std::string::npos) << r.out;

    // BMP entries keep their fourth byte, so entry_bytes is 4 here against 3 for PCX.
    r = lumtool(dir_.path(), "palette --json p.bmp");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"format_name\":\"bmp\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"entry_bytes\":4"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"entries\":[["), std::string::npos) << r.out;

    // A TIFF colour map: 16-bit values, reds, greens and blues apart.
    r = lumtool(dir_.path(), "palette --json p.tif");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"bits\":16"), std::string::npos) << r.out;
}

// Exit code 1 means the arguments were fine but the file or page gave no palette. Code 2 means the
// command line itself was refused: no file, too many arguments, page 0 or an unknown option.
TEST_F(PaletteTool, FailuresNameTheFileAndPage) {
    REQUIRE_TOOL("/usr/bin/ppmtopcx");
    make("rgb.pcx", "ppmpat -gingham2 20 10 | ppmtopcx -24bit > rgb.pcx");
    tool_run r = lumtool(dir_.path(), "palette rgb.pcx");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("lumtool: rgb.pcx: page 1: no palette"), std::string::npos) << r.out;
    r = lumtool(dir_.path(), "palette rgb.pcx 2");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("lumtool: rgb.pcx: page 2: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(error 298)"), std::string::npos) << r.out;
    r = lumtool(dir_.path(), "palette missing.pcx");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("lumtool: missing.pcx: "), std::string::npos) << r.out;
    EXPECT_EQ(lumtool(dir_.path(), "palette").status, 2);
    EXPECT_EQ(lumtool(dir_.path(), "palette a b c").status, 2);
    EXPECT_EQ(lumtool(dir_.path(), "palette rgb.pcx 0").status, 2);
    EXPECT_EQ(lumtool(dir_.path(), "palette --bogus rgb.pcx").status, 2);
    r = lumtool(dir_.path(), "palette --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: lumtool palette"), std::string::npos);
}

}  // namespace
}  // namespace raster_test
