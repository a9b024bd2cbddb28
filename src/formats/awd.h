// Fax documents: compound files with the fax storages in their root, and
// reserved paths that stand for documents held elsewhere. They are
// recognised so that they are turned away; format 12 serves nothing.
#pragma once

#include "frame/format_ops.h"

namespace lum {

// A reserved fax path: the prefix, then a last component that is the
// canonical lower-case hexadecimal text of its own value.
bool awd_reserved_path(const char *path);
// The test behind IsAWDFile: 0 with *is_awd set, or the code of the failure.
int awd_test(const char *path, int *is_awd);
// For calls that must not touch fax documents (page deletion): 0 when path
// may be worked on, the code of a failed test, or LUM_E_NOT_SUPPORTED for a fax document.
int awd_refuses_path(const char *path);

extern const format_ops awd_ops;

}  // namespace lum
