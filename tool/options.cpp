/*
 * Holds the process-wide options and the reporting that depends on them. take_global_options fills
 * the one global record and has to run before the reports and wait_for_editor, since they act on
 * whatever it holds at that moment. Results go to stdout and JSON failures to stderr.
 */
#include "options.h"

#include <time.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "calls.h"
#include "json.h"
#include "lum.h"

namespace lumtool {

namespace {

GlobalOptions global;

double now_seconds() {
    timespec t{};
    // The monotonic clock, so that setting the system time neither cuts a wait short nor stretches
    // it.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A whole or decimal count of seconds up to a day.
bool parse_seconds(std::string_view text, double &out) {
    const char *end = text.data() + text.size();
    auto [stop, ec] = std::from_chars(text.data(), end, out);
    // stop == end refuses trailing text such as 5s, and the range test also turns away nan and
    // inf, which from_chars accepts.
    return ec == std::errc() && stop == end && out >= 0 && out <= 86400;
}

}  // namespace

const GlobalOptions &options() { return global; }

// Compacts argv in place, kept never running ahead of k: --json info --wait 5 a.tif becomes info
// a.tif with argc 2 when keep_json is false. After an error return argc is still the old count and
// the words may be partly moved.
std::string take_global_options(int &argc, char **argv, bool keep_json) {
    int kept = 0;
    for (int k = 0; k < argc; ++k) {
        const std::string_view a = argv[k];
        if (a == "--") {
            // The words after -- are never global options.
            while (k < argc) argv[kept++] = argv[k++];
            break;
        }
        if (a == "--quiet" || a == "-q") {
            global.quiet = true;
        } else if (a == "--verbose" || a == "-v") {
            global.verbose = true;
        } else if (a == "--wait" || a.starts_with("--wait=")) {
            // --wait is six characters long, so anything longer is the = form, whose value starts
            // at index 7.
            const bool joined = a.size() > 6;
            if (!joined && k + 1 == argc) return "--wait needs a number of seconds (0 to 86400)";
            if (!parse_seconds(joined ? a.substr(7) : std::string_view(argv[++k]), global.wait))
                return "--wait needs a number of seconds (0 to 86400)";
        } else {
            if (a == "--json") global.json = true;
            if (a != "--json" || keep_json) argv[kept++] = argv[k];
        }
    }
    argc = kept;
    if (global.quiet && global.verbose) return "--quiet and --verbose exclude each other";
    return {};
}

void keep_text_errors() { global.json = false; }

std::string error_name(int code) {
#define LUM_NAME_ROW(name, value, text) \
    case value: return #name;
    switch (code) { LUM_ERROR_LIST(LUM_NAME_ROW, LUM_NAME_ROW) default: break; }
#undef LUM_NAME_ROW
    // Library codes were matched first; strerrorname_np is a GNU call that gives null for a number
    // it does not know.
    const char *system = code > 0 ? strerrorname_np(code) : nullptr;
    return system ? system : "";
}

void report_json(const char *file, unsigned first, unsigned last, std::string_view text, int code) {
    Json j;
    j.begin_object().value("path", file);
    if (first != 0 && first == last) j.value("page", first);
    if (first != 0 && first != last) j.value("first_page", first).value("last_page", last);
    j.value("code", code).value("name", error_name(code)).value("message", text).end_object();
    std::fprintf(stderr, "%s\n", j.str().c_str());
}

void report_done(const char *command, const char *file) {
    if (!global.json && !global.verbose) return;
    std::int32_t format = 0, pages = 0;
    errno = 0;
    // Opened again to count the pages the file holds now; a failed open leaves pages at -1, which
    // the output below takes as gone.
    const int d = lumopen(file, LUM_OPEN_READ, &format, &pages);
    if (d > 0) lumclose(d);
    else pages = -1, open_failure_code(d);  // removed, or unreadable now
    if (global.json) {
        Json j;
        j.begin_object().value("path", file).value("command", command);
        if (pages >= 0) j.value("pages", pages);
        j.flag("exists", pages >= 0).end_object();
        std::printf("%s\n", j.str().c_str());
    } else if (pages >= 0) {
        std::printf("%s: %d page%s\n", file, pages, pages == 1 ? "" : "s");
    } else {
        std::printf("%s: removed\n", file);
    }
}

void report_dry_run(const char *command, const char *file, const std::vector<std::uint32_t> &order) {
    if (global.json) {
        Json j;
        j.begin_object().value("path", file).value("command", command).flag("dry_run", true);
        j.value("pages", std::int64_t(order.size())).array("order", order.data(), order.size()).end_object();
        std::printf("%s\n", j.str().c_str());
        return;
    }
    std::string list;
    // Each pass takes the longest run rising by one: 1, 2, 3, 7, 5 prints as 1-3,7,5.
    for (std::size_t k = 0; k < order.size();) {
        std::size_t end = k;
        while (end + 1 < order.size() && order[end + 1] == order[end] + 1) ++end;
        if (!list.empty()) list += ',';
        list += std::to_string(order[k]);
        if (end > k) list += '-' + std::to_string(order[end]);
        k = end + 1;
    }
    std::printf("%s: order %s; nothing changed\n", file, list.empty() ? "(no pages)" : list.c_str());
}

bool wait_for_editor(bool &started, double &deadline) {
    if (global.wait <= 0) return false;
    const double t = now_seconds();
    // The caller keeps started and deadline between calls, so the first failure fixes the deadline
    // and later ones only compare with it.
    if (!started) {
        started = true;
        deadline = t + global.wait;
    }
    // Tested before the pause, so one last try may still come shortly after the deadline.
    if (t >= deadline) return false;
    const timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    return true;
}

}  // namespace lumtool
