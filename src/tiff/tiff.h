// What the frame reaches of TIFF: its row of the table of formats. The steps
// behind it return 0 or the code of their failure.
#pragma once
#include <cstdint>

#include "frame/fct.h"
#include "frame/format_ops.h"

namespace lum {

// The TIFF row of the table of formats (pages/tiff_ops.cpp, the top of the
// TIFF stack).
extern const format_ops tiff_ops;

// lumopen's TIFF step: decides how pages are found (page table, page index or
// the chain) and sets page_count and the TIFF state.
int tiff_open_pages(fct_entry *e);
// lumgeti's page reader: describes page (from 0) into info; *total_out
// receives the page's stored bytes.
int read_tiff_page(fct_entry *e, uint16_t page, image_info *info, uint32_t *total_out);
// Decodes the private JPEG comment of the page's header into the jpeg_info's
// options word.
int jpeg_options_from_comment(uint32_t *options_out, const image_info *info);
// lumread's TIFF step (number: strip from 0 in strip mode); *got receives the
// bytes handed out.
int read_tiff_strips(fct_entry *e, void *buffer, uint32_t start, uint32_t length,
                     int32_t *remaining_out, uint16_t number, int32_t *got);
// Where strip (from 0) of the current page lies: the bytes lumread hands
// out for it in strip mode. LUM_E_NOT_SUPPORTED when the file cuts it short.
int tiff_stored_range(fct_entry *e, uint32_t strip, file_piece *out);
// lumgtdata's TIFF step: texts and colour tables into the caller's buffers.
int tiff_get_data(fct_entry *e, image_info *info);
// Frees the TIFF state (reading and, when a writer made one, writing).
void tiff_release_state(fct_entry *e);

}  // namespace lum
