// DCX writing: lumcreat lays down the magic and an empty table of 1024 page
// offsets; each page's header writer fills its entry (pcx_write.cpp).
#include <cerrno>

#include "formats/raster.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/mem.h"

namespace lum {

int dcx_create(fct_entry *e) {
    mem_ptr<uint8_t> header(static_cast<uint8_t *>(mem_alloc(DCX_HEADER_BYTES, 1)));
    if (!header) return mem_failure();
    store_u32(header.get(), DCX_MAGIC, false);
    if (int status = file_write_at(&e->file, 0, header.get(), DCX_HEADER_BYTES)) return status;
    return raster_state_of(e) ? 0 : mem_failure();
}

}  // namespace lum
