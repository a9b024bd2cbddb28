// lumtool palette: the palette lumgtdata delivers, as text and JSON, with the
// exit codes scripts rely on.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "formats/raster_files.h"

namespace raster_test {
namespace {

struct tool_run {
    int status;
    std::string out;
};

tool_run lumtool(const std::string &dir, const std::string &args) {
    bool ok = false;
    const std::string out = run_in(dir, "s=0; " + std::string(LUMTOOL_PATH) + " " + args + " || s=$?; echo \"status=$s\"", ok);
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

    tool_run r = lumtool(dir_.path(), "palette p.pcx");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("p.pcx: page 1: 16 entries (48 bytes, 3 a entry)"), std::string::npos) << r.out;

    r = lumtool(dir_.path(), "palette g.tga 1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("256 entries (768 bytes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  255: 255 255 255\n"), std::string::npos) << r.out;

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

namespace raster_test {
namespace {

// lumtool info and dump on each format: the page described, and dump's
// bytes exactly the file's from the data offset.
TEST_F(PaletteTool, InfoAndDumpOnEachFormat) {
    REQUIRE_TOOL("/usr/bin/ppmtogif");
    REQUIRE_TOOL("/usr/bin/cjpeg");
    make("src.ppm", "ppmpat -gingham2 30 20 > src.ppm");
    make("g.gif", "ppmtogif src.ppm > g.gif");
    make("j.jpg", "cjpeg src.ppm > j.jpg");
    make("t.tga", "pamtotga -rgb src.ppm > t.tga");
    make("b.bmp", "ppmtobmp src.ppm > b.bmp");
    make("p.pcx", "ppmtopcx -24bit src.ppm > p.pcx");
    struct {
        const char *file, *format;
        size_t offset;
    } cases[] = {{"b.bmp", "bmp (format 8)", 54}, {"p.pcx", "pcx (format 7)", 128}, {"t.tga", "tga (format 10)", 18}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.file);
        tool_run r = lumtool(dir_.path(), std::string("info ") + c.file);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(c.format), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("page 1: 30 x 20"), std::string::npos) << r.out;
        r = lumtool(dir_.path(), std::string("dump ") + c.file + " 1 -o out.bin --force");
        EXPECT_EQ(r.status, 0) << r.out;
        const bytes file = lum_test::read_all(dir_.file(c.file));
        ASSERT_GT(file.size(), 18u);
        // The data offset as the format's own header gives it.
        if (c.format[0] == 'b') c.offset = file[10] | file[11] << 8;
        if (c.format[0] == 't') c.offset = 18 + file[0] + (file[5] | file[6] << 8) * ((file[7] + 7) / 8);
        EXPECT_EQ(lum_test::read_all(dir_.file("out.bin")), bytes(file.begin() + std::ptrdiff_t(c.offset), file.end()));
    }
    for (const char *f : {"g.gif", "j.jpg"}) {
        tool_run r = lumtool(dir_.path(), std::string("info --json ") + f);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("\"width\":30,\"height\":20"), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace raster_test
