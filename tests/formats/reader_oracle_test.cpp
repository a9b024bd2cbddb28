// The readers against files that ImageMagick, netpbm, Pillow and cjpeg made:
// each page's description agrees with what Pillow reports, its stored data
// is exactly the file's bytes from the data offset Pillow finds, and its
// palette is the one Pillow decodes with.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "formats/raster_files.h"

namespace raster_test {
namespace {

// Pillow's view of every page: size, the offset of its coded data (for JPEG
// the start-of-scan marker, found by walking the segments), the next page's
// start, and the palette as RGB.
constexpr const char *kOracle =
    "/usr/bin/python3 -c '\n"
    "import sys\n"
    "from PIL import Image\n"
    "path = sys.argv[1]\n"
    "im = Image.open(path)\n"
    "data = open(path, \"rb\").read()\n"
    "n = getattr(im, \"n_frames\", 1)\n"
    "print(n)\n"
    "for k in range(n):\n"
    "    im.seek(k)\n"
    "    off = im.tile[0][2]\n"
    "    if im.format == \"JPEG\":\n"
    "        i = 2\n"
    "        while data[i + 1] != 0xDA:\n"
    "            i += 2 + (data[i + 2] << 8 | data[i + 3])\n"
    "        off = i\n"
    "    end = len(data)\n"
    "    if im.format == \"DCX\" and k + 1 < n:\n"
    "        end = im._offset[k + 1]\n"
    "    pal = bytes(im.getpalette()).hex() if im.mode == \"P\" else \"-\"\n"
    "    print(im.size[0], im.size[1], im.mode, off, end, pal)\n"
    "' ";

// One page as Pillow sees it. Its coded data are the file's bytes from offset up to, but not
// including, end; palette holds RGB triplets and stays empty for a page whose mode is not P.
struct oracle_page {
    uint32_t width, height, offset, end;
    std::string mode;
    bytes palette;
};

// Runs the script above on path and reads back its text: the page count, then six blank-separated
// fields for each page. If the text doesn't start with a number, as with a Python traceback, the
// extraction sets pages to 0 and the result is empty.
std::vector<oracle_page> ask_pillow(const std::string &dir, const std::string &path) {
    bool ok = false;
    std::string out = run_in(dir, std::string(kOracle) + "'" + path + "'", ok);
    EXPECT_TRUE(ok) << out;
    std::istringstream in(out);
    size_t pages = 0;
    in >> pages;
    std::vector<oracle_page> result;
    for (size_t k = 0; k < pages; k++) {
        oracle_page p;
        std::string hex;
        in >> p.width >> p.height >> p.mode >> p.offset >> p.end >> hex;
        // A lone dash stands for no palette, so that the line still has its sixth field. Otherwise
        // two hex digits make a byte: ff8000 gives 255, 128, 0.
        if (hex != "-")
            for (size_t i = 0; i + 1 < hex.size(); i += 2) p.palette.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        result.push_back(p);
    }
    return result;
}

// How to make one file with an outside tool, and what the library must then report for it. The
// kind of image is expected from here, while sizes, offsets and palettes are expected from Pillow.
struct made_file {
    const char *name;
    const char *tool;  // what must be installed
    // Runs in the scratch directory after the sources are made, and must leave its result there
    // under name.
    const char *command;
    int32_t format;
    // Not compared for DCX, whose pages may each be of another kind; its row holds zeros here and
    // in the two fields below. The bits are not compared for GIF either.
    uint32_t image_type;
    uint32_t bits;     // first bits_per_sample
    uint32_t samples;
};

// Every variant the readers tell apart. The sources are made first by
// netpbm; nothing is checked in.
const made_file kFiles[] = {
    // GIF 87a and 89a, global and local tables, extensions
    {"nb.gif", "/usr/bin/ppmtogif", "pnmquant 256 rgb.ppm | ppmtogif > nb.gif", 6, 7, 8, 1},
    {"im.gif", "/usr/bin/convert", "convert rgb.ppm im.gif", 6, 7, 2, 1},
    {"im_gray.gif", "/usr/bin/convert", "convert gray.pgm im_gray.gif", 6, 7, 8, 1},
    {"pil_ext.gif", "pillow",
     "/usr/bin/python3 -c 'from PIL import Image; im = Image.open(\"rgb.ppm\"); "
     "im.quantize(16).save(\"pil_ext.gif\", comment=b\"a comment\", transparency=0, loop=0, save_all=True, "
     "append_images=[im.quantize(8)])'",
     6, 7, 4, 1},
    {"pil_87.gif", "pillow", "/usr/bin/python3 -c 'from PIL import Image; Image.open(\"gray.pgm\").save(\"pil_87.gif\")'",
     6, 7, 8, 1},
    // TGA colour-mapped, truecolour, grey, run-length coded, long image IDs
    {"nb.tga", "/usr/bin/pamtotga", "pamtotga -rgb -norle rgb.ppm > nb.tga", 10, 8, 8, 3},
    {"nb_cmap.tga", "/usr/bin/pamtotga", "pnmquant 16 rgb.ppm | pamtotga -cmap > nb_cmap.tga", 10, 7, 8, 1},
    {"nb_rle.tga", "/usr/bin/pamtotga", "pamtotga -rgb rgb.ppm > nb_rle.tga", 10, 8, 8, 3},
    {"nb_gray.tga", "/usr/bin/pamtotga", "pamtotga gray.pgm > nb_gray.tga", 10, 7, 8, 1},
    {"im.tga", "/usr/bin/convert", "convert rgb.ppm im.tga", 10, 8, 8, 3},
    {"im_rle.tga", "/usr/bin/convert", "convert rgb.ppm -compress RLE im_rle.tga", 10, 8, 8, 3},
    {"pil_id.tga", "pillow",
     "/usr/bin/python3 -c 'from PIL import Image; Image.open(\"rgb.ppm\").quantize(4).save(\"pil_id.tga\", "
     "id_section=b\"x\" * 200)'",
     10, 7, 8, 1},
    {"pil_rle_gray.tga", "pillow",
     "/usr/bin/python3 -c 'from PIL import Image; Image.open(\"gray.pgm\").save(\"pil_rle_gray.tga\", "
     "compression=\"tga_rle\")'",
     10, 7, 8, 1},
    // JFIF baseline grey and colour, density units
    {"cj.jpg", "/usr/bin/cjpeg", "cjpeg rgb.ppm > cj.jpg", 11, 8, 8, 3},
    {"cj_gray.jpg", "/usr/bin/cjpeg", "cjpeg -grayscale rgb.ppm > cj_gray.jpg", 11, 5, 8, 1},
    {"cj_q5.jpg", "/usr/bin/cjpeg", "cjpeg -quality 5 -baseline -restart 2 rgb.ppm > cj_q5.jpg", 11, 8, 8, 3},
    {"pil_dpi.jpg", "pillow",
     "/usr/bin/python3 -c 'from PIL import Image; Image.open(\"rgb.ppm\").save(\"pil_dpi.jpg\", dpi=(300, 150))'",
     11, 8, 8, 3},
    {"im_cm.jpg", "/usr/bin/convert", "convert rgb.ppm -density 40x20 -units PixelsPerCentimeter im_cm.jpg", 11, 8, 8, 3},
    // BMP 1, 4, 8, 24 bits, RLE, OS/2 headers, colours used 0 and not
    {"nb1.bmp", "/usr/bin/ppmtobmp", "ppmtobmp -bpp 1 bw.pbm > nb1.bmp", 8, 10, 1, 1},
    {"nb4.bmp", "/usr/bin/ppmtobmp", "pnmquant 16 rgb.ppm | ppmtobmp -bpp 4 > nb4.bmp", 8, 7, 4, 1},
    {"nb8.bmp", "/usr/bin/ppmtobmp", "pnmquant 200 rgb.ppm | ppmtobmp -bpp 8 > nb8.bmp", 8, 7, 8, 1},
    {"nb24.bmp", "/usr/bin/ppmtobmp", "ppmtobmp rgb.ppm > nb24.bmp", 8, 8, 8, 3},
    {"nb_os2_8.bmp", "/usr/bin/ppmtobmp", "pnmquant 200 rgb.ppm | ppmtobmp -os2 -bpp 8 > nb_os2_8.bmp", 8, 7, 8, 1},
    {"nb_os2_24.bmp", "/usr/bin/ppmtobmp", "ppmtobmp -os2 rgb.ppm > nb_os2_24.bmp", 8, 8, 8, 3},
    {"im3_4.bmp", "/usr/bin/convert", "convert rgb.ppm -colors 16 BMP3:im3_4.bmp", 8, 7, 4, 1},
    {"im3_rle8.bmp", "/usr/bin/convert", "convert rgb.ppm -colors 200 -compress RLE BMP3:im3_rle8.bmp", 8, 7, 8, 1},
    {"im_v5.bmp", "/usr/bin/convert", "convert rgb.ppm -colors 200 -type Palette BMP:im_v5.bmp", 8, 7, 8, 1},
    {"im24.bmp", "/usr/bin/convert", "convert rgb.ppm -type TrueColor BMP3:im24.bmp", 8, 8, 8, 3},
    {"pil8.bmp", "pillow",
     "/usr/bin/python3 -c 'from PIL import Image; Image.open(\"rgb.ppm\").quantize(100).save(\"pil8.bmp\")'", 8, 7, 8, 1},
    {"pil1.bmp", "pillow", "/usr/bin/python3 -c 'from PIL import Image; Image.open(\"bw.pbm\").save(\"pil1.bmp\")'", 8,
     10, 1, 1},
    {"pil24.bmp", "pillow", "/usr/bin/python3 -c 'from PIL import Image; Image.open(\"rgb.ppm\").save(\"pil24.bmp\")'", 8,
     8, 8, 3},
    // PCX 1, 4, 8, 24 bits; versions come from patched copies below
    {"nb.pcx", "/usr/bin/ppmtopcx", "pnmquant 16 rgb.ppm | ppmtopcx > nb.pcx", 7, 7, 4, 1},
    {"nb_bw.pcx", "/usr/bin/ppmtopcx", "ppmtopcx bw.pbm > nb_bw.pcx", 7, 10, 1, 1},
    {"nb8.pcx", "/usr/bin/ppmtopcx", "pnmquant 200 rgb.ppm | ppmtopcx -8bit > nb8.pcx", 7, 7, 8, 1},
    {"nb24.pcx", "/usr/bin/ppmtopcx", "ppmtopcx -24bit rgb.ppm > nb24.pcx", 7, 8, 8, 3},
    {"im.pcx", "/usr/bin/convert", "convert rgb.ppm im.pcx", 7, 8, 8, 3},
    {"im8.pcx", "/usr/bin/convert", "convert rgb.ppm -colors 100 -type Palette im8.pcx", 7, 7, 8, 1},
    {"pil.pcx", "pillow", "/usr/bin/python3 -c 'from PIL import Image; Image.open(\"rgb.ppm\").save(\"pil.pcx\")'", 7, 8,
     8, 3},
    {"pil8.pcx", "pillow",
     "/usr/bin/python3 -c 'from PIL import Image; Image.open(\"rgb.ppm\").quantize(50).save(\"pil8.pcx\")'", 7, 7, 8, 1},
    {"pil1.pcx", "pillow", "/usr/bin/python3 -c 'from PIL import Image; Image.open(\"bw.pbm\").save(\"pil1.pcx\")'", 7,
     10, 1, 1},
    // multi-page DCX
    {"im.dcx", "/usr/bin/convert", "convert rgb.ppm gray.pgm bw.pbm im.dcx", 9, 0, 0, 0},
};

class ReaderOracle : public RasterTest, public ::testing::WithParamInterface<made_file> {
protected:
    void SetUp() override {
        RasterTest::SetUp();
        // Widths of 97, 123 and 203 are no multiple of 4 or 8, so row padding comes into play: a
        // 24-bit BMP row of 97 pixels is 291 bytes, padded to 292. The three pictures differ in
        // size, so mixed-up DCX pages show. The final touch creates the file that the first
        // argument names.
        make("sources",
             "pgmramp -lr 97 61 > r.pgm && pgmramp -tb 97 61 > g.pgm && pgmramp -diagonal 97 61 > b.pgm && "
             "rgb3toppm r.pgm g.pgm b.pgm > rgb.ppm && pgmramp -diagonal 123 77 > gray.pgm && "
             "pbmtext -builtin fixed \"bits\" | pnmpad -width 203 > bw.pbm && touch sources");
    }
};

// The file is described twice, by Pillow and by the library, and the two are compared page by
// page. Stored data is checked against the raw bytes of the file at the offsets Pillow gave, so no
// decoded pixels are involved.
TEST_P(ReaderOracle, AgreesWithPillow) {
    const made_file &c = GetParam();
    REQUIRE_TOOL(c.tool);
    REQUIRE_TOOL("pillow");
    const std::string path = make(c.name, c.command);
    const bytes file = lum_test::read_all(path);
    const std::vector<oracle_page> pages = ask_pillow(dir_.path(), path);
    // For a GIF the library's count is compared with 1 and not with this list, so an empty list
    // has to be caught here, before pages[0] is read.
    ASSERT_FALSE(pages.empty());

    int32_t format = 0, count = 0;
    int d = lumopen(path.c_str(), 0, &format, &count);
    ASSERT_GT(d, 0);
    // A failed ASSERT returns from the test at once, so a destructor closes the descriptor. It is
    // declared after the check on d, so only an opened descriptor reaches lumclose, and a close
    // that fails is itself reported.
    struct closer {
        int d;
        ~closer() { EXPECT_EQ(lumclose(d), 0); }
    } close_at_end{d};
    EXPECT_EQ(format, c.format);
    // A GIF is one image to the library: the first, with whatever follows
    // it in its stored data.
    ASSERT_EQ(size_t(count), c.format == LUM_FORMAT_GIF ? 1 : pages.size());
    for (uint16_t k = 0; k < uint16_t(count); k++) {
        SCOPED_TRACE("page " + std::to_string(k + 1));
        const oracle_page &o = pages[k];
        image_info info{};
        size_info sizes{};
        ASSERT_EQ(lumgeti(d, uint16_t(k + 1), &info, &sizes), 0) << errno;
        EXPECT_EQ(info.width, o.width);
        EXPECT_EQ(info.height, o.height);
        EXPECT_EQ(info.file_format, uint32_t(c.format));
        EXPECT_EQ(info.data_byte_order, 0x4949u);
        if (c.format != LUM_FORMAT_DCX) {
            EXPECT_EQ(info.image_type, c.image_type);
            // A GIF's depth follows the colours its maker kept.
            if (c.format != LUM_FORMAT_GIF) {
                EXPECT_EQ(info.bits_per_sample[0], c.bits);
            }
            EXPECT_EQ(info.samples_per_pixel, c.samples);
        }
        // The stored data: the file's bytes from Pillow's data offset to the
        // page's end, read in pieces.
        ASSERT_LE(o.offset, o.end);
        // The subtraction is unsigned and relies on the check above. For a JPEG the range starts
        // at the start-of-scan marker itself, and for a GIF it runs to the end of the file, later
        // frames included.
        ASSERT_EQ(sizes.stored_bytes, o.end - o.offset);
        bytes expected(file.begin() + o.offset, file.begin() + o.end);
        // Pieces of 1000 bytes make longer data take several lumread calls, at offsets 1000, 2000
        // and so on, so reading from the middle is tested too.
        EXPECT_TRUE(read_stored(d, uint16_t(k + 1), sizes.stored_bytes, 1000) == expected);

        // The palette, where Pillow decodes with one from the file.
        if (info.image_type == LUM_TYPE_PALETTE && !o.palette.empty()) {
            // The size comes from lumgeti; the 16 extra bytes of 0xEE are a guard that shows a
            // palette longer than announced.
            bytes raw(info.colour.palette.colormap_bytes + 16, 0xEE);
            info.colour.palette.colormap_buf = reinterpret_cast<uint16_t *>(raw.data());
            ASSERT_EQ(lumgtdata(d, &info), 0);
            // Only the first guard byte is looked at; the guard is then cut off so that it isn't
            // compared as colours.
            EXPECT_EQ(raw[info.colour.palette.colormap_bytes], 0xEE) << "written past the palette";
            raw.resize(info.colour.palette.colormap_bytes);
            bytes rgb;
            if (c.format == LUM_FORMAT_BMP) {
                // Bits 16 to 23 of rows_per_strip tell the entry size: 1 means three bytes,
                // anything else four. The value 0x00010000 thus gives 3.
                const size_t entry = ((info.rows_per_strip >> 16) & 0xFF) == 1 ? 3 : 4;
                // BMP keeps blue first, so an entry of 10 20 30 0 becomes 30 20 10 and its fourth
                // byte is dropped. The bound i + 3 keeps raw[i + 2] inside the palette.
                for (size_t i = 0; i + 3 <= raw.size(); i += entry) rgb.insert(rgb.end(), {raw[i + 2], raw[i + 1], raw[i]});
            } else if (c.format == LUM_FORMAT_TGA && (info.compression_param.value & 0xFF) == 0) {
                // A low byte of 0 in compression_param.value goes with blue-first entries of three
                // bytes; with other values the palette is compared as RGB already.
                for (size_t i = 0; i + 3 <= raw.size(); i += 3) rgb.insert(rgb.end(), {raw[i + 2], raw[i + 1], raw[i]});
            } else {
                rgb = raw;
            }
            // Pillow may keep fewer entries than the file holds.
            const size_t n = std::min(rgb.size(), o.palette.size());
            // Comparing no bytes would succeed, so an empty palette has to fail on its own.
            EXPECT_GT(n, 0u);
            EXPECT_TRUE(std::equal(rgb.begin(), rgb.begin() + n, o.palette.begin()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, ReaderOracle, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<made_file> &i) {
                             std::string n = i.param.name;
                             // gtest takes only letters, digits and underscores here, and each
                             // name once: nb_rle.tga becomes nb_rle_tga. File names that differ
                             // only in a replaced character would clash. The cast is there because
                             // isalnum is undefined for a negative char.
                             for (char &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace
}  // namespace raster_test
