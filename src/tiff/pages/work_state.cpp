// The working state every TIFF descriptor carries from open to close.
#include <cerrno>
#include <cstring>

#include "platform/mem.h"
#include "platform/temp.h"
#include "tiff/pages/page_table.h"
#include "tiff/tiff_internal.h"

namespace lum {

int alloc_work(fct_entry *e) {
    auto *ifd = static_cast<tiff_ifd *>(mem_alloc(1, sizeof(tiff_ifd)));
    if (!ifd) {
        errno = ENOMEM;
        return -1;
    }
    const char *name = temp_name(nullptr);
    size_t n = name ? std::strlen(name) : 0;
    char *copy = n ? static_cast<char *>(mem_alloc(uint32_t(n + 1), 1)) : nullptr;
    if (!copy) {
        mem_free(ifd);
        errno = LUM_E_TEMP_NAME;
        return -1;
    }
    std::memcpy(copy, name, n);
    if (e->tiff.work_name) mem_free(e->tiff.work_name);
    if (e->tiff.new_ifd) mem_free(e->tiff.new_ifd);
    e->tiff.work_name = copy;
    e->tiff.new_ifd = ifd;
    e->tiff.spill_open = 0;
    return 0;
}

void tiff_release_state(fct_entry *e) {
    tiff_state &s = e->tiff;
    if (s.work_name) mem_free(s.work_name);
    s.work_name = nullptr;
    if (page_table *t = s.table) {
        if (t->table_header) mem_free(t->table_header);
        if (t->chunk_dir) mem_free(t->chunk_dir);
        mem_free(t);
        s.table = nullptr;
    }
    if (s.new_ifd) mem_free(s.new_ifd);
    s.new_ifd = nullptr;
    free_tag_array(&s.strip_offsets);
    free_tag_array(&s.strip_byte_counts);
    if (s.chain_offsets) mem_free(s.chain_offsets);
    s.chain_offsets = nullptr;
    s.chain_count = 0;
    tiff_window_drop(e);
}

}  // namespace lum
