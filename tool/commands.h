// lumtool's commands: each takes the words after its name and returns the
// process exit code (0 done, 1 a file or page failed, 2 usage).
#pragma once
#include <string_view>

namespace lumtool {

int info_command(int argc, char **argv);
int dump_command(int argc, char **argv);
int palette_command(int argc, char **argv);
int extract_command(int argc, char **argv);
int copy_command(int argc, char **argv);
int append_command(int argc, char **argv);
int delete_command(int argc, char **argv);
int move_command(int argc, char **argv);
int reorder_command(int argc, char **argv);
int index_command(int argc, char **argv);
int split_command(int argc, char **argv);
int compare_command(int argc, char **argv);
int check_command(int argc, char **argv);

// The tool's usage on stderr: exit code 2.
int usage();
// A command's help text on stdout: exit code 0.
int help(const char *text);
// A whole decimal number from 1 to max.
bool parse_number(std::string_view s, unsigned long max, unsigned long &out);

}  // namespace lumtool
