// lumtool copy, append and extract carry every page and tag: pages of every
// compression, tiles, sub-directories, ICC, XMP, IPTC, EXIF and GPS,
// ExtraSamples, SampleFormat and private tags, in both byte orders. libtiff
// decodes each result to the source's pixels and exiftool lists the same
// tags with the same values, apart from what the writer always lays out.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interop/corpus.h"
#include "tiff/tiff_builder.h"
#include "tool/tool_run.h"

#if LUM_HAVE_LIBTIFF
#include <tiffio.h>

namespace {

using lum_test::q;
using blocks = std::vector<std::vector<uint8_t>>;

// Every strip or tile of a directory decoded by libtiff; sub, when not 0,
// names a sub-directory by its offset.
blocks decoded(const std::string &path, tdir_t dir, toff_t sub = 0) {
    blocks out;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return out;
    }
    bool ok = sub ? TIFFSetSubDirectory(t, sub) : TIFFSetDirectory(t, dir);
    if (!ok) ADD_FAILURE() << "libtiff cannot read directory " << dir << " of " << path;
    const bool tiled = ok && TIFFIsTiled(t);
    const uint32_t n = !ok ? 0 : tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    for (uint32_t i = 0; i < n; i++) {
        std::vector<uint8_t> b(tiled ? TIFFTileSize64(t) : TIFFStripSize64(t));
        tmsize_t got = tiled ? TIFFReadEncodedTile(t, i, b.data(), tmsize_t(b.size()))
                             : TIFFReadEncodedStrip(t, i, b.data(), tmsize_t(b.size()));
        if (got < 0) ADD_FAILURE() << "libtiff cannot decode block " << i << " of " << path;
        b.resize(got < 0 ? 0 : size_t(got));
        out.push_back(std::move(b));
    }
    TIFFClose(t);
    return out;
}

// The first SubIFD's offset of directory 0, or 0.
toff_t first_sub_ifd(const std::string &path) {
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return 0;
    uint16_t n = 0;
    toff_t *offsets = nullptr;
    toff_t first = TIFFGetField(t, TIFFTAG_SUBIFD, &n, &offsets) && n ? offsets[0] : 0;
    TIFFClose(t);
    return first;
}

std::string run(const std::string &command, bool &ok) { return interop::run_capture(command, ok); }

// exiftool's tags of a file, "[group] id" to name and value; the file's own
// facts (name, size, dates, byte order) are left out.
std::map<std::string, std::string> exif_tags(const std::string &path) {
    bool ok = false;
    std::istringstream lines(run("exiftool -a -u -G1 -s -D " + q(path), ok));
    std::map<std::string, std::string> tags;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("[System]", 0) == 0 || line.rfind("[File]", 0) == 0 || line.rfind("[ExifTool]", 0) == 0 ||
            line.rfind("[Composite]", 0) == 0)
            continue;
        const size_t colon = line.find(" : ");
        if (colon == std::string::npos) continue;
        // "[group] id name": keyed by group and id, as exiftool's names of
        // a tag may depend on where its values lie. Id "-" marks an XMP
        // field, or in a directory a value of exiftool's own making.
        std::istringstream head(line.substr(0, colon));
        std::string group, id, name;
        head >> group >> id >> name;
        if (id == "-" && group.rfind("[IFD", 0) == 0) continue;
        tags[group + " " + id + " " + (id.find_first_not_of("0123456789") == std::string::npos ? "" : name)] =
            name + " : " + line.substr(colon + 3);
    }
    return tags;
}

// The tag number of a key "[group]   id name".
long key_id(const std::string &key) {
    std::istringstream in(key.substr(key.find(']') + 1));
    long id = -1;
    in >> id;
    return id;
}

// What may differ: offsets and byte counts, the writer's Software, the
// page's number and the library's private tags; what the writer always
// writes may appear where the source had none.
bool may_differ(long id) {
    for (long t : {273L, 279L, 324L, 325L, 305L, 297L, 32931L, 32932L, 32934L})
        if (id == t) return true;
    return false;
}
bool may_appear(long id) {
    for (long t : {254L, 266L, 274L, 277L, 278L, 282L, 283L, 296L})
        if (id == t) return true;
    return may_differ(id);
}

// A tag read with a name of exiftool's choice where the value lies (a JPEG
// strip at the start of the file shows as a preview): the same values.
bool names_differ_only(const std::string &a, const std::string &b) {
    return a.substr(a.find(" : ")) == b.substr(b.find(" : "));
}

// The differences between a source's tags and a copy's that are not allowed.
std::string tag_differences(const std::string &src, const std::string &copy) {
    const auto a = exif_tags(src), b = exif_tags(copy);
    std::string out;
    for (const auto &[key, value] : a) {
        auto it = b.find(key);
        if (it == b.end()) out += "lost: " + key + " : " + value + "\n";
        else if (it->second != value && !may_differ(key_id(key)) && !names_differ_only(value, it->second))
            out += "changed: " + key + " : " + value + " -> " + it->second + "\n";
    }
    for (const auto &[key, value] : b)
        if (!a.count(key) && !may_appear(key_id(key))) out += "added: " + key + " : " + value + "\n";
    return out;
}

bool big_endian(const std::string &path) {
    const std::vector<uint8_t> b = interop::read_file(path);
    return b.size() > 1 && b[0] == 'M';
}

bool wide_samples(const std::string &path) {
    TIFF *t = TIFFOpen(path.c_str(), "r");
    uint16_t bits = 8;
    if (t) {
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFClose(t);
    }
    return bits > 8;
}

struct Case {
    const char *file;
};

class CarryEveryTag : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        TIFFSetWarningHandler(nullptr);
        if (access("/usr/bin/exiftool", X_OK) != 0) {
            if (interop::in_ci()) FAIL() << "tool missing in CI: /usr/bin/exiftool";
            GTEST_SKIP() << "tool not installed: /usr/bin/exiftool (libimage-exiftool-perl)";
        }
    }
    // The copy reads as the source: libtiff's pixels and exiftool's tags.
    void same_page(const std::string &src, const std::string &copy, tdir_t page) {
        SCOPED_TRACE(copy);
        EXPECT_EQ(decoded(copy, page), decoded(src, 0)) << "libtiff decodes other pixels";
        if (page == 0) {
            EXPECT_EQ(tag_differences(src, copy), "");
        }
    }
    lum_test::scratch_dir dir_;
};

TEST_P(CarryEveryTag, CopyAppendAndExtractInBothByteOrders) {
    INTEROP_MAKE(src, GetParam().file);
    INTEROP_MAKE(base_ii, "tc_none_ii.tif");
    INTEROP_MAKE(base_mm, "tc_none_mm.tif");
    const std::string copy = dir_.file("copy.tif"), joined = dir_.file("joined.tif");
    const std::string page = dir_.file("page.tif"), again = dir_.file("again.tif");
    auto r = lum_test::lumtool("copy " + q(src) + " " + q(copy));
    ASSERT_EQ(r.status, 0) << r.output;
    same_page(src, copy, 0);
    // Through BigTIFF and back, with 8-byte entries; a page whose tags name
    // sub-directories is refused there, and no file made.
    const std::string big = dir_.file("big.tif"), back = dir_.file("back.tif");
    r = lum_test::lumtool("copy --format bigtiff " + q(copy) + " " + q(big));
    if (std::string(GetParam().file) == "cx_exif.tif") {
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("page 1: tag 34665 names sub-directories"), std::string::npos) << r.output;
        EXPECT_NE(access(big.c_str(), F_OK), 0);
    } else {
        ASSERT_EQ(r.status, 0) << r.output;
        same_page(src, big, 0);
        r = lum_test::lumtool("copy --format tiff " + q(big) + " " + q(back));
        ASSERT_EQ(r.status, 0) << r.output;
        same_page(src, back, 0);
    }
    // Appended to a file of the other byte order, unless samples wider
    // than a byte would need turning: then refused, the file untouched.
    const bool wide = wide_samples(src);
    const std::string &base = big_endian(src) != wide ? base_ii : base_mm;
    bool ok = false;
    run("cp " + q(base) + " " + q(joined), ok);
    ASSERT_TRUE(ok);
    r = lum_test::lumtool("append " + q(joined) + " " + q(src));
    ASSERT_EQ(r.status, 0) << r.output;
    same_page(src, joined, 1);
    r = lum_test::lumtool("extract " + q(joined) + " 2 " + q(page));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(big_endian(page), big_endian(base));
    same_page(src, page, 0);
    r = lum_test::lumtool("copy " + q(page) + " " + q(again));
    ASSERT_EQ(r.status, 0) << r.output;
    same_page(src, again, 0);
    if (wide) {
        const std::string other = dir_.file("other.tif");
        run("cp " + q(big_endian(src) ? base_ii : base_mm) + " " + q(other), ok);
        const std::vector<uint8_t> untouched = interop::read_file(other);
        r = lum_test::lumtool("append " + q(other) + " " + q(src));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_EQ(interop::read_file(other), untouched);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CarryEveryTag,
                         ::testing::Values(Case{"cx_im_zip.tif"}, Case{"im_jpeg.tif"}, Case{"im_rgb_lzw.tif"},
                                           Case{"im_gray.tif"}, Case{"cx_im_icc.tif"}, Case{"tc_jpeg.tif"},
                                           Case{"tc_zip.tif"}, Case{"cx_tc_lzma.tif"}, Case{"cx_tc_zstd_mm.tif"},
                                           Case{"cx_tc_webp.tif"}, Case{"cx_tiled.tif"}, Case{"cx_exif.tif"},
                                           Case{"cx_gray_alpha.tif"}, Case{"cx_rgba.tif"}, Case{"cx_s16.tif"},
                                           Case{"cx_f32.tif"}, Case{"cx_private.tif"}, Case{"cx_many_tags.tif"}),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             std::string n = i.param.file;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// A page with a SubIFD holding a reduced image, written by libtiff: the
// copy's SubIFD decodes to the same pixels and names nothing in the old file.
TEST(CarrySubIfds, TheReducedImageComesAlong) {
    TIFFSetWarningHandler(nullptr);
    lum_test::scratch_dir dir;
    const std::string src = dir.file("sub.tif"), copy = dir.file("copy.tif");
    TIFF *t = TIFFOpen(src.c_str(), "w");
    ASSERT_TRUE(t);
    auto page = [&](uint32_t w, uint32_t h, uint32_t subfile, uint8_t seed) {
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, subfile);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
        std::vector<uint8_t> px(size_t(w) * h);
        for (size_t i = 0; i < px.size(); i++) px[i] = uint8_t(seed + i * 3);
        TIFFWriteEncodedStrip(t, 0, px.data(), tmsize_t(px.size()));
    };
    uint64_t zero = 0;
    TIFFSetField(t, TIFFTAG_SUBIFD, 1, &zero);
    page(40, 30, 0, 1);
    TIFFWriteDirectory(t);
    page(10, 8, FILETYPE_REDUCEDIMAGE, 7);
    TIFFWriteDirectory(t);
    TIFFClose(t);
    auto r = lum_test::lumtool("copy " + q(src) + " " + q(copy));
    ASSERT_EQ(r.status, 0) << r.output;
    const toff_t old_sub = first_sub_ifd(src), new_sub = first_sub_ifd(copy);
    ASSERT_NE(old_sub, 0u);
    ASSERT_NE(new_sub, 0u);
    EXPECT_EQ(decoded(copy, 0), decoded(src, 0));
    EXPECT_EQ(decoded(copy, 0, new_sub), decoded(src, 0, old_sub));
    // Nothing is left pointing into the source: the source gone, the copy
    // still decodes.
    const blocks kept = decoded(copy, 0, new_sub);
    ::unlink(src.c_str());
    EXPECT_EQ(decoded(copy, 0, new_sub), kept);
    r = lum_test::lumtool("info " + q(copy));
    EXPECT_NE(r.output.find("tag 330            SubIFDs, IFD, count 1, with its directories"), std::string::npos)
        << r.output;
    // Into the other byte order: the directory and its strip turn along.
    INTEROP_MAKE(base_mm, "tc_none_mm.tif");
    const std::string joined = dir.file("joined.tif"), single = dir.file("page.tif");
    bool ok = false;
    run("cp " + q(base_mm) + " " + q(joined), ok);
    ASSERT_TRUE(ok);
    r = lum_test::lumtool("append " + q(joined) + " " + q(copy));
    ASSERT_EQ(r.status, 0) << r.output;
    r = lum_test::lumtool("extract " + q(joined) + " 2 " + q(single));
    ASSERT_EQ(r.status, 0) << r.output;
    const toff_t turned = first_sub_ifd(single);
    ASSERT_NE(turned, 0u);
    EXPECT_EQ(decoded(single, 0, turned), kept);
    EXPECT_EQ(decoded(single, 0), decoded(copy, 0));
}

// info names what the record does not hold; targets without tags refuse
// to drop them unless asked, and leave nothing behind.
TEST(CarryTool, InfoListsTagsAndTargetsWithoutTagsRefuse) {
    INTEROP_MAKE(exif, "cx_exif.tif");
    INTEROP_MAKE(tiled, "cx_tiled.tif");
    INTEROP_MAKE(raw_tiles, "cx_tiled_raw.tif");
    INTEROP_MAKE(jpeg, "im_jpeg.tif");
    TIFFSetWarningHandler(nullptr);
    lum_test::scratch_dir dir;
    auto r = lum_test::lumtool("info " + q(exif));
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char *line : {"tag 700            XMP, BYTE", "tag 33723          IPTC",
                             "tag 34665          ExifIFD, LONG, count 1, with its directories",
                             "tag 34853          GPSIFD"})
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    r = lum_test::lumtool("info --json " + q(exif));
    EXPECT_NE(r.output.find("\"tags\":[{\"tag\":297,"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("{\"tag\":34665,\"name\":\"ExifIFD\",\"type\":4,\"type_name\":\"LONG\",\"count\":1,"),
              std::string::npos);
    r = lum_test::lumtool("info " + q(tiled) + " " + q(jpeg));
    EXPECT_NE(r.output.find("tiff compression   8 (Deflate)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("tiles              4 across, 2 down, 32 x 32"), std::string::npos);
    EXPECT_NE(r.output.find("tiff compression   7 (JPEG)"), std::string::npos);
    struct row {
        std::string src, args, refusal;
    } rows[] = {{exif, "--format bmp", "it would drop 700 (XMP), 33723 (IPTC), 34665 (ExifIFD), 34853 (GPSIFD); "
                                       "--drop-metadata copies without them"},
                {raw_tiles, "--format pcx --drop-metadata", "stored in 4 x 2 tiles"}};
    for (const row &w : rows) {
        const std::string out = dir.file("out");
        r = lum_test::lumtool("copy " + w.args + " " + q(w.src) + " " + q(out));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(w.refusal), std::string::npos) << r.output;
        EXPECT_NE(access(out.c_str(), F_OK), 0) << "a refused copy leaves nothing";
        EXPECT_EQ(lum_test::hidden_files(dir.path()), 0);
    }
    const std::string bmp = dir.file("ok.bmp"), bare = dir.file("bare.tif");
    r = lum_test::lumtool("copy --format bmp --drop-metadata " + q(exif) + " " + q(bmp));
    EXPECT_EQ(r.status, 0) << r.output;
    r = lum_test::lumtool("copy --drop-metadata " + q(exif) + " " + q(bare));
    ASSERT_EQ(r.status, 0) << r.output;
    r = lum_test::lumtool("info " + q(bare));
    EXPECT_EQ(r.output.find("tag 700"), std::string::npos) << "--drop-metadata drops tags into TIFF too";
    EXPECT_EQ(decoded(bare, 0), decoded(exif, 0));
}

// split carries every page's tags into its own file, and drops them on request.
TEST(CarryTool, SplitKeepsEachPagesTags) {
    INTEROP_MAKE(exif, "cx_exif.tif");
    INTEROP_MAKE(zip, "cx_tc_zstd_mm.tif");
    TIFFSetWarningHandler(nullptr);
    if (access("/usr/bin/exiftool", X_OK) != 0) GTEST_SKIP() << "tool not installed: /usr/bin/exiftool";
    lum_test::scratch_dir dir;
    const std::string two = dir.file("two.tif");
    auto r = lum_test::lumtool("copy " + q(exif) + " " + q(zip) + " " + q(two));
    ASSERT_EQ(r.status, 0) << r.output;
    r = lum_test::lumtool("split " + q(two) + " " + q(dir.file("p")));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(tag_differences(exif, dir.file("p0001.tif")), "");
    EXPECT_EQ(decoded(dir.file("p0002.tif"), 0), decoded(zip, 0));
    EXPECT_FALSE(big_endian(dir.file("p0002.tif")) == big_endian(zip)) << "the copy took the first page's order";
    r = lum_test::lumtool("split --drop-metadata " + q(two) + " " + q(dir.file("bare")));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(tag_differences(exif, dir.file("bare0001.tif")).find("lost: [XMP-dc]"), std::string::npos);
}

// A page whose EXIF directory lies past the end of the file: info describes
// the page and says the tags cannot be read; copy refuses and leaves nothing.
TEST(CarryTool, UnreadableTagsAreNamedNotCarriedHalf) {
    lum_test::scratch_dir dir;
    tiff_test::tiff_file f(false);
    const uint32_t strip = f.blob(tiff_test::pattern(64, 1));
    f.dir({f.lg(tiff_test::TAG_IMAGE_WIDTH, 16), f.lg(tiff_test::TAG_IMAGE_LENGTH, 4),
           f.sh(tiff_test::TAG_BITS_PER_SAMPLE, 8), f.sh(tiff_test::TAG_PHOTOMETRIC, 1),
           f.lg(tiff_test::TAG_STRIP_OFFSETS, strip), f.lg(tiff_test::TAG_STRIP_BYTE_COUNTS, 64),
           f.lg(tiff_test::TAG_EXIF_IFD, 1u << 20)});
    const std::string src = dir.write("far.tif", f.data()), out = dir.file("out.tif");
    auto r = lum_test::lumtool("info " + q(src));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("stored bytes       64"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("tags               not readable: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("(error 291)"), std::string::npos) << r.output;
    r = lum_test::lumtool("copy " + q(src) + " " + q(out));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("page 1: "), std::string::npos) << r.output;
    EXPECT_NE(access(out.c_str(), F_OK), 0);
    EXPECT_EQ(lum_test::hidden_files(dir.path()), 0);
}

// Pages of directories larger than the record's 55 slots: written, read by
// libtiff, and edited in place like any other.
TEST(CarryTool, LargeDirectoriesAreWrittenAndEdited) {
    INTEROP_MAKE(many, "cx_many_tags.tif");
    TIFFSetWarningHandler(nullptr);
    lum_test::scratch_dir dir;
    const std::string two = dir.file("two.tif");
    auto r = lum_test::lumtool("copy " + q(many) + " " + q(many) + " " + q(two));
    ASSERT_EQ(r.status, 0) << r.output;
    bool ok = false;
    const std::string dump = run("tiffdump " + q(two), ok);
    // libtiff reads both directories whole: the first tag and the last.
    EXPECT_NE(dump.find("Directory 1:"), std::string::npos) << dump;
    EXPECT_NE(dump.find("65100 (0xfe4c) SHORT (3) 1<7>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("65169 (0xfe91) LONG (4) 1<69007>"), std::string::npos) << dump;
    r = lum_test::lumtool("delete " + q(two) + " 1");
    ASSERT_EQ(r.status, 0) << r.output;
    r = lum_test::lumtool("info " + q(two));
    EXPECT_NE(r.output.find("1 page"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("tag 65169          private, LONG, count 1"), std::string::npos) << r.output;
    EXPECT_EQ(decoded(two, 0), decoded(many, 0));
}

}  // namespace

#endif
