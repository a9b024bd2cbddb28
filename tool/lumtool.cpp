// lumtool: the command table, and the option parsing its commands share.
// Each command lives in a file of its own and works through the public
// calls of the library alone.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "commands.h"
#include "lum.h"
#include "options.h"

namespace {

constexpr const char *kUsage =
    "usage: lumtool --version\n"
    "       lumtool info [--json] [--raw] [--checksum] [--pages LIST] FILE...\n"
    "       lumtool dump FILE PAGES [--strip N] [-o OUT [--force]]\n"
    "       lumtool palette [--json] FILE [PAGE]\n"
    "       lumtool extract [--force] SRC PAGES DST\n"
    "       lumtool split SRC PREFIX [--every N] [--force]\n"
    "       lumtool copy [--format tiff|bigtiff|block|bmp|pcx|dcx] [--pages LIST] [--force] [--drop-metadata] SRC... DST\n"
    "       lumtool append [--drop-metadata] DST SRC...\n"
    "       lumtool delete [--remove-file] FILE FIRST [LAST] | FILE LIST\n"
    "       lumtool move FILE TO FROM | FILE PAGE --to N | FILE PAGE --to-end\n"
    "       lumtool reorder FILE --interleave FIRST COUNT | --order P1,P2,...\n"
    "       lumtool index FILE...\n"
    "       lumtool compare [--json] [--data-only] A B\n"
    "       lumtool check [--json] [--strict] FILE...\n"
    "       lumtool help [COMMAND]\n"
    "       lumtool --sync COMMAND ...\n"
    "Every command also takes --json (results and failures as JSON objects),\n"
    "--quiet, --verbose and --wait SECONDS (how long an in-place edit waits\n"
    "for a file another program is editing; it fails at once without).\n";

// The release the tool was built with; the loaded library's beside it when
// that is another one (an older or newer liblum.so.1 on the loader's path).
int version() {
    constexpr std::uint32_t built =
        LUM_VERSION_MAJOR * 10000u + LUM_VERSION_MINOR * 100u + LUM_VERSION_PATCH;
    const std::uint32_t loaded = lum_version();
    if (loaded == built)
        std::printf("lumtool %s\n", LUM_VERSION_STRING);
    else
        std::printf("lumtool %s (library %u.%u.%u)\n", LUM_VERSION_STRING, loaded / 10000,
                    loaded / 100 % 100, loaded % 100);
    return 0;
}

// The end of every command's help: the options main takes for each.
constexpr const char *kGlobalHelp =
    "  Also --json (results and failures as JSON objects), --quiet,\n"
    "  --verbose and --wait SECONDS, as for every command (lumtool help).\n";

// A command's words ask for its help: --help or -h before any --.
bool asks_help(int argc, char **argv) {
    for (int k = 0; k < argc; ++k) {
        const std::string_view a = argv[k];
        if (a == "--") return false;
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

int help_footer(int status) {
    if (status == 0) std::fputs(kGlobalHelp, stdout);
    return status;
}

}  // namespace

int lumtool::usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int lumtool::help(const char *text) {
    std::fputs(text, stdout);
    return 0;
}

int main(int argc, char **argv) {
    // The global options may stand anywhere; the commands that parse --json
    // themselves get it back right after their name, and report failures in
    // their own document.
    std::vector<char *> words(argv, argv + argc);
    int count = argc - 1;
    if (const std::string why = lumtool::take_global_options(count, words.data() + 1, false); !why.empty()) {
        lumtool::usage();
        std::fprintf(stderr, "lumtool: %s\n", why.c_str());
        return 2;
    }
    words.resize(std::size_t(count) + 1);
    static char json_flag[] = "--json";
    if (words.size() > 1 && lumtool::options().json) {
        const std::string_view name = words[1];
        if (name == "info" || name == "palette" || name == "compare" || name == "check") {
            words.insert(words.begin() + 2, json_flag);
            lumtool::keep_text_errors();
        }
    }
    argc = int(words.size());
    words.push_back(nullptr);
    argv = words.data();
    if (argc < 2) return lumtool::usage();
    const std::string_view cmd = argv[1];
    if (cmd == "--version" || cmd == "version") return version();
    if (cmd == "--help" || cmd == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    struct command {
        std::string_view name;
        int (*run)(int, char **);
    };
    // One row per command.
    static constexpr command commands[] = {
        {"info", lumtool::info_command},
        {"dump", lumtool::dump_command},
        {"palette", lumtool::palette_command},
        {"extract", lumtool::extract_command},
        {"split", lumtool::split_command},
        {"copy", lumtool::copy_command},
        {"append", lumtool::append_command},
        {"delete", lumtool::delete_command},
        {"move", lumtool::move_command},
        {"reorder", lumtool::reorder_command},
        {"index", lumtool::index_command},
        {"compare", lumtool::compare_command},
        {"check", lumtool::check_command},
    };
    // "help COMMAND" is "COMMAND --help", so the two never differ.
    if (cmd == "help") {
        if (argc == 2) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        char help_flag[] = "--help";
        char *help_argv[] = {help_flag, nullptr};
        for (const command &c : commands)
            if (argc == 3 && argv[2] == c.name) return help_footer(c.run(1, help_argv));
        return lumtool::usage();
    }
    // Every command sees every page and tag: pages of any compression,
    // tiles, large directories (lumopts 24 for every file it opens or makes).
    lumopts(0, 1, LUM_OPT_CARRY_ALL, nullptr);
    for (const command &c : commands) {
        if (cmd != c.name) continue;
        const int status = c.run(argc - 2, argv + 2);
        return asks_help(argc - 2, argv + 2) ? help_footer(status) : status;
    }
    if (lumtool::options().json)
        return lumtool::usage_error("lumtool", "unknown command '" + std::string(cmd) + "'", kUsage);
    lumtool::usage();
    std::fprintf(stderr, "lumtool: unknown command '%s'\n", argv[1]);
    return 2;
}
