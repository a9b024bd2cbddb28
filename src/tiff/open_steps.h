// The steps of a TIFF open, sharing one read of the first directory.
#pragma once
#include <cstdint>

#include "tiff/tiff_internal.h"

namespace lum {

struct first_dir {
    tiff_ifd ifd;
};

// Reads the header at 0 (ifd_pos = its first directory offset) and the first
// directory alone.
int first_directory(fct_entry *e, first_dir *out);
// find_page_table_tag on a first directory already read.
bool page_table_tag_in(fct_entry *e, const tiff_ifd *ifd);
// find_page_index starting from a first directory already read.
int page_index_from(fct_entry *e, const first_dir *first, bool *found, uint32_t *count);
// Drops the chain offsets kept by the open walk.
void free_chain(fct_entry *e);

}  // namespace lum
