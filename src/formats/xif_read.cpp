// The document reader library: loaded with the first XIF open, one instance
// for the process, ended and unloaded by every close. A document whose
// instance has ended is never handed to the library again; its calls fail
// with LUM_E_XIF_CALL, as if the library had lost the entry points.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "formats/xif.h"
#include "lum.h"
#include "platform/io.h"
#include "platform/mem.h"

namespace lum {

namespace {

using xf_init_instance = int (*)(uint32_t process_id, uintptr_t *instance);
using xf_open_document_read = int (*)(uintptr_t instance, void *callbacks, uintptr_t *document,
                                      uint32_t *kind);
using xf_get_doc_info = int (*)(uintptr_t instance, uintptr_t document, void *info);
using xf_set_page = int (*)(uintptr_t instance, uintptr_t document, uint32_t page);
using xf_get_image_info = int (*)(uintptr_t instance, uintptr_t document, uint32_t which,
                                  void *info);
using xf_get_merged_image_dib = int (*)(uintptr_t instance, uintptr_t document, void *buffer);
using xf_close_document = int (*)(uintptr_t instance, uintptr_t document);
using xf_end_instance = int (*)(uintptr_t instance);

constexpr uint32_t DOCUMENT_KIND = 1;
constexpr uint32_t MERGED_IMAGE = 1;  // what XF_GetImageInfo is asked about
constexpr int READER_MISSING = 1;

// The process-wide reader: its module and instance. The serial tells the
// instances apart, so that a document outlives none.
std::mutex reader_lock;
void *reader_module = nullptr;
uintptr_t reader_instance = 0;
bool reader_started = false;
uint32_t reader_serial = 0;

// An entry point of the loaded library; never the process's global scope.
template <class F>
F entry(const char *name) {
    if (!reader_module) return nullptr;
    return reinterpret_cast<F>(dlsym(reader_module, name));
}

xif_state *live_state(fct_entry *e) {
    auto *s = static_cast<xif_state *>(e->state);
    if (!s || !reader_module || !reader_started || s->instance_serial != reader_serial) return nullptr;
    return s;
}

void end_reader() {
    if (auto end = entry<xf_end_instance>("XF_EndInstance")) end(reader_instance);
    if (reader_module) dlclose(reader_module);
    reader_module = nullptr;
    reader_instance = 0;
    reader_started = false;
}

void free_state(fct_entry *e) {
    if (e->state) mem_free(e->state);
    e->state = nullptr;
}

void close_document(const xif_state *s) {
    if (auto close = entry<xf_close_document>("XF_CloseDocument")) close(reader_instance, s->document);
}

}  // namespace

int xif_open(fct_entry *e) {
    std::lock_guard<std::mutex> hold(reader_lock);
    e->state = nullptr;
    if (!reader_module) {
        reader_module = dlopen(XIF_READER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!reader_module) return READER_MISSING;
    }
    if (!reader_started) {
        auto init = entry<xf_init_instance>("XF_InitInstance");
        if (!init) return READER_MISSING;
        uintptr_t instance = 0;
        if (init(uint32_t(getpid()), &instance) != 0) return LUM_E_XIF_CALL;
        reader_instance = instance;
        reader_started = true;
        reader_serial++;
    }
    auto *s = static_cast<xif_state *>(mem_alloc(1, sizeof(xif_state)));
    if (!s) return mem_failure();
    s->callbacks.size = sizeof s->callbacks;
    s->callbacks.handle = uint32_t(e->file.handle);
    s->callbacks.read = xif_read;
    s->callbacks.write = xif_write;
    s->callbacks.seek = xif_seek;
    s->callbacks.file_size = xif_size;
    s->instance_serial = reader_serial;
    e->state = s;

    auto open = entry<xf_open_document_read>("XF_OpenDocumentRead");
    if (!open) {
        free_state(e);
        return READER_MISSING;
    }
    uint32_t kind = 0;
    if (open(reader_instance, &s->callbacks, &s->document, &kind) != 0) {
        free_state(e);
        return LUM_E_XIF_CALL;
    }
    if (kind != DOCUMENT_KIND) {
        close_document(s);
        end_reader();
        free_state(e);
        return LUM_E_NOT_SUPPORTED;
    }
    return 0;
}

int xif_doc_info(fct_entry *e) {
    std::lock_guard<std::mutex> hold(reader_lock);
    xif_state *s = live_state(e);
    auto info = s ? entry<xf_get_doc_info>("XF_GetDocInfo") : nullptr;
    xif_doc_record record{sizeof(xif_doc_record), 0};
    if (!info || info(reader_instance, s->document, &record) != 0) {
        e->page_count = 0;
        return LUM_E_XIF_CALL;
    }
    e->page_count = uint16_t(record.page_count);
    return 0;
}

int xif_page_info(fct_entry *e, image_info *info, uint16_t page_from_1) {
    // Whatever the document holds, its pages are described as one bit per
    // pixel, rows padded to 32 bits.
    info->x_res_den = info->y_res_den = 1;
    info->res_unit = 2;
    info->rotation_quarters = 0;
    info->mirrored = 0;
    std::memset(info->bits_per_sample, 0, sizeof info->bits_per_sample);
    info->bits_per_sample[0] = 1;
    info->samples_per_pixel = 1;
    info->data_byte_order = 0x4949;
    info->fill_order = 1;
    info->compression = LUM_COMP_NONE;
    info->file_format = LUM_FORMAT_XIF;
    info->image_type = LUM_TYPE_BILEVEL_BLACK;

    std::lock_guard<std::mutex> hold(reader_lock);
    if (e->state) static_cast<xif_state *>(e->state)->described = 0;
    xif_state *s = live_state(e);
    if (!s) return LUM_E_XIF_CALL;
    auto set_page = entry<xf_set_page>("XF_SetPage");
    if (!set_page || set_page(reader_instance, s->document, page_from_1) != 0) return LUM_E_XIF_CALL;
    auto image_info = entry<xf_get_image_info>("XF_GetImageInfo");
    xif_image_record record{};
    record.words[0] = sizeof record;
    if (!image_info || image_info(reader_instance, s->document, MERGED_IMAGE, &record) != 0)
        return LUM_E_XIF_CALL;
    info->x_res_num = record.words[3];
    info->y_res_num = record.words[4];
    info->width = record.words[5];
    info->height = record.words[6];
    s->described = 1;
    return 0;
}

int xif_page_image(fct_entry *e, void *buffer) {
    std::lock_guard<std::mutex> hold(reader_lock);
    xif_state *s = live_state(e);
    auto merged = s ? entry<xf_get_merged_image_dib>("XF_GetMergedImageDIB") : nullptr;
    if (!merged || merged(reader_instance, s->document, buffer) != 0) return LUM_E_XIF_CALL;
    return 0;
}

void xif_close(fct_entry *e) {
    if (!e->state) return;
    int saved = errno;
    {
        std::lock_guard<std::mutex> hold(reader_lock);
        // A document of an instance that has already ended is only released:
        // ending the reader again would take the instance of a newer open.
        if (xif_state *s = live_state(e)) {
            close_document(s);
            end_reader();
        }
        free_state(e);
    }
    errno = saved;
}

void xif_abandon(fct_entry *e) {
    if (!e->state) return;
    int saved = errno;
    {
        std::lock_guard<std::mutex> hold(reader_lock);
        if (xif_state *s = live_state(e)) close_document(s);
        free_state(e);
    }
    errno = saved;
}

}  // namespace lum
