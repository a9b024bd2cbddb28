// lumtool dump: a page's stored bytes (or one strip's), exactly as they lie
// in the file, to standard output or a new file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "lum.h"
#include "page_info.h"
#include "page_list.h"
#include "report.h"
#include "stored_data.h"

namespace {

using lumtool::failure_code;
using lumtool::Page;

constexpr const char *kDumpHelp =
    "usage: lumtool dump FILE PAGES [--strip N] [-o OUT [--force]]\n"
    "Writes a page's stored bytes, exactly as they lie in the file, to\n"
    "standard output or OUT (an existing file only with --force; a device\n"
    "such as /dev/null, or - for standard output, as it is). --strip N\n"
    "writes strip N (from 1) of one page alone. PAGES is a page number, or\n"
    "A-B, A- (to the last page) or a comma-separated list of those, such as\n"
    "1,3,5-9,20-: the pages' bytes follow each other in that order, and a\n"
    "page past the end fails before anything is written. Exit 1 when the\n"
    "file or page failed.\n";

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
    return lumtool::read_stored(d, page, p, strip, [fd](const unsigned char *data, std::size_t n) {
        return write_all(fd, data, n) ? 0 : errno;
    });
}

// OUT for writing: a device (such as /dev/null) as it is, a regular file
// made anew or, with --force, emptied; the caller removes a regular file
// when the copy fails. The descriptor, or -1 with errno.
int open_output(const char *out, bool force, bool &device) {
    struct stat st {};
    device = ::stat(out, &st) == 0 && !S_ISREG(st.st_mode);
    return device ? ::open(out, O_WRONLY) : ::open(out, O_WRONLY | O_CREAT | (force ? O_TRUNC : O_EXCL), 0666);
}

bool strip_mode(int d) {
    errno = 0;
    return lumopts(d, 1, LUM_OPT_STRIP_READ, nullptr) == 0;
}

// The command line: -1 when it is good, else the exit code (help or a usage
// error, told).
struct DumpArgs {
    const char *file = nullptr;
    const char *out = nullptr;
    bool force = false;
    unsigned long page = 0, strip = 0;
    lumtool::PageList list;  // when PAGES names more than one page
};

int parse_dump(int argc, char **argv, DumpArgs &d) {
    std::vector<std::string_view> positional;
    auto wrong = [](const std::string &why) { return lumtool::usage_error("dump", why, kDumpHelp); };
    for (int k = 0; k < argc; ++k) {
        const std::string_view a = argv[k];
        if (a == "--help" || a == "-h") return lumtool::help(kDumpHelp);
        if (a == "-o" || a == "--output") {
            if (++k == argc) return wrong(std::string(a) + " needs a file name");
            d.out = argv[k];
        } else if (a == "--strip") {
            if (++k == argc) return wrong("--strip needs a strip number");
            if (!lumtool::parse_number(argv[k], 65535, d.strip))
                return wrong("--strip '" + std::string(argv[k]) + "' is not a strip number (1 to 65535)");
        } else if (a == "--force") {
            d.force = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return wrong("unknown option '" + std::string(a) + "'");
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2)
        return wrong("FILE PAGE expected, " + std::to_string(positional.size()) + " arguments given");
    if (const std::string why = lumtool::parse_pages_argument("PAGE", positional[1].data(), d.list); !why.empty())
        return wrong(why);
    if (d.list.single()) {
        d.page = d.list.items[0].first;
        d.list.items.clear();
    } else if (d.strip != 0) {
        return wrong("--strip takes one PAGE, not '" + std::string(positional[1]) + "'");
    }
    d.file = positional[0].data();
    return -1;
}

// Several pages, each whole, one after the other to fd: 0, or 1 after a
// report. Every page was checked to exist.
int dump_pages(const char *file, int d, const std::vector<std::uint16_t> &pages, int fd) {
    Page p;
    for (const std::uint16_t number : pages) {
        int code = 0;
        if (!describe(d, number, p)) code = p.error;
        else code = copy_data(d, number, p, 0, fd);
        if (code != 0) {
            lumtool::report_page(file, number, code);
            return 1;
        }
    }
    return 0;
}

}  // namespace

int lumtool::dump_command(int argc, char **argv) {
    DumpArgs args;
    if (int code = parse_dump(argc, argv, args); code >= 0) return code;
    const char *file = args.file;
    const char *out = args.out;
    const bool force = args.force;
    const unsigned long page = args.page, strip = args.strip;
    const auto number = static_cast<std::uint16_t>(page);

    const OpenFile f = open_file(file);
    if (f.d == 0) {
        report(file, f.error);
        return 1;
    }
    // Raw bytes have no pages; say what the file was taken for.
    if (f.format == LUM_FORMAT_RAW) {
        report_line(file, {}, raw_reason(file), 0);
        lumclose(f.d);
        return 1;
    }
    // A page past the end is named with the file's count, as the lists are.
    if (args.list.items.empty() ? !pages_exist(file, number, number, f.pages)
                                : !list_exists(file, args.list, f.pages)) {
        lumclose(f.d);
        return 1;
    }
    int status = 0;
    Page p;
    // Several pages are described as they are written.
    if (args.list.items.empty() && !describe(f.d, number, p)) {
        report_page(file, number, p.error);
        status = 1;
    } else if (strip != 0 && strip > p.sizes.strip_total) {
        report_line(file, {},
                    "page " + std::to_string(number) + " has " + std::to_string(p.sizes.strip_total) +
                        " addressable strips, not " + std::to_string(strip),
                    0);
        status = 1;
    } else if (strip != 0 && !strip_mode(f.d)) {
        report(file, failure_code(f.d));
        status = 1;
    } else {
        int fd = STDOUT_FILENO;
        if (out != nullptr && std::string_view(out) == "-") out = nullptr;
        bool device = false;
        if (out != nullptr) {
            fd = open_output(out, force, device);
            if (fd < 0) {
                report_line(out, {}, std::strerror(errno), 0);
                lumclose(f.d);
                return 1;
            }
        }
        if (!args.list.items.empty()) {
            status = dump_pages(file, f.d, expand(args.list, f.pages), fd);
        } else if (const int code = copy_data(f.d, number, p, strip, fd); code != 0) {
            report_page(file, number, code);
            status = 1;
        }
        if (out != nullptr) {
            if (::close(fd) != 0 && status == 0) {
                report_line(out, {}, std::strerror(errno), 0);
                status = 1;
            }
            // A partial copy is worse than none.
            if (status != 0 && !device) ::unlink(out);
        }
    }
    lumclose(f.d);
    return status;
}
