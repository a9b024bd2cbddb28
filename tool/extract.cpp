// lumtool extract: one page of a TIFF file into a new one-page TIFF file,
// through lumxtrct, its strips and description unchanged.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "commands.h"
#include "lum.h"
#include "report.h"

namespace {

constexpr const char *kExtractUsage =
    "usage: lumtool extract SRC PAGE DST\n"
    "  Copies page PAGE (from 1) of the TIFF file SRC into the new TIFF file DST,\n"
    "  strip for strip, without decoding. DST must not exist.\n";

}  // namespace

int lumtool::extract_command(int argc, char **argv) {
    if (argc == 1 && (std::string_view(argv[0]) == "--help" || std::string_view(argv[0]) == "-h")) {
        std::fputs(kExtractUsage, stdout);
        return 0;
    }
    if (argc != 3) {
        std::fputs(kExtractUsage, stderr);
        return 2;
    }
    const std::string_view page_text = argv[1];
    unsigned long page = 0;
    auto [end, ec] = std::from_chars(page_text.data(), page_text.data() + page_text.size(), page);
    if (ec != std::errc() || end != page_text.data() + page_text.size() || page == 0 || page > 65535) {
        std::fputs(kExtractUsage, stderr);
        return 2;
    }
    errno = 0;
    if (lumxtrct(argv[0], argv[2], static_cast<std::uint16_t>(page)) != 0) {
        const int code = errno;
        // The target's own refusals name the target.
        const char *file = code == EEXIST ? argv[2] : argv[0];
        if (code == EEXIST)
            report(file, code);
        else
            report_page(file, static_cast<unsigned>(page), code);
        return 1;
    }
    return 0;
}
