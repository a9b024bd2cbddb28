// The frame's own order of the calls that write a page, the same for every
// format: a page is described (lumputi) before its data comes (lumwrite),
// and not described twice before any of it. Once data has come, a further
// description is the format's to judge (a further image of the page, a page
// whose writer was not told of its end). The format's writer says when a
// page's data is whole (page_data_whole); the next page then needs its own
// description. What any one format allows beyond this is its own table's.
#pragma once
#include <cstdint>

#include "frame/call_sequence.h"
#include "frame/fct.h"

namespace lum {

// Kept in fct_entry::page_state(); the values are the bits that field has
// always held (1 information put, 2 data written), which writers that clear
// it themselves rely on.
enum class page_step : uint8_t {
    none = 0,        // no page described since the last one's data was whole
    described = 1,   // lumputi took the page; no data yet
    data_begun = 3,  // lumwrite was called for the page
};

inline constexpr transition<page_step> PAGE_STEPS[] = {
    {page_step::none, writer_call::put_info, page_step::described},
    {page_step::data_begun, writer_call::put_info, page_step::data_begun},
    {page_step::described, writer_call::write, page_step::data_begun},
    {page_step::data_begun, writer_call::write, page_step::data_begun},
    {page_step::data_begun, writer_call::write_last, page_step::none},
    // A change to the page being written (its row count) needs one.
    {page_step::described, writer_call::option, page_step::described},
    {page_step::data_begun, writer_call::option, page_step::data_begun},
};

// The transition call would take from the descriptor's step, or null.
inline const transition<page_step> *page_call(fct_entry *e, writer_call call) {
    return find_transition(PAGE_STEPS, page_step(e->page_state()), call);
}

inline void take_page_call(fct_entry *e, const transition<page_step> *t) {
    e->page_state() = uint8_t(t->to);
}

// A format's writer took a page's last bytes: the next page needs its own
// description.
inline void page_data_whole(fct_entry *e) {
    if (const transition<page_step> *t = page_call(e, writer_call::write_last)) take_page_call(e, t);
}

}  // namespace lum
