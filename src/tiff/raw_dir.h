// Directories read as raw entries (each value field kept as the file holds
// it): the model that deletion, moving pages and the conversion of
// page-table files share.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/file.h"

namespace lum {

struct raw_entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint8_t field[8];  // as stored, in the directory's byte order (4 bytes used in classic files)
};

struct raw_dir {
    std::vector<raw_entry> entries;
    uint64_t next;
};

// Bytes of count values of a field type; 0 for a type of unknown size.
uint64_t tiff_value_bytes(uint16_t type, uint32_t count);
// Reverses each value of a type in place (a byte order change).
void swap_values(uint8_t *values, uint16_t type, uint64_t bytes);

// The directory at pos in the given byte order. 0 or the code.
int read_raw_dir(lum_file *f, uint32_t pos, bool big, raw_dir *out);
// The directory as it lies in a file: count, entries, next offset.
std::vector<uint8_t> encode_raw_dir(const raw_dir &dir, bool big);
// The same for BigTIFF: 8-byte count, 20-byte entries (8-byte count and
// field), 8-byte next offset. Counts past 32 bits are refused
// (LUM_E_UNSUPPORTED_IMAGE).
int read_big_raw_dir(lum_file *f, uint64_t pos, bool big, raw_dir *out);
std::vector<uint8_t> encode_big_raw_dir(const raw_dir &dir, bool big);
// The directory at pos of a BigTIFF file (wide) or a classic one, whose
// positions are 32-bit (LUM_E_SEEK_RANGE past them).
int read_dir_of_kind(lum_file *f, uint64_t pos, bool big, bool wide, raw_dir *out);
// The value field of an entry read as one number (a SHORT with count 1 or 2
// gives its first value).
uint32_t field_value(const raw_entry &t, bool big);
void set_field_long(raw_entry &t, uint32_t v, bool big);

}  // namespace lum
