// lum.hpp: the C++ interface to lum, header-only over the calls of lum.h.
//
// Every function here is one of lum.h's calls, or a short fixed sequence of
// them, with C++ types around it: a file object that closes itself, page
// descriptions that own their texts and tables, page data in std::byte
// buffers, and failures as exceptions. It adds no behaviour of its own: what
// a call accepts, refuses or writes is what lum.h says of that call.
//
// Needs C++20 (std::span). Link against the lum library as for lum.h.
//
// The namespace is lumpp, not lum: the library's own code lives in namespace
// lum, and a program that builds the library in (its tests do) sees both, so
// any name here could meet one of the library's. A namespace of its own
// cannot.
//
// lum.h call by call:
//   lumopen, lumcreat, lumclose       file::open, file::open_update, file::create, file::close
//   lumgeti, lumgtdata                file::describe (with fetch::texts, fetch::tables), file::pages
//   lumread                           file::read, file::read_page, file::read_strip(s)
//   lumputi, lumwrite                 file::put, file::write, file::write_page, file::write_strips
//   lumopts 0                         file::last_error (and the error descriptors of
//                                     failed opens, freed inside file::open and file::create)
//   lumopts 3, 4, 11, 14              set_strip_read, set_multi_strip_write, set_row_count,
//                                     set_byte_order
//   lumopts 6, 7, 8, 22               interleave_backwards, interleave, reorder
//                                     (write_page_index), move_page
//   lumopts 12, 13                    strip_count_width, strip_byte_counts
//   lumopts 15 to 17, 19 to 21        query_stream, read_stream, append_stream
//   lumopts 18                        interface_version
//   lumopts, any code                 file::option
//   lumxtrct, lumdelpgs               extract_page, delete_pages
//   IsAWDFile                         is_awd_file
//   lum_error_text                    error_text, error::text
//   lum_version                       version (where lum.h has the LUM_VERSION_MAJOR macros)
//   lum_set_table_size                set_table_size
// Not wrapped: IsStorage and CopyStorage, which this library keeps as stubs
// (the first always answers 0, the second always fails), and lumopts code 9
// (chunk size), which every format refuses; file::option reaches it.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lum.h"

namespace lumpp {

// ---------------------------------------------------------------- errors

namespace detail {

// Names of the standard numbers the file layer passes up that the library's
// own list does not name.
inline const char *errno_name(int code) noexcept {
    switch (code) {
#define LUMPP_ERRNO(name) \
    case name: return #name;
#ifdef ENOENT
        LUMPP_ERRNO(ENOENT)
#endif
#ifdef EINTR
        LUMPP_ERRNO(EINTR)
#endif
#ifdef ENXIO
        LUMPP_ERRNO(ENXIO)
#endif
#ifdef EAGAIN
        LUMPP_ERRNO(EAGAIN)
#endif
#ifdef EBUSY
        LUMPP_ERRNO(EBUSY)
#endif
#ifdef EXDEV
        LUMPP_ERRNO(EXDEV)
#endif
#ifdef ENODEV
        LUMPP_ERRNO(ENODEV)
#endif
#ifdef ENOTDIR
        LUMPP_ERRNO(ENOTDIR)
#endif
#ifdef EISDIR
        LUMPP_ERRNO(EISDIR)
#endif
#ifdef EMFILE
        LUMPP_ERRNO(EMFILE)
#endif
#ifdef ETXTBSY
        LUMPP_ERRNO(ETXTBSY)
#endif
#ifdef EFBIG
        LUMPP_ERRNO(EFBIG)
#endif
#ifdef ENOSPC
        LUMPP_ERRNO(ENOSPC)
#endif
#ifdef EROFS
        LUMPP_ERRNO(EROFS)
#endif
#ifdef ENAMETOOLONG
        LUMPP_ERRNO(ENAMETOOLONG)
#endif
#ifdef ENOLCK
        LUMPP_ERRNO(ENOLCK)
#endif
#ifdef ENOSYS
        LUMPP_ERRNO(ENOSYS)
#endif
#ifdef ELOOP
        LUMPP_ERRNO(ELOOP)
#endif
#ifdef EOVERFLOW
        LUMPP_ERRNO(EOVERFLOW)
#endif
#ifdef EDQUOT
        LUMPP_ERRNO(EDQUOT)
#endif
#undef LUMPP_ERRNO
    default: return "";
    }
}

}  // namespace detail

// The name of a code: the library's own names and those of the standard
// numbers it sets (LUM_ERROR_LIST: "LUM_E_PAGE_RANGE", "EINVAL"), the errno
// name of other common standard numbers ("ENOENT"), else "".
inline const char *error_name(int code) noexcept {
    switch (code) {
#define LUMPP_LISTED(name, value, text) \
    case value: return #name;
        LUM_ERROR_LIST(LUMPP_LISTED, LUMPP_LISTED)
#undef LUMPP_LISTED
    default: return detail::errno_name(code);
    }
}

// lum_error_text: a short English text for any code; never null.
inline const char *error_text(int code) noexcept { return lum_error_text(code); }

// A failed call: the code it left (a LUM_E_* value or an errno value), the
// code's name and text, and which call on what failed. what() says all four.
class error : public std::runtime_error {
public:
    error(int code, const std::string &context)
        : std::runtime_error(context + ": " + describe_code(code)), code_(code) {}
    int code() const noexcept { return code_; }
    const char *name() const noexcept { return error_name(code_); }
    const char *text() const noexcept { return error_text(code_); }

private:
    static std::string describe_code(int code) {
        std::string n = error_name(code);
        if (n.empty()) n = "code " + std::to_string(code);
        return n + " (" + error_text(code) + ")";
    }
    int code_;
};

namespace detail {

// The code a failed call on a live descriptor left: errno, which every call
// sets, else the descriptor's last error, else EIO.
inline int failure_code(int d) noexcept {
    int code = errno;
    if (code == 0 && d > 0) {
        int32_t last = 0;
        lumopts(d, 0, LUM_OPT_ERROR, &last);
        code = last;
    }
    return code ? code : EIO;
}

// The code of a failed lumopen or lumcreat, freeing the error descriptor it
// left so that failures never fill the descriptor table. -1 with ENFILE is a
// full table, which stored nothing: fetching "descriptor 1" then would take
// another caller's error record. (A failure stored in slot 1 with the
// system's ENFILE stays until closed: at most one slot.)
inline int open_failure_code(int result) noexcept {
    int code = errno;
    if (result == -1 && code == ENFILE) return code;
    int32_t stored = 0;
    lumopts(result, 0, LUM_OPT_ERROR, &stored);
    if (stored) code = stored;
    return code ? code : EIO;
}

[[noreturn]] inline void fail(int code, const std::string &context) { throw error(code, context); }

// A count of bytes as the calls take it; longer spans are refused with E2BIG
// rather than cut.
inline uint32_t count_of(std::size_t n, const char *context) {
    if (n > 0x7FFFFFFEu) fail(E2BIG, context);
    return static_cast<uint32_t>(n);
}

}  // namespace detail

// ---------------------------------------------------------------- codes

// Format codes (lum.h LUM_FORMAT_*).
enum class format : int32_t {
    raw = LUM_FORMAT_RAW,
    block = LUM_FORMAT_BLOCK,
    tiff = LUM_FORMAT_TIFF,
    gif = LUM_FORMAT_GIF,
    pcx = LUM_FORMAT_PCX,
    bmp = LUM_FORMAT_BMP,
    dcx = LUM_FORMAT_DCX,
    tga = LUM_FORMAT_TGA,
    jfif = LUM_FORMAT_JFIF,
    awd = LUM_FORMAT_AWD,
    xif = LUM_FORMAT_XIF,
};

// A format's short name ("TIFF"); "format N" for a code without one.
inline std::string format_name(format f) {
    switch (f) {
    case format::raw: return "raw";
    case format::block: return "block";
    case format::tiff: return "TIFF";
    case format::gif: return "GIF";
    case format::pcx: return "PCX";
    case format::bmp: return "BMP";
    case format::dcx: return "DCX";
    case format::tga: return "TGA";
    case format::jfif: return "JFIF";
    case format::awd: return "AWD";
    case format::xif: return "XIF";
    }
    return "format " + std::to_string(static_cast<int32_t>(f));
}

// lumopen modes (lum.h LUM_OPEN_*); sharing bits may be or-ed in.
inline constexpr int32_t open_read = LUM_OPEN_READ;
inline constexpr int32_t open_update = LUM_OPEN_UPDATE | LUM_OPEN_READWRITE;
inline constexpr int32_t open_update_write_only = LUM_OPEN_UPDATE | LUM_OPEN_WRITE;
// Or-ed into a mode: skip identification, the file is raw data.
inline constexpr int32_t open_raw_bit = static_cast<int32_t>(LUM_OPEN_RAW);

#ifdef LUM_VERSION_MAJOR
// The library's release (lum_version): major * 10000 + minor * 100 + patch.
// lum.h declares lum_version with the LUM_VERSION_MAJOR macros.
inline uint32_t version() noexcept { return lum_version(); }
#endif

// lum_set_table_size: the descriptor table gets slots entries (20 to 4096),
// from any thread, before the first open or create. Throws EINVAL out of
// range, EBUSY once any descriptor (an error descriptor too) was handed out
// (asking for the current size always succeeds), ENOMEM.
inline void set_table_size(uint32_t slots) {
    errno = 0;
    if (lum_set_table_size(slots) < 0) detail::fail(errno ? errno : EINVAL, "lum_set_table_size");
}

// The version number lumopts code 18 reports (LUM_VERSION): the interface's,
// not the release's.
inline int32_t interface_version() {
    int32_t v = 0;
    errno = 0;
    if (lumopts(0, 1, LUM_OPT_VERSION, &v) < 0) detail::fail(errno ? errno : EIO, "lumopts version");
    return v;
}

// ---------------------------------------------------------------- pages

// What describe fetches besides the description (lumgtdata).
enum class fetch : unsigned { none = 0, texts = 1, tables = 2, all = 3 };
constexpr fetch operator|(fetch a, fetch b) {
    return static_cast<fetch>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool wants(fetch set, fetch one) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(one)) != 0;
}

// A page's colour tables as lumgtdata fills them: TIFF's in host order (16-bit
// values for the gray curve, colour map and transfer function, 32-bit ones
// for white point and primaries), the palettes of the other formats as the
// file's bytes. Which tables a page has follows image_info::image_type.
struct colour_tables {
    std::vector<std::byte> gray_curve, colormap, transfer, white_point, primaries;
};

// A table's values, for TIFF's 16-bit (T = uint16_t) or 32-bit tables.
template <class T>
std::vector<T> values_of(std::span<const std::byte> table) {
    std::vector<T> out(table.size() / sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), table.data(), out.size() * sizeof(T));
    return out;
}

// The JPEG header of a compression-12 page, copied out of the library's
// block (which the next description of the descriptor frees).
struct jpeg_header {
    jpeg_info fields{};  // header is null here; the bytes are below
    std::vector<uint8_t> bytes;
};

// The description of one page as a value: lumgeti's record and sizes with
// every pointer of library memory replaced by a copy the page owns. info's
// pointer fields are null; c_info() gives a record that points into this
// page, for lumputi (merging, splitting).
struct page {
    uint16_t number = 0;  // from 1
    image_info info{};
    uint32_t stored_bytes = 0;    // as lumread hands them out
    uint32_t expanded_bytes = 0;  // height times the row's bytes
    std::vector<uint32_t> strip_sizes;  // each strip's stored bytes (TIFF; block: one)
    std::optional<jpeg_header> jpeg;
    // With fetch::texts: DocumentName to Software (LUM_TEXT_*), the file's
    // bytes without trailing NULs; "" when absent (an empty text is not
    // written again by c_info).
    std::array<std::string, LUM_TEXT_COUNT> texts;
    colour_tables tables;  // with fetch::tables

    format file_format() const { return static_cast<format>(info.file_format); }

    // info, pointing at this page's texts, tables and JPEG header; valid
    // while the page lives unchanged. The writers only read through it. It
    // fills records kept in the page: one thread at a time on one page.
    image_info c_info() const {
        image_info r = info;
        bool any_text = false;
        for (unsigned i = 0; i < LUM_TEXT_COUNT; i++) {
            text_field &f = text_table_.fields[i];
            f = {};
            if (texts[i].empty()) continue;
            f.length = static_cast<uint32_t>(texts[i].size() + 1);
            f.buffer = const_cast<char *>(texts[i].c_str());
            any_text = true;
        }
        r.text_fields = any_text ? &text_table_ : nullptr;
        point_tables(r, tables);
        if (jpeg && r.compression == LUM_COMP_JPEG) {
            jpeg_copy_ = jpeg->fields;
            jpeg_copy_.header = const_cast<uint8_t *>(jpeg->bytes.data());
            jpeg_copy_.header_length = static_cast<uint32_t>(jpeg->bytes.size());
            r.compression_param.jpeg = &jpeg_copy_;
        }
        return r;
    }

    // The pointers of the colour area lumgtdata fills, by image type, set to
    // t's buffers (null for empty ones).
    static void point_tables(image_info &r, const colour_tables &t) {
        lum_colour_area &c = r.colour;
        switch (r.image_type) {
        case LUM_TYPE_GRAY_WHITE: c.gray.gray_curve_buf = words<uint16_t>(t.gray_curve); break;
        case LUM_TYPE_PALETTE:
            c.palette.colormap_buf = words<uint16_t>(t.colormap);
            c.palette.transfer_buf = words<uint16_t>(t.transfer);
            c.palette.white_point_buf = words<uint32_t>(t.white_point);
            c.palette.primaries_buf = words<uint32_t>(t.primaries);
            break;
        case LUM_TYPE_RGB:
            c.rgb.white_point_buf = words<uint32_t>(t.white_point);
            c.rgb.primaries_buf = words<uint32_t>(t.primaries);
            break;
        default: break;
        }
    }

private:
    // A table's buffer as the record's pointer type (new storage suits any
    // word); null for an empty table.
    template <class T>
    static T *words(const std::vector<std::byte> &v) {
        return v.empty() ? nullptr : reinterpret_cast<T *>(const_cast<std::byte *>(v.data()));
    }
    // The C records c_info() points at.
    mutable text_field_table text_table_{};
    mutable jpeg_info jpeg_copy_{};
};

// lumopts code 8: the page that stood at source stands at target (pages from
// 0, positions before the reorder).
struct page_move {
    uint32_t target;
    uint32_t source;
};

// One lumread: the bytes handed out and the bytes left after them.
struct read_result {
    uint32_t got = 0;
    int32_t remaining = 0;
};

// lumopts codes 15 and 19: an auxiliary stream's length and file offset.
struct stream_extent {
    uint32_t count = 0;
    uint32_t offset = 0;
};

// The two auxiliary data streams: first, lumopts codes 19 to 21; second,
// codes 15 to 17.
enum class aux_stream { first, second };

class file;

// The pages of an open file for range-for: each step describes the next page
// (lumgeti, making it current), so a loop body may read the page it is given.
class page_range {
public:
    class iterator {
    public:
        using value_type = page;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::input_iterator_tag;
        iterator() = default;
        iterator(file *f, uint32_t n, fetch what) : f_(f), n_(n), what_(what) {}
        page operator*() const;
        iterator &operator++() {
            ++n_;
            return *this;
        }
        void operator++(int) { ++n_; }
        bool operator==(const iterator &o) const { return n_ == o.n_; }

    private:
        file *f_ = nullptr;
        uint32_t n_ = 1;
        fetch what_ = fetch::none;
    };
    page_range(file *f, uint32_t count, fetch what) : f_(f), count_(count), what_(what) {}
    iterator begin() const { return {f_, 1, what_}; }
    iterator end() const { return {f_, count_ + 1, what_}; }

private:
    file *f_;
    uint32_t count_;
    fetch what_;
};

// ---------------------------------------------------------------- files

// An open descriptor, closed when the object goes. Move-only; a moved-from
// file holds nothing and closes nothing. close() reports the close's failure
// (a TIFF writer lays its last structures out there); the destructor cannot
// and drops it, so a writer should call close().
class file {
public:
    file() = default;
    file(const file &) = delete;
    file &operator=(const file &) = delete;
    file(file &&o) noexcept { take(o); }
    file &operator=(file &&o) noexcept {
        if (this != &o) {
            drop();
            take(o);
        }
        return *this;
    }
    ~file() { drop(); }

    // lumopen. Throws error on failure, the error descriptor already freed.
    static file open(const std::string &path, int32_t mode = open_read) {
        errno = 0;
        int32_t fmt = 0, pages = 0;
        int d = lumopen(path.c_str(), mode, &fmt, &pages);
        if (d <= 0) detail::fail(detail::open_failure_code(d), "lumopen " + path);
        return file(d, path, static_cast<format>(fmt), static_cast<uint32_t>(pages));
    }
    // lumopen for update (read and write), as page management needs.
    static file open_update(const std::string &path) { return open(path, lumpp::open_update); }

    // lumcreat: a new file (never over an existing one: EEXIST).
    static file create(const std::string &path, format f) {
        errno = 0;
        const int32_t fmt = static_cast<int32_t>(f);
        int d = lumcreat(path.c_str(), &fmt);
        if (d <= 0) detail::fail(detail::open_failure_code(d), "lumcreat " + path);
        return file(d, path, f, 0);
    }

    // lumclose; the file holds nothing afterwards, even when it throws.
    void close() {
        if (d_ <= 0) return;
        int d = std::exchange(d_, 0);
        errno = 0;
        if (lumclose(d) < 0) detail::fail(errno ? errno : EIO, "lumclose " + path_);
    }

    bool is_open() const noexcept { return d_ > 0; }
    explicit operator bool() const noexcept { return is_open(); }
    int descriptor() const noexcept { return d_; }  // for lum.h calls made directly
    // Gives up the descriptor without closing it; the caller closes it.
    int release() noexcept { return std::exchange(d_, 0); }
    const std::string &path() const noexcept { return path_; }
    format file_format() const noexcept { return format_; }
    // The page count lumopen reported (0 for a created file and for raw
    // data); pages written, deleted or moved since do not change it.
    uint32_t page_count() const noexcept { return pages_; }

    // lumopts code 0 on this descriptor: the last failure's code, kept until
    // the next failure (0: none yet, or no descriptor).
    int last_error() const noexcept {
        int32_t code = 0;
        if (d_ > 0) lumopts(d_, 0, LUM_OPT_ERROR, &code);
        return code;
    }

    // ---- reading

    // lumgeti of page number (from 1), which becomes the current page; with
    // fetch::texts or fetch::tables, lumgtdata right after it. subfile_type
    // asks for a TIFF directory of that kind (0 a full image, 1 a reduced
    // one), sought along the chain of a one-page file (LUM_E_NO_SUBFILE when
    // there is none); a multi-page file's directories are taken as found.
    // Nothing in the result points into library memory.
    page describe(uint16_t number, fetch what = fetch::none, uint32_t subfile_type = 0) {
        page p;
        p.number = number;
        text_field_table texts{};
        size_info sizes{};
        uint32_t capacity = 16;
        for (;;) {
            p.strip_sizes.assign(capacity, 0);
            sizes = {};
            sizes.strip_capacity = capacity;
            sizes.strip_sizes = p.strip_sizes.data();
            p.info = {};
            p.info.subfile_type = subfile_type;
            texts = {};
            if (wants(what, fetch::texts)) p.info.text_fields = &texts;
            call(lumgeti(d_, number, &p.info, &sizes), "lumgeti");
            if (sizes.strip_total <= capacity) break;
            // Every strip takes a byte of the file: no more sizes than that.
            capacity = sizes.strip_total;
            check_fits(capacity, "lumgeti strip sizes");
        }
        p.strip_sizes.resize(sizes.strip_total < capacity ? sizes.strip_total : capacity);
        p.stored_bytes = sizes.stored_bytes;
        p.expanded_bytes = sizes.expanded_bytes;
        copy_jpeg(p);
        fetch_data(p, texts, what);
        p.info.text_fields = nullptr;
        page::point_tables(p.info, colour_tables{});
        return p;
    }

    // Every page in order: for (const lumpp::page &p : f.pages()) ...
    page_range pages(fetch what = fetch::none) { return {this, pages_, what}; }

    // One lumread into out from byte start: of the current page (number: the
    // page described last), of strip number (from 1) in strip-read mode, or
    // of raw data (number 0, start anywhere in the file).
    read_result read(uint16_t number, std::span<std::byte> out, uint32_t start = 0) {
        read_result r;
        errno = 0;
        int32_t got = lumread(d_, out.data(), start, detail::count_of(out.size(), "lumread"),
                              &r.remaining, number);
        call(got, "lumread");
        r.got = static_cast<uint32_t>(got);
        return r;
    }

    // Page number's stored data: described, then read whole (in page mode
    // whatever set_strip_read says; the mode is put back after). The vector
    // is as long as lumgeti's stored_bytes: a caller that must bound it for
    // files it does not trust describes first and reads into its own span.
    std::vector<std::byte> read_page(uint16_t number) {
        page p = describe(number);
        std::vector<std::byte> data(p.stored_bytes);
        strip_mode mode(*this, false);
        data.resize(read_current(number, data));
        return data;
    }
    // The same into the caller's buffer: at most out.size() bytes; the count read.
    std::size_t read_page(uint16_t number, std::span<std::byte> out) {
        page p = describe(number);
        strip_mode mode(*this, false);
        return read_current(number, out.first(out.size() < p.stored_bytes ? out.size() : p.stored_bytes));
    }

    // Page number's strips, each as stored (in strip-read mode, put back as
    // it was after). A page of one strip, or of a format without strips,
    // comes as one.
    std::vector<std::vector<std::byte>> read_strips(uint16_t number) {
        page p = describe(number);
        std::vector<std::vector<std::byte>> strips;
        if (p.strip_sizes.size() <= 1) {
            strips.emplace_back(p.stored_bytes);
            strip_mode mode(*this, false);
            strips.back().resize(read_current(number, strips.back()));
            return strips;
        }
        // Strip numbers are 16-bit, and no strip is longer than the file.
        if (p.strip_sizes.size() > 0xFFFF) detail::fail(EINVAL, "lumread strip 65536 of " + path_);
        for (uint32_t size : p.strip_sizes) check_fits(size, "lumread strip");
        strip_mode mode(*this, true);
        for (std::size_t i = 0; i < p.strip_sizes.size(); i++) {
            strips.emplace_back(p.strip_sizes[i]);
            if (strips.back().empty()) continue;
            read_result r = read(static_cast<uint16_t>(i + 1), strips.back());
            strips.back().resize(r.got);
        }
        return strips;
    }

    // Strip number (from 1) of the current page into out, in strip-read mode
    // for the read (put back after): the count read, at most out.size().
    std::size_t read_strip(uint16_t strip, std::span<std::byte> out) {
        strip_mode mode(*this, true);
        return read(strip, out).got;
    }

    // ---- writing

    // lumputi: the description of page number, about to be written. The
    // record is the caller's copy; settings as lum.h's put_options.
    void put(uint16_t number, image_info info, put_options *settings = nullptr) {
        call(lumputi(d_, number, &info, settings), "lumputi");
    }
    void put(uint16_t number, const page &p, put_options *settings = nullptr) {
        put(number, p.c_info(), settings);
    }

    // One lumwrite of page number's data (0 for raw data): page_done ends the
    // page, strip_done (multi-strip mode) ends a strip. The bytes taken.
    uint32_t write(uint16_t number, std::span<const std::byte> data, bool page_done,
                   bool strip_done = false) {
        const int8_t flags = static_cast<int8_t>((page_done ? 1 : 0) | (strip_done ? 2 : 0));
        errno = 0;
        int32_t n = lumwrite(d_, data.data(), detail::count_of(data.size(), "lumwrite"), number, flags);
        call(n, "lumwrite");
        return static_cast<uint32_t>(n);
    }

    // A whole page in one piece: lumputi, then one lumwrite that ends it (and
    // its strip, in multi-strip mode).
    void write_page(uint16_t number, const image_info &info, std::span<const std::byte> data,
                    put_options *settings = nullptr) {
        put(number, info, settings);
        write(number, data, true, multi_strip_);
    }
    void write_page(uint16_t number, const page &p, std::span<const std::byte> data,
                    put_options *settings = nullptr) {
        write_page(number, p.c_info(), data, settings);
    }

    // A page of several strips: multi-strip mode on, lumputi, one lumwrite a
    // strip. info's strip_count and rows_per_strip are the caller's to set.
    void write_strips(uint16_t number, const image_info &info,
                      const std::vector<std::span<const std::byte>> &strips,
                      put_options *settings = nullptr) {
        set_multi_strip_write(true);
        put(number, info, settings);
        for (std::size_t i = 0; i < strips.size(); i++) write(number, strips[i], i + 1 == strips.size(), true);
    }
    void write_strips(uint16_t number, const page &p, const std::vector<std::span<const std::byte>> &strips,
                      put_options *settings = nullptr) {
        write_strips(number, p.c_info(), strips, settings);
    }

    // ---- options (lumopts)

    // Code 3: lumread takes strip numbers of the current page (on) or page
    // numbers (off, action 0).
    void set_strip_read(bool on) {
        option(on ? 1 : 0, LUM_OPT_STRIP_READ, nullptr);
        strip_read_ = on;
    }
    // Code 4: pages are written in several strips, each lumwrite saying where
    // one ends.
    void set_multi_strip_write(bool on) {
        option(on ? 1 : 0, LUM_OPT_MULTI_STRIP_WRITE, nullptr);
        multi_strip_ = on;
    }
    // Code 11: the row count of the page being written.
    void set_row_count(uint32_t rows) { option(1, LUM_OPT_ROW_COUNT, &rows); }
    // Code 14: the byte order a new file is written in (0x4949 little-endian,
    // 0x4D4D big-endian).
    void set_byte_order(uint16_t order) { option(1, LUM_OPT_BYTE_ORDER, &order); }
    // Code 12: the width in bytes (2 or 4) of the current page's strip byte counts.
    uint16_t strip_count_width() {
        uint16_t width = 0;
        option(1, LUM_OPT_COUNT_WIDTH, &width);
        return width;
    }
    // Code 13: count entries, the current page's strip byte counts as stored
    // (widened), then 0 past the page's strips.
    std::vector<uint32_t> strip_byte_counts(uint32_t count) {
        const uint16_t width = strip_count_width();
        std::vector<std::byte> raw(std::size_t(count) * (width == 2 ? 2 : 4));
        lum_strip_counts_data request{count, raw.data()};
        option(1, LUM_OPT_STRIP_COUNTS, &request);
        if (width != 2) return values_of<uint32_t>(raw);
        std::vector<uint16_t> narrow = values_of<uint16_t>(raw);
        return {narrow.begin(), narrow.end()};
    }
    // Codes 15 and 19: an auxiliary stream's length and offset.
    stream_extent query_stream(aux_stream s) {
        lum_stream_query_data q{};
        option(1, s == aux_stream::first ? LUM_OPT_AUX1_QUERY : LUM_OPT_AUX2_QUERY, &q);
        return {q.count, q.offset};
    }
    // Codes 16 and 20: bytes of a stream from offset into out; the count read.
    uint32_t read_stream(aux_stream s, uint32_t offset, std::span<std::byte> out) {
        lum_stream_read_data r{detail::count_of(out.size(), "lumopts stream read"), offset, out.data()};
        option(1, s == aux_stream::first ? LUM_OPT_AUX1_READ : LUM_OPT_AUX2_READ, &r);
        return r.count;
    }
    // Codes 17 and 21: bytes appended to a stream of the page being written.
    void append_stream(aux_stream s, std::span<const std::byte> data) {
        lum_stream_append_data a{detail::count_of(data.size(), "lumopts stream append"), data.data()};
        option(1, s == aux_stream::first ? LUM_OPT_AUX1_APPEND : LUM_OPT_AUX2_APPEND, &a);
    }

    // Code 23: durable mode: each page reaches the device before what names
    // it, so a power cut keeps every page whose last write returned.
    void set_durable(bool on) { option(on ? 1 : 0, LUM_OPT_DURABLE, nullptr); }
    // Code 24: pages of any compression, tiled pages and every tag are
    // described and carried as stored.
    void set_carry_all(bool on) { option(on ? 1 : 0, LUM_OPT_CARRY_ALL, nullptr); }
    // Code 29: whether the file is BigTIFF.
    bool bigtiff() {
        int32_t big = 0;
        option(1, LUM_OPT_BIGTIFF, &big);
        return big != 0;
    }
    // Code 30: a file create made is written as BigTIFF (before its first page).
    void set_bigtiff(bool on) {
        int32_t big = on ? 1 : 0;
        option(1, LUM_OPT_BIGTIFF_CREATE, &big);
    }
    // lumcpypgs: pages first to last (from 1) of source written here as
    // they are stored, their data copied from file to file by the kernel
    // where it can.
    void copy_pages_from(const file &source, uint16_t first, uint16_t last) {
        errno = 0;
        call(lumcpypgs(source.d_, first, last, d_), "lumcpypgs from " + source.path_ + " to");
    }

    // ---- page management (a file opened for update)

    // Code 22: page from (from 1) to the earlier position to.
    void move_page(uint32_t to, uint32_t from) {
        lum_page_move_data m{to, from};
        option(1, LUM_OPT_MOVE_PAGE, &m);
    }
    // Code 7: the count pages from first take the order first, last, second,
    // second to last, ... (front sides, then back sides scanned in reverse).
    void interleave(uint32_t first, uint32_t count) {
        lum_range_data r{first, count};
        option(1, LUM_OPT_REORDER_B, &r);
    }
    // Code 6: the order of interleave read backwards.
    void interleave_backwards(uint32_t first, uint32_t count) {
        lum_range_data r{first, count};
        option(1, LUM_OPT_REORDER_A, &r);
    }
    // Code 8: any new order, as moves that permute their positions.
    void reorder(std::span<const page_move> moves) {
        static_assert(sizeof(page_move) == 8, "the list is pairs of 32-bit words");
        lum_move_list_data list{detail::count_of(moves.size(), "lumopts reorder"),
                                const_cast<page_move *>(moves.data())};
        option(1, LUM_OPT_REORDER_LIST, &list);
    }
    // A page index for a multi-page TIFF file: the pages in their own order,
    // which close() stores as an index (a file with a valid one is left as it
    // is).
    void write_page_index() {
        const page_move same{0, 0};
        reorder(std::span<const page_move>(&same, 1));
    }

    // Any lumopts request on this descriptor; throws when it fails. Codes 3
    // and 4 go through set_strip_read and set_multi_strip_write, which the
    // reads and writes here follow.
    void option(int32_t action, int32_t code, void *data) {
        errno = 0;
        call(lumopts(d_, action, code, data), "lumopts " + std::to_string(code));
    }

private:
    file(int d, std::string path, format f, uint32_t pages)
        : d_(d), path_(std::move(path)), format_(f), pages_(pages) {}

    void take(file &o) noexcept {
        d_ = std::exchange(o.d_, 0);
        path_ = std::move(o.path_);
        format_ = o.format_;
        pages_ = o.pages_;
        multi_strip_ = o.multi_strip_;
        strip_read_ = o.strip_read_;
    }
    void drop() noexcept {
        if (d_ > 0) lumclose(std::exchange(d_, 0));
    }

    void call(int32_t result, const std::string &what) const {
        if (result < 0) detail::fail(detail::failure_code(d_), what + " " + path_);
    }

    // No count from a file decides a buffer larger than the file.
    void check_fits(uint64_t bytes, const char *what) const {
        std::error_code ec;
        const uintmax_t size = std::filesystem::file_size(path_, ec);
        if (ec || bytes > size) detail::fail(LUM_E_BYTE_COUNT, std::string(what) + " " + path_);
    }

    // Strip-read mode as a read needs it, put back as it was after.
    class strip_mode {
    public:
        strip_mode(file &f, bool on) : f_(f), was_(f.strip_read_) {
            if (on != was_) f_.set_strip_read(on);
        }
        ~strip_mode() {
            if (f_.strip_read_ == was_) return;
            lumopts(f_.d_, was_ ? 1 : 0, LUM_OPT_STRIP_READ, nullptr);
            f_.strip_read_ = was_;
        }
        strip_mode(const strip_mode &) = delete;
        strip_mode &operator=(const strip_mode &) = delete;

    private:
        file &f_;
        bool was_;
    };

    // The current page's data into out, in as many lumreads as it takes.
    std::size_t read_current(uint16_t number, std::span<std::byte> out) {
        std::size_t done = 0;
        while (done < out.size()) {
            read_result r = read(number, out.subspan(done), static_cast<uint32_t>(done));
            if (r.got == 0) break;
            done += r.got;
        }
        return done;
    }

    static void copy_jpeg(page &p) {
        jpeg_info *block = p.info.compression == LUM_COMP_JPEG ? p.info.compression_param.jpeg : nullptr;
        p.info.compression_param.jpeg = nullptr;
        if (p.info.compression == LUM_COMP_JPEG) p.info.compression_param.value = 0;
        if (!block) return;
        jpeg_header h;
        h.fields = *block;
        h.fields.header = nullptr;
        if (block->header && block->header_length)
            h.bytes.assign(block->header, block->header + block->header_length);
        p.jpeg = std::move(h);
    }

    // lumgtdata into buffers sized by the description.
    void fetch_data(page &p, text_field_table &texts, fetch what) {
        std::array<std::vector<char>, LUM_TEXT_COUNT> text_bytes;
        bool any = false;
        if (wants(what, fetch::texts)) {
            for (unsigned i = 0; i < LUM_TEXT_COUNT; i++) {
                text_field &f = texts.fields[i];
                f.buffer = nullptr;
                if (f.length == 0) continue;
                check_fits(f.length, "lumgtdata text");
                text_bytes[i].assign(f.length, '\0');
                f.buffer = text_bytes[i].data();
                any = true;
            }
        }
        if (wants(what, fetch::tables)) any = size_tables(p) || any;
        if (!any) return;
        page::point_tables(p.info, p.tables);
        call(lumgtdata(d_, &p.info), "lumgtdata");
        for (unsigned i = 0; i < LUM_TEXT_COUNT; i++) {
            const std::vector<char> &b = text_bytes[i];
            std::size_t n = b.size();
            while (n > 0 && b[n - 1] == '\0') n--;
            p.texts[i].assign(b.data(), n);
        }
    }

    // Buffers for the tables the page's image type has; whether there are any.
    bool size_tables(page &p) {
        const lum_colour_area &c = p.info.colour;
        auto give = [&](std::vector<std::byte> &v, uint32_t bytes) {
            check_fits(bytes, "lumgtdata table");
            v.assign(bytes, std::byte{0});
            return bytes != 0;
        };
        bool any = false;
        switch (p.info.image_type) {
        case LUM_TYPE_GRAY_WHITE: any = give(p.tables.gray_curve, c.gray.gray_curve_bytes); break;
        case LUM_TYPE_PALETTE:
            any = give(p.tables.colormap, c.palette.colormap_bytes);
            any = give(p.tables.transfer, c.palette.transfer_bytes) || any;
            any = give(p.tables.white_point, c.palette.white_point_bytes) || any;
            any = give(p.tables.primaries, c.palette.primaries_bytes) || any;
            break;
        case LUM_TYPE_RGB:
            any = give(p.tables.white_point, c.rgb.white_point_bytes);
            any = give(p.tables.primaries, c.rgb.primaries_bytes) || any;
            break;
        default: break;
        }
        return any;
    }

    int d_ = 0;
    std::string path_;
    format format_ = format::raw;
    uint32_t pages_ = 0;
    bool multi_strip_ = false;
    bool strip_read_ = false;
};

inline page page_range::iterator::operator*() const {
    return f_->describe(static_cast<uint16_t>(n_), what_);
}

// ---------------------------------------------------------------- whole files

// lumxtrct: page (from 1) of a TIFF file into a new one-page TIFF file,
// strips, texts and tables as they are.
inline void extract_page(const std::string &source, const std::string &target, uint16_t page_number) {
    errno = 0;
    if (lumxtrct(source.c_str(), target.c_str(), page_number) < 0)
        detail::fail(errno ? errno : EIO, "lumxtrct " + source);
}

// lumdelpgs: pages first to last (from 1) deleted; all of them deletes the file.
inline void delete_pages(const std::string &path, uint32_t first, uint32_t last) {
    errno = 0;
    if (lumdelpgs(path.c_str(), first, last) < 0) detail::fail(errno ? errno : EIO, "lumdelpgs " + path);
}

// IsAWDFile: whether the file is an AWD file (format 12).
inline bool is_awd_file(const std::string &path) {
    int is_awd = 0;
    errno = 0;
    if (int code = IsAWDFile(path.c_str(), &is_awd)) detail::fail(code, "IsAWDFile " + path);
    return is_awd != 0;
}

}  // namespace lumpp
