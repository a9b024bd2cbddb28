// lumtool: describes the pages of image files and dumps their stored data,
// all through the public calls of the library.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "calls.h"
#include "commands.h"
#include "json.h"
#include "lum.h"
#include "names.h"

namespace {

using lumtool::failure_code;
using lumtool::Json;

constexpr const char *kUsage =
    "usage: lumtool --version\n"
    "       lumtool info [--json] [--pages A-B|N] FILE...\n"
    "       lumtool dump FILE PAGE [--strip N] [-o OUT [--force]]\n"
    "       lumtool palette [--json] FILE [PAGE]\n"
    "       lumtool extract SRC PAGE DST\n"
    "       lumtool copy [--format tiff|block|bmp|pcx|dcx] [--force] SRC... DST\n"
    "       lumtool append DST SRC...\n"
    "       lumtool delete FILE FIRST [LAST]\n"
    "       lumtool move FILE TO FROM\n"
    "       lumtool reorder FILE --interleave FIRST COUNT | --order P1,P2,...\n"
    "       lumtool index FILE...\n";

constexpr std::uint32_t kFirstStripCapacity = 64;
constexpr std::uint32_t kReadChunk = 64 * 1024;

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

constexpr const char *kInfoHelp =
    "usage: lumtool info [--json] [--pages A-B|N|A-] FILE...\n"
    "Describes each file: its format, its page count and every page as the\n"
    "library reports it. --json prints one JSON object per file; --pages\n"
    "limits the pages described. Exit 1 when a file or a page failed.\n";

constexpr const char *kDumpHelp =
    "usage: lumtool dump FILE PAGE [--strip N] [-o OUT [--force]]\n"
    "Writes a page's stored bytes, exactly as they lie in the file, to\n"
    "standard output or OUT (an existing OUT only with --force). --strip N\n"
    "writes strip N (from 1) alone. Exit 1 when the file or page failed.\n";

int help(const char *text) {
    std::fputs(text, stdout);
    return 0;
}

// Formats other than TIFF keep their layout in the record's strip words.
void print_layout(const image_info &i) {
    const unsigned lo16 = 0xFFFF;
    switch (i.file_format) {
    case LUM_FORMAT_GIF:
    case LUM_FORMAT_TGA:
        std::printf("    layout             data at %u, palette %u bytes at %u\n", i.rows_per_strip,
                    i.max_strip_bytes & lo16, i.strip_count);
        return;
    case LUM_FORMAT_BMP:
        std::printf("    layout             data at %u, rows of %u bytes, palette %u bytes at %u\n",
                    i.strip_count & lo16, i.rows_per_strip & lo16, i.max_strip_bytes & lo16,
                    i.max_strip_bytes >> 16);
        return;
    case LUM_FORMAT_PCX:
    case LUM_FORMAT_DCX:
        std::printf("    layout             data at %u, %u plane%s, palette %u bytes at %u\n",
                    i.file_format == LUM_FORMAT_DCX ? i.compression_param.value : i.rows_per_strip & lo16,
                    i.rows_per_strip >> 16, (i.rows_per_strip >> 16) == 1 ? "" : "s",
                    i.max_strip_bytes & lo16, i.strip_count);
        return;
    default:
        break;
    }
    std::printf("    strips             %u, rows per strip ", i.strip_count);
    if (i.rows_per_strip == 0xFFFFFFFFu)
        std::printf("not given");
    else
        std::printf("%u", i.rows_per_strip);
    std::printf(", largest %u bytes\n", i.max_strip_bytes);
}

void report(const char *file, int code) {
    std::fprintf(stderr, "lumtool: %s: %s (error %d)\n", file, lum_error_text(code), code);
}

void report_page(const char *file, unsigned page, int code) {
    std::fprintf(stderr, "lumtool: %s: page %u: %s (error %d)\n", file, page, lum_error_text(code),
                 code);
}

struct OpenFile {
    int d = 0;  // descriptor, 0 when the open failed
    std::int32_t format = 0;
    std::int32_t pages = 0;
    int error = 0;
};

OpenFile open_file(const char *path) {
    OpenFile f;
    errno = 0;
    const int d = lumopen(path, LUM_OPEN_READ, &f.format, &f.pages);
    std::int32_t code = 0;
    if (d > 0) {
        // A descriptor can come back without its file (an open that failed
        // half-way); its last error says so, and fetching it frees such a slot.
        lumopts(d, 0, LUM_OPT_ERROR, &code);
        if (code == 0) {
            f.d = d;
            return f;
        }
        lumclose(d);
        f.error = code;
        return f;
    }
    // The negative result names an error descriptor; fetching its code frees
    // the slot, so a run over many bad files never fills the table. When no
    // descriptor could be stored at all, the fetch hands back errno.
    const int saved = errno;
    errno = saved;
    lumopts(d, 0, LUM_OPT_ERROR, &code);
    f.error = code != 0 ? code : saved;
    return f;
}

struct Page {
    image_info info{};
    size_info sizes{};
    std::vector<std::uint32_t> strips;
    int error = 0;
    // The page's texts, by name, as lumgtdata fetched them.
    std::vector<std::pair<const char *, std::string>> texts;
};

constexpr const char *kTextNames[LUM_TEXT_COUNT] = {
    "DocumentName", "ImageDescription", "Make", "Model", "PageName",
    "DateTime", "Artist", "HostComputer", "Software"};

// The texts a described page names, fetched through lumgtdata; the page's
// colour tables are not asked for.
int fetch_texts(int d, const text_field_table &lengths, const image_info &record, Page &p) {
    p.texts.clear();
    text_field_table table{};
    std::vector<std::string> bytes(LUM_TEXT_COUNT);
    bool any = false;
    for (unsigned i = 0; i < LUM_TEXT_COUNT; ++i) {
        if (lengths.fields[i].length == 0) continue;
        bytes[i].assign(lengths.fields[i].length, '\0');
        table.fields[i] = {lengths.fields[i].length, bytes[i].data()};
        any = true;
    }
    if (!any) return 0;
    image_info r = record;
    r.text_fields = &table;
    r.colour = lum_colour_area{};
    errno = 0;
    if (lumgtdata(d, &r) != 0) return failure_code(d);
    for (unsigned i = 0; i < LUM_TEXT_COUNT; ++i)
        if (table.fields[i].length) p.texts.emplace_back(kTextNames[i], bytes[i].c_str());
    return 0;
}

// A record for lumgeti that hands back the JPEG block of the previous page,
// which the library then reuses. The block stays the library's: it frees it
// when the page is replaced or the file closed.
image_info fresh_record(const image_info &previous) {
    image_info r{};
    if (previous.compression == LUM_COMP_JPEG && previous.compression_param.jpeg != nullptr) {
        r.compression = LUM_COMP_JPEG;
        r.compression_param = previous.compression_param;
    }
    return r;
}

bool get_page(int d, std::uint16_t number, Page &p, std::uint32_t capacity) {
    p.strips.assign(capacity, 0);
    p.sizes = size_info{};
    p.sizes.strip_capacity = capacity;
    p.sizes.strip_sizes = p.strips.data();
    image_info record = fresh_record(p.info);
    text_field_table lengths{};
    record.text_fields = &lengths;
    errno = 0;
    if (lumgeti(d, number, &record, &p.sizes) != 0) {
        p.error = failure_code(d);
        // No page is current after a failure: start the next one afresh.
        p.info = image_info{};
        return false;
    }
    if (int code = fetch_texts(d, lengths, record, p)) {
        p.error = code;
        p.info = record;
        p.info.text_fields = nullptr;
        return false;
    }
    record.text_fields = nullptr;
    p.info = record;
    return true;
}

// Describes a page, asking again with a big enough strip array when the page
// has more strips than the first guess. p carries the previous page's record.
bool describe(int d, std::uint16_t number, Page &p) {
    p.error = 0;
    if (!get_page(d, number, p, kFirstStripCapacity)) return false;
    if (p.sizes.strip_total > kFirstStripCapacity && !get_page(d, number, p, p.sizes.strip_total))
        return false;
    p.strips.resize(std::min(p.sizes.strip_total, p.sizes.strip_capacity));
    p.sizes.strip_sizes = nullptr;
    return true;
}

std::string ratio(std::uint32_t num, std::uint32_t den) {
    return den == 1 ? std::to_string(num) : std::to_string(num) + "/" + std::to_string(den);
}

std::string joined(const std::uint32_t *v, std::size_t n, const char *sep) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s += sep;
        s += std::to_string(v[i]);
    }
    return s;
}

void print_page(unsigned number, const Page &p) {
    const image_info &i = p.info;
    const std::uint32_t samples = std::clamp<std::uint32_t>(i.samples_per_pixel, 1, 5);
    std::printf("  page %u: %u x %u\n", number, i.width, i.height);
    std::printf("    bits per sample    %s (%u sample%s per pixel)\n",
                joined(i.bits_per_sample, samples, ",").c_str(), i.samples_per_pixel,
                i.samples_per_pixel == 1 ? "" : "s");
    std::printf("    compression        %u (%s)", i.compression, lumtool::compression_name(i.compression));
    if (i.compression != LUM_COMP_JPEG) std::printf(", parameter 0x%x", i.compression_param.value);
    std::printf("\n    image type         %u (%s)\n", i.image_type, lumtool::image_type_name(i.image_type));
    std::printf("    fill order         %u (%s), data byte order 0x%04x\n", i.fill_order,
                lumtool::fill_order_name(i.fill_order), i.data_byte_order);
    if (i.x_res_num == 0 && i.y_res_num == 0)
        std::printf("    resolution         not given, unit %u (%s)\n", i.res_unit, lumtool::res_unit_name(i.res_unit));
    else
        std::printf("    resolution         %s x %s, unit %u (%s)\n", ratio(i.x_res_num, i.x_res_den).c_str(),
                    ratio(i.y_res_num, i.y_res_den).c_str(), i.res_unit, lumtool::res_unit_name(i.res_unit));
    std::printf("    rotation           %u degrees%s, %s\n", i.rotation,
                i.rotation_quarters ? (" + " + std::to_string(i.rotation_quarters) + " quarters").c_str() : "",
                i.mirrored ? "mirrored" : "not mirrored");
    std::printf("    subfile type       %u (%s)\n", i.subfile_type, lumtool::subfile_type_name(i.subfile_type));
    // A block page is one stream in chunks; the record's strip words hold
    // its data type code and chunk size.
    if (i.file_format == LUM_FORMAT_BLOCK) {
        std::printf("    data type code     %u, chunks of %u bytes\n", i.strip_count, i.max_strip_bytes);
    } else {
        print_layout(i);
    }
    std::printf("    stored bytes       %u\n    expanded bytes     %u\n", p.sizes.stored_bytes,
                p.sizes.expanded_bytes);
    if (!p.strips.empty())
        std::printf("    strip sizes        %s\n", joined(p.strips.data(), p.strips.size(), " ").c_str());
    if (i.aux_flags) std::printf("    aux data flags     0x%x\n", i.aux_flags);
    for (const auto &[name, text] : p.texts) std::printf("    %-18s %s\n", name, text.c_str());
    switch (i.image_type) {
    case LUM_TYPE_GRAY_WHITE:
        std::printf("    gray response      curve %u bytes, unit %u\n", i.colour.gray.gray_curve_bytes,
                    i.colour.gray.gray_response_unit);
        break;
    case LUM_TYPE_PALETTE: {
        const lum_palette_area &a = i.colour.palette;
        std::printf("    palette            colour map %u bytes, transfer %u, white point %u, "
                    "primaries %u, planar %u\n",
                    a.colormap_bytes, a.transfer_bytes, a.white_point_bytes, a.primaries_bytes,
                    a.planar_config);
        break;
    }
    case LUM_TYPE_RGB: {
        const lum_rgb_area &a = i.colour.rgb;
        std::printf("    rgb                white point %u bytes, primaries %u, planar %u\n",
                    a.white_point_bytes, a.primaries_bytes, a.planar_config);
        break;
    }
    case LUM_TYPE_YCBCR: {
        const lum_ycbcr_area &a = i.colour.ycbcr;
        std::printf("    ycbcr              sub-sampling %u,%u, positioning %u", a.ycbcr_subsampling & 0xFFFF,
                    a.ycbcr_subsampling >> 16, a.ycbcr_positioning);
        if (a.ycbcr_coefficients[1] != 0)  // a denominator of 0 means the file gives none
            std::printf(", coefficients %s %s %s", ratio(a.ycbcr_coefficients[0], a.ycbcr_coefficients[1]).c_str(),
                        ratio(a.ycbcr_coefficients[2], a.ycbcr_coefficients[3]).c_str(),
                        ratio(a.ycbcr_coefficients[4], a.ycbcr_coefficients[5]).c_str());
        std::printf("\n");
        break;
    }
    default:
        break;
    }
    if (i.compression == LUM_COMP_JPEG && i.compression_param.jpeg != nullptr) {
        const jpeg_info &j = *i.compression_param.jpeg;
        std::printf("    jpeg               process %u, header %u bytes, stream at offset %u, "
                    "restart interval %u, options 0x%x\n",
                    j.process, j.header_length, j.interchange_offset, j.restart_interval, j.options);
        std::printf("    jpeg tables        %u quantisation, %u DC, %u AC\n", j.q_table_count,
                    j.dc_table_count, j.ac_table_count);
    }
}

void json_info(Json &j, const image_info &i) {
    j.begin_object("info")
        .value("version", i.version)
        .value("subfile_type", i.subfile_type)
        .value("x_res_num", i.x_res_num)
        .value("x_res_den", i.x_res_den)
        .value("y_res_num", i.y_res_num)
        .value("y_res_den", i.y_res_den)
        .value("res_unit", i.res_unit)
        .value("width", i.width)
        .value("height", i.height)
        .value("rotation_quarters", i.rotation_quarters)
        .value("rotation", i.rotation)
        .value("mirrored", i.mirrored)
        .array("bits_per_sample", i.bits_per_sample, 5)
        .value("samples_per_pixel", i.samples_per_pixel)
        .value("data_byte_order", i.data_byte_order)
        .value("fill_order", i.fill_order)
        .value("compression", i.compression);
    if (i.compression != LUM_COMP_JPEG) j.value("compression_param", i.compression_param.value);
    j.value("file_format", i.file_format)
        .value("max_strip_bytes", i.max_strip_bytes)
        .value("strip_count", i.strip_count)
        .value("rows_per_strip", i.rows_per_strip)
        .value("aux_flags", i.aux_flags)
        .value("image_type", i.image_type);
    switch (i.image_type) {
    case LUM_TYPE_GRAY_WHITE:
        j.value("gray_curve_bytes", i.colour.gray.gray_curve_bytes)
            .value("gray_response_unit", i.colour.gray.gray_response_unit);
        break;
    case LUM_TYPE_PALETTE:
        j.value("colormap_bytes", i.colour.palette.colormap_bytes)
            .value("transfer_bytes", i.colour.palette.transfer_bytes)
            .value("white_point_bytes", i.colour.palette.white_point_bytes)
            .value("primaries_bytes", i.colour.palette.primaries_bytes)
            .value("planar_config", i.colour.palette.planar_config);
        break;
    case LUM_TYPE_RGB:
        j.value("white_point_bytes", i.colour.rgb.white_point_bytes)
            .value("primaries_bytes", i.colour.rgb.primaries_bytes)
            .value("planar_config", i.colour.rgb.planar_config);
        break;
    case LUM_TYPE_YCBCR:
        j.array("ycbcr_coefficients", i.colour.ycbcr.ycbcr_coefficients, 6)
            .value("ycbcr_subsampling", i.colour.ycbcr.ycbcr_subsampling)
            .value("ycbcr_positioning", i.colour.ycbcr.ycbcr_positioning)
            .array("reference_black_white", i.colour.ycbcr.reference_black_white, 12);
        break;
    default:
        break;
    }
    j.end_object();
}

void json_jpeg(Json &j, const jpeg_info &g) {
    j.begin_object("jpeg")
        .value("options", g.options)
        .value("header_length", g.header_length)
        .value("process", g.process)
        .value("interchange_offset", g.interchange_offset)
        .value("interchange_length", g.interchange_length)
        .value("restart_interval", g.restart_interval)
        .value("q_table_count", g.q_table_count)
        .array("q_table_offsets", g.q_table_offsets, 3)
        .value("dc_table_count", g.dc_table_count)
        .array("dc_table_offsets", g.dc_table_offsets, 3)
        .value("ac_table_count", g.ac_table_count)
        .array("ac_table_offsets", g.ac_table_offsets, 3)
        .end_object();
}

void json_page(Json &j, unsigned number, const Page &p) {
    j.begin_object().value("page", number);
    if (p.error != 0) {
        j.value("error", p.error).value("message", lum_error_text(p.error)).end_object();
        return;
    }
    j.value("stored_bytes", p.sizes.stored_bytes)
        .value("expanded_bytes", p.sizes.expanded_bytes)
        .array("strip_sizes", p.strips.data(), p.strips.size());
    json_info(j, p.info);
    if (p.info.compression == LUM_COMP_JPEG && p.info.compression_param.jpeg != nullptr)
        json_jpeg(j, *p.info.compression_param.jpeg);
    j.begin_object("texts");
    for (const auto &[name, text] : p.texts) j.value(name, text);
    j.end_object();
    j.end_object();
}

bool parse_number(std::string_view s, unsigned long max, unsigned long &out) {
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && out >= 1 && out <= max;
}

// "N", "A-B" or "A-" (to the last page).
bool parse_range(std::string_view s, unsigned long &first, unsigned long &last) {
    const std::size_t dash = s.find('-');
    if (dash == std::string_view::npos) {
        if (!parse_number(s, 65535, first)) return false;
        last = first;
        return true;
    }
    if (!parse_number(s.substr(0, dash), 65535, first)) return false;
    if (dash + 1 == s.size()) {
        last = 65535;
        return true;
    }
    return parse_number(s.substr(dash + 1), 65535, last) && last >= first;
}

}  // namespace

int lumtool::info_command(int argc, char **argv) {
    bool json = false;
    unsigned long first = 1, last = 65535;
    std::vector<const char *> files;
    for (int k = 0; k < argc; ++k) {
        const std::string_view a = argv[k];
        if (a == "--") {
            files.insert(files.end(), argv + k + 1, argv + argc);
            break;
        }
        if (a == "--help" || a == "-h") return help(kInfoHelp);
        if (a == "--json") {
            json = true;
        } else if (a == "--pages" || a.starts_with("--pages=")) {
            std::string_view r;
            if (a == "--pages") {
                if (++k == argc) return usage();
                r = argv[k];
            } else {
                r = a.substr(8);
            }
            if (!parse_range(r, first, last)) return usage();
        } else if (a.size() > 1 && a[0] == '-') {
            return usage();
        } else {
            files.push_back(argv[k]);
        }
    }
    if (files.empty()) return usage();

    int status = 0;
    for (const char *file : files) {
        const OpenFile f = open_file(file);
        if (f.d == 0) {
            report(file, f.error);
            if (json) {
                Json j;
                j.begin_object().value("file", file).value("error", f.error)
                    .value("message", lum_error_text(f.error)).end_object();
                std::printf("%s\n", j.str().c_str());
            }
            status = 1;
            continue;
        }
        const unsigned long end = std::min<unsigned long>(last, static_cast<unsigned long>(f.pages));
        Json j;
        if (json) {
            j.begin_object()
                .value("file", file)
                .value("format", f.format)
                .value("format_name", lumtool::format_name(f.format))
                .value("pages", f.pages)
                .begin_array("page_info");
        } else {
            std::printf("%s: %s (format %d), %d page%s\n", file, lumtool::format_name(f.format), f.format,
                        f.pages, f.pages == 1 ? "" : "s");
        }
        Page p;
        for (unsigned long n = first; n <= end; ++n) {
            const auto number = static_cast<std::uint16_t>(n);
            if (!describe(f.d, number, p)) {
                status = 1;
                if (!json) std::printf("  page %u: %s (error %d)\n", number, lum_error_text(p.error), p.error);
            } else if (!json) {
                print_page(number, p);
            }
            if (json) json_page(j, number, p);
        }
        if (json) {
            j.end_array().end_object();
            std::printf("%s\n", j.str().c_str());
        }
        std::fflush(stdout);
        errno = 0;
        if (lumclose(f.d) != 0) {
            report(file, failure_code(f.d));
            status = 1;
        }
    }
    return status;
}

bool write_all(int fd, const unsigned char *data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Copies the page's stored data (or one strip of it) to fd. Returns 0, or the
// failure's code with errno-style numbering.
int copy_data(int d, std::uint16_t page, const Page &p, unsigned long strip, int fd) {
    const std::uint32_t total = p.sizes.stored_bytes;
    if (total == 0) return 0;
    std::vector<unsigned char> buf(std::min(kReadChunk, total));
    // A strip is read by its number; its start counts from the strip's first
    // byte and the call tells how much of the strip is left.
    const auto number = static_cast<std::uint16_t>(strip != 0 ? strip : page);
    std::uint32_t start = 0;
    for (;;) {
        std::uint32_t want = static_cast<std::uint32_t>(buf.size());
        if (strip == 0) want = std::min(want, total - start);
        std::int32_t remaining = 0;
        errno = 0;
        const std::int32_t got = lumread(d, buf.data(), start, want, &remaining, number);
        if (got < 0) return failure_code(d);
        if (got == 0) return strip == 0 ? EIO : 0;
        if (!write_all(fd, buf.data(), static_cast<std::size_t>(got))) return errno;
        start += static_cast<std::uint32_t>(got);
        if (strip == 0 ? start >= total : (remaining <= 0 || start > total)) return 0;
    }
}

bool strip_mode(int d) {
    errno = 0;
    return lumopts(d, 1, LUM_OPT_STRIP_READ, nullptr) == 0;
}

int lumtool::dump_command(int argc, char **argv) {
    const char *file = nullptr;
    const char *out = nullptr;
    bool force = false;
    unsigned long page = 0, strip = 0;
    std::vector<std::string_view> positional;
    for (int k = 0; k < argc; ++k) {
        const std::string_view a = argv[k];
        if (a == "--help" || a == "-h") return help(kDumpHelp);
        if (a == "-o" || a == "--output") {
            if (++k == argc) return usage();
            out = argv[k];
        } else if (a == "--strip") {
            if (++k == argc || !parse_number(argv[k], 65535, strip)) return usage();
        } else if (a == "--force") {
            force = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage();
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2 || !parse_number(positional[1], 65535, page)) return usage();
    file = positional[0].data();
    const auto number = static_cast<std::uint16_t>(page);

    const OpenFile f = open_file(file);
    if (f.d == 0) {
        report(file, f.error);
        return 1;
    }
    int status = 0;
    Page p;
    if (!describe(f.d, number, p)) {
        report_page(file, number, p.error);
        status = 1;
    } else if (strip != 0 && strip > p.sizes.strip_total) {
        std::fprintf(stderr, "lumtool: %s: page %u has %u addressable strips, not %lu\n", file, number,
                     p.sizes.strip_total, strip);
        status = 1;
    } else if (strip != 0 && !strip_mode(f.d)) {
        report(file, failure_code(f.d));
        status = 1;
    } else {
        int fd = STDOUT_FILENO;
        if (out != nullptr) {
            fd = ::open(out, O_WRONLY | O_CREAT | (force ? O_TRUNC : O_EXCL), 0666);
            if (fd < 0) {
                std::fprintf(stderr, "lumtool: %s: %s\n", out, std::strerror(errno));
                lumclose(f.d);
                return 1;
            }
        }
        const int code = copy_data(f.d, number, p, strip, fd);
        if (code != 0) {
            report_page(file, number, code);
            status = 1;
        }
        if (out != nullptr) {
            if (::close(fd) != 0 && status == 0) {
                std::fprintf(stderr, "lumtool: %s: %s\n", out, std::strerror(errno));
                status = 1;
            }
            // A partial copy is worse than none.
            if (status != 0) ::unlink(out);
        }
    }
    lumclose(f.d);
    return status;
}

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    const std::string_view cmd = argv[1];
    if (cmd == "--version" || cmd == "version") {
        std::int32_t v = 0;
        lumopts(0, 1, LUM_OPT_VERSION, &v);
        std::printf("lumtool %d\n", v);
        return 0;
    }
    if (cmd == "--help" || cmd == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    struct command {
        std::string_view name;
        int (*run)(int, char **);
    };
    // One row per command.
    static constexpr command commands[] = {
        {"info", lumtool::info_command},
        {"dump", lumtool::dump_command},
        {"palette", lumtool::palette_command},
        {"extract", lumtool::extract_command},
        {"copy", lumtool::copy_command},
        {"append", lumtool::append_command},
        {"delete", lumtool::delete_command},
        {"move", lumtool::move_command},
        {"reorder", lumtool::reorder_command},
        {"index", lumtool::index_command},
    };
    for (const command &c : commands)
        if (cmd == c.name) return c.run(argc - 2, argv + 2);
    return usage();
}
