// The C++ interface (lum.hpp) as a caller uses it: pages written and read
// back in every writable format, failures that leave no descriptor behind,
// move-only files, page values that outlive their file, page management.
// The library's own headers are included too: the two namespaces meet here.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "block/block_files.h"
#include "frame/frame_fixture.h"
#include "tiff/write_helpers.h"
#include "lum.hpp"

namespace {

using lum_test::FrameTest;
using lum_test::slots_in_use;
using byte_vector = std::vector<std::byte>;

static_assert(!std::is_copy_constructible_v<lumpp::file>);
static_assert(!std::is_copy_assignable_v<lumpp::file>);
static_assert(std::is_nothrow_move_constructible_v<lumpp::file>);
static_assert(std::input_iterator<lumpp::page_range::iterator>);

class LumHpp : public FrameTest {};

constexpr uint32_t W = 16, H = 6;

// n bytes that tell page and position apart.
byte_vector page_bytes(uint32_t page, size_t n) {
    byte_vector b(n);
    for (size_t i = 0; i < n; i++) b[i] = std::byte(uint8_t(page * 37 + i * 3 + (i >> 8)));
    return b;
}

// Each format's description of a W x H page: 8-bit grey, or for the block
// format a G4 page, whose data it keeps as given.
image_info page_info(lumpp::format f) {
    if (f == lumpp::format::block) return blk_test::g4_info(W, H);
    return write_test::gray_page{W, H}.info();
}

// A grey palette in the layout of the format's writer.
byte_vector grey_palette(lumpp::format f) {
    byte_vector p;
    for (unsigned i = 0; i < 256; i++) {
        p.insert(p.end(), 3, std::byte(uint8_t(i)));
        if (f == lumpp::format::bmp) p.push_back(std::byte{0});
    }
    return p;
}

// The page's rows from its stored data: PCX and DCX store the run-length
// codes their writer makes of the rows it is given (and, after them, the
// palette up to the end of the file); the other formats store the bytes as
// given.
byte_vector as_given(lumpp::format f, const byte_vector &stored) {
    if (f != lumpp::format::pcx && f != lumpp::format::dcx) return stored;
    byte_vector rows;
    for (size_t i = 0; i < stored.size() && rows.size() < size_t(W) * H; i++) {
        const auto b = uint8_t(stored[i]);
        if (b < 0xC0) rows.push_back(stored[i]);
        else if (++i < stored.size()) rows.insert(rows.end(), b & 0x3F, stored[i]);
    }
    return rows;
}

struct format_case {
    lumpp::format format;
    const char *name;
    uint16_t pages;
};

TEST_F(LumHpp, PagesComeBackExactlyInEveryWritableFormat) {
    const format_case cases[] = {
        {lumpp::format::tiff, "t.tif", 3}, {lumpp::format::block, "b.blk", 3},
        {lumpp::format::pcx, "p.pcx", 1},  {lumpp::format::dcx, "d.dcx", 3},
        {lumpp::format::bmp, "m.bmp", 1},
    };
    for (const format_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.file(c.name);
        byte_vector palette = grey_palette(c.format);
        {
            lumpp::file out = lumpp::file::create(path, c.format);
            for (uint16_t n = 1; n <= c.pages; n++) {
                image_info info = page_info(c.format);
                if (c.format == lumpp::format::pcx || c.format == lumpp::format::bmp ||
                    c.format == lumpp::format::dcx) {
                    info.image_type = LUM_TYPE_PALETTE;
                    info.colour.palette.colormap_buf = reinterpret_cast<uint16_t *>(palette.data());
                    info.colour.palette.colormap_bytes = uint32_t(palette.size());
                }
                out.write_page(n, info, page_bytes(n, size_t(W) * H));
            }
            out.close();
        }
        lumpp::file in = lumpp::file::open(path);
        EXPECT_EQ(in.file_format(), c.format);
        ASSERT_EQ(in.page_count(), c.pages);
        uint16_t seen = 0;
        for (const lumpp::page &p : in.pages()) {
            seen++;
            EXPECT_EQ(p.number, seen);
            EXPECT_EQ(p.info.width, W);
            EXPECT_EQ(p.info.height, H);
            EXPECT_EQ(p.file_format(), c.format);
            // The loop's page is the current one: read it through the span call.
            byte_vector data(p.stored_bytes);
            EXPECT_EQ(in.read_page(p.number, data), data.size());
            EXPECT_EQ(as_given(c.format, data), page_bytes(seen, size_t(W) * H)) << "page " << seen;
        }
        EXPECT_EQ(seen, c.pages);
        EXPECT_EQ(as_given(c.format, in.read_page(1)), page_bytes(1, size_t(W) * H)) << "a page read again";
    }
}

TEST_F(LumHpp, TiffPagesOfSeveralStripsKeepTheirStripsAndTexts) {
    const std::string path = dir_.file("strips.tif");
    const uint32_t rows = 2, strips = H / rows;
    {
        lumpp::file out = lumpp::file::create(path, lumpp::format::tiff);
        out.set_byte_order(0x4D4D);
        for (uint16_t n = 1; n <= 2; n++) {
            lumpp::page p;
            p.info = page_info(lumpp::format::tiff);
            p.info.strip_count = strips;
            p.info.rows_per_strip = rows;
            p.texts[LUM_TEXT_PAGE_NAME] = "page " + std::to_string(n);
            std::vector<byte_vector> pieces;
            for (uint32_t s = 0; s < strips; s++) pieces.push_back(page_bytes(n * 10 + s, size_t(W) * rows));
            out.write_strips(n, p, {pieces.begin(), pieces.end()});
        }
        // One more page in one strip after the multi-strip ones.
        out.write_page(3, page_info(lumpp::format::tiff), page_bytes(3, size_t(W) * H));
        out.close();
    }
    lumpp::file in = lumpp::file::open(path);
    ASSERT_EQ(in.page_count(), 3u);
    for (uint16_t n = 1; n <= 2; n++) {
        SCOPED_TRACE(n);
        lumpp::page p = in.describe(n, lumpp::fetch::texts);
        EXPECT_EQ(p.texts[LUM_TEXT_PAGE_NAME], "page " + std::to_string(n));
        ASSERT_EQ(p.strip_sizes.size(), strips);
        std::vector<byte_vector> got = in.read_strips(n);
        ASSERT_EQ(got.size(), strips);
        byte_vector whole;
        for (uint32_t s = 0; s < strips; s++) {
            EXPECT_EQ(got[s], page_bytes(n * 10 + s, size_t(W) * rows)) << "strip " << s;
            whole.insert(whole.end(), got[s].begin(), got[s].end());
        }
        // Strip-read mode ended with the call: whole pages read again.
        EXPECT_EQ(in.read_page(n), whole);
        byte_vector last(got.back().size());
        EXPECT_EQ(in.read_strip(uint16_t(strips), last), last.size());
        EXPECT_EQ(last, got.back());
    }
    EXPECT_EQ(in.read_strips(3), std::vector<byte_vector>{page_bytes(3, size_t(W) * H)});
    // The caller's own strip-read mode: whole pages still come whole, and the
    // mode stays for the caller's reads of single strips.
    in.set_strip_read(true);
    EXPECT_EQ(in.read_page(3), page_bytes(3, size_t(W) * H));
    in.describe(2);
    byte_vector strip(size_t(W) * rows);
    EXPECT_EQ(in.read(2, strip).got, strip.size());
    EXPECT_EQ(strip, page_bytes(2 * 10 + 1, size_t(W) * rows));
}

TEST_F(LumHpp, RawDataIsWrittenAndReadAtAnyPosition) {
    const std::string path = dir_.file("data.bin");
    {
        lumpp::file out = lumpp::file::create(path, lumpp::format::raw);
        out.write(0, page_bytes(1, 300), true);
        out.write(0, page_bytes(2, 5), true);
        out.close();
    }
    lumpp::file in = lumpp::file::open(path);
    EXPECT_EQ(in.file_format(), lumpp::format::raw);
    EXPECT_EQ(in.page_count(), 0u);
    byte_vector back(5);
    lumpp::read_result r = in.read(0, back, 300);
    EXPECT_EQ(r.got, 5u);
    EXPECT_EQ(r.remaining, 0);
    EXPECT_EQ(back, page_bytes(2, 5));
    try {
        in.describe(1);
        ADD_FAILURE() << "raw data has no page to describe";
    } catch (const lumpp::error &e) {
        EXPECT_EQ(e.code(), LUM_E_RAW_PAGE_INFO);
    }
}

// A batch over many files that fail to open never fills the table: each
// failure's error descriptor is fetched and freed.
TEST_F(LumHpp, FailuresLeaveNoDescriptorBehind) {
    const std::string missing = dir_.file("missing.tif");
    const std::string existing = dir_.write("there.bin", {1, 2, 3});
    for (int i = 0; i < 100; i++) {
        try {
            lumpp::file f = i % 2 ? lumpp::file::open(missing)
                                  : lumpp::file::create(existing, lumpp::format::tiff);
            ADD_FAILURE() << "opened " << i;
        } catch (const lumpp::error &e) {
            ASSERT_EQ(e.code(), i % 2 ? ENOENT : EEXIST) << i;
        }
    }
    EXPECT_EQ(slots_in_use(), slots_before_);
    lumpp::file ok = lumpp::file::open(existing);  // the table still has room
    EXPECT_TRUE(ok.is_open());
}

TEST_F(LumHpp, ErrorsCarryCodeNameAndText) {
    struct row {
        int code;
        const char *name;
    } rows[] = {
        {LUM_E_PAGE_RANGE, "LUM_E_PAGE_RANGE"}, {EINVAL, "EINVAL"},   {ENFILE, "ENFILE"},
        {ENOENT, "ENOENT"},                     {EISDIR, "EISDIR"},   {LUM_E_NONE, "LUM_E_NONE"},
        {12345, ""},
    };
    for (const row &r : rows) EXPECT_STREQ(lumpp::error_name(r.code), r.name) << r.code;

    lumpp::file tiff = lumpp::file::create(dir_.file("one.tif"), lumpp::format::tiff);
    tiff.write_page(1, page_info(lumpp::format::tiff), page_bytes(1, size_t(W) * H));
    tiff.close();
    lumpp::file in = lumpp::file::open(dir_.file("one.tif"));
    try {
        in.describe(2);
        ADD_FAILURE() << "page 2 of 1";
    } catch (const lumpp::error &e) {
        EXPECT_EQ(e.code(), LUM_E_PAGE_RANGE);
        EXPECT_STREQ(e.name(), "LUM_E_PAGE_RANGE");
        EXPECT_STREQ(e.text(), lum_error_text(LUM_E_PAGE_RANGE));
        const std::string what = e.what();
        EXPECT_NE(what.find("lumgeti"), std::string::npos) << what;
        EXPECT_NE(what.find("LUM_E_PAGE_RANGE"), std::string::npos) << what;
        EXPECT_NE(what.find(e.text()), std::string::npos) << what;
    }
    // The descriptor goes on after a refusal.
    EXPECT_EQ(in.read_page(1), page_bytes(1, size_t(W) * H));
    EXPECT_EQ(in.last_error(), LUM_E_PAGE_RANGE) << "the last failure stays on record";
}

TEST_F(LumHpp, MovedFromFilesCloseNothing) {
    const std::string path = dir_.write("raw.bin", {1, 2, 0});
    lumpp::file a = lumpp::file::open(path);
    const int d = a.descriptor();
    lumpp::file b = std::move(a);
    EXPECT_FALSE(a.is_open());
    EXPECT_EQ(b.descriptor(), d);
    a.close();  // nothing to close
    { lumpp::file c = std::move(a); }
    byte_vector back(3);
    EXPECT_EQ(b.read(0, back).got, 3u) << "the descriptor survived both moved-from objects";
    // Assigning over an open file closes it first.
    const int before = slots_in_use();
    b = lumpp::file::open(path);
    EXPECT_EQ(slots_in_use(), before);
    b = std::move(b);
    EXPECT_TRUE(b.is_open());
    b.close();
    EXPECT_EQ(slots_in_use(), before - 1);
}

std::string sample(const char *name) { return std::string(LUM_SOURCE_DIR) + "/samples/" + name; }

// Tables, texts and JPEG headers are copies: they outlive the file, and a
// page put into another file carries them along.
TEST_F(LumHpp, PageValuesOutliveTheirFile) {
    lumpp::page palette, jpeg;
    {
        lumpp::file in = lumpp::file::open(sample("gray-palette-packbits-be.tif"));
        palette = in.describe(2, lumpp::fetch::all);
        jpeg = lumpp::file::open(sample("ycbcr-ojpeg.tif")).describe(1, lumpp::fetch::all);
        in.describe(1, lumpp::fetch::all);  // the library moves on to another page
    }
    ASSERT_EQ(palette.info.image_type, uint32_t(LUM_TYPE_PALETTE));
    std::vector<uint16_t> map = lumpp::values_of<uint16_t>(palette.tables.colormap);
    ASSERT_EQ(map.size(), 3u * 256);
    EXPECT_EQ(palette.info.colour.palette.colormap_buf, nullptr) << "no pointer in the value";
    ASSERT_EQ(jpeg.info.compression, uint32_t(LUM_COMP_JPEG));
    ASSERT_TRUE(jpeg.jpeg.has_value());
    EXPECT_EQ(jpeg.info.compression_param.jpeg, nullptr);

    // The palette page into a new file with its table, its data as stored.
    byte_vector data;
    {
        lumpp::file in = lumpp::file::open(sample("gray-palette-packbits-be.tif"));
        data = in.read_page(2);
    }
    const std::string copy = dir_.file("copy.tif");
    lumpp::file out = lumpp::file::create(copy, lumpp::format::tiff);
    out.set_byte_order(0x4D4D);
    lumpp::page p = palette;
    p.texts[LUM_TEXT_PAGE_NAME] = "copied";
    out.write_page(1, p, data);
    out.close();
    lumpp::page back = lumpp::file::open(copy).describe(1, lumpp::fetch::all);
    EXPECT_EQ(lumpp::values_of<uint16_t>(back.tables.colormap), map);
    EXPECT_EQ(back.texts[LUM_TEXT_PAGE_NAME], "copied");
    EXPECT_EQ(back.info.compression, palette.info.compression);
}

// The options a writer and a reader of TIFF pages use: private streams, a
// reduced image of a page, the strip byte counts as stored.
TEST_F(LumHpp, OptionsReachTheirCodes) {
    const std::string path = dir_.file("aux.tif");
    const std::string one = "stream one", two = "2";
    {
        lumpp::file out = lumpp::file::create(path, lumpp::format::tiff);
        out.put(1, page_info(lumpp::format::tiff));
        out.append_stream(lumpp::aux_stream::first, std::as_bytes(std::span(one)));
        out.append_stream(lumpp::aux_stream::second, std::as_bytes(std::span(two)));
        out.write(1, page_bytes(1, size_t(W) * H), true);
        image_info reduced = write_test::gray_page{W / 2, H / 2}.info();
        reduced.subfile_type = 1;
        out.write_page(1, reduced, page_bytes(9, size_t(W / 2) * (H / 2)));
        out.close();
    }
    lumpp::file in = lumpp::file::open(path);
    in.describe(1);
    byte_vector got(32);
    got.resize(in.read_stream(lumpp::aux_stream::first, 0, got));
    EXPECT_EQ(got, std::vector<std::byte>(std::as_bytes(std::span(one)).begin(), std::as_bytes(std::span(one)).end()));
    EXPECT_EQ(in.query_stream(lumpp::aux_stream::second).count, two.size());
    // The reduced image counts as a page of its own.
    EXPECT_EQ(in.page_count(), 2u);
    EXPECT_EQ(in.describe(2).info.width, W / 2);
    EXPECT_EQ(in.read_page(1), page_bytes(1, size_t(W) * H));

    // A file of one reduced image: found when asked for by its kind.
    const std::string reduced_only = dir_.file("reduced.tif");
    {
        lumpp::file out = lumpp::file::create(reduced_only, lumpp::format::tiff);
        image_info reduced = page_info(lumpp::format::tiff);
        reduced.subfile_type = 1;
        out.write_page(1, reduced, page_bytes(5, size_t(W) * H));
        out.close();
    }
    lumpp::file r = lumpp::file::open(reduced_only);
    EXPECT_EQ(r.describe(1, lumpp::fetch::none, 1).info.subfile_type, 1u);
    try {
        r.describe(1);
        ADD_FAILURE() << "a full image found";
    } catch (const lumpp::error &e) {
        EXPECT_EQ(e.code(), LUM_E_NO_SUBFILE);
    }

    lumpp::file g4 = lumpp::file::open(sample("bilevel-g4-3pages.tif"));
    const lumpp::page third = g4.describe(3);
    const uint16_t width = g4.strip_count_width();
    EXPECT_TRUE(width == 2 || width == 4) << width;
    EXPECT_EQ(g4.strip_byte_counts(5), (std::vector<uint32_t>{5, 5, 58, 5, 4}));
    EXPECT_EQ(g4.strip_byte_counts(7), (std::vector<uint32_t>{5, 5, 58, 5, 4, 0, 0}))
        << "never more counts than the page has";
    EXPECT_EQ(third.strip_sizes, g4.strip_byte_counts(5));
}

// Pages copied file to file into a new BigTIFF, carrying everything; the
// kind is chosen before the first page only.
TEST_F(LumHpp, PagesAreCopiedIntoBigTiff) {
    const std::string path = dir_.file("big.tif");
    lumpp::file src = lumpp::file::open(sample("bilevel-g4-3pages.tif"));
    src.set_carry_all(true);
    {
        lumpp::file out = lumpp::file::create(path, lumpp::format::tiff);
        out.set_carry_all(true);
        out.set_durable(true);
        out.set_bigtiff(true);
        out.copy_pages_from(src, 2, 3);
        try {
            out.set_bigtiff(false);
            ADD_FAILURE() << "the kind changed after a page";
        } catch (const lumpp::error &e) {
            EXPECT_EQ(e.code(), EACCES);
        }
        out.close();
    }
    lumpp::file in = lumpp::file::open(path);
    EXPECT_TRUE(in.bigtiff());
    EXPECT_FALSE(src.bigtiff());
    ASSERT_EQ(in.page_count(), 2u);
    for (uint16_t n = 1; n <= 2; n++) EXPECT_EQ(in.read_strips(n), src.read_strips(uint16_t(n + 1)));
}

// Four pages whose data tell them apart; the order of their data in a file.
std::vector<uint32_t> order_of(const std::string &path) {
    std::vector<uint32_t> order;
    lumpp::file in = lumpp::file::open(path);
    for (uint16_t n = 1; n <= in.page_count(); n++) {
        byte_vector d = in.read_page(n);
        uint32_t id = 0;
        while (id < 10 && d != page_bytes(id, size_t(W) * H)) id++;
        order.push_back(id);
    }
    return order;
}

TEST_F(LumHpp, PagesAreMovedReorderedIndexedDeletedAndExtracted) {
    const std::string path = dir_.file("pages.tif");
    {
        lumpp::file out = lumpp::file::create(path, lumpp::format::tiff);
        for (uint16_t n = 1; n <= 4; n++)
            out.write_page(n, page_info(lumpp::format::tiff), page_bytes(n, size_t(W) * H));
        out.close();
    }
    auto edit = [&](auto request) {
        lumpp::file f = lumpp::file::open_update(path);
        request(f);
        f.close();
        return order_of(path);
    };
    EXPECT_EQ(edit([](lumpp::file &f) { f.move_page(1, 3); }), (std::vector<uint32_t>{3, 1, 2, 4}));
    EXPECT_EQ(edit([](lumpp::file &f) { f.interleave(1, 4); }), (std::vector<uint32_t>{3, 4, 1, 2}));
    const lumpp::page_move swap[] = {{0, 1}, {1, 0}};
    EXPECT_EQ(edit([&](lumpp::file &f) { f.reorder(swap); }), (std::vector<uint32_t>{4, 3, 1, 2}));
    const auto size = std::filesystem::file_size(path);
    EXPECT_EQ(edit([](lumpp::file &f) { f.write_page_index(); }), (std::vector<uint32_t>{4, 3, 1, 2}));
    EXPECT_EQ(std::filesystem::file_size(path), size) << "reordered files have an index already";

    const std::string one = dir_.file("one.tif");
    lumpp::extract_page(path, one, 2);
    EXPECT_EQ(order_of(one), (std::vector<uint32_t>{3}));
    lumpp::delete_pages(path, 2, 3);
    EXPECT_EQ(order_of(path), (std::vector<uint32_t>{4, 2}));
    try {
        lumpp::delete_pages(path, 3, 3);
        ADD_FAILURE() << "page 3 of 2 deleted";
    } catch (const lumpp::error &e) {
        EXPECT_EQ(e.code(), LUM_E_PAGE_NUMBER);
    }
    EXPECT_FALSE(lumpp::is_awd_file(path));
}

}  // namespace

// The release calls arrive with the version macros in lum.h; until then
// there is nothing to link against.
#ifdef LUM_VERSION_MAJOR
namespace {

TEST_F(LumHpp, VersionAndTableSize) {
    EXPECT_EQ(lumpp::version(),
              uint32_t(LUM_VERSION_MAJOR * 10000 + LUM_VERSION_MINOR * 100 + LUM_VERSION_PATCH));
    lumpp::file f = lumpp::file::open(dir_.write("raw.bin", {1, 2, 0}));
    try {
        lumpp::set_table_size(64);
        ADD_FAILURE() << "the table was resized under an open descriptor";
    } catch (const lumpp::error &e) {
        EXPECT_EQ(e.code(), EBUSY);
    }
}

}  // namespace
#endif
