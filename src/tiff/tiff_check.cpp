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
                   T_RATIONAL = 1u << 5, T_UNDEFINED = 1u << 7, T_IFD = 1u << 13;
constexpr uint16_t LAST_CLASSIC_TYPE = 13;

// The types each tag may have and its count (0: any; the strip, sample and
// colour counts are checked with the image), in tag order.
struct tag_rule {
    uint16_t tag;
    uint32_t types;
    uint32_t count;
};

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

constexpr bool rules_sorted() {
    for (size_t i = 1; i < std::size(TAG_RULES); i++)
        if (TAG_RULES[i - 1].tag >= TAG_RULES[i].tag) return false;
    return true;
}
static_assert(rules_sorted(), "the tag rules are looked up by bisection");

const tag_rule *rule_for(uint16_t tag) {
    const tag_rule *end = std::end(TAG_RULES);
    const tag_rule *it = std::lower_bound(std::begin(TAG_RULES), end, tag,
                                          [](const tag_rule &r, uint16_t t) { return r.tag < t; });
    return it != end && it->tag == tag ? it : nullptr;
}

// Where an entry's value lies when it is not in the entry itself.
bool value_outside(tiff_checker &c, const raw_entry &t, uint32_t page, uint64_t bytes) {
    uint32_t at = load_u32(t.field, c.big);
    if (at == 0)
        return c.r->add(page, LUM_CHECK_ERROR, "offset_zero", 0,
                        "tag %u: its %llu bytes of value are at offset 0", t.tag,
                        (unsigned long long)bytes);
    if (at + bytes > c.f->size)
        return c.r->add(page, LUM_CHECK_ERROR, "offset_outside_file", at,
                        "tag %u: %llu bytes of value at %u run past the end of the file (%llu bytes)",
                        t.tag, (unsigned long long)bytes, at, (unsigned long long)c.f->size);
    if (at % 2 && !c.r->add(page, LUM_CHECK_WARNING, "value_not_word_aligned", at,
                            "tag %u: value at the odd offset %u", t.tag, at))
        return false;
    if (t.type != TIFF_ASCII) return true;
    uint8_t last = 0;
    uint32_t got = 0;
    if (file_read_cached(c.f, at + uint32_t(bytes) - 1, &last, 1, &got) || got != 1) return true;
    if (last == 0) return true;
    return c.r->add(page, LUM_CHECK_WARNING, "ascii_not_terminated", at,
                    "tag %u: ASCII value of %u bytes without its closing NUL", t.tag, t.count);
}

// The type, count and value place of one entry.
bool check_entry(tiff_checker &c, const raw_entry &t, uint32_t page, uint32_t entry_pos, bool image) {
    if (t.type == 0 || t.type > LAST_CLASSIC_TYPE)
        return c.r->add(page, LUM_CHECK_ERROR, "type_unknown", entry_pos,
                        "tag %u: field type %u is not a TIFF type", t.tag, t.type);
    const tag_rule *rule = image ? rule_for(t.tag) : nullptr;
    if (rule && !(rule->types & (1u << t.type)) &&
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
    if (bytes > 4) return value_outside(c, t, page, bytes);
    if (t.type == TIFF_ASCII && t.field[t.count - 1] != 0)
        return c.r->add(page, LUM_CHECK_WARNING, "ascii_not_terminated", entry_pos,
                        "tag %u: ASCII value of %u bytes without its closing NUL", t.tag, t.count);
    return true;
}

// Sub-directories an entry names, each checked as a chain of its own.
bool check_sub_tags(tiff_checker &c, const raw_dir &dir, uint32_t page) {
    for (const raw_entry &t : dir.entries) {
        if (!tag_names_directories(t.tag) || t.count == 0) continue;
        if (t.type != TIFF_LONG && t.type != 13) continue;
        raw_entry as_long = t;
        as_long.type = TIFF_LONG;
        std::vector<uint32_t> offsets;
        if (!read_numbers(c, as_long, &offsets)) continue;
        dir_role role = t.tag == TAG_SUB_IFDS ? dir_role::sub_image : dir_role::private_fields;
        for (uint32_t at : offsets)
            if (!check_sub_chain(c, at, page, role)) return false;
    }
    return true;
}

// Reads the directory at pos, reporting why it cannot be read. *dir is
// valid when it returns true with *read set.
bool read_checked_dir(tiff_checker &c, uint32_t pos, uint32_t page, raw_dir *dir, bool *read) {
    *read = false;
    if (c.dirs.contains(pos))
        return c.r->add(page, LUM_CHECK_ERROR, "directory_loop", pos,
                        "the directory at %u was met before: the chain loops", pos);
    c.dirs.insert(pos);
    if (pos % 2 && !c.r->add(page, LUM_CHECK_WARNING, "directory_not_word_aligned", pos,
                             "directory at the odd offset %u", pos))
        return false;
    int code = read_raw_dir(c.f, pos, c.big, dir);
    if (code == LUM_E_IFD_ENTRIES)
        return c.r->add(page, LUM_CHECK_ERROR, "directory_empty", pos,
                        "the directory at %u has no entries", pos);
    if (code == LUM_E_BYTE_COUNT)
        return c.r->add(page, LUM_CHECK_ERROR, "directory_outside_file", pos,
                        "the directory at %u runs past the end of the file (%llu bytes)", pos,
                        (unsigned long long)c.f->size);
    if (code) return false;
    *read = true;
    c.ranges.push_back({pos, pos + 2 + 12 * uint32_t(dir->entries.size()) + 4, page,
                        check_kind::directory});
    return true;
}

}  // namespace

bool check_directory(tiff_checker &c, const raw_dir &dir, uint32_t pos, uint32_t page, dir_role role) {
    bool image = role != dir_role::private_fields;
    for (size_t i = 0; i < dir.entries.size(); i++) {
        const raw_entry &t = dir.entries[i];
        uint32_t entry_pos = pos + 2 + 12 * uint32_t(i);
        if (i > 0 && t.tag == dir.entries[i - 1].tag) {
            if (!c.r->add(page, LUM_CHECK_ERROR, "tag_repeated", entry_pos,
                          "tag %u appears twice in the directory at %u", t.tag, pos))
                return false;
            continue;
        }
        if (i > 0 && t.tag < dir.entries[i - 1].tag &&
            !c.r->add(page, LUM_CHECK_ERROR, "entries_unsorted", entry_pos,
                      "tag %u follows tag %u in the directory at %u", t.tag,
                      dir.entries[i - 1].tag, pos))
            return false;
        if (!check_entry(c, t, page, entry_pos, image)) return false;
    }
    if (image && !check_image(c, dir, page)) return false;
    if (role == dir_role::page && page > 0) {
        for (const raw_entry &t : dir.entries)
            if (t.tag == TAG_PAGE_INDEX && t.type == TIFF_LONG && !c.index_pos) {
                c.index_pos = load_u32(t.field, c.big);
                c.index_page = page;
            }
    }
    return check_sub_tags(c, dir, page);
}

bool check_sub_chain(tiff_checker &c, uint32_t first, uint32_t page, dir_role role) {
    for (uint32_t pos = first; pos != 0;) {
        raw_dir dir;
        bool read = false;
        if (!read_checked_dir(c, pos, page, &dir, &read)) return false;
        if (!read) return true;
        if (!check_directory(c, dir, pos, page, role)) return false;
        pos = uint32_t(dir.next);  // a classic directory's: 32-bit
    }
    return true;
}

namespace {

// The header variants: a row per version the check reads. Each gives the
// first directory's offset, or reports why there is none.
struct header_variant {
    uint16_t version;
    bool (*first_directory)(tiff_checker &c, uint32_t *first);
};

bool classic_first(tiff_checker &c, uint32_t *first) {
    uint8_t raw[4];
    if (file_read_exact(c.f, 4, raw, 4) != 0) {
        *first = 0;
        return c.r->add(0, LUM_CHECK_ERROR, "header_truncated", 0,
                        "the file (%llu bytes) ends inside the 8-byte header", (unsigned long long)c.f->size);
    }
    *first = load_u32(raw, c.big);
    if (*first == 0) return c.r->add(0, LUM_CHECK_ERROR, "no_directory", 4, "the header names no directory");
    if (*first < 8 || *first >= c.f->size) {
        uint32_t at = *first;
        *first = 0;
        return c.r->add(0, LUM_CHECK_ERROR, "directory_outside_file", 4,
                        "the first directory's offset %u lies outside the file (%llu bytes)", at,
                        (unsigned long long)c.f->size);
    }
    return true;
}

// BigTIFF: the header's own words are checked; its directories (8-byte
// counts and fields) are left to the reader's description of every page.
bool big_first(tiff_checker &c, uint32_t *first) {
    *first = 0;
    uint8_t raw[12];
    if (file_read_exact(c.f, 4, raw, 12) != 0)
        return c.r->add(0, LUM_CHECK_ERROR, "header_truncated", 0,
                        "the file (%llu bytes) ends inside the 16-byte BigTIFF header",
                        (unsigned long long)c.f->size);
    if (load_u16(raw, c.big) != 8 || load_u16(raw + 2, c.big) != 0)
        return c.r->add(0, LUM_CHECK_ERROR, "header_version_unknown", 4,
                        "a BigTIFF header whose offset size is %u and reserved word %u (8 and 0 expected)",
                        load_u16(raw, c.big), load_u16(raw + 2, c.big));
    c.r->want_reading();
    return c.r->add(0, LUM_CHECK_WARNING, "bigtiff_directories_not_checked", 2,
                    "a BigTIFF file: its directories are checked only by describing every page");
}

constexpr header_variant HEADER_VARIANTS[] = {{42, classic_first}, {43, big_first}};

bool check_header(tiff_checker &c, uint32_t *first) {
    *first = 0;
    uint8_t raw[4];
    if (file_read_exact(c.f, 0, raw, 4) != 0)
        return c.r->add(0, LUM_CHECK_ERROR, "header_truncated", 0,
                        "the file (%llu bytes) ends inside the header", (unsigned long long)c.f->size);
    c.big = raw[0] == 'M';
    uint16_t version = load_u16(raw + 2, c.big);
    for (const header_variant &v : HEADER_VARIANTS)
        if (v.version == version) return v.first_directory(c, first);
    return c.r->add(0, LUM_CHECK_ERROR, "header_version_unknown", 2,
                    "version %u in the header's byte order (%s) is not one this check reads",
                    version, c.big ? "MM" : "II");
}

bool check_chain(tiff_checker &c, uint32_t first) {
    uint32_t page = 0;
    for (uint32_t pos = first; pos != 0;) {
        raw_dir dir;
        bool read = false;
        uint32_t next_page = page + 1;
        if (!read_checked_dir(c, pos, next_page, &dir, &read)) return false;
        if (!read) break;
        page = next_page;
        c.chain.push_back(pos);
        if (page == 1)
            for (const raw_entry &t : dir.entries)
                if (t.tag == TAG_PAGE_TABLE) c.table_pos = load_u32(t.field, c.big);
        if (!check_directory(c, dir, pos, page, dir_role::page)) return false;
        pos = uint32_t(dir.next);  // a classic directory's: 32-bit
    }
    c.r->set_pages(page);
    if (page > MAX_PAGES)
        return c.r->add(0, LUM_CHECK_WARNING, "too_many_pages", 0,
                        "%u pages: the library reaches the first %u", page, MAX_PAGES);
    return true;
}

}  // namespace

int tiff_check(lum_file *file, check_report *report) {
    tiff_checker c{file, report, false, {}, {}, {}};
    uint32_t first = 0;
    if (!check_header(c, &first) || first == 0) return 0;
    if (!check_chain(c, first)) return 0;
    if (!check_overlaps(c)) return 0;
    check_page_index(c);
    return 0;
}

}  // namespace lum
