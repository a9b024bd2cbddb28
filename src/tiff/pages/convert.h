// Turning a file in the page-table shape into the ordinary shape when it is
// opened for update: one chain of directories with absolute offsets and a
// page index, no page data moved.
#pragma once

#include "frame/fct.h"

namespace lum {

// After pt_load, before the page list is made. Every rewritten directory
// and array goes after the file's end and the header is pointed at the new
// first directory last, so that until then the file is the old one plus
// bytes nothing names (and a failure cuts them off again). A file of one
// page only has its PageTable tag renamed. 0 or the code.
int convert_page_table(fct_entry *e);

}  // namespace lum
