// lumtool extract: one page of a TIFF file into a new one-page TIFF file,
// through lumxtrct, its strips and description unchanged.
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
#include "lum.h"
#include "page_edit.h"
#include "platform/replace.h"
#include "report.h"

namespace {

constexpr const char *kExtractUsage =
    "usage: lumtool extract [--force] SRC PAGE DST\n"
    "  Copies page PAGE (from 1) of the TIFF file SRC into the new TIFF file DST,\n"
    "  strip for strip, without decoding. DST appears whole or not at all; an\n"
    "  existing file is refused unless --force, which replaces it. DST may be\n"
    "  a device (such as /dev/null), or - for standard output.\n";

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

// lumxtrct into the private directory, then the page to its place. The
// source was checked already: a code of the library's own is about the
// page, a system code about writing DST.
int extract_to(const char *src, unsigned page, const Output &out, bool force, const std::string &dir) {
    const std::string tmp = dir + "/page.tif";
    errno = 0;
    int status = 0;
    if (lumxtrct(src, tmp.c_str(), static_cast<std::uint16_t>(page)) != 0) {
        const int code = errno ? errno : EIO;
        if (code >= 256)
            lumtool::report_page(src, page, code);
        else
            lumtool::report(out.name.c_str(), code);
        status = 1;
    } else if (out.stream()) {
        if (const int code = stream_file(tmp, out.fd)) {
            lumtool::report(out.name.c_str(), code);
            status = 1;
        }
    } else if (lum::flush_file(tmp) != 0 || lum::place_beside(tmp, out.name, force) != 0) {
        lumtool::report(out.name.c_str(), errno);
        status = 1;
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
        else if (a.size() > 1 && a[0] == '-') return wrong_usage("unknown option '" + std::string(a) + "'");
        else words.push_back(argv[k]);
    }
    if (words.size() != 3)
        return wrong_usage("SRC PAGE DST expected, " + std::to_string(words.size()) + " arguments given");
    std::uint32_t page = 0;
    if (!lumtool::page_edit::parse_page(words[1], page)) return wrong_usage(not_a_page("PAGE", words[1]));
    const char *src = words[0], *dst = words[2];
    FileFacts facts;
    if (!look_at_tiff(src, facts) || !pages_exist(src, page, page, facts.pages)) return 1;
    Output out;
    if (!choose_output(dst, force, out)) return 1;
    const std::string dir = work_dir(dst, out);
    int status = 1;
    if (dir.empty())
        report(out.stream() ? "a temporary directory" : dst, errno);
    else
        status = extract_to(src, page, out, force, dir);
    if (!dir.empty()) ::rmdir(dir.c_str());
    if (out.stream() && out.fd != STDOUT_FILENO) ::close(out.fd);
    return status;
}
