// The TIFF step of opening a file for reading: how its pages will be found.
#include <cerrno>

#include "tiff/pages/open_steps.h"
#include "tiff/pages/page_table.h"
#include "tiff/tiff.h"

namespace lum {

int tiff_open_pages(fct_entry *e) {
    first_dir first;
    if (first_directory(e, &first) < 0) return -1;
    if (page_table_tag_in(e, &first.ifd) == 1) {
        if (alloc_work(e) < 0) return -1;
        return pt_load(e);
    }
    uint32_t count = 0;
    int found = page_index_from(e, &first, &count);
    if (found < 0) return -1;
    if (found == 1) {
        free_chain(e);
        return alloc_work(e);
    }
    e->page_count = uint16_t(count);
    e->tiff.page_table_pos = 0;
    e->tiff.page_index_pos = 0;
    return alloc_work(e);
}

}  // namespace lum
