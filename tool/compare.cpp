// lumtool compare: whether two files hold the same pages, page by page: the
// page count, each page's description (its content, not where it lies in
// the file) and its stored bytes, by SHA-256. The first difference is named.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "commands.h"
#include "json.h"
#include "lum.h"
#include "names.h"
#include "page_info.h"
#include "report.h"
#include "stored_data.h"

namespace {

using lumtool::Page;

constexpr const char *kCompareHelp =
    "usage: lumtool compare [--json] [--data-only] A B\n"
    "Tells whether files A and B hold the same pages: the page count, each\n"
    "page's description as info gives it, less the words that say where\n"
    "data lies in the file, and each page's stored bytes (by SHA-256).\n"
    "--data-only compares the page count and the stored bytes alone, for\n"
    "formats that describe the same page differently. The first difference\n"
    "is named; --json prints one object. Exit 0 when the same, 1 when they\n"
    "differ, 2 on a usage error or when a file or page cannot be read.\n";

// A described page as named values, in info --json's names and order.
using Fields = std::vector<std::pair<std::string, std::string>>;

std::string listed(const std::uint32_t *v, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(v[i]);
    return s;
}

void colour_fields(const image_info &i, Fields &f) {
    auto add = [&f](const char *name, std::uint32_t v) { f.emplace_back(name, std::to_string(v)); };
    switch (i.image_type) {
    case LUM_TYPE_GRAY_WHITE:
        add("gray_curve_bytes", i.colour.gray.gray_curve_bytes);
        add("gray_response_unit", i.colour.gray.gray_response_unit);
        break;
    case LUM_TYPE_PALETTE:
        add("colormap_bytes", i.colour.palette.colormap_bytes);
        add("transfer_bytes", i.colour.palette.transfer_bytes);
        add("white_point_bytes", i.colour.palette.white_point_bytes);
        add("primaries_bytes", i.colour.palette.primaries_bytes);
        add("planar_config", i.colour.palette.planar_config);
        break;
    case LUM_TYPE_RGB:
        add("white_point_bytes", i.colour.rgb.white_point_bytes);
        add("primaries_bytes", i.colour.rgb.primaries_bytes);
        add("planar_config", i.colour.rgb.planar_config);
        break;
    case LUM_TYPE_YCBCR:
        f.emplace_back("ycbcr_coefficients", listed(i.colour.ycbcr.ycbcr_coefficients, 6));
        add("ycbcr_subsampling", i.colour.ycbcr.ycbcr_subsampling);
        add("ycbcr_positioning", i.colour.ycbcr.ycbcr_positioning);
        f.emplace_back("reference_black_white", listed(i.colour.ycbcr.reference_black_white, 12));
        break;
    default:
        break;
    }
}

// The page's content. Left out as layout: file_format, max_strip_bytes and
// the JPEG block's offsets always; strip_count, rows_per_strip and
// strip_sizes unless both files are TIFF, since other formats keep
// offsets or chunk sizes in those words.
Fields content_fields(const Page &p, bool tiff_strips) {
    const image_info &i = p.info;
    Fields f;
    auto add = [&f](const char *name, std::uint32_t v) { f.emplace_back(name, std::to_string(v)); };
    add("stored_bytes", p.sizes.stored_bytes);
    add("expanded_bytes", p.sizes.expanded_bytes);
    if (tiff_strips) f.emplace_back("strip_sizes", listed(p.strips.data(), p.strips.size()));
    const std::pair<const char *, std::uint32_t> words[] = {
        {"version", i.version}, {"subfile_type", i.subfile_type}, {"x_res_num", i.x_res_num},
        {"x_res_den", i.x_res_den}, {"y_res_num", i.y_res_num}, {"y_res_den", i.y_res_den},
        {"res_unit", i.res_unit}, {"width", i.width}, {"height", i.height},
        {"rotation_quarters", i.rotation_quarters}, {"rotation", i.rotation}, {"mirrored", i.mirrored}};
    for (const auto &[name, v] : words) add(name, v);
    f.emplace_back("bits_per_sample", listed(i.bits_per_sample, 5));
    add("samples_per_pixel", i.samples_per_pixel);
    add("data_byte_order", i.data_byte_order);
    add("fill_order", i.fill_order);
    add("compression", i.compression);
    if (i.compression != LUM_COMP_JPEG) add("compression_param", i.compression_param.value);
    if (tiff_strips) {
        add("strip_count", i.strip_count);
        add("rows_per_strip", i.rows_per_strip);
    }
    add("aux_flags", i.aux_flags);
    add("image_type", i.image_type);
    colour_fields(i, f);
    if (i.compression == LUM_COMP_JPEG && i.compression_param.jpeg != nullptr) {
        const jpeg_info &g = *i.compression_param.jpeg;
        const std::pair<const char *, std::uint32_t> jpeg[] = {
            {"jpeg options", g.options}, {"jpeg header_length", g.header_length},
            {"jpeg process", g.process}, {"jpeg interchange_length", g.interchange_length},
            {"jpeg restart_interval", g.restart_interval}, {"jpeg q_table_count", g.q_table_count},
            {"jpeg dc_table_count", g.dc_table_count}, {"jpeg ac_table_count", g.ac_table_count}};
        for (const auto &[name, v] : jpeg) add(name, v);
    }
    return f;
}

// Texts compare by name: one a page lacks reads as none. Software is left
// out: the library's writer puts its own name there on every page it
// writes, so no copy carries the source's.
std::string text_of(const Page &p, const char *name) {
    for (const auto &[n, text] : p.texts)
        if (std::string_view(n) == name) return "'" + text + "'";
    return "none";
}

struct Difference {
    unsigned page = 0;  // 0: the page count
    std::string field, a, b;
};

// The first field of a page's description that differs, if any.
bool first_field(const Page &a, const Page &b, bool tiff_strips, Difference &d) {
    const Fields fa = content_fields(a, tiff_strips), fb = content_fields(b, tiff_strips);
    // The lists run alike up to a field that shapes them (compression, image
    // type); a field only one has reads as none on the other side.
    for (std::size_t k = 0; k < fa.size() || k < fb.size(); ++k) {
        const bool in_a = k < fa.size(), in_b = k < fb.size();
        if (in_a && in_b && fa[k] == fb[k]) continue;
        d.field = in_a ? fa[k].first : fb[k].first;
        d.a = in_a ? fa[k].second : "none";
        d.b = in_b ? fb[k].second : "none";
        return true;
    }
    for (const Page *p : {&a, &b})
        for (const auto &[name, text] : p->texts)
            if (std::string_view(name) != "Software" && text_of(a, name) != text_of(b, name)) {
                d.field = std::string("text ") + name;
                d.a = text_of(a, name);
                d.b = text_of(b, name);
                return true;
            }
    return false;
}

struct CompareArgs {
    const char *a = nullptr, *b = nullptr;
    bool json = false, data_only = false;
};

// The command line: -1 when it is good, else the exit code (help or a usage
// error, told).
int parse_compare(int argc, char **argv, CompareArgs &c) {
    std::vector<const char *> files;
    auto wrong = [](const std::string &why) { return lumtool::usage_error("compare", why, kCompareHelp); };
    for (int k = 0; k < argc; ++k) {
        const std::string_view a = argv[k];
        if (a == "--help" || a == "-h") return lumtool::help(kCompareHelp);
        if (a == "--json") {
            c.json = true;
        } else if (a == "--data-only") {
            c.data_only = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return wrong("unknown option '" + std::string(a) + "'");
        } else {
            files.push_back(argv[k]);
        }
    }
    if (files.size() != 2) return wrong("A B expected, " + std::to_string(files.size()) + " arguments given");
    c.a = files[0];
    c.b = files[1];
    return -1;
}

// Both files open for reading, closed when done with.
struct OpenPair {
    lumtool::OpenFile a, b;
    ~OpenPair() {
        if (a.d) lumclose(a.d);
        if (b.d) lumclose(b.d);
    }
};

bool open_one(const char *file, lumtool::OpenFile &f) {
    f = lumtool::open_file(file);
    if (f.d == 0) {
        lumtool::report(file, f.error);
        return false;
    }
    if (f.format == LUM_FORMAT_RAW) {
        lumtool::report_line(file, {}, lumtool::raw_reason(file), 0);
        return false;
    }
    return true;
}

// Page n of both files: 0 and d.field empty when the same, 0 with d filled
// when they differ, 2 when a page could not be read (reported).
int compare_page(const CompareArgs &c, const OpenPair &f, std::uint16_t n, Page &pa, Page &pb, Difference &d) {
    if (!lumtool::describe(f.a.d, n, pa)) {
        lumtool::report_page(c.a, n, pa.error);
        return 2;
    }
    if (!lumtool::describe(f.b.d, n, pb)) {
        lumtool::report_page(c.b, n, pb.error);
        return 2;
    }
    d.page = n;
    const bool tiff_strips = f.a.format == LUM_FORMAT_TIFF && f.b.format == LUM_FORMAT_TIFF;
    if (c.data_only && pa.sizes.stored_bytes != pb.sizes.stored_bytes) {
        d = {n, "stored_bytes", std::to_string(pa.sizes.stored_bytes), std::to_string(pb.sizes.stored_bytes)};
        return 0;
    }
    if (!c.data_only && first_field(pa, pb, tiff_strips, d)) return 0;
    std::string ha, hb;
    if (int code = lumtool::stored_digest(f.a.d, n, pa, ha)) {
        lumtool::report_page(c.a, n, code);
        return 2;
    }
    if (int code = lumtool::stored_digest(f.b.d, n, pb, hb)) {
        lumtool::report_page(c.b, n, code);
        return 2;
    }
    if (ha != hb) d = {n, "stored data", ha, hb};
    return 0;
}

// "page count 10 vs 11", "page 3: compression 4 vs 1", "page 7: stored data differs".
std::string difference_text(const Difference &d) {
    if (d.page == 0) return d.field + " " + d.a + " vs " + d.b;
    const std::string where = "page " + std::to_string(d.page) + ": ";
    if (d.field == "stored data") return where + "stored data differs";
    return where + d.field + " " + d.a + " vs " + d.b;
}

void print_result(const CompareArgs &c, const OpenPair &f, const Difference *d) {
    if (!c.json) {
        if (d != nullptr)
            std::printf("%s\n", difference_text(*d).c_str());
        else
            std::printf("%s and %s hold the same %d page%s%s\n", c.a, c.b, f.a.pages, f.a.pages == 1 ? "" : "s",
                        c.data_only ? " (page count and stored bytes)" : "");
        return;
    }
    lumtool::Json j;
    const std::uint32_t pages[] = {std::uint32_t(f.a.pages), std::uint32_t(f.b.pages)};
    j.begin_object().value("a", c.a).value("b", c.b).flag("data_only", c.data_only).flag("equal", d == nullptr)
        .array("pages", pages, 2)
        .value("a_format", lumtool::format_name(f.a.format))
        .value("b_format", lumtool::format_name(f.b.format));
    if (d != nullptr) {
        j.value("difference", difference_text(*d));
        if (d->page != 0) j.value("page", d->page);
        j.value("field", d->field).value("a_value", d->a).value("b_value", d->b);
    }
    j.end_object();
    std::printf("%s\n", j.str().c_str());
}

}  // namespace

int lumtool::compare_command(int argc, char **argv) {
    CompareArgs c;
    if (int code = parse_compare(argc, argv, c); code >= 0) return code;
    OpenPair f;
    if (!open_one(c.a, f.a) || !open_one(c.b, f.b)) return 2;
    Difference d;
    if (f.a.pages != f.b.pages) {
        d = {0, "page count", std::to_string(f.a.pages), std::to_string(f.b.pages)};
        print_result(c, f, &d);
        return 1;
    }
    Page pa, pb;
    for (std::int32_t n = 1; n <= f.a.pages; ++n) {
        if (int code = compare_page(c, f, static_cast<std::uint16_t>(n), pa, pb, d)) return code;
        if (!d.field.empty()) {
            print_result(c, f, &d);
            return 1;
        }
    }
    print_result(c, f, nullptr);
    return 0;
}
