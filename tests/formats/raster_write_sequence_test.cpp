// The PCX, BMP and DCX writers' call order, walked through the exported
// calls: each stage reached by a real sequence, each call not legal there
// refused with its code and the file then unchanged; the writer goes on, and
// the file holds every page completed before and after, as the library and
// the decoders read it.
#include <gtest/gtest.h>

#include <functional>

#include "formats/raster_files.h"
#include "platform/io.h"

namespace raster_test {
namespace {

constexpr uint32_t W = 24, H = 6;
constexpr int UPDATE = LUM_OPEN_READWRITE | LUM_OPEN_UPDATE;

// 8-bit grey pages whose pixels tell the page apart.
uint8_t pixel(uint32_t id, uint32_t x, uint32_t y) { return uint8_t(x * 9 + y * 31 + id * 50); }

rgb_image expected(uint32_t id) {
    rgb_image out{W, H, {}};
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) out.rgb.insert(out.rgb.end(), 3, pixel(id, x, y));
    return out;
}

// Rows first to first + n - 1 as the writer's caller lays them out: PCX top
// down, BMP bottom-up inside the call (rows of W bytes suit both).
bytes rows_of(int32_t format, uint32_t id, uint32_t first, uint32_t n) {
    bytes b(size_t(n) * W);
    for (uint32_t r = 0; r < n; r++) {
        const uint32_t y = format == LUM_FORMAT_BMP ? first + n - 1 - r : first + r;
        for (uint32_t x = 0; x < W; x++) b[size_t(r) * W + x] = pixel(id, x, y);
    }
    return b;
}

bytes grey_palette(int32_t format) {
    bytes p;
    for (uint32_t i = 0; i < 256; i++) {
        p.insert(p.end(), 3, uint8_t(i));
        if (format == LUM_FORMAT_BMP) p.push_back(0);
    }
    return p;
}

// What a sequence leaves: the descriptor and the pages on record, by id.
struct reached {
    int d = -1;
    std::vector<uint32_t> pages;
};

// lumputi and the page's rows in calls of 2 and 4, the last flagged.
int32_t put_page(int d, int32_t format, uint16_t number, uint32_t id) {
    bytes palette = grey_palette(format);
    image_info info{};
    info.width = W;
    info.height = H;
    info.samples_per_pixel = 1;
    info.bits_per_sample[0] = 8;
    info.image_type = LUM_TYPE_PALETTE;
    info.colour.palette.colormap_buf = reinterpret_cast<uint16_t *>(palette.data());
    info.colour.palette.colormap_bytes = uint32_t(palette.size());
    if (lumputi(d, number, &info, nullptr) != 0) return -1;
    const bytes a = rows_of(format, id, 0, 2), b = rows_of(format, id, 2, 4);
    if (lumwrite(d, a.data(), uint32_t(a.size()), number, 0) <= 0) return -1;
    return lumwrite(d, b.data(), uint32_t(b.size()), number, 1);
}

reached created(const std::string &path, int32_t format) {
    return {lumcreat(path.c_str(), &format), {}};
}

reached whole(const std::string &path, int32_t format) {
    reached r = created(path, format);
    EXPECT_GT(put_page(r.d, format, 1, 1), 0) << errno;
    r.pages = {1};
    return r;
}

// A file of pages written and closed, opened again for update.
reached reopened(const std::string &path, int32_t format) {
    reached r = created(path, format);
    const uint32_t pages = format == LUM_FORMAT_DCX ? 2 : 1;
    for (uint32_t k = 1; k <= pages; k++) EXPECT_GT(put_page(r.d, format, uint16_t(k), k + 2), 0) << errno;
    EXPECT_EQ(lumclose(r.d), 0);
    r.d = lumopen(path.c_str(), UPDATE, nullptr, nullptr);
    for (uint32_t k = 1; k <= pages; k++) r.pages.push_back(k + 2);
    return r;
}

// Page 2's first rows fail in the file: the page is cut away.
reached cut_away(const std::string &path, int32_t format) {
    reached r = whole(path, format);
    lum::io_fail_nth(lum::IO_FAULT_WRITE, 2, EIO);
    errno = 0;
    EXPECT_EQ(put_page(r.d, format, 2, 2), -1);
    EXPECT_EQ(errno, EIO);
    lum::io_fail_nth(0, 0, 0);
    return r;
}

struct refusal {
    const char *call;
    int code;
};

struct sequence {
    const char *stage;
    int32_t format;
    std::function<reached(const std::string &, int32_t)> reach;
    std::vector<refusal> refused;
    bool goes_on;  // one more page is put after the refusal
};

int32_t make_call(const char *call, int d, int32_t format, uint16_t next) {
    const std::string c = call;
    const bytes rows = rows_of(format, 9, 0, 2);
    if (c == "lumwrite") return lumwrite(d, rows.data(), uint32_t(rows.size()), next, 0);
    if (c == "lumwrite last") return lumwrite(d, rows.data(), uint32_t(rows.size()), next, 1);
    if (c == "a row past the last") return lumwrite(d, rows.data(), W, next, 1);
    // A one-image file has no place for it: it would replace the first.
    if (c == "a second page") return put_page(d, format, 2, 9);
    ADD_FAILURE() << "no call " << c;
    return 0;
}

const std::vector<refusal> no_headers = {{"lumwrite", LUM_E_PAGE_STATE}, {"lumwrite last", LUM_E_PAGE_STATE}};

const sequence kSequences[] = {
    {"PCX created", LUM_FORMAT_PCX, created, no_headers, true},
    {"PCX reopened for update", LUM_FORMAT_PCX, reopened, no_headers, false},
    {"BMP created", LUM_FORMAT_BMP, created, no_headers, true},
    {"BMP reopened for update", LUM_FORMAT_BMP, reopened, no_headers, false},
    {"PCX every row in", LUM_FORMAT_PCX, whole, {{"a second page", LUM_E_PAGE_RANGE}}, false},
    {"BMP every row in", LUM_FORMAT_BMP, whole,
     {{"a row past the last", LUM_E_BYTE_COUNT}, {"a second page", LUM_E_PAGE_RANGE}}, false},
    {"DCX created", LUM_FORMAT_DCX, created, no_headers, true},
    {"DCX reopened for update", LUM_FORMAT_DCX, reopened, no_headers, true},
    {"DCX page listed", LUM_FORMAT_DCX, whole, no_headers, true},
    {"DCX page cut away", LUM_FORMAT_DCX, cut_away, no_headers, true},
};

class RasterWriteSequence : public RasterTest {
protected:
    void TearDown() override {
        lum::io_fail_nth(0, 0, 0);
        RasterTest::TearDown();
    }

    void expect_pages(const std::string &path, int32_t format, const std::vector<uint32_t> &ids) {
        int32_t got_format = 0, pages = 0;
        int d = lumopen(path.c_str(), 0, &got_format, &pages);
        ASSERT_GT(d, 0) << errno;
        EXPECT_EQ(got_format, format);
        ASSERT_EQ(pages, int32_t(ids.size()));
        for (int32_t p = 1; p <= pages; p++) {
            image_info info{};
            size_info sizes{};
            ASSERT_EQ(lumgeti(d, uint16_t(p), &info, &sizes), 0) << "page " << p;
            EXPECT_EQ(info.width, W);
            EXPECT_EQ(info.height, H);
            EXPECT_GT(read_stored(d, uint16_t(p), sizes.stored_bytes).size(), 0u);
        }
        EXPECT_EQ(lumclose(d), 0);
        // Pillow takes a DCX page's palette from the end of the file, so it
        // reads the single-image files only.
        std::vector<decoder> decoders = {decoder::imagemagick};
        if (format != LUM_FORMAT_DCX) decoders.push_back(decoder::pillow);
        for (decoder dec : decoders)
            for (size_t k = 0; k < ids.size(); k++) {
                SCOPED_TRACE(std::string(decoder_name(dec)) + " page " + std::to_string(k + 1));
                rgb_image got;
                const std::string failure = decode(dec, dir_.path(), path, uint32_t(k), &got);
                ASSERT_TRUE(failure.empty()) << failure;
                const rgb_image want = expected(ids[k]);
                EXPECT_EQ(got.width, want.width);
                EXPECT_EQ(got.height, want.height);
                EXPECT_TRUE(got.rgb == want.rgb);
            }
    }
};

TEST_F(RasterWriteSequence, IllegalCallsChangeNothingAndTheWriterGoesOn) {
    REQUIRE_TOOL("/usr/bin/convert");
    REQUIRE_TOOL("pillow");
    int n = 0;
    for (const sequence &s : kSequences) {
        for (const refusal &c : s.refused) {
            SCOPED_TRACE(std::string(s.stage) + ": " + c.call);
            const char *ext = s.format == LUM_FORMAT_PCX ? ".pcx" : s.format == LUM_FORMAT_BMP ? ".bmp" : ".dcx";
            const std::string path = dir_.file("seq" + std::to_string(n++) + ext);
            reached r = s.reach(path, s.format);
            ASSERT_GT(r.d, 0);
            const uint16_t next = s.format == LUM_FORMAT_DCX ? uint16_t(r.pages.size() + 1) : 1;
            const bytes before = lum_test::read_all(path);
            errno = 0;
            EXPECT_EQ(make_call(c.call, r.d, s.format, next), -1);
            EXPECT_EQ(errno, c.code);
            EXPECT_TRUE(lum_test::read_all(path) == before) << "the refused call wrote";
            if (s.goes_on) {
                const uint32_t id = 5 + uint32_t(r.pages.size());
                EXPECT_GT(put_page(r.d, s.format, next, id), 0) << errno;
                if (s.format == LUM_FORMAT_DCX) r.pages.push_back(id);
                else r.pages = {id};
            }
            ASSERT_EQ(lumclose(r.d), 0) << errno;
            expect_pages(path, s.format, r.pages);
        }
    }
}

}  // namespace
}  // namespace raster_test
