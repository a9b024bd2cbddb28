// lumtool info: each file's format, its page count and every page as the
// library describes it, as text or as one JSON object per file.
#include <algorithm>
#include <cerrno>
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
#include "layout.h"
#include "lum.h"
#include "names.h"
#include "page_info.h"
#include "page_list.h"
#include "report.h"
#include "stored_data.h"

namespace {

using lumtool::describe;
using lumtool::failure_code;
using lumtool::Json;
using lumtool::OpenFile;
using lumtool::Page;
using lumtool::report;

// Opens each named file read-only in turn, asks the library for a description of each wanted page,
// and writes it to standard output as text or JSON, with failures also going to standard error.
// info_command parses the options and calls info_file once per file. info_file opens the file,
// settles the case of raw bytes, then loops over the pages, filling one Page that goes to
// print_page or json_page. Text and JSON are two parallel sets of writers over the same records,
// so a new field usually needs a line in both. A failed page or file sets the exit status to 1 but
// does not stop the rest.
constexpr const char *kInfoHelp =
    "usage: lumtool info [--json] [--raw] [--checksum] [--pages LIST] FILE...\n"
    "Describes each file: its format, its page count and every page as the\n"
    "library reports it. --json prints one JSON object per file; --pages\n"
    "limits the pages described to LIST, in its order: N, A-B, A- (to the\n"
    "last page) or a comma-separated list of those, such as 1,3,5-9,20-\n"
    "(pages past the end fail). A file of no\n"
    "recognised image format is described as raw bytes and fails unless\n"
    "--raw is given; a TIFF-like header of a kind not read (other versions)\n"
    "always fails. A BigTIFF file is described as TIFF, marked BigTIFF (and\n"
    "\"bigtiff\": true in JSON). Exit 1 when a file or a page failed; failures\n"
    "are also reported on standard error. --checksum adds the SHA-256 of\n"
    "each page's stored bytes (what dump writes) and of the whole file.\n";

// The pages asked for: every page unless --pages gave a list.
struct PageRange {
    // One open-ended range starting at page 1: the 0 stands for "to the last page", and expand()
    // resolves it against each file's own page count. The same value can therefore serve files of
    // different lengths.
    lumtool::PageList list{{lumtool::PageItem{1, 0}}};
    // Makes info_file check the list against the page count once the pages are out. The built-in
    // range is not checked that way.
    bool given = false;  // by --pages
};

// Formats other than TIFF keep their layout in the record's strip words.
void print_layout(const image_info &i) {
    // layout_of decides which reading of the strip words applies. The kinds handled in the switch
    // print their line and return; any other kind falls out of it to the strip line below.
    const lumtool::Layout l = lumtool::layout_of(i);
    switch (l.kind) {
    case lumtool::Layout::PALETTED:
        std::printf("    layout             data at %u, palette %u bytes at %u\n", l.data_offset, l.palette_bytes,
                    l.palette_offset);
        return;
    case lumtool::Layout::BMP:
        std::printf("    layout             data at %u, rows of %u bytes, palette %u bytes at %u\n", l.data_offset,
                    l.row_bytes, l.palette_bytes, l.palette_offset);
        return;
    case lumtool::Layout::PCX:
        std::printf("    layout             data at %u, %u plane%s, palette %u bytes at %u\n", l.data_offset,
                    l.planes, l.planes == 1 ? "" : "s", l.palette_bytes, l.palette_offset);
        return;
    default:
        break;
    }
    std::printf("    strips             %u, rows per strip ", i.strip_count);
    // All bits set is the TIFF default for RowsPerStrip, meaning the whole image is one strip, so
    // it is shown as absent and not as 4294967295.
    if (i.rows_per_strip == 0xFFFFFFFFu)
        std::printf("not given");
    else
        std::printf("%u", i.rows_per_strip);
    std::printf(", largest %u bytes\n", i.max_strip_bytes);
}

// Prints a fraction as stored, neither reduced nor divided: 300 over 1 gives "300", 3000 over 10
// gives "3000/10". Since nothing is divided, a denominator of 0 does no harm and simply shows as
// "/0".
std::string ratio(std::uint32_t num, std::uint32_t den) {
    return den == 1 ? std::to_string(num) : std::to_string(num) + "/" + std::to_string(den);
}

// Puts sep between the numbers and not after the last: 8, 8, 8 with "," gives "8,8,8". With n of 0
// the result is empty and v is not read.
std::string joined(const std::uint32_t *v, std::size_t n, const char *sep) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s += sep;
        s += std::to_string(v[i]);
    }
    return s;
}

// A TIFF page as stored: its Compression value, its tiles and the tags its
// record does not interpret.
void print_stored(const lumtool::StoredPage &s) {
    // A zero here, and a zero tile width below, means there is nothing to show, so the line is
    // left out.
    if (s.tiff_compression)
        std::printf("    tiff compression   %u (%s)\n", s.tiff_compression,
                    lumtool::tiff_compression_name(s.tiff_compression));
    if (s.tiles.tile_width)
        std::printf("    tiles              %u across, %u down, %u x %u\n", s.tiles.across, s.tiles.down,
                    s.tiles.tile_width, s.tiles.tile_length);
    // A tag error does not end the output: whatever entries s.tags holds are still listed after
    // it.
    if (s.tags_error)
        std::printf("    tags               not readable: %s (error %d)\n", lum_error_text(s.tags_error),
                    s.tags_error);
    // The width of 14 after "tag " makes the value start in the same column as on the other lines,
    // which pad their label to 18 characters.
    for (const lum_tag &t : s.tags)
        std::printf("    tag %-14u %s, %s, count %u%s\n", t.tag, lumtool::tag_name(t.tag),
                    lumtool::tiff_type_name(t.type), t.count,
                    (t.flags & LUM_TAG_DIRECTORIES) ? ", with its directories" : "");
}

// JSON counterpart of print_stored. The optional keys are left out when zero, but the "tags" array
// is written even when empty, so a reader can rely on it for a TIFF page that was described. It
// also gives each tag's byte size, which the text form does not show.
void json_stored(Json &j, const lumtool::StoredPage &s) {
    if (s.tiff_compression)
        j.value("tiff_compression", s.tiff_compression)
            .value("tiff_compression_name", lumtool::tiff_compression_name(s.tiff_compression));
    if (s.tiles.tile_width)
        j.begin_object("tiles")
            .value("tile_width", s.tiles.tile_width)
            .value("tile_length", s.tiles.tile_length)
            .value("across", s.tiles.across)
            .value("down", s.tiles.down)
            .end_object();
    if (s.tags_error) j.value("tags_error", s.tags_error);
    j.begin_array("tags");
    for (const lum_tag &t : s.tags)
        j.begin_object()
            .value("tag", t.tag)
            .value("name", lumtool::tag_name(t.tag))
            .value("type", t.type)
            .value("type_name", lumtool::tiff_type_name(t.type))
            .value("count", t.count)
            .value("bytes", t.bytes)
            .flag("directories", (t.flags & LUM_TAG_DIRECTORIES) != 0)
            .end_object();
    j.end_array();
}

// Expects a page described without error; info_file sends failed pages elsewhere.
void print_page(unsigned number, const Page &p) {
    const image_info &i = p.info;
    // Bounds how many entries of bits_per_sample are read, as the array has five. A page of 7
    // samples prints five depths but still says "7 samples per pixel"; a count of 0 prints one
    // depth.
    const std::uint32_t samples = std::clamp<std::uint32_t>(i.samples_per_pixel, 1, 5);
    std::printf("  page %u: %u x %u\n", number, i.width, i.height);
    std::printf("    bits per sample    %s (%u sample%s per pixel)\n",
                joined(i.bits_per_sample, samples, ",").c_str(), i.samples_per_pixel,
                i.samples_per_pixel == 1 ? "" : "s");
    std::printf("    compression        %u (%s)", i.compression,
                lumtool::compression_name(i));
    // For JPEG, compression_param is used as a pointer to a jpeg_info, so its numeric value would
    // mean nothing to the user. The JPEG details are printed at the end of this function instead.
    if (i.compression != LUM_COMP_JPEG) std::printf(", parameter 0x%x", i.compression_param.value);
    // The leading newline ends the compression line, which was left open for the optional
    // parameter.
    std::printf("\n    image type         %u (%s)\n", i.image_type, lumtool::image_type_name(i.image_type));
    std::printf("    fill order         %u (%s), data byte order 0x%04x\n", i.fill_order,
                lumtool::fill_order_name(i.fill_order), i.data_byte_order);
    // Only when both numerators are 0 is the resolution taken as missing. If just one is 0, both
    // are printed as they stand.
    if (i.x_res_num == 0 && i.y_res_num == 0)
        std::printf("    resolution         not given, unit %u (%s)\n", i.res_unit, lumtool::res_unit_name(i.res_unit));
    else
        std::printf("    resolution         %s x %s, unit %u (%s)\n", ratio(i.x_res_num, i.x_res_den).c_str(),
                    ratio(i.y_res_num, i.y_res_den).c_str(), i.res_unit, lumtool::res_unit_name(i.res_unit));
    // The string built for the quarters is a temporary that lives until the whole printf statement
    // ends, so its c_str() is still valid while printing. Moving that pointer into a variable
    // first would leave it dangling.
    std::printf("    rotation           %u degrees%s, %s\n", i.rotation,
                i.rotation_quarters ? (" + " + std::to_string(i.rotation_quarters) + " quarters").c_str() : "",
                i.mirrored ? "mirrored" : "not mirrored");
    std::printf("    subfile type       %u (%s)\n", i.subfile_type, lumtool::subfile_type_name(i.subfile_type));
    // A block page is one stream in chunks; the record's strip words hold
    // its data type code and chunk size.
    if (i.file_format == LUM_FORMAT_BLOCK) {
        // Here strip_count is a type code and not a count, which is why print_layout must not see
        // a block page.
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
    print_stored(p.stored);
    // The colour record has a separate area for each image type, so image_type must choose which
    // one is read. Types without a case here print nothing more about colour.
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
        // Both factors are packed in one 32-bit word, the first in the low half: 0x00010002 prints
        // as "2,1".
        std::printf("    ycbcr              sub-sampling %u,%u, positioning %u", a.ycbcr_subsampling & 0xFFFF,
                    a.ycbcr_subsampling >> 16, a.ycbcr_positioning);
        // The six words are three numerator and denominator pairs: 299, 1000, 587, 1000, 114, 1000
        // prints "299/1000 587/1000 114/1000". Only the first denominator decides whether they are
        // shown.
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
    // The compression test has to come first, since only for JPEG is the parameter a pointer. It
    // may still be null, and then the JPEG lines are left out.
    if (i.compression == LUM_COMP_JPEG && i.compression_param.jpeg != nullptr) {
        const jpeg_info &j = *i.compression_param.jpeg;
        std::printf("    jpeg               process %u, header %u bytes, stream at offset %u, "
                    "restart interval %u, options 0x%x\n",
                    j.process, j.header_length, j.interchange_offset, j.restart_interval, j.options);
        std::printf("    jpeg tables        %u quantisation, %u DC, %u AC\n", j.q_table_count,
                    j.dc_table_count, j.ac_table_count);
    }
}

// Writes the record's numbers uninterpreted under one "info" object; the names for the codes are
// added by json_page outside it. Unlike the text form, it writes all five bits_per_sample entries
// whatever the sample count.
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
    // Left out for JPEG, where the value would be a pointer; json_page writes a "jpeg" object in
    // its place.
    if (i.compression != LUM_COMP_JPEG) j.value("compression_param", i.compression_param.value);
    j.value("file_format", i.file_format)
        .value("max_strip_bytes", i.max_strip_bytes)
        .value("strip_count", i.strip_count)
        .value("rows_per_strip", i.rows_per_strip)
        .value("aux_flags", i.aux_flags)
        .value("image_type", i.image_type);
    // The fields of the matching colour area go straight into "info", not into an object of their
    // own. Palette and RGB share some key names, which cannot clash because one case runs per
    // page.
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
        // All six words go out even when a denominator is 0, so a JSON reader must test for that
        // itself; the text form hides them in that case.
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

// Needs a jpeg_info that exists; json_page tests the pointer first. Each offset array has three
// entries whatever the count beside it says.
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

// digest is the page's stored bytes' SHA-256, empty when not asked for.
void json_page(Json &j, unsigned number, const Page &p, const std::string &digest) {
    j.begin_object().value("page", number);
    // A failed page still gets its object in "page_info", with its number and the error but none
    // of the record, which may not be filled. This also covers a page that was described but whose
    // checksum failed, since info_file stores that code in p.error too. The number appears under
    // both "error" and "code".
    if (p.error != 0) {
        j.value("error", p.error).value("code", p.error).value("name", lumtool::error_name(p.error));
        j.value("message", lumtool::code_text(p.error)).end_object();
        return;
    }
    j.value("stored_bytes", p.sizes.stored_bytes)
        .value("expanded_bytes", p.sizes.expanded_bytes)
        .array("strip_sizes", p.strips.data(), p.strips.size());
    if (!digest.empty()) j.value("sha256", digest);
    // The record as it is, then what its codes and strip words mean.
    json_info(j, p.info);
    j.value("compression_name", lumtool::compression_name(p.info))
        .value("image_type_name", lumtool::image_type_name(p.info.image_type));
    lumtool::json_layout(j, p.info);
    // Same two tests as in print_page, and in the same order, before the parameter is followed as
    // a pointer.
    if (p.info.compression == LUM_COMP_JPEG && p.info.compression_param.jpeg != nullptr)
        json_jpeg(j, *p.info.compression_param.jpeg);
    // Present even when the page has no texts, as an empty object.
    j.begin_object("texts");
    for (const auto &[name, text] : p.texts) j.value(name, text);
    j.end_object();
    // Kept to TIFF because json_stored writes its "tags" array unconditionally, and pages of other
    // formats would otherwise show an empty one.
    if (p.info.file_format == LUM_FORMAT_TIFF) json_stored(j, p.stored);
    j.end_object();
}

// A file that opened as raw bytes: 0 when it is to be described, else 1
// after the report (a TIFF-like header that is not read is never described).
int raw_verdict(const char *file, bool json, bool raw_ok, bool &describe_it) {
    const std::string why = lumtool::raw_reason(file);
    // Compares with the exact wording that raw_reason returns. If that text changes there and not
    // here, unrecognised files are no longer described, even with --raw.
    describe_it = why == "not a recognised image format";
    // The one case that counts as success. Without --raw, an unrecognised file is reported and
    // returns 1, yet describe_it stays true, so the caller still describes it and exits with 1.
    if (describe_it && raw_ok) return 0;
    lumtool::report_line(file, {}, describe_it ? why + "; read as raw bytes" : why, 0);
    // Written only when the caller is going to stop. Otherwise the caller prints its own object
    // for the file, and there would be two.
    if (!describe_it && json) {
        Json j;
        j.begin_object().value("file", file).value("path", file).value("error", LUM_E_NOT_SUPPORTED);
        j.value("code", LUM_E_NOT_SUPPORTED).value("name", "LUM_E_NOT_SUPPORTED").value("message", why).end_object();
        std::printf("%s\n", j.str().c_str());
    }
    return 1;
}

// Describes one file, as text or as one JSON object: 0, or 1 when the file
// or a page failed.
int info_file(const char *file, bool json, bool raw_ok, bool checksum, PageRange range) {
    const OpenFile f = lumtool::open_file(file);
    if (f.d == 0) {
        // Goes to standard error in JSON mode as well; the object that follows is for the program
        // reading standard output.
        report(file, f.error);
        if (json) {
            Json j;
            j.begin_object().value("file", file).value("path", file).value("error", f.error);
            j.value("code", f.error).value("name", lumtool::error_name(f.error));
            j.value("message", lumtool::code_text(f.error)).end_object();
            std::printf("%s\n", j.str().c_str());
        }
        return 1;
    }
    int status = 0;
    if (f.format == LUM_FORMAT_RAW) {
        bool describe_it = true;
        // status can be 1 here while the description still goes ahead, so later steps may only
        // raise it and must not reset it to 0.
        status = raw_verdict(file, json, raw_ok, describe_it);
        if (!describe_it) {
            // This return skips the lumclose at the end of the function, so the file is closed
            // here.
            lumclose(f.d);
            return status;
        }
    }
    std::string file_sha;
    if (checksum) {
        // The code is an errno value, hence strerror and not the library's own error text. A file
        // that cannot be digested is still described, but the exit status becomes 1.
        if (int code = lumtool::file_digest(file, file_sha)) {
            lumtool::report_line(file, {}, std::strerror(code), 0);
            status = 1;
        }
    }
    int32_t big_tiff = 0;
    // The option is asked for on TIFF files only. If the query fails, the value is set back to 0
    // and the file is shown as plain TIFF, which is not counted as a failure.
    if (f.format == LUM_FORMAT_TIFF && lumopts(f.d, 1, LUM_OPT_BIGTIFF, &big_tiff) != 0) big_tiff = 0;
    Json j;
    if (json) {
        // This object and its "page_info" array stay open through the page loop and are closed
        // after it.
        j.begin_object()
            .value("file", file)
            .value("format", f.format)
            .value("format_name", lumtool::format_name(f.format));
        // Written only when true, so a reader must take a missing key as false.
        if (big_tiff) j.flag("bigtiff", true);
        j.value("pages", f.pages);
        if (!file_sha.empty()) j.value("file_sha256", file_sha);
        j.begin_array("page_info");
    } else {
        std::printf("%s: %s (format %d%s), %d page%s\n", file, lumtool::format_name(f.format), f.format,
                    big_tiff ? ", BigTIFF" : "", f.pages, f.pages == 1 ? "" : "s");
        if (!file_sha.empty()) std::printf("  file sha256          %s\n", file_sha.c_str());
    }
    Page p;
    // expand turns the list into page numbers in the order given: "5,1-3" on a ten-page file
    // visits 5, 1, 2, 3.
    for (const std::uint16_t number : lumtool::expand(range.list, f.pages)) {
        // Declared inside the loop so that each page starts with an empty digest and cannot show
        // the one before it.
        std::string digest;
        // The digest is taken only when describe succeeded, and its result replaces p.error. The
        // test below thus catches a failure of either step.
        if (describe(f.d, number, p) && checksum) p.error = lumtool::stored_digest(f.d, number, p, digest);
        if (p.error != 0) {
            status = 1;
            if (!json)
                std::printf("  page %u: %s (error %d)\n", number,
                            lumtool::page_failure_text(file, number, p.error).c_str(), p.error);
            // Standard output is buffered and standard error is not, so without this flush the
            // report could appear before the lines of earlier pages when both go to the same
            // place.
            std::fflush(stdout);
            lumtool::report_page(file, number, p.error);
        } else if (!json) {
            print_page(number, p);
            if (checksum) std::printf("    sha256             %s\n", digest.c_str());
        }
        // Runs for failed pages as well, since json_page writes the error object; the text form
        // has already printed its line above.
        if (json) {
            // Each page goes out as it is described: memory stays flat
            // however many pages the file holds.
            json_page(j, number, p, digest);
            j.flush(stdout);
        }
    }
    if (json) {
        // Closes the array and then the file's object. str() then supplies what the flushes in the
        // loop have not written; for a file with no pages nothing was flushed, so the whole object
        // goes out here.
        j.end_array().end_object();
        std::printf("%s\n", j.str().c_str());
    }
    // Puts the description out before list_exists and the close can report on standard error.
    std::fflush(stdout);
    // Pages asked for past the end fail, named, rather than being left out.
    if (range.given && !lumtool::list_exists(file, range.list, f.pages)) status = 1;
    // Cleared so that a value left by an earlier call is not taken for the reason the close
    // failed.
    errno = 0;
    if (lumclose(f.d) != 0) {
        report(file, failure_code(f.d));
        status = 1;
    }
    return status;
}

}  // namespace

// Options are read in one pass and no file is opened until all are known, so an option placed
// after a file name still applies to it. A mistake anywhere in the arguments means nothing is
// described.
int lumtool::info_command(int argc, char **argv) {
    bool json = false, raw_ok = false, checksum = false;
    PageRange range;
    std::vector<const char *> files;
    auto wrong = [](const std::string &why) { return usage_error("info", why, kInfoHelp); };
    for (int k = 0; k < argc; ++k) {
        const std::string_view a = argv[k];
        if (a == "--") {
            // Everything after "--" is a file name, even if it begins with a dash, so the scan
            // ends here.
            files.insert(files.end(), argv + k + 1, argv + argc);
            break;
        }
        // Acted on as soon as it is met: an unknown option before it is reported instead, and
        // whatever follows it is not looked at.
        if (a == "--help" || a == "-h") return help(kInfoHelp);
        if (a == "--json") {
            json = true;
        } else if (a == "--raw") {
            raw_ok = true;
        } else if (a == "--checksum") {
            checksum = true;
        } else if (a == "--pages" || a.starts_with("--pages=")) {
            std::string_view r;
            if (a == "--pages") {
                // Steps on to the next argument, which the loop then will not see again as a file
                // name. If "--pages" was the last word, k reaches argc and there is no value to
                // read.
                if (++k == argc) return wrong("--pages needs a list: N, A-B or A-, comma-separated");
                r = argv[k];
            } else {
                // "--pages=" is 8 characters long, so "--pages=3-5" leaves "3-5".
                r = a.substr(8);
            }
            range.given = true;
            // The parser returns the reason as text, and an empty string means the list was
            // accepted. Whether the pages exist cannot be known yet, so that is checked for each
            // file once it is open.
            if (const std::string bad = lumtool::parse_page_list(r, range.list); !bad.empty())
                return wrong(lumtool::not_a_page_list("--pages", r, bad));
        } else if (a.size() > 1 && a[0] == '-') {
            return wrong("unknown option '" + std::string(a) + "'");
        } else {
            // A lone "-" also ends up here: the option test needs more than one character, so it
            // is treated as a file name.
            files.push_back(argv[k]);
        }
    }
    if (files.empty()) return wrong("FILE... expected");

    // One bad file makes the final status 1, but the files after it are still described.
    int status = 0;
    for (const char *file : files)
        if (info_file(file, json, raw_ok, checksum, range) != 0) status = 1;
    return status;
}
