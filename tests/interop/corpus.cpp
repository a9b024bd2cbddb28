/*
 * Turns a table of shell recipes into image files on demand, and wraps the library's descriptors
 * for the tests that open those files. A request for a name looks up its recipe, probes the tools
 * it needs, makes its input files by the same route, then runs the command as a script in a
 * temporary directory. The outcome, good or bad, is remembered for the rest of the run, so a
 * source shared by many recipes is made once. The directory appears on first use and goes when the
 * program ends, so returned paths are of no use after that.
 */
#include "interop/corpus.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include <unistd.h>

namespace interop {
namespace {

// A corpus file: the tools it runs, the corpus files it reads, and the shell
// command (run in the corpus directory) that writes it.
struct Recipe {
    // Serves as both the lookup key and the output file name: make checks for a file of exactly
    // this name after the command ran, so the command must write it.
    const char *name;
    // Full paths tested for execute permission, or kPil. The first absent one in this order is the
    // one reported.
    std::vector<const char *> tools;
    // Each entry must itself be a recipe name, and the chain must not loop back: a result is
    // recorded only once its inputs are done, so a cycle would recurse without end.
    std::vector<const char *> inputs;
    // Runs under set -e, so a failing line stops a command of several lines. In a pipeline the
    // shell sees only the last program's status.
    const char *command;
};

// A marker, not a path: tool_present compares against this text to pick the Pillow probe, and the
// same text is shown when Pillow is missing.
constexpr const char *kPil = "Pillow (/usr/bin/python3)";

// The body is pasted between single quotes for the shell, so it must be a string literal without
// single quotes of its own; Python strings inside it use escaped double quotes.
#define PIL_CMD(body) "/usr/bin/python3 -c 'from PIL import Image; " body "'"

// Every image comes from tools; none is checked in. Multi-page sources carry
// their page in their pixels (different texts, different sizes), so a page
// read in the wrong order shows in its dimensions.
const std::vector<Recipe> &recipes() {
    // Source sizes and strip heights belong together. gray.pgm has 77 rows, so -rowsperstrip 26
    // gives strips of 26, 26 and 25 rows, while tiffcp -r 40 gives 40 and 37; a new source size
    // changes the layout of the files derived from it. The table is built once and never altered,
    // so the pointer make keeps into it stays valid through its recursion.
    static const std::vector<Recipe> all = {
        // netpbm sources
        {"bw.pbm", {"/usr/bin/pbmmake"}, {}, "pbmmake -gray 203 97 > bw.pbm"},
        {"gray.pgm", {"/usr/bin/pgmramp"}, {}, "pgmramp -diagonal 123 77 > gray.pgm"},
        {"rgb.ppm", {"/usr/bin/ppmpat"}, {}, "ppmpat -gingham2 97 61 > rgb.ppm"},
        {"p1.pbm", {"/usr/bin/pbmtext"}, {}, "pbmtext one > p1.pbm"},
        {"p2.pbm", {"/usr/bin/pbmtext"}, {}, "pbmtext page two > p2.pbm"},
        {"p3.pbm", {"/usr/bin/pbmtext"}, {}, "pbmtext the third page > p3.pbm"},
        {"fax.g3", {"/usr/bin/pbmtext", "/usr/bin/pnmpad", "/usr/bin/pbmtog3"}, {},
         "pbmtext fax page | pnmpad -width 1728 | pbmtog3 > fax.g3"},

        // TIFF from netpbm
        {"bw.tif", {"/usr/bin/pnmtotiff"}, {"bw.pbm"}, "pnmtotiff bw.pbm > bw.tif"},
        {"gray.tif", {"/usr/bin/pnmtotiff"}, {"gray.pgm"}, "pnmtotiff -rowsperstrip 26 gray.pgm > gray.tif"},
        // Two strips: both SHORT byte counts are kept inside the entry.
        {"gray_2strips.tif", {"/usr/bin/pnmtotiff"}, {"gray.pgm"}, "pnmtotiff gray.pgm > gray_2strips.tif"},
        {"rgb.tif", {"/usr/bin/pnmtotiff"}, {"rgb.ppm"}, "pnmtotiff -truecolor rgb.ppm > rgb.tif"},
        {"bw128.tif", {"/usr/bin/pbmmake", "/usr/bin/pnmtotiff"}, {},
         "pbmmake -gray 128 50 | pnmtotiff > bw128.tif"},
        {"gray4_white.tif", {"/usr/bin/pnmdepth", "/usr/bin/pnmtotiff"}, {"gray.pgm"},
         "pnmdepth 15 gray.pgm | pnmtotiff -miniswhite -rowsperstrip 20 > gray4_white.tif"},
        {"pal.tif", {"/usr/bin/pnmtotiff"}, {"rgb.ppm"}, "pnmtotiff rgb.ppm > pal.tif"},
        {"p1.tif", {"/usr/bin/pnmtotiff"}, {"p1.pbm"}, "pnmtotiff p1.pbm > p1.tif"},
        {"p2.tif", {"/usr/bin/pnmtotiff"}, {"p2.pbm"}, "pnmtotiff p2.pbm > p2.tif"},
        {"p3.tif", {"/usr/bin/pnmtotiff"}, {"p3.pbm"}, "pnmtotiff p3.pbm > p3.tif"},

        // TIFF from libtiff's tools.
        {"tc_none_ii.tif", {"/usr/bin/tiffcp"}, {"bw.tif"}, "tiffcp -L -c none -r 16 bw.tif tc_none_ii.tif"},
        {"tc_none_mm.tif", {"/usr/bin/tiffcp"}, {"bw.tif"}, "tiffcp -B -c none -r 16 bw.tif tc_none_mm.tif"},
        {"tc_none_2strips_mm.tif", {"/usr/bin/tiffcp"}, {"gray.tif"},
         "tiffcp -B -c none -r 40 gray.tif tc_none_2strips_mm.tif"},
        {"tc_g3.tif", {"/usr/bin/tiffcp"}, {"bw.tif"}, "tiffcp -c g3 -r 32 bw.tif tc_g3.tif"},
        {"tc_g3_2d_mm.tif", {"/usr/bin/tiffcp"}, {"bw.tif"}, "tiffcp -B -c g3:2d bw.tif tc_g3_2d_mm.tif"},
        {"tc_g4.tif", {"/usr/bin/tiffcp"}, {"bw.tif"}, "tiffcp -c g4 -r 16 bw.tif tc_g4.tif"},
        {"tc_g4_lsb.tif", {"/usr/bin/tiffcp"}, {"bw.tif"}, "tiffcp -c g4 -f lsb2msb bw.tif tc_g4_lsb.tif"},
        {"tc_lzw.tif", {"/usr/bin/tiffcp"}, {"gray.tif"}, "tiffcp -c lzw -r 8 gray.tif tc_lzw.tif"},
        {"tc_lzw_pred_mm.tif", {"/usr/bin/tiffcp"}, {"rgb.tif"}, "tiffcp -B -c lzw:2 rgb.tif tc_lzw_pred_mm.tif"},
        {"tc_packbits_mm.tif", {"/usr/bin/tiffcp"}, {"rgb.tif"},
         "tiffcp -B -c packbits -r 5 rgb.tif tc_packbits_mm.tif"},
        {"tc_packbits_pal.tif", {"/usr/bin/tiffcp"}, {"pal.tif"},
         "tiffcp -c packbits -r 9 pal.tif tc_packbits_pal.tif"},
        {"tc_separate.tif", {"/usr/bin/tiffcp"}, {"rgb.tif"}, "tiffcp -p separate -r 10 rgb.tif tc_separate.tif"},
        {"tc_separate_lzw_mm.tif", {"/usr/bin/tiffcp"}, {"rgb.tif"},
         "tiffcp -B -p separate -c lzw -r 25 rgb.tif tc_separate_lzw_mm.tif"},
        {"tc_multi.tif", {"/usr/bin/tiffcp"}, {"p1.tif", "gray.tif", "rgb.tif", "pal.tif"},
         "tiffcp -c lzw -r 7 p1.tif gray.tif rgb.tif pal.tif tc_multi.tif"},
        {"tc_multi_g4_mm.tif", {"/usr/bin/tiffcp"}, {"p1.tif", "p2.tif", "p3.tif"},
         "tiffcp -B -c g4 p1.tif p2.tif p3.tif tc_multi_g4_mm.tif"},
        {"tc_orient.tif", {"/usr/bin/tiffcp", "/usr/bin/tiffset"}, {"p1.tif"},
         "tiffcp p1.tif p1.tif p1.tif p1.tif p1.tif p1.tif p1.tif p1.tif tc_orient.tif\n"
         "for k in 0 1 2 3 4 5 6 7; do tiffset -d $k -s 274 $((k + 1)) tc_orient.tif || exit 1; done"},
        {"tc_res_cm.tif", {"/usr/bin/tiffset"}, {"tc_g4.tif"},
         "cp tc_g4.tif tc_res_cm.tif && tiffset -s 282 300.5 tc_res_cm.tif && "
         "tiffset -s 283 77.25 tc_res_cm.tif && tiffset -s 296 3 tc_res_cm.tif"},
        {"tc_tiled_g4.tif", {"/usr/bin/tiffcp"}, {"bw128.tif"},
         "tiffcp -c g4 -t -w 128 -l 16 bw128.tif tc_tiled_g4.tif"},
        {"tc_tiled_narrow.tif", {"/usr/bin/tiffcp"}, {"rgb.tif"},
         "tiffcp -c packbits -t -w 32 -l 16 rgb.tif tc_tiled_narrow.tif"},
        {"tc_jpeg.tif", {"/usr/bin/tiffcp"}, {"rgb.tif"}, "tiffcp -c jpeg -r 16 rgb.tif tc_jpeg.tif"},
        {"tc_zip.tif", {"/usr/bin/tiffcp"}, {"gray.tif"}, "tiffcp -c zip gray.tif tc_zip.tif"},
        {"tc_reduced.tif", {"/usr/bin/tiffcp", "/usr/bin/tiffset"}, {"bw.tif"},
         "tiffcp -c g4 bw.tif tc_reduced.tif && tiffset -s 254 1 tc_reduced.tif"},
        {"fax_g3.tif", {"/usr/bin/fax2tiff"}, {"fax.g3"}, "fax2tiff -M -r 8 -o fax_g3.tif fax.g3"},
        {"fax_g4.tif", {"/usr/bin/fax2tiff"}, {"fax.g3"}, "fax2tiff -M -8 -o fax_g4.tif fax.g3"},

        // TIFF from ImageMagick
        {"im_rgb_lzw.tif", {"/usr/bin/convert"}, {"rgb.ppm"},
         "convert rgb.ppm -compress lzw -density 300x150 -units PixelsPerInch im_rgb_lzw.tif"},
        {"im_gray.tif", {"/usr/bin/convert"}, {"gray.pgm"}, "convert gray.pgm -compress none im_gray.tif"},
        {"im_pal.tif", {"/usr/bin/convert"}, {"rgb.ppm"},
         "convert rgb.ppm -colors 4 -type Palette -compress RLE im_pal.tif"},
        {"im_g4.tif", {"/usr/bin/convert"}, {"bw.pbm"}, "convert bw.pbm -compress group4 im_g4.tif"},
        {"im_fax_mm.tif", {"/usr/bin/convert"}, {"bw.pbm"},
         "convert bw.pbm -define tiff:endian=msb -compress fax -density 80x40 "
         "-units PixelsPerCentimeter im_fax_mm.tif"},
        {"im_multi.tif", {"/usr/bin/convert"}, {"p1.pbm", "gray.pgm", "rgb.ppm"},
         "convert p1.pbm gray.pgm rgb.ppm -compress lzw im_multi.tif"},
        {"im_jpeg.tif", {"/usr/bin/convert"}, {"rgb.ppm"}, "convert rgb.ppm -compress jpeg im_jpeg.tif"},

        // TIFF from Pillow (its own writer for raw pages, libtiff for the rest)
        {"pil_rgb.tif", {kPil}, {"rgb.ppm"},
         PIL_CMD("Image.open(\"rgb.ppm\").save(\"pil_rgb.tif\", dpi=(72.5, 96))")},
        {"pil_gray_lzw.tif", {kPil}, {"gray.pgm"},
         PIL_CMD("Image.open(\"gray.pgm\").save(\"pil_gray_lzw.tif\", compression=\"tiff_lzw\")")},
        {"pil_pal_pb.tif", {kPil}, {"rgb.ppm"},
         PIL_CMD("Image.open(\"rgb.ppm\").quantize(8).save(\"pil_pal_pb.tif\", compression=\"packbits\")")},
        {"pil_ccitt.tif", {kPil}, {"bw.pbm"},
         PIL_CMD("Image.open(\"bw.pbm\").save(\"pil_ccitt.tif\", compression=\"tiff_ccitt\")")},
        {"pil_g3.tif", {kPil}, {"bw.pbm"},
         PIL_CMD("Image.open(\"bw.pbm\").save(\"pil_g3.tif\", compression=\"group3\")")},
        {"pil_g4.tif", {kPil}, {"bw.pbm"},
         PIL_CMD("Image.open(\"bw.pbm\").save(\"pil_g4.tif\", compression=\"group4\")")},
        {"pil_multi.tif", {kPil}, {"rgb.ppm", "gray.pgm", "p2.pbm"},
         PIL_CMD("o = Image.open; o(\"rgb.ppm\").save(\"pil_multi.tif\", save_all=True, "
                 "append_images=[o(\"gray.pgm\"), o(\"p2.pbm\"), o(\"rgb.ppm\").quantize(4)])")},

        // Pages of every compression, tiles, samples and tags to carry whole
        {"cx_rgb8.tif", {"/usr/bin/convert"}, {"rgb.ppm"}, "convert rgb.ppm -depth 8 -compress none cx_rgb8.tif"},
        {"cx_im_zip.tif", {"/usr/bin/convert"}, {"rgb.ppm"}, "convert rgb.ppm -depth 8 -compress zip cx_im_zip.tif"},
        {"cx_im_icc.tif", {"/usr/bin/convert", kPil}, {"rgb.ppm"},
         "/usr/bin/python3 -c 'import struct; h = bytearray(132); struct.pack_into(\">I\", h, 0, 132); "
         "h[12:24] = b\"mntrRGB XYZ \"; h[36:40] = b\"acsp\"; open(\"cx.icc\", \"wb\").write(h)' && "
         "convert rgb.ppm -depth 8 -profile cx.icc -compress lzw cx_im_icc.tif"},
        {"cx_tc_lzma.tif", {"/usr/bin/tiffcp"}, {"cx_rgb8.tif"}, "tiffcp -c lzma -r 16 cx_rgb8.tif cx_tc_lzma.tif"},
        {"cx_tc_zstd_mm.tif", {"/usr/bin/tiffcp"}, {"cx_rgb8.tif"}, "tiffcp -B -c zstd cx_rgb8.tif cx_tc_zstd_mm.tif"},
        {"cx_tc_webp.tif", {"/usr/bin/tiffcp"}, {"cx_rgb8.tif"}, "tiffcp -c webp cx_rgb8.tif cx_tc_webp.tif"},
        {"cx_tiled.tif", {"/usr/bin/tiffcp"}, {"cx_rgb8.tif"},
         "tiffcp -c zip -t -w 32 -l 32 cx_rgb8.tif cx_tiled.tif"},
        {"cx_many_tags.tif", {kPil}, {"gray.pgm"},
         PIL_CMD("from PIL import TiffImagePlugin as T; d = T.ImageFileDirectory_v2(); "
                 "[d.__setitem__(65100 + i, i * 1000 + 7) for i in range(70)]; "
                 "Image.open(\"gray.pgm\").save(\"cx_many_tags.tif\", tiffinfo=d)")},
        {"cx_tiled_raw.tif", {"/usr/bin/tiffcp"}, {"cx_rgb8.tif"},
         "tiffcp -c none -t -w 32 -l 32 cx_rgb8.tif cx_tiled_raw.tif"},
        {"cx_exif.tif", {"/usr/bin/exiftool"}, {"cx_rgb8.tif"},
         "cp cx_rgb8.tif cx_exif.tif && exiftool -q -overwrite_original -XMP-dc:Title='Case 42' "
         "-IPTC:Keywords=box -EXIF:DateTimeOriginal='2020:01:02 03:04:05' -GPSLatitude=12.5 -GPSLatitudeRef=N "
         "-GPSLongitude=3.25 -GPSLongitudeRef=E -Artist='A. Person' -DateTime='2021:02:03 04:05:06' cx_exif.tif"},
        {"cx_gray_alpha.tif", {"/usr/bin/convert"}, {"gray.pgm"},
         "convert gray.pgm -alpha set -compress zip cx_gray_alpha.tif"},
        {"cx_rgba.tif", {"/usr/bin/convert"}, {"rgb.ppm"}, "convert rgb.ppm -depth 8 -alpha set -compress lzw cx_rgba.tif"},
        {"cx_s16.tif", {"/usr/bin/convert"}, {"gray.pgm"},
         "convert gray.pgm -depth 16 -define quantum:format=signed -compress zip cx_s16.tif"},
        {"cx_f32.tif", {"/usr/bin/convert"}, {"gray.pgm"},
         "convert gray.pgm -depth 32 -define quantum:format=floating-point -compress zip cx_f32.tif"},
        {"cx_private.tif", {kPil}, {"rgb.ppm"},
         PIL_CMD("from PIL import TiffImagePlugin as T; d = T.ImageFileDirectory_v2(); "
                 "d[65000] = \"private text\"; d.tagtype[65000] = 2; d[65001] = (1, 2, 3); d.tagtype[65001] = 3; "
                 "Image.open(\"rgb.ppm\").save(\"cx_private.tif\", tiffinfo=d)")},

        // Other formats
        {"nb.gif", {"/usr/bin/ppmtogif"}, {"rgb.ppm"}, "ppmtogif rgb.ppm > nb.gif"},
        {"nb.pcx", {"/usr/bin/ppmtopcx"}, {"rgb.ppm"}, "ppmtopcx rgb.ppm > nb.pcx"},
        {"nb_bw.pcx", {"/usr/bin/ppmtopcx"}, {"bw.pbm"}, "ppmtopcx bw.pbm > nb_bw.pcx"},
        {"nb.bmp", {"/usr/bin/ppmtobmp"}, {"rgb.ppm"}, "ppmtobmp rgb.ppm > nb.bmp"},
        {"nb.jpg", {"/usr/bin/pnmtojpeg"}, {"rgb.ppm"}, "pnmtojpeg rgb.ppm > nb.jpg"},
        {"nb.tga", {"/usr/bin/ppmtotga"}, {"rgb.ppm"}, "ppmtotga rgb.ppm > nb.tga"},
        {"nb_gray.tga", {"/usr/bin/pamtotga"}, {"gray.pgm"}, "pamtotga gray.pgm > nb_gray.tga"},
        {"cj.jpg", {"/usr/bin/cjpeg"}, {"rgb.ppm"}, "cjpeg rgb.ppm > cj.jpg"},
        {"im.gif", {"/usr/bin/convert"}, {"rgb.ppm"}, "convert rgb.ppm im.gif"},
        {"im.pcx", {"/usr/bin/convert"}, {"rgb.ppm"}, "convert rgb.ppm im.pcx"},
        {"im.bmp", {"/usr/bin/convert"}, {"rgb.ppm"}, "convert rgb.ppm im.bmp"},
        {"im3.bmp", {"/usr/bin/convert"}, {"rgb.ppm"}, "convert rgb.ppm BMP3:im3.bmp"},
        {"im.jpg", {"/usr/bin/convert"}, {"rgb.ppm"}, "convert rgb.ppm im.jpg"},
        {"im.tga", {"/usr/bin/convert"}, {"rgb.ppm"}, "convert rgb.ppm im.tga"},
        {"im_rle.tga", {"/usr/bin/convert"}, {"rgb.ppm"}, "convert rgb.ppm -compress RLE im_rle.tga"},
        {"im.dcx", {"/usr/bin/convert"}, {"p1.pbm", "gray.pgm", "rgb.ppm"},
         "convert p1.pbm gray.pgm rgb.ppm im.dcx"},
        {"im.png", {"/usr/bin/convert"}, {"rgb.ppm"}, "convert rgb.ppm im.png"},
        {"pil.gif", {kPil}, {"rgb.ppm"}, PIL_CMD("Image.open(\"rgb.ppm\").save(\"pil.gif\")")},
        {"pil.bmp", {kPil}, {"rgb.ppm"}, PIL_CMD("Image.open(\"rgb.ppm\").save(\"pil.bmp\")")},
        {"pil.pcx", {kPil}, {"rgb.ppm"}, PIL_CMD("Image.open(\"rgb.ppm\").save(\"pil.pcx\")")},
        {"pil.jpg", {kPil}, {"rgb.ppm"}, PIL_CMD("Image.open(\"rgb.ppm\").save(\"pil.jpg\")")},
        {"pil.tga", {kPil}, {"rgb.ppm"}, PIL_CMD("Image.open(\"rgb.ppm\").save(\"pil.tga\")")},
        {"pil_rle.tga", {kPil}, {"gray.pgm"},
         PIL_CMD("Image.open(\"gray.pgm\").save(\"pil_rle.tga\", compression=\"tga_rle\")")},
        {"pil.png", {kPil}, {"rgb.ppm"}, PIL_CMD("Image.open(\"rgb.ppm\").save(\"pil.png\")")},
        {"pil.ppm", {kPil}, {"gray.pgm"}, PIL_CMD("Image.open(\"gray.pgm\").convert(\"RGB\").save(\"pil.ppm\")")},
    };
    return all;
}

bool tool_present(const std::string &tool) {
    // Has no lock of its own: make is the only caller and holds its mutex while it asks.
    static std::map<std::string, bool> known;
    auto it = known.find(tool);
    if (it != known.end())
        return it->second;
    bool present;
    // Pillow needs two answers: that the interpreter can run, and that it can import PIL. The &&
    // spares starting a shell when there is no interpreter, and the redirection keeps a Python
    // traceback out of the test output.
    if (tool == kPil)
        present = access("/usr/bin/python3", X_OK) == 0 &&
                  std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
    else
        present = access(tool.c_str(), X_OK) == 0;
    // Absence is remembered too, so a tool installed during the run is not noticed.
    known[tool] = present;
    return present;
}

// The private directory of this run, removed when the program ends.
class CorpusDir {
public:
    // An empty path_ means the directory does not exist yet, so each call after a failed attempt
    // tries again and records another test failure.
    const std::string &path() {
        if (path_.empty()) {
            const char *base = std::getenv("TMPDIR");
            // A TMPDIR that is set but empty counts as unset; otherwise the template would start
            // at the root directory. With TMPDIR=/var/tmp it becomes /var/tmp/lum-interop-XXXXXX.
            std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lum-interop-XXXXXX";
            // mkdtemp overwrites the six X characters in place, so it needs a writable, terminated
            // copy.
            std::vector<char> buf(tmpl.begin(), tmpl.end());
            buf.push_back('\0');
            if (mkdtemp(buf.data()) == nullptr) {
                // ADD_FAILURE does not leave the function. The empty path returned next is what
                // make turns into "no corpus directory".
                ADD_FAILURE() << "mkdtemp " << tmpl << ": " << std::strerror(errno);
                return path_;
            }
            // Set only after mkdtemp succeeded, so the destructor removes nothing but a directory
            // this object created.
            path_ = buf.data();
        }
        return path_;
    }
    ~CorpusDir() {
        if (!path_.empty()) {
            // The error_code overload keeps a failed removal from throwing out of a destructor at
            // program exit.
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }

private:
    std::string path_;
};

CorpusDir &corpus_dir() {
    // Constructed on the first call and destroyed at normal program exit, which is what triggers
    // the removal.
    static CorpusDir dir;
    return dir;
}

// A file that cannot be opened gives an empty string, the same as an empty file. For make's log
// that just means no extra text in the message.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// Only the exact text "true" counts. With CI=1, or CI unset, INTEROP_MAKE skips on a missing tool
// rather than failing.
bool in_ci() {
    const char *ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

// An unreadable file comes back as an empty vector, so a caller that needs content has to check
// the size.
std::vector<uint8_t> read_file(const std::string &path) {
    const std::string s = slurp(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Runs with the program's own PATH and no time limit, unlike the scripts make writes. Standard
// error is not captured and goes wherever the test program's own goes.
std::string run_capture(const std::string &command, bool &ok) {
    const std::string full = "cd '" + corpus_dir().path() + "' && " + command;
    // Cleared before popen, so the early return below also reports failure.
    ok = false;
    FILE *p = popen(full.c_str(), "r");
    if (!p)
        return {};
    std::string out;
    char buf[4096];
    size_t n;
    // Reads up to end of file before pclose, which would otherwise cut off a command still
    // writing. Appending by count keeps zero bytes in the output.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // The status is zero only for a normal exit with code 0; a signal, a non-zero exit or an error
    // from pclose itself all leave ok false.
    ok = pclose(p) == 0;
    return out;
}

// At most one field of the result is set in the end: path on success, missing for an absent tool,
// failure for anything else. INTEROP_MAKE relies on this when it chooses between skipping and
// failing.
Made make(const std::string &name) {
    // Recursive because make calls itself for each input while still holding the lock; a plain
    // mutex must not be locked twice by one thread.
    static std::recursive_mutex lock;
    // Keeps failures as well as successes, so a command that fails or times out costs its time
    // once, not once for each test that wants the file.
    static std::map<std::string, Made> done;
    // Held through the whole build, so two threads can't write the same file, and files are made
    // one at a time.
    std::lock_guard<std::recursive_mutex> hold(lock);
    auto it = done.find(name);
    if (it != done.end())
        return it->second;

    Made made;
    // The search runs to the end of the table, so with two recipes of one name the later would
    // win.
    const Recipe *recipe = nullptr;
    for (const Recipe &r : recipes())
        if (name == r.name)
            recipe = &r;
    // Asking for the path creates the directory, so it must exist before any script or log is
    // written.
    const std::string &dir = corpus_dir().path();
    if (!recipe) {
        made.failure = "no recipe for " + name;
    } else if (dir.empty()) {
        made.failure = "no corpus directory";
    } else {
        // Stops probing at the first absent tool, and the tests on missing below then keep the
        // inputs and the command from running.
        for (const char *tool : recipe->tools)
            if (made.missing.empty() && !tool_present(tool))
                made.missing = tool;
        // The test at the top ends the loop after the first input that could not be made, and
        // skips it altogether when one of this recipe's own tools is absent.
        for (const char *input : recipe->inputs) {
            if (!made.missing.empty() || !made.failure.empty())
                break;
            // For tc_multi.tif this makes four TIFFs, which in turn need p1.pbm, gray.pgm and
            // rgb.ppm; rgb.tif and pal.tif share rgb.ppm, so the second request finds it in done.
            // If pbmtext is absent, its path travels up from p1.pbm through p1.tif and is reported
            // for tc_multi.tif.
            const Made in = make(input);
            made.missing = in.missing;
            made.failure = in.failure;
        }
        if (made.missing.empty() && made.failure.empty()) {
            // Each command runs from a script with a time limit: a tool that
            // chokes on its input must not hang the test program.
            const std::string script = dir + "/" + name + ".sh";
            // Takes both standard output and standard error of the script, to be quoted in the
            // failure message.
            const std::string log = dir + "/" + name + ".log";
            // The tools are the system's own: a PATH with stand-ins first must
            // not change which program makes the file.
            std::ofstream(script) << "set -e\nPATH=/usr/bin:/bin\nexport PATH\ncd '" << dir << "'\n"
                                  << recipe->command << "\n";
            // The temporary stream above closes at its semicolon, so the script is fully written
            // before sh reads it. timeout itself is looked up in the program's own PATH, as the
            // script's PATH is not yet in force.
            const std::string cmd = "timeout 60 /bin/sh '" + script + "' >'" + log + "' 2>&1";
            // This is a wait status, not an exit code: a command that exits with 1 shows as 256 in
            // the message, and one stopped by the time limit, where timeout exits with 124, as
            // 31744.
            const int rc = std::system(cmd.c_str());
            const std::string out = dir + "/" + name;
            std::error_code ec;
            // A zero status is not enough: a shell redirection creates the file before the tool
            // writes, and a failure early in a pipeline goes unseen. For a file that does not
            // exist file_size returns its maximum value, not 0, so ec has to be tested too, after
            // the call that sets it.
            if (rc != 0 || std::filesystem::file_size(out, ec) == 0 || ec) {
                std::ostringstream msg;
                msg << "making " << name << " failed (status " << rc << "): " << recipe->command << "\n"
                    << slurp(log);
                made.failure = msg.str();
            } else {
                made.path = out;
            }
        }
    }
    // Reached on every outcome, and only after the inputs have stored their own entries.
    done[name] = made;
    return made;
}

// A positive descriptor is success; every other value ends as -1, with the reason kept in err.
LumFile::LumFile(const std::string &path, int32_t mode) {
    // Cleared so that err can't pick up a value left by some earlier call.
    errno = 0;
    d = lumopen(path.c_str(), mode, &format, &pages);
    if (d <= 0) {
        // Saved before lumopts runs, since that call may change errno.
        err = errno;
        // A value below -1 names an error descriptor that still holds a slot, and reading
        // LUM_OPT_ERROR gives it back; plain -1 has none. The code read here is dropped, as err
        // already has the reason.
        if (d < -1) {
            int32_t code = 0;
            lumopts(d, 0, LUM_OPT_ERROR, &code);
        }
        // With -5, say, the slot is released above and d becomes -1, so the spent number can't be
        // used again.
        d = -1;
    }
}

LumFile::~LumFile() {
    // A failed open has nothing left to close. Copying is deleted, so one descriptor is not closed
    // by two objects.
    if (d > 0)
        lumclose(d);
}

} // namespace interop
