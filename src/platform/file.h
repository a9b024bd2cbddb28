// The open file of a descriptor, as every format reaches it: positioned reads
// and writes that return a code instead of setting errno. Small structure
// reads are served from a window of the file that this layer owns; every
// write and truncate goes through here too, so the window always tells the
// truth and no caller has to drop it.
#pragma once
#include <cstdint>

namespace lum {

// A walk over structures spread through the file (a directory chain): what
// it has learnt of their spacing and what the kernel was asked to read.
struct file_walk {
    uint64_t last;      // position of the structure read last; 0: no walk
    uint32_t stride;    // mean distance between them so far
    uint32_t steps;
    uint64_t advised;   // the kernel reads ahead up to here
    uint32_t span;      // the length of the last span it was asked to read
    uint32_t deviation; // mean distance of a step from the stride
    bool cold;          // a structure was not in the page cache
};

// Small pieces of the file a first pass asked to keep (a chain's
// directories), so that a later pass over them reads nothing: their bytes
// one after another in one block, and the list of pieces in position order.
struct kept_piece {
    uint64_t pos;
    uint32_t len;
    uint32_t at;  // where its bytes start in the block
};
struct file_kept {
    uint8_t *bytes;
    uint32_t used, cap;
    kept_piece *pieces;
    uint32_t count, room;
};

struct lum_file {
    int32_t handle;   // 0: none
    uint64_t size;    // bytes in the file, kept up to date by the writes here
    uint8_t *window;  // cached bytes of the file, or null
    uint64_t window_pos;
    uint32_t window_len;
    uint32_t window_cap;
    // Durable mode: the writers' ordering points flush (file_barrier).
    uint8_t durable;
    file_walk walk;
    // The file is flushed once written (a replacement): its range copies
    // and writes of FILE_COPY_BUFFER or more start the device writing each
    // piece as it lands, so that the disk works while the rest is copied
    // and the flush finds less to do.
    uint8_t write_behind;
    file_kept kept;  // any write drops it
};

// The window's policy. A read outside the window loads the aligned block
// that holds it (a structure that straddles a block boundary loads both); a
// read that runs on past the window's end widens it, up to the largest size.
// Larger reads go straight to the caller's buffer.
constexpr uint32_t FILE_BLOCK = 4096;
// A walk over structures far apart loads from the sector a read starts in.
constexpr uint32_t FILE_SECTOR = 512;
constexpr uint32_t FILE_WINDOW_MAX = 65536;
constexpr uint32_t FILE_DIRECT_READ = 16384;
// The buffer of a range copy the kernel cannot do.
constexpr uint32_t FILE_COPY_BUFFER = 1u << 20;
// The piece a range copy into a write_behind file hands the device at once.
constexpr uint32_t FILE_WRITE_BEHIND = 16u << 20;
// Positions are 64-bit; the layer itself stops only where the system's own
// offsets end. Each format keeps its own, smaller limit.
constexpr uint64_t FILE_MAX_POS = 0x7FFFFFFFFFFFFFFFull;

// The part of a file that 32-bit positions reach: a format whose fields are
// 32-bit sees no further, however long the file.
constexpr uint64_t FILE_REACH_32 = 0xFFFFFFFFu;
inline uint32_t file_reach32(const lum_file *f) {
    return f->size > FILE_REACH_32 ? uint32_t(FILE_REACH_32) : uint32_t(f->size);
}

// Up to n bytes at pos into buffer; *got receives how many (fewer only at the
// end of the file). 0 or the code of the failure.
int file_read_at(lum_file *f, uint64_t pos, void *buffer, uint32_t n, uint32_t *got);
// Exactly n bytes at pos: 0, the file's code, or LUM_E_BYTE_COUNT when the
// file ends first.
int file_read_exact(lum_file *f, uint64_t pos, void *buffer, uint32_t n);
// As file_read_at, for the small reads of structures: served from the
// window.
int file_read_cached(lum_file *f, uint64_t pos, void *buffer, uint32_t n, uint32_t *got);
// n bytes at pos (the file grows as needed): 0 or the code (ENOSPC when the
// device takes fewer bytes than given). The window is patched in place.
int file_write_at(lum_file *f, uint64_t pos, const void *buffer, uint32_t n);
// n bytes at the end of the file; *pos_out receives where they went.
int file_append(lum_file *f, const void *buffer, uint32_t n, uint64_t *pos_out);
// n bytes from pos of one file to at of another: the kernel copies where it
// can, else through a buffer; into a write_behind file, in pieces, each
// handed to the device once copied. 0 or the code.
int file_copy_range(lum_file *from, uint64_t pos, lum_file *to, uint64_t at, uint32_t n);
// Cuts or extends the file to size.
// An ordering point of a writer: in durable mode what was written before
// reaches the device before anything written after; else nothing. 0 or the
// code.
int file_barrier(lum_file *f);
int file_truncate(lum_file *f, uint64_t size);
// Frees the window and the kept pieces (the file stays open).
void file_drop_window(lum_file *f);

// Keeps a copy of the n bytes at pos, taken from the window, where the
// window holds them, the piece is small and the file's store has room; a
// piece before the last one kept is not taken (pieces are kept in order of
// position). Reads nothing, fails nothing: what is not kept is read again
// when asked for. Reads that fall inside one kept piece are served from it.
void file_keep(lum_file *f, uint64_t pos, uint32_t n);
// What one file keeps at most (pieces and their list), and the largest
// piece: 1.5 MiB holds the directories of about 7,500 scanned pages, and
// keeps describing every page of a long file within a few MB.
constexpr uint32_t FILE_KEEP_MAX = 3u << 19;
constexpr uint32_t FILE_KEEP_PIECE = 1024;

// A walk is about to read the structure at pos. Once one of its reads had
// to wait for the disk, the kernel is told to read ahead of the walk: where
// the structures keep their distance, only the blocks where the coming ones
// will lie; otherwise, where they lie within FILE_WINDOW_MAX of each other,
// the region ahead, in spans that double (farther apart, nothing: the
// region would be mostly other bytes). Where they lie close together each
// window load takes several. Warm walks ask nothing of the kernel.
void file_walk_step(lum_file *f, uint64_t pos);
// The walk is over: reads go back to their usual sizes.
void file_walk_end(lum_file *f);
// Ends the walk on every way out of the scope that started it.
struct file_walk_scope {
    lum_file *f;
    ~file_walk_scope() { file_walk_end(f); }
};
// How many structures ahead a walk whose structures keep their distance
// has the kernel read; the most a walk whose structures do not asks the
// kernel to read at once.
constexpr uint32_t FILE_WALK_AHEAD = 64;
constexpr uint32_t FILE_WALK_SPAN_MAX = 8u << 20;

}  // namespace lum
