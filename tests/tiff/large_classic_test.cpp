// Classic TIFF files past 2 GiB and up to their 4 GiB limit, made sparse (a
// hole before the pages that matter), so that they cost kilobytes of disk.
// libtiff reads what was appended; a write that would pass 4 GiB is refused
// with EFBIG and leaves the file as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "frame/frame_fixture.h"
#include "tiff/write_helpers.h"

namespace {

using namespace write_test;

// Grows the file with a hole to size bytes.
void grow_sparse(const std::string &path, uint64_t size) {
    ASSERT_EQ(truncate(path.c_str(), off_t(size)), 0) << errno;
}

// What a refused write must leave alone: the size and the bytes of every
// data extent (the holes read as zeros whatever happens to them, so the
// extents are compared and a new one past the old data would show).
struct file_print {
    uint64_t size = 0;
    bytes head;         // the data before the hole
    int64_t data_after = -1;  // the first data past the head, or -1
    bool operator==(const file_print &) const = default;
};

file_print print_of(const std::string &path, uint64_t head_len) {
    file_print p;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return p;
    p.size = uint64_t(lseek(fd, 0, SEEK_END));
    p.head.resize(head_len);
    p.head.resize(size_t(std::max<ssize_t>(0, pread(fd, p.head.data(), head_len, 0))));
    off_t next = lseek(fd, off_t(head_len + 4096) & ~off_t(4095), SEEK_DATA);
    p.data_after = next < 0 ? -1 : int64_t(next);
    ::close(fd);
    return p;
}

// Appends pages first..first+n-1 through an update open: 0 or the errno of
// the first call that failed (lumclose included).
int append_pages(const std::string &path, unsigned first, unsigned n) {
    int d = lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, nullptr, nullptr);
    if (d <= 0) {
        int32_t code = -1;
        lumopts(d, 0, LUM_OPT_ERROR, &code);
        return code;
    }
    int code = 0;
    for (unsigned i = 0; i < n && code == 0; i++) {
        gray_page g;
        g.number = first + i;
        code = put_page(d, uint16_t(first + i + 1), g.info(), g.data());
    }
    errno = 0;
    int closed = lumclose(d);
    return code ? code : (closed < 0 ? errno : 0);
}

// Every page through the library: its number (from its bytes) in order.
void expect_pages_read_back(const std::string &path, unsigned n) {
    int32_t format = 0, pages = 0;
    int d = lumopen(path.c_str(), 0, &format, &pages);
    ASSERT_GT(d, 0) << errno;
    EXPECT_EQ(format, int32_t(LUM_FORMAT_TIFF));
    ASSERT_EQ(pages, int32_t(n));
    for (unsigned p = 1; p <= n; p++) {
        image_info info{};
        size_info sizes{};
        ASSERT_EQ(lumgeti(d, uint16_t(p), &info, &sizes), 0) << "page " << p;
        gray_page g;
        g.number = p - 1;
        bytes got(sizes.stored_bytes);
        int32_t remaining = 0;
        ASSERT_EQ(lumread(d, got.data(), 0, uint32_t(got.size()), &remaining, uint16_t(p)),
                  int32_t(got.size()));
        EXPECT_EQ(got, g.data()) << "page " << p;
    }
    EXPECT_EQ(lumclose(d), 0);
}

class LargeClassic : public lum_test::FrameTest {};

// Appends after a hole that puts the new strips and directories past 2 GiB,
// and just below 4 GiB: libtiff and the library read every page, each with
// its own bytes. tiffinfo and tiffdump do not complain.
TEST_F(LargeClassic, AppendsPast2GiBAndBelow4GiBReadEverywhere) {
    for (uint64_t hole : {0x90000000ull, 0xFFFF0000ull}) {
        SCOPED_TRACE(hole);
        std::string path = dir_.file("big.tif");
        std::remove(path.c_str());
        write_gray_file(path, 2);
        grow_sparse(path, hole);
        ASSERT_EQ(append_pages(path, 2, 2), 0);
        expect_pages_read_back(path, 4);
#ifdef LUM_HAVE_LIBTIFF
        std::string messages;
        auto pages = decode_all(path, &messages);
        EXPECT_EQ(messages, "");
        ASSERT_EQ(pages.size(), 4u);
        for (unsigned i = 0; i < 4; i++) {
            gray_page g;
            g.number = i;
            ASSERT_EQ(pages[i].strips.size(), 1u);
            EXPECT_EQ(pages[i].strips[0], g.data()) << "page " << i + 1;
        }
        EXPECT_EQ(tool_complaints(path), "");
#endif
        // A second update open of the grown file finds the index and pages.
        ASSERT_EQ(append_pages(path, 4, 1), 0);
        expect_pages_read_back(path, 5);
    }
}

// A page that would carry the file past 4 GiB is refused with EFBIG, at the
// first write whose result is known to pass it, and the file keeps every
// byte it had; the pages before it still read.
TEST_F(LargeClassic, AnAppendPast4GiBIsRefusedAndChangesNothing) {
    std::string path = dir_.file("edge.tif");
    write_gray_file(path, 2);
    uint64_t head = lum_test::read_all(path).size();
    // Room for the strip, not for the directory and the index after it.
    grow_sparse(path, 0xFFFFFFFFull - 200);
    file_print before = print_of(path, head);
    ASSERT_EQ(before.data_after, -1);
    EXPECT_EQ(append_pages(path, 2, 1), EFBIG);
    EXPECT_EQ(print_of(path, head), before);
    // A file already past 4 GiB takes no update at all.
    grow_sparse(path, 5ull << 30);
    before = print_of(path, head);
    EXPECT_EQ(fetch(lumopen(path.c_str(), LUM_OPEN_READWRITE | LUM_OPEN_UPDATE, nullptr, nullptr)),
              EFBIG);
    EXPECT_EQ(print_of(path, head), before);
    grow_sparse(path, 0xFFFFFFFFull - 200);
    expect_pages_read_back(path, 2);
}

}  // namespace
