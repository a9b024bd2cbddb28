// lumopts 22: one page to an earlier place, the pages between one place on.
#include <cerrno>

#include "lum.h"
#include "tiff/pages/reorder.h"
#include "tiff/tiff_write.h"

namespace lum {

int move_page(fct_entry *e, const void *data) {
    if (!data) return LUM_E_OPTION;
    tiff_write_state *w = tiff_writer(e);
    if (!w) return EACCES;
    if (int status = complete_pending(e, w)) return status;
    const auto *m = static_cast<const lum_page_move_data *>(data);
    if (m->to == 0 || m->from <= m->to || m->from > e->page_count) return LUM_E_PAGE_NUMBER;
    return tiff_move_one(e, m->to - 1, m->from - 1);
}

}  // namespace lum
