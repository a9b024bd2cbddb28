// lumtool extract: one page of a TIFF file into a new one-page TIFF file,
// through lumxtrct, its strips and description unchanged; pages of a DCX
// file into a PCX file (one page) or a DCX file, byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "commands.h"
#include "copy.h"
#include "lum.h"
#include "names.h"
#include "options.h"
#include "page_edit.h"
#include "page_info.h"
#include "page_list.h"
#include "platform/replace.h"
#include "report.h"

namespace {

constexpr const char *kExtractUsage =
    "usage: lumtool extract [--force] [--drop-metadata] SRC PAGES DST\n"
    "  Copies page PAGES (from 1) of the TIFF file SRC into the new TIFF file\n"
    "  DST, strip for strip, without decoding. PAGES may also be A-B, A- (to\n"
    "  the last page) or a comma-separated list of those, such as 1,3,5-9,20-:\n"
    "  DST then holds those pages in that order, each with its description,\n"
    "  texts and colour tables. A page of a DCX file SRC becomes the PCX file\n"
    "  DST (several pages: the DCX file DST), its header and coded rows byte\n"
    "  for byte. DST appears whole or not at all; an\n"
    "  existing file is refused unless --force, which replaces it. DST is\n"
    "  flushed to the disk before it takes its name only with --sync or when\n"
    "  --force replaces a file. DST may be\n"
    "  a device (such as /dev/null), or - for standard output. Pages keep\n"
    "  every tag and sub-directory unless --drop-metadata drops the tags\n"
    "  their description does not hold.\n";

int wrong_usage(const std::string &why) { return lumtool::usage_error("extract", why, kExtractUsage); }

// Where the page goes: a file put in place at the end, or bytes written to
// an open device or standard output.
struct Output {
    std::string name;  // for messages
    int fd = -1;       // a stream's descriptor, -1 for a file
    bool stream() const { return fd >= 0; }
};

// The output for dst, or false after a report. A stream is opened at once,
// so that a device that refuses is found before any work.
bool choose_output(const char *dst, bool force, Output &out) {
    out.name = dst;
    if (std::string_view(dst) == "-") {
        out.name = "standard output";
        out.fd = STDOUT_FILENO;
        return true;
    }
    struct stat st {};
    if (::stat(dst, &st) != 0) {
        if (errno == ENOENT) return true;
        lumtool::report(dst, errno);
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        if (force) return true;
        lumtool::report(dst, EEXIST);
        return false;
    }
    out.fd = ::open(dst, O_WRONLY);
    if (out.fd >= 0) return true;
    lumtool::report(dst, errno);
    return false;
}

// A private directory for the page while it is written: beside DST, so that
// it takes DST's name in one rename, or among the temporary files for a stream.
std::string work_dir(const char *dst, const Output &out) {
    std::string dir;
    if (out.stream()) {
        const char *tmp = std::getenv("TMPDIR");
        dir = tmp && *tmp ? tmp : "/tmp";
    } else {
        const std::string d = dst;
        const size_t slash = d.rfind('/');
        dir = slash == std::string::npos ? "." : slash == 0 ? "/" : d.substr(0, slash);
    }
    std::string pattern = dir + "/.lumtool-extract-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) return {};
    return buf.data();
}

// The extracted file's bytes to the stream: 0 or errno.
int stream_file(const std::string &path, int fd) {
    const int in = ::open(path.c_str(), O_RDONLY);
    if (in < 0) return errno;
    char buf[65536];
    int code = 0;
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            code = errno;
            break;
        }
        for (ssize_t at = 0; at < n && code == 0;) {
            const ssize_t w = ::write(fd, buf + at, size_t(n - at));
            if (w < 0 && errno != EINTR) code = errno;
            if (w > 0) at += w;
        }
        if (code) break;
    }
    ::close(in);
    return code;
}

// The written file to the stream, or to its place: 0, or 1 after a report.
int deliver(const std::string &tmp, const Output &out, bool force) {
    if (out.stream()) {
        if (const int code = stream_file(tmp, out.fd)) {
            lumtool::report(out.name.c_str(), code);
            return 1;
        }
        return 0;
    }
    // As copy: a new name is flushed first only in durable mode; a file
    // replaced is, so that a power cut keeps its old content or the new.
    return lumtool::place_output(tmp, out.name, force, force || lumtool::options().sync);
}

// The pages, carried as copy carries them into a file of the format made
// in the private directory, then to its place. (Not lumxtrct for one page:
// it flushes its file in any mode.)
int extract_pages_to(const lumtool::OpenFile &f, const char *src, const std::vector<std::uint16_t> &pages,
                     const Output &out, bool force, const std::string &dir, std::int32_t format) {
    const std::string tmp = dir + "/pages";
    errno = 0;
    const int target = lumcreat(tmp.c_str(), &format);
    int status = 1;
    if (target <= 0) {
        lumtool::report(out.name.c_str(), lumtool::open_failure_code(target));
    } else {
        const std::unique_ptr<lumtool::CopyTarget> into = lumtool::make_new_target(target, format);
        if (lumtool::carry_into(src, f.d, f.format, pages, *into, out.name.c_str()) == 0)
            status = deliver(tmp, out, force);
    }
    ::unlink(tmp.c_str());
    return status;
}

}  // namespace

int lumtool::extract_command(int argc, char **argv) {
    if (lumtool::page_edit::wants_help(argc, argv)) {
        std::fputs(kExtractUsage, stdout);
        return 0;
    }
    bool force = false;
    std::vector<char *> words;
    for (int k = 0; k < argc; ++k) {
        const std::string_view a = argv[k];
        if (a == "--force") force = true;
        else if (a == "--drop-metadata") drop_metadata() = true;
        else if (a.size() > 1 && a[0] == '-') return wrong_usage("unknown option '" + std::string(a) + "'");
        else words.push_back(argv[k]);
    }
    if (words.size() != 3)
        return wrong_usage("SRC PAGES DST expected, " + std::to_string(words.size()) + " arguments given");
    PageList list;
    if (const std::string why = parse_pages_argument("PAGE", words[1], list); !why.empty()) return wrong_usage(why);
    const char *src = words[0], *dst = words[2];
    // The source's one open is its check.
    const OpenFile f = open_source(src);
    if (f.d == 0) return 1;
    const bool dcx = f.format == LUM_FORMAT_DCX;
    Output out;
    std::string dir;
    // 1 after a report, or the extraction's status.
    const int status = [&] {
        if (!dcx && f.format != LUM_FORMAT_TIFF) {
            report_line(src, {}, format_phrase(f.format) + ", not TIFF or DCX", LUM_E_NOT_SUPPORTED);
            return 1;
        }
        if (!list_exists(src, list, f.pages) || !choose_output(dst, force, out)) return 1;
        dir = work_dir(dst, out);
        if (dir.empty()) {
            report(out.stream() ? "a temporary directory" : dst, errno);
            return 1;
        }
        return extract_pages_to(f, src, expand(list, f.pages), out, force, dir,
                                !dcx ? LUM_FORMAT_TIFF : list.single() ? LUM_FORMAT_PCX : LUM_FORMAT_DCX);
    }();
    lumclose(f.d);
    if (!dir.empty()) ::rmdir(dir.c_str());
    if (out.stream() && out.fd != STDOUT_FILENO) ::close(out.fd);
    if (status == 0 && !out.stream()) report_done("extract", dst);
    return status;
}
