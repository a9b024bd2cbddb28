// lumopts 24 to 28: pages of any compression, tiled pages, large
// directories and the tags the record does not interpret, read from
// hand-made files and carried into new ones in either byte order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "tiff/tiff_fixture.h"

namespace tiff_test {
namespace {

// Turns the option on for every open and create of the test, and off again.
struct carry_all {
    // Descriptor 0 is used here, while calls about one file pass its descriptor. Files must be
    // opened or created while the object lives, so a test that also checks behaviour with the
    // option off declares it only after those checks.
    carry_all() { EXPECT_EQ(lumopts(0, 1, LUM_OPT_CARRY_ALL, nullptr), 0); }
    ~carry_all() { lumopts(0, 0, LUM_OPT_CARRY_ALL, nullptr); }
};

// Owns a page's tags and the one buffer that holds their values: each tag's offset and byte count
// select its slice of bytes, and order says how the numbers in that buffer are laid out.
struct tag_list {
    uint16_t order = 0;
    std::vector<lum_tag> tags;
    std::vector<uint8_t> bytes;

    // Returns the first match, or null when the tag is absent. The pointer leads into tags, so it
    // goes stale once that vector is reassigned or grows.
    const lum_tag *find(uint16_t tag) const {
        for (const lum_tag &t : tags)
            if (t.tag == tag) return &t;
        return nullptr;
    }
    // Copies the tag's slice out of the buffer. An absent tag gives an empty result rather than a
    // failure, so a comparison with expected bytes also catches a missing tag.
    std::vector<uint8_t> value(uint16_t tag) const {
        const lum_tag *t = find(tag);
        if (!t) return {};
        return {bytes.begin() + t->offset, bytes.begin() + t->offset + t->bytes};
    }
    // Lends pointers to this object's own vectors without copying them. The list must outlive the
    // call that takes the result, and neither vector may grow in between.
    lum_tag_list_data data() {
        return {order, 0, uint32_t(tags.size()), tags.data(), uint32_t(bytes.size()), bytes.data()};
    }
};

// The current page's tags: a size query, then the list.
int read_tags(int d, tag_list &out) {
    // With zero counts and null pointers the first call only reports how many tags and value bytes
    // there are. Those numbers stay in q and serve as the room offered to the second call.
    lum_tag_list_data q{};
    // Cleared first so that a code returned below comes from these calls and not from an earlier
    // failure.
    errno = 0;
    if (lumopts(d, 1, LUM_OPT_TAGS_READ, &q) != 0) return errno;
    out.tags.assign(q.count, lum_tag{});
    out.bytes.assign(q.buffer_size, 0);
    q.tags = out.tags.data();
    q.buffer = out.bytes.data();
    if (lumopts(d, 1, LUM_OPT_TAGS_READ, &q) != 0) return errno;
    out.order = q.byte_order;
    return 0;
}

// A one-strip 16x4 8-bit gray page with extra entries; the strip's bytes are
// a pattern.
std::vector<ent> gray_page(const entries &e, uint32_t strip_at, uint16_t compression = 1) {
    // 16 x 4 pixels of 8 bits make the 64 bytes of the single strip. The count stays 64 for other
    // compression values too, because the tests carry the strip as raw bytes and never decode it.
    return {e.lg(TAG_IMAGE_WIDTH, 16), e.lg(TAG_IMAGE_LENGTH, 4), e.sh(TAG_BITS_PER_SAMPLE, 8),
            e.sh(TAG_COMPRESSION, compression), e.sh(TAG_PHOTOMETRIC, 1), e.lg(TAG_STRIP_OFFSETS, strip_at),
            e.lg(TAG_ROWS_PER_STRIP, 4), e.lg(TAG_STRIP_BYTE_COUNTS, 64)};
}

// A directory that no chain reaches (an EXIF or SubIFD directory), with
// its values inside its entries: its offset.
uint32_t loose_dir(tiff_file &f, const std::vector<std::vector<uint32_t>> &rows) {
    // Each row is tag, type, count and the four-byte field. The field is the value itself when it
    // fits, such as 0x41, or a file offset when it does not, such as a five-byte text.
    bytes b;
    f.put16(b, uint16_t(rows.size()));
    for (const auto &r : rows) f.put_entry(b, uint16_t(r[0]), uint16_t(r[1]), r[2], r[3]);
    // A next-directory offset of zero ends the directory, which takes 2 + 12 * rows + 4 bytes in
    // all.
    f.put32(b, 0);
    return f.blob(b);
}

// The EXIF value as laid out: the directory at 4, its text at 4 + 30.
void byte_order_check(const entries &f, const bytes &v, const bytes &text) {
    // The value opens with a 32-bit offset to its directory, counted from the start of the value,
    // then the directory's entry count of 2. Thirty bytes of directory are 2 for the count, 2 * 12
    // for the entries and 4 for the next link. The caller must have checked the size of v, since
    // the slices here are not bounded.
    bytes head;
    f.put32(head, 4);
    f.put16(head, 2);
    EXPECT_EQ(bytes(v.begin(), v.begin() + 6), head);
    bytes text_at;
    f.put32(text_at, 4 + 30);
    // Skips the 4-byte offset and 2-byte count, then 8 bytes of tag, type and count, to reach the
    // value field of the first entry.
    EXPECT_EQ(bytes(v.begin() + 6 + 8, v.begin() + 6 + 12), text_at);
    EXPECT_EQ(bytes(v.end() - 5, v.end()), text);
}

// The copying helpers return 0 or an error code, so a test can expect a particular refusal, while
// the helpers that read a file back record their failures themselves. Tests keep a carry_all alive
// around both kinds.
class CarryAll : public TiffTest {
protected:
    // The file written by copying page 1 of src with its tags, stored
    // compression and tiles into a new file of byte order `order`.
    int copy_page(const std::string &src, const std::string &dst, uint16_t order) {
        int32_t format = 0, pages = 0;
        int in = lumopen(src.c_str(), 0, &format, &pages);
        if (in <= 0) return fetch(in);
        image_info info{};
        size_info sizes{};
        std::vector<uint32_t> strip(4096);
        // The caller supplies the array for the strip sizes and states its room before lumgeti;
        // put_page later reads the sizes through the same pointer, so strip must stay alive until
        // then.
        sizes.strip_capacity = 4096;
        sizes.strip_sizes = strip.data();
        // From here code holds the first failure and each later step runs only while it is 0. Page
        // 1 has to be described first, because the tag, compression and tile queries speak of the
        // current page.
        int code = lumgeti(in, 1, &info, &sizes) == 0 ? 0 : errno;
        tag_list list;
        if (!code) code = read_tags(in, list);
        uint32_t tiff = 0;
        lum_tile_layout_data tiles{};
        if (!code && lumopts(in, 1, LUM_OPT_TIFF_COMPRESSION, &tiff) != 0) code = errno;
        if (!code && lumopts(in, 1, LUM_OPT_TILE_LAYOUT, &tiles) != 0) code = errno;
        // After a failed read no output file is created and out stays 0, which the tests of out
        // below take as nothing to report or close.
        int out = code ? 0 : create_file(dst, order);
        if (out < 0) code = fetch(out);
        if (!code) code = put_page(in, out, info, sizes, list, tiff, tiles);
        // The output is closed even when put_page failed, and a failure of the close is reported
        // only if no earlier code would be hidden by it.
        if (out > 0 && lumclose(out) != 0 && !code) code = errno;
        lumclose(in);
        return code;
    }
    int create_file(const std::string &path, uint16_t order) {
        int32_t format = LUM_FORMAT_TIFF;
        int d = lumcreat(path.c_str(), &format);
        if (d > 0) {
            // The byte order is chosen right after creation, before any page is described. A
            // failure here is recorded, but the descriptor is still returned so the caller can
            // close it.
            EXPECT_EQ(lumopts(d, 1, LUM_OPT_BYTE_ORDER, &order), 0);
        }
        return d;
    }
    // Writes the source's current page as page `next` of out: first the options that go with the
    // page, then lumputi, then the strips in order. The caller must have described that page on
    // `in` already. info and tiles are copies, as strip_count is changed and lumopts takes a
    // pointer to writable data.
    static int put_page(int in, int out, image_info info, const size_info &sizes, tag_list &list,
                        uint32_t tiff, lum_tile_layout_data tiles, uint16_t next = 1) {
        lum_tag_list_data d = list.data();
        // Only a page carried as stored needs the file's own compression number; for the others
        // info.compression already says it.
        if (info.compression == LUM_COMP_AS_STORED && lumopts(out, 1, LUM_OPT_TIFF_COMPRESSION, &tiff) != 0)
            return errno;
        // A tile width of zero marks a page in strips, for which no layout is set.
        if (tiles.tile_width && lumopts(out, 1, LUM_OPT_TILE_LAYOUT, &tiles) != 0) return errno;
        if (lumopts(out, 1, LUM_OPT_TAGS_WRITE, &d) != 0) return errno;
        const uint32_t n = sizes.strip_total ? sizes.strip_total : 1;
        // Set in both directions for each page, because one output can take a three-strip page
        // followed by a one-strip page and must not keep the earlier setting.
        if (lumopts(out, n > 1 ? 1 : 0, LUM_OPT_MULTI_STRIP_WRITE, nullptr) != 0) return errno;
        info.strip_count = n;
        if (lumputi(out, next, &info, nullptr) != 0) return errno;
        // Lets the last argument of lumread choose a single strip, numbered from 1, instead of
        // reading the page as one run of data.
        lumopts(in, 1, LUM_OPT_STRIP_READ, nullptr);
        for (uint32_t s = 0; s < n; s++) {
            // A single strip takes its size from stored_bytes, so the array of strip sizes is
            // needed only for pages with several.
            uint32_t size = n == 1 ? sizes.stored_bytes : sizes.strip_sizes[s];
            std::vector<uint8_t> buffer(size);
            int32_t remaining = 0;
            if (lumread(in, buffer.data(), 0, size, &remaining, uint16_t(s + 1)) != int32_t(size)) return errno;
            // Bit 2 marks a strip of a multi-strip page and bit 1 the last strip of the page.
            // Three strips are written with 2, 2 and 3, a lone strip with 1.
            int8_t flags = int8_t((n > 1 ? 2 : 0) | (s + 1 == n ? 1 : 0));
            if (lumwrite(out, buffer.data(), size, next, flags) < 0) return errno;
        }
        return 0;
    }
    // A page described with its page name and tags, as a caller copying
    // it page by page fetches them.
    struct described {
        // describe_page points info and sizes at texts, name and strip inside this same object. It
        // must therefore stay where it is: a copy would still point into the original.
        image_info info{};
        size_info sizes{};
        uint32_t strip[16] = {};
        text_field_table texts{};
        std::string name;
        tag_list list;
    };
    // Works in two rounds: lumgeti reports the text lengths, then lumgtdata fills a buffer of the
    // reported size. A failed ASSERT leaves only this helper, so the caller carries on with what
    // was filled so far.
    static void describe_page(int d, uint16_t page, described &out) {
        // Room for 16 strips, matching the array in described; the pages these tests describe this
        // way have at most three.
        out.sizes.strip_capacity = 16;
        out.sizes.strip_sizes = out.strip;
        out.info.text_fields = &out.texts;
        ASSERT_EQ(lumgeti(d, page, &out.info, &out.sizes), 0) << errno;
        out.name.assign(out.texts.fields[LUM_TEXT_PAGE_NAME].length, '\0');
        out.texts.fields[LUM_TEXT_PAGE_NAME].buffer = out.name.data();
        ASSERT_EQ(lumgtdata(d, &out.info), 0);
        ASSERT_EQ(read_tags(d, out.list), 0);
    }
    // Every page of a file flattened: its size, page name, tags with their
    // values, and strips.
    std::vector<std::string> pages_of(const std::string &path) {
        std::vector<std::string> out;
        int32_t format = 0, pages = 0;
        int d = lumopen(path.c_str(), 0, &format, &pages);
        EXPECT_GT(d, 0) << path;
        // A failed open skips the loop and gives an empty result, which is why the caller checks
        // the number of pages before comparing.
        for (int32_t p = 1; d > 0 && p <= pages; p++) {
            described c;
            describe_page(d, uint16_t(p), c);
            // Going through c_str() cuts the name at its first NUL, so padding or a terminator
            // counted in the length does not enter the comparison.
            std::string page = std::to_string(c.info.width) + "x" + std::to_string(c.info.height) + " " +
                               c.name.c_str() + " |";
            for (const lum_tag &t : c.list.tags) {
                bytes v = c.list.value(t.tag);
                page += std::to_string(t.tag) + ":" + std::to_string(t.count) + "=";
                page += std::string(v.begin(), v.end()) + "|";
            }
            lumopts(d, 1, LUM_OPT_STRIP_READ, nullptr);
            // Reads each strip with its own size, so both a wrong strip length and wrong content
            // change the flattened page.
            for (uint32_t s = 0; s < c.sizes.strip_total; s++) {
                std::string data(c.strip[s], '\0');
                int32_t remaining = 0;
                EXPECT_EQ(lumread(d, data.data(), 0, c.strip[s], &remaining, uint16_t(s + 1)),
                          int32_t(c.strip[s]));
                page += "|" + data;
            }
            out.push_back(page);
        }
        if (d > 0) lumclose(d);
        return out;
    }
    // Page 1's tags of a file, read with the option on.
    tag_list tags_of(const std::string &path, image_info *info_out = nullptr) {
        tag_list list;
        int32_t format = 0, pages = 0;
        int d = lumopen(path.c_str(), 0, &format, &pages);
        if (d <= 0) {
            // This function returns a value, and the ASSERT macros work only in functions
            // returning void; hence a recorded failure and an empty list.
            ADD_FAILURE() << "lumopen " << fetch(d);
            return list;
        }
        image_info info{};
        size_info sizes{};
        EXPECT_EQ(lumgeti(d, 1, &info, &sizes), 0) << errno;
        EXPECT_EQ(read_tags(d, list), 0);
        if (info_out) *info_out = info;
        lumclose(d);
        return list;
    }
};

// Pages today's reading refuses are described under the option; with it off
// each keeps its refusal.
TEST_F(CarryAll, RefusedPagesAreDescribedUnderTheOption) {
    // Just one of the two codes is set per row: either the file already fails to open, or it opens
    // and page 1 cannot be described. strips counts tiles for the tiled row.
    struct row {
        const char *name;
        int refused_open, refused_page;
        uint32_t strips;
    } rows[] = {{"deflate", 0, LUM_E_UNSUPPORTED_IMAGE, 1},
                {"tiles 2x2", 0, LUM_E_UNSUPPORTED_IMAGE, 4},
                {"60 entries", LUM_E_IFD_ENTRIES, 0, 1}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        tiff_file f(false);
        uint32_t strip = f.blob(pattern(64, 3));
        // The row's label decides the compression, so renaming "deflate" would turn this case into
        // a plain page that is not refused.
        std::vector<ent> page = gray_page(f, strip, std::string(r.name) == "deflate" ? 8 : 1);
        if (r.strips == 4) {
            // With 16 x 16 tiles the 20 x 20 image set below needs two across and two down, the
            // last ones partly outside the image: four tiles, as the row expects.
            set_entries(page, {f.sh(TAG_TILE_WIDTH, 16), f.sh(TAG_TILE_LENGTH, 16)});
            // A tiled page names its data through the tile fields, so the three strip fields have
            // to go.
            page.erase(std::remove_if(page.begin(), page.end(), [](const ent &e) {
                           return e.tag == TAG_STRIP_OFFSETS || e.tag == TAG_STRIP_BYTE_COUNTS || e.tag == TAG_ROWS_PER_STRIP;
                       }), page.end());
            // All four tiles may share one offset and claim only 16 bytes, because this test
            // describes the page and never reads its data.
            set_entries(page, {f.sh(TAG_IMAGE_WIDTH, 20), f.sh(TAG_IMAGE_LENGTH, 20),
                               f.longs(TAG_TILE_OFFSETS, {strip, strip, strip, strip}),
                               f.longs(TAG_TILE_BYTE_COUNTS, {16, 16, 16, 16})});
        }
        // 52 private tags on top of the 8 entries of gray_page give the 60 of the row's name, and
        // the same 52 are expected in the tag list further down.
        if (r.refused_open)
            for (uint16_t t = 0; t < 52; t++) page.push_back(f.lg(uint16_t(50000 + t), t));
        f.dir(page);
        image_info info{};
        size_info sizes{};
        if (r.refused_open) {
            EXPECT_EQ(open_error(f.data()), r.refused_open);
        } else {
            int d = open(f.data());
            ASSERT_GT(d, 0);
            EXPECT_EQ(describe(d, 1, info, sizes), r.refused_page);
            lumclose(d);
        }
        // Declared inside the loop body so that its destructor turns the option off again before
        // the next row checks the refusal.
        carry_all on;
        int d = open(f.data());
        ASSERT_GT(d, 0);
        ASSERT_EQ(describe(d, 1, info, sizes), 0);
        EXPECT_EQ(info.strip_count, r.strips);
        uint32_t tiff = 0;
        lum_tile_layout_data tiles{};
        EXPECT_EQ(lumopts(d, 1, LUM_OPT_TIFF_COMPRESSION, &tiff), 0);
        EXPECT_EQ(lumopts(d, 1, LUM_OPT_TILE_LAYOUT, &tiles), 0);
        EXPECT_EQ(info.compression, tiff == 8 ? uint32_t(LUM_COMP_AS_STORED) : uint32_t(LUM_COMP_NONE));
        // An untiled page reports a layout of zeros, so the product is 0 rather than 1.
        EXPECT_EQ(tiles.across * tiles.down, r.strips == 4 ? 4u : 0u);
        tag_list list;
        EXPECT_EQ(read_tags(d, list), 0);
        // The tiled row also expects an empty list: tile sizes, offsets and byte counts are
        // described by the layout and are not handed out as tags.
        EXPECT_EQ(list.tags.size(), r.refused_open ? 52u : 0u);
        lumclose(d);
    }
}

// The list holds every tag the record has no word for, with its bytes in
// the file's order; sub-directories come whole, with their strips.
TEST_F(CarryAll, TagsAndDirectoriesAreHandedOutWithTheirBytes) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        tiff_file f(big);
        uint32_t strip = f.blob(pattern(64, 1));
        uint32_t thumb = f.blob(pattern(6, 9));
        bytes stamp = {'2', '0', '2', '0', 0};
        uint32_t stamp_at = f.blob(stamp);
        // The five-byte text does not fit an entry's field, so the first entry holds its file
        // offset; the single byte 0x41 of the second sits in the entry.
        uint32_t exif = loose_dir(f, {{36867, 2, 5, stamp_at}, {41729, 7, 1, 0x41}});
        uint32_t sub = loose_dir(f, {{TAG_IMAGE_WIDTH, 4, 1, 3}, {TAG_STRIP_OFFSETS, 4, 1, thumb},
                                     {TAG_STRIP_BYTE_COUNTS, 4, 1, 6}});
        std::vector<ent> page = gray_page(f, strip);
        page.push_back(f.ascii(700, "<x:xmpmeta/>"));
        page.push_back(f.sh(338, 2));
        page.push_back(f.raw(50001, 99, 1, 0x01020304));
        page.push_back(f.lg(TAG_EXIF_IFD, exif));
        page.push_back(f.raw(TAG_SUB_IFDS, 13, 1, sub));
        page.push_back(f.ascii(TAG_SOFTWARE, "someone else"));
        f.dir(page);
        carry_all on;
        std::string path = dir_.write(big ? "mm.tif" : "ii.tif", f.data());
        tag_list list = tags_of(path);
        EXPECT_EQ(list.order, big ? 0x4D4D : 0x4949);
        // Six entries were added to the gray page, and only Software is held back.
        ASSERT_EQ(list.tags.size(), 5u) << "Software and the strip fields are the record's";
        EXPECT_EQ(list.value(700), bytes({'<', 'x', ':', 'x', 'm', 'p', 'm', 'e', 't', 'a', '/', '>', 0}));
        bytes two;
        f.put16(two, 2);
        // One SHORT comes as its two bytes in the file's order, not as the whole four-byte field.
        EXPECT_EQ(list.value(338), two);
        bytes unknown;
        f.put32(unknown, 0x01020304);
        EXPECT_EQ(list.value(50001), unknown) << "a type of unknown size comes as its field";
        EXPECT_EQ(list.find(TAG_EXIF_IFD)->flags, LUM_TAG_DIRECTORIES);
        // The EXIF value: one offset, the directory, its text after it.
        bytes e = list.value(TAG_EXIF_IFD);
        // 39 bytes: the 4-byte offset, a directory of 2 + 24 + 4, and the five bytes of text. The
        // check below slices the value on the strength of this size.
        ASSERT_EQ(e.size(), 4u + 2 + 24 + 4 + 5);
        byte_order_check(f, e, stamp);
        // The SubIFD value carries its strip along, its offset turned.
        bytes s = list.value(TAG_SUB_IFDS);
        // 52 bytes: the 4-byte offset, a directory of three entries (2 + 36 + 4), and the 6 bytes
        // of the strip.
        ASSERT_EQ(s.size(), 4u + 2 + 36 + 4 + 6);
        EXPECT_EQ(bytes(s.end() - 6, s.end()), pattern(6, 9));
        bytes at;
        f.put32(at, uint32_t(s.size() - 6));
        // Bytes 26 to 29 are the value field of the second entry, the strip offset. It must now
        // read 46, the strip's place within the value, instead of its old place in the file.
        EXPECT_EQ(bytes(s.begin() + 4 + 2 + 12 + 8, s.begin() + 4 + 2 + 12 + 12), at);
    }
}

// A directory that names itself, or names a directory past the file: the
// list is refused with a code, never followed without end.
TEST_F(CarryAll, HostileDirectoriesAreRefused) {
    carry_all on;
    struct row {
        const char *name;
        bool self;
        int code;
    } rows[] = {{"names itself", true, LUM_E_IFD_ENTRIES}, {"past the end", false, LUM_E_BYTE_COUNT}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        tiff_file f(false);
        uint32_t strip = f.blob(pattern(64, 1));
        std::vector<ent> page = gray_page(f, strip);
        // The directory goes right after the strip: 64 bytes on from 8.
        page.push_back(f.lg(TAG_EXIF_IFD, r.self ? 72 : 1u << 20));
        // The self-reference was written before the directory had a place; if the layout shifted,
        // 72 would point elsewhere and the row would test something different.
        ASSERT_EQ(f.dir(page), 72u);
        int d = open(f.data());
        ASSERT_GT(d, 0);
        image_info info{};
        size_info sizes{};
        // The page itself can still be described. The refusal comes only when the tags are read
        // and the directory is followed.
        ASSERT_EQ(describe(d, 1, info, sizes), 0);
        tag_list list;
        EXPECT_EQ(read_tags(d, list), r.code);
        lumclose(d);
    }
}

// Copied into either byte order and back, every tag reads the same; the
// unknown type is refused across orders and kept within one.
TEST_F(CarryAll, CopiesKeepEveryTagInBothByteOrders) {
    carry_all on;
    tiff_file f(false);
    uint32_t strip = f.blob(pattern(64, 1));
    uint32_t thumb = f.blob(pattern(6, 9));
    // The second entry packs two SHORTs into one four-byte field: in little-endian order 04 00 03
    // 00, read as 4 and then 3.
    uint32_t exif = loose_dir(f, {{41729, 7, 1, 0x41}, {42016, 3, 2, 0x00030004}});
    uint32_t sub = loose_dir(f, {{TAG_IMAGE_WIDTH, 4, 1, 3}, {TAG_STRIP_OFFSETS, 4, 1, thumb},
                                 {TAG_STRIP_BYTE_COUNTS, 4, 1, 6}});
    std::vector<ent> page = gray_page(f, strip, 8);
    page.push_back(f.ascii(700, "<x:xmpmeta/>"));
    // Three SHORTs take 6 bytes, too many for the entry's field, so this value is carried from
    // outside the directory.
    page.push_back(f.shorts(339, {2, 2, 2}));
    bytes dbl;
    // The low word goes first because f is little-endian; together the words make the DOUBLE 1.0,
    // 0x3FF0000000000000.
    f.put32(dbl, 0x00000000);
    f.put32(dbl, 0x3FF00000);
    page.push_back({33550, 12, 1, dbl});
    page.push_back(f.lg(TAG_EXIF_IFD, exif));
    page.push_back(f.raw(TAG_SUB_IFDS, 13, 1, sub));
    for (uint16_t t = 0; t < 60; t++) page.push_back(f.lg(uint16_t(60000 + t), t * 1000u));
    f.dir(page);
    const std::string src = dir_.write("src.tif", f.data());
    const tag_list before = tags_of(src);
    // The 60 private LONGs plus tags 700, 339, 33550, EXIF and SubIFD.
    ASSERT_EQ(before.tags.size(), 65u);
    const std::string mm = dir_.file("mm.tif"), back = dir_.file("back.tif"), ii = dir_.file("ii.tif");
    // mm and back turn the values twice, while ii keeps the order throughout. Both little-endian
    // results can therefore be compared with the source byte for byte.
    ASSERT_EQ(copy_page(src, mm, 0x4D4D), 0);
    ASSERT_EQ(copy_page(mm, back, 0x4949), 0);
    ASSERT_EQ(copy_page(src, ii, 0x4949), 0);
    image_info info{};
    tag_list there = tags_of(mm, &info), again = tags_of(back), same = tags_of(ii);
    EXPECT_EQ(info.compression, uint32_t(LUM_COMP_AS_STORED));
    EXPECT_EQ(there.order, 0x4D4D);
    ASSERT_EQ(there.tags.size(), before.tags.size());
    // Turning the two 4-byte halves separately would give 00 00 00 00 3F F0 00 00 instead.
    bytes dbl_mm = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(there.value(33550), dbl_mm) << "a DOUBLE turns as one 8-byte value";
    for (const tag_list *copy : {&again, &same}) {
        ASSERT_EQ(copy->tags.size(), before.tags.size());
        for (size_t i = 0; i < before.tags.size(); i++) {
            SCOPED_TRACE(before.tags[i].tag);
            EXPECT_EQ(copy->tags[i].tag, before.tags[i].tag);
            EXPECT_EQ(copy->tags[i].type, before.tags[i].type);
            EXPECT_EQ(copy->tags[i].count, before.tags[i].count);
            // For the two directory tags this also compares the offsets inside the value, which
            // count from its start and so do not depend on where the copy put the data.
            EXPECT_EQ(copy->value(before.tags[i].tag), before.value(before.tags[i].tag));
        }
    }
    // A field of unknown type: kept within one order, refused across.
    tiff_file g(false);
    uint32_t at = g.blob(pattern(64, 1));
    std::vector<ent> odd = gray_page(g, at);
    odd.push_back(g.raw(50001, 99, 1, 0x01020304));
    g.dir(odd);
    const std::string odd_src = dir_.write("odd.tif", g.data());
    EXPECT_EQ(copy_page(odd_src, dir_.file("odd_ii.tif"), 0x4949), 0);
    EXPECT_EQ(tags_of(dir_.file("odd_ii.tif")).value(50001), tags_of(odd_src).value(50001));
    // Without a known size for type 99 there is no telling which bytes to swap, so the copy fails
    // with a code instead of writing a value that might be wrong.
    EXPECT_EQ(copy_page(odd_src, dir_.file("odd_mm.tif"), 0x4D4D), LUM_E_FIELD_VALUE);
}

// The writer's own entries win, a tag goes in once, structural tags never
// come from a list, and a list is for the one page described next.
TEST_F(CarryAll, ListsMeetTheWritersOwnEntries) {
    carry_all on;
    const std::string path = dir_.file("w.tif");
    int32_t format = LUM_FORMAT_TIFF;
    int d = lumcreat(path.c_str(), &format);
    ASSERT_GT(d, 0);
    entries le(false);
    bytes values;
    // The offset is the buffer's size before the append, so the tag has to be pushed before its
    // bytes are inserted.
    auto add = [&](std::vector<lum_tag> &tags, uint16_t tag, uint16_t type, uint32_t count, const bytes &v) {
        tags.push_back({tag, type, count, uint32_t(values.size()), uint32_t(v.size()), 0});
        values.insert(values.end(), v.begin(), v.end());
    };
    std::vector<lum_tag> tags;
    bytes one;
    le.put32(one, 7);
    // The same tag twice, a structural one, one the writer sets itself, and last a tag with a
    // lower number than the first, to show that the order of the list does not matter.
    add(tags, 50000, 4, 1, one);
    add(tags, 50000, 4, 1, one);
    add(tags, TAG_STRIP_OFFSETS, 4, 1, one);
    add(tags, TAG_SOFTWARE, 2, 4, {'x', 'y', 'z', 0});
    add(tags, 40000, 2, 4, {'x', 'y', 'z', 0});
    // Built only after the last add, since growing either vector could move the data these
    // pointers lead to. 0x4949 agrees with the little-endian bytes that le produced.
    lum_tag_list_data list{0x4949, 0, uint32_t(tags.size()), tags.data(), uint32_t(values.size()), values.data()};
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_TAGS_WRITE, &list), 0);
    image_info info{};
    info.width = 8;
    info.height = 1;
    info.bits_per_sample[0] = 8;
    info.samples_per_pixel = 1;
    info.compression = LUM_COMP_NONE;
    info.image_type = LUM_TYPE_GRAY_BLACK;
    info.strip_count = 1;
    info.rows_per_strip = 1;
    const bytes row = pattern(8, 5);
    // Both pages use the same description and the list is not set again, so any tag on page 2
    // would be left over from page 1.
    for (uint16_t page = 1; page <= 2; page++) {
        ASSERT_EQ(lumputi(d, page, &info, nullptr), 0) << errno;
        ASSERT_EQ(lumwrite(d, row.data(), 8, page, 1), 8);
    }
    ASSERT_EQ(lumclose(d), 0);
    int r = open(lum_test::read_all(path));
    ASSERT_GT(r, 0);
    size_info sizes{};
    ASSERT_EQ(describe(r, 1, info, sizes), 0);
    tag_list first;
    ASSERT_EQ(read_tags(r, first), 0);
    // Five tags went in and two come out, in ascending order: 40000 was added last but is read
    // first.
    ASSERT_EQ(first.tags.size(), 2u);
    EXPECT_EQ(first.tags[0].tag, 40000);
    EXPECT_EQ(first.tags[1].tag, 50000);
    EXPECT_EQ(first.value(50000), one);
    ASSERT_EQ(describe(r, 2, info, sizes), 0);
    tag_list second;
    ASSERT_EQ(read_tags(r, second), 0);
    EXPECT_TRUE(second.tags.empty()) << "the list was for page 1 alone";
    lumclose(r);
}

// Refusals: no option, a list that leaves its buffer, a directories value
// cut short, a stored page without its value, too small a room.
TEST_F(CarryAll, RefusalsLeaveTheWriterAsItWas) {
    const std::string path = dir_.file("r.tif");
    int32_t format = LUM_FORMAT_TIFF;
    uint8_t v[8] = {1, 0, 0, 0, 4, 0, 0, 0};
    lum_tag good{50000, 4, 1, 0, 4, 0};
    lum_tag_list_data list{0x4949, 0, 1, &good, 4, v};
    uint32_t deflate = 8;
    {
        int d = lumcreat(path.c_str(), &format);
        ASSERT_GT(d, 0);
        EXPECT_EQ(lumopts(d, 1, LUM_OPT_TAGS_WRITE, &list), -1);
        EXPECT_EQ(errno, LUM_E_OPTION);
        EXPECT_EQ(lumopts(d, 1, LUM_OPT_TIFF_COMPRESSION, &deflate), -1);
        EXPECT_EQ(errno, LUM_E_OPTION);
        lumclose(d);
        // Removes what the refused attempt may have left, so that the same path can be created
        // afresh with the option on.
        std::remove(path.c_str());
    }
    carry_all on;
    int d = lumcreat(path.c_str(), &format);
    ASSERT_GT(d, 0);
    struct row {
        const char *name;
        lum_tag tag;
        int code;
    } rows[] = {{"past the buffer", {50000, 4, 1, 6, 4, 0}, EINVAL},
                {"bytes against the type", {50000, 4, 2, 0, 4, 0}, LUM_E_FIELD_VALUE},
                {"directories of a plain tag", {50000, 4, 1, 0, 4, LUM_TAG_DIRECTORIES}, EINVAL}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        lum_tag t = r.tag;
        lum_tag_list_data bad{0x4949, 0, 1, &t, 8, v};
        EXPECT_EQ(lumopts(d, 1, LUM_OPT_TAGS_WRITE, &bad), -1);
        EXPECT_EQ(errno, r.code);
    }
    image_info info{};
    info.width = 8;
    info.height = 1;
    info.bits_per_sample[0] = 8;
    info.samples_per_pixel = 1;
    info.compression = LUM_COMP_AS_STORED;
    info.image_type = LUM_TYPE_GRAY_BLACK;
    info.strip_count = 1;
    EXPECT_EQ(lumputi(d, 1, &info, nullptr), -1) << "a stored page needs its TIFF value";
    EXPECT_EQ(errno, LUM_E_UNSUPPORTED_IMAGE);
    // A directories value whose directory lies past its bytes.
    uint8_t far[8] = {100, 0, 0, 0, 1, 0, 0, 0};
    lum_tag exif{TAG_EXIF_IFD, 4, 1, 0, 8, LUM_TAG_DIRECTORIES};
    lum_tag_list_data cut{0x4949, 0, 1, &exif, 8, far};
    // The list is accepted here because the tag and its slice are in order; the directory inside
    // is checked only when lumputi takes the list.
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_TAGS_WRITE, &cut), 0);
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_TIFF_COMPRESSION, &deflate), 0);
    EXPECT_EQ(lumputi(d, 1, &info, nullptr), -1);
    EXPECT_EQ(errno, LUM_E_BYTE_COUNT);
    // Only the list is replaced. The compression value set before the refused lumputi is still in
    // force, as the 8 read back below shows.
    ASSERT_EQ(lumopts(d, 1, LUM_OPT_TAGS_WRITE, &list), 0);
    ASSERT_EQ(lumputi(d, 1, &info, nullptr), 0) << errno;
    const uint8_t data[3] = {1, 2, 3};
    // Three arbitrary bytes will do, since a page carried as stored is written without being
    // decoded. The last argument marks the final strip.
    ASSERT_EQ(lumwrite(d, data, 3, 1, 1), 3);
    ASSERT_EQ(lumclose(d), 0);
    int r = open(lum_test::read_all(path));
    ASSERT_GT(r, 0);
    size_info sizes{};
    ASSERT_EQ(describe(r, 1, info, sizes), 0);
    uint32_t tiff = 0;
    EXPECT_EQ(lumopts(r, 1, LUM_OPT_TIFF_COMPRESSION, &tiff), 0);
    EXPECT_EQ(tiff, 8u);
    lum_tag room[1];
    uint8_t small[2];
    // There is room for the one tag, but 2 bytes for a 4-byte value. The failed call still reports
    // the room needed, so a caller can enlarge its buffers and ask again.
    lum_tag_list_data q{0, 0, 1, room, 2, small};
    EXPECT_EQ(lumopts(r, 1, LUM_OPT_TAGS_READ, &q), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(q.count, 1u);
    EXPECT_EQ(q.buffer_size, 4u);
    lumclose(r);
}

// lumcpypgs reuses its records, tag room and the writer's blocks from page
// to page: pages of more tags, fewer, none, and of several strips or one,
// in two stretches, come out as the page-by-page calls carry them.
TEST_F(CarryAll, CopiedPagesMatchThePageByPageCalls) {
    carry_all on;
    tiff_file f(false);
    struct row {
        uint32_t strips;
        uint16_t tags;  // private LONGs; pages 2 and 5 have a long text too
        const char *name;
    };
    const row rows[] = {
        {1, 3, "page 1"}, {3, 40, nullptr}, {1, 0, "page 3"}, {2, 2, nullptr}, {1, 50, "page 5"}};
    for (uint32_t k = 0; k < 5; k++) {
        const row &r = rows[k];
        // A gap larger than a stretch bridges: pages 4 and 5 make a second.
        if (k == 3) f.blob(pattern(5000, 99));
        std::vector<uint32_t> at, counts;
        for (uint32_t s = 0; s < r.strips; s++) {
            // The seed differs for each strip of each page (0, 16 to 18, 32, 48 and 49, 64), so a
            // strip copied to the wrong place shows up.
            at.push_back(f.blob(pattern(64, uint8_t(16 * k + s))));
            counts.push_back(64);
        }
        const bool one = r.strips == 1;
        std::vector<ent> page = {f.lg(TAG_IMAGE_WIDTH, 16), f.lg(TAG_IMAGE_LENGTH, 4 * r.strips),
                                 f.sh(TAG_BITS_PER_SAMPLE, 8), f.sh(TAG_COMPRESSION, 1),
                                 f.sh(TAG_PHOTOMETRIC, 1), f.lg(TAG_ROWS_PER_STRIP, 4)};
        page.push_back(one ? f.lg(TAG_STRIP_OFFSETS, at[0]) : f.longs(TAG_STRIP_OFFSETS, at));
        page.push_back(one ? f.lg(TAG_STRIP_BYTE_COUNTS, 64) : f.longs(TAG_STRIP_BYTE_COUNTS, counts));
        if (r.name) page.push_back(f.ascii(TAG_PAGE_NAME, r.name));
        // Pages share tag numbers but not values: tag 60000 is 0 on page 1 and 1000 on page 2, so
        // values left from an earlier page are noticed.
        for (uint16_t t = 0; t < r.tags; t++) page.push_back(f.lg(uint16_t(60000 + t), 1000 * k + t));
        // True for k = 1 and k = 4: 300 bytes of 'b' on page 2 and of 'e' on page 5, with pages of
        // little or no tag data in between.
        if (k % 3 == 1) page.push_back(f.ascii(65000, std::string(300, char('a' + k))));
        f.dir(page);
    }
    const std::string src = dir_.write("src.tif", f.data());
    const std::string copied = dir_.file("copied.tif"), by_page = dir_.file("by_page.tif");
    int32_t format = 0, pages = 0;
    int in = lumopen(src.c_str(), 0, &format, &pages);
    ASSERT_GT(in, 0);
    ASSERT_EQ(pages, 5);
    int out = create_file(copied, 0x4949);
    ASSERT_EQ(lumcpypgs(in, 1, 5, out), 0) << errno;
    ASSERT_EQ(lumclose(out), 0);
    out = create_file(by_page, 0x4949);
    for (uint16_t p = 1; p <= 5; p++) {
        // A new record for each page, so nothing can be left over from the page before and this
        // file can serve as the reference.
        described c;
        describe_page(in, p, c);
        uint32_t tiff = 0;
        ASSERT_EQ(lumopts(in, 1, LUM_OPT_TIFF_COMPRESSION, &tiff), 0);
        // c.info still points at the texts in c, which is how the page name reaches the new file.
        // The zero tile layout stands for a page in strips.
        ASSERT_EQ(put_page(in, out, c.info, c.sizes, c.list, tiff, lum_tile_layout_data{}, p), 0) << p;
    }
    ASSERT_EQ(lumclose(out), 0);
    lumclose(in);
    const std::vector<std::string> want = pages_of(by_page), got = pages_of(copied);
    ASSERT_EQ(want.size(), 5u);
    // Compares what the pages contain and not the bytes of the files, so the two ways of copying
    // may lay their output out differently.
    EXPECT_EQ(got, want);
    // The source's own view agrees, so the comparison is not of two empty
    // lists: page 2 has its 40 tags and text, page 3 none.
    EXPECT_EQ(want, pages_of(src));
}

}  // namespace
}  // namespace tiff_test
