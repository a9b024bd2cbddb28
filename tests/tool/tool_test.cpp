// Runs the built lumtool on the bundled samples and checks what it prints
// against the sizes the samples were made with, against the library called
// in-process, and (when available) against libtiff's view of the same files.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "lum.h"
#include "tool/json_read.h"
#include "tool/tool_run.h"

#ifdef LUM_HAVE_LIBTIFF
#include <tiffio.h>
#endif

extern char **environ;

namespace {

const std::string kSamples = std::string(LUM_SOURCE_DIR) + "/samples/";

// A file that cannot be opened gives an empty string and no error, so a comparison with known
// content fails by itself, while a check that expects nothing would not notice a missing file.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Outcome = lum_test::tool_outcome;

// The arguments reach the tool without a shell, so names with quotes, tabs or bytes that are not
// UTF-8 arrive unchanged.
Outcome lumtool(const std::vector<std::string> &args) { return lum_test::run_lumtool(args); }

using lum_test::JArray;
using lum_test::json_lines;
using lum_test::JValue;

// --- What the samples were made with (samples/make-samples.sh). ---
struct PageMade {
    // compression and image_type are the numbers that info --json prints for the page, and bits
    // counts one sample, not the whole pixel.
    unsigned width, height, compression, image_type, samples, bits;
};
struct SampleMade {
    const char *file;
    std::vector<PageMade> pages;
};
// The tests take both the number of pages and their order from this table, so a sample that is
// made anew with other sizes needs its row changed too.
const std::vector<SampleMade> kTiffSamples = {
    {"bilevel-g4-3pages.tif", {{96, 40, 4, 9, 1, 1}, {128, 56, 4, 9, 1, 1}, {160, 72, 4, 9, 1, 1}}},
    {"rgb-lzw-be.tif", {{48, 32, 5, 8, 3, 8}}},
    {"gray-palette-packbits-be.tif", {{40, 30, 6, 5, 1, 8}, {36, 28, 6, 7, 1, 8}}},
    {"ycbcr-ojpeg.tif", {{40, 30, 12, 12, 3, 8}}},
};

// The page's stored bytes as the library hands them out in one read.
std::string lumread_page(const std::string &path, std::uint16_t page) {
    // A failure comes back as text in place of the bytes. The caller's comparison then fails and
    // shows which step went wrong.
    std::int32_t format = 0, pages = 0;
    const int d = lumopen(path.c_str(), 0, &format, &pages);
    if (d <= 0) return "open failed";
    image_info info{};
    size_info sizes{};
    // The failure text is set first and replaced only once lumgeti has succeeded, so both outcomes
    // share the one lumclose below.
    std::string data = "lumgeti failed";
    if (lumgeti(d, page, &info, &sizes) == 0) {
        data.assign(sizes.stored_bytes, '\0');
        std::int32_t remaining = -1;
        // A page without stored bytes is not read at all and gives an empty string. Otherwise the
        // count returned has to be the full size, so a short read is reported as a failure.
        if (sizes.stored_bytes != 0 &&
            lumread(d, data.data(), 0, sizes.stored_bytes, &remaining, page) != static_cast<std::int32_t>(sizes.stored_bytes))
            data = "lumread failed";
    }
    lumclose(d);
    return data;
}

#ifdef LUM_HAVE_LIBTIFF
// One page as libtiff sees it, with the strips as stored and not decoded, so that they can be
// compared byte for byte with what dump writes.
struct TiffPage {
    std::uint32_t width = 0, height = 0, rows_per_strip = 0;
    std::uint16_t bits = 0, samples = 0, photometric = 0;
    std::vector<std::uint64_t> strip_bytes;
    std::vector<std::string> raw_strips;
};

// The result is empty when libtiff cannot open the file. Callers check the size or use at() before
// they rely on a page.
std::vector<TiffPage> libtiff_pages(const std::string &path) {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);  // old-style JPEG pages have no raw strip access
    std::vector<TiffPage> pages;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (!t) return pages;
    // TIFFOpen has already read the first directory, so the body runs once before
    // TIFFReadDirectory moves on to the next.
    do {
        TiffPage p;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
        // The defaulted form fills in the value TIFF prescribes for an absent tag, such as 1 bit
        // per sample, where the plain call would leave the field at 0.
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &p.rows_per_strip);
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &p.bits);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &p.photometric);
        // libtiff keeps ownership of this array and it lasts only while the directory is current,
        // so the counts are copied out before the next directory is read. If the tag is missing,
        // the pointer stays null and the page has no strips.
        std::uint64_t *counts = nullptr;
        TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
        for (tstrip_t s = 0; counts && s < TIFFNumberOfStrips(t); ++s) {
            p.strip_bytes.push_back(counts[s]);
            std::string raw(counts[s], '\0');
            TIFFReadRawStrip(t, s, raw.data(), static_cast<tmsize_t>(raw.size()));
            p.raw_strips.push_back(raw);
        }
        pages.push_back(p);
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return pages;
}
#endif

TEST(ToolCli, VersionIsTheRelease) {
    // The number packs the release in decimal, so that 1.2.3 would be 10203. If the library loaded
    // is not the one the test was built against, the comparison of texts below would mean nothing,
    // hence the assertion.
    ASSERT_EQ(lum_version(), LUM_VERSION_MAJOR * 10000u + LUM_VERSION_MINOR * 100u + LUM_VERSION_PATCH);
    const Outcome r = lumtool({"--version"});
    EXPECT_EQ(r.status, 0);
    // When tool and library agree, the line has no part in brackets; the next test covers the case
    // where they differ.
    EXPECT_EQ(r.out, "lumtool " LUM_VERSION_STRING "\n");
    EXPECT_EQ(r.err, "");
}

// Run with another release's library than it was built with, the tool names
// both.
TEST(ToolCli, VersionNamesAnotherLoadedRelease) {
    std::vector<std::string> env;
    // The environment is copied without ASAN_OPTIONS because a changed one is added below, and the
    // child should not get the variable twice.
    for (char **v = environ; *v; v++)
        if (std::string(*v).rfind("ASAN_OPTIONS=", 0) != 0) env.push_back(*v);
    env.push_back("LD_PRELOAD=" LUM_OTHER_RELEASE);
    // The stand-in comes before the sanitizer's run-time library.
    const char *asan = std::getenv("ASAN_OPTIONS");
    // Options already set for this run are kept, and the new one is added after a colon.
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
    // These pointers lead into the strings of env, so the list has to be complete before they are
    // taken: adding to env later could move the strings and leave the pointers dangling.
    std::vector<char *> envp;
    for (std::string &s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    const Outcome r = lum_test::run_lumtool({"--version"}, envp.data());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "lumtool " LUM_VERSION_STRING " (library 1.2.3)\n");
    EXPECT_EQ(r.err, "");
}

TEST(ToolCli, UsageErrorsExitTwo) {
    const std::string f = kSamples + "bilevel-g4-3pages.tif";
    // The cases cover no command, an unknown one, a missing file, an unknown flag, page ranges
    // that are reversed, zero or not a number, and flags that lack their value. Strips count from
    // 1, so --strip 0 belongs here too.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate", f},
        {"info"},
        {"info", "--bogus", f},
        {"info", "--pages", "3-1", f},
        {"info", "--pages", "0", f},
        {"info", "--pages", "x", f},
        {"info", f, "--pages"},
        {"dump", f},
        {"dump", f, "one"},
        {"dump", f, "1", "--strip", "0"},
        {"dump", f, "1", "-o"},
    };
    for (const auto &args : cases) {
        const Outcome r = lumtool(args);
        std::string shown;
        for (const auto &a : args) shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        // The usage text must be the first thing on stderr. stdout stays empty, so a script that
        // reads it never takes the help for a result.
        EXPECT_EQ(r.err.rfind("usage: lumtool", 0), 0u) << shown << r.err;
    }
}

TEST(ToolInfo, JsonDescribesEveryTiffPage) {
    for (const SampleMade &s : kTiffSamples) {
        SCOPED_TRACE(s.file);
        const std::string path = kSamples + s.file;
        const Outcome r = lumtool({"info", "--json", path});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<JValue> objs = json_lines(r.out);
        ASSERT_EQ(objs.size(), 1u);
        const JValue &o = objs[0];
        EXPECT_EQ(o["file"].str(), path);
        EXPECT_EQ(o["format"].u(), 3u);
        EXPECT_EQ(o["format_name"].str(), "tiff");
        EXPECT_EQ(o["pages"].u(), s.pages.size());
        // This has to stop the test on a mismatch, because the loop below indexes both lists by
        // the same k.
        ASSERT_EQ(o["page_info"].arr().size(), s.pages.size());
#ifdef LUM_HAVE_LIBTIFF
        const std::vector<TiffPage> oracle = libtiff_pages(path);
        ASSERT_EQ(oracle.size(), s.pages.size());
#endif
        for (std::size_t k = 0; k < s.pages.size(); ++k) {
            SCOPED_TRACE("page " + std::to_string(k + 1));
            const PageMade &m = s.pages[k];
            const JValue &p = o["page_info"][k];
            // A page that failed has an error and a message in place of its info, so going on
            // would only add misleading failures.
            ASSERT_FALSE(p.has("error")) << p["message"].str();
            const JValue &i = p["info"];
            EXPECT_EQ(p["page"].u(), k + 1);
            EXPECT_EQ(i["width"].u(), m.width);
            EXPECT_EQ(i["height"].u(), m.height);
            EXPECT_EQ(i["compression"].u(), m.compression);
            EXPECT_EQ(i["image_type"].u(), m.image_type);
            EXPECT_EQ(i["samples_per_pixel"].u(), m.samples);
            // The array has five entries whatever the number of samples; only the entries that
            // belong to samples of the page are compared.
            ASSERT_EQ(i["bits_per_sample"].arr().size(), 5u);
            for (unsigned b = 0; b < m.samples; ++b) EXPECT_EQ(i["bits_per_sample"][b].u(), m.bits);
            EXPECT_EQ(i["file_format"].u(), 3u);
            EXPECT_EQ(i["version"].u(), 4u);
            // Rows are rounded up to whole bytes before they are multiplied by the height. For the
            // first bilevel page that is (96 * 1 * 1 + 7) / 8 = 12 bytes a row and 40 * 12 = 480
            // in all.
            EXPECT_EQ(p["expanded_bytes"].u(), m.height * ((m.width * m.bits * m.samples + 7) / 8));
            // The colour area is named after the page's own image type only.
            EXPECT_EQ(i.has("gray_curve_bytes"), m.image_type == 5);
            EXPECT_EQ(i.has("colormap_bytes"), m.image_type == 7);
            EXPECT_EQ(i.has("planar_config"), m.image_type == 7 || m.image_type == 8);
            EXPECT_EQ(i.has("ycbcr_subsampling"), m.image_type == 12);
            // A page with compression 12 has a jpeg object instead of the single parameter, so
            // exactly one of the two is present on each of these pages.
            EXPECT_EQ(i.has("compression_param"), m.compression != 12);
            EXPECT_EQ(p.has("jpeg"), m.compression == 12);
            if (m.image_type == 7) {
                // Two bytes for each of three colours and each possible pixel value: 8 bits give 2
                // * 3 * 256 = 1536.
                EXPECT_EQ(i["colormap_bytes"].u(), 2u * 3u * (1u << m.bits));
            }
            if (m.image_type == 12) {
                // Two 16-bit halves share one number. Both are 2 here, which makes 131074.
                EXPECT_EQ(i["ycbcr_subsampling"].u(), 2u | (2u << 16));
            }

            // The strips of a page have to add up to its stored bytes. Compression 12 is left out,
            // as JpegPageSplitsHeaderFromScan looks at its sizes separately.
            std::uint64_t sum = 0;
            for (const JValue &v : p["strip_sizes"].arr()) sum += v.u();
            EXPECT_EQ(p["strip_sizes"].arr().size(), i["strip_count"].u());
            if (m.compression != 12) {
                EXPECT_EQ(sum, p["stored_bytes"].u());
            }
#ifdef LUM_HAVE_LIBTIFF
            const TiffPage &t = oracle[k];
            // This holds the table itself against libtiff, so an error in the expected sizes shows
            // up here and is not blamed on the tool.
            EXPECT_EQ(t.width, m.width);
            EXPECT_EQ(t.height, m.height);
            if (m.compression != 12) {  // the library moves a JPEG strip to its scan
                ASSERT_EQ(p["strip_sizes"].arr().size(), t.strip_bytes.size());
                for (std::size_t n = 0; n < t.strip_bytes.size(); ++n)
                    EXPECT_EQ(p["strip_sizes"][n].u(), t.strip_bytes[n]) << "strip " << n;
                EXPECT_EQ(i["rows_per_strip"].u(), t.rows_per_strip);
            }
#endif
        }
    }
}

TEST(ToolInfo, JpegPageSplitsHeaderFromScan) {
    // The old-style JPEG sample's one strip is the whole stream of photo.jpg.
    const std::string path = kSamples + "ycbcr-ojpeg.tif";
    const std::string file = slurp(path), stream = slurp(kSamples + "photo.jpg");
    const Outcome r = lumtool({"info", "--json", path});
    const std::vector<JValue> objs = json_lines(r.out);
    ASSERT_EQ(objs.size(), 1u);
    const JValue &p = objs[0]["page_info"][0];
    ASSERT_TRUE(p.has("jpeg")) << r.out << r.err;
    const JValue &j = p["jpeg"];
    const std::size_t at = j["interchange_offset"].u(), header = j["header_length"].u();
    // The whole of photo.jpg has to lie in the TIFF at the reported offset, which proves the
    // offset without any parsing of the TIFF here.
    EXPECT_EQ(file.compare(at, stream.size(), stream), 0) << "offset " << at;
    // Both bytes of the marker are read next, so the second one has to lie inside the file.
    ASSERT_LT(at + header + 1, file.size());
    // The cast matters where char is signed: the byte would otherwise compare as -1 and not as
    // 0xFF.
    EXPECT_EQ(static_cast<unsigned char>(file[at + header]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(file[at + header + 1]), 0xDA);  // the scan starts here
    EXPECT_EQ(j["process"].u(), 1u);
    // The stored bytes count from the scan marker to the end of the stream, without the header.
    // The dump below has to give exactly that part.
    EXPECT_EQ(p["stored_bytes"].u(), stream.size() - header);

    lum_test::scratch_dir tmp;
    const Outcome d = lumtool({"dump", path, "1", "-o", tmp.file("scan")});
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(slurp(tmp.file("scan")), stream.substr(header));
}

TEST(ToolInfo, FailingFilesDoNotStopOthers) {
    lum_test::scratch_dir tmp;
    const std::string good = kSamples + "bilevel-g4-3pages.tif";
    // More failures than the library has descriptors: each must give its slot back.
    // The first two names need JSON escaping; a byte that is not UTF-8 comes
    // back as U+FFFD.
    std::vector<std::string> names{tmp.file("quote\"back\\tab\t"), tmp.file("latin\xE9")};
    // Together with the two names above this makes 25 files that do not exist; the good one comes
    // last, so it is opened only after all the failures.
    for (int k = 2; k < 25; ++k) names.push_back(tmp.file("missing-" + std::to_string(k)));
    std::vector<std::string> args{"info", "--json"};
    args.insert(args.end(), names.begin(), names.end());
    args.push_back(good);
    const Outcome r = lumtool(args);
    EXPECT_EQ(r.status, 1);
    std::string expected;
    // stderr is compared as a whole, so the failures must come in the order of the arguments. The
    // names appear there byte for byte; only the JSON output escapes or replaces anything.
    for (const std::string &n : names)
        expected += "lumtool: " + n + ": " + lum_error_text(ENOENT) + " (error " + std::to_string(ENOENT) + ")\n";
    EXPECT_EQ(r.err, expected);
    const std::vector<JValue> objs = json_lines(r.out);
    ASSERT_EQ(objs.size(), 26u);
    EXPECT_EQ(objs[0]["file"].str(), names[0]);
    // The three bytes are U+FFFD in UTF-8. The name before this one comes back unchanged, since
    // quotes, backslashes and tabs survive escaping and parsing.
    EXPECT_EQ(objs[1]["file"].str(), tmp.file("latin\xEF\xBF\xBD"));
    for (int k = 0; k < 25; ++k) {
        EXPECT_EQ(objs[k]["error"].u(), static_cast<unsigned>(ENOENT));
        EXPECT_EQ(objs[k]["message"].str(), lum_error_text(ENOENT));
    }
    EXPECT_EQ(objs[25]["file"].str(), good);
    EXPECT_EQ(objs[25]["pages"].u(), 3u);
    EXPECT_EQ(objs[25]["page_info"].arr().size(), 3u);

    const Outcome text = lumtool({"info", tmp.file("missing"), good});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find(good + ": tiff (format 3), 3 pages\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  page 3: 160 x 72\n"), std::string::npos) << text.out;
}

TEST(ToolInfo, FailingPageDoesNotStopOthers) {
    // Page 1 of a copy of the G4 sample loses its ImageWidth entry (tag 256
    // becomes the unknown tag 1, which keeps the entries sorted).
    std::string tif = slurp(kSamples + "bilevel-g4-3pages.tif");
    // The length is given because the mark ends in a zero byte. A file that starts with II is
    // little-endian, which the lambda below and the patch both depend on.
    ASSERT_EQ(tif.compare(0, 4, "II*\0", 4), 0);
    // Each byte goes through an unsigned type first, or one above 127 could be extended with its
    // sign and spoil the upper bits.
    auto u16 = [&](std::size_t at) { return unsigned(std::uint8_t(tif[at])) | unsigned(std::uint8_t(tif[at + 1])) << 8; };
    const std::size_t ifd = u16(4) | std::size_t(u16(6)) << 16;
    // Entries start after the two-byte count, so the first tag is at ifd + 2. The assertion makes
    // sure that the patch hits ImageWidth and nothing else.
    ASSERT_EQ(u16(ifd + 2), 256u);
    tif[ifd + 2] = 1;
    tif[ifd + 3] = 0;
    lum_test::scratch_dir tmp;
    const std::string path = tmp.file("no-width.tif");
    // The stream is a temporary that is gone at the end of this statement, so the file is written
    // and closed before the tool opens it.
    std::ofstream(path, std::ios::binary) << tif;

    const Outcome r = lumtool({"info", "--json", path});
    EXPECT_EQ(r.status, 1);
    const std::vector<JValue> objs = json_lines(r.out);
    ASSERT_EQ(objs.size(), 1u);
    const JArray &pages = objs[0]["page_info"].arr();
    ASSERT_EQ(pages.size(), 3u);
    ASSERT_TRUE(pages[0].has("error"));
    // The code is taken from the output rather than fixed here. What matters is that it is not
    // zero, that the message fits it, and that the text output below shows the same pair.
    const int code = static_cast<int>(pages[0]["error"].u());
    EXPECT_NE(code, 0);
    EXPECT_EQ(pages[0]["message"].str(), lum_error_text(code));
    EXPECT_FALSE(pages[0].has("info"));
    EXPECT_EQ(pages[1]["info"]["width"].u(), 128u);
    EXPECT_EQ(pages[2]["info"]["width"].u(), 160u);

    const Outcome text = lumtool({"info", path});
    EXPECT_EQ(text.status, 1);
    const std::string line = std::string("  page 1: ") + lum_error_text(code) + " (error " + std::to_string(code) + ")\n";
    EXPECT_NE(text.out.find(line), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  page 2: 128 x 56\n"), std::string::npos) << text.out;
}

TEST(ToolInfo, PagesLimitsTheRange) {
    const std::string path = kSamples + "bilevel-g4-3pages.tif";
    // Index 0 is a filler, so that a page number can be used directly as the index.
    const unsigned widths[] = {0, 96, 128, 160};
    // A range past the end describes the pages there are and fails, named.
    const struct {
        const char *range;
        std::vector<unsigned> pages;
        std::string err;
    } cases[] = {
        {"2-3", {2, 3}, ""}, {"2", {2}, ""}, {"2-", {2, 3}, ""}, {"1-1", {1}, ""},
        {"3-9", {3}, "pages 3-9: the file has 3 pages (error 298)"},
        {"4-5", {}, "pages 4-5: the file has 3 pages (error 298)"},
        {"4-", {}, "page 4: the file has 3 pages (error 298)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.range);
        const Outcome r = lumtool({"info", "--json", "--pages", c.range, path});
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << r.err;
        EXPECT_EQ(r.err, c.err.empty() ? "" : "lumtool: " + path + ": " + c.err + "\n");
        const std::vector<JValue> objs = json_lines(r.out);
        ASSERT_EQ(objs.size(), 1u);
        EXPECT_EQ(objs[0]["pages"].u(), 3u);  // the file's count, whatever the range
        const JArray &got = objs[0]["page_info"].arr();
        ASSERT_EQ(got.size(), c.pages.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k]["page"].u(), c.pages[k]);
            EXPECT_EQ(got[k]["info"]["width"].u(), widths[c.pages[k]]);
        }
    }
    // The value may also be joined to the flag with an equals sign, which must select the same
    // page.
    const Outcome text = lumtool({"info", "--pages=2", path});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("  page 2: 128 x 56\n"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("  page 1:"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("  page 3:"), std::string::npos) << text.out;
}

TEST(ToolDump, PageBytesAreWhatLumreadGives) {
    lum_test::scratch_dir tmp;
    for (const SampleMade &s : kTiffSamples) {
        const std::string path = kSamples + s.file;
#ifdef LUM_HAVE_LIBTIFF
        const std::vector<TiffPage> oracle = libtiff_pages(path);
#endif
        for (std::size_t k = 0; k < s.pages.size(); ++k) {
            SCOPED_TRACE(std::string(s.file) + " page " + std::to_string(k + 1));
            // Each page gets an output name of its own, because dump refuses to write over an
            // existing file unless it is forced.
            const std::string out = tmp.file(std::string(s.file) + "." + std::to_string(k + 1));
            const Outcome r = lumtool({"dump", path, std::to_string(k + 1), "-o", out});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "");
            const std::string dumped = slurp(out);
            EXPECT_EQ(dumped, lumread_page(path, static_cast<std::uint16_t>(k + 1)));
            // Without this, two empty results would count as equal and the comparison above would
            // prove nothing.
            EXPECT_FALSE(dumped.empty());
#ifdef LUM_HAVE_LIBTIFF
            if (s.pages[k].compression != 12) {
                std::string strips;
                // dump must write the strips one after the other, as stored, with nothing between
                // them. Pages with compression 12 are left out because libtiff gives no raw strips
                // to compare with.
                for (const std::string &raw : oracle.at(k).raw_strips) strips += raw;
                EXPECT_EQ(dumped, strips);
            }
#endif
        }
    }
    // Without -o the bytes go to stdout.
    const Outcome r = lumtool({"dump", kSamples + "rgb-lzw-be.tif", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, lumread_page(kSamples + "rgb-lzw-be.tif", 1));
}

TEST(ToolDump, StripsJoinIntoThePage) {
    lum_test::scratch_dir tmp;
    const struct {
        const char *file;
        unsigned page, strips;
    } cases[] = {{"rgb-lzw-be.tif", 1, 4}, {"bilevel-g4-3pages.tif", 3, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = kSamples + c.file;
        std::string joined;
        // The tool counts strips from 1 and the list taken from libtiff starts at 0, hence the n -
        // 1 below.
        for (unsigned n = 1; n <= c.strips; ++n) {
            const Outcome r = lumtool({"dump", path, std::to_string(c.page), "--strip", std::to_string(n)});
            EXPECT_EQ(r.status, 0) << "strip " << n << ": " << r.err;
            EXPECT_FALSE(r.out.empty()) << "strip " << n;
#ifdef LUM_HAVE_LIBTIFF
            EXPECT_EQ(r.out, libtiff_pages(path).at(c.page - 1).raw_strips.at(n - 1)) << "strip " << n;
#endif
            joined += r.out;
        }
        EXPECT_EQ(joined, lumread_page(path, static_cast<std::uint16_t>(c.page)));
        // Asking for one strip more than the table gives must fail with nothing written. This also
        // shows that the number in the table is the true count and not just a part of it.
        const Outcome past = lumtool({"dump", path, std::to_string(c.page), "--strip", std::to_string(c.strips + 1)});
        EXPECT_EQ(past.status, 1);
        EXPECT_EQ(past.out, "");
    }
}

#ifdef LUM_HAVE_LIBTIFF
TEST(ToolDump, ManyStripsAndLargePagesComeOutWhole) {
    // 200 strips (more than a first modest strip array holds) of varying
    // sizes, the first one larger than any single read, the page near 1 MB.
    lum_test::scratch_dir tmp;
    const std::string path = tmp.file("many.tif");
    std::vector<std::string> strips;
    // The seed is fixed, so every run writes the same bytes and a failure can be repeated.
    std::uint32_t seed = 12345;
    for (int k = 0; k < 200; ++k) {
        // The first strip has 150000 bytes and the others grow from 537 to 7863, which makes
        // 985800 in all. As no two sizes are the same, a strip that is skipped or swapped shows up
        // in the size list.
        std::string s(k == 0 ? 150000 : 500 + 37 * k, '\0');
        // The multiplication wraps at 32 bits as unsigned arithmetic does, and the top byte is
        // used because the low bits of such a generator repeat after a short while.
        for (char &c : s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
        strips.push_back(s);
    }
    TIFF *t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1024);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 200);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    // The page is declared as PackBits, but the strips are random bytes written raw. This works
    // because neither info nor dump has to decode them.
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
    for (tstrip_t k = 0; k < strips.size(); ++k)
        ASSERT_EQ(TIFFWriteRawStrip(t, k, strips[k].data(), static_cast<tmsize_t>(strips[k].size())),
                  static_cast<tmsize_t>(strips[k].size()));
    // Closing writes the directory, so it has to happen before the tool opens the file.
    TIFFClose(t);

    const Outcome info = lumtool({"info", "--json", path});
    EXPECT_EQ(info.status, 0) << info.err;
    const std::vector<JValue> objs = json_lines(info.out);
    ASSERT_EQ(objs.size(), 1u);
    const JValue &p = objs[0]["page_info"][0];
    ASSERT_EQ(p["strip_sizes"].arr().size(), strips.size());
    std::string whole;
    for (std::size_t k = 0; k < strips.size(); ++k) {
        EXPECT_EQ(p["strip_sizes"][k].u(), strips[k].size()) << "strip " << k;
        whole += strips[k];
    }
    EXPECT_EQ(p["stored_bytes"].u(), whole.size());

    const Outcome page = lumtool({"dump", path, "1", "-o", tmp.file("page")});
    EXPECT_EQ(page.status, 0) << page.err;
    // Comparing inside EXPECT_TRUE keeps a failure from printing nearly a megabyte of binary data
    // twice.
    EXPECT_TRUE(slurp(tmp.file("page")) == whole);
    // The oversized first strip, the first ordinary one and the last are enough to cover both ends
    // of the strip list.
    for (const unsigned n : {1u, 2u, 200u}) {
        const Outcome one = lumtool({"dump", path, "1", "--strip", std::to_string(n)});
        EXPECT_EQ(one.status, 0) << one.err;
        EXPECT_TRUE(one.out == strips[n - 1]) << "strip " << n << ": " << one.out.size() << " bytes";
    }
}
#endif

TEST(ToolDump, OutputIsNeverOverwrittenUnlessForced) {
    lum_test::scratch_dir tmp;
    const std::string path = kSamples + "rgb-lzw-be.tif", out = tmp.file("exists");
    std::ofstream(out) << "keep me";
    const Outcome r = lumtool({"dump", path, "1", "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(out), std::string::npos) << r.err;
    // The refusal must come before the file is opened for truncation; checking the status alone
    // would not show that the old content survived.
    EXPECT_EQ(slurp(out), "keep me");

    const Outcome forced = lumtool({"dump", path, "1", "-o", out, "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(slurp(out), lumread_page(path, 1));

    // A page that does not exist leaves no file behind.
    const Outcome bad = lumtool({"dump", path, "2", "-o", tmp.file("none")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("page 2"), std::string::npos) << bad.err;
    // access returns 0 only if the file exists, so anything else means that no output was left.
    EXPECT_NE(access((tmp.file("none")).c_str(), F_OK), 0);
}

// A JPEG page followed by a page that cannot be described, in many files
// of one run: every file is described alike (no block is lost per file).
TEST(Lumtool, FailingPagesAfterAJpegPageLoseNoBlock) {
    const std::string sample = slurp(kSamples + "ycbcr-ojpeg.tif");
    std::vector<unsigned char> b(sample.begin(), sample.end());
    ASSERT_GE(b.size(), 8u);
    // A TIFF starts with MM when it is big-endian and with II otherwise. The added directory has
    // to follow the order of the sample.
    const bool big = b[0] == 'M';
    // Puts n bytes together in the file's order: the bytes 01 02 give 0x0102 in a big-endian file
    // and 0x0201 in a little-endian one. put below is the reverse and appends.
    auto get = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint32_t(b[at + i]) << (8 * (big ? n - 1 - i : i));
        return v;
    };
    auto put = [&](std::vector<unsigned char> &out, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * (big ? n - 1 - i : i))));
    };
    const uint32_t ifd = get(4, 4);
    // A directory is a two-byte count, 12 bytes for each entry, and then the offset of the next
    // directory. With 10 entries that offset would be at ifd + 122.
    const uint32_t next_at = ifd + 2 + 12 * get(ifd, 2);
    while (b.size() % 2) b.push_back(0);
    // The end of the file was just padded to an even length, since TIFF wants directories on a
    // word boundary.
    const uint32_t second = uint32_t(b.size());
    // One entry, ImageLength: no ImageWidth (LUM_E_NO_IMAGE_WIDTH).
    std::vector<unsigned char> dir;
    // In order: one entry, tag 257, type 4 (a 32-bit number), one value, the value 8, and 0 for no
    // further directory.
    put(dir, 1, 2);
    put(dir, 257, 2);
    put(dir, 4, 2);
    put(dir, 1, 4);
    put(dir, 8, 4);
    put(dir, 0, 4);
    b.insert(b.end(), dir.begin(), dir.end());
    // This links the new directory behind the first one. The offset is overwritten in place and in
    // the file's byte order, so nothing that follows it moves.
    for (int i = 0; i < 4; ++i) b[next_at + i] = uint8_t(second >> (8 * (big ? 3 - i : i)));
    lum_test::scratch_dir tmp;
    const std::string path = tmp.file("jpeg-then-bad.tif");
    {
        // The block closes the stream, so all bytes are on disk before the tool starts.
        std::ofstream o(path, std::ios::binary);
        o.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    }
    std::vector<std::string> args = {"info"};
    // The same path is given again and again, so a loss that is small for one file would add up
    // within a single process.
    for (int i = 0; i < 1100; ++i) args.push_back(path);
    const Outcome r = lumtool(args);
    EXPECT_EQ(r.status, 1);
    // Page failures are reported in place, on standard output.
    EXPECT_EQ(r.out.find("(error 260)"), std::string::npos);
    EXPECT_EQ(r.err.find("(error 260)"), std::string::npos);
    // Both counts must equal the number of files. Fewer would mean that some later file was
    // described differently from the first.
    size_t bad = 0, jpeg = 0;
    for (size_t at = r.out.find("(error 288)"); at != std::string::npos; at = r.out.find("(error 288)", at + 1))
        ++bad;
    // The pattern includes the padding between label and value, so it depends on the column layout
    // of the text output.
    for (size_t at = r.out.find("compression        12"); at != std::string::npos;
         at = r.out.find("compression        12", at + 1))
        ++jpeg;
    EXPECT_EQ(bad, 1100u);
    EXPECT_EQ(jpeg, 1100u);
}

// The layout line of a single-image format names where its stored data
// starts: dump hands out exactly the file's bytes from there.
TEST(ToolInfo, LayoutLineNamesWhereTheStoredDataStarts) {
    const struct {
        const char *file;
        const char *page;
    } cases[] = {{"gray.gif", "1"}, {"rgb.tga", "1"}, {"rgb.bmp", "1"},
                 {"rgb.pcx", "1"}, {"two-pages.dcx", "1"}, {"two-pages.dcx", "2"}};
    lum_test::scratch_dir tmp;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " page " + c.page);
        const std::string path = kSamples + c.file;
        const Outcome info = lumtool({"info", "--pages", c.page, path});
        ASSERT_EQ(info.status, 0) << info.err;
        const std::size_t at = info.out.find("data at ");
        const std::size_t stored = info.out.find("stored bytes");
        ASSERT_NE(at, std::string::npos) << info.out;
        ASSERT_NE(stored, std::string::npos) << info.out;
        // The 8 skips "data at ", and stoul stops at the first character that is not a digit.
        const unsigned long offset = std::stoul(info.out.substr(at + 8));
        const unsigned long bytes = std::stoul(info.out.substr(info.out.find_first_of("0123456789", stored)));
        const std::string out = tmp.file("page");
        // All the cases write to the same output name, so --force is needed from the second one
        // on.
        const Outcome dump = lumtool({"dump", path, c.page, "-o", out, "--force"});
        ASSERT_EQ(dump.status, 0) << dump.err;
        // Offset and length come from the text output and the bytes from the sample itself, so a
        // wrong offset or a wrong size would both show here.
        EXPECT_EQ(slurp(out), slurp(path).substr(offset, bytes));
    }
}

TEST(ToolCli, CommandHelpGoesToStdoutAndExitsZero) {
    // Help that was asked for is a result: it goes to stdout with status 0, unlike the usage text
    // after a mistake, which goes to stderr with status 2.
    for (const char *command : {"info", "dump", "palette", "extract", "copy", "append"}) {
        SCOPED_TRACE(command);
        const Outcome r = lumtool({command, "--help"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("lumtool ") + command), std::string::npos) << r.out;
    }
}

}  // namespace
