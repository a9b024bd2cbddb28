// The descriptor table: open-file records, one per descriptor (slot + 1); 20
// unless lum_set_table_size asked for more before the first descriptor.
#pragma once
#include <cerrno>
#include <cstdint>

#include "lum.h"
#include "platform/file.h"

namespace lum {

// The default size, and the largest lum_set_table_size accepts.
constexpr int FCT_SLOTS = 20;
constexpr int FCT_MAX_SLOTS = 4096;
constexpr int OPTION_CODES = 29;
// current_page when no page is current (after a failed description).
constexpr uint16_t NO_PAGE = 0xFFFF;

struct format_ops;

struct fct_entry {
    // file.handle: 0 free, -1 in use without a file.
    lum_file file;
    // The open mode's access bits (0x3) and update bit (0x8); sharing bits
    // and the raw bit are not kept.
    uint32_t open_mode;
    int32_t last_error;
    // The byte order mark identification found (TIFF, XIF), until lumopts
    // 14 sets the one pages are written in.
    uint16_t write_byte_order;
    uint32_t format;
    uint16_t page_count;
    uint16_t current_page;
    uint32_t wanted_subfile_type;
    // options[0] is the frame's page step (frame/page_steps.h).
    uint8_t options[OPTION_CODES];
    image_info info;
    uint32_t data_size;
    uint32_t expanded_size;
    uint64_t *text_offsets;   // 9 positions
    uint64_t *table_offsets;  // 4 positions
    // The jpeg_info of the current page, which this descriptor made and
    // alone frees (when the page is replaced, or at close). Blocks named in
    // the caller's records are never taken over.
    jpeg_info *page_jpeg;
    // The format's operations and its own state, a record that the format's
    // header defines; the frame never looks inside it. The record is made
    // zero by mem_alloc and freed by mem_free, no constructor or destructor
    // running, so each one asserts beside its definition that it needs none.
    const format_ops *ops;
    void *state;

    uint8_t &page_state() { return options[0]; }
    uint8_t &strip_read_mode() { return options[LUM_OPT_STRIP_READ]; }
    uint8_t &multi_strip_write() { return options[LUM_OPT_MULTI_STRIP_WRITE]; }
    // lumopts 24: pages of any compression, tiles, large directories and
    // the tags the record does not interpret are described and carried.
    uint8_t &carry_all() { return options[LUM_OPT_CARRY_ALL]; }
    bool carries_all() const { return options[LUM_OPT_CARRY_ALL] != 0; }
};

// lumopts 24 on descriptor 0: the setting every later lumopen and lumcreat
// of this thread starts with (an open walks every directory, so a file of
// large directories needs it from the start).
uint8_t &carry_all_default();

// Descriptor's record, or null with errno EBADF.
fct_entry *fct_lookup(int descriptor);
// Copies a complete record into the first free slot: slot + 1, or -1 (ENFILE).
int fct_store(const fct_entry &record);
// Frees the slot (handle 0); 0, or -1 with errno EBADF.
int fct_release(int descriptor);
// The table's size now: descriptors run from 1 to this.
int fct_slot_count();

// The code of a failed lumopen or lumcreat made by the library itself
// (result below 1, saved its errno), the error descriptor it left freed:
// -1 with ENFILE stored none (the table was full), so slot 1 is left alone.
inline int failed_open_code(int result, int saved) {
    if (result == -1 && saved == ENFILE) return ENFILE;
    int32_t code = 0;
    lumopts(result, 0, LUM_OPT_ERROR, &code);
    return code ? code : (saved ? saved : EIO);
}

// The durable mode files opened or created from now on start with
// (lumopts 23 on descriptor 0).
uint8_t durable_default();

// Fails the current call on a record: errno and last_error get the code.
inline int fct_fail(fct_entry *e, int code) {
    errno = code;
    if (e) e->last_error = code;
    return -1;
}
}  // namespace lum
