// Page deletion: the kept pages copied into a new file.
#pragma once
#include <cstdint>
#include <vector>

#include "frame/fct.h"

namespace lum {

// Writes every page of the TIFF descriptor but pages a to b (from 0, both
// included) into out as a new file in the ordinary shape with a page index.
// The source is read once, in page order. 0 or the code.
int copy_kept_pages(fct_entry *e, lum_file *out, uint32_t a, uint32_t b);

}  // namespace lum
