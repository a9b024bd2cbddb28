// The peer of `lumtool dump FILE PAGE` as a whole process: libtiff opens the
// file, seeks to the page's directory and copies its raw strips to stdout.
//
//   lum_bench_peer FILE PAGE      (PAGE from 1)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <tiffio.h>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lum_bench_peer FILE PAGE\n");
        return 2;
    }
    const long page = std::strtol(argv[2], nullptr, 10);
    TIFFSetWarningHandler(nullptr);
    TIFF *t = TIFFOpen(argv[1], "rc");
    if (!t || page < 1 || !TIFFSetDirectory(t, static_cast<tdir_t>(page - 1))) return 1;
    std::vector<unsigned char> buf;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
        buf.resize(TIFFGetStrileByteCount(t, s));
        const tmsize_t got = TIFFReadRawStrip(t, s, buf.data(), static_cast<tmsize_t>(buf.size()));
        if (got < 0 || ::write(STDOUT_FILENO, buf.data(), static_cast<size_t>(got)) != got) return 1;
    }
    TIFFClose(t);
    return 0;
}
