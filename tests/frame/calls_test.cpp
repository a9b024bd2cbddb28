// The exported calls' argument and mode rules: null pointers, sharing bits,
// files that are not regular, raw writes, sizes past 2 GiB, extraction.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <functional>

#include "frame/frame_fixture.h"

namespace lum_test {
namespace {

class Calls : public FrameTest {};

// A minimal one-page TIFF (one 8-byte strip).
std::vector<uint8_t> small_tiff() {
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 16, 0, 0, 0};
    for (int i = 0; i < 8; i++) b.push_back(uint8_t(0xA0 + i));
    auto put16 = [&](uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i))); };
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        put16(tag);
        put16(type);
        put32(1);
        put32(value);
    };
    put16(6);
    entry(256, 4, 8);
    entry(257, 4, 8);
    entry(259, 3, 1);
    entry(262, 3, 0);
    entry(273, 4, 8);
    entry(279, 4, 8);
    put32(0);
    return b;
}

TEST_F(Calls, NullPointersFailWithEinval) {
    std::string tiff = dir_.write("a.tif", small_tiff());
    int d = lumopen(tiff.c_str(), 0, nullptr, nullptr);
    ASSERT_GT(d, 0);
    std::string gif = dir_.file("out.gif");
    int32_t gif_format = LUM_FORMAT_GIF;
    int w = lumcreat(gif.c_str(), &gif_format);
    ASSERT_GT(w, 0);
    image_info info{};
    size_info sizes{};
    int32_t remaining = 0, format = LUM_FORMAT_RAW;
    int is_awd = 0;
    ASSERT_EQ(lumputi(w, 1, &info, nullptr), 0);
    struct row {
        const char *call;
        std::function<int()> run;
        int code;
        bool error_descriptor = false;  // the code is fetched from it
    };
    const row rows[] = {
        {"lumopen path", [] { return lumopen(nullptr, 0, nullptr, nullptr); }, EINVAL, true},
        {"lumcreat path", [&] { return lumcreat(nullptr, &format); }, EINVAL, true},
        {"lumcreat format", [&] { return lumcreat(gif.c_str(), nullptr); }, EINVAL, true},
        {"lumgeti record", [&] { return lumgeti(d, 1, nullptr, &sizes); }, EINVAL},
        {"lumgeti sizes", [&] { return lumgeti(d, 1, &info, nullptr); }, EINVAL},
        {"lumputi record", [&] { return lumputi(w, 2, nullptr, nullptr); }, EINVAL},
        {"lumread buffer", [&] { return lumread(d, nullptr, 0, 1, &remaining, 1); }, EINVAL},
        {"lumread remaining", [&] { uint8_t b; return lumread(d, &b, 0, 1, nullptr, 1); }, EINVAL},
        {"lumwrite buffer", [&] { return lumwrite(w, nullptr, 1, 1, 1); }, EINVAL},
        {"lumgtdata record", [&] { return lumgtdata(d, nullptr); }, EINVAL},
        {"lumopts version", [&] { return lumopts(d, 1, LUM_OPT_VERSION, nullptr); }, LUM_E_OPTION},
        {"lumopts counts", [&] { return lumopts(d, 1, LUM_OPT_STRIP_COUNTS, nullptr); }, LUM_E_OPTION},
        {"lumxtrct source", [&] { return lumxtrct(nullptr, gif.c_str(), 1); }, EINVAL},
        {"lumxtrct target", [&] { return lumxtrct(tiff.c_str(), nullptr, 1); }, EINVAL},
        {"IsAWDFile path", [&] { return IsAWDFile(nullptr, &is_awd) ? -1 : 0; }, EINVAL},
        {"IsAWDFile result", [&] { return IsAWDFile(tiff.c_str(), nullptr) ? -1 : 0; }, EINVAL},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.call);
        errno = 0;
        int result = r.run();
        int code = errno;
        EXPECT_LT(result, 0);
        if (r.error_descriptor) code = fetch(result);
        EXPECT_EQ(code, r.code);
    }
    lumclose(w);
    lumclose(d);
}

// A block named in the caller's record stays the caller's: the descriptor
// neither frees nor writes it, even after the caller freed it.
TEST_F(Calls, PutPagesKeepNoCallerBlock) {
    std::string gif = dir_.file("out.gif");
    int32_t format = LUM_FORMAT_GIF;
    int w = lumcreat(gif.c_str(), &format);
    ASSERT_GT(w, 0);
    auto *block = new jpeg_info{};
    image_info info{};
    info.compression = LUM_COMP_JPEG;
    info.compression_param.jpeg = block;
    ASSERT_EQ(lumputi(w, 1, &info, nullptr), 0);
    delete block;  // AddressSanitizer reports any later use
    EXPECT_EQ(lumclose(w), 0);
}

TEST_F(Calls, SharingBitsAskForNoLockAndLeaveTheAccess) {
    std::string tiff = dir_.write("a.tif", small_tiff());
    for (int32_t share : {0x10, 0x20, 0x40}) {
        SCOPED_TRACE(share);
        int a = lumopen(tiff.c_str(), share, nullptr, nullptr);
        int b = lumopen(tiff.c_str(), share, nullptr, nullptr);
        EXPECT_GT(a, 0);
        EXPECT_GT(b, 0) << "two readers never refuse each other";
        // A read-only open still forbids writing, with the mode's own code.
        uint8_t byte = 0;
        errno = 0;
        EXPECT_EQ(lumwrite(a, &byte, 1, 1, 1), -1);
        EXPECT_EQ(errno, EACCES);
        if (a > 0) lumclose(a);
        if (b > 0) lumclose(b);
    }
}

TEST_F(Calls, RawWritesGoToTheEndOfTheFile) {
    std::vector<uint8_t> bytes(3000);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 7);
    std::string path = dir_.write("data.bin", bytes);
    for (uint32_t mode : {0xAu, 0xAu | LUM_OPEN_RAW}) {
        SCOPED_TRACE(mode);
        int d = lumopen(path.c_str(), int32_t(mode), nullptr, nullptr);
        ASSERT_GT(d, 0);
        const uint8_t tail[4] = {1, 2, 3, 4};
        EXPECT_EQ(lumwrite(d, tail, 4, 0, 1), 4);
        EXPECT_EQ(lumwrite(d, tail, 2, 0, 1), 2);
        // What was written is read back at once, where it went.
        uint8_t back[6] = {};
        int32_t remaining = -1;
        EXPECT_EQ(lumread(d, back, uint32_t(bytes.size()), 6, &remaining, 0), 6);
        EXPECT_EQ(remaining, 0);
        EXPECT_EQ(lumclose(d), 0);
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> now((std::istreambuf_iterator<char>(in)), {});
        ASSERT_EQ(now.size(), bytes.size() + 6);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), now.begin())) << "the file's bytes are kept";
        EXPECT_EQ(std::vector<uint8_t>(now.end() - 6, now.end()), std::vector<uint8_t>({1, 2, 3, 4, 1, 2}));
        bytes = now;
    }
}

TEST_F(Calls, FilesThatAreNotRegularAreRefusedAtOnce) {
    std::string fifo = dir_.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char *path : {fifo.c_str(), "/dev/null"}) {
        SCOPED_TRACE(path);
        errno = 0;
        EXPECT_EQ(fetch(lumopen(path, 0, nullptr, nullptr)), ESPIPE);
    }
    EXPECT_NE(std::string(lum_error_text(ESPIPE)).find("regular file"), std::string::npos);
}

TEST_F(Calls, CreatingOverAnExistingDirectoryIsAnExistingName) {
    int32_t format = LUM_FORMAT_GIF;
    EXPECT_EQ(fetch(lumcreat(dir_.path().c_str(), &format)), EEXIST);
}

// Files past 2 GiB, and past 4 GiB, open; a raw read names its start in 32
// bits, so one that would run past 4 GiB is refused rather than cut short,
// and what remains past it is given as the most an int32 holds.
TEST_F(Calls, FilesAbove2GiBOpenAndRawReadsStopAt4GiB) {
    std::string path = dir_.file("big.bin");
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Sparse: no disk is used. A mark just below 4 GiB.
    ASSERT_EQ(ftruncate(fd, off_t(7LL << 30)), 0);
    ASSERT_EQ(pwrite(fd, "MARK", 4, off_t(0xFFFFFFFCLL)), 4);
    ::close(fd);
    int32_t format = 0, pages = -1;
    int d = lumopen(path.c_str(), int32_t(LUM_OPEN_RAW), &format, &pages);
    ASSERT_GT(d, 0) << errno;
    char got[4] = {};
    int32_t remaining = 0;
    EXPECT_EQ(lumread(d, got, 0xFFFFFFFCu, 4, &remaining, 0), 4);
    EXPECT_EQ(std::string(got, 4), "MARK");
    EXPECT_EQ(remaining, INT32_MAX);
    EXPECT_EQ(lumread(d, got, 0xFFFFFFFDu, 4, &remaining, 0), -1);
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(lumclose(d), 0);
    d = lumopen(path.c_str(), 0, &format, &pages);
    ASSERT_GT(d, 0) << errno;
    EXPECT_EQ(format, int32_t(LUM_FORMAT_RAW));
    EXPECT_EQ(lumclose(d), 0);
}

TEST_F(Calls, OptionEdgesSetACode) {
    errno = 0;
    EXPECT_EQ(lumopts(3, 1, LUM_OPT_VERSION, nullptr), -1);
    EXPECT_EQ(errno, LUM_E_OPTION);
    int32_t code = -5;
    // The most negative descriptor names no error descriptor.
    errno = 0;
    EXPECT_EQ(lumopts(INT_MIN, 0, LUM_OPT_ERROR, &code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(lumopts(INT_MIN, 1, LUM_OPT_STRIP_READ, nullptr), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(Calls, ErrorTextsOfSharedNumbersSayBoth) {
    struct row {
        int code;
        const char *library, *system;
    } rows[] = {
        {1, "XIF", "not permitted"},
        {5, "short", "input/output"},
        {9, "not in use", "system file handle"},
        {23, "20 descriptors", "system"},
    };
    for (const row &r : rows) {
        std::string text = lum_error_text(r.code);
        EXPECT_NE(text.find(r.library), std::string::npos) << text;
        EXPECT_NE(text.find(r.system), std::string::npos) << text;
    }
}

// Failed extractions leave no error descriptor behind, whichever slot they
// got (slot 1 gives -1, like a full table).
TEST_F(Calls, FailedExtractionsKeepNoDescriptor) {
    std::string missing = dir_.file("missing.tif");
    std::string target = dir_.file("out.tif");
    for (int i = 0; i < 5; i++) {
        errno = 0;
        EXPECT_EQ(lumxtrct(missing.c_str(), target.c_str(), 1), -1);
        EXPECT_EQ(errno, ENOENT);
    }
    EXPECT_EQ(slots_in_use(), slots_before_);
    // A page that is there is extracted; one past the end is refused.
    std::string tiff = dir_.write("a.tif", small_tiff());
    errno = 0;
    EXPECT_EQ(lumxtrct(tiff.c_str(), target.c_str(), 1), 0);
    EXPECT_EQ(slots_in_use(), slots_before_);
    errno = 0;
    EXPECT_EQ(lumxtrct(tiff.c_str(), target.c_str(), 2), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_RANGE);
}

}  // namespace
}  // namespace lum_test
