// lumtool split: a TIFF file into one new TIFF file per page, or per run of
// N pages, each page carried as copy carries it, stored data unchanged; a
// DCX file into PCX files (or DCX files of N pages), byte for byte.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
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
#include "platform/io.h"
#include "platform/replace.h"
#include "report.h"

namespace {

constexpr const char *kSplitUsage =
    "usage: lumtool split SRC PREFIX [--every N] [--force] [--drop-metadata]\n"
    "  Writes each page of the TIFF file SRC (with --every, each run of N\n"
    "  pages) into a new TIFF file PREFIX0001.tif, PREFIX0002.tif, ... (more\n"
    "  digits when there are more than 9999 files), strip for strip, without\n"
    "  decoding. A DCX file SRC gives PCX files PREFIX0001.pcx, ... instead\n"
    "  (with --every, DCX files PREFIX0001.dcx, ...), each page's header and\n"
    "  coded rows byte for byte. Each file appears whole or not at all.\n"
    "  Existing files of those names are refused before anything is written,\n"
    "  unless --force, which replaces them. Each file is flushed to the disk\n"
    "  before it takes its name only with --sync or when --force replaces\n"
    "  one. Pages keep every tag and\n"
    "  sub-directory unless --drop-metadata drops the tags their description\n"
    "  does not hold.\n";

int wrong_usage(const std::string &why) { return lumtool::usage_error("split", why, kSplitUsage); }

// The names of the files, numbered from 1 with at least four digits.
std::vector<std::string> output_names(const std::string &prefix, unsigned count, const char *suffix) {
    // The highest number sets the width for all names, so they have equal length and sort in page
    // order: 12 files run from 0001 to 0012, 12345 files from 00001 to 12345.
    const std::size_t width = std::max<std::size_t>(4, std::to_string(count).size());
    std::vector<std::string> names;
    for (unsigned k = 1; k <= count; ++k) {
        const std::string number = std::to_string(k);
        names.push_back(prefix + std::string(width - number.size(), '0') + number + suffix);
    }
    return names;
}

// False, reported, when an output name is taken and --force was not given.
bool names_free(const std::vector<std::string> &names, bool force) {
    for (const std::string &name : names) {
        struct stat st {};
        // A successful stat means the name is taken. With force a regular file may be replaced,
        // but a directory or device of that name is still refused with EEXIST.
        if (::stat(name.c_str(), &st) == 0) {
            if (force && S_ISREG(st.st_mode)) continue;
            lumtool::report(name.c_str(), EEXIST);
            return false;
        }
        // Only ENOENT shows that the name is free; another error, such as EACCES on the folder,
        // leaves that unknown and stops the command.
        if (errno != ENOENT) {
            lumtool::report(name.c_str(), errno);
            return false;
        }
    }
    return true;
}

// One output of the format: written under a free name beside it, then put
// in place.
int write_part(const lumtool::OpenFile &f, const char *src, const std::vector<std::uint16_t> &pages,
               const std::string &name, std::int32_t format, bool force) {
    std::string tmp;
    const int d = lumtool::create_file_beside(name, format, tmp);
    if (d < 0) {
        lumtool::report(name.c_str(), -d);
        return 1;
    }
    const std::unique_ptr<lumtool::CopyTarget> target = lumtool::make_new_target(d, format);
    int status = lumtool::carry_into(src, f.d, f.format, pages, *target, name.c_str());
    // As copy: a new name is flushed first only in durable mode.
    if (status == 0) status = lumtool::place_output(tmp, name, force, force || lumtool::options().sync);
    // Runs on success and failure alike, so a part that could not be carried or placed does not
    // leave its temporary file behind.
    lum::io_delete(tmp.c_str());
    if (status == 0) lumtool::report_done("split", name.c_str());
    return status;
}

}  // namespace

// Parses all arguments, opens the source, settles the output names and checks them, and only then
// writes the parts in order. The first part that fails ends the loop with its status; parts placed
// before it stay.
int lumtool::split_command(int argc, char **argv) {
    if (lumtool::page_edit::wants_help(argc, argv)) {
        std::fputs(kSplitUsage, stdout);
        return 0;
    }
    bool force = false;
    unsigned long every = 1;
    std::vector<const char *> words;
    for (int k = 0; k < argc; ++k) {
        const std::string_view a = argv[k];
        if (a == "--drop-metadata") {
            lumtool::drop_metadata() = true;
        } else if (a == "--force") {
            force = true;
        } else if (a == "--every") {
            // The value is the next argument, taken even when it starts with a dash; --every as
            // the last argument has none.
            if (++k == argc) return wrong_usage("--every needs a page count");
            // The page count is divided by every below, so 0 must not get through.
            if (!parse_number(argv[k], 65535, every))
                return wrong_usage("--every '" + std::string(argv[k]) + "' is not a page count (1 to 65535)");
        } else if (a.size() > 1 && a[0] == '-') {
            return wrong_usage("unknown option '" + std::string(a) + "'");
        } else {
            words.push_back(argv[k]);
        }
    }
    if (words.size() != 2)
        return wrong_usage("SRC PREFIX expected, " + std::to_string(words.size()) + " arguments given");
    const char *src = words[0];
    // The source's one open is its check.
    const OpenFile f = open_source(src);
    if (f.d == 0) return 1;
    const bool dcx = f.format == LUM_FORMAT_DCX;
    if (!dcx && f.format != LUM_FORMAT_TIFF) {
        report_line(src, {}, format_phrase(f.format) + ", not TIFF or DCX", LUM_E_NOT_SUPPORTED);
        lumclose(f.d);
        return 1;
    }
    // One page per file fits PCX, longer runs need DCX. The choice rests on every, not on the
    // pages in a part: 5 pages by 2 give three DCX files, the last holding page 5 alone.
    const std::int32_t format = !dcx ? LUM_FORMAT_TIFF : every == 1 ? LUM_FORMAT_PCX : LUM_FORMAT_DCX;
    const char *suffix = !dcx ? ".tif" : every == 1 ? ".pcx" : ".dcx";
    const unsigned pages = unsigned(f.pages);
    // Rounds up so that a short last run gets its own file: 10 pages by 4 give (10 + 3) / 4 = 3
    // names.
    const std::vector<std::string> names = output_names(words[1], unsigned((pages + every - 1) / every), suffix);
    int status = names_free(names, force) ? 0 : 1;
    for (std::size_t k = 0; k < names.size() && status == 0; ++k) {
        std::vector<std::uint16_t> part;
        // Pages count from 1. With 10 pages by 4, k = 2 starts at page 9 and ends after page 10,
        // since p may not pass pages.
        for (unsigned p = unsigned(k * every) + 1; p <= pages && part.size() < every; ++p)
            part.push_back(static_cast<std::uint16_t>(p));
        status = write_part(f, src, part, names[k], format, force);
    }
    lumclose(f.d);
    return status;
}
