// The DCX check: the page table against the file. Each listed page is then
// described by the reader (the frame's reading pass), which checks its PCX
// header.
#include "formats/raster.h"
#include "platform/bytes.h"
#include "platform/file.h"

#include <algorithm>
#include <vector>

namespace lum {

namespace {

// The offsets the table lists, up to its closing 0; *closed when it has one.
std::vector<uint32_t> dcx_table(lum_file *f, bool *closed) {
    std::vector<uint8_t> raw(DCX_HEADER_BYTES - 4);
    uint32_t got = 0;
    if (file_read_at(f, 4, raw.data(), uint32_t(raw.size()), &got)) got = 0;
    byte_view v(raw.data(), got, false);
    std::vector<uint32_t> offsets;
    *closed = false;
    while (v.has(4) && offsets.size() < DCX_MAX_PAGES) {
        uint32_t at = v.u32();
        if (at == 0) {
            *closed = true;
            break;
        }
        offsets.push_back(at);
    }
    return offsets;
}

bool check_page_offset(lum_file *f, check_report *r, uint32_t page, uint32_t at, uint32_t table_end) {
    if (at < table_end)
        return r->add(page, LUM_CHECK_ERROR, "dcx_page_in_table", at,
                      "page %u starts at %u, inside the page table (which ends at %u)", page, at,
                      table_end);
    if (uint64_t(at) + PCX_HEADER_BYTES > f->size)
        return r->add(page, LUM_CHECK_ERROR, "dcx_page_outside_file", at,
                      "page %u at %u: its 128-byte PCX header runs past the end of the file "
                      "(%llu bytes)", page, at, (unsigned long long)f->size);
    uint8_t mark = 0;
    uint32_t got = 0;
    if (file_read_cached(f, at, &mark, 1, &got) == 0 && got == 1 && mark != 0x0A)
        return r->add(page, LUM_CHECK_ERROR, "dcx_page_not_pcx", at,
                      "page %u at %u does not start with a PCX header", page, at);
    return true;
}

}  // namespace

int dcx_check(lum_file *f, check_report *r) {
    bool closed = false;
    std::vector<uint32_t> offsets = dcx_table(f, &closed);
    r->set_pages(uint32_t(offsets.size()));
    if (offsets.empty())
        return r->add(0, LUM_CHECK_ERROR, "dcx_no_pages", 4, "the page table lists no page"), 0;
    // The table's words in use, with the closing 0 where it has one.
    const uint32_t table_end = 4 + 4 * uint32_t(offsets.size() + (closed ? 1 : 0));
    if (!closed && !r->add(0, LUM_CHECK_WARNING, "dcx_table_unterminated", 4,
                           "%u table entries and no closing 0", DCX_MAX_PAGES))
        return 0;
    for (uint32_t i = 0; i < offsets.size(); i++) {
        if (!check_page_offset(f, r, i + 1, offsets[i], table_end)) return 0;
        if (i > 0 && offsets[i] <= offsets[i - 1] &&
            !r->add(i + 1, LUM_CHECK_ERROR, "dcx_offsets_unordered", 4 + 4 * i,
                    "page %u at %u does not come after page %u at %u", i + 1, offsets[i], i,
                    offsets[i - 1]))
            return 0;
    }
    r->want_reading();
    return 0;
}

}  // namespace lum
