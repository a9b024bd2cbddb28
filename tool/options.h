// The options every command takes, wherever they stand on the command line:
// --json, --quiet, --verbose and --wait SECONDS. main takes them out before
// a command parses its own words (info, palette and compare keep --json,
// which they parse themselves).
#pragma once
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumtool {

struct GlobalOptions {
    bool json = false;     // results and failures as JSON objects
    bool quiet = false;    // nothing on stdout but what was asked for
    bool verbose = false;  // what an edit left, on stdout
    double wait = 0;       // seconds to wait for a file another program is editing
};

const GlobalOptions &options();

// Takes the global options out of argv (argc shrinks); keep_json leaves
// --json in place too. Empty, or why the words are wrong.
std::string take_global_options(int &argc, char **argv, bool keep_json);

// For the commands whose --json document carries their failures itself
// (info, palette, compare): stderr keeps its text lines.
void keep_text_errors();

// The name of an error code: LUM_E_... for the library's own, the errno
// name for a system one, "" for an unknown one.
std::string error_name(int code);

// A failure as the JSON object scripts read, on stderr.
void report_json(const char *file, unsigned first, unsigned last, std::string_view text, int code);

// What an edit did: with --json an object naming the file, the command and
// the page count it left; with --verbose the same as a line; else nothing.
void report_done(const char *command, const char *file);

// --dry-run: the page order an edit would leave (old page numbers, from 1),
// on stdout as "FILE: order LIST; nothing changed" (LIST in the page list
// syntax, runs as A-B), or with --json an object with an "order" array.
void report_dry_run(const char *command, const char *file, const std::vector<std::uint32_t> &order);

// True after a pause when a call that failed with EBUSY may be tried again:
// --wait's seconds, counted from the first failure, are not yet over.
bool wait_for_editor(bool &started, double &deadline);

// call() retried while it fails (failed(result)) because the file is held
// by another editor (errno EBUSY), for as long as --wait allows.
template <class Call, class Failed>
auto retry_busy(Call call, Failed failed) -> decltype(call()) {
    bool started = false;
    double deadline = 0;
    for (;;) {
        errno = 0;
        auto r = call();
        if (!failed(r) || errno != EBUSY || !wait_for_editor(started, deadline)) return r;
    }
}

}  // namespace lumtool
