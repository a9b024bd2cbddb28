// A page's data as the caller hands it over: each piece is appended at the
// write position and counted into the page's strips. Without several strips
// per page every piece joins one strip; with them a piece that ends a strip
// closes it.
#include <cerrno>

#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/io.h"
#include "platform/mem.h"
#include "tiff/tiff_write.h"

namespace lum {

namespace {

constexpr uint32_t FLAG_PAGE_END = 0x1;
constexpr uint32_t FLAG_STRIP_END = 0x2;

// Room for strip i in both arrays; they grow by doubling so that a page of
// many strips costs no more than it must.
int strip_room(tiff_write_state *w, uint32_t announced, uint32_t i) {
    if (i < w->strip_room) return 0;
    uint32_t room = w->strip_room ? w->strip_room * 2 : (announced ? announced : 1);
    if (room <= i) room = i + 1;
    if (room > (1u << 28)) return ENOMEM;
    if (room > w->strip_cap) {
        void *p = w->strip_offsets ? mem_realloc(w->strip_offsets, room * 8) : mem_alloc(room, 8);
        if (!p) return mem_failure();
        w->strip_offsets = static_cast<uint64_t *>(p);
        p = w->strip_counts ? mem_realloc(w->strip_counts, room * 4) : mem_alloc(room, 4);
        if (!p) return mem_failure();
        w->strip_counts = static_cast<uint32_t *>(p);
        w->strip_cap = room;
    }
    w->strip_room = room;
    return 0;
}

// Arrays of up to this many strips stay from page to page.
constexpr uint32_t KEPT_STRIP_ROOM = 4096;

}  // namespace

void tiff_drop_strips(tiff_write_state *w, bool release) {
    w->strip_room = 0;
    if (!release && w->strip_cap <= KEPT_STRIP_ROOM) return;
    if (w->strip_offsets) mem_free(w->strip_offsets);
    if (w->strip_counts) mem_free(w->strip_counts);
    w->strip_offsets = nullptr;
    w->strip_counts = nullptr;
    w->strip_cap = 0;
}

int write_tiff_piece(fct_entry *e, const strip_piece &piece, uint32_t length, uint16_t page,
                     uint32_t flags, int32_t *written) {
    *written = 0;
    tiff_write_state *w = tiff_writer(e);
    if (!w) return EACCES;
    if (page != w->writing_page) return LUM_E_STRIP_NOT_CURRENT;
    bool multi = e->multi_strip_write() != 0;
    // A page in several strips ends with a piece that also ends its strip;
    // the piece is refused before anything of it is written.
    if (multi && (flags & FLAG_PAGE_END) && !(flags & FLAG_STRIP_END)) return LUM_E_STRIP_UNFINISHED;
    uint64_t end = w->write_pos + length;
    if (end > tiff_limit(w) || w->write_pos + piece.run > tiff_limit(w)) return EFBIG;
    // Only an open strip takes more; a broken image's pieces are never
    // counted, so each goes as a strip of its own.
    bool open = w->step == tiff_step::writing;
    uint32_t strip = open ? uint32_t(w->last_strip) : uint32_t(w->last_strip + 1);
    if (!open) {
        if (int code = strip_room(w, e->info.strip_count, strip)) return code;
    } else if (w->strip_counts[strip] > 0xFFFFFFFFu - length) {
        // A strip's count is 32-bit in the records, BigTIFF or not.
        return EFBIG;
    }
    uint64_t pos = piece.placed ? piece.from_pos : w->write_pos;
    if (piece.placed) {
        // Bytes a stretch brought: they lie before the write position.
        if (open || pos + length > w->write_pos) return EINVAL;
        end = w->write_pos;
    } else if (piece.buffer) {
        if (int code = tiff_write_at(e, pos, piece.buffer, length)) return code;
    } else if (piece.from) {
        if (int code = file_copy_range(piece.from, piece.from_pos, &e->file, pos, piece.run)) return code;
    }
    if (open) {
        w->strip_counts[strip] += length;
    } else {
        w->last_strip = int32_t(strip);
        w->strip_offsets[strip] = pos;
        w->strip_counts[strip] = length;
    }
    w->write_pos = end;
    *written = int32_t(length);
    return 0;
}

int write_tiff_strip(fct_entry *e, const void *buffer, uint32_t length, uint16_t page,
                     uint32_t flags, int32_t *written) {
    return write_tiff_piece(e, strip_piece{buffer, nullptr, 0, 0}, length, page, flags, written);
}

}  // namespace lum
