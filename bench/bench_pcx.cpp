// PCX encoding, lum against Pillow's encoder and ImageMagick's, side by side:
// an 8-bit 4000 x 4000 palette image and a 1-bit 5000 x 7000 scanned page.
//
//   lum_bench_pcx [--reps N]
//
// lum: lumcreat, lumputi and lumwrite in blocks of 250 rows, lumclose, in
// this process. Pillow: Image.save(path, "PCX") timed inside one Python
// process (decoding nothing: the image is made from the same raw bytes).
// ImageMagick: one whole convert process from the raw bytes. Each figure is
// the median of N runs; bytes per second count the raw pixel bytes encoded.
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lum.h"

#include "bench_common.h"

namespace {

// Does not return, so callers carry on after a check without an error path of their own.
[[noreturn]] void die(const std::string &why) {
    std::fprintf(stderr, "lum_bench_pcx: %s\n", why.c_str());
    std::exit(1);
}

// Sorts its own copy, leaving the caller's run order alone. An even count gives the upper of the
// two middle values: four runs pick index 2. The list must not be empty, which main ensures by
// keeping reps at 1 or more.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds of each run recorded for the report (in ms, as the others).
void record_seconds(const std::string &what, const std::string &who, std::vector<double> s) {
    for (double &v : s) v *= 1000;
    std::sort(s.begin(), s.end());
    lum_bench::record(what, who, s);
}

// Times one call on the steady clock, so a change of the system time during a run cannot distort
// the figure.
double seconds_of(const std::function<void()> &f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One test image. An empty palette marks the 1-bit case, and lum_encode then passes no colour map.
struct picture {
    const char *name;
    uint32_t width, height, bits;
    std::vector<uint8_t> rows;  // packed as the PCX writer takes them
    std::vector<uint8_t> palette;
};

// A photograph-like 8-bit page: smooth gradients with grain, so runs are
// short and bytes with both top bits set are common.
picture photo() {
    picture p{"8-bit 4000x4000", 4000, 4000, 8, {}, std::vector<uint8_t>(768)};
    p.rows.resize(size_t(p.width) * p.height);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < p.height; y++)
        for (uint32_t x = 0; x < p.width; x++) {
            // The fixed seed and the wrapping 32-bit arithmetic give the same pixels on every run,
            // so figures from different runs compare the same image.
            seed = seed * 1103515245u + 12345u;
            const uint32_t grain = (seed >> 16) % 5 == 0 ? (seed >> 20) % 3 : 0;
            // The sum can pass 255 and wraps: at x = 3999, y = 3999 without grain it is 249 + 173
            // = 422, stored as 166.
            p.rows[size_t(y) * p.width + x] = uint8_t((x / 16 + y / 23 + grain) & 0xFF);
        }
    // A grey ramp: entry i has red, green and blue all equal to i, so each index shows as its own
    // grey level.
    for (int i = 0; i < 256; i++) p.palette[3 * i] = p.palette[3 * i + 1] = p.palette[3 * i + 2] = uint8_t(i);
    return p;
}

// A scanned letter page at 600 dpi: white paper (bits set), lines of text
// as dense short black marks, margins, a few speckles.
picture scan() {
    picture p{"1-bit 5000x7000", 5000, 7000, 1, {}, {}};
    // Rounds up to whole bytes; 5000 pixels take exactly 625, so these rows have no padding bits.
    const uint32_t bpl = (p.width + 7) / 8;
    p.rows.assign(size_t(bpl) * p.height, 0xFF);
    uint32_t seed = 777;
    for (uint32_t y = 400; y < p.height - 400; y++) {
        const uint32_t line = (y - 400) % 90;
        if (line >= 50) continue;
        for (uint32_t x = 350; x < p.width - 350; x++) {
            seed = seed * 1103515245u + 12345u;
            // Ink may fall in 14 of every 35 columns, a band that shifts by 7 columns every 5
            // rows; the random test then drops about a quarter of those pixels, which breaks up
            // the runs.
            const bool ink = ((x / 7 + line / 5) % 5 < 2) && ((seed >> 16) % 4 != 0);
            // The leftmost pixel is the top bit. For x = 350 this clears mask 0x02 in byte 43 of
            // the row.
            if (ink) p.rows[size_t(y) * bpl + x / 8] &= uint8_t(~(0x80 >> (x % 8)));
        }
    }
    return p;
}

// Writes one whole file and returns its size. The calls must keep this order: create, describe the
// page, write the rows from top to bottom, close. Removing the old file and reading the new size
// fall inside the time main measures.
uint64_t lum_encode(const picture &p, const std::string &path) {
    std::filesystem::remove(path);
    int32_t format = LUM_FORMAT_PCX;
    const int d = lumcreat(path.c_str(), &format);
    if (d <= 0) die("lumcreat " + path);
    image_info info{};
    info.width = p.width;
    info.height = p.height;
    info.bits_per_sample[0] = p.bits;
    info.samples_per_pixel = 1;
    info.compression = LUM_COMP_NONE;
    // A writable copy, because p is const and the colour map field takes a non-const pointer. It
    // has to outlive the lumputi call. The length is given in bytes (768), although the pointer
    // type is 16-bit.
    std::vector<uint8_t> palette = p.palette;
    if (!palette.empty()) {
        info.colour.palette.colormap_buf = reinterpret_cast<uint16_t *>(palette.data());
        info.colour.palette.colormap_bytes = uint32_t(palette.size());
    }
    if (lumputi(d, 1, &info, nullptr) != 0) die("lumputi");
    // The row length is taken from info after lumputi. It also steps through p.rows, so it has to
    // match how the picture was packed: 4000 bytes for the photo, 625 for the scan.
    const uint32_t bpl = info.aux_flags & 0xFFFF;
    constexpr uint32_t kBlock = 250;
    for (uint32_t y = 0; y < p.height; y += kBlock) {
        const uint32_t rows = std::min(kBlock, p.height - y);
        // The last argument is true only for the block that reaches the bottom row; for 4000 rows
        // that is the 16th block, starting at y = 3750.
        if (lumwrite(d, p.rows.data() + size_t(y) * bpl, rows * bpl, 1, y + rows == p.height) < 0) die("lumwrite");
    }
    if (lumclose(d) != 0) die("lumclose");
    return std::filesystem::file_size(path);
}

// Goes through the shell, so commands may use quotes and redirection. Gives the exit status, or -1
// if the command did not exit normally.
int run(const std::string &cmd) {
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char **argv) {
    int reps = 5;
    for (int i = 1; i < argc; ++i) {
        // A value of 0 or one that is not a number becomes 1.
        if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
        else die("usage: lum_bench_pcx [--reps N]");
    }
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lum-bench-pcx-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated
    // buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) die("mkdtemp: " + std::string(std::strerror(errno)));
    const std::string dir = buf.data();
    // A tool that is not found only loses its rows in the table; the benchmark still runs.
    const bool have_pillow = run("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
    const bool have_magick = run("test -x /usr/bin/convert") == 0;

    std::printf("%-16s %-12s %10s %12s %12s %8s\n", "image", "encoder", "seconds", "MB/s", "output", "vs lum");
    for (const picture &p : {photo(), scan()}) {
        const std::string raw = dir + "/in.raw";
        // The temporary stream closes at the end of this statement, so the raw file is complete
        // before another process opens it.
        std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char *>(p.rows.data()), std::streamsize(p.rows.size()));
        const double mb = double(p.rows.size()) / 1e6;

        std::vector<double> t;
        uint64_t size = 0;
        for (int r = 0; r < reps; r++) t.push_back(seconds_of([&] { size = lum_encode(p, dir + "/lum.pcx"); }));
        const double lum_s = median(t);
        const std::string what = std::string("pcx|") + p.name + "|-|-";
        record_seconds(what, "lum", t);
        std::printf("%-16s %-12s %10.4f %12.1f %12llu %8s\n", p.name, "lum", lum_s, mb / lum_s,
                    static_cast<unsigned long long>(size), "1.00");

        if (have_pillow) {
            const std::string mode = p.bits == 1 ? "1" : "L";
            const std::string script = dir + "/pil.py";
            // The script prints the median and file size on one line and all sorted times on the
            // next. It picks index len // 2, as median() does, and the palette conversion stays
            // outside the timed save.
            std::ofstream(script) << "import sys, time, os\nfrom PIL import Image\n"
                                  << "data = open(sys.argv[1], 'rb').read()\n"
                                  << "im = Image.frombytes('" << mode << "', (" << p.width << ", " << p.height << "), data)\n"
                                  << (p.bits == 8 ? "im = im.convert('P')\nim.putpalette(bytes(sum(([i, i, i] for i in range(256)), [])))\n" : "")
                                  << "times = []\n"
                                  << "for r in range(" << reps << "):\n"
                                  << "    t = time.perf_counter(); im.save(sys.argv[2], 'PCX'); times.append(time.perf_counter() - t)\n"
                                  << "times.sort()\nprint(times[len(times) // 2], os.path.getsize(sys.argv[2]))\n"
                                  << "print(*times)\n";
            if (run("/usr/bin/python3 '" + script + "' '" + raw + "' '" + dir + "/pil.pcx' > '" + dir + "/pil.out'") != 0)
                die("Pillow run failed");
            double s = 0;
            unsigned long long bytes = 0;
            const std::string out = slurp(dir + "/pil.out");
            std::sscanf(out.c_str(), "%lf %llu", &s, &bytes);
            std::vector<double> runs;
            const char *at = std::strchr(out.c_str(), '\n');
            // Starts at the newline after the first line, which strtod skips as white space, and
            // stops when no further number can be read.
            for (char *end = nullptr; at; at = end) {
                const double v = std::strtod(at, &end);
                if (end == at) break;
                runs.push_back(v);
            }
            record_seconds(what, "Pillow", runs);
            std::printf("%-16s %-12s %10.4f %12.1f %12llu %8.2f\n", p.name, "Pillow", s, mb / s, bytes, s / lum_s);
        }
        if (have_magick) {
            const std::string in = p.bits == 1 ? "mono:" : "gray:";
            const std::string cmd = "/usr/bin/convert -size " + std::to_string(p.width) + "x" + std::to_string(p.height) +
                                    " -depth " + std::to_string(p.bits) + " " + in + "'" + raw + "' " +
                                    (p.bits == 1 ? "-negate " : "-type Palette ") + "PCX:'" + dir + "/im.pcx'";
            // The lum times were recorded above; without clearing, they would mix into this
            // median.
            t.clear();
            for (int r = 0; r < reps; r++)
                t.push_back(seconds_of([&] {
                    if (run(cmd) != 0) die("convert failed");
                }));
            const double s = median(t);
            record_seconds(what, "ImageMagick", t);
            std::printf("%-16s %-12s %10.4f %12.1f %12llu %8.2f\n", p.name, "ImageMagick", s, mb / s,
                        static_cast<unsigned long long>(std::filesystem::file_size(dir + "/im.pcx")), s / lum_s);
        }
    }
    std::filesystem::remove_all(dir);
    std::printf("(lum and Pillow: encoder in process; ImageMagick: whole convert process, raw input read)\n");
    return 0;
}
