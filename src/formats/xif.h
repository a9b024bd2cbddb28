// XIF documents: TIFF files marked "XEROX DIFF" after the header. They are
// read through the document reader library (libxfilexr.so), loaded when the
// first one is opened; the library gets the file through callbacks and
// hands out the page count, each page's size and its merged image.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "frame/format_ops.h"

namespace lum {

// Given the file's first bytes: 0 with *is_xif set, or LUM_E_NOT_SUPPORTED for a version the
// reader does not accept (above 2.0).
int xif_test(const uint8_t *probe, size_t size, int *is_xif);

// The file-access record handed to the reader library (32 bytes on a 32-bit
// target; the callbacks are pointer-sized elsewhere).
struct xif_callbacks {
    uint32_t size;
    uint32_t handle;
    uint32_t reserved[2];
    int32_t (*read)(int handle, uint32_t context, void *buffer, uint32_t count);
    int32_t (*write)(int handle, uint32_t context, const void *buffer, uint32_t count);
    int32_t (*seek)(int handle, uint32_t context, int32_t offset);
    int32_t (*file_size)(int handle, uint32_t context);
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(xif_callbacks) == 32, "the callback record is 32 bytes");
#endif

// The records the library fills; the caller sets the size word.
struct xif_doc_record {
    uint32_t size;  // 8
    uint32_t page_count;
};
// Word 0 the size (52); words 3 and 4 the resolutions, 5 the width in
// pixels, 6 the height in rows.
struct xif_image_record {
    uint32_t words[13];
};
static_assert(sizeof(xif_doc_record) == 8 && sizeof(xif_image_record) == 52);

constexpr const char XIF_READER_LIBRARY[] = "libxfilexr.so";

// An open document, behind e->state.
struct xif_state {
    xif_callbacks callbacks;  // the library may keep its address while open
    uintptr_t document;
    uint32_t instance_serial;  // the reader instance the document belongs to
    uint8_t described;         // a page has been selected and described
};
static_assert(std::is_trivially_copyable_v<xif_state> && std::is_trivially_destructible_v<xif_state>);

// The reader library's operations (every result 0 or the code).
int xif_open(fct_entry *e);
int xif_doc_info(fct_entry *e);
int xif_page_info(fct_entry *e, image_info *info, uint16_t page_from_1);
int xif_page_image(fct_entry *e, void *buffer);
void xif_close(fct_entry *e);
// Releases a record whose open did not complete: the document is closed,
// the reader instance and its other documents are left alone.
void xif_abandon(fct_entry *e);

extern const format_ops xif_ops;

}  // namespace lum
