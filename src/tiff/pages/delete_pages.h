// Page deletion: the kept pages copied into a new file, and byte ranges
// copied between files.
#pragma once
#include <cstdint>
#include <vector>

#include "frame/fct.h"

namespace lum {

// n bytes from pos of one file to at of another: the kernel copies where it
// can, else through a buffer. 0 or the code.
int copy_range(lum_file *from, uint32_t pos, lum_file *to, uint32_t at, uint32_t n);

// Writes every page of the TIFF descriptor but pages a to b (from 0, both
// included) into out as a new file in the ordinary shape with a page index.
// The source is read once, in page order. 0 or the code.
int copy_kept_pages(fct_entry *e, lum_file *out, uint32_t a, uint32_t b);

}  // namespace lum
