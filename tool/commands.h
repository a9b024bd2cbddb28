// lumtool's commands: each takes the words after its name and returns the
// process exit code (0 done, 1 a file or page failed, 2 usage).
#pragma once

namespace lumtool {

int info_command(int argc, char **argv);
int dump_command(int argc, char **argv);
int palette_command(int argc, char **argv);
int extract_command(int argc, char **argv);
int copy_command(int argc, char **argv);
int append_command(int argc, char **argv);

}  // namespace lumtool
