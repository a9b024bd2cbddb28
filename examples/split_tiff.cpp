// split_tiff: a multi-page TIFF file into one file per page.
//
//   split_tiff IN PREFIX
//
// Page N goes to PREFIX-N.tif. lumxtrct does the whole page in one call: it
// copies the page's strips as stored, with its texts and colour tables, so
// nothing is recompressed.
#include <cstdio>
#include <string>

#include "lum.hpp"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fputs("usage: split_tiff IN PREFIX\n", stderr);
        return 2;
    }
    const std::string in_path = argv[1], prefix = argv[2];
    try {
        // Opened only to learn the page count; lumxtrct opens it itself.
        uint32_t pages = 0;
        {
            lumpp::file in = lumpp::file::open(in_path);
            if (in.file_format() != lumpp::format::tiff) {
                std::fprintf(stderr, "split_tiff: %s is not TIFF\n", in_path.c_str());
                return 1;
            }
            pages = in.page_count();
        }
        for (uint32_t n = 1; n <= pages; n++) {
            const std::string out = prefix + "-" + std::to_string(n) + ".tif";
            // Never over an existing file: lumxtrct refuses with EEXIST.
            lumpp::extract_page(in_path, out, static_cast<uint16_t>(n));
            std::printf("%s\n", out.c_str());
        }
        return 0;
    } catch (const lumpp::error &e) {
        std::fprintf(stderr, "split_tiff: %s\n", e.what());
        return 1;
    }
}
