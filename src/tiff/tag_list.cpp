// lumopts 26: the tags of the current page that the record does not
// interpret, each with its value bytes in the file's byte order; tags that
// name directories come with those directories and what they point at.
#include "tiff/tag_list.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/bytes.h"
#include "tiff/offset_set.h"
#include "tiff/raw_dir.h"
#include "tiff/tiff_internal.h"

namespace lum {

// Gathers the tags of the current page that neither the writer's layout nor the record covers, and
// moves directory values to a new place. tiff_tags_read has collect read the page's directory,
// drop what tag_structural and tag_in_record claim, and fetch the remaining values through
// tag_value. A tag that names directories is copied by dir_copy into one value whose offsets count
// from its own start. move_dirs_value walks such a value with dir_move, adding a delta to those
// offsets and changing the byte order. Both walks share the same limits on nesting and on
// directories per tag, and the same table of data pairs.
bool tag_structural(uint16_t tag) {
    switch (tag) {
    case TAG_STRIP_OFFSETS: case TAG_STRIP_BYTE_COUNTS: case TAG_ROWS_PER_STRIP:
    case TAG_TILE_WIDTH: case TAG_TILE_LENGTH: case TAG_TILE_OFFSETS: case TAG_TILE_BYTE_COUNTS:
    case 288: case 289:  // FreeOffsets, FreeByteCounts: places in the old file
    case TAG_JPEG_STREAM: case TAG_JPEG_LENGTH:
    case TAG_JPEG_QTABLES: case TAG_JPEG_DCTABLES: case TAG_JPEG_ACTABLES:
    case TAG_AUX1: case TAG_AUX2: case TAG_PAGE_INDEX: case TAG_PAGE_TABLE: return true;
    default: return false;
    }
}

// The answer depends on the page, not on the tag alone: a Predictor is the record's on an LZW
// page, but on a PackBits page this returns false and collect carries the tag in the list.
bool tag_in_record(uint16_t tag, const image_info &info) {
    const uint32_t type = info.image_type, comp = info.compression;
    const bool old_jpeg = comp == LUM_COMP_JPEG || comp == LUM_COMP_JPEG_RAW;
    switch (tag) {
    case TAG_NEW_SUBFILE_TYPE: case TAG_IMAGE_WIDTH: case TAG_IMAGE_LENGTH:
    case TAG_BITS_PER_SAMPLE: case TAG_COMPRESSION: case TAG_PHOTOMETRIC: case TAG_FILL_ORDER:
    case TAG_DOCUMENT_NAME: case TAG_IMAGE_DESCRIPTION: case TAG_MAKE: case TAG_MODEL:
    case TAG_ORIENTATION: case TAG_SAMPLES_PER_PIXEL: case TAG_X_RESOLUTION: case TAG_Y_RESOLUTION:
    case TAG_PAGE_NAME: case TAG_RESOLUTION_UNIT: case TAG_SOFTWARE: case TAG_DATE_TIME:
    case TAG_ARTIST: case TAG_HOST_COMPUTER: return true;
    case TAG_PLANAR_CONFIG: return type == LUM_TYPE_RGB || type == LUM_TYPE_PALETTE;
    case TAG_GRAY_RESPONSE_UNIT: case TAG_GRAY_RESPONSE_CURVE: return type == LUM_TYPE_GRAY_WHITE;
    case TAG_T4_OPTIONS: return comp == LUM_COMP_CCITT_T4;
    case TAG_T6_OPTIONS: return comp == LUM_COMP_CCITT_T6;
    case TAG_PREDICTOR: return comp == LUM_COMP_LZW;
    case TAG_TRANSFER_FUNCTION: case TAG_COLOR_MAP: return type == LUM_TYPE_PALETTE;
    case TAG_WHITE_POINT: case TAG_PRIMARY_CHROMATICITIES:
        return type == LUM_TYPE_RGB || type == LUM_TYPE_PALETTE;
    case TAG_JPEG_PROC: case TAG_JPEG_RESTART_INTERVAL: return old_jpeg;
    case TAG_YCBCR_COEFFICIENTS: case TAG_YCBCR_SUBSAMPLING: case TAG_YCBCR_POSITIONING:
    case TAG_REFERENCE_BLACK_WHITE: return old_jpeg && type == LUM_TYPE_YCBCR;
    default: return false;
    }
}

// Type 13 is TIFF's IFD type and marks directory offsets under whatever tag it appears; a plain
// LONG does so only for the tags known to name directories.
bool tag_names_dirs(uint16_t tag, uint16_t type) {
    return type == 13 || (tag_names_directories(tag) && type == TIFF_LONG);
}

namespace {

// Directories nested deeper than this are refused: no real file has them.
constexpr int MAX_DEPTH = 4;
// Bounds the directories one tag may name, and with them the stack buffer in dir_offsets: 4 * 64 =
// 256 bytes.
constexpr uint32_t MAX_DIRS = 64;

// Rounds up to an even position, as TIFF wants directories and values on word boundaries: 41
// becomes 42, 42 stays.
uint32_t even(uint32_t n) { return (n + 1) & ~1u; }

// The pairs of an offsets tag and its byte counts tag whose data a
// directory's copy takes along.
struct data_pair {
    uint16_t offsets, counts;
};
// Read by both walks: dir_copy::add_data needs offsets and counts to fetch the data, while
// dir_move::dir only looks for the offsets tag, whose values get the delta.
constexpr data_pair DATA_PAIRS[] = {{TAG_STRIP_OFFSETS, TAG_STRIP_BYTE_COUNTS},
                                    {TAG_TILE_OFFSETS, TAG_TILE_BYTE_COUNTS},
                                    {TAG_JPEG_STREAM, TAG_JPEG_LENGTH}};

// Builds a directories value: the directories the file holds at some
// offsets, laid out from position 0 of out, in the file's byte order.
struct dir_copy {
    fct_entry *e;
    bool big;
    // Added to each offset read from the file; 0 unless the page's offsets are relative to its
    // header.
    uint32_t base;
    // Grows while directories are being copied, which may move its storage, so places in it are
    // kept as positions and the pointer is taken afresh from out.data() for each access.
    std::vector<uint8_t> out;

    // Appends n bytes of the file, found at base + offset, to out at the next even position and
    // reports that position in at. A range that leaves the file, or a short read, gives
    // LUM_E_BYTE_COUNT.
    int file_bytes(uint64_t offset, uint64_t n, uint32_t *at) {
        uint64_t pos = uint64_t(base) + offset;
        if (pos + n > e->file.size) return LUM_E_BYTE_COUNT;
        // A copy never grows beyond what the file could fill.
        if (out.size() + n > uint64_t(e->file.size) + 65536) return LUM_E_UNSUPPORTED_IMAGE;
        *at = even(uint32_t(out.size()));
        out.resize(*at + n);
        uint32_t got = 0;
        // An empty range still has its position set, so a strip of length 0 gets a place within
        // the copy.
        if (n == 0) return 0;
        if (int code = tiff_read_at(e, pos, out.data() + *at, uint32_t(n), &got)) return code;
        return got == n ? 0 : LUM_E_BYTE_COUNT;
    }

    // Where an entry's values lie in out: inside the entry, or after it.
    uint32_t values_at(uint32_t field_at, uint64_t bytes) const {
        // For longer values the field must already hold a position in out, as add_entry_value
        // leaves it, not the file's offset. Three SHORTs take 6 bytes and lie outside; two take 4
        // and lie in the field.
        return bytes <= 4 ? field_at : load_u32(out.data() + field_at, big);
    }

    // Copies each directory and writes its position in out into the list of 32-bit slots at at.
    // The caller must have made room for that list first. The depth check also ends the recursion
    // when a directory in the file names itself.
    int add_dirs(uint32_t at, const std::vector<uint32_t> &offsets, int depth) {
        if (depth > MAX_DEPTH) return LUM_E_IFD_ENTRIES;
        for (size_t i = 0; i < offsets.size(); i++) {
            uint32_t pos = 0;
            if (int code = add_dir(offsets[i], depth, &pos)) return code;
            store_u32(out.data() + at + 4 * i, pos, big);
        }
        return 0;
    }

    int add_dir(uint32_t offset, int depth, uint32_t *pos_out);
    int add_entry_value(const raw_entry &t, uint32_t field_at, int depth);
    int add_data(const raw_dir &dir, uint32_t pos);
};

// The directory offsets an entry names (from the entry or from the file).
int dir_offsets(dir_copy &c, const raw_entry &t, std::vector<uint32_t> &offsets) {
    // The count is checked before anything is sized or read by it, so raw below cannot overflow.
    if (t.count == 0 || t.count > MAX_DIRS) return LUM_E_IFD_ENTRIES;
    offsets.resize(t.count);
    // A single offset lies in the entry's field itself; two or more lie in an array the field
    // points at.
    if (t.count == 1) {
        offsets[0] = load_u32(t.field, c.big);
        return 0;
    }
    uint64_t pos = uint64_t(c.base) + load_u32(t.field, c.big);
    if (pos + 4ull * t.count > c.e->file.size) return LUM_E_BYTE_COUNT;
    uint8_t raw[4 * MAX_DIRS];
    uint32_t got = 0;
    if (int code = tiff_read_at(c.e, uint32_t(pos), raw, 4 * t.count, &got)) return code;
    if (got != 4 * t.count) return LUM_E_BYTE_COUNT;
    for (uint32_t i = 0; i < t.count; i++) offsets[i] = load_u32(raw + 4 * i, c.big);
    return 0;
}

// Fills the field of an entry already laid out in out. The four raw bytes go in first and stay as
// they are for values that fit, or whose type has no known size; longer values and directory lists
// are appended and the field is overwritten with their position in out.
int dir_copy::add_entry_value(const raw_entry &t, uint32_t field_at, int depth) {
    std::memcpy(out.data() + field_at, t.field, 4);
    if (tag_names_dirs(t.tag, t.type)) {
        std::vector<uint32_t> offsets;
        if (int code = dir_offsets(*this, t, offsets)) return code;
        uint32_t at = field_at;
        if (t.count > 1) {
            // The list is given its room before the directories are copied, so they land behind it
            // and add_dirs can fill in their positions.
            at = even(uint32_t(out.size()));
            out.resize(at + 4 * t.count);
            store_u32(out.data() + field_at, at, big);
        }
        return add_dirs(at, offsets, depth + 1);
    }
    uint64_t bytes = tiff_value_bytes(t.type, t.count);
    if (bytes <= 4) return 0;
    uint32_t at = 0;
    if (int code = file_bytes(load_u32(t.field, big), bytes, &at)) return code;
    store_u32(out.data() + field_at, at, big);
    return 0;
}

// The data a copied directory's offsets tags point at, copied after it and
// its offsets turned to their new places.
int dir_copy::add_data(const raw_dir &dir, uint32_t pos) {
    // The arrays of offsets and counts are already in out, but the offsets in them still refer to
    // the source file. Each one is read, its data appended, and the slot overwritten with the new
    // position.
    for (const data_pair &p : DATA_PAIRS) {
        int oi = -1, ci = -1;
        for (size_t i = 0; i < dir.entries.size(); i++) {
            if (dir.entries[i].tag == p.offsets) oi = int(i);
            if (dir.entries[i].tag == p.counts) ci = int(i);
        }
        // Without both tags the data has no known extent, so the pair is passed over.
        if (oi < 0 || ci < 0) continue;
        const raw_entry &o = dir.entries[size_t(oi)], &n = dir.entries[size_t(ci)];
        uint64_t width = tiff_value_bytes(o.type, 1), cwidth = tiff_value_bytes(n.type, 1);
        if ((width != 2 && width != 4) || (cwidth != 2 && cwidth != 4)) return LUM_E_STRIP_TYPE;
        // Data is copied only where an offset has a count beside it: 5 offsets with 3 counts bring
        // 3 pieces.
        uint32_t k = std::min(o.count, n.count);
        uint32_t o_at = values_at(pos + 2 + 12 * uint32_t(oi) + 8, width * o.count);
        uint32_t c_at = values_at(pos + 2 + 12 * uint32_t(ci) + 8, cwidth * n.count);
        for (uint32_t i = 0; i < k; i++) {
            uint32_t off = width == 2 ? load_u16(out.data() + o_at + 2 * i, big)
                                      : load_u32(out.data() + o_at + 4 * i, big);
            uint32_t len = cwidth == 2 ? load_u16(out.data() + c_at + 2 * i, big)
                                       : load_u32(out.data() + c_at + 4 * i, big);
            uint32_t at = 0;
            if (int code = file_bytes(off, len, &at)) return code;
            // The array is rewritten in place and cannot widen its slots, so a SHORT offset whose
            // data lands beyond 65535 is refused.
            if (width == 2 && at > 0xFFFF) return LUM_E_STRIP_TYPE;
            if (width == 2) store_u16(out.data() + o_at + 2 * i, uint16_t(at), big);
            else store_u32(out.data() + o_at + 4 * i, at, big);
        }
    }
    return 0;
}

// Copies one directory to the end of out: first its table, then the values that do not fit their
// entries, then the data its offsets tags name. pos_out receives the table's position.
int dir_copy::add_dir(uint32_t offset, int depth, uint32_t *pos_out) {
    raw_dir dir;
    uint32_t at = 0;
    if (!position_ok(uint64_t(base) + offset, &at)) return LUM_E_SEEK_RANGE;
    if (int code = read_raw_dir(&e->file, at, big, &dir)) return code;
    uint32_t pos = even(uint32_t(out.size()));
    uint32_t n = uint32_t(dir.entries.size());
    // The whole table is reserved before any value is appended: a 2-byte entry count, 12 bytes an
    // entry and a 4-byte link. With 3 entries that is 42 bytes, so in a table at position 8 the
    // first outside value goes to 50.
    out.resize(pos + 2 + 12 * n + 4);
    store_u16(out.data() + pos, uint16_t(n), big);
    for (uint32_t i = 0; i < n; i++) {
        const raw_entry &t = dir.entries[i];
        uint32_t p = pos + 2 + 12 * i;
        store_u16(out.data() + p, t.tag, big);
        store_u16(out.data() + p + 2, t.type, big);
        store_u32(out.data() + p + 4, t.count, big);
        if (int code = add_entry_value(t, p + 8, depth)) return code;
    }
    // A chain of further directories after this one is not followed.
    store_u32(out.data() + pos + 2 + 12 * n, 0, big);
    *pos_out = pos;
    // Has to come after the loop, because add_data finds the offsets and counts through fields the
    // loop has turned into positions in out.
    return add_data(dir, pos);
}

// One tag's value bytes: inside its entry, from the file, or the
// directories it names.
int tag_value(dir_copy &c, const raw_entry &t, bool wide, std::vector<uint8_t> &value,
              uint32_t *flags) {
    *flags = 0;
    // A BigTIFF page's sub-directories are not carried: refused, not lost.
    if (wide && (tag_names_dirs(t.tag, t.type) || t.type == TIFF_IFD8 ||
                 (tag_names_directories(t.tag) && t.type == TIFF_LONG8)))
        return LUM_E_NOT_SUPPORTED;
    if (tag_names_dirs(t.tag, t.type)) {
        std::vector<uint32_t> offsets;
        if (int code = dir_offsets(c, t, offsets)) return code;
        // The value opens with its list of positions, one 32-bit slot a directory: with two
        // directories the list fills bytes 0 to 7 and the first table starts at 8.
        c.out.assign(4 * offsets.size(), 0);
        if (int code = c.add_dirs(0, offsets, 1)) return code;
        value.swap(c.out);
        *flags = LUM_TAG_DIRECTORIES;
        return 0;
    }
    uint64_t bytes = tiff_value_bytes(t.type, t.count);
    // A type of unknown size comes as its four field bytes.
    // BigTIFF entries hold up to 8 bytes, and name the rest by 8-byte offsets.
    const uint32_t field = wide ? 8 : 4;
    // A count of 0 keeps bytes at 0 and yields an empty value.
    if (bytes == 0 && t.count) bytes = field;
    if (bytes <= field) {
        value.assign(t.field, t.field + bytes);
        return 0;
    }
    // Clearing out makes file_bytes place the value at 0, free of what an earlier tag left there.
    c.out.clear();
    uint32_t at = 0;
    const uint64_t offset = wide ? load_u64(t.field, c.big) : load_u32(t.field, c.big);
    if (int code = c.file_bytes(offset, bytes, &at)) return code;
    value.assign(c.out.begin() + at, c.out.end());
    return 0;
}

// A tag and its bytes until the sizes of the whole list are known; the head's offset and length
// are filled in by tiff_tags_read.
struct carried {
    lum_tag head;
    std::vector<uint8_t> value;
};

int collect(fct_entry *e, std::vector<carried> &tags) {
    const tiff_read_state *s = tiff_of(e);
    bool big = tiff_big(s->byte_order);
    raw_dir dir;
    if (int code = read_dir_of_kind(&e->file, s->page_ifd_pos, big, s->bigtiff != 0, &dir)) return code;
    dir_copy c{e, big, s->relative_offsets == 1 ? s->header_base : 0, {}};
    for (const raw_entry &t : dir.entries) {
        if (tag_structural(t.tag) || tag_in_record(t.tag, e->info)) continue;
        // A tag twice in one directory is carried once.
        if (!tags.empty() && tags.back().head.tag == t.tag) continue;
        carried k{{t.tag, t.type, t.count, 0, 0, 0}, {}};
        if (int code = tag_value(c, t, s->bigtiff != 0, k.value, &k.head.flags)) return code;
        tags.push_back(std::move(k));
    }
    return 0;
}

}  // namespace

// Serves both the size query and the fetch: count and buffer_size come in as the caller's room and
// go out as what the list needs.
int tiff_tags_read(fct_entry *e, lum_tag_list_data *d) {
    const tiff_read_state *s = tiff_of(e);
    if (e->current_page == NO_PAGE || s->page_ifd_pos == 0) return LUM_E_PAGE_NUMBER;
    std::vector<carried> tags;
    try {
        if (int code = collect(e, tags)) return code;
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    }
    uint64_t total = 0;
    for (const carried &k : tags) total += k.value.size();
    if (total > 0xFFFFFFFFu) return LUM_E_UNSUPPORTED_IMAGE;
    // The room is saved before the fields are overwritten. A caller with room for 2 tags on a page
    // with 3 gets count 3 back with ERANGE, and nothing is copied.
    const uint32_t room_tags = d->count, room_bytes = d->buffer_size;
    d->byte_order = s->byte_order == TIFF_MM ? TIFF_MM : TIFF_II;
    d->count = uint32_t(tags.size());
    d->buffer_size = uint32_t(total);
    // Null lists ask for the sizes alone; a list too small gets them too.
    if (!d->tags || !d->buffer) return 0;
    if (room_tags < tags.size() || room_bytes < total) return ERANGE;
    uint32_t at = 0;
    for (size_t i = 0; i < tags.size(); i++) {
        d->tags[i] = tags[i].head;
        // Values are packed without gaps, so offsets into the buffer may be odd: values of 3 and 8
        // bytes start at 0 and 3.
        d->tags[i].offset = at;
        d->tags[i].bytes = uint32_t(tags[i].value.size());
        if (!tags[i].value.empty()) std::memcpy(d->buffer + at, tags[i].value.data(), tags[i].value.size());
        at += uint32_t(tags[i].value.size());
    }
    return 0;
}

namespace {

// Walks a directories value from its old bytes (in) into its new (out).
struct dir_move {
    // Positions and counts are read from in, which stays unchanged; out starts as a copy of it and
    // has the same layout. One position therefore serves both, and delta only changes the offsets
    // stored.
    const std::vector<uint8_t> &in;
    std::vector<uint8_t> &out;
    bool from_big, to_big;
    uint32_t delta;
    uint32_t visits = 0;

    bool fits(uint64_t at, uint64_t n) const { return at + n <= in.size(); }
    uint32_t u32(uint32_t at) const { return load_u32(in.data() + at, from_big); }

    // count values of a type at at, turned.
    int turn(uint32_t at, uint16_t type, uint64_t bytes) {
        if (!fits(at, bytes)) return LUM_E_BYTE_COUNT;
        if (from_big == to_big) return 0;
        if (tiff_value_bytes(type, 1) == 0) return LUM_E_FIELD_VALUE;
        swap_values(out.data() + at, type, bytes);
        return 0;
    }
    // Reads the old offset from in, so it gives the right result even where turn has already
    // swapped the same bytes in out. With a delta of 1000, 42 becomes 1042; a sum beyond 32 bits
    // gives EFBIG.
    int moved_offset(uint32_t at) {
        if (!fits(at, 4)) return LUM_E_BYTE_COUNT;
        uint32_t v = 0;
        if (!add_ok(u32(at), delta, &v)) return EFBIG;
        store_u32(out.data() + at, v, to_big);
        return 0;
    }
    int dirs(uint32_t at, uint32_t count, int depth);
    int dir(uint32_t pos, int depth);
    int data_offsets(uint32_t at, uint16_t type, uint32_t count);
};

int dir_move::data_offsets(uint32_t at, uint16_t type, uint32_t count) {
    uint32_t width = uint32_t(tiff_value_bytes(type, 1));
    if (width != 2 && width != 4) return LUM_E_STRIP_TYPE;
    if (!fits(at, uint64_t(width) * count)) return LUM_E_BYTE_COUNT;
    for (uint32_t i = 0; i < count; i++) {
        if (width == 4) {
            if (int code = moved_offset(at + 4 * i)) return code;
            continue;
        }
        uint32_t v = load_u16(in.data() + at + 2 * i, from_big) + delta;
        // A SHORT offset cannot grow in place: 65000 moved by 1000 would be 66000 and is refused.
        if (v > 0xFFFF) return LUM_E_STRIP_TYPE;
        store_u16(out.data() + at + 2 * i, uint16_t(v), to_big);
    }
    return 0;
}

int dir_move::dir(uint32_t pos, int depth) {
    // Depth alone does not limit the work, since a malformed value can name one directory many
    // times over. The visit count does: a value of 100 bytes allows 51 visits.
    if (depth > MAX_DEPTH || ++visits > in.size() / 2 + 1) return LUM_E_IFD_ENTRIES;
    if (!fits(pos, 2)) return LUM_E_BYTE_COUNT;
    uint32_t n = load_u16(in.data() + pos, from_big);
    // Covers the whole table with its link, so the loop can read and write entries without
    // checking each one.
    if (!fits(pos, 2 + 12ull * n + 4)) return LUM_E_BYTE_COUNT;
    store_u16(out.data() + pos, uint16_t(n), to_big);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t p = pos + 2 + 12 * i;
        uint16_t tag = load_u16(in.data() + p, from_big), type = load_u16(in.data() + p + 2, from_big);
        uint32_t count = u32(p + 4);
        store_u16(out.data() + p, tag, to_big);
        store_u16(out.data() + p + 2, type, to_big);
        store_u32(out.data() + p + 4, count, to_big);
        if (tag_names_dirs(tag, type)) {
            if (count == 0 || count > MAX_DIRS) return LUM_E_IFD_ENTRIES;
            uint32_t at = p + 8;
            if (count > 1) {
                // The old position is kept in at to find the list in the value, while the field in
                // out gets the moved one. With a count of 1 the field is itself the list, and dirs
                // moves it.
                at = u32(p + 8);
                if (int code = moved_offset(p + 8)) return code;
            }
            if (int code = dirs(at, count, depth + 1)) return code;
            continue;
        }
        uint64_t bytes = tiff_value_bytes(type, count);
        // Without a known size the field's bytes cannot be turned to the other order; when the
        // order stays the same they pass through unchanged.
        if (bytes == 0 && count && from_big != to_big) return LUM_E_FIELD_VALUE;
        uint32_t at = p + 8;
        if (bytes > 4) {
            at = u32(p + 8);
            if (int code = moved_offset(p + 8)) return code;
        }
        // Must run before data_offsets, which then writes the finished offsets over the swapped
        // ones; the other way round, the swap would scramble them.
        if (int code = turn(at, type, bytes)) return code;
        for (const data_pair &d : DATA_PAIRS)
            if (d.offsets == tag)
                if (int code = data_offsets(at, type, count)) return code;
    }
    store_u32(out.data() + pos + 2 + 12 * n, 0, to_big);
    return 0;
}

int dir_move::dirs(uint32_t at, uint32_t count, int depth) {
    if (!fits(at, 4ull * count)) return LUM_E_BYTE_COUNT;
    for (uint32_t i = 0; i < count; i++) {
        // The directory is visited at its old position, since the bytes stay where they are within
        // the value.
        uint32_t pos = u32(at + 4 * i);
        if (int code = moved_offset(at + 4 * i)) return code;
        if (int code = dir(pos, depth)) return code;
    }
    return 0;
}

}  // namespace

// in and out must be different vectors, as the walk still reads old bytes from in after writing to
// out. On failure out may be left partly converted.
int move_dirs_value(const std::vector<uint8_t> &in, uint32_t count, bool from_big, bool to_big,
                    uint32_t delta, std::vector<uint8_t> &out) {
    out = in;
    dir_move m{in, out, from_big, to_big, delta};
    return m.dirs(0, count, 1);
}

}  // namespace lum
