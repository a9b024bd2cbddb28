// The TIFF check of what a page's tags say together: the tags it needs, the
// samples, bits and colour tags agreeing, the strips lying inside the file
// and apart from each other and from directories; then the page index and
// the page table against the chain.
#include <algorithm>

#include "lum.h"
#include "platform/bytes.h"
#include "tiff/page_index.h"
#include "tiff/page_table.h"
#include "tiff/tags.h"
#include "tiff/tiff_check.h"

namespace lum {

// Starts from the entry's own field and replaces it with bytes from the file when the value does
// not fit there. Nothing is reported: check_entry has already dealt with the value's place, so
// callers just skip what needs the numbers.
bool read_numbers(tiff_checker &c, const raw_entry &t, std::vector<uint64_t> *out) {
    out->clear();
    if (t.type != TIFF_SHORT && t.type != TIFF_LONG && !(c.wide && t.type == TIFF_LONG8)) return false;
    uint64_t bytes = tiff_value_bytes(t.type, t.count);
    std::vector<uint8_t> raw(t.field, t.field + field_bytes(c));
    if (bytes > field_bytes(c)) {
        uint64_t at = field_offset(c, t);
        // Testing against the file size before the resize keeps a huge count from asking for more
        // memory than the file has bytes.
        if (at == 0 || at > c.f->size || bytes > c.f->size - at) return false;
        raw.resize(size_t(bytes));
        uint32_t got = 0;
        // A size above 32 bits is cut by the cast, but got is compared with the full size, so such
        // a value fails instead of being half read.
        if (file_read_cached(c.f, at, raw.data(), uint32_t(bytes), &got) || got != bytes) return false;
    }
    byte_view v(raw.data(), raw.size(), c.big);
    out->resize(t.count);
    // The view moves on with each number and applies the file's byte order; SHORT and LONG values
    // are widened to 64 bits.
    for (uint64_t &n : *out) n = t.type == TIFF_SHORT ? v.u16() : t.type == TIFF_LONG ? v.u32() : v.u64();
    return v.ok();
}

namespace {

// The first entry with the tag wins when it is repeated. The search is linear, so it also works in
// a directory whose entries are unsorted.
const raw_entry *find_tag(const raw_dir &dir, uint16_t tag) {
    for (const raw_entry &t : dir.entries)
        if (t.tag == tag) return &t;
    return nullptr;
}

// A one-value tag's value, or fallback when the tag is absent or not a number.
uint32_t tag_value(tiff_checker &c, const raw_dir &dir, uint16_t tag, uint32_t fallback) {
    const raw_entry *t = find_tag(dir, tag);
    if (!t || t->count == 0) return fallback;
    // A LONG8 beyond 32 bits becomes 0xFFFFFFFF instead of wrapping round to a small number that
    // might look plausible.
    if (c.wide && t->type == TIFF_LONG8) return uint32_t(std::min<uint64_t>(load_u64(t->field, c.big), 0xFFFFFFFFu));
    if (t->type != TIFF_SHORT && t->type != TIFF_LONG) return fallback;
    return field_value(*t, c.big);
}

// The samples a photometric interpretation takes before extra samples; 0
// for one this check does not count.
uint32_t colour_samples(uint32_t photometric) {
    // By the TIFF standard 0 and 1 are grey, 3 is a palette index and 4 a mask, with one sample
    // each; 2 is RGB and 6 YCbCr, with three. The 0 for other values makes check_colour skip the
    // comparison.
    switch (photometric) {
    case 0: case 1: case 3: case 4: return 1;
    case 2: case 6: return 3;
    default: return 0;
    }
}

bool check_colour(tiff_checker &c, const raw_dir &dir, uint32_t page, uint32_t spp) {
    std::vector<uint64_t> bits;
    const raw_entry *bits_tag = find_tag(dir, TAG_BITS_PER_SAMPLE);
    if (bits_tag && read_numbers(c, *bits_tag, &bits) && bits.size() != spp &&
        !c.r->add(page, LUM_CHECK_ERROR, "bits_samples_mismatch", 0,
                  "BitsPerSample has %zu values for %u samples a pixel", bits.size(), spp))
        return false;
    // The first sample's depth stands for the page. Without values it is 1, the default of the
    // TIFF standard.
    uint32_t depth = bits.empty() ? 1 : uint32_t(std::min<uint64_t>(bits[0], 0xFFFFFFFFu));
    uint32_t compression = tag_value(c, dir, TAG_COMPRESSION, 1);
    // Compressions 2 to 4 are the CCITT fax codings, which work on black and white pixels only.
    if (compression >= 2 && compression <= 4 && (depth != 1 || spp != 1) &&
        !c.r->add(page, LUM_CHECK_ERROR, "compression_bits_mismatch", 0,
                  "compression %u takes one 1-bit sample, not %u of %u bits", compression, spp, depth))
        return false;
    const raw_entry *photo = find_tag(dir, TAG_PHOTOMETRIC);
    if (!photo)
        return c.r->add(page, LUM_CHECK_WARNING, "photometric_missing", 0,
                        "no PhotometricInterpretation");
    uint32_t photometric = tag_value(c, dir, TAG_PHOTOMETRIC, 0);
    // Tag 338 is ExtraSamples, which has one value for each extra sample, so its count is all that
    // is needed. RGB with one extra sample gives 3 + 1 = 4 samples a pixel.
    const raw_entry *extra_tag = find_tag(dir, 338);
    uint32_t extra = extra_tag ? extra_tag->count : 0;
    uint32_t wanted = colour_samples(photometric);
    if (wanted && spp != wanted + extra &&
        !c.r->add(page, LUM_CHECK_ERROR, "photometric_samples_mismatch", 0,
                  "photometric %u takes %u samples (and %u extra), the page has %u", photometric,
                  wanted, extra, spp))
        return false;
    const raw_entry *map = find_tag(dir, TAG_COLOR_MAP);
    if (photometric == 3 && !map)
        return c.r->add(page, LUM_CHECK_ERROR, "colormap_missing", 0,
                        "a palette page without ColorMap");
    // A palette has red, green and blue values for each index, 3 * 2^depth in all: 48 for 4 bits
    // and 768 for 8. The limit of 16 keeps the shift inside 32 bits, and map cannot be null here
    // because a palette page without one has returned above.
    if (photometric == 3 && depth <= 16 && map->count != 3u << depth)
        return c.r->add(page, LUM_CHECK_ERROR, "colormap_count_wrong", 0,
                        "ColorMap has %u values; %u bits a sample take %u", map->count, depth,
                        3u << depth);
    if (photometric != 3 && map)
        return c.r->add(page, LUM_CHECK_WARNING, "colormap_unused", 0,
                        "ColorMap on a page of photometric %u", photometric);
    return true;
}

// The strips (or tiles) a page's rows and samples call for.
uint32_t strips_wanted(tiff_checker &c, const raw_dir &dir, uint32_t spp, bool tiled) {
    // A missing width or length reads as 0. A length of 0 makes the result 0, which check_strips
    // takes as no number to compare with.
    uint32_t width = tag_value(c, dir, TAG_IMAGE_WIDTH, 0);
    uint32_t length = tag_value(c, dir, TAG_IMAGE_LENGTH, 0);
    uint64_t n = 1;
    if (tiled) {
        uint64_t tw = tag_value(c, dir, TAG_TILE_WIDTH, 0), tl = tag_value(c, dir, TAG_TILE_LENGTH, 0);
        if (tw == 0 || tl == 0) return 0;
        // Both divisions round up, as tiles at the right and bottom edges may be partly filled. A
        // page of 1000 by 700 in tiles of 256 by 256 takes 4 * 3 = 12.
        n = ((width + tw - 1) / tw) * ((length + tl - 1) / tl);
    } else {
        // Without RowsPerStrip the whole page is one strip, and the huge default gives just that.
        // The 64-bit type is needed, because length + rows - 1 would overflow 32 bits.
        uint64_t rows = tag_value(c, dir, TAG_ROWS_PER_STRIP, 0xFFFFFFFFu);
        if (rows == 0) return 0;
        // Rounds up for a short last strip: 1000 rows at 64 a strip give 1063 / 64 = 16.
        n = (length + rows - 1) / rows;
    }
    // In planar configuration 2 each sample has strips of its own, so 16 strips with 3 samples
    // become 48.
    if (tag_value(c, dir, TAG_PLANAR_CONFIG, 1) == 2) n *= spp;
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n);
}

bool check_strip_places(tiff_checker &c, uint32_t page, const std::vector<uint64_t> &offsets,
                        const std::vector<uint64_t> &counts) {
    // The lists can differ in length, which check_strips has reported by now; only strips with
    // both an offset and a byte count are examined.
    size_t n = std::min(offsets.size(), counts.size());
    for (size_t i = 0; i < n; i++) {
        uint64_t at = offsets[i], bytes = counts[i];
        bool ok = true;
        // The order of the tests matters: an empty strip gets the warning alone, wherever its
        // offset points.
        if (bytes == 0)
            ok = c.r->add(page, LUM_CHECK_WARNING, "strip_byte_count_zero", at,
                          "strip %zu holds no bytes", i + 1);
        else if (at == 0)
            ok = c.r->add(page, LUM_CHECK_ERROR, "strip_offset_zero", 0,
                          "strip %zu of %llu bytes is at offset 0", i + 1, (unsigned long long)bytes);
        else if (at > c.f->size || bytes > c.f->size - at)
            ok = c.r->add(page, LUM_CHECK_ERROR, "strip_outside_file", at,
                          "strip %zu: %llu bytes at %llu run past the end of the file (%llu bytes)",
                          i + 1, (unsigned long long)bytes, (unsigned long long)at,
                          (unsigned long long)c.f->size);
        else
            c.ranges.push_back({at, at + bytes, page, check_kind::strip});
        // A bad strip does not end the loop; only a caller that stops the check does.
        if (!ok) return false;
    }
    return true;
}

bool check_strips(tiff_checker &c, const raw_dir &dir, uint32_t page, uint32_t spp) {
    bool tiled = find_tag(dir, TAG_TILE_OFFSETS) != nullptr;
    const raw_entry *offs = find_tag(dir, tiled ? TAG_TILE_OFFSETS : TAG_STRIP_OFFSETS);
    const raw_entry *cnts = find_tag(dir, tiled ? TAG_TILE_BYTE_COUNTS : TAG_STRIP_BYTE_COUNTS);
    // check_image has already reported the missing tag, and without both lists there is nothing to
    // compare.
    if (!offs || !cnts) return true;
    // The fallback of 1 keeps an absent RowsPerStrip from being reported as 0.
    if (!tiled && tag_value(c, dir, TAG_ROWS_PER_STRIP, 1) == 0 &&
        !c.r->add(page, LUM_CHECK_ERROR, "rows_per_strip_zero", 0, "RowsPerStrip is 0"))
        return false;
    uint32_t wanted = strips_wanted(c, dir, spp, tiled);
    if (wanted && offs->count != wanted &&
        !c.r->add(page, LUM_CHECK_ERROR, "strip_count_mismatch", 0,
                  "%u %s offsets where the rows and samples take %u", offs->count,
                  tiled ? "tile" : "strip", wanted))
        return false;
    if (cnts->count != offs->count &&
        !c.r->add(page, LUM_CHECK_ERROR, "strip_count_mismatch", 0,
                  "%u byte counts for %u offsets", cnts->count, offs->count))
        return false;
    std::vector<uint64_t> offsets, counts;
    // Lists that cannot be read are left without a second finding; the page's strips then do not
    // enter the overlap check.
    if (!read_numbers(c, *offs, &offsets) || !read_numbers(c, *cnts, &counts)) return true;
    return check_strip_places(c, page, offsets, counts);
}

}  // namespace

bool check_image(tiff_checker &c, const raw_dir &dir, uint32_t page) {
    const uint16_t required[] = {TAG_IMAGE_WIDTH, TAG_IMAGE_LENGTH};
    for (uint16_t tag : required)
        if (!find_tag(dir, tag) &&
            !c.r->add(page, LUM_CHECK_ERROR, "required_tag_missing", 0, "no tag %u (%s)", tag,
                      tag == TAG_IMAGE_WIDTH ? "ImageWidth" : "ImageLength"))
            return false;
    // The presence of TileOffsets alone decides between tiles and strips, here and in
    // check_strips. A page with neither is told that the strip tags are missing.
    bool tiled = find_tag(dir, TAG_TILE_OFFSETS) != nullptr;
    const uint16_t data_tags[] = {tiled ? TAG_TILE_OFFSETS : TAG_STRIP_OFFSETS,
                                  tiled ? TAG_TILE_BYTE_COUNTS : TAG_STRIP_BYTE_COUNTS};
    for (uint16_t tag : data_tags)
        if (!find_tag(dir, tag) &&
            !c.r->add(page, LUM_CHECK_ERROR, "required_tag_missing", 0, "no tag %u (%s)", tag,
                      tag == data_tags[0] ? "the data offsets" : "the data byte counts"))
            return false;
    uint32_t spp = tag_value(c, dir, TAG_SAMPLES_PER_PIXEL, 1);
    // The colour findings come first, and the strips are skipped only when the caller stopped the
    // check: check_colour returns true after a finding otherwise.
    return check_colour(c, dir, page, spp) && check_strips(c, dir, page, spp);
}

// Sorts the ranges of all pages by start, which makes one pass enough. No range is empty, because
// strips of 0 bytes were never added, so end - 1 is a real position.
bool check_overlaps(tiff_checker &c) {
    std::vector<check_range> &r = c.ranges;
    std::sort(r.begin(), r.end(), [](const check_range &a, const check_range &b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    // The range reaching furthest so far: any later one starting before its
    // end overlaps it.
    size_t reach = 0;
    for (size_t j = 1; j < r.size(); j++) {
        const check_range &a = r[reach], &b = r[j];
        // Ends are exclusive, so ranges that just touch do not overlap.
        if (b.start < a.end) {
            const char *name = a.kind == check_kind::directory && b.kind == check_kind::directory
                                   ? "directories_overlap"
                               : a.kind != b.kind ? "strip_overlaps_directory"
                               : a.page == b.page ? "strips_overlap"
                                                  : "strip_overlaps_other_page";
            // The finding goes to the strip's page. With two strips it is the one that starts
            // later in the sorted order; with two directories it is the page of the
            // further-reaching one.
            const check_range &strip = b.kind == check_kind::strip ? b : a;
            if (!c.r->add(strip.page, LUM_CHECK_ERROR, name, b.start,
                          "bytes %llu to %llu (page %u) overlap bytes %llu to %llu (page %u)",
                          (unsigned long long)b.start, (unsigned long long)(b.end - 1), b.page,
                          (unsigned long long)a.start, (unsigned long long)(a.end - 1), a.page))
                return false;
        }
        // Keeping the furthest end finds overlaps that a comparison of neighbours would miss. With
        // 8-100, 20-40 and 50-60 the third starts after the second ends, yet lies inside the
        // first.
        if (b.end > a.end) reach = j;
    }
    return true;
}

namespace {

bool check_page_table(tiff_checker &c) {
    // The walk above followed the first page's stream alone; the reader's
    // view covers the others.
    c.r->want_reading();
    uint8_t raw[PT_HEADER_BYTES];
    // The position is widened before the addition, as a 32-bit sum could wrap and pass for a place
    // inside the file.
    if (uint64_t(c.table_pos) + PT_HEADER_BYTES > c.f->size ||
        file_read_exact(c.f, c.table_pos, raw, PT_HEADER_BYTES) != 0)
        return c.r->add(0, LUM_CHECK_ERROR, "page_table_outside_file", c.table_pos,
                        "the page table at %u runs past the end of the file", c.table_pos);
    byte_view v(raw, sizeof raw, c.big);
    if (uint32_t version = v.u32_at(PT_VERSION); version != 1)
        return c.r->add(0, LUM_CHECK_ERROR, "page_table_damaged", c.table_pos,
                        "the page table's version is %u, not 1", version);
    if (uint32_t marker = v.u32_at(PT_MARKER_WORD); marker != PT_MARKER)
        return c.r->add(0, LUM_CHECK_ERROR, "page_table_damaged", c.table_pos + PT_MARKER_WORD,
                        "the page table's marker is %u, not %u", marker, PT_MARKER);
    return true;
}

}  // namespace

bool check_page_index(tiff_checker &c) {
    // A page table takes precedence: when the first directory names one, the page index is not
    // examined.
    if (c.table_pos) return check_page_table(c);
    if (c.index_pos == 0) return true;
    // Classic: signature, version 1, count, 4-byte size, 4-byte positions;
    // BigTIFF: version 2, count, a reserved word, 8-byte size and positions.
    const uint32_t head_bytes = c.wide ? PAGE_INDEX_BIG_HEADER : 16, width = c.wide ? 8 : 4;
    const auto at = (unsigned long long)c.index_pos;
    // Sized for the longer BigTIFF header, so it holds the 16 classic bytes as well; head_bytes
    // says how many are used.
    uint8_t head[PAGE_INDEX_BIG_HEADER];
    if (c.index_pos > c.f->size || c.f->size - c.index_pos < head_bytes ||
        file_read_exact(c.f, c.index_pos, head, head_bytes))
        return c.r->add(c.index_page, LUM_CHECK_ERROR, "page_index_outside_file", c.index_pos,
                        "the page index at %llu runs past the end of the file", at);
    byte_view v(head, head_bytes, c.big);
    // The reads depend on their order, as each moves the view on. In BigTIFF the skipped word
    // brings it to the 8-byte size at offset 16.
    uint32_t signature = v.u32(), version = v.u32(), count = v.u32();
    if (c.wide) v.skip(4);
    uint64_t size = c.wide ? v.u64() : v.u32();
    if (signature != PAGE_INDEX_SIGNATURE || version != (c.wide ? PAGE_INDEX_VERSION_BIG : PAGE_INDEX_VERSION))
        return c.r->add(c.index_page, LUM_CHECK_ERROR, "page_index_damaged", c.index_pos,
                        "the page index at %llu has no valid signature and version", at);
    // An index made for another file size is only a warning and its positions are not compared,
    // since they need not match this file.
    if (size != c.f->size)
        return c.r->add(c.index_page, LUM_CHECK_WARNING, "page_index_stale", c.index_pos,
                        "the page index was made for a file of %llu bytes, this one has %llu: "
                        "readers walk the chain instead", (unsigned long long)size,
                        (unsigned long long)c.f->size);
    // This comes before the list is allocated, so its size is bounded by the number of directories
    // actually walked and not by a number from the file.
    if (count != c.chain.size())
        return c.r->add(c.index_page, LUM_CHECK_ERROR, "page_index_mismatch", c.index_pos,
                        "the page index lists %u pages, the chain has %zu", count, c.chain.size());
    std::vector<uint8_t> raw(size_t(count) * width);
    const uint64_t list_at = c.index_pos + head_bytes;
    // The header was found to fit in the file, so list_at does not pass the file size and the
    // subtraction cannot wrap.
    if (raw.size() > c.f->size - list_at || file_read_exact(c.f, list_at, raw.data(), uint32_t(raw.size())))
        return c.r->add(c.index_page, LUM_CHECK_ERROR, "page_index_outside_file", c.index_pos,
                        "the page index's %u positions run past the end of the file", count);
    byte_view list(raw.data(), raw.size(), c.big);
    // Stops at the first page that differs. The finding points at the entry in the list: for page
    // 3 of a classic index at 1000 that is 1000 + 16 + 4 * 2 = 1024.
    for (uint32_t i = 0; i < count; i++)
        if (uint64_t pos = c.wide ? list.u64() : list.u32(); pos != c.chain[i])
            return c.r->add(i + 1, LUM_CHECK_ERROR, "page_index_mismatch", list_at + uint64_t(width) * i,
                            "the page index puts page %u at %llu, the chain at %llu", i + 1,
                            (unsigned long long)pos, (unsigned long long)c.chain[i]);
    return true;
}

}  // namespace lum
