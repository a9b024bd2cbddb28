// XIF documents through the reader library, here the test one: the calls it
// receives, their order and records, the results the library under test
// makes of them, and the rules of the one reader instance.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/xif.h"
#include "frame/frame_fixture.h"
#include "frame/identify.h"
#include "xif_fixtures.h"

extern char **environ;

namespace {

using bytes = std::vector<uint8_t>;

const std::string OPEN_CALLS =
    "XF_InitInstance pid=self\n"
    "XF_OpenDocumentRead instance=live size=" + std::to_string(sizeof(lum::xif_callbacks)) +
    " reserved=0,0 seek=8 file_size=SIZE write=-1 position_kept\n"
    "XF_GetDocInfo instance=live size=8\n";

class Xif : public lum_test::FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        if (!reader_.load()) {
            if (lum_test::tool_required()) FAIL() << "libxfilexr.so (the test one) not on the loader's path";
            GTEST_SKIP() << "run through ctest: the test reader library is found on LD_LIBRARY_PATH";
        }
        reader_.reset();
    }
    void TearDown() override {
        if (reader_.reset) reader_.reset();
        FrameTest::TearDown();
    }
    std::string document(const std::string &name, const std::string &description, uint8_t major = 1,
                         uint8_t minor = 0) {
        return dir_.write(name, lum_test::xif_document(description, major, minor));
    }
    // What an open of the file at path calls, in order.
    static std::string open_calls(const std::string &path) {
        std::string s = OPEN_CALLS;
        s.replace(s.find("SIZE"), 4, std::to_string(std::filesystem::file_size(path)));
        return s;
    }
    int open(const std::string &path, int32_t *pages = nullptr) {
        int32_t format = 0, count = 0;
        int d = lumopen(path.c_str(), 0, &format, &count);
        if (d > 0) {
            EXPECT_EQ(format, LUM_FORMAT_XIF);
        }
        if (pages) *pages = count;
        return d;
    }
    static int geti(int d, uint16_t page, image_info *info, size_info *sizes) {
        *info = image_info{};
        *sizes = size_info{};
        errno = 0;
        return lumgeti(d, page, info, sizes);
    }
    lum_test::xif_double reader_;
};

TEST_F(Xif, CallsRecordsAndResults) {
    std::string path = document("two.xif", "pages 2\n100 50 200 300\n96 50 400 400\n");
    int32_t pages = 0;
    int d = open(path, &pages);
    ASSERT_GT(d, 0);
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(reader_.take(), open_calls(path));

    image_info info;
    size_info sizes;
    ASSERT_EQ(geti(d, 1, &info, &sizes), 0);
    EXPECT_EQ(reader_.take(),
              "XF_SetPage instance=live page=1\n"
              "XF_GetImageInfo instance=live which=1 size=52\n");
    EXPECT_EQ(info.width, 100u);
    EXPECT_EQ(info.height, 50u);
    EXPECT_EQ(info.x_res_num, 200u);
    EXPECT_EQ(info.y_res_num, 300u);
    EXPECT_EQ(info.x_res_den, 1u);
    EXPECT_EQ(info.y_res_den, 1u);
    EXPECT_EQ(info.res_unit, 2u);
    EXPECT_EQ(info.bits_per_sample[0], 1u);
    EXPECT_EQ(info.bits_per_sample[1], 0u);
    EXPECT_EQ(info.samples_per_pixel, 1u);
    EXPECT_EQ(info.data_byte_order, 0x4949u);
    EXPECT_EQ(info.fill_order, 1u);
    EXPECT_EQ(info.compression, uint32_t(LUM_COMP_NONE));
    EXPECT_EQ(info.file_format, uint32_t(LUM_FORMAT_XIF));
    EXPECT_EQ(info.image_type, uint32_t(LUM_TYPE_BILEVEL_BLACK));
    EXPECT_EQ(info.rotation_quarters, 0u);
    // Rows of 100 bits take four 32-bit words.
    EXPECT_EQ(sizes.expanded_bytes, 800u);
    EXPECT_EQ(sizes.stored_bytes, 800u);

    // The whole page comes into the caller's buffer from the library.
    std::vector<uint8_t> buffer(900, 0xEE);
    int32_t remaining = -1;
    EXPECT_EQ(lumread(d, buffer.data(), 0, 800, &remaining, 1), 800);
    EXPECT_EQ(remaining, 0);
    EXPECT_EQ(reader_.take(), "XF_GetMergedImageDIB instance=live\n");
    bool pattern = true;
    for (uint32_t r = 0; r < 50; r++)
        for (uint32_t k = 0; k < 16; k++) pattern &= buffer[r * 16 + k] == uint8_t(1 * 37 + r * 11 + k);
    EXPECT_TRUE(pattern);
    EXPECT_EQ(buffer[800], 0xEE);

    // 96 bits are three words: 12 bytes a row, as in every format.
    ASSERT_EQ(geti(d, 2, &info, &sizes), 0);
    EXPECT_EQ(reader_.take(),
              "XF_SetPage instance=live page=2\n"
              "XF_GetImageInfo instance=live which=1 size=52\n");
    EXPECT_EQ(sizes.expanded_bytes, 600u);
    EXPECT_EQ(info.x_res_num, 400u);
    EXPECT_EQ(lumread(d, buffer.data(), 0, 600, &remaining, 2), 600);
    EXPECT_EQ(buffer[0], uint8_t(2 * 37));
    EXPECT_EQ(reader_.take(), "XF_GetMergedImageDIB instance=live\n");

    // Pages beyond the count never reach the library.
    EXPECT_EQ(geti(d, 3, &info, &sizes), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_RANGE);
    EXPECT_EQ(reader_.take(), "");
    // Read only, without strips or private streams.
    info.file_format = LUM_FORMAT_XIF;
    EXPECT_EQ(lumputi(d, 1, &info, nullptr), -1);
    EXPECT_EQ(errno, EACCES);
    lum_stream_query_data query{7, 7};
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_AUX2_QUERY, &query), 0);
    EXPECT_EQ(query.count, 0u);
    uint16_t width = 9;
    EXPECT_EQ(lumopts(d, 1, LUM_OPT_COUNT_WIDTH, &width), 0);
    EXPECT_EQ(width, 9u);
    EXPECT_EQ(reader_.take(), "");

    EXPECT_EQ(lumclose(d), 0);
    EXPECT_EQ(reader_.take(),
              "XF_CloseDocument instance=live\n"
              "XF_EndInstance instance=live\n");
    // The next open starts a new instance.
    d = open(path);
    ASSERT_GT(d, 0);
    EXPECT_EQ(reader_.take(), open_calls(path));
    EXPECT_EQ(lumclose(d), 0);
}

TEST_F(Xif, ReadNeedsADescribedPageAndABufferForIt) {
    int d = open(document("one.xif", "pages 1\n100 50 200 200\n"));
    ASSERT_GT(d, 0);
    reader_.take();
    std::vector<uint8_t> buffer(800);
    int32_t remaining = 0;
    // The library writes a whole page and is told no size: without a page
    // described, or with a count short of it, it is not called.
    EXPECT_EQ(lumread(d, buffer.data(), 0, 800, &remaining, 1), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_NUMBER);
    image_info info;
    size_info sizes;
    ASSERT_EQ(geti(d, 1, &info, &sizes), 0);
    reader_.take();
    EXPECT_EQ(lumread(d, buffer.data(), 0, 799, &remaining, 1), -1);
    EXPECT_EQ(errno, LUM_E_BYTE_COUNT);
    EXPECT_EQ(lumread(d, buffer.data(), 0, 0, &remaining, 1), -1);
    EXPECT_EQ(errno, LUM_E_BYTE_COUNT);
    EXPECT_EQ(reader_.take(), "");
    int32_t code = 0;
    EXPECT_EQ(lumopts(d, 0, LUM_OPT_ERROR, &code), 0);
    EXPECT_EQ(code, LUM_E_BYTE_COUNT);
    // Start and page number take no part.
    EXPECT_EQ(lumread(d, buffer.data(), 500, 800, &remaining, 0), 800);
    // A failed description leaves no page to read.
    reader_.fail("XF_GetImageInfo", -1);
    EXPECT_EQ(geti(d, 1, &info, &sizes), -1);
    EXPECT_EQ(errno, LUM_E_XIF_CALL);
    EXPECT_EQ(lumread(d, buffer.data(), 0, 800, &remaining, 1), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_NUMBER);
    EXPECT_EQ(lumclose(d), 0);
}

TEST_F(Xif, FailingCallsGiveTheirCodes) {
    std::string path = document("one.xif", "pages 1\n100 50 200 200\n");
    image_info info;
    size_info sizes;
    std::vector<uint8_t> buffer(800);
    int32_t remaining = 0;

    // XF_SetPage fails: LUM_E_XIF_CALL, nothing of the page taken; the next try works.
    int d = open(path);
    ASSERT_GT(d, 0);
    reader_.fail("XF_SetPage", -5);
    EXPECT_EQ(geti(d, 1, &info, &sizes), -1);
    EXPECT_EQ(errno, LUM_E_XIF_CALL);
    EXPECT_EQ(info.width, 0u);
    EXPECT_EQ(info.height, 0u);
    lum::fct_entry *e = lum::fct_lookup(d);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->info.width, 0u);
    EXPECT_EQ(e->info.height, 0u);
    reader_.reset();
    EXPECT_EQ(geti(d, 1, &info, &sizes), 0);
    EXPECT_EQ(reader_.take(),
              "XF_SetPage instance=live page=1\n"
              "XF_GetImageInfo instance=live which=1 size=52\n");
    reader_.fail("XF_GetMergedImageDIB", 3);
    EXPECT_EQ(lumread(d, buffer.data(), 0, 800, &remaining, 1), -1);
    EXPECT_EQ(errno, LUM_E_XIF_CALL);
    EXPECT_EQ(lumclose(d), 0);
    reader_.reset();

    struct row {
        const char *entry;
        int expected;
        const char *calls;  // after XF_InitInstance
    };
    const std::vector<row> rows = {
        // The library's own failure gives LUM_E_XIF_CALL (the call leaves no code).
        {"XF_InitInstance", LUM_E_XIF_CALL, ""},
        {"XF_OpenDocumentRead", LUM_E_XIF_CALL, "XF_OpenDocumentRead"},
        // The document is closed again; the instance stays for the next.
        {"XF_GetDocInfo", LUM_E_XIF_CALL, "XF_OpenDocumentRead XF_GetDocInfo XF_CloseDocument"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.entry);
        reader_.fail(r.entry, 7);
        EXPECT_EQ(fetch(lumopen(path.c_str(), 0, nullptr, nullptr)), r.expected);
        std::string names;
        std::string log = reader_.take();
        for (size_t at = 0; (at = log.find("XF_", at)) != std::string::npos;) {
            size_t end = log.find(' ', at);
            std::string name = log.substr(at, end - at);
            if (name != "XF_InitInstance") names += (names.empty() ? "" : " ") + name;
            at = log.find('\n', at);
        }
        EXPECT_EQ(names, r.calls);
        reader_.reset();
    }
    // After those failures one instance is live (from the GetDocInfo row):
    // the next open uses it.
    d = open(path);
    ASSERT_GT(d, 0);
    EXPECT_EQ(reader_.take().find("XF_InitInstance"), std::string::npos);
    EXPECT_EQ(lumclose(d), 0);
    reader_.take();

    // A document of another kind: closed, the instance ended, LUM_E_NOT_SUPPORTED.
    reader_.kind(2);
    EXPECT_EQ(fetch(lumopen(path.c_str(), 0, nullptr, nullptr)), LUM_E_NOT_SUPPORTED);
    std::string log = reader_.take();
    EXPECT_NE(log.find("XF_CloseDocument instance=live\nXF_EndInstance instance=live\n"), std::string::npos)
        << log;
    reader_.reset();
    d = open(path);
    ASSERT_GT(d, 0);
    EXPECT_EQ(reader_.take(), open_calls(path));
    EXPECT_EQ(lumclose(d), 0);
}

TEST_F(Xif, OneInstanceForTheProcess) {
    std::string a = document("a.xif", "pages 1\n100 50 200 200\n");
    std::string b = document("b.xif", "pages 3\n64 10 100 100\n");
    image_info info;
    size_info sizes;
    std::vector<uint8_t> buffer(800);
    int32_t remaining = 0;
    int da = open(a), db = open(b);
    ASSERT_GT(da, 0);
    ASSERT_GT(db, 0);
    std::string log = reader_.take();
    EXPECT_EQ(log.find("XF_InitInstance"), log.rfind("XF_InitInstance")) << "one instance for both";
    ASSERT_EQ(geti(db, 3, &info, &sizes), 0);
    EXPECT_EQ(sizes.expanded_bytes, 80u);

    // Closing one ends the instance: the other's calls fail with LUM_E_XIF_CALL, and
    // nothing is asked of the library for it any more.
    EXPECT_EQ(lumclose(da), 0);
    reader_.take();
    EXPECT_EQ(geti(db, 1, &info, &sizes), -1);
    EXPECT_EQ(errno, LUM_E_XIF_CALL);
    EXPECT_EQ(lumread(db, buffer.data(), 0, 800, &remaining, 1), -1);
    EXPECT_EQ(errno, LUM_E_PAGE_NUMBER);  // its description failed just now

    // A newer open starts a new instance; the old document is never handed
    // to it, and closing the old one leaves the new one working.
    int dc = open(a);
    ASSERT_GT(dc, 0);
    EXPECT_EQ(reader_.take(), open_calls(a));
    EXPECT_EQ(geti(db, 1, &info, &sizes), -1);
    EXPECT_EQ(errno, LUM_E_XIF_CALL);
    EXPECT_EQ(lumclose(db), 0);
    EXPECT_EQ(reader_.take(), "");
    ASSERT_EQ(geti(dc, 1, &info, &sizes), 0);
    EXPECT_EQ(lumread(dc, buffer.data(), 0, 800, &remaining, 1), 800);
    EXPECT_EQ(lumclose(dc), 0);
    EXPECT_EQ(reader_.take(),
              "XF_SetPage instance=live page=1\n"
              "XF_GetImageInfo instance=live which=1 size=52\n"
              "XF_GetMergedImageDIB instance=live\n"
              "XF_CloseDocument instance=live\n"
              "XF_EndInstance instance=live\n");
}

TEST_F(Xif, PageCountIsSixteenBits) {
    int32_t pages = 0;
    int d = open(document("many.xif", "pages 70000\n10 10 1 1\n"), &pages);
    ASSERT_GT(d, 0);
    EXPECT_EQ(pages, 70000 - 65536);
    EXPECT_EQ(lumclose(d), 0);
}

TEST_F(Xif, VersionsAndMarker) {
    struct row {
        uint8_t major, minor;
        int expected;  // 0: opens as XIF
    };
    for (const row &r : std::vector<row>{{0, 9, 0}, {1, 5, 0}, {2, 0, 0}, {2, 1, LUM_E_NOT_SUPPORTED},
                                         {3, 0, LUM_E_NOT_SUPPORTED}, {255, 255, LUM_E_NOT_SUPPORTED}}) {
        SCOPED_TRACE(std::to_string(r.major) + "." + std::to_string(r.minor));
        std::string path = document("v.xif", "pages 1\n8 8 1 1\n", r.major, r.minor);
        int d = lumopen(path.c_str(), 0, nullptr, nullptr);
        if (r.expected == 0) {
            ASSERT_GT(d, 0);
            EXPECT_EQ(lumclose(d), 0);
        } else {
            EXPECT_EQ(fetch(d), r.expected);
            EXPECT_EQ(reader_.take(), "") << "refused before the library is asked";
        }
        reader_.take();
        std::filesystem::remove(path);
    }
    // Either byte order carries the marker; a marker one byte off is none.
    uint32_t format = 0;
    uint16_t order = 0;
    bytes big = lum_test::xif_document("", 1, 0, true);
    big.resize(lum::PROBE_SIZE);
    EXPECT_EQ(lum::identify_probe(big.data(), &format, &order), 0);
    EXPECT_EQ(format, uint32_t(LUM_FORMAT_XIF));
    bytes off = lum_test::xif_document("", 1, 0);
    off.insert(off.begin() + 8, ' ');
    off.resize(lum::PROBE_SIZE);
    EXPECT_EQ(lum::identify_probe(off.data(), &format, &order), 0);
    EXPECT_EQ(format, uint32_t(LUM_FORMAT_TIFF));
}

TEST_F(Xif, ManyDocumentsInOneProcess) {
    std::string path = document("one.xif", "pages 1\n33 3 1 1\n");
    std::vector<uint8_t> buffer(24);
    for (int i = 0; i < 40; i++) {
        int d = open(path);
        ASSERT_GT(d, 0);
        image_info info;
        size_info sizes;
        ASSERT_EQ(geti(d, 1, &info, &sizes), 0);
        EXPECT_EQ(sizes.expanded_bytes, 24u);  // 33 bits: two words a row
        int32_t remaining = 0;
        EXPECT_EQ(lumread(d, buffer.data(), 0, 24, &remaining, 1), 24);
        EXPECT_EQ(lumclose(d), 0);
    }
}

// Without the reader library on the loader's path: run again in a child
// process whose loader path is empty (the loader reads it at start-up).
TEST(XifWithoutReader, OpenFailsWithOne) {
    if (std::getenv("LUM_TEST_XIF_WITHOUT_READER")) {
        lum_test::scratch_dir dir;
        ASSERT_EQ(dlopen("libxfilexr.so", RTLD_NOW), nullptr) << "the reader library is still found";
        std::string path = dir.write("x.xif", lum_test::xif_document("pages 1\n8 8 1 1\n"));
        for (int i = 0; i < 3; i++) {
            int d = lumopen(path.c_str(), 0, nullptr, nullptr);
            ASSERT_LT(d, 0);
            int32_t code = 0;
            EXPECT_EQ(lumopts(d, 0, LUM_OPT_ERROR, &code), 0);
            EXPECT_EQ(code, 1);
        }
        // A version the test refuses is refused before any loading.
        std::string v21 = dir.write("v21.xif", lum_test::xif_document("", 2, 1));
        int32_t code = 0;
        lumopts(lumopen(v21.c_str(), 0, nullptr, nullptr), 0, LUM_OPT_ERROR, &code);
        EXPECT_EQ(code, LUM_E_NOT_SUPPORTED);
        return;
    }
    std::vector<std::string> env{"LUM_TEST_XIF_WITHOUT_READER=1"};
    for (char **v = environ; *v; v++)
        if (std::string(*v).rfind("LD_LIBRARY_PATH=", 0) != 0) env.push_back(*v);
    std::vector<char *> envp;
    for (std::string &s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=XifWithoutReader.OpenFailsWithOne";
    char *argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, 0), pid);
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "the child's checks failed";
}

}  // namespace
