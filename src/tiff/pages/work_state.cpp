// The state every TIFF descriptor carries from open to close, and its
// release.
#include "platform/io.h"
#include "platform/mem.h"
#include "tiff/pages/page_table.h"
#include "tiff/tiff.h"
#include "tiff/tiff_internal.h"

namespace lum {

// The state itself goes last, because the page table, the writer and the arrays are reached
// through its fields. Clearing e->state afterwards keeps the descriptor from pointing at freed
// memory.
void tiff_release_state(fct_entry *e) {
    tiff_read_state *s = tiff_of(e);
    if (!s) return;
    if (page_table *t = s->table) {
        if (t->spill_handle > 0) io_close(t->spill_handle);
        if (t->table_header) mem_free(t->table_header);
        if (t->chunk_dir) mem_free(t->chunk_dir);
        mem_free(t);
    }
    if (tiff_write_state *w = s->write) {
        // The handle is closed only while page_list_open is set; a number in the field is not
        // enough.
        if (w->page_list_open && w->page_list_handle > 0) io_close(w->page_list_handle);
        if (w->new_ifd) mem_free(w->new_ifd);
        if (w->work_name) mem_free(w->work_name);
        mem_free(w);
    }
    free_tag_array(&s->strip_offsets);
    free_tag_array(&s->strip_byte_counts);
    if (s->chain_offsets) mem_free(s->chain_offsets);
    mem_free(s);
    e->state = nullptr;
}

}  // namespace lum
