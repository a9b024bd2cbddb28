// PCX images written as stored (compression LUM_COMP_PASSTHROUGH): into new
// PCX and DCX files and onto a DCX file opened for update, byte for byte,
// each DCX page entered in the table only once it is whole; and DCX pages
// deleted by lumdelpgs, the kept pages copied as they lie.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "formats/raster_files.h"
#include "platform/io.h"

namespace raster_test {
namespace {

uint32_t le32(const bytes &b, size_t at) {
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}

// A DCX file as the pages make it: magic, table, then each image in turn.
bytes dcx_of(const std::vector<bytes> &images) {
    bytes f(4100, 0);
    f[0] = 0xB1, f[1] = 0x68, f[2] = 0xDE, f[3] = 0x3A;
    uint32_t at = 4100;
    for (size_t k = 0; k < images.size(); k++) {
        for (int i = 0; i < 4; i++) f[4 + 4 * k + i] = uint8_t(at >> (8 * i));
        f.insert(f.end(), images[k].begin(), images[k].end());
        at += uint32_t(images[k].size());
    }
    return f;
}

class StoredPcx : public RasterTest {
protected:
    std::vector<bytes> images_ = {pcx_image(0, 37, 5), pcx_image(1, 300, 90), pcx_image(2, 1, 1)};

    // Puts a stored page and writes it in pieces of the given sizes (the
    // piece that ends the image carries the last flag); the failing call's
    // code, or 0.
    static int put_stored(int d, uint16_t page, const bytes &image, const std::vector<uint32_t> &pieces) {
        image_info info{};
        info.compression = LUM_COMP_PASSTHROUGH;
        errno = 0;
        if (lumputi(d, page, &info, nullptr) != 0) return errno;
        uint32_t at = 0;
        for (size_t k = 0; k < pieces.size(); k++) {
            const bool last = at + pieces[k] == image.size();
            errno = 0;
            if (lumwrite(d, image.data() + at, pieces[k], page, last) != int32_t(pieces[k])) return errno;
            at += pieces[k];
        }
        return 0;
    }
    static int put_stored(int d, uint16_t page, const bytes &image) {
        return put_stored(d, page, image, {uint32_t(image.size())});
    }

    // Every page's stored data, as the DCX reader hands it out.
    static std::vector<bytes> stored(const std::string &path) {
        int32_t pages = 0;
        int d = lumopen(path.c_str(), 0, nullptr, &pages);
        EXPECT_GT(d, 0);
        std::vector<bytes> out;
        for (int32_t p = 1; p <= pages; p++) {
            image_info info{};
            size_info sizes{};
            EXPECT_EQ(lumgeti(d, uint16_t(p), &info, &sizes), 0);
            out.push_back(read_stored(d, uint16_t(p), sizes.stored_bytes));
        }
        EXPECT_EQ(lumclose(d), 0);
        return out;
    }
};

TEST_F(StoredPcx, DcxPagesGoInAsTheyLieAndAreListedWhenWhole) {
    const std::string path = dir_.file("s.dcx");
    int32_t format = LUM_FORMAT_DCX;
    int d = lumcreat(path.c_str(), &format);
    ASSERT_GT(d, 0);
    ASSERT_EQ(put_stored(d, 1, images_[0]), 0);
    // A page in pieces (the first holding the header alone) is not in the
    // table until its last piece is in.
    const bytes &two = images_[1];
    ASSERT_EQ(put_stored(d, 2, two, {128, 5000}), 0);
    EXPECT_EQ(le32(lum_test::read_all(path), 8), 0u);
    int32_t remaining = uint32_t(two.size()) - 5128;
    ASSERT_EQ(lumwrite(d, two.data() + 5128, uint32_t(remaining), 2, 1), remaining);
    EXPECT_EQ(le32(lum_test::read_all(path), 8), 4100u + images_[0].size());
    ASSERT_EQ(lumclose(d), 0);
    EXPECT_EQ(lum_test::read_all(path), dcx_of({images_[0], images_[1]}));

    // Opened for update, the file takes a page after its last one.
    d = lumopen(path.c_str(), LUM_OPEN_UPDATE | LUM_OPEN_READWRITE, nullptr, nullptr);
    ASSERT_GT(d, 0);
    EXPECT_EQ(put_stored(d, 4, images_[2]), LUM_E_PAGE_NUMBER);
    ASSERT_EQ(put_stored(d, 3, images_[2]), 0);
    ASSERT_EQ(lumclose(d), 0);
    EXPECT_EQ(lum_test::read_all(path), dcx_of(images_));
    const std::vector<bytes> pages = stored(path);
    ASSERT_EQ(pages.size(), 3u);
    for (size_t k = 0; k < 3; k++) EXPECT_EQ(pages[k], bytes(images_[k].begin() + 128, images_[k].end())) << k;
}

TEST_F(StoredPcx, PcxFileIsTheImageItself) {
    const std::string path = dir_.file("s.pcx");
    int32_t format = LUM_FORMAT_PCX;
    int d = lumcreat(path.c_str(), &format);
    ASSERT_GT(d, 0);
    ASSERT_EQ(put_stored(d, 1, images_[1], {200, uint32_t(images_[1].size()) - 200}), 0);
    EXPECT_EQ(lum_test::read_all(path), images_[1]);
    // An image put again replaces it, the file cut to its end.
    ASSERT_EQ(put_stored(d, 1, images_[0]), 0);
    ASSERT_EQ(lumclose(d), 0);
    EXPECT_EQ(lum_test::read_all(path), images_[0]);
}

// A stored page's first write must hold a PCX header: refused otherwise,
// with nothing written; a page whose header never came is not listed.
TEST_F(StoredPcx, FirstWriteMustHoldAPcxHeader) {
    const std::string path = dir_.file("h.dcx");
    int32_t format = LUM_FORMAT_DCX;
    int d = lumcreat(path.c_str(), &format);
    ASSERT_GT(d, 0);
    ASSERT_EQ(put_stored(d, 1, images_[0]), 0);
    const bytes before = lum_test::read_all(path);
    bytes not_pcx = images_[1];
    not_pcx[0] = 0x0B;
    bytes other_coding = images_[1];
    other_coding[2] = 0;
    struct Case {
        const char *what;
        bytes image;
        uint32_t first;
        int code;
    };
    const Case cases[] = {
        {"header cut short", images_[1], 127, LUM_E_BYTE_COUNT},
        {"not a PCX header", not_pcx, 400, LUM_E_UNSUPPORTED_IMAGE},
        {"not run-length coded", other_coding, 400, LUM_E_UNSUPPORTED_IMAGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(put_stored(d, 2, c.image, {c.first}), c.code);
        EXPECT_EQ(lum_test::read_all(path), before);
    }
    ASSERT_EQ(lumclose(d), 0);
    EXPECT_EQ(lum_test::read_all(path), before);
    EXPECT_EQ(stored(path).size(), 1u);
}

TEST_F(StoredPcx, DeletedDcxPagesLeaveTheOthersByteForByte) {
    std::vector<bytes> images = images_;
    images.push_back(pcx_image(3, 64, 64));
    const std::string path = dir_.write("d.dcx", dcx_of(images));
    struct Case {
        uint32_t first, last;
        std::vector<size_t> kept;
    };
    const Case cases[] = {{2, 3, {0, 3}}, {1, 1, {1, 2, 3}}, {4, 4, {0, 1, 2}}, {1, 3, {3}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << "-" << c.last);
        dir_.write("d.dcx", dcx_of(images));
        ASSERT_EQ(lumdelpgs(path.c_str(), c.first, c.last), 0) << errno;
        std::vector<bytes> kept;
        for (size_t k : c.kept) kept.push_back(images[k]);
        EXPECT_EQ(lum_test::read_all(path), dcx_of(kept));
    }
    // Refused ranges, and a page whose place lies past the file, leave the
    // file as it was.
    bytes damaged = dcx_of(images);
    const uint32_t far = uint32_t(damaged.size()) + 10;
    for (int i = 0; i < 4; i++) damaged[8 + i] = uint8_t(far >> (8 * i));
    for (const bytes &file : {dcx_of(images), damaged}) {
        dir_.write("d.dcx", file);
        for (auto [first, last] : {std::pair{0u, 1u}, {3u, 2u}, {4u, 5u}}) {
            errno = 0;
            EXPECT_EQ(lumdelpgs(path.c_str(), first, last), -1);
            EXPECT_EQ(errno, LUM_E_PAGE_NUMBER);
        }
        EXPECT_EQ(lum_test::read_all(path), file);
    }
    errno = 0;
    EXPECT_EQ(lumdelpgs(path.c_str(), 4, 4), -1);
    EXPECT_EQ(errno, LUM_E_BYTE_COUNT);
    EXPECT_EQ(lum_test::read_all(path), damaged);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1) << "a work file was left";
}

TEST_F(StoredPcx, PagesCopiedBetweenPcxAndDcxFilesLieAsTheyLay) {
    std::vector<bytes> images = images_;
    images.push_back(pcx_image(3, 64, 64));
    const std::string src = dir_.write("src.dcx", dcx_of(images));
    const std::string pcx = dir_.write("one.pcx", pcx_image(4, 20, 7));
    const std::string out = dir_.file("out.dcx");
    int32_t format = LUM_FORMAT_DCX;
    int t = lumcreat(out.c_str(), &format);
    ASSERT_GT(t, 0);
    int a = lumopen(src.c_str(), 0, nullptr, nullptr), b = lumopen(pcx.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // Copies, the caller's own stored page between them, a PCX file's image.
    ASSERT_EQ(lumcpypgs(a, 2, 3, t), 0) << errno;
    ASSERT_EQ(put_stored(t, 3, images[0]), 0);
    ASSERT_EQ(lumcpypgs(b, 1, 1, t), 0) << errno;
    ASSERT_EQ(lumcpypgs(a, 1, 1, t), 0) << errno;
    ASSERT_EQ(lumclose(t), 0);
    std::vector<bytes> want = {images[1], images[2], images[0], pcx_image(4, 20, 7), images[0]};
    EXPECT_EQ(lum_test::read_all(out), dcx_of(want));
    // Onto the result opened for update.
    int u = lumopen(out.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, nullptr, nullptr);
    ASSERT_GT(u, 0);
    ASSERT_EQ(lumcpypgs(a, 4, 4, u), 0) << errno;
    ASSERT_EQ(lumclose(u), 0);
    want.push_back(images[3]);
    EXPECT_EQ(lum_test::read_all(out), dcx_of(want));
    // A DCX page into a PCX file: the file is the image.
    const std::string one = dir_.file("page.pcx");
    format = LUM_FORMAT_PCX;
    int p = lumcreat(one.c_str(), &format);
    ASSERT_GT(p, 0);
    ASSERT_EQ(lumcpypgs(a, 2, 2, p), 0) << errno;
    // It holds one image: a second is refused, in a later copy or in the same
    // one, and never replaces the first.
    errno = 0;
    EXPECT_EQ(lumcpypgs(a, 3, 3, p), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_RANGE);
    ASSERT_EQ(lumclose(p), 0);
    EXPECT_EQ(lum_test::read_all(one), images[1]);
    const std::string two = dir_.file("two.pcx");
    p = lumcreat(two.c_str(), &format);
    ASSERT_GT(p, 0);
    errno = 0;
    EXPECT_EQ(lumcpypgs(a, 1, 2, p), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_RANGE);
    ASSERT_EQ(lumclose(p), 0);
    EXPECT_EQ(lum_test::read_all(two), images[0]);
    lumclose(a);
    lumclose(b);
}

TEST_F(StoredPcx, DeletionCopiesRunsOfPagesWhateverTheirNumber) {
    // Pages of differing sizes; one in the middle and the last go, twice.
    uint32_t writes[2] = {};
    for (size_t n : {40u, 400u}) {
        SCOPED_TRACE(n);
        std::vector<bytes> images;
        for (size_t k = 0; k < n; k++) images.push_back(pcx_image(uint32_t(k % 3), uint32_t(8 + k % 17), 3));
        const std::string path = dir_.write("runs.dcx", dcx_of(images));
        const uint32_t before = lum::io_call_count(lum::IO_FAULT_WRITE);
        ASSERT_EQ(lumdelpgs(path.c_str(), uint32_t(n / 2), uint32_t(n / 2)), 0) << errno;
        writes[n == 400] = lum::io_call_count(lum::IO_FAULT_WRITE) - before;
        images.erase(images.begin() + std::ptrdiff_t(n / 2 - 1));
        EXPECT_EQ(lum_test::read_all(path), dcx_of(images));
        // From the result, its last page: one run.
        ASSERT_EQ(lumdelpgs(path.c_str(), uint32_t(n - 1), uint32_t(n - 1)), 0) << errno;
        images.pop_back();
        EXPECT_EQ(lum_test::read_all(path), dcx_of(images));
        EXPECT_EQ(stored(path).size(), n - 2);
    }
    EXPECT_EQ(writes[0], writes[1]) << "the writes grow with the page count";
    EXPECT_LE(writes[1], 4u);
}

}  // namespace
}  // namespace raster_test
