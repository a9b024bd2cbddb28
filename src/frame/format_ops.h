// What each format serves: one table of operations per format, found by the
// format code (src/formats.cpp holds the tables). The exported calls check
// their arguments and the descriptor's state, then call through the table; a
// null entry is an operation the format does not serve, answered with
// LUM_E_NOT_SUPPORTED by the frame.
//
// Every operation returns 0 or the failure's code (a standard number, a code
// from the file layer, or one of the library's own codes). Nothing inside
// reports through errno: the exported call sets errno and last_error once,
// from the code it was handed.
#pragma once
#include <cstdint>

#include "frame/check.h"
#include "frame/fct.h"
#include "lum.h"

namespace lum {

// Where some of a file's bytes lie.
struct file_piece {
    uint64_t pos;
    uint32_t length;
};

struct format_ops {
    // lumopen, after identification: sets page_count and the format's state
    // (e->state). The record is a local one, not yet stored.
    int (*open)(fct_entry *e);
    // lumcreat, after the file was created: the format's first structures.
    int (*create)(fct_entry *e);
    // lumclose: completes a pending page and writes back what the format
    // keeps; the code of the last failure. Releases the state whatever
    // happens.
    int (*close)(fct_entry *e);
    // Releases the state of a record that is not kept (a failed open or
    // create), writing nothing.
    void (*release)(fct_entry *e);
    // lumgeti: describes page (from 0) into info, a scratch record that the
    // frame prepared from the caller's (cleared but for text_fields and the
    // colour buffers; compression_param is 0); sets sizes->stored_bytes (and
    // the strip sizes where the format has strips). The frame makes the page
    // current only on success; after a failure no page is current. A page of
    // compression 12 hands its jpeg_info (and header) over in
    // compression_param.jpeg, both from mem_alloc: from then on the frame
    // owns them (e->page_jpeg) and frees them when the page is replaced or
    // the file closed. On failure the format frees what it allocated.
    int (*describe)(fct_entry *e, uint16_t page, image_info *info, size_info *sizes);
    // lumread: *got bytes of the current page (page is the strip in strip
    // mode) from start, and what remains after them. The frame has checked
    // start and count against e->data_size (but for raw files).
    int (*read)(fct_entry *e, void *buffer, uint32_t start, uint32_t count, uint16_t page,
                int32_t *got, int32_t *remaining);
    // lumputi: the description of the page about to be written. The frame
    // copies the record into e->info on success; blocks it names stay the
    // caller's.
    int (*put_info)(fct_entry *e, uint16_t page, image_info *info, put_options *settings);
    // lumwrite: *written bytes of the page's data; page_done marks its end.
    int (*write)(fct_entry *e, const void *buffer, uint32_t count, uint16_t page,
                 int8_t page_done, int32_t *written);
    // lumgtdata: texts, colour tables and palettes into the caller's buffers.
    int (*get_data)(fct_entry *e, image_info *info);
    // lumopts codes that belong to the format (reorder, strip counts, streams,
    // row count...); LUM_E_NOT_SUPPORTED for a code it does not serve.
    int (*option)(fct_entry *e, int32_t code, void *data);
    // lumdelpgs: writes every page of source but pages first to last (from
    // 0, both included) into target, an empty new file. Null: the format's
    // pages cannot be taken out of a file.
    int (*keep_pages)(fct_entry *source, lum_file *target, uint32_t first,
                      uint32_t last) = nullptr;
    // lumdelpgs in place, for a format whose edits commit in one write: takes
    // pages first to last (from 0) out of a file open for update, stored at
    // close; before that the file holds its old pages. Used instead of
    // keep_pages where both are given.
    int (*drop_pages)(fct_entry *e, uint32_t first, uint32_t last) = nullptr;
    // lumcheck: the format's structural check of an open file, each problem
    // handed to report. 0, or the code of a read that failed (the problems
    // found are not failures). Null: the frame opens the file and describes
    // every page, and reports what fails.
    int (*check)(lum_file *file, check_report *report) = nullptr;
    // lumcpypgs, source side: where strip `strip` (from 0) of the current
    // page lies in the file, the bytes lumread hands out for it in strip
    // mode. LUM_E_NOT_SUPPORTED where they are not one range of the file.
    int (*stored_range)(fct_entry *e, uint32_t strip, file_piece *out) = nullptr;
    // lumcpypgs, target side: all data of page (from 0), just described, as
    // n strips (several only in several-strip mode) copied from the pieces
    // of from, as lumwrite would take them with the last piece ending the
    // page; with from null, pieces of this file that append_copied brought.
    int (*write_copied)(fct_entry *e, lum_file *from, const file_piece *pieces, uint32_t n,
                        uint16_t page) = nullptr;
    // lumcpypgs, target side: the page (from 0) a new description starts;
    // without it, the page after the file's pages.
    int (*next_page)(fct_entry *e, uint16_t *page) = nullptr;
    // lumcpypgs, target side: a stretch of from at the write position
    // between pages (*at where it went), whose strips pages described next
    // then name through write_copied with no from; with from null, those
    // pages go on record (lumcpypgs ends every stretch so). Null: strips
    // are copied page by page.
    int (*append_copied)(fct_entry *e, lum_file *from, file_piece piece, uint64_t *at) = nullptr;

    // How the format's pages differ from the common case, for the frame; a
    // row that leaves them out has none of them. Operations stay above these,
    // so that rows listing them in order need not name these.
    // lumgeti reports the stored bytes as the expanded ones: the format hands
    // out its pages decoded.
    bool stored_as_expanded = false;
    // lumread hands out the whole current page at once: the frame checks
    // neither the page number nor start and count, the format's read does.
    bool reads_whole_page = false;
    // Rows of a page are padded to a multiple of this many bytes (0 or 1:
    // to whole bytes).
    uint8_t row_align = 0;

    // lumcpypgs, target side: restates the description of a page from a file
    // of format from before it is put, for a format that reads the record's
    // words its own way; 0, or the code of a page it cannot hold. Null: the
    // record is put as it comes. Last in the row, so that rows naming the
    // fields above need not name it.
    int (*adopt_page)(fct_entry *e, uint32_t from, image_info *info) = nullptr;
};

// The format's table, or null for a code that names no format.
const format_ops *format_ops_for(uint32_t format);
// Whether a page of the format stores what its description says, so that
// another format's writer may take the stored data as it is (lumcpypgs):
// TIFF and block pages, and pages handed out expanded. Other raster
// formats keep rows their own way (run-length coded, bottom-up, padded).
bool stores_as_described(uint32_t format);

// The option answer of a format without strip counts or private streams:
// nothing to report for 12 and 13, no stream (count 0) for 15, 16, 19 and
// 20, LUM_E_NOT_SUPPORTED for the rest. Rows may use it as their option entry or fall back
// on it.
int option_without_streams(fct_entry *e, int32_t code, void *data);

// A table that serves nothing: formats recognised but not served yet, and
// error descriptors.
extern const format_ops unserved_ops;
// The table of an error descriptor whose format's table was row: it serves
// nothing, and its reads are checked as that format's are.
const format_ops *unserved_like(const format_ops *row);

// The rows the frame serves itself: raw files, and format 5.
extern const format_ops raw_ops;
extern const format_ops reserved_ops;

}  // namespace lum
