// TIFF structures in memory and the reading steps the page reader, the strip
// reader and the page lookups share. Everything read from a file is turned
// into host order here, so that the layers above work on plain values.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "frame/fct.h"
#include "tiff/tags.h"
#include "tiff/tiff_read.h"

namespace lum {

constexpr uint16_t TIFF_II = 0x4949;
constexpr uint16_t TIFF_MM = 0x4D4D;

// Any byte order mark but "II" is read big-endian.
inline bool tiff_big(uint16_t byte_order) { return byte_order != TIFF_II; }

constexpr uint16_t TIFF_CLASSIC_VERSION = 42;
// BigTIFF: 8-byte offsets, counts and next-directory offsets, 20-byte
// entries; its header is 16 bytes (byte size 8, a reserved 0, the first
// directory).
constexpr uint16_t TIFF_BIG_VERSION = 43;

// The header that opens a TIFF stream, in host order.
struct tiff_header {
    uint16_t byte_order;
    uint16_t version;
    uint64_t first_ifd;
};

// One directory entry. The value field is in host order as the reading rules
// leave it: a SHORT with count 1 or 2 has each 16-bit half turned on its own,
// every other entry the field as one 32-bit word. BigTIFF entries come in
// the same shape (bigtiff_entry_field): values of up to 4 bytes as above,
// longer ones by position, a single 8-byte integer as its number.
struct tiff_entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint64_t value;
};
static_assert(sizeof(tiff_entry) == 16, "an entry in memory is 16 bytes");

constexpr uint16_t IFD_SLOTS = 55;
// Directories of more entries than this are refused.
constexpr uint16_t IFD_MAX_READ = 54;

struct tiff_ifd {
    uint16_t entry_count;
    tiff_entry entries[IFD_SLOTS];
    uint64_t next_ifd;
    uint32_t stored_entries;  // the directory's own count, as read
};
static_assert(std::is_trivially_copyable_v<tiff_ifd> && std::is_trivially_destructible_v<tiff_ifd>);

// The single value of an entry: the low half of a SHORT with count 1, else the
// whole value field.
inline uint32_t entry_value(const tiff_entry &t) {
    return t.type == TIFF_SHORT && t.count == 1 ? uint32_t(t.value & 0xFFFF) : uint32_t(t.value);
}

// Bytes of one value of a field type the library reads (0 for other types).
uint32_t tiff_type_size(uint16_t type);

// Every step below returns 0 or the code of its failure.

// Up to n bytes at an absolute position, through the file's window; *got
// receives how many (fewer only at the end of the file).
int tiff_read_at(fct_entry *e, uint64_t pos, void *buffer, uint32_t n, uint32_t *got);

// The header of the stream at base (LUM_E_TIFF_MAGIC for a bad version; a header shorter
// than 8 bytes counts as a bad one).
int read_tiff_header(fct_entry *e, uint32_t base, tiff_header *header);

// The directory at base + offset. this_one_only 1: that directory alone; 0:
// along the chain to the first one of the wanted subfile type (LUM_E_NO_SUBFILE when the
// chain ends first; a chain that comes back to a directory ends there).
int read_ifd(fct_entry *e, uint16_t byte_order, uint32_t base, uint64_t offset,
             uint32_t wanted_subfile_type, tiff_ifd *ifd, int this_one_only,
             uint64_t *found_at = nullptr);

// Whether the record interprets a tag at all (some only on some pages).
bool tag_has_rule(uint16_t tag);

// NewSubfileType's value field, or 0 without the tag.
uint32_t ifd_subfile_type(const tiff_ifd *ifd);
// Has the file keep the directory just read at pos, and its values that lie
// close to it, so that describing the page later reads nothing.
void keep_ifd(fct_entry *e, uint64_t pos, const tiff_ifd &ifd);

// count values of a type at offset (header_base added for relative pages) into
// buffer of buffer_size bytes, in host order. LUM_E_UNSUPPORTED_IMAGE when they do not fit the
// buffer or the file, LUM_E_BYTE_COUNT when the file ends first.
int read_tag_values(fct_entry *e, uint16_t type, uint32_t count, uint64_t offset,
                    uint16_t byte_order, void *buffer, size_t buffer_size);

// Replaces the array in slot by one filled from an entry.
int load_tag_array(fct_entry *e, tiff_array **slot, uint16_t type, uint32_t count,
                   uint64_t value, uint16_t byte_order, bool add_base);

// An array of count values of a type, holder and values in one tracked
// block (values zero): a spare of e's that holds them, else a new one; or
// null (mem_failure() says why).
tiff_array *new_tag_array(fct_entry *e, uint16_t type, uint32_t count);

// Frees an array (elements and holder) and clears the slot.
void free_tag_array(tiff_array **slot);

// Keeps the array in slot as one of e's spares, else frees it; clears the
// slot.
void spare_tag_array(fct_entry *e, tiff_array **slot);

// Interprets one directory into info; *total_out gets the page's stored
// bytes. The strip arrays and streams become the state's only on success.
int interpret_tags(fct_entry *e, uint16_t byte_order, const tiff_ifd *ifd, image_info *info,
                   uint32_t *total_out);

// The directory offset of a page of a file in the ordinary shape without an
// index: from the offsets the open walk kept, else by walking the chain.
int find_ifd_by_chain(fct_entry *e, uint16_t page, uint64_t *offset_out);

// The size a strip of this page must have when its byte count is 0 (LUM_E_ROWS_PER_STRIP
// when rows_per_strip is 0 on a page of several strips).
int expected_strip_size(const fct_entry *e, uint32_t strip, int64_t *size);

}  // namespace lum
