// The tool's help texts against what readers see elsewhere: "lumtool help
// COMMAND", the reference in docs/lumtool.md and the man page built beside
// the tool, so that none of them can drift from the tool itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tool/tool_run.h"

namespace {

using lum_test::run_lumtool;

// The commands the usage names, in its order.
std::vector<std::string> tool_commands(const std::string &usage) {
    // The names keep the order in which the usage first mentions them, and a repeat is dropped.
    // The help command is left out because the fixture asks for "help COMMAND" text for each name
    // returned here.
    std::vector<std::string> names;
    // The match is on lowercase letters only, so a placeholder such as "lumtool COMMAND" yields no
    // name. A lowercase word after "lumtool " anywhere in the usage counts as a command, even in
    // running prose.
    const std::regex word("lumtool ([a-z]+)");
    for (auto it = std::sregex_iterator(usage.begin(), usage.end(), word); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        if (name != "help" && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

std::string file_text(const std::string &path) {
    // A file that cannot be opened gives an empty string rather than an error, so callers assert
    // that the text is not empty before searching it.
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The trimmed lines of a text that hold anything.
std::vector<std::string> text_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Only spaces are trimmed, not tabs. On a blank line both positions are npos, and the test
        // on a drops the line before b is used.
        const size_t a = line.find_first_not_of(' '), b = line.find_last_not_of(' ');
        if (a != std::string::npos) lines.push_back(line.substr(a, b - a + 1));
    }
    return lines;
}

std::string command_output(const std::string &command, int &status) {
    std::string out;
    // This value stays if popen fails, so a command that could not be started does not look like a
    // success.
    status = -1;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[4096];
        // The output is read to its end before pclose, which waits for the command to finish.
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        const int ws = pclose(p);
        // pclose gives a wait status, not an exit code. A command ended by a signal has no exit
        // code and is reported as -1.
        status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    }
    return out;
}

class ToolHelp : public ::testing::Test {
protected:
    // This runs anew for each test. A failed ASSERT here also keeps the test body from running, so
    // the tests can rely on usage, commands and help being filled.
    void SetUp() override {
        const auto r = run_lumtool({"help"});
        ASSERT_EQ(r.status, 0) << r.err;
        usage = r.out;
        commands = tool_commands(usage);
        // A command dropped from the usage would drop out of every check.
        ASSERT_GE(commands.size(), 10u) << usage;
        for (const std::string &c : commands) {
            const auto h = run_lumtool({"help", c});
            ASSERT_EQ(h.status, 0) << c << ": " << h.err;
            help[c] = h.out;
        }
    }
    std::string usage;
    std::vector<std::string> commands;
    std::map<std::string, std::string> help;
};

TEST_F(ToolHelp, HelpCommandPrintsWhatDashDashHelpPrints) {
    EXPECT_EQ(run_lumtool({"--help"}).out, usage);
    for (const std::string &c : commands) {
        SCOPED_TRACE(c);
        const auto direct = run_lumtool({c, "--help"});
        EXPECT_EQ(direct.status, 0);
        EXPECT_EQ(direct.out, help[c]);
        // rfind with position 0 can match only at the start, which makes this a "begins with"
        // check.
        EXPECT_EQ(help[c].rfind("usage: lumtool " + c, 0), 0u) << help[c];
    }
    // An unknown command, or more than one word, is a usage error.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"help", "nosuch"}, {"help", "info", "dump"}}) {
        const auto r = run_lumtool(args);
        EXPECT_EQ(r.status, 2) << args[1];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, usage);
    }
}

TEST_F(ToolHelp, TheReferenceHoldsEveryHelpTextVerbatim) {
    const std::string path = std::string(LUM_SOURCE_DIR) + "/docs/lumtool.md";
    const std::string doc = file_text(path);
    ASSERT_FALSE(doc.empty()) << path;
    // The fences are part of the searched text, so the block must hold the usage and nothing else,
    // with no language word after the opening fence. The usage must end in a newline for the
    // closing fence to match.
    EXPECT_NE(doc.find("```\n" + usage + "```\n"), std::string::npos)
        << path << " should hold the usage in a code block:\n" << usage;
    for (const std::string &c : commands) {
        EXPECT_NE(doc.find("## `lumtool " + c + "`"), std::string::npos) << path << " has no section for " << c;
        EXPECT_NE(doc.find("```\n" + help[c] + "```\n"), std::string::npos)
            << path << " should hold this block for " << c << ":\n```\n" << help[c] << "```";
    }
}

TEST_F(ToolHelp, TheManPageHoldsEveryHelpText) {
    const std::string page = (std::filesystem::path(LUMTOOL_PATH).parent_path() / "lumtool.1").string();
    const std::string roff = file_text(page);
    ASSERT_FALSE(roff.empty()) << page << " is missing: build the lumtool_man target";
    EXPECT_EQ(roff.rfind(".TH LUMTOOL 1 ", 0), 0u);
    for (const char *section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "EXIT STATUS"})
        EXPECT_NE(roff.find(std::string("\n.SH ") + section + "\n"), std::string::npos) << section;
    // These checks read the page's source, so they still run where groff is absent and the
    // rendering below is skipped.
    for (const std::string &c : commands) EXPECT_NE(roff.find("\n.SS " + c + "\n"), std::string::npos) << c;

    if (!std::filesystem::exists("/usr/bin/groff")) GTEST_SKIP() << "no groff: the page is not rendered";
    int status = 0;
    // -z suppresses the rendered page and -ww turns on all warnings. With stderr joined to stdout,
    // the captured text is just what groff complains about.
    const std::string warnings = command_output("/usr/bin/groff -man -Tutf8 -ww -z '" + page + "' 2>&1", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(warnings, "");
    // Rendered, every line of every help text reads as the tool prints it,
    // in the tool's order.
    const std::vector<std::string> shown =
        text_lines(command_output("/usr/bin/groff -man -Tutf8 -P-cbou '" + page + "' 2>/dev/null", status));
    // The second call overwrote status, so this judges the rendering run. Its -P-cbou hands the
    // terminal driver options that drop colour escapes and overstriking, leaving plain text to
    // compare.
    ASSERT_EQ(status, 0);
    size_t at = 0;
    for (const std::string &c : commands)
        for (const std::string &line : text_lines(help[c])) {
            // The search starts after the previous match: a line found at 12 makes the next search
            // begin at 13. Extra lines in between are allowed, but a line the help repeats must
            // appear again on the page. The position carries over from one command to the next, so
            // their order is checked too.
            const auto it = std::find(shown.begin() + static_cast<std::ptrdiff_t>(at), shown.end(), line);
            ASSERT_NE(it, shown.end()) << c << ": the rendered page lacks, or misorders, \"" << line << "\"";
            at = static_cast<size_t>(it - shown.begin()) + 1;
        }
}

}  // namespace
