// lumclose's TIFF steps for a descriptor opened for reading: work files, if
// any were made, go, and the working state is freed.
#include <cerrno>

#include "platform/io.h"
#include "tiff/pages/page_table.h"
#include "tiff/tiff.h"
#include "tiff/tiff_write.h"

namespace lum {

int tiff_finish(fct_entry *e) {
    int failures = 0;
    auto failed = [&] {
        failures++;
        e->last_error = errno;
    };
    tiff_state &s = e->tiff;
    if (s.page_list_open) {
        if (io_close(s.page_list_handle) < 0) failed();
        if (s.work_name && io_delete(s.work_name) < 0) failed();
        s.page_list_open = 0;
        s.page_list_handle = 0;
    }
    if (s.spill_open) {
        if (s.table && s.table->spill_handle > 0 && io_close(s.table->spill_handle) < 0)
            failed();
        if (s.work_name && io_delete(s.work_name) < 0) failed();
        s.spill_open = 0;
        if (s.table) s.table->spill_handle = 0;
    }
    int code = errno;
    tiff_release_writer(e);
    tiff_release_state(e);
    errno = code;
    return failures;
}

}  // namespace lum
