// The TIFF step of opening a file for reading: how its pages will be found.
#include "tiff/open_steps.h"
#include "tiff/page_table.h"
#include "tiff/tiff.h"

namespace lum {

int tiff_open_pages(fct_entry *e) {
    first_dir first;
    if (int status = first_directory(e, &first)) return status;
    if (page_table_tag_in(e, &first.ifd)) {
        // Page tables hold classic streams only: a BigTIFF file naming one
        // is refused rather than guessed at.
        if (tiff_of(e)->bigtiff) return LUM_E_UNSUPPORTED_IMAGE;
        return pt_load(e);
    }
    uint32_t count = 0;
    bool found = false;
    if (int status = page_index_from(e, &first, &found, &count)) return status;
    if (found) {
        free_chain(e);
        return 0;
    }
    e->page_count = uint16_t(count);
    tiff_of(e)->page_table_pos = 0;
    tiff_of(e)->page_index_pos = 0;
    return 0;
}

}  // namespace lum
