// The caller-like driver: every call as a caller makes it, in the orders
// callers use (records handed back between pages, fresh records, pages
// described after a failure, text tables on and off, several descriptors on
// one file), with buffers sized exactly from what the library reported so
// that the sanitizers see any byte written past them.
#include "drive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lum.h"
#include "platform/mem.h"

namespace lum_fuzz {

namespace {

constexpr uint32_t MAX_PAGES = 64;         // pages described on one descriptor
constexpr uint32_t MAX_STRIPS = 64;        // strips read one by one on a page
constexpr uint32_t MAX_BUFFER = 1u << 22;  // the largest buffer a caller here allocates
constexpr uint32_t MAX_COUNTS = 4096;      // strip byte counts asked for (code 13)
constexpr uint32_t STRIP_SLOTS = 256;      // the caller's strip size array
constexpr int DESCRIPTORS = 20;
constexpr int32_t MODE_RAW = INT32_MIN;    // 0x80000000
constexpr int32_t MODE_UPDATE_WRITE = 0x9;
constexpr int32_t MODE_UPDATE_READWRITE = 0xA;

// A caller's buffer of exactly the size asked for.
struct buffer {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t size = 0;

    explicit buffer(uint32_t n) : bytes(new uint8_t[n ? n : 1]), size(n) {
        std::memset(bytes.get(), 0xA5, n ? n : 1);
    }
    uint8_t *get() { return bytes.get(); }
};

struct report {
    std::string text;
    // LUM_FUZZ_TRACE=1 prints every checked call, to follow a finding.
    bool trace = std::getenv("LUM_FUZZ_TRACE") != nullptr;

    void fault(const std::string &what) {
        if (!text.empty()) text += "\n";
        text += what;
    }
    // A call that failed must say why.
    void check(const char *call, long result, int code) {
        if (trace)
            std::fprintf(stderr, "%s: %ld (%d), %u blocks\n", call, result, code, lum::mem_live_count());
        if (result == -1 && code == 0) fault(std::string(call) + " failed without a code");
    }
};

// A lumopts request of a caller, its result checked for a code.
int ask(report &out, int d, int32_t code, void *data, const char *what) {
    errno = 0;
    int r = lumopts(d, 1, code, data);
    out.check(what, r, errno);
    return r;
}

// Choices of one run, taken from the input so that a replay repeats them.
struct plan {
    uint32_t bits;

    bool texts_on(uint32_t page) const { return ((page + bits) & 1) != 0; }
    bool hand_back(uint32_t page) const { return ((page + (bits >> 1)) & 1) != 0; }
    uint32_t strip_capacity() const {
        switch ((bits >> 2) & 3) {
        case 0: return 0;
        case 1: return 1;
        default: return STRIP_SLOTS;
        }
    }
    uint32_t wanted_subfile() const {
        switch ((bits >> 4) & 7) {
        case 6: return 1;
        case 7: return 4;
        default: return 0;
        }
    }
    bool second_descriptor() const { return (bits >> 7) & 1; }
    int32_t update_mode() const { return (bits >> 8) & 1 ? MODE_UPDATE_WRITE : MODE_UPDATE_READWRITE; }
    int32_t reorder_code() const { return (bits >> 9) & 1 ? LUM_OPT_REORDER_A : LUM_OPT_REORDER_B; }
    // Every page and tag (lumopts 24) for the reading open.
    bool carry_all() const { return (bits >> 10) & 1; }
};

plan plan_of(const uint8_t *data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; i++) h = (h ^ data[i]) * 16777619u;
    return {h};
}

// One descriptor as a caller holds it: the record the library last filled,
// the caller's text table and strip size array.
struct caller {
    int d = 0;
    int32_t format = 0;
    int32_t pages = 0;
    image_info rec{};
    bool rec_valid = false;  // rec is what the last successful lumgeti returned
    text_field_table texts{};
    uint32_t strip_sizes[STRIP_SLOTS]{};
    size_info sizes{};
};

// Buffers for lumgtdata, sized from the record; pointers cleared again by
// forget_buffers once the caller drops them.
void name_buffers(caller &c, std::vector<buffer> &held) {
    auto give = [&](uint32_t n) -> uint8_t * {
        if (n == 0 || n > MAX_BUFFER) return nullptr;
        held.emplace_back(n);
        return held.back().get();
    };
    if (c.rec.text_fields)
        for (auto &f : c.rec.text_fields->fields) f.buffer = reinterpret_cast<char *>(give(f.length));
    lum_colour_area &a = c.rec.colour;
    switch (c.rec.image_type) {
    case LUM_TYPE_GRAY_WHITE:
        a.gray.gray_curve_buf = reinterpret_cast<uint16_t *>(give(a.gray.gray_curve_bytes));
        break;
    case LUM_TYPE_PALETTE:
        a.palette.colormap_buf = reinterpret_cast<uint16_t *>(give(a.palette.colormap_bytes));
        a.palette.transfer_buf = reinterpret_cast<uint16_t *>(give(a.palette.transfer_bytes));
        a.palette.white_point_buf = reinterpret_cast<uint32_t *>(give(a.palette.white_point_bytes));
        a.palette.primaries_buf = reinterpret_cast<uint32_t *>(give(a.palette.primaries_bytes));
        break;
    case LUM_TYPE_RGB:
        a.rgb.white_point_buf = reinterpret_cast<uint32_t *>(give(a.rgb.white_point_bytes));
        a.rgb.primaries_buf = reinterpret_cast<uint32_t *>(give(a.rgb.primaries_bytes));
        break;
    default:
        break;
    }
}

void forget_buffers(caller &c) {
    if (c.rec.text_fields)
        for (auto &f : c.rec.text_fields->fields) f.buffer = nullptr;
    lum_colour_area &a = c.rec.colour;
    switch (c.rec.image_type) {
    case LUM_TYPE_GRAY_WHITE:
        a.gray.gray_curve_buf = nullptr;
        break;
    case LUM_TYPE_PALETTE:
        a.palette.colormap_buf = a.palette.transfer_buf = nullptr;
        a.palette.white_point_buf = a.palette.primaries_buf = nullptr;
        break;
    case LUM_TYPE_RGB:
        a.rgb.white_point_buf = a.rgb.primaries_buf = nullptr;
        break;
    default:
        break;
    }
}

int32_t read_bytes(report &out, const char *what, int d, uint8_t *b, uint32_t start, uint32_t count,
             uint16_t page) {
    int32_t remaining = 0;
    errno = 0;
    int32_t got = lumread(d, b, start, count, &remaining, page);
    int code = errno;
    out.check(what, got, code);
    if (got > int32_t(count)) out.fault(std::string(what) + " handed out more bytes than asked for");
    return got;
}

// The page's stored data whole, in pieces, from the middle, then strip by
// strip in strip mode.
void read_page(report &out, caller &c, uint16_t page) {
    uint32_t stored = c.sizes.stored_bytes;
    if (stored == 0) {
        buffer one(1);
        read_bytes(out, "lumread of an empty page", c.d, one.get(), 0, 1, page);
    } else {
        uint32_t n = std::min(stored, MAX_BUFFER);
        buffer b(n);
        read_bytes(out, "lumread of the page", c.d, b.get(), 0, n, page);
        uint32_t piece = std::max(1u, n / 3);
        uint32_t start = 0;
        for (int i = 0; i < 4 && start < n; i++, start += piece)
            read_bytes(out, "lumread of a piece", c.d, b.get(), start, std::min(piece, n - start), page);
        // A count of the whole page from its middle is accepted.
        read_bytes(out, "lumread from the middle", c.d, b.get(), n / 2, n, page);
        read_bytes(out, "lumread at the end", c.d, b.get(), stored, 1, page);
        if (page < 0xFFFF) read_bytes(out, "lumread of another page", c.d, b.get(), 0, 1, uint16_t(page + 1));
    }

    int r = ask(out, c.d, LUM_OPT_STRIP_READ, nullptr, "lumopts 3");
    if (r < 0) return;
    uint32_t listed = c.sizes.strip_capacity ? std::min(c.sizes.strip_capacity, c.sizes.strip_total) : 0;
    uint32_t strips = c.sizes.strip_capacity ? c.sizes.strip_total : c.rec.strip_count;
    uint32_t last = std::min(strips, MAX_STRIPS) + 1;  // one past the last strip
    for (uint32_t s = 1; s <= last; s++) {
        uint32_t size = s - 1 < listed ? c.strip_sizes[s - 1] : 0;
        uint32_t count = size ? size : 4096;
        count = std::min({count, stored ? stored : 1u, MAX_BUFFER});
        buffer b(count);
        read_bytes(out, "lumread of a strip", c.d, b.get(), 0, count, uint16_t(s));
        if (count > 1)
            read_bytes(out, "lumread of a strip's end", c.d, b.get(), count / 2, count - count / 2, uint16_t(s));
    }
    errno = 0;
    r = lumopts(c.d, 0, LUM_OPT_STRIP_READ, nullptr);
    out.check("lumopts 3 cleared", r, errno);
}

void fetch_data(report &out, caller &c) {
    std::vector<buffer> held;
    name_buffers(c, held);
    errno = 0;
    int r = lumgtdata(c.d, &c.rec);
    out.check("lumgtdata", r, errno);
    forget_buffers(c);
}

void stream(report &out, caller &c, int32_t query, int32_t read_code) {
    lum_stream_query_data q{};
    int r = ask(out, c.d, query, &q, "lumopts stream query");
    if (r < 0) return;
    uint32_t n = std::min(q.count, MAX_BUFFER);
    buffer b(n ? n : 1);
    lum_stream_read_data rd{n, 0, b.get()};
    if (n) {
        r = ask(out, c.d, read_code, &rd, "lumopts stream read");
        if (r == 0 && rd.count > n) out.fault("lumopts stream read reported more bytes than asked for");
        rd = {n - n / 2, n / 2, b.get()};
        ask(out, c.d, read_code, &rd, "lumopts stream read from the middle");
    }
    rd = {1, q.count + 1, b.get()};
    ask(out, c.d, read_code, &rd, "lumopts stream read past its end");
}

void query_options(report &out, caller &c) {
    uint16_t width = 0;
    ask(out, c.d, LUM_OPT_COUNT_WIDTH, &width, "lumopts 12");
    uint32_t n = std::min(c.rec.strip_count, MAX_COUNTS);
    if (n) {
        buffer b(n * 4);
        lum_strip_counts_data counts{n, b.get()};
        ask(out, c.d, LUM_OPT_STRIP_COUNTS, &counts, "lumopts 13");
    }
    stream(out, c, LUM_OPT_AUX2_QUERY, LUM_OPT_AUX2_READ);
    stream(out, c, LUM_OPT_AUX1_QUERY, LUM_OPT_AUX1_READ);
    // The page's other tags: the sizes, then lists of exactly those sizes.
    lum_tag_list_data list{};
    int r = ask(out, c.d, LUM_OPT_TAGS_READ, &list, "lumopts 26 sizes");
    if (r == 0 && list.count && list.count <= MAX_COUNTS && list.buffer_size <= MAX_BUFFER) {
        buffer tags(list.count * uint32_t(sizeof(lum_tag))), values(list.buffer_size);
        list.tags = reinterpret_cast<lum_tag *>(tags.get());
        list.buffer = values.get();
        ask(out, c.d, LUM_OPT_TAGS_READ, &list, "lumopts 26");
    }
    uint32_t compression = 0;
    lum_tile_layout_data tiles{};
    ask(out, c.d, LUM_OPT_TIFF_COMPRESSION, &compression, "lumopts 25");
    ask(out, c.d, LUM_OPT_TILE_LAYOUT, &tiles, "lumopts 28");
}

// lumgeti as a caller makes it; true when the page was described.
bool describe(report &out, caller &c, uint16_t page, bool hand_back, bool texts_on, const plan &p) {
    // A handed-back record keeps what the library put there (a JPEG block
    // among it); a fresh one starts clear.
    if (!hand_back || !c.rec_valid) std::memset(&c.rec, 0, sizeof c.rec);
    std::memset(&c.texts, 0, sizeof c.texts);
    c.rec.text_fields = texts_on ? &c.texts : nullptr;
    c.rec.subfile_type = p.wanted_subfile();
    c.sizes = {};
    c.sizes.strip_capacity = p.strip_capacity();
    c.sizes.strip_sizes = c.sizes.strip_capacity ? c.strip_sizes : nullptr;
    errno = 0;
    int r = lumgeti(c.d, page, &c.rec, &c.sizes);
    out.check("lumgeti", r, errno);
    c.rec_valid = r == 0;
    return r == 0;
}

// Every page: described, read, its tables fetched, its options queried.
void walk(report &out, caller &c, const plan &p) {
    uint32_t pages = uint32_t(std::clamp<int32_t>(c.pages, 0, 0xFFFF));
    uint32_t n = std::min(pages, MAX_PAGES);
    for (uint32_t page = 1; page <= n; page++) {
        if (describe(out, c, uint16_t(page), p.hand_back(page), p.texts_on(page), p)) {
            read_page(out, c, uint16_t(page));
            fetch_data(out, c);
            query_options(out, c);
        } else {
            // A caller that did not look at the result reads all the same.
            buffer one(1);
            read_bytes(out, "lumread after a failed lumgeti", c.d, one.get(), 0, 1, uint16_t(page));
        }
    }
    // Past the last page, page 0, then the first page again.
    if (pages < 0xFFFF) describe(out, c, uint16_t(pages + 1), true, true, p);
    describe(out, c, 0, true, false, p);
    if (pages && describe(out, c, 1, true, true, p)) {
        fetch_data(out, c);
        read_page(out, c, 1);
    }
}

void close_descriptor(report &out, int d) {
    int32_t code = 0;
    // The code of the descriptor; a record without a file is freed by it.
    lumopts(d, 0, LUM_OPT_ERROR, &code);
    errno = 0;
    int r = lumclose(d);
    out.check("lumclose", r, errno);
}

// The code of a failed open, freeing its error descriptor. -1 is also the
// error descriptor of slot 1, so it is fetched like any other.
void failed_open(report &out, const char *what, int d) {
    int32_t code = errno;
    lumopts(d, 0, LUM_OPT_ERROR, &code);
    if (code == 0) out.fault(std::string(what) + " failed without a code");
}

bool opened(report &out, caller &c, const char *path, int32_t mode, const char *what) {
    errno = 0;
    c.d = lumopen(path, mode, &c.format, &c.pages);
    if (out.trace) std::fprintf(stderr, "%s: %d (%d), %u blocks\n", what, c.d, errno, lum::mem_live_count());
    if (c.d < 0) {
        failed_open(out, what, c.d);
        return false;
    }
    if (c.format < LUM_FORMAT_RAW || c.format > LUM_FORMAT_XIF)
        out.fault(std::string(what) + " reported format " + std::to_string(c.format));
    if (c.pages < 0 || c.pages > 0xFFFF)
        out.fault(std::string(what) + " reported " + std::to_string(c.pages) + " pages");
    return true;
}

// Reading as callers do: every page, a second descriptor on the same file
// meanwhile, then the file as raw data. The page count, or -1.
int32_t read_file(report &out, const char *path, uint32_t file_size, const plan &p) {
    caller c;
    int32_t pages = -1;
    lumopts(0, p.carry_all() ? 1 : 0, LUM_OPT_CARRY_ALL, nullptr);
    bool open = opened(out, c, path, 0, "lumopen");
    lumopts(0, 0, LUM_OPT_CARRY_ALL, nullptr);
    if (open) {
        pages = c.pages;
        walk(out, c, p);
        if (p.second_descriptor()) {
            caller other;
            if (opened(out, other, path, 0, "a second lumopen")) {
                uint32_t n = std::min(uint32_t(std::clamp<int32_t>(other.pages, 0, 0xFFFF)), 8u);
                for (uint32_t page = n; page >= 1; page--) {
                    if (describe(out, other, uint16_t(page), true, page & 1, p)) read_page(out, other, uint16_t(page));
                    // The first descriptor's page stays its own.
                    if (c.rec_valid) read_page(out, c, 1);
                }
                close_descriptor(out, other.d);
            }
        }
        close_descriptor(out, c.d);
    }

    caller raw;
    if (opened(out, raw, path, MODE_RAW, "lumopen as raw data")) {
        describe(out, raw, 1, false, false, p);
        uint32_t n = std::min(std::max(file_size, 1u), MAX_BUFFER);
        buffer b(n);
        read_bytes(out, "lumread of raw data", raw.d, b.get(), 0, n, 0);
        close_descriptor(out, raw.d);
    }

    // The structural check walks the same bytes its own way.
    lum_check_summary summary{};
    errno = 0;
    int checked = lumcheck(path, [](const lum_problem *, void *) { return 0; }, nullptr, &summary);
    out.check("lumcheck", checked, errno);
    return pages;
}

// What lumwrite is told for n bytes of rows. PCX and DCX count the bytes of
// one plane's line (bytes per line, which lumputi put in aux_flags) for each
// row, while a row of the caller's buffer is longer for 2 to 4 bits (two
// pixels a byte) and 24 bits (three bytes a pixel).
uint32_t write_count(const caller &c, uint32_t n) {
    if (c.format != LUM_FORMAT_PCX && c.format != LUM_FORMAT_DCX) return n;
    uint32_t bpl = c.rec.aux_flags & 0xFFFF;
    if (bpl == 0) return n;
    uint32_t bits = c.rec.bits_per_sample[0] * c.rec.samples_per_pixel;
    uint32_t source = bpl;
    if (bits == 24) source = 3 * bpl;
    else if (bits >= 2 && bits <= 4) source = std::max((c.rec.width + 1) / 2, bpl);
    // Fewer bytes than one row: a count of 0, which the writer refuses.
    return n / source * bpl;
}

// Update paths on the file: open for update, describe, move a page, reorder
// the first pages, append a copy of the first page with its streams, then
// delete and extract pages; whatever the file became is read again.
void update_file(report &out, const std::string &path, const std::string &extracted,
                 uint32_t file_size, const plan &p) {
    caller c;
    if (opened(out, c, path.c_str(), p.update_mode(), "lumopen for update")) {
        walk(out, c, p);
        if (c.pages > 1) {
            lum_page_move_data move{uint32_t(c.pages), 1};
            ask(out, c.d, LUM_OPT_MOVE_PAGE, &move, "lumopts 22");
            // Then the first pages interleaved or reversed.
            lum_range_data range{1, std::min<uint32_t>(uint32_t(c.pages), 5)};
            ask(out, c.d, p.reorder_code(), &range, "lumopts 6/7");
        }
        if (c.pages > 0 && c.pages < 0xFFFF && describe(out, c, 1, false, true, p)) {
            std::vector<buffer> held;
            name_buffers(c, held);
            errno = 0;
            int r = lumgtdata(c.d, &c.rec);
            out.check("lumgtdata", r, errno);
            uint32_t n = std::min(std::max(c.sizes.stored_bytes, 1u), MAX_BUFFER);
            buffer data(n);
            read_bytes(out, "lumread of the page to copy", c.d, data.get(), 0, n, 1);
            uint16_t added = uint16_t(c.pages + 1);
            errno = 0;
            r = lumputi(c.d, added, &c.rec, nullptr);
            out.check("lumputi", r, errno);
            if (r == 0) {
                errno = 0;
                if (out.trace)
                    std::fprintf(stderr, "page copy: width %u, bits %u x %u, line %u, %u bytes, count %u\n",
                                 c.rec.width, c.rec.bits_per_sample[0], c.rec.samples_per_pixel,
                                 c.rec.aux_flags & 0xFFFF, n, write_count(c, n));
                int32_t w = lumwrite(c.d, data.get(), write_count(c, n), added, 1);
                out.check("lumwrite", w, errno);
                static const char aux[] = "aux";
                lum_stream_append_data append{3, aux};
                ask(out, c.d, LUM_OPT_AUX2_APPEND, &append, "lumopts 17");
                ask(out, c.d, LUM_OPT_AUX1_APPEND, &append, "lumopts 21");
            }
            forget_buffers(c);
            c.rec_valid = false;
        }
        close_descriptor(out, c.d);
    }
    int32_t pages = read_file(out, path.c_str(), file_size, p);
    if (pages > 1) {
        errno = 0;
        int r = lumdelpgs(path.c_str(), 1, 1);
        out.check("lumdelpgs", r, errno);
        if (r == 0) pages = read_file(out, path.c_str(), file_size, p);
    }
    // Extraction of the first pages and of one past the last, also from a
    // file that does not open.
    uint16_t past = uint16_t(std::clamp<int32_t>(pages, 0, 0xFFFE) + 1);
    for (uint16_t page : {uint16_t(1), uint16_t(2), past}) {
        errno = 0;
        int r = lumxtrct(path.c_str(), extracted.c_str(), page);
        out.check("lumxtrct", r, errno);
        if (r == 0) read_file(out, extracted.c_str(), file_size, p);
        unlink(extracted.c_str());
    }
}

// A compound file: the fax document tests, then the file read as any other
// (lumopen runs the same test first).
void compound_file(report &out, const char *path, uint32_t file_size, const plan &p) {
    int is_awd = -1;
    errno = 0;
    int r = IsAWDFile(path, &is_awd);
    if (out.trace) std::fprintf(stderr, "IsAWDFile: %d (%d), %d\n", r, errno, is_awd);
    if (r == 0 && is_awd != 0 && is_awd != 1) out.fault("IsAWDFile answered " + std::to_string(is_awd));
    errno = 0;
    r = IsStorage(path);
    if (out.trace) std::fprintf(stderr, "IsStorage: %d (%d)\n", r, errno);
    read_file(out, path, file_size, p);
}

int open_files() {
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int n = 0;
    while (readdir(dir)) n++;
    closedir(dir);
    return n;
}

bool slot_in_use(int d) {
    // Clearing a flag succeeds on any descriptor in use and touches nothing else.
    int saved = errno;
    bool used = lumopts(d, 0, LUM_OPT_STRIP_READ, nullptr) == 0;
    errno = saved;
    return used;
}

// Names in a directory other than the ones given; removes them.
void leftovers(report &out, const std::string &dir, const std::vector<std::string> &ours) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> found;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || std::find(ours.begin(), ours.end(), name) != ours.end())
            continue;
        found.push_back(name);
    }
    closedir(d);
    for (const auto &name : found) {
        out.fault("file left behind: " + name);
        unlink((dir + "/" + name).c_str());
    }
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    return done == bytes.size();
}

// TEMP points at a private folder for the run, so that work files left
// behind are seen; restored afterwards.
struct temp_env {
    std::string saved;
    bool had = false;

    explicit temp_env(const std::string &dir) {
        if (const char *v = std::getenv("TEMP")) {
            saved = v;
            had = true;
        }
        setenv("TEMP", dir.c_str(), 1);
    }
    ~temp_env() {
        if (had) setenv("TEMP", saved.c_str(), 1);
        else unsetenv("TEMP");
    }
};

}  // namespace

const char *entry_name(entry which) {
    switch (which) {
    case entry::tiff: return "tiff";
    case entry::any: return "any";
    case entry::update: return "update";
    case entry::raster: return "raster";
    case entry::block: return "block";
    case entry::compound: return "compound";
    }
    return "";
}

bool entry_by_name(const std::string &name, entry *which) {
    for (entry e : {entry::tiff, entry::any, entry::update, entry::raster, entry::block, entry::compound})
        if (name == entry_name(e)) {
            *which = e;
            return true;
        }
    return false;
}

std::vector<uint8_t> file_of(entry which, const uint8_t *data, size_t size) {
    // The format's first bytes are fixed, so that every mutation stays inside
    // the format; for TIFF and the raster formats the first input byte
    // chooses among them and the rest follows them.
    static const std::vector<std::vector<uint8_t>> tiff_marks = {
        {'I', 'I', 42, 0}, {'M', 'M', 0, 42}, {'I', 'I', 43, 0}, {'M', 'M', 0, 43}};
    static const std::vector<std::vector<uint8_t>> raster_marks = {
        {'G', 'I', 'F', '8', '7', 'a'},
        {'G', 'I', 'F', '8', '9', 'a'},
        {'B', 'M'},
        {0x0A, 0x05, 0x01},
        {0xB1, 0x68, 0xDE, 0x3A},
        {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00},
        {0x00, 0x00, 0x02},
        {0x00, 0x01, 0x01},
        {0x00, 0x00, 0x03},
        {0x00, 0x01, 0x09},
        {0x00, 0x00, 0x0A},
        {0x00, 0x00, 0x0B},
        {0x01, 0x00, 0x0A},
        {0x01, 0x00, 0x0B},
    };
    static const std::vector<std::vector<uint8_t>> block_marks = {{0x80, 0x45}};
    static const std::vector<std::vector<uint8_t>> compound_marks = {
        {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}};
    const std::vector<std::vector<uint8_t>> *marks = nullptr;
    switch (which) {
    case entry::tiff: marks = &tiff_marks; break;
    case entry::raster: marks = &raster_marks; break;
    case entry::block: marks = &block_marks; break;
    case entry::compound: marks = &compound_marks; break;
    default: return std::vector<uint8_t>(data, data + size);
    }
    const std::vector<uint8_t> &mark = (*marks)[size ? data[0] % marks->size() : 0];
    std::vector<uint8_t> file(mark);
    if (size > 1) file.insert(file.end(), data + 1, data + size);
    return file;
}

// One scratch folder for the process, made at the first run and removed at
// exit: each run empties it, and TEMP keeps one value (the environment keeps
// every distinct value it was ever given). A plain array, so that the exit
// handler never reads a destroyed object.
static char g_scratch[4096];

static void remove_scratch() {
    std::string dir = g_scratch;
    rmdir((dir + "/work").c_str());
    rmdir(dir.c_str());
}

static std::string scratch_dir() {
    static const bool made = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lum-fuzz-XXXXXX";
        if (pattern.size() >= sizeof g_scratch || !mkdtemp(pattern.data())) return false;
        if (mkdir((pattern + "/work").c_str(), 0700) != 0) {
            rmdir(pattern.c_str());
            return false;
        }
        std::memcpy(g_scratch, pattern.c_str(), pattern.size() + 1);
        std::atexit(remove_scratch);
        return true;
    }();
    return made ? std::string(g_scratch) : std::string();
}

std::string drive(entry which, const uint8_t *data, size_t size) {
    report out;
    const std::string dir = scratch_dir();
    if (dir.empty()) return "no scratch directory";
    const std::string work = dir + "/work";
    const std::string path = dir + "/input", extracted = dir + "/extracted";
    std::vector<uint8_t> bytes = file_of(which, data, size);
    plan p = plan_of(data, size);

    uint32_t blocks = lum::mem_live_count();
    int files = open_files();
    bool in_use[DESCRIPTORS + 1] = {};
    for (int d = 1; d <= DESCRIPTORS; d++) in_use[d] = slot_in_use(d);
    {
        temp_env temp(work);
        if (!write_file(path, bytes)) {
            out.fault("the input could not be written");
        } else {
            uint32_t file_size = uint32_t(std::min<size_t>(bytes.size(), 0xFFFFFFFFu));
            if (which == entry::update) update_file(out, path, extracted, file_size, p);
            else if (which == entry::compound) compound_file(out, path.c_str(), file_size, p);
            else read_file(out, path.c_str(), file_size, p);
        }
    }

    for (int d = 1; d <= DESCRIPTORS; d++) {
        if (in_use[d] || !slot_in_use(d)) continue;
        out.fault("descriptor " + std::to_string(d) + " left in use");
        int32_t code = 0;
        lumopts(d, 0, LUM_OPT_ERROR, &code);
        lumclose(d);
    }
    uint32_t live = lum::mem_live_count();
    if (live != blocks)
        out.fault(std::to_string(int64_t(live) - int64_t(blocks)) + " tracked blocks left");
    int now = open_files();
    if (now != files) out.fault(std::to_string(now - files) + " file descriptors left open");
    leftovers(out, work, {});
    leftovers(out, dir, {"input", "work"});
    unlink(path.c_str());
    return out.text;
}

}  // namespace lum_fuzz
