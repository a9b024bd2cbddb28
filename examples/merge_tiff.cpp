// merge_tiff: several TIFF files into one, without recompression.
//
//   merge_tiff OUT IN...
//
// Every page of every IN, in order, becomes a page of the new file OUT: its
// description, texts and colour tables come along, and its strips are copied
// as they are stored, one by one. Nothing is decoded, so a page costs what
// reading and writing its bytes costs.
#include <cstdio>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "lum.hpp"

namespace {

// One page of in as the next page of out, whose data are in byte order
// order; false for a page whose samples would read wrong in it.
bool copy_page(lumpp::file &in, uint16_t from, lumpp::file &out, uint16_t to, uint32_t order) {
    // The description as a value: texts and tables copied out of the library.
    const lumpp::page page = in.describe(from, lumpp::fetch::all);
    // Samples wider than a byte are stored in the file's byte order; copied
    // as they are, they keep it.
    if (page.info.bits_per_sample[0] > 8 && page.info.data_byte_order != order) return false;
    // The strips as stored. Each is coded on its own (CCITT, LZW, JPEG...),
    // so each stays a strip: joined, a decoder would see one damaged strip.
    const std::vector<std::vector<std::byte>> strips = in.read_strips(from);
    // The description keeps its strip count and rows per strip; the writer
    // lays out the strips as they come.
    out.write_strips(to, page, {strips.begin(), strips.end()});
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fputs("usage: merge_tiff OUT IN...\n", stderr);
        return 2;
    }
    try {
        lumpp::file out = lumpp::file::create(argv[1], lumpp::format::tiff);
        uint16_t written = 0;
        uint32_t order = 0;
        for (int i = 2; i < argc; i++) {
            lumpp::file in = lumpp::file::open(argv[i]);
            if (in.file_format() != lumpp::format::tiff) {
                std::fprintf(stderr, "merge_tiff: %s is %s, not TIFF\n", argv[i],
                             lumpp::format_name(in.file_format()).c_str());
                return 1;
            }
            if (written == 0) {
                // The new file takes the first page's byte order.
                order = in.describe(1).info.data_byte_order;
                if (order == 0x4D4D) out.set_byte_order(0x4D4D);
            }
            for (uint16_t n = 1; n <= in.page_count(); n++) {
                if (!copy_page(in, n, out, uint16_t(written + 1), order)) {
                    std::fprintf(stderr, "merge_tiff: %s page %u: wide samples in the other byte order\n",
                                 argv[i], unsigned(n));
                    return 1;
                }
                written++;
            }
        }
        // The close writes the last directory: its failure is the merge's.
        out.close();
        std::printf("%s: %u pages\n", argv[1], unsigned(written));
        return 0;
    } catch (const lumpp::error &e) {
        // The new file may be half made; a caller removes it.
        std::fprintf(stderr, "merge_tiff: %s\n", e.what());
        return 1;
    }
}
