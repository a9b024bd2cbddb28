// A reader of compound files (the sector-based container that fax documents
// come in), as far as recognising a document needs: the header, the sector
// allocation table with its extension, and the directory. Only elements
// directly in the root storage are looked up; no stream is ever read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/file.h"

namespace lum {

// cf_test's answer for a file that is not a compound file.
constexpr int CF_NOT_COMPOUND = 1;
// A compound file whose structure is broken (a sector chain that loops or
// leaves the file, directory links that cycle or point nowhere, header
// values no writer produces).
constexpr int CF_BROKEN = 74;  // EBADMSG

// Element kinds of the directory.
constexpr uint8_t CF_ABSENT = 0;
constexpr uint8_t CF_STORAGE = 1;
constexpr uint8_t CF_STREAM = 2;
constexpr uint8_t CF_ROOT = 5;

constexpr uint32_t CF_HEADER_BYTES = 512;
constexpr uint32_t CF_ENTRY_BYTES = 128;

struct compound_file {
    lum_file *file;
    uint32_t sector_shift;    // 9 or 12
    uint32_t sectors;         // sectors after the header that start inside the file
    uint32_t fat_sectors;     // entries of difat
    uint32_t *difat;          // where each sector of the allocation table lies
    uint8_t *directory;       // the directory stream, entries of 128 bytes
    uint32_t entries;
};
static_assert(std::is_trivially_copyable_v<compound_file> && std::is_trivially_destructible_v<compound_file>);

// 0 when the file starts with a compound file's signature, CF_NOT_COMPOUND
// when it does not (a file shorter than the signature included), or the
// file layer's code.
int cf_test(lum_file *f);
// Reads the header, the allocation table's locations and the directory of
// the compound file f: 0, CF_BROKEN, or the code of a failed read or
// allocation. f must stay open until cf_close.
int cf_open(lum_file *f, compound_file *cf);
void cf_close(compound_file *cf);
// The kind of the element called name (ASCII, compared without regard to
// case as the directory orders names) directly in the root storage:
// CF_ABSENT, CF_STORAGE or CF_STREAM in *kind; 0 or CF_BROKEN when the
// root's links are broken.
int cf_find_in_root(const compound_file *cf, const char *name, uint8_t *kind);

}  // namespace lum
