/*
 * Runs shell commands and outside image programs for the tests and turns what they write into RGB
 * pixels to compare. A decode takes three steps: a command is built for the chosen program, run in
 * the scratch directory, and its PNM output file parsed. The script and the decoded image have
 * fixed names there, so each run replaces the last one's and two runs must not share a directory
 * at once. Stored page data is instead read straight through the library.
 */
#include "formats/raster_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace raster_test {

std::string run_in(const std::string &dir, const std::string &command, bool &ok) {
    const std::string script = dir + "/.cmd.sh";
    // A script file spares the command, which may itself hold single quotes, another level of
    // quoting. The temporary stream closes at the end of this statement, so the shell finds the
    // script complete.
    std::ofstream(script) << "set -e\nPATH=/usr/bin:/bin\nexport PATH\ncd '" << dir << "'\n" << command << "\n";
    const std::string full = "timeout 120 /bin/sh '" + script + "' 2>&1";
    ok = false;
    FILE *p = popen(full.c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ok = pclose(p) == 0;
    return out;
}

bool have(const std::string &tool) {
    static std::map<std::string, bool> known;
    auto it = known.find(tool);
    if (it != known.end()) return it->second;
    bool present;
    if (tool == "pillow")
        present = std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
    else
        present = access(tool.c_str(), X_OK) == 0;
    known[tool] = present;
    return present;
}

namespace {

// The next header number of a PNM file, skipping blanks and comments.
bool pnm_number(const bytes &f, size_t &i, uint32_t &v) {
    while (i < f.size()) {
        if (f[i] == '#') {
            while (i < f.size() && f[i] != '\n') i++;
        } else if (f[i] == ' ' || f[i] == '\t' || f[i] == '\n' || f[i] == '\r') {
            i++;
        } else {
            break;
        }
    }
    if (i >= f.size() || f[i] < '0' || f[i] > '9') return false;
    v = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') v = v * 10 + (f[i++] - '0');
    return true;
}

}  // namespace

// out is sized before the pixel data is checked, so its contents count only when this returns
// true.
bool parse_pnm(const bytes &f, rgb_image *out) {
    if (f.size() < 3 || f[0] != 'P') return false;
    const char kind = char(f[1]);
    size_t i = 2;
    // A P4 header has no maxval, so it keeps 1 and passes the range check below.
    uint32_t w, h, maxval = 1;
    if (!pnm_number(f, i, w) || !pnm_number(f, i, h)) return false;
    if (kind != '4' && !pnm_number(f, i, maxval)) return false;
    i++;  // the single blank after the header
    out->width = w;
    out->height = h;
    out->rgb.assign(size_t(w) * h * 3, 0);
    if (maxval > 255) return false;
    // With maxval 15 a sample of 7 becomes 7 * 255 / 15 = 119.
    auto scale = [maxval](uint32_t v) { return uint8_t(maxval == 255 ? v : v * 255 / maxval); };
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
            uint8_t *p = &out->rgb[(size_t(y) * w + x) * 3];
            if (kind == '4') {
                // Bitmap rows are padded to whole bytes: a width of 203 takes 26. Pixel 10 is then
                // bit 0x20 of the row's second byte, and a set bit is black.
                size_t at = i + size_t(y) * ((w + 7) / 8) + x / 8;
                if (at >= f.size()) return false;
                uint8_t v = (f[at] & (0x80 >> (x % 8))) ? 0 : 255;
                p[0] = p[1] = p[2] = v;
            } else if (kind == '5') {
                size_t at = i + size_t(y) * w + x;
                if (at >= f.size()) return false;
                p[0] = p[1] = p[2] = scale(f[at]);
            } else if (kind == '6') {
                size_t at = i + (size_t(y) * w + x) * 3;
                if (at + 2 >= f.size()) return false;
                p[0] = scale(f[at]);
                p[1] = scale(f[at + 1]);
                p[2] = scale(f[at + 2]);
            } else {
                return false;
            }
        }
    }
    return true;
}

const char *decoder_name(decoder d) {
    switch (d) {
    case decoder::pillow: return "Pillow";
    case decoder::imagemagick: return "ImageMagick";
    case decoder::netpbm: return "netpbm";
    }
    return "?";
}

std::string decode(decoder d, const std::string &dir, const std::string &path, uint32_t page, rgb_image *out) {
    const std::string ppm = dir + "/.decoded.ppm";
    std::string cmd;
    switch (d) {
    case decoder::pillow:
        cmd = "/usr/bin/python3 -c 'import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
              "im.seek(int(sys.argv[2]))\nim.convert(\"RGB\").save(sys.argv[3], \"PPM\")' '" +
              path + "' " + std::to_string(page) + " '" + ppm + "'";
        break;
    case decoder::imagemagick:
        // page counts from 0 here, unlike the page numbers the library's calls take.
        cmd = "convert '" + path + "[" + std::to_string(page) + "]' -depth 8 ppm:'" + ppm + "'";
        break;
    case decoder::netpbm: {
        const std::string p = path;
        const bool bmp = p.size() > 4 && p.substr(p.size() - 4) == ".bmp";
        if (page != 0) return "netpbm reads no DCX pages";
        // ppmtoppm makes a PPM of whichever PNM kind the first program writes.
        cmd = std::string(bmp ? "bmptopnm" : "pcxtoppm") + " '" + path + "' | ppmtoppm > '" + ppm + "'";
        break;
    }
    }
    bool ok = false;
    std::string log = run_in(dir, cmd, ok);
    if (!ok) return cmd + ": " + log;
    std::ifstream in(ppm, std::ios::binary);
    bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!parse_pnm(file, out)) return cmd + ": output is not a PNM file";
    return {};
}

// With total 9000 and chunk 4096, full reads ask for 4096, 4096 and 808 bytes, at offsets 0, 4096
// and 8192.
bytes read_stored(int d, uint16_t page, uint32_t total, uint32_t chunk) {
    bytes out;
    while (out.size() < total) {
        uint32_t want = total - uint32_t(out.size());
        if (want > chunk) want = chunk;
        bytes buf(want);
        int32_t remaining = 0;
        int32_t got = lumread(d, buf.data(), uint32_t(out.size()), want, &remaining, page);
        // A short read is fine, as the loop asks for the rest; zero or less must end it, or it
        // might never finish.
        if (got <= 0) {
            ADD_FAILURE() << "lumread at " << out.size() << " gave " << got << " errno " << errno;
            break;
        }
        out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
    return out;
}

}  // namespace raster_test
