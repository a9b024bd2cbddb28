// Describing one page: finding its directory (page table, page index or the
// chain) and interpreting it.
#include "tiff/page_index.h"
#include "tiff/page_table.h"
#include "tiff/tiff.h"
#include "tiff/tiff_internal.h"

namespace lum {

int find_ifd_by_chain(fct_entry *e, uint16_t page, uint64_t *offset_out) {
    const tiff_read_state *s = tiff_of(e);
    // The open walk passed every directory once; its offsets answer at once.
    if (s->chain_offsets && page < s->chain_count) {
        *offset_out = s->chain_offsets[page];
        return 0;
    }
    tiff_header h;
    if (int status = read_tiff_header(e, 0, &h)) return status;
    uint64_t candidate = h.first_ifd;
    tiff_ifd ifd{};
    for (uint32_t i = 0; i < page && candidate != 0; i++) {
        if (int status = read_ifd(e, h.byte_order, s->header_base, candidate, 0, &ifd, 1))
            return status;
        candidate = ifd.next_ifd;
    }
    if (candidate == 0) return LUM_E_PAGE_RANGE;
    *offset_out = candidate;
    return 0;
}

int read_tiff_page(fct_entry *e, uint16_t page, image_info *info, uint32_t *total_out) {
    tiff_read_state &s = *tiff_of(e);
    // Several pages: each directory is taken as found. One page: the kind of
    // image the caller asked for is sought along the chain.
    int this_one_only = e->page_count > 1 ? 1 : 0;
    uint64_t offset = 0;
    int status = 0;
    if (s.page_table_pos != 0) {
        uint32_t length;
        tiff_header h{};
        status = pt_lookup(e, page, &s.header_base, &length);
        if (status == 0) status = read_tiff_header(e, s.header_base, &h);
        if (status == 0 && h.version == TIFF_BIG_VERSION) status = LUM_E_UNSUPPORTED_IMAGE;
        offset = h.first_ifd;
    } else if (s.page_index_pos != 0) {
        if (page == 0) offset = s.ifd_pos;
        // While a writer keeps the page list, the block may be overwritten.
        else status = page_list_get(e, page, &offset, s.write && s.write->page_list_open ? 1 : 0);
    } else {
        if (page == 0) offset = s.ifd_pos;
        else status = find_ifd_by_chain(e, page, &offset);
    }
    if (status) return status;
    tiff_ifd ifd{};
    status = read_ifd(e, s.byte_order, s.header_base, offset, e->wanted_subfile_type, &ifd,
                      this_one_only, &s.page_ifd_pos);
    if (status) return status;
    return interpret_tags(e, s.byte_order, &ifd, info, total_out);
}

}  // namespace lum
