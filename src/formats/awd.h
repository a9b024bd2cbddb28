// Fax documents held elsewhere: recognised so that they are turned away.
#pragma once

namespace lum {

// A reserved fax path: the prefix, then a last component that is the
// canonical lower-case hexadecimal text of its own value.
bool awd_reserved_path(const char *path);

}  // namespace lum
