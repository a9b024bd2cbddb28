// The TIFF check's walk: the header, the directory chain, each directory's
// entries and the sub-directories they name. The image tags' agreement and
// the strips are checked in tiff_check_image.cpp.
#include "tiff/tiff_check.h"

#include <algorithm>
#include <iterator>

#include "lum.h"
#include "platform/bytes.h"
#include "tiff/page_index.h"
#include "tiff/tags.h"

namespace lum {

namespace {

// Type bits of the tag table.
constexpr uint32_t T_BYTE = 1u << 1, T_ASCII = 1u << 2, T_SHORT = 1u << 3, T_LONG = 1u << 4,
                   T_RATIONAL = 1u << 5, T_UNDEFINED = 1u << 7, T_IFD = 1u << 13, T_LONG8 = 1u << 16,
                   T_IFD8 = 1u << 18;
// Both limits lie below 32, so a type that has passed the test in check_entry can be shifted into
// a 32-bit mask.
constexpr uint16_t LAST_CLASSIC_TYPE = 13, LAST_BIG_TYPE = 18;

// The types each tag may have and its count (0: any; the strip, sample and
// colour counts are checked with the image), in tag order.
struct tag_rule {
    uint16_t tag;
    // Bit n stands for field type n, so SHORT or LONG is 1<<3 | 1<<4 = 24.
    uint32_t types;
    // An exact count. With 0 check_entry compares nothing here, but an entry whose own count is 0
    // is an error for every tag.
    uint32_t count;
};

// The rows give the classic types only; check_entry adds the 8-byte ones for BigTIFF. A tag
// without a row still has its type number, its count of 0 and its value's place checked. A new row
// must go in at its tag's place in the order.
constexpr tag_rule TAG_RULES[] = {
    {254, T_LONG, 1}, {255, T_SHORT, 1}, {256, T_SHORT | T_LONG, 1}, {257, T_SHORT | T_LONG, 1},
    {258, T_SHORT, 0}, {259, T_SHORT, 1}, {262, T_SHORT, 1}, {263, T_SHORT, 1}, {266, T_SHORT, 1},
    {269, T_ASCII, 0}, {270, T_ASCII, 0}, {271, T_ASCII, 0}, {272, T_ASCII, 0},
    {273, T_SHORT | T_LONG, 0}, {274, T_SHORT, 1}, {277, T_SHORT, 1}, {278, T_SHORT | T_LONG, 1},
    {279, T_SHORT | T_LONG, 0}, {282, T_RATIONAL, 1}, {283, T_RATIONAL, 1}, {284, T_SHORT, 1},
    {285, T_ASCII, 0}, {290, T_SHORT, 1}, {291, T_SHORT, 0}, {292, T_LONG, 1}, {293, T_LONG, 1},
    {296, T_SHORT, 1}, {297, T_SHORT, 2}, {301, T_SHORT, 0}, {305, T_ASCII, 0}, {306, T_ASCII, 20},
    {315, T_ASCII, 0}, {316, T_ASCII, 0}, {317, T_SHORT, 1}, {318, T_RATIONAL, 2},
    {319, T_RATIONAL, 6}, {320, T_SHORT, 0}, {322, T_SHORT | T_LONG, 1},
    {323, T_SHORT | T_LONG, 1}, {324, T_LONG, 0}, {325, T_SHORT | T_LONG, 0},
    {330, T_LONG | T_IFD, 0}, {338, T_SHORT, 0}, {339, T_SHORT, 0}, {512, T_SHORT, 1},
    {513, T_LONG, 1}, {514, T_LONG, 1}, {515, T_SHORT, 1}, {519, T_LONG, 0}, {520, T_LONG, 0},
    {521, T_LONG, 0}, {529, T_RATIONAL, 3}, {530, T_SHORT, 2}, {531, T_SHORT, 1},
    {532, T_RATIONAL, 6}, {32931, T_BYTE | T_UNDEFINED, 0}, {32932, T_BYTE | T_UNDEFINED, 0},
    {32934, T_LONG, 0}, {32935, T_LONG, 1}, {34665, T_LONG | T_IFD, 1},
    {34853, T_LONG | T_IFD, 1},
};

// Comparing neighbours with >= turns down a repeated tag as well as a misplaced one, so rule_for
// can find at most one row.
constexpr bool rules_sorted() {
    for (size_t i = 1; i < std::size(TAG_RULES); i++)
        if (TAG_RULES[i - 1].tag >= TAG_RULES[i].tag) return false;
    return true;
}
static_assert(rules_sorted(), "the tag rules are looked up by bisection");

// The bisection gives the first row whose tag is not below the one asked for. Tag 260 lands on the
// row of 262, hence the test for equality; null means the table has no rule.
const tag_rule *rule_for(uint16_t tag) {
    const tag_rule *end = std::end(TAG_RULES);
    const tag_rule *it = std::lower_bound(std::begin(TAG_RULES), end, tag,
                                          [](const tag_rule &r, uint16_t t) { return r.tag < t; });
    return it != end && it->tag == tag ? it : nullptr;
}

// Where an entry's value lies when it is not in the entry itself.
bool value_outside(tiff_checker &c, const raw_entry &t, uint32_t page, uint64_t bytes) {
    const uint64_t at = field_offset(c, t);
    const auto shown = (unsigned long long)at;
    if (at == 0)
        return c.r->add(page, LUM_CHECK_ERROR, "offset_zero", 0,
                        "tag %u: its %llu bytes of value are at offset 0", t.tag,
                        (unsigned long long)bytes);
    // Subtracting from the file size, once at is known not to pass it, avoids the overflow that at
    // + bytes could have. In a file of 100 bytes, 20 bytes at 90 fail because 20 > 10.
    if (at > c.f->size || bytes > c.f->size - at)
        return c.r->add(page, LUM_CHECK_ERROR, "offset_outside_file", at,
                        "tag %u: %llu bytes of value at %llu run past the end of the file (%llu bytes)",
                        t.tag, (unsigned long long)bytes, shown, (unsigned long long)c.f->size);
    if (at % 2 && !c.r->add(page, LUM_CHECK_WARNING, "value_not_word_aligned", at,
                            "tag %u: value at the odd offset %llu", t.tag, shown))
        return false;
    // Only text needs a look at the value itself, and only its last byte is read. The bounds test
    // above has put that byte inside the file; if the read fails all the same, nothing is
    // reported.
    if (t.type != TIFF_ASCII) return true;
    uint8_t last = 0;
    uint32_t got = 0;
    if (file_read_cached(c.f, at + bytes - 1, &last, 1, &got) || got != 1) return true;
    if (last == 0) return true;
    return c.r->add(page, LUM_CHECK_WARNING, "ascii_not_terminated", at,
                    "tag %u: ASCII value of %u bytes without its closing NUL", t.tag, t.count);
}

// The type, count and value place of one entry.
bool check_entry(tiff_checker &c, const raw_entry &t, uint32_t page, uint64_t entry_pos, bool image) {
    // An unknown type ends the checks of this entry, since neither its mask bit nor the size of
    // its value can be worked out.
    if (t.type == 0 || t.type > (c.wide ? LAST_BIG_TYPE : LAST_CLASSIC_TYPE))
        return c.r->add(page, LUM_CHECK_ERROR, "type_unknown", entry_pos,
                        "tag %u: field type %u is not a TIFF type", t.tag, t.type);
    // Private directories number their fields on their own, so the image rules are not applied to
    // them.
    const tag_rule *rule = image ? rule_for(t.tag) : nullptr;
    uint32_t types = rule ? rule->types : 0;
    // BigTIFF takes 8-byte numbers and directory offsets where 4-byte ones go.
    if (c.wide) types |= (types & T_LONG ? T_LONG8 : 0) | (types & T_IFD ? T_IFD8 : 0);
    // A type or count the rule forbids is reported without ending the entry's checks: unless the
    // caller stops, the place of the value is still examined.
    if (rule && !(types & (1u << t.type)) &&
        !c.r->add(page, LUM_CHECK_ERROR, "type_not_allowed", entry_pos,
                  "tag %u: field type %u is not one this tag takes", t.tag, t.type))
        return false;
    if (t.count == 0)
        return c.r->add(page, LUM_CHECK_ERROR, "count_zero", entry_pos, "tag %u: count 0",
                        t.tag);
    if (rule && rule->count && t.count != rule->count &&
        !c.r->add(page, LUM_CHECK_ERROR, "count_wrong", entry_pos,
                  "tag %u: count %u where %u is required", t.tag, t.count, rule->count))
        return false;
    uint64_t bytes = tiff_value_bytes(t.type, t.count);
    // The value sits in the entry when it fits the field, 4 bytes or 8 in BigTIFF. Three SHORTs
    // take 6 bytes, so they lie elsewhere in a classic file and in the entry in a BigTIFF one.
    if (bytes > field_bytes(c)) return value_outside(c, t, page, bytes);
    // The count is at least 1 and the text fits the field here, so the index stays inside it.
    if (t.type == TIFF_ASCII && t.field[t.count - 1] != 0)
        return c.r->add(page, LUM_CHECK_WARNING, "ascii_not_terminated", entry_pos,
                        "tag %u: ASCII value of %u bytes without its closing NUL", t.tag, t.count);
    return true;
}

// Sub-directories an entry names, each checked as a chain of its own.
bool check_sub_tags(tiff_checker &c, const raw_dir &dir, uint32_t page) {
    for (const raw_entry &t : dir.entries) {
        if (!tag_names_directories(t.tag) || t.count == 0) continue;
        const bool eight = c.wide && (t.type == TIFF_LONG8 || t.type == TIFF_IFD8);
        // Type 13 is the classic IFD type. Entries of other types are passed over, as their values
        // are not taken for directory offsets.
        if (t.type != TIFF_LONG && t.type != 13 && !eight) continue;
        // read_numbers takes no IFD types, so a copy of the entry is relabelled as the integer
        // type of the same width: IFD8 becomes LONG8, IFD becomes LONG.
        raw_entry as_number = t;
        as_number.type = eight ? uint16_t(TIFF_LONG8) : uint16_t(TIFF_LONG);
        std::vector<uint64_t> offsets;
        if (!read_numbers(c, as_number, &offsets)) continue;
        dir_role role = t.tag == TAG_SUB_IFDS ? dir_role::sub_image : dir_role::private_fields;
        // This closes a recursion: check_sub_chain calls check_directory, which comes back here.
        // It ends because read_checked_dir reads no position twice.
        for (uint64_t at : offsets)
            if (!check_sub_chain(c, at, page, role)) return false;
    }
    return true;
}

// Reads the directory at pos, reporting why it cannot be read. *dir is
// valid when it returns true with *read set.
bool read_checked_dir(tiff_checker &c, uint64_t pos, uint32_t page, raw_dir *dir, bool *read) {
    *read = false;
    const auto shown = (unsigned long long)pos;
    // The set covers the page chain and every sub-directory, so a directory reached by a second
    // route is reported and not walked again. This is what bounds both the loops over next offsets
    // and the recursion into sub-directories.
    if (c.dirs.contains(pos))
        return c.r->add(page, LUM_CHECK_ERROR, "directory_loop", pos,
                        "the directory at %llu was met before: the chain loops", shown);
    // The position is noted before the read, so a directory that cannot be read is not tried again
    // either.
    c.dirs.insert(pos);
    if (pos % 2 && !c.r->add(page, LUM_CHECK_WARNING, "directory_not_word_aligned", pos,
                             "directory at the odd offset %llu", shown))
        return false;
    int code = read_dir_of_kind(c.f, pos, c.big, c.wide, dir);
    if (code == LUM_E_IFD_ENTRIES)
        return c.r->add(page, LUM_CHECK_ERROR, "directory_empty", pos,
                        "the directory at %llu has no entries", shown);
    if (code == LUM_E_BYTE_COUNT)
        return c.r->add(page, LUM_CHECK_ERROR, "directory_outside_file", pos,
                        "the directory at %llu runs past the end of the file (%llu bytes)", shown,
                        (unsigned long long)c.f->size);
    if (code == LUM_E_UNSUPPORTED_IMAGE)
        return c.r->add(page, LUM_CHECK_ERROR, "count_too_large", pos,
                        "a count in the directory at %llu passes 32 bits", shown);
    // Any other failure ends the whole check without a finding, whereas the codes above are
    // reported and only leave *read false.
    if (code) return false;
    *read = true;
    // The range covers the count, the entries and the offset of the next directory, which is as
    // wide as a value field. Ten entries at 8 in a classic file take 2 + 120 + 4 = 126 bytes, so
    // the range is 8 to 134, end excluded.
    c.ranges.push_back({pos, pos + dir_head_bytes(c) + uint64_t(dir_entry_bytes(c)) * dir->entries.size() +
                                 field_bytes(c),
                        page, check_kind::directory});
    return true;
}

}  // namespace

bool check_directory(tiff_checker &c, const raw_dir &dir, uint64_t pos, uint32_t page, dir_role role) {
    bool image = role != dir_role::private_fields;
    const auto shown = (unsigned long long)pos;
    for (size_t i = 0; i < dir.entries.size(); i++) {
        const raw_entry &t = dir.entries[i];
        // The third entry (i = 2) of a classic directory at 8 is at 8 + 2 + 24 = 34; in a BigTIFF
        // directory at 16 it is at 16 + 8 + 40 = 64.
        uint64_t entry_pos = pos + dir_head_bytes(c) + uint64_t(dir_entry_bytes(c)) * i;
        // Only neighbours are compared. In the order 256, 257, 256 the last entry counts as
        // unsorted, not as repeated. An entry repeating the one before it gets no further checks
        // of its own.
        if (i > 0 && t.tag == dir.entries[i - 1].tag) {
            if (!c.r->add(page, LUM_CHECK_ERROR, "tag_repeated", entry_pos,
                          "tag %u appears twice in the directory at %llu", t.tag, shown))
                return false;
            continue;
        }
        if (i > 0 && t.tag < dir.entries[i - 1].tag &&
            !c.r->add(page, LUM_CHECK_ERROR, "entries_unsorted", entry_pos,
                      "tag %u follows tag %u in the directory at %llu", t.tag,
                      dir.entries[i - 1].tag, shown))
            return false;
        if (!check_entry(c, t, page, entry_pos, image)) return false;
    }
    if (image && !check_image(c, dir, page)) return false;
    // The first page index met on the page chain is kept and later ones are ignored. It is
    // compared only in check_page_index, when the whole chain is known.
    if (role == dir_role::page && page > 0) {
        for (const raw_entry &t : dir.entries)
            if (t.tag == TAG_PAGE_INDEX && t.type == TIFF_LONG && !c.index_pos) {
                c.index_pos = field_offset(c, t);
                c.index_page = page;
            }
    }
    return check_sub_tags(c, dir, page);
}

bool check_sub_chain(tiff_checker &c, uint64_t first, uint32_t page, dir_role role) {
    for (uint64_t pos = first; pos != 0;) {
        raw_dir dir;
        bool read = false;
        if (!read_checked_dir(c, pos, page, &dir, &read)) return false;
        // An unreadable directory ends this chain alone. Returning true lets the caller go on to
        // the other offsets and pages, as false means the check was stopped.
        if (!read) return true;
        if (!check_directory(c, dir, pos, page, role)) return false;
        pos = dir.next;
    }
    return true;
}

namespace {

// The header variants: a row per version the check reads. Each gives the
// first directory's offset, or reports why there is none.
struct header_variant {
    uint16_t version;
    bool (*first_directory)(tiff_checker &c, uint64_t *first);
};

// The first directory's offset: inside the file and after the header.
bool first_in_file(tiff_checker &c, uint64_t *first, uint32_t field_at, uint32_t header) {
    if (*first == 0) return c.r->add(0, LUM_CHECK_ERROR, "no_directory", field_at, "the header names no directory");
    // An offset below the header's size would put the directory inside the header: 4 is refused in
    // a classic file, whose header has 8 bytes. Setting *first to 0 tells tiff_check that there is
    // no chain to walk.
    if (*first < header || *first >= c.f->size) {
        const auto at = (unsigned long long)*first;
        *first = 0;
        return c.r->add(0, LUM_CHECK_ERROR, "directory_outside_file", field_at,
                        "the first directory's offset %llu lies outside the file (%llu bytes)", at,
                        (unsigned long long)c.f->size);
    }
    return true;
}

bool classic_first(tiff_checker &c, uint64_t *first) {
    uint8_t raw[4];
    if (file_read_exact(c.f, 4, raw, 4) != 0) {
        *first = 0;
        return c.r->add(0, LUM_CHECK_ERROR, "header_truncated", 0,
                        "the file (%llu bytes) ends inside the 8-byte header", (unsigned long long)c.f->size);
    }
    *first = load_u32(raw, c.big);
    return first_in_file(c, first, 4, 8);
}

// BigTIFF: offset size 8 and a reserved 0, then 8-byte counts, fields and
// offsets throughout.
bool big_first(tiff_checker &c, uint64_t *first) {
    *first = 0;
    // The twelve bytes from offset 4 are the offset size (2), the reserved word (2) and the first
    // directory's offset (8).
    uint8_t raw[12];
    if (file_read_exact(c.f, 4, raw, 12) != 0)
        return c.r->add(0, LUM_CHECK_ERROR, "header_truncated", 0,
                        "the file (%llu bytes) ends inside the 16-byte BigTIFF header",
                        (unsigned long long)c.f->size);
    if (load_u16(raw, c.big) != 8 || load_u16(raw + 2, c.big) != 0)
        return c.r->add(0, LUM_CHECK_ERROR, "header_version_unknown", 4,
                        "a BigTIFF header whose offset size is %u and reserved word %u (8 and 0 expected)",
                        load_u16(raw, c.big), load_u16(raw + 2, c.big));
    // Set only once the header has proved well formed, and before any directory is read: every
    // later size and offset width depends on it.
    c.wide = true;
    *first = load_u64(raw + 4, c.big);
    return first_in_file(c, first, 8, 16);
}

constexpr header_variant HEADER_VARIANTS[] = {{42, classic_first}, {43, big_first}};

bool check_header(tiff_checker &c, uint64_t *first) {
    *first = 0;
    uint8_t raw[4];
    if (file_read_exact(c.f, 0, raw, 4) != 0)
        return c.r->add(0, LUM_CHECK_ERROR, "header_truncated", 0,
                        "the file (%llu bytes) ends inside the header", (unsigned long long)c.f->size);
    // The first byte settles the byte order for every number read after it, starting with the
    // version.
    c.big = raw[0] == 'M';
    uint16_t version = load_u16(raw + 2, c.big);
    for (const header_variant &v : HEADER_VARIANTS)
        if (v.version == version) return v.first_directory(c, first);
    return c.r->add(0, LUM_CHECK_ERROR, "header_version_unknown", 2,
                    "version %u in the header's byte order (%s) is not one this check reads",
                    version, c.big ? "MM" : "II");
}

bool check_chain(tiff_checker &c, uint64_t first) {
    uint32_t page = 0;
    for (uint64_t pos = first; pos != 0;) {
        raw_dir dir;
        bool read = false;
        // Findings about a directory carry the number it would have as a page, but it is counted
        // only once it has been read.
        uint32_t next_page = page + 1;
        if (!read_checked_dir(c, pos, next_page, &dir, &read)) return false;
        if (!read) break;
        page = next_page;
        // The chain holds just the directories that were read, so chain[i] is page i + 1;
        // check_page_index relies on that.
        c.chain.push_back(pos);
        for (const raw_entry &t : dir.entries) {
            // A page table counts only in the first page's directory.
            if (page != 1 || t.tag != TAG_PAGE_TABLE) continue;
            if (!c.wide) c.table_pos = load_u32(t.field, c.big);
            else if (!c.r->add(1, LUM_CHECK_ERROR, "page_table_in_bigtiff", pos,
                               "a page table in a BigTIFF file: the library reads them in classic files only"))
                return false;
        }
        if (!check_directory(c, dir, pos, page, dir_role::page)) return false;
        pos = dir.next;
    }
    // The number of pages is passed on even when the chain broke off early at an unreadable
    // directory.
    c.r->set_pages(page);
    if (page > MAX_PAGES)
        return c.r->add(0, LUM_CHECK_WARNING, "too_many_pages", 0,
                        "%u pages: the library reaches the first %u", page, MAX_PAGES);
    return true;
}

}  // namespace

// Findings go into the report alone, and the result is 0 even when the caller stops the check. The
// order matters: the overlaps need the ranges, and the page index needs the chain, that the walk
// collects.
int tiff_check(lum_file *file, check_report *report) {
    tiff_checker c{file, report, false, {}, {}, {}};
    uint64_t first = 0;
    if (!check_header(c, &first) || first == 0) return 0;
    if (!check_chain(c, first)) return 0;
    if (!check_overlaps(c)) return 0;
    check_page_index(c);
    return 0;
}

}  // namespace lum
