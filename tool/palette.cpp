// lumtool palette: the palette lumgtdata delivers for one page, one entry a
// line (or as JSON), in the entry format of the file it came from.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "calls.h"
#include "checks.h"
#include "commands.h"
#include "json.h"
#include "lum.h"
#include "names.h"
#include "report.h"

namespace {

constexpr const char *kPaletteUsage =
    "usage: lumtool palette [--json] FILE [PAGE]\n"
    "Prints the palette of a page (page 1 unless given): one entry a line as\n"
    "red green blue (16-bit values for TIFF colour maps, 8-bit otherwise).\n";


// One colour as printed. TIFF values stay at 16 bits and the others at 8, without scaling to a
// common range.
struct Entry {
    std::uint32_t r, g, b;
};

// The delivered bytes as colour entries. BMP keeps blue, green, red and a
// spare byte (three bytes in OS/2 files); TGA colour maps hold blue, green,
// red (and alpha), or 5 bits a colour in 16 bits; GIF, PCX and DCX palettes
// and made-up ramps are red, green, blue.
std::vector<Entry> entries_of(std::int32_t format, const image_info &info, const std::vector<std::uint8_t> &raw,
                              unsigned &entry_bytes) {
    // entry_bytes goes back to the caller as the size of an entry in the delivered bytes, not of
    // an Entry, and is set on each path before the return.
    std::vector<Entry> out;
    const std::size_t n = raw.size();
    if (format == LUM_FORMAT_TIFF) {
        entry_bytes = 6;
        // A TIFF map is three runs of 16-bit values: reds, then greens, then blues. 1536 bytes
        // give a count of 256, so entry 0 takes values 0, 256 and 512.
        const std::size_t count = n / 6;
        auto at = [&](std::size_t i) {
            std::uint16_t v;
            std::memcpy(&v, raw.data() + 2 * i, 2);
            return std::uint32_t(v);
        };
        for (std::size_t i = 0; i < count; ++i) out.push_back({at(i), at(count + i), at(2 * count + i)});
        return out;
    }
    bool bgr = false;
    entry_bytes = 3;
    if (format == LUM_FORMAT_BMP) {
        bgr = true;
        // Bits 16 to 23 of rows_per_strip tell the two BMP layouts apart: 1 means three bytes an
        // entry, anything else four.
        entry_bytes = ((info.rows_per_strip >> 16) & 0xFF) == 1 ? 3 : 4;
    } else if (format == LUM_FORMAT_TGA && (info.compression_param.value & 0xFF) == 0) {
        // Bits 8 to 15 of aux_flags hold the width of a map entry, rounded up to whole bytes
        // below: 15 gives 2, 24 gives 3, 32 gives 4.
        const unsigned bits = (info.aux_flags >> 8) & 0xFF;
        bgr = true;
        entry_bytes = (bits + 7) / 8;
        if (bits == 15 || bits == 16) {
            for (std::size_t i = 0; i + 1 < n; i += 2) {
                // The low byte comes first, with red in bits 10 to 14, green in 5 to 9 and blue in
                // 0 to 4; the mask in five drops bit 15.
                const unsigned v = raw[i] | raw[i + 1] << 8;
                // Stretches 0-31 to 0-255, rounding down: 16 becomes 4080 / 31 = 131 and 31
                // becomes 255.
                auto five = [](unsigned x) { return std::uint32_t((x & 31) * 255 / 31); };
                out.push_back({five(v >> 10), five(v >> 5), five(v)});
            }
            return out;
        }
        // The loop below steps by entry_bytes and reads three bytes, so a width of 0 would never
        // advance and 1 or 2 would make entries overlap.
        if (entry_bytes < 3) entry_bytes = 3;
    }
    // The bound covers the three bytes read, so a shorter tail gives no entry; the fourth byte of
    // a four-byte entry is passed over by the step.
    for (std::size_t i = 0; i + 3 <= n; i += entry_bytes) {
        if (bgr) out.push_back({raw[i + 2], raw[i + 1], raw[i]});
        else out.push_back({raw[i], raw[i + 1], raw[i + 2]});
    }
    return out;
}

// out is written even for a number refused for its range, so it counts only when the result is
// true.
bool parse_page(std::string_view s, unsigned long &out) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size() && out >= 1 && out <= 65535;
}

// The palette as JSON, or as text one entry a line.
void print_palette(const std::string &file, std::int32_t format, unsigned long page, std::uint32_t bytes,
                   unsigned entry_bytes, const std::vector<Entry> &entries, bool json) {
    if (json) {
        lumtool::Json j;
        j.begin_object()
            .value("file", file)
            .value("format", format)
            .value("format_name", lumtool::format_name(format))
            .value("page", static_cast<std::int64_t>(page))
            .value("bytes", bytes)
            .value("entry_bytes", entry_bytes)
            .value("bits", format == LUM_FORMAT_TIFF ? 16 : 8)
            .begin_array("entries");
        for (const Entry &e : entries) j.begin_array().element(e.r).element(e.g).element(e.b).end_array();
        j.end_array().end_object();
        std::printf("%s\n", j.str().c_str());
        return;
    }
    std::printf("%s: page %lu: %zu entries (%u bytes, %u a entry)\n", file.c_str(), page, entries.size(), bytes,
                entry_bytes);
    for (std::size_t i = 0; i < entries.size(); ++i)
        std::printf("  %3zu: %u %u %u\n", i, entries[i].r, entries[i].g, entries[i].b);
}

}  // namespace

int lumtool::palette_command(int argc, char **argv) {
    bool json = false;
    std::vector<std::string_view> positional;
    for (int k = 0; k < argc; ++k) {
        const std::string_view a = argv[k];
        if (a == "--help" || a == "-h") return lumtool::help(kPaletteUsage);
        if (a == "--json") json = true;
        else if (a == "--") {
            // After -- the remaining words are all positional, so a file name may begin with a
            // dash. A lone - is positional too, by the size test below.
            for (++k; k < argc; ++k) positional.push_back(argv[k]);
        } else if (a.size() > 1 && a[0] == '-') {
            return usage_error("palette", "unknown option '" + std::string(a) + "'", kPaletteUsage);
        } else positional.push_back(a);
    }
    unsigned long page = 1;
    if (positional.empty() || positional.size() > 2)
        return usage_error("palette", "FILE [PAGE] expected, " + std::to_string(positional.size()) + " arguments given",
                           kPaletteUsage);
    if (positional.size() == 2 && !parse_page(positional[1], page))
        return usage_error("palette", not_a_page("PAGE", std::string(positional[1]).c_str()), kPaletteUsage);
    const std::string file(positional[0]);
    const auto number = static_cast<std::uint16_t>(page);

    std::int32_t format = 0, pages = 0;
    errno = 0;
    const int d = lumopen(file.c_str(), LUM_OPEN_READ, &format, &pages);
    if (d <= 0) {
        lumtool::report(file.c_str(), lumtool::open_failure_code(d));
        return 1;
    }
    if (page > 1 && !lumtool::pages_exist(file.c_str(), unsigned(page), unsigned(page), pages)) {
        lumclose(d);
        return 1;
    }
    image_info info{};
    size_info sizes{};
    errno = 0;
    if (lumgeti(d, number, &info, &sizes) != 0) {
        // The code is fetched through the descriptor, so it has to be read before lumclose.
        const int code = lumtool::failure_code(d);
        lumtool::report_page(file.c_str(), page == 0 ? 1u : unsigned(page), code);
        lumclose(d);
        return 1;
    }
    // lumgeti gives the length of the map; the buffer is then made to that size for lumgtdata to
    // fill.
    const std::uint32_t bytes = info.colour.palette.colormap_bytes;
    if (info.image_type != LUM_TYPE_PALETTE || bytes == 0) {
        lumtool::report_line(file.c_str(), {unsigned(page), unsigned(page)},
                             "no palette (image type " + std::to_string(info.image_type) + ", " +
                                 lumtool::image_type_name(info.image_type) + ")",
                             0);
        lumclose(d);
        return 1;
    }
    std::vector<std::uint8_t> raw(bytes);
    // The library writes through this pointer, so raw must not be resized before lumgtdata
    // returns. The cast only suits the field's type; entries_of reads the bytes by format.
    info.colour.palette.colormap_buf = reinterpret_cast<std::uint16_t *>(raw.data());
    // Only the colour map is wanted.
    info.colour.palette.transfer_buf = nullptr;
    info.colour.palette.white_point_buf = nullptr;
    info.colour.palette.primaries_buf = nullptr;
    info.text_fields = nullptr;
    errno = 0;
    if (lumgtdata(d, &info) != 0) {
        const int code = lumtool::failure_code(d);
        lumtool::report_page(file.c_str(), unsigned(page), code);
        lumclose(d);
        return 1;
    }
    // raw holds the whole map by now, so decoding and printing need no open file.
    lumclose(d);
    unsigned entry_bytes = 3;
    const std::vector<Entry> entries = entries_of(format, info, raw, entry_bytes);
    print_palette(file, format, page, bytes, entry_bytes, entries, json);
    return 0;
}
