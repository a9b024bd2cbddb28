// lumtool editing block, PCX and DCX files without recoding: block files
// appended to, moved, reordered and deleted in place; PCX pages carried into
// DCX files and DCX pages out as PCX files, byte for byte, and decoded by
// ImageMagick and Pillow to the pixels of their sources; refused edits
// leave every file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "block/block_files.h"
#include "formats/raster_files.h"
#include "tool/tool_run.h"

namespace {

using lum_test::read_all;
using lum_test::run_lumtool;
using raster_test::bytes;
using raster_test::decoder;

// Every page's stored bytes, as the library reads them.
std::vector<bytes> stored_pages(const std::string &path) {
    // Stays 0 if the open fails, so the caller gets an empty list and a recorded failure rather
    // than a crash.
    int32_t pages = 0;
    int d = lumopen(path.c_str(), 0, nullptr, &pages);
    EXPECT_GT(d, 0) << path;
    std::vector<bytes> out;
    for (int32_t p = 1; d > 0 && p <= pages; p++) {
        image_info info{};
        size_info sizes{};
        EXPECT_EQ(lumgeti(d, uint16_t(p), &info, &sizes), 0);
        // The size comes from the lumgeti call just above, so the page's sizes must be fetched
        // before its bytes are read.
        out.push_back(raster_test::read_stored(d, uint16_t(p), sizes.stored_bytes));
    }
    if (d > 0) {
        EXPECT_EQ(lumclose(d), 0);
    }
    return out;
}

// Adds two ways to run lumtool in the scratch directory: one expects success, the other a refusal
// without side effects.
class EditTool : public raster_test::RasterTest {
protected:
    void run_ok(const std::vector<std::string> &args) {
        const lum_test::tool_outcome r = run_lumtool(args);
        // The message reads args[1], so a caller must pass the command and at least one argument.
        EXPECT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
    }
    // The command fails with exit 1, its message holding `says`, and leaves
    // every file of the scratch directory byte for byte as it was.
    void refused(const std::vector<std::string> &args, const std::string &says) {
        // Keyed by path, so a file the command creates or removes makes the two maps unequal just
        // as a changed byte does.
        std::map<std::string, bytes> before;
        for (const auto &f : std::filesystem::directory_iterator(dir_.path())) before[f.path()] = read_all(f.path());
        const lum_test::tool_outcome r = run_lumtool(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
        std::map<std::string, bytes> after;
        for (const auto &f : std::filesystem::directory_iterator(dir_.path())) after[f.path()] = read_all(f.path());
        EXPECT_TRUE(after == before) << "a refused command changed the files";
    }
};

// Keeps a model of the page order next to the real file and compares the two after each edit, so
// every step starts from the order the last one left.
TEST_F(EditTool, BlockFilesAreEditedInPlaceAsTheLibraryReordersThem) {
    const std::string doc = dir_.file("doc.blk"), more = dir_.file("more.blk");
    std::vector<uint32_t> sizes;
    // Gives 1000, 4001, 7002, 10003, 13004 and 16005 bytes: no two pages share a size, so none can
    // pass for another.
    for (uint32_t p = 0; p < 6; p++) sizes.push_back(1000 + 3001 * p);
    blk_test::make_file(doc, {sizes[0], sizes[1], sizes[2]});
    // The second file's pages are page_data(size, 0..2); told apart by size.
    blk_test::make_file(more, {sizes[3], sizes[4], sizes[5]});
    // Ids 3 to 5 are the second file's pages, whose patterns start again at 0: id 4 is
    // page_data(13004, 1).
    auto want = [&](uint32_t id) { return blk_test::page_data(sizes[id], id < 3 ? id : id - 3); };
    // The model: m[k] is the id of the page expected at position k + 1.
    std::vector<uint32_t> m = {0, 1, 2};
    // Captures m by reference and so sees its latest value. The ASSERT leaves only this lambda, so
    // the test goes on to its next step after a wrong page count.
    auto expect = [&](const char *step) {
        SCOPED_TRACE(step);
        const std::vector<bytes> got = stored_pages(doc);
        ASSERT_EQ(got.size(), m.size());
        for (size_t k = 0; k < m.size(); k++) EXPECT_EQ(got[k], want(m[k])) << "position " << k + 1;
    };
    run_ok({"append", doc, more});
    m.insert(m.end(), {3, 4, 5});
    expect("append");
    // The target comes first: page 6, id 5, goes to position 2 and the pages from there on shift
    // back by one.
    run_ok({"move", doc, "2", "6"});
    m = {0, 5, 1, 2, 3, 4};
    expect("move TO FROM");
    // With --to the moved page comes first, and the target is its position afterwards: id 0 ends
    // up fourth.
    run_ok({"move", doc, "1", "--to", "4"});
    m = {5, 1, 2, 0, 3, 4};
    expect("move --to, later");
    run_ok({"move", doc, "3", "--to-end"});
    m = {5, 1, 0, 3, 4, 2};
    expect("move --to-end");
    // Only four of six pages are listed. They trade places within positions 1 to 4, and ids 4 and
    // 2 stay at the end.
    run_ok({"reorder", doc, "--order", "4,3,2,1"});
    m = {3, 0, 1, 5, 4, 2};
    expect("reorder --order");
    // The first half is taken forwards and the second backwards: 3, 0, 1 and 2, 4, 5 alternate to
    // give 3, 2, 0, 4, 1, 5.
    run_ok({"reorder", doc, "--interleave", "1", "6"});
    m = {3, 2, 0, 4, 1, 5};
    expect("reorder --interleave");
    // The numbers all refer to the order before the delete: positions 2, 4 and 5 hold ids 2, 4 and
    // 1.
    run_ok({"delete", doc, "2,4-5"});
    m = {3, 0, 5};
    expect("delete LIST");
    run_ok({"delete", doc, "3"});
    m = {3, 0};
    expect("delete PAGE");

    const bytes before = read_all(doc);
    refused({"move", doc, "1", "3"}, "page 3: the file has 2 pages");
    // Page 2 exists, but a range that runs past the end is refused whole, not cut short.
    refused({"delete", doc, "2-5"}, "the file has 2 pages");
    refused({"reorder", doc, "--order", "2,1,3"}, "the file has 2 pages");
    refused({"delete", doc, "1-2"}, "--remove-file");
    // A source page a block file cannot hold refuses the whole append, the
    // good source before it included.
    const std::string pcx = dir_.write("p.pcx", raster_test::pcx_image(0, 16, 4));
    refused({"append", doc, more, pcx}, "p.pcx: page 1: a PCX file: only TIFF and block pages");
    EXPECT_EQ(read_all(doc), before);
}

class PcxIntoDcx : public EditTool {
protected:
    void SetUp() override {
        EditTool::SetUp();
        REQUIRE_TOOL("pillow");
        REQUIRE_TOOL("/usr/bin/convert");
        // PCX files of other programs: bilevel, 16 and 256 colours, RGB.
        const std::string py =
            "/usr/bin/python3 -c 'from PIL import Image\n"
            "def pic(mode, w, h, f):\n"
            "    im = Image.new(mode, (w, h))\n"
            "    im.putdata([f(x, y) for y in range(h) for x in range(w)])\n"
            "    return im\n"
            "pic(\"1\", 77, 31, lambda x, y: 255 * ((x * y + x) % 3 == 0)).save(\"a.pcx\")\n"
            "pic(\"P\", 50, 21, lambda x, y: (x * 7 + y * 13) % 256).save(\"b.pcx\")\n"
            "pic(\"RGB\", 33, 17, lambda x, y: (x * 8, 255 - y * 9, (x * y) % 256)).save(\"c.pcx\")'";
        // The one script writes a.pcx, b.pcx and c.pcx, so it is run only once.
        make("a.pcx", py);
        make("d.pcx", "convert -size 40x12 gradient:black-white -colors 16 -type palette d.pcx");
        // The tests rely on this order: index 1 is the 256-colour file, and index k becomes page k
        // + 1 of the DCX file.
        for (const char *name : {"a.pcx", "b.pcx", "c.pcx", "d.pcx"}) sources_.push_back(dir_.file(name));
    }

    // The pixels one decoder sees in page `page` of path.
    raster_test::rgb_image decoded(decoder dec, const std::string &path, uint32_t page) {
        // Pages count from 0 here, unlike lumtool's page numbers, which start at 1.
        raster_test::rgb_image img;
        const std::string failure = raster_test::decode(dec, dir_.path(), path, page, &img);
        EXPECT_EQ(failure, "") << path;
        return img;
    }
    void expect_same_pixels(decoder dec, const std::string &source, const std::string &out, uint32_t page) {
        SCOPED_TRACE(raster_test::decoder_name(dec) + std::string(" on ") + out + " page " + std::to_string(page));
        // One decoder reads both sides, so differences between decoders cannot matter. The source
        // is a single-page file, hence page 0.
        const raster_test::rgb_image a = decoded(dec, source, 0), b = decoded(dec, out, page);
        EXPECT_EQ(b.width, a.width);
        EXPECT_EQ(b.height, a.height);
        EXPECT_TRUE(b.rgb == a.rgb);
    }

    std::vector<std::string> sources_;
};

TEST_F(PcxIntoDcx, CopyAppendSplitExtractAndDeleteCarryPagesByteForByte) {
    const std::string dcx = dir_.file("all.dcx");
    run_ok({"copy", "--format", "dcx", sources_[0], sources_[1], dcx});
    run_ok({"append", dcx, sources_[2], sources_[3]});
    // Each page of the DCX file is its source file, byte for byte.
    const bytes file = read_all(dcx);
    // The first page starts at 4100: four mark bytes, then 1024 four-byte offsets, with unused
    // ones left zero.
    bytes expected(4100, 0);
    expected[0] = 0xB1, expected[1] = 0x68, expected[2] = 0xDE, expected[3] = 0x3A;
    for (size_t k = 0; k < sources_.size(); k++) {
        // Taken before the page is added, since the offset is where the page begins.
        const uint32_t at = uint32_t(expected.size());
        // Stored low byte first: the first offset, 4100 or 0x1004, becomes 04 10 00 00.
        for (int i = 0; i < 4; i++) expected[4 + 4 * k + i] = uint8_t(at >> (8 * i));
        const bytes src = read_all(sources_[k]);
        expected.insert(expected.end(), src.begin(), src.end());
    }
    EXPECT_TRUE(file == expected) << "the DCX file is not its PCX pages one after another";
    for (uint32_t k = 0; k < 4; k++) {
        expect_same_pixels(decoder::imagemagick, sources_[k], dcx, k);
        // Pillow takes a 256-colour palette from the end of the file.
        if (k != 1) expect_same_pixels(decoder::pillow, sources_[k], dcx, k);
    }

    run_ok({"split", dcx, dir_.file("page")});
    for (size_t k = 0; k < sources_.size(); k++) {
        const std::string part = dir_.file("page000" + std::to_string(k + 1) + ".pcx");
        EXPECT_TRUE(read_all(part) == read_all(sources_[k])) << part;
        // Pillow can check the 256-colour page here too, because in a file of its own the palette
        // is at the end again.
        expect_same_pixels(decoder::pillow, sources_[k], part, 0);
    }
    run_ok({"extract", dcx, "3", dir_.file("three.pcx")});
    EXPECT_TRUE(read_all(dir_.file("three.pcx")) == read_all(sources_[2]));
    // Pages are written in the order listed, not in file order, so old page 4 comes first.
    run_ok({"extract", dcx, "4,1", dir_.file("two.dcx")});
    const std::vector<bytes> two = stored_pages(dir_.file("two.dcx")), all = stored_pages(dcx);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_TRUE(two[0] == all[3] && two[1] == all[0]);
    // Four pages in runs of three leave a last run of one, which is still written as a DCX file.
    run_ok({"split", "--every", "3", dcx, dir_.file("run")});
    EXPECT_EQ(stored_pages(dir_.file("run0001.dcx")).size(), 3u);
    EXPECT_TRUE(stored_pages(dir_.file("run0002.dcx")) == std::vector<bytes>{all[3]});

    // The pages read into all before this delete serve as the reference for what remains.
    run_ok({"delete", dcx, "2-3"});
    const std::vector<bytes> left = stored_pages(dcx);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_TRUE(left[0] == all[0] && left[1] == all[3]);
    expect_same_pixels(decoder::imagemagick, sources_[3], dcx, 1);
}

TEST_F(PcxIntoDcx, RefusedEditsChangeNothing) {
    const std::string dcx = dir_.file("r.dcx");
    run_ok({"copy", "--format", "dcx", sources_[0], sources_[1], dcx});
    make("g4.tif", "convert -size 64x8 xc:white -compress Group4 g4.tif");
    // The PCX source listed first could be appended by itself, so this also shows that nothing is
    // written before every source is accepted.
    refused({"append", dcx, sources_[2], dir_.file("g4.tif")}, "compressed");
    refused({"delete", dcx, "2-5"}, "the file has 2 pages");
    // DCX files take append and delete, as the test above shows, but not move or reorder.
    refused({"move", dcx, "1", "2"}, "a DCX file, not TIFF or a block file");
    refused({"reorder", dcx, "--order", "2,1"}, "a DCX file, not TIFF or a block file");
    refused({"append", sources_[0], sources_[1]}, "a PCX file, not TIFF, a block file or DCX");
    refused({"split", sources_[0], dir_.file("x")}, "a PCX file, not TIFF or DCX");
    refused({"extract", dcx, "3", dir_.file("x.pcx")}, "the file has 2 pages");
    refused({"append", dcx, dcx}, "cannot be appended to itself");
}

}  // namespace
