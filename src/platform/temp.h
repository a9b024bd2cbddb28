// Names for work files that no existing file has: directory, a two-letter
// seed that advances with every name, a letter and the process id's digits.
#pragma once
#include <cstddef>

namespace lum {

// Longest directory kept, and the size of a buffer that holds any name.
constexpr size_t TEMP_DIR_MAX = 255;
constexpr size_t TEMP_NAME_MAX = TEMP_DIR_MAX + 1 + 7 + 1;

// TEMP, else TMPDIR, else null; a value that is empty or longer than
// TEMP_DIR_MAX counts as unset.
const char *temp_dir();
// A free name in temp_dir() (or "/tmp"); buffer (TEMP_NAME_MAX bytes) or a
// static buffer when null. Empty when no free name was found.
char *temp_name(char *buffer);
// The same in the given directory ("/" when null).
char *temp_name_in(const char *directory, char *buffer);
// Completes a name ending in 'X' characters.
char *temp_unique(char *name);

}  // namespace lum
