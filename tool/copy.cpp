// lumtool copy and append: every page of the sources, in order, carried into
// one target file as it is stored (no decoding, no recompression), with its
// description, texts and colour tables. Every page is checked before any is
// written, so a page the target cannot hold leaves nothing behind; copy
// writes under a temporary name beside DST and renames it at the end.
#include "copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "commands.h"
#include "lum.h"
#include "names.h"
#include "options.h"
#include "page_edit.h"
#include "page_list.h"
#include "platform/io.h"
#include "platform/replace.h"
#include "report.h"

namespace {

using lumtool::CopyTarget;
using lumtool::PageList;
using lumtool::SourcePage;
using lumtool::StoredPage;
using lumtool::tag_name;
using lumtool::failure_code;
using lumtool::report;
using lumtool::report_line;

constexpr const char *kCopyUsage =
    "usage: lumtool copy [--format tiff|bigtiff|block|bmp|pcx|dcx] [--pages LIST] [--force] [--drop-metadata] SRC... DST\n"
    "  Copies every page of the sources, in order, into the new file DST, each\n"
    "  page's stored data, description, texts and colour tables unchanged.\n"
    "  --pages copies the pages LIST names, in its order, from each source:\n"
    "  N, A-B, A- (to the last page) or a comma-separated list of those, such\n"
    "  as 1,3,5-9,20-; a page past the end of any source fails before DST is made.\n"
    "  DST appears only when every page is written; --force replaces a file.\n"
    "  DST is flushed to the disk before it takes its name only with --sync\n"
    "  or when --force replaces a file.\n"
    "  A block file holds bilevel pages (white as zero) of one stream each,\n"
    "  without texts or colour tables; TIFF and block files convert both ways.\n"
    "  PCX and DCX pages go into PCX and DCX files as they are stored, header\n"
    "  and coded rows byte for byte.\n"
    "  TIFF pages keep every tag and sub-directory and are carried in any\n"
    "  compression and in tiles. Block, BMP, PCX and DCX files hold no tags\n"
    "  beyond the page's description: a page with others is refused, naming\n"
    "  them, unless --drop-metadata drops them (a TIFF target then drops them too).\n"
    "  bigtiff writes BigTIFF, which has no 4 GiB limit; a copy into classic\n"
    "  TIFF that would pass 4 GiB is refused before DST is made.\n";
constexpr const char *kAppendUsage =
    "usage: lumtool append [--drop-metadata] DST SRC...\n"
    "  Appends every page of the sources, in order, to the TIFF, block or DCX\n"
    "  file DST, each page's stored data unchanged, as copy carries it. A TIFF\n"
    "  file keeps its page index up to date; a block or DCX page is on record\n"
    "  once it is whole in the file (a block file's header, a DCX file's\n"
    "  table entry, written last). PCX and DCX pages go into a DCX file byte\n"
    "  for byte; every page is checked before any is written.\n"
    "  Pages keep every tag and sub-directory unless --drop-metadata drops\n"
    "  the tags their description does not hold.\n";
// Progress is shown on a terminal only, for work of more pages than this.
constexpr unsigned kProgressPages = 300;
constexpr std::uint32_t kFirstStrips = 64;

// An open source file; a failed open reports and frees its descriptor.
struct Source {
    int d = 0;
    std::int32_t format = 0, pages = 0;
    int error = 0;
    explicit Source(const char *path) {
        errno = 0;
        int r = lumopen(path, LUM_OPEN_READ, &format, &pages);
        if (r > 0) {
            d = r;
            return;
        }
        error = lumtool::open_failure_code(r);
    }
    ~Source() {
        if (d > 0) lumclose(d);
    }
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;
};

// Describes a page into p: its record (handing the previous JPEG block back
// for reuse), text lengths and every strip size. 0 or the code.
int describe(SourcePage &p, unsigned number) {
    p.number = number;
    for (std::uint32_t capacity = kFirstStrips;;) {
        p.strip_sizes.assign(capacity, 0);
        p.sizes = size_info{};
        p.sizes.strip_capacity = capacity;
        p.sizes.strip_sizes = p.strip_sizes.data();
        image_info record{};
        if (p.info.compression == LUM_COMP_JPEG && p.info.compression_param.jpeg) {
            record.compression = LUM_COMP_JPEG;
            record.compression_param = p.info.compression_param;
        }
        p.texts = text_field_table{};
        record.text_fields = &p.texts;
        errno = 0;
        if (lumgeti(p.descriptor, static_cast<std::uint16_t>(number), &record, &p.sizes) != 0) {
            p.info = image_info{};
            return failure_code(p.descriptor);
        }
        p.info = record;
        if (p.sizes.strip_total <= capacity) break;
        capacity = p.sizes.strip_total;
    }
    p.strip_sizes.resize(p.sizes.strip_total ? p.sizes.strip_total : 1);
    if (p.sizes.strip_total <= 1) p.strip_sizes[0] = p.sizes.stored_bytes;
    if (p.format != LUM_FORMAT_TIFF) {
        p.stored = lumtool::StoredPage{};
        return 0;
    }
    return lumtool::read_stored(p.descriptor, p.stored);
}

// Page n of p's source made the one p names: described, unless a page of
// the source was (described) and the target takes the rest undescribed;
// look says which. 0 or the code.
int take_page(SourcePage &p, unsigned n, const CopyTarget &target, bool &described, bool &look) {
    look = !described || !target.takes_undescribed(p);
    described = true;
    if (look) return describe(p, n);
    p.number = n;
    return 0;
}

// A progress bar on stderr, only on a terminal and for long work.
class Progress {
public:
    explicit Progress(unsigned total) : total_(total), on_(total > kProgressPages && isatty(2)) {}
    void step(unsigned done) {
        if (!on_) return;
        unsigned percent = done * 100 / total_;
        if (percent == shown_ && done != total_) return;
        shown_ = percent;
        const unsigned width = 40, filled = percent * width / 100;
        std::fprintf(stderr, "\r[%s%s] %u/%u pages", std::string(filled, '#').c_str(),
                     std::string(width - filled, ' ').c_str(), done, total_);
        if (done == total_) std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    void stop() {
        if (on_ && shown_ != 101) std::fputc('\n', stderr);
        on_ = false;
    }

private:
    unsigned total_;
    bool on_;
    unsigned shown_ = 101;
};

// Copies every page of every source into the target, each checked against
// it first. With check_first every page is checked before any is written
// (a target written in place); otherwise the caller discards a target left
// unfinished. 0 done, 1 a file or page failed.
// A page record on an open source with pages; false, reported (after the
// progress bar, if any, is taken down), when the source has none to give.
bool source_ready(const char *path, const Source &s, SourcePage &p, Progress *bar) {
    if (s.d != 0 && s.pages != 0) {
        p.file = path;
        p.descriptor = s.d;
        p.format = s.format;
        return true;
    }
    if (bar) bar->stop();
    if (s.d == 0) report(path, s.error);
    else if (s.format == LUM_FORMAT_RAW) report_line(path, {}, lumtool::raw_reason(path), 0);
    else report_line(path, {1, 1}, "the file holds no pages", 0);
    return false;
}

// The pages of a source to carry: every page, or those a list names.
std::vector<std::uint16_t> chosen(const Source &s, const PageList *list) {
    return lumtool::expand(list ? *list : PageList{{lumtool::PageItem{1, 0}}}, s.pages);
}

// Every page of every source checked against the target, nothing written:
// 0 with the sources' page count in total, or 1 after a report.
int check_sources(const std::vector<const char *> &sources, const CopyTarget &target, unsigned held,
                  unsigned &total) {
    total = 0;
    for (const char *path : sources) {
        Source s(path);
        SourcePage p;
        if (!source_ready(path, s, p, nullptr)) return 1;
        for (std::int32_t n = 1; n <= s.pages; n++) {
            if (int code = describe(p, unsigned(n))) {
                lumtool::report_page(path, unsigned(n), code);
                return 1;
            }
            std::string why = target.refusal(p);
            if (!why.empty()) {
                report_line(path, {unsigned(n), unsigned(n)}, why, 0);
                return 1;
            }
        }
        total += unsigned(s.pages);
    }
    if (held + total > 0xFFFF) {
        std::fprintf(stderr, "lumtool: %u pages: a file holds at most 65535\n", held + total);
        return 1;
    }
    return 0;
}

int carry_pages(const std::vector<const char *> &sources, CopyTarget &target, bool check_first,
                unsigned held = 0, const PageList *list = nullptr) {
    unsigned total = 0;
    if (check_first) {
        if (check_sources(sources, target, held, total)) return 1;
    } else if (isatty(2)) {
        // The count is for the progress bar alone: each source's open walks
        // its pages, so it is made only where the bar can show.
        for (const char *path : sources) {
            Source s(path);
            if (s.d == 0) {
                report(path, s.error);
                return 1;
            }
            total += unsigned(chosen(s, list).size());
        }
    }
    Progress bar(total);
    unsigned done = 0;
    for (const char *path : sources) {
        Source s(path);
        SourcePage p;
        if (!source_ready(path, s, p, &bar)) return 1;
        // A source without a page the list names fails before its pages go:
        // checked at its one open, the work file then goes unplaced.
        if (list && !lumtool::list_exists(path, *list, s.pages)) {
            bar.stop();
            return 1;
        }
        bool described = false;
        for (const std::uint16_t n : chosen(s, list)) {
            bool look = false;
            int code = take_page(p, unsigned(n), target, described, look);
            if (code == 0 && look && !check_first) {
                std::string why = target.refusal(p);
                if (!why.empty()) {
                    bar.stop();
                    report_line(path, {unsigned(n), unsigned(n)}, why, 0);
                    return 1;
                }
            }
            if (code == 0) code = target.put_page(p);
            if (code) {
                bar.stop();
                lumtool::report_page(path, unsigned(n), code);
                return 1;
            }
            bar.step(++done);
        }
        if (int code = target.end_source()) {
            bar.stop();
            report(path, code);
            return 1;
        }
    }
    return 0;
}

}  // namespace

int lumtool::place_output(const std::string &work, const std::string &name, bool over, bool flush) {
    if ((flush && lum::flush_file(work) != 0) || lum::place_beside(work, name, over) != 0) {
        report(name.c_str(), errno);
        return 1;
    }
    return 0;
}

lumtool::OpenFile lumtool::open_source(const char *path) {
    OpenFile f = open_file(path);
    if (f.d == 0) {
        report(path, f.error);
    } else if (f.format == LUM_FORMAT_RAW) {
        report_line(path, {}, raw_reason(path), 0);
        lumclose(f.d);
        f.d = 0;
    }
    return f;
}

std::unique_ptr<lumtool::CopyTarget> lumtool::make_new_target(int descriptor, std::int32_t format) {
    if (format == LUM_FORMAT_TIFF) return make_tiff_target(descriptor);
    if (format == LUM_FORMAT_BLOCK) return make_block_target(descriptor);
    return make_raster_target(descriptor, format);
}

namespace {
// The format code --format names (bigtiff is TIFF), or 0.
std::int32_t target_format(std::string_view name) {
    if (name == "tiff" || name == "bigtiff") return LUM_FORMAT_TIFF;
    if (name == "bmp") return LUM_FORMAT_BMP;
    if (name == "pcx") return LUM_FORMAT_PCX;
    if (name == "dcx") return LUM_FORMAT_DCX;
    if (name == "block") return LUM_FORMAT_BLOCK;
    return 0;
}

// The new file made beside DST becomes BigTIFF; false, reported, with the
// file closed and removed, when it cannot.
bool choose_bigtiff(int d, const std::string &tmp, const std::string &dst) {
    std::int32_t on = 1;
    if (lumopts(d, 1, LUM_OPT_BIGTIFF_CREATE, &on) == 0) return true;
    const int code = failure_code(d);
    lumclose(d);
    lum::io_delete(tmp.c_str());
    report(dst.c_str(), code);
    return false;
}

// Whether the pages to copy fit a classic TIFF file: sources that are
// smaller together than 4 GiB always do; else each page counts its stored
// bytes, texts and strip arrays and a directory's area and values. Sources
// that fail to open or describe are left to the copy to report.
bool fits_classic(const std::vector<const char *> &sources, const PageList *list) {
    constexpr std::uint64_t limit = 0xFFFFFFFFull, per_page = 668 + 1024;
    std::uint64_t files = 0;
    for (const char *path : sources) {
        struct stat st {};
        if (::stat(path, &st) == 0) files += std::uint64_t(st.st_size);
    }
    if (files < limit - per_page) return true;
    std::uint64_t total = 8;
    for (const char *path : sources) {
        Source s(path);
        SourcePage p;
        p.descriptor = s.d;
        for (const std::uint16_t n : s.d ? chosen(s, list) : std::vector<std::uint16_t>{}) {
            if (describe(p, n) != 0) return true;
            total += p.sizes.stored_bytes + per_page + 8ull * p.info.strip_count;
            for (const text_field &t : p.texts.fields) total += t.length;
        }
    }
    return total <= limit;
}

// The append target of DST's format on a descriptor of it holding pages.
std::unique_ptr<CopyTarget> append_target(std::int32_t format, int d, std::int32_t pages) {
    if (format == LUM_FORMAT_BLOCK) return lumtool::make_block_target(d, pages);
    if (format == LUM_FORMAT_DCX) return lumtool::make_raster_target(d, format, pages);
    return lumtool::make_tiff_append_target(d, pages);
}

// Made by lumcreat (which never opens an existing file), so that the
// library writes it; a failed create's code goes to errno.
int create_with_lumcreat(const char *name, void *format) {
    errno = 0;
    int d = lumcreat(name, static_cast<std::int32_t *>(format));
    if (d > 0) return d;
    errno = lumtool::open_failure_code(d);
    return -1;
}

// A free name beside dst, created by lumcreat: the descriptor, or the
// negative code.
int create_beside(const std::string &dst, std::int32_t format, std::string &tmp) {
    int d = lum::create_beside(dst, &tmp, create_with_lumcreat, &format);
    return d > 0 ? d : -(errno ? errno : EIO);
}

}  // namespace

int lumtool::create_tiff_beside(const std::string &dst, std::string &tmp) {
    return create_beside(dst, LUM_FORMAT_TIFF, tmp);
}

int lumtool::create_file_beside(const std::string &dst, std::int32_t format, std::string &tmp) {
    return create_beside(dst, format, tmp);
}

int lumtool::carry_into_tiff(const char *src, int descriptor, std::int32_t format,
                             const std::vector<std::uint16_t> &pages, int target, const char *shown) {
    const std::unique_ptr<CopyTarget> tiff = make_tiff_target(target);
    return carry_into(src, descriptor, format, pages, *tiff, shown);
}

int lumtool::carry_into(const char *src, int descriptor, std::int32_t format,
                        const std::vector<std::uint16_t> &pages, CopyTarget &target, const char *shown) {
    SourcePage p;
    p.file = src;
    p.descriptor = descriptor;
    p.format = format;
    bool described = false;
    for (const std::uint16_t n : pages) {
        bool look = false;
        int code = take_page(p, n, target, described, look);
        const std::string why = code == 0 && look ? target.refusal(p) : std::string();
        if (!why.empty()) {
            report_line(src, {n, n}, why, 0);
            return 1;
        }
        if (code == 0) code = target.put_page(p);
        if (code) {
            report_page(src, n, code);
            return 1;
        }
    }
    if (const int code = target.finish()) {
        report(shown, code);
        return 1;
    }
    return 0;
}

int lumtool::copy_command(int argc, char **argv) {
    if (lumtool::page_edit::wants_help(argc, argv)) {
        std::fputs(kCopyUsage, stdout);
        return 0;
    }
    std::string_view format_name = "tiff";
    bool force = false;
    std::vector<const char *> files;
    PageList list;
    const PageList *selection = nullptr;
    auto wrong = [](const std::string &why) { return lumtool::usage_error("copy", why, kCopyUsage); };
    for (int k = 0; k < argc; k++) {
        std::string_view a = argv[k];
        if (a == "--format") {
            if (++k == argc) return wrong("--format needs a format: tiff, bigtiff, block, bmp, pcx or dcx");
            format_name = argv[k];
        } else if (a == "--pages") {
            if (++k == argc) return wrong("--pages needs a list: N, A-B or A-, comma-separated");
            if (const std::string bad = lumtool::parse_page_list(argv[k], list); !bad.empty())
                return wrong(lumtool::not_a_page_list("--pages", argv[k], bad));
            selection = &list;
        } else if (a == "--force") {
            force = true;
        } else if (a == "--drop-metadata") {
            lumtool::drop_metadata() = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return wrong("unknown option '" + std::string(a) + "'");
        } else {
            files.push_back(argv[k]);
        }
    }
    if (files.size() < 2) return wrong("SRC... DST expected, " + std::to_string(files.size()) + " arguments given");
    const bool bigtiff = format_name == "bigtiff";
    const std::int32_t format = target_format(format_name);
    if (format == 0)
        return wrong("--format '" + std::string(format_name) + "': tiff, bigtiff, block, bmp, pcx or dcx expected");
    const std::string dst = files.back();
    files.pop_back();
    if (!force && access(dst.c_str(), F_OK) == 0) {
        report(dst.c_str(), EEXIST);
        return 1;
    }
    if (format == LUM_FORMAT_TIFF && !bigtiff && !fits_classic(files, selection)) {
        report_line(dst.c_str(), {}, "the copy would pass 4 GiB, the most a classic TIFF file holds: use --format bigtiff", 0);
        return 1;
    }
    std::string tmp;
    int d = create_beside(dst, format, tmp);
    if (d < 0) {
        report(dst.c_str(), -d);
        return 1;
    }
    if (bigtiff && !choose_bigtiff(d, tmp, dst)) return 1;
    std::unique_ptr<CopyTarget> target = lumtool::make_new_target(d, format);
    if (!target) {
        lumclose(d);
        lum::io_delete(tmp.c_str());
        report(dst.c_str(), LUM_E_NOT_SUPPORTED);
        return 1;
    }
    // DST appears only at the end: pages are checked as they come.
    int status = carry_pages(files, *target, false, 0, selection);
    int code = target->finish();
    if (status == 0 && code != 0) {
        report(dst.c_str(), code);
        status = 1;
    }
    if (status == 0) {
        // Without --force DST is a new name nobody has seen: a kill loses
        // nothing the kernel holds, and a power cut may lose unflushed pages
        // as any default-mode write may, so only --sync flushes first. A
        // file replaced (--force) is flushed first in either mode, so a
        // power cut keeps its old content or the new. Without --force an
        // existing file is never replaced, even one that appeared meanwhile.
        status = lumtool::place_output(tmp, dst, force, force || lumtool::options().sync);
    }
    lum::io_delete(tmp.c_str());
    if (status == 0) lumtool::report_done("copy", dst.c_str());
    return status;
}

int lumtool::append_command(int argc, char **argv) {
    if (lumtool::page_edit::wants_help(argc, argv)) {
        std::fputs(kAppendUsage, stdout);
        return 0;
    }
    // --drop-metadata may stand anywhere; every other word is a file.
    std::vector<char *> words;
    for (int k = 0; k < argc; k++) {
        if (std::string_view(argv[k]) == "--drop-metadata") {
            lumtool::drop_metadata() = true;
            continue;
        }
        if (argv[k][0] == '-' && argv[k][1] != 0)
            return lumtool::usage_error("append", "unknown option '" + std::string(argv[k]) + "'", kAppendUsage);
        words.push_back(argv[k]);
    }
    argc = int(words.size());
    argv = words.data();
    if (argc < 2) return lumtool::usage_error("append", "DST SRC... expected", kAppendUsage);
    const char *dst = argv[0];
    // A file appended to itself would be read where its new pages go.
    struct stat target_stat {};
    if (::stat(dst, &target_stat) == 0) {
        for (int k = 1; k < argc; k++) {
            struct stat s {};
            if (::stat(argv[k], &s) == 0 && s.st_dev == target_stat.st_dev && s.st_ino == target_stat.st_ino) {
                report_line(argv[k], {}, "cannot be appended to itself", 0);
                return 1;
            }
        }
    }
    std::vector<const char *> sources(argv + 1, argv + argc);
    // Every source page is checked against DST as a read-only open sees it:
    // the update open may rewrite DST's page structure, which a refused
    // append must not do.
    lumtool::CheckHold hold;
    if (!hold.take(dst)) return 1;
    lumtool::FileFacts facts;
    if (!lumtool::look_at(dst, facts)) return 1;
    if (facts.format != LUM_FORMAT_TIFF && facts.format != LUM_FORMAT_BLOCK && facts.format != LUM_FORMAT_DCX) {
        report_line(dst, {}, lumtool::format_phrase(facts.format) + ", not TIFF, a block file or DCX", LUM_E_NOT_SUPPORTED);
        return 1;
    }
    {
        Source read_only(dst);
        if (read_only.d == 0) {
            report(dst, read_only.error);
            return 1;
        }
        // The checker closes the descriptor.
        std::unique_ptr<CopyTarget> checker = append_target(read_only.format, read_only.d, read_only.pages);
        read_only.d = 0;
        unsigned total = 0;
        if (check_sources(sources, *checker, unsigned(read_only.pages), total)) return 1;
        if (read_only.format == LUM_FORMAT_DCX && unsigned(read_only.pages) + total > 1024) {
            report_line(dst, {}, std::to_string(unsigned(read_only.pages) + total) + " pages: DCX holds at most 1024", 0);
            return 1;
        }
    }
    if (!lumtool::may_write(dst)) return 1;
    hold.release();
    std::int32_t pages = 0;
    const int d = lumtool::page_edit::open_update(dst, &pages);
    if (d == 0) return 1;
    std::unique_ptr<CopyTarget> target = append_target(facts.format, d, pages);
    int status = carry_pages(sources, *target, true, unsigned(pages));
    int code = target->finish();
    if (status == 0 && code != 0) {
        report(dst, code);
        status = 1;
    }
    if (status == 0) lumtool::report_done("append", dst);
    return status;
}
