// The state every TIFF descriptor carries from open to close, and its
// release.
#include "platform/io.h"
#include "platform/mem.h"
#include "tiff/page_table.h"
#include "tiff/tiff.h"
#include "tiff/tiff_internal.h"

namespace lum {

void tiff_release_state(fct_entry *e) {
    tiff_read_state *s = tiff_of(e);
    if (!s) return;
    if (page_table *t = s->table) {
        if (t->spill_handle > 0) io_close(t->spill_handle);
        if (t->table_header) mem_free(t->table_header);
        if (t->chunk_dir) mem_free(t->chunk_dir);
        mem_free(t);
    }
    tiff_release_writer(e);
    free_tag_array(&s->strip_offsets);
    free_tag_array(&s->strip_byte_counts);
    for (tiff_array *&a : s->spare_arrays) free_tag_array(&a);
    if (s->chain_offsets) mem_free(s->chain_offsets);
    mem_free(s);
    e->state = nullptr;
}

}  // namespace lum
