// GIF, TGA, JFIF, BMP, PCX and DCX: single-image readers, the DCX page
// table, and the BMP, PCX and DCX writers. The stored data of a page is the
// file's own coded form, handed out from a data offset the reader records in
// the page's image_info.
#pragma once
#include <cstdint>
#include <type_traits>

#include "frame/call_sequence.h"
#include "frame/fct.h"
#include "frame/format_ops.h"
#include "lum.h"

namespace lum {

extern const format_ops gif_ops;
extern const format_ops tga_ops;
extern const format_ops jfif_ops;
extern const format_ops bmp_ops;
extern const format_ops pcx_ops;
extern const format_ops dcx_ops;

// The DCX page table against the file (lumcheck).
int dcx_check(lum_file *f, check_report *r);

constexpr uint32_t DCX_MAGIC = 987654321;
constexpr uint32_t DCX_MAX_PAGES = 1024;
constexpr uint32_t DCX_HEADER_BYTES = 4 + DCX_MAX_PAGES * 4;
constexpr uint32_t PCX_HEADER_BYTES = 128;
constexpr uint32_t PCX_PALETTE_BYTES = 768;
// Largest piece of coded data written at once.
constexpr uint32_t PCX_FLUSH_LIMIT = 65534;
// A frame header holds at most 6 + 3 x 255 bytes after its length.
constexpr uint32_t JFIF_FRAME_MAX = 776;

// How far a PCX or BMP image being written got.
enum class image_stage : uint8_t {
    none,  // no headers written by this descriptor
    rows,  // headers in the file, rows coming
};

// The PCX and BMP writers' call order. Each lumputi writes the headers anew;
// rows go where their position (PCX) or count (BMP) puts them, and the last
// call ends nothing: rows after it start again after the PCX header, or
// fill what the BMP image still has room for. Refused with
// LUM_E_PAGE_STATE: rows with no headers. lumclose is legal in every stage.
inline constexpr transition<image_stage> image_calls[] = {
    {image_stage::none, writer_call::put_info, image_stage::rows},
    {image_stage::rows, writer_call::put_info, image_stage::rows},
    {image_stage::rows, writer_call::write, image_stage::rows},
    {image_stage::rows, writer_call::write_last, image_stage::rows},
};

// How far the DCX page in progress got. Its entry goes into the table only
// once the page is whole in the file, so the table never names a page that
// was cut short.
enum dcx_page_state : uint8_t {
    DCX_PAGE_NONE = 0,
    DCX_PAGE_OPEN,    // header in the file, rows coming; not listed yet
    DCX_PAGE_FAILED,  // its writing failed: cut away, takes no more rows
    DCX_PAGE_LISTED,  // whole and in the table
};

// The DCX writer's call order. A lumputi first lists a page still open, as
// its last call would (dcx_list_page), then begins its own; so does
// lumclose, legal in every stage. Refused with LUM_E_PAGE_STATE: rows of a
// page that is listed or was cut away, until a new lumputi. Any write of an
// open page that fails in the file cuts the page away (DCX_PAGE_FAILED),
// whichever call it was.
inline constexpr transition<dcx_page_state> dcx_calls[] = {
    {DCX_PAGE_NONE, writer_call::put_info, DCX_PAGE_OPEN},
    {DCX_PAGE_OPEN, writer_call::put_info, DCX_PAGE_OPEN},
    {DCX_PAGE_FAILED, writer_call::put_info, DCX_PAGE_OPEN},
    {DCX_PAGE_LISTED, writer_call::put_info, DCX_PAGE_OPEN},
    {DCX_PAGE_OPEN, writer_call::write, DCX_PAGE_OPEN},
    {DCX_PAGE_OPEN, writer_call::write_last, DCX_PAGE_LISTED},
};

// What a descriptor of these formats keeps between calls (behind e->state).
struct raster_state {
    // DCX: the page offsets of the file's table (zero-terminated in the file).
    uint32_t *dcx_offsets;
    uint32_t dcx_count;
    // PCX: where the next coded byte of the page being written goes. Each
    // descriptor has its own, so files written side by side stay apart.
    uint32_t write_pos;
    // PCX and BMP being written.
    image_stage image;
    // BMP being written: the layout of the page and how many rows are in
    // (height and rows_written also for PCX and DCX pages being coded).
    uint32_t data_offset;
    uint32_t row_bytes;
    uint32_t height;
    uint32_t rows_written;
    // PCX and DCX being written: the coded bytes on their way to the file,
    // kept from call to call.
    uint8_t *stage;
    // DCX being written: the page in progress, its table entry's position
    // and where its header starts, and how far it got.
    uint32_t dcx_entry_pos;
    uint32_t dcx_page_pos;
    dcx_page_state dcx_page;
};
static_assert(std::is_trivially_copyable_v<raster_state> && std::is_trivially_destructible_v<raster_state>);

// The descriptor's state, made on first use (null when no memory).
raster_state *raster_state_of(fct_entry *e);
// Frees the state; also the release and close operation of these formats.
void raster_release(fct_entry *e);
int raster_close(fct_entry *e);
// lumcreat of GIF, BMP and PCX: the file stays empty until a page comes.
int raster_create(fct_entry *e);
// Open step of the single-image formats: one page.
int raster_open_single(fct_entry *e);
// lumread of these formats: bytes of the current page from data_offset,
// where its stored data starts, and what remains after them.
int raster_read_at(fct_entry *e, int64_t data_offset, void *buffer, uint32_t start,
                   uint32_t count, int32_t *got, int32_t *remaining);
// The read entry of a format whose reader records the data offset in the
// page's image_info, where data_offset finds it.
template <int64_t (*data_offset)(const image_info &)>
int raster_read(fct_entry *e, void *buffer, uint32_t start, uint32_t count, uint16_t,
                int32_t *got, int32_t *remaining) {
    return raster_read_at(e, data_offset(e->info), buffer, start, count, got, remaining);
}
// Fields every reader sets (resolution 100/1 per inch where the file has
// none, byte order, fill order, format).
void raster_defaults(image_info *info, uint32_t format);

int gif_page_info(fct_entry *e, uint16_t page, image_info *info, size_info *sizes);
int tga_page_info(fct_entry *e, uint16_t page, image_info *info, size_info *sizes);
int jfif_page_info(fct_entry *e, uint16_t page, image_info *info, size_info *sizes);
int bmp_page_info(fct_entry *e, uint16_t page, image_info *info, size_info *sizes);
int pcx_page_info(fct_entry *e, uint16_t page, image_info *info, size_info *sizes);

// Where DCX page (0-based) ends: the next page's start, the last one's
// where its own data ends (within the file). 0 or a failed read's code.
int dcx_page_end(fct_entry *e, uint16_t page, uint32_t *end);
// DCX: the offset table after the magic (lumopen) and the empty one
// (lumcreat).
int dcx_open(fct_entry *e);
int dcx_create(fct_entry *e);
// Lists the page in progress, if any, in the table (the last write of a
// page). When the entry cannot be written the page is cut away instead and
// the write's code returned.
int dcx_list_page(fct_entry *e);
// After a failure while the page in progress was being written: the page is
// cut away (the file back to where it began) and takes no more rows. Codes
// that refuse the call's arguments leave it alone. Returns status.
int dcx_drop_page(fct_entry *e, int status);
// A page goes only right after a listed one (0-based page): 0, or LUM_E_PAGE_NUMBER.
int dcx_check_place(fct_entry *e, uint16_t page);
// lumclose of DCX: lists a page whose last call never came, then releases.
int dcx_close(fct_entry *e);
// lumdelpgs of DCX: every page of source but first to last (from 0) into
// the empty new file target, each carried byte for byte.
int dcx_keep_pages(fct_entry *source, lum_file *target, uint32_t first, uint32_t last);
// lumcpypgs between PCX and DCX files (dcx_copy.cpp): where a page's stored
// data lies, a PCX image's record restated as a stored page, and a stored
// page's header and data copied from another file.
int raster_stored_range(fct_entry *e, uint32_t strip, file_piece *out);
int raster_adopt_page(fct_entry *e, uint32_t from, image_info *info);
int raster_write_copied(fct_entry *e, lum_file *from, const file_piece *pieces, uint32_t n, uint16_t page);
// lumcpypgs: the DCX page (from 0) a new description starts.
int dcx_next_page(fct_entry *e, uint16_t *page);
// A PCX or BMP file holds one image: once its headers are written, the
// next page would be the second, which such a file has no place for.
int single_next_page(fct_entry *e, uint16_t *page);

int bmp_put_header(fct_entry *e, uint16_t page, image_info *info, put_options *settings);
int bmp_write_rows(fct_entry *e, const void *data, uint32_t count, uint16_t page, int8_t last,
                   int32_t *written);
int pcx_put_header(fct_entry *e, uint16_t page, image_info *info, put_options *settings);
int pcx_write_rows(fct_entry *e, const void *data, uint32_t count, uint16_t page, int8_t last,
                   int32_t *written);

// Run-length codes one plane row of n bytes into out (room for 2 x n bytes);
// the number of bytes emitted.
uint32_t pcx_pack_row(const uint8_t *row, uint32_t n, uint8_t *out);

// lumgtdata of these formats: the page's palette, read from the file or
// made up (grey ramp, built-in 16-colour palette).
int raster_get_data(fct_entry *e, image_info *info);
// Entry i of a grey ramp of n entries is i, i, i.
void grey_ramp(uint8_t *out, uint32_t entries);
// The built-in 16-colour palettes: A for 3 planes, B for any other.
const uint8_t *builtin_palette(bool three_planes);

// lumputi and lumwrite of GIF: accepted, nothing written.
int gif_put_info(fct_entry *e, uint16_t page, image_info *info, put_options *settings);
int gif_write(fct_entry *e, const void *buffer, uint32_t count, uint16_t page, int8_t last,
              int32_t *written);

}  // namespace lum
