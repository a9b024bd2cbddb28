// lumopts 22: one page to an earlier place, the pages between one place on;
// a reorder of that range.
#include <cerrno>
#include <vector>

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
    uint32_t a = m->to - 1, b = m->from - 1;
    std::vector<uint32_t> sources;
    sources.push_back(b);
    for (uint32_t p = a; p < b; p++) sources.push_back(p);
    return tiff_apply_order(e, a, sources);
}

}  // namespace lum
