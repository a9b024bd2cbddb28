// Writing TIFF files through the public calls, and reading them back with
// libtiff as the independent decoder.
#pragma once
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lum.h"

#ifdef LUM_HAVE_LIBTIFF
#include <tiffio.h>
#endif

namespace write_test {

using bytes = std::vector<uint8_t>;

// An uncompressed 8-bit gray page whose bytes tell its page number.
struct gray_page {
    uint32_t width = 16, height = 8;
    uint32_t number = 0;
    bytes data() const {
        bytes d(size_t(width) * height);
        for (size_t i = 0; i < d.size(); i++) d[i] = uint8_t(number * 7 + i);
        return d;
    }
    image_info info() const {
        image_info r{};
        r.width = width;
        r.height = height;
        r.bits_per_sample[0] = 8;
        r.samples_per_pixel = 1;
        r.fill_order = 1;
        r.compression = LUM_COMP_NONE;
        r.strip_count = 1;
        r.rows_per_strip = height;
        r.image_type = LUM_TYPE_GRAY_BLACK;
        r.x_res_num = 200;
        r.x_res_den = 1;
        r.y_res_num = 200;
        r.y_res_den = 1;
        r.res_unit = 2;
        return r;
    }
};

// lumcreat of a TIFF file: the descriptor (the test fails on an error).
inline int create(const std::string &path, uint16_t order = 0x4949) {
    int32_t format = LUM_FORMAT_TIFF;
    errno = 0;
    int d = lumcreat(path.c_str(), &format);
    EXPECT_GT(d, 0) << "lumcreat failed with " << errno;
    if (d > 0 && order != 0x4949) {
        EXPECT_EQ(lumopts(d, 1, LUM_OPT_BYTE_ORDER, &order), 0);
    }
    return d;
}

// One page in one piece: 0 or the errno of the call that failed.
inline int put_page(int d, uint16_t page, image_info info, const bytes &data) {
    errno = 0;
    if (lumputi(d, page, &info, nullptr) < 0) return errno;
    if (lumwrite(d, data.data(), uint32_t(data.size()), page, 1) < 0) return errno;
    return 0;
}

// n gray pages numbered from first.
inline void write_gray_file(const std::string &path, unsigned n, uint16_t order = 0x4949,
                            unsigned first = 0, uint32_t width = 16, uint32_t height = 8) {
    int d = create(path, order);
    ASSERT_GT(d, 0);
    for (unsigned i = 0; i < n; i++) {
        gray_page p;
        p.width = width;
        p.height = height;
        p.number = first + i;
        ASSERT_EQ(put_page(d, uint16_t(i + 1), p.info(), p.data()), 0) << "page " << i + 1;
    }
    ASSERT_EQ(lumclose(d), 0) << errno;
}

// In a little-endian file whose first directory lies at 8: sets the count
// of tag's entry and gives where the Software text lies (0 without one).
inline size_t recount_first_entry(bytes &f, uint16_t tag, uint32_t count) {
    auto u16 = [&](size_t at) { return uint16_t(f[at] | f[at + 1] << 8); };
    auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
    size_t software = 0;
    for (uint16_t i = 0, n = u16(8); i < n; i++) {
        const size_t at = 10 + 12 * size_t(i);
        if (u16(at) == tag)
            for (int k = 0; k < 4; k++) f[at + 4 + k] = uint8_t(count >> (8 * k));
        if (u16(at) == 305) software = u32(at + 8);
    }
    return software;
}

// Runs a command; its output (stdout and stderr) and exit status.
inline std::string run(const std::string &command, int *status = nullptr) {
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int s = pclose(p);
    if (status) *status = s;
    return out;
}

// Lines of tiffinfo -D and tiffdump that warn or fail, other than libtiff's
// note that it does not know the library's private tags.
inline std::string tool_complaints(const std::string &path) {
    std::string found;
    for (const char *tool : {"tiffinfo -D ", "tiffdump "}) {
        int status = 0;
        std::string out = run(std::string(tool) + "'" + path + "'", &status);
        if (status != 0) found += std::string(tool) + "exit " + std::to_string(status) + "\n";
        size_t at = 0;
        while (at < out.size()) {
            size_t end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            std::string line = out.substr(at, end - at);
            at = end + 1;
            bool bad = line.find("Warning") != std::string::npos ||
                       line.find("Error") != std::string::npos ||
                       line.find("error") != std::string::npos;
            bool private_tag = line.find("Unknown field with tag 3293") != std::string::npos ||
                               line.find("Deprecated and troublesome old-style JPEG") != std::string::npos;
            if (bad && !private_tag) found += line + "\n";
        }
    }
    return found;
}

#ifdef LUM_HAVE_LIBTIFF
// Every directory's strips as libtiff decodes them, in chain order.
struct decoded_page {
    uint32_t width = 0, height = 0;
    uint16_t compression = 0;
    std::vector<bytes> strips;
};

inline std::string &libtiff_messages() {
    static std::string m;
    return m;
}

inline void collect(const char *module, const char *fmt, va_list ap) {
    char buf[512];
    vsnprintf(buf, sizeof buf, fmt, ap);
    // The private tags are unknown to libtiff; that is all it may say,
    // besides what it says of every old-style JPEG page.
    if (std::string(buf).find("Unknown field with tag 3293") != std::string::npos) return;
    if (std::string(buf).find("Deprecated and troublesome old-style JPEG") != std::string::npos) return;
    libtiff_messages() += std::string(module ? module : "") + ": " + buf + "\n";
}

inline std::vector<decoded_page> decode_all(const std::string &path, std::string *messages) {
    libtiff_messages().clear();
    TIFFErrorHandler old_warn = TIFFSetWarningHandler(collect);
    TIFFErrorHandler old_err = TIFFSetErrorHandler(collect);
    std::vector<decoded_page> pages;
    if (TIFF *t = TIFFOpen(path.c_str(), "r")) {
        do {
            decoded_page p;
            TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
            TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
            TIFFGetField(t, TIFFTAG_COMPRESSION, &p.compression);
            tstrip_t n = TIFFNumberOfStrips(t);
            tmsize_t size = TIFFStripSize(t);
            for (tstrip_t s = 0; s < n; s++) {
                bytes b(size_t(size > 0 ? size : 1));
                tmsize_t got = TIFFReadEncodedStrip(t, s, b.data(), size);
                b.resize(got > 0 ? size_t(got) : 0);
                p.strips.push_back(b);
            }
            pages.push_back(p);
        } while (TIFFReadDirectory(t));
        TIFFClose(t);
    }
    TIFFSetWarningHandler(old_warn);
    TIFFSetErrorHandler(old_err);
    if (messages) *messages = libtiff_messages();
    return pages;
}

// Pages of two files decode to the same pixels, strip for strip.
inline void expect_same_pixels(const std::string &source, const std::string &copy,
                               size_t first_page = 0, size_t pages = SIZE_MAX,
                               bool whole_copy = true) {
    std::string m1, m2;
    auto a = decode_all(source, &m1);
    auto b = decode_all(copy, &m2);
    EXPECT_EQ(m2, "") << copy;
    ASSERT_GT(a.size(), first_page) << "libtiff reads no such page of " << source;
    if (pages == SIZE_MAX) pages = a.size() - first_page;
    if (whole_copy) {
        ASSERT_EQ(b.size(), pages) << copy;
    } else {
        ASSERT_GE(b.size(), pages) << copy;
    }
    for (size_t i = 0; i < pages; i++) {
        const decoded_page &x = a[first_page + i], &y = b[i];
        EXPECT_EQ(x.width, y.width) << "page " << i;
        EXPECT_EQ(x.height, y.height) << "page " << i;
        EXPECT_EQ(x.compression, y.compression) << "page " << i;
        ASSERT_EQ(x.strips.size(), y.strips.size()) << "page " << i;
        for (size_t s = 0; s < x.strips.size(); s++) {
            EXPECT_FALSE(x.strips[s].empty()) << source << " page " << i << " strip " << s;
            EXPECT_TRUE(x.strips[s] == y.strips[s]) << copy << " page " << i << " strip " << s;
        }
    }
}

// Every page of source decodes as the pages of target from its page at on.
inline void expect_same_pixels_at(const std::string &source, const std::string &target, size_t at) {
    std::string m1, m2;
    auto a = decode_all(source, &m1);
    auto b = decode_all(target, &m2);
    EXPECT_EQ(m2, "") << target;
    ASSERT_FALSE(a.empty()) << source;
    ASSERT_GE(b.size(), at + a.size()) << target;
    for (size_t i = 0; i < a.size(); i++) {
        const decoded_page &x = a[i], &y = b[at + i];
        EXPECT_EQ(x.width, y.width) << "page " << i;
        EXPECT_EQ(x.compression, y.compression) << "page " << i;
        ASSERT_EQ(x.strips.size(), y.strips.size()) << "page " << i;
        for (size_t s = 0; s < x.strips.size(); s++) {
            EXPECT_FALSE(x.strips[s].empty());
            EXPECT_TRUE(x.strips[s] == y.strips[s]) << source << " page " << i << " strip " << s;
        }
    }
}
#endif

// Copies every page of src into the open writer out, as a caller of the
// public calls would: stored strips, description, texts and tables.
// 0 or the errno of the call that failed.
inline int copy_pages(int in, int out, int32_t pages, uint16_t first_out) {
    for (int32_t p = 1; p <= pages; p++) {
        image_info info{};
        text_field_table texts{};
        std::vector<uint32_t> sizes_buf(1 << 16);
        size_info sizes{};
        sizes.strip_capacity = uint32_t(sizes_buf.size());
        sizes.strip_sizes = sizes_buf.data();
        info.text_fields = &texts;
        errno = 0;
        if (lumgeti(in, uint16_t(p), &info, &sizes) < 0) return errno;
        std::vector<std::string> text_bytes(LUM_TEXT_COUNT);
        for (unsigned i = 0; i < LUM_TEXT_COUNT; i++) {
            if (!texts.fields[i].length) continue;
            text_bytes[i].assign(texts.fields[i].length, '\0');
            texts.fields[i].buffer = text_bytes[i].data();
        }
        std::vector<uint16_t> colormap(info.image_type == LUM_TYPE_PALETTE
                                           ? info.colour.palette.colormap_bytes / 2 + 1
                                           : 0);
        if (!colormap.empty()) info.colour.palette.colormap_buf = colormap.data();
        if (info.image_type == LUM_TYPE_PALETTE) {
            info.colour.palette.transfer_bytes = 0;
            info.colour.palette.white_point_bytes = 0;
            info.colour.palette.primaries_bytes = 0;
        } else if (info.image_type == LUM_TYPE_RGB) {
            info.colour.rgb.white_point_bytes = 0;
            info.colour.rgb.primaries_bytes = 0;
        } else if (info.image_type == LUM_TYPE_GRAY_WHITE) {
            info.colour.gray.gray_curve_bytes = 0;
        }
        if (lumgtdata(in, &info) < 0) return errno;
        uint32_t strips = sizes.strip_total;
        if (strips > 1 && lumopts(out, 1, LUM_OPT_MULTI_STRIP_WRITE, nullptr) < 0) return errno;
        if (lumopts(in, 1, LUM_OPT_STRIP_READ, nullptr) < 0) return errno;
        info.strip_count = strips;
        uint16_t page_out = uint16_t(first_out + p - 1);
        if (lumputi(out, page_out, &info, nullptr) < 0) return errno;
        for (uint32_t s = 0; s < strips; s++) {
            bytes b(sizes_buf[s]);
            int32_t remaining = 0;
            if (lumread(in, b.data(), 0, sizes_buf[s], &remaining, uint16_t(s + 1)) !=
                int32_t(sizes_buf[s]))
                return errno ? errno : EIO;
            int8_t flags = int8_t((strips > 1 ? 2 : 0) | (s + 1 == strips ? 1 : 0));
            if (lumwrite(out, b.data(), uint32_t(b.size()), page_out, flags) < 0) return errno;
        }
        lumopts(in, 0, LUM_OPT_STRIP_READ, nullptr);
    }
    return 0;
}

// A whole file copied page by page into a new one of the given byte order.
inline int copy_file(const std::string &src, const std::string &dst, uint16_t order) {
    int32_t format = 0, pages = 0;
    int in = lumopen(src.c_str(), 0, &format, &pages);
    if (in <= 0) {
        int32_t code = 0;
        lumopts(in, 0, LUM_OPT_ERROR, &code);
        return code ? code : -1;
    }
    int out = create(dst, order);
    int code = out > 0 ? copy_pages(in, out, pages, 1) : -1;
    lumclose(in);
    if (out > 0 && lumclose(out) < 0 && code == 0) code = errno;
    return code;
}

}  // namespace write_test
