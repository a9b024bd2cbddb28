// Describing one page: finding its directory (page table, page index or the
// chain) and interpreting it.
#include <cerrno>

#include "tiff/pages/page_index.h"
#include "tiff/pages/page_table.h"
#include "tiff/tiff.h"
#include "tiff/tiff_internal.h"

namespace lum {

int find_ifd_by_chain(fct_entry *e, uint16_t page, uint32_t *offset_out) {
    // The open walk passed every directory once; its offsets answer at once.
    if (e->tiff.chain_offsets && page < e->tiff.chain_count) {
        *offset_out = e->tiff.chain_offsets[page];
        return 0;
    }
    tiff_header h;
    if (read_tiff_header(e, 0, &h) < 0) return -1;
    uint32_t candidate = h.first_ifd;
    tiff_ifd ifd{};
    for (uint32_t i = 0; i < page && candidate != 0; i++) {
        if (read_ifd(e, h.byte_order, e->tiff.header_base, candidate, 0, &ifd, 1) < 0) return -1;
        candidate = ifd.next_ifd;
    }
    if (candidate == 0) {
        errno = LUM_E_PAGE_RANGE;
        return -1;
    }
    *offset_out = candidate;
    return 0;
}

int read_tiff_page(fct_entry *e, uint16_t page, image_info *info, uint32_t *total_out) {
    tiff_state &s = e->tiff;
    // Several pages: each directory is taken as found. One page: the kind of
    // image the caller asked for is sought along the chain.
    int this_one_only = e->page_count > 1 ? 1 : 0;
    uint32_t offset = 0;
    if (s.page_table_pos != 0) {
        uint32_t length;
        if (pt_lookup(e, page, &s.header_base, &length) < 0) return -1;
        tiff_header h;
        if (read_tiff_header(e, s.header_base, &h) < 0) return -1;
        offset = h.first_ifd;
    } else if (s.page_index_pos != 0) {
        if (page == 0) offset = s.ifd_pos;
        else if (page_list_get(e, page, &offset, 0) < 0) return -1;
    } else {
        if (page == 0) offset = s.ifd_pos;
        else if (find_ifd_by_chain(e, page, &offset) < 0) return -1;
    }
    tiff_ifd ifd{};
    if (read_ifd(e, s.byte_order, s.header_base, offset, e->wanted_subfile_type, &ifd,
                 this_one_only) < 0)
        return -1;
    return interpret_tags(e, s.byte_order, &ifd, info, total_out);
}

}  // namespace lum
