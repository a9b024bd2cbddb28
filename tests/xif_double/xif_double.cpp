// The reader library's entry points as the library under test calls them,
// declared here on their own (not from the library's headers) so that a
// difference between the two shows as a failing test.
//
// A document describes its pages in text at offset 20, after the TIFF
// header, the marker and the version:
//     pages N
//     WIDTH HEIGHT XRES YRES     (one line per page; later pages repeat the last)
// The document is read through the callbacks it is opened with. A page's
// merged image is HEIGHT rows of ((WIDTH + 31) / 32) * 4 bytes, byte k of
// row r of page p being (p * 37 + r * 11 + k) & 0xFF.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#define XFD_API extern "C" __attribute__((visibility("default")))

namespace {

struct callbacks {
    uint32_t size;
    uint32_t handle;
    uint32_t reserved[2];
    int32_t (*read)(int, uint32_t, void *, uint32_t);
    int32_t (*write)(int, uint32_t, const void *, uint32_t);
    int32_t (*seek)(int, uint32_t, int32_t);
    int32_t (*size_of)(int, uint32_t);
};

struct page {
    uint32_t width, height, x_res, y_res;
};

struct document {
    uintptr_t instance;
    uint32_t pages;
    std::vector<page> described;
    uint32_t current;  // 0: none selected
};

std::string call_log;
std::map<std::string, int> failures;
uint32_t next_kind = 1;
uintptr_t live_instance = 0;
uintptr_t instances = 0;
std::map<uintptr_t, document> documents;
[[maybe_unused]] uintptr_t next_document = 0x100;

void note(const std::string &line) { call_log += line + "\n"; }
std::string num(uintptr_t v) { return std::to_string(v); }
// Instances change from run to run; the log says whether the live one came.
std::string inst(uintptr_t v) {
    if (v != 0 && v == live_instance) return "live";
    return "other(" + num(v) + ")";
}

// The result an entry point was told to give, or 0.
int forced(const char *name) {
    auto f = failures.find(name);
    return f == failures.end() ? 0 : f->second;
}

document *find(uintptr_t instance, uintptr_t doc) {
    if (instance == 0 || instance != live_instance) return nullptr;
    auto d = documents.find(doc);
    return d == documents.end() || d->second.instance != instance ? nullptr : &d->second;
}

[[maybe_unused]] bool parse(const std::string &text, document *d) {
    unsigned long pages = 0;
    const char *p = text.c_str();
    int used = 0;
    if (std::sscanf(p, "pages %lu%n", &pages, &used) != 1) return false;
    p += used;
    d->pages = uint32_t(pages);
    page pg{};
    while (std::sscanf(p, "%u %u %u %u%n", &pg.width, &pg.height, &pg.x_res, &pg.y_res, &used) == 4) {
        d->described.push_back(pg);
        p += used;
    }
    return !d->described.empty();
}

}  // namespace

// --- control, for the tests ---
XFD_API const char *xfd_log() { return call_log.c_str(); }
XFD_API void xfd_clear_log() { call_log.clear(); }
XFD_API void xfd_reset() {
    call_log.clear();
    failures.clear();
    next_kind = 1;
}
XFD_API void xfd_fail(const char *entry, int result) { failures[entry] = result; }
XFD_API void xfd_kind(uint32_t kind) { next_kind = kind; }

// --- the entry points ---
XFD_API int XF_InitInstance(uint32_t process_id, uintptr_t *instance) {
    note("XF_InitInstance pid=" + (process_id == uint32_t(getpid()) ? std::string("self") : num(process_id)));
    if (int r = forced("XF_InitInstance")) return r;
    if (live_instance) return -1;  // one instance at a time
    live_instance = *instance = 0x1000 + ++instances;
    return 0;
}

#ifndef XFD_OMIT_OPEN
XFD_API int XF_OpenDocumentRead(uintptr_t instance, void *record, uintptr_t *doc, uint32_t *kind) {
    const auto *cb = static_cast<const callbacks *>(record);
    std::string line = "XF_OpenDocumentRead instance=" + inst(instance) + " size=" + num(cb->size) +
                       " reserved=" + num(cb->reserved[0]) + "," + num(cb->reserved[1]);
    if (int r = forced("XF_OpenDocumentRead")) {
        note(line);
        return r;
    }
    if (instance != live_instance || cb->size != sizeof(callbacks)) {
        note(line + " refused");
        return -2;
    }
    // The file through the callbacks only; the position is left where the
    // size callback found it, then moved by the seek.
    int h = int(cb->handle);
    int32_t at = cb->seek(h, 0, 8);
    int32_t total = cb->size_of(h, 0);
    char marker[6] = {};
    bool kept = cb->read(h, 0, marker, 5) == 5 && std::strcmp(marker, "XEROX") == 0;
    int32_t wrote = cb->write(h, 0, "x", 1);
    std::string text;
    if (total > 20 && cb->seek(h, 0, 20) == 20) {
        text.resize(size_t(total - 20));
        int32_t got = cb->read(h, 0, text.data(), uint32_t(text.size()));
        text.resize(got > 0 ? size_t(got) : 0);
    }
    line += " seek=" + num(uintptr_t(at)) + " file_size=" + num(uintptr_t(total)) +
            " write=" + std::to_string(wrote) + (kept ? " position_kept" : " position_lost");
    document d{instance, 0, {}, 0};
    if (!parse(text, &d)) {
        note(line + " no_description");
        return -3;
    }
    note(line);
    *doc = next_document++;
    documents[*doc] = d;
    *kind = next_kind;
    return 0;
}
#endif

XFD_API int XF_GetDocInfo(uintptr_t instance, uintptr_t doc, void *record) {
    auto *words = static_cast<uint32_t *>(record);
    note("XF_GetDocInfo instance=" + inst(instance) + " size=" + num(words[0]));
    if (int r = forced("XF_GetDocInfo")) return r;
    document *d = find(instance, doc);
    if (!d || words[0] != 8) return -4;
    words[1] = d->pages;
    return 0;
}

#ifndef XFD_OMIT_PAGES
XFD_API int XF_SetPage(uintptr_t instance, uintptr_t doc, uint32_t number) {
    note("XF_SetPage instance=" + inst(instance) + " page=" + num(number));
    if (int r = forced("XF_SetPage")) return r;
    document *d = find(instance, doc);
    if (!d || number == 0 || number > d->pages) return -5;
    d->current = number;
    return 0;
}
#endif

XFD_API int XF_GetImageInfo(uintptr_t instance, uintptr_t doc, uint32_t which, void *record) {
    auto *words = static_cast<uint32_t *>(record);
    note("XF_GetImageInfo instance=" + inst(instance) + " which=" + num(which) + " size=" + num(words[0]));
    if (int r = forced("XF_GetImageInfo")) return r;
    document *d = find(instance, doc);
    if (!d || d->current == 0 || which != 1 || words[0] != 52) return -6;
    const page &p = d->described[std::min<size_t>(d->current, d->described.size()) - 1];
    for (int i = 1; i < 13; i++) words[i] = 0xDEAD0000u + uint32_t(i);
    words[3] = p.x_res;
    words[4] = p.y_res;
    words[5] = p.width;
    words[6] = p.height;
    return 0;
}

#ifndef XFD_OMIT_PAGES
XFD_API int XF_GetMergedImageDIB(uintptr_t instance, uintptr_t doc, void *buffer) {
    note("XF_GetMergedImageDIB instance=" + inst(instance));
    if (int r = forced("XF_GetMergedImageDIB")) return r;
    document *d = find(instance, doc);
    if (!d || d->current == 0) return -7;
    const page &p = d->described[std::min<size_t>(d->current, d->described.size()) - 1];
    const uint32_t row = (p.width + 31) / 32 * 4;
    auto *out = static_cast<uint8_t *>(buffer);
    for (uint32_t r = 0; r < p.height; r++)
        for (uint32_t k = 0; k < row; k++) out[size_t(r) * row + k] = uint8_t(d->current * 37 + r * 11 + k);
    return 0;
}

XFD_API int XF_CloseDocument(uintptr_t instance, uintptr_t doc) {
    note("XF_CloseDocument instance=" + inst(instance));
    if (!find(instance, doc)) return -8;
    documents.erase(doc);
    return 0;
}

XFD_API int XF_EndInstance(uintptr_t instance) {
    note("XF_EndInstance instance=" + inst(instance));
    if (instance == 0 || instance != live_instance) return -9;
    live_instance = 0;
    for (auto it = documents.begin(); it != documents.end();)
        it = it->second.instance == instance ? documents.erase(it) : std::next(it);
    return 0;
}
#endif
