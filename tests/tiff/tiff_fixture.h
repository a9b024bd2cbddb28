// Opening hand-made TIFF files through the public calls, with the frame's
// check that no descriptor and no tracked block is left behind.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/fct.h"
#include "frame/frame_fixture.h"
#include "lum.h"
#include "tiff/tiff_builder.h"

namespace tiff_test {

class TiffTest : public lum_test::FrameTest {
protected:
    // lumopen of the bytes for reading: its result, with the page count.
    int open(const bytes &file, int32_t *pages = nullptr, const std::string &name = "t.tif") {
        path_ = dir_.write(name, file);
        int32_t format = 0, count = 0;
        int d = lumopen(path_.c_str(), 0, &format, &count);
        if (d > 0) {
            EXPECT_EQ(format, LUM_FORMAT_TIFF);
        }
        if (pages) *pages = count;
        return d;
    }
    // The code a failed open left, freeing its error descriptor.
    int open_error(const bytes &file) {
        int d = open(file);
        if (d > 0) {
            lumclose(d);
            return 0;
        }
        return fetch(d);
    }
    // lumgeti with a clear record; 0 or the errno of the failure.
    int describe(int d, uint16_t page, image_info &info, size_info &sizes, uint32_t wanted = 0) {
        info = image_info{};
        info.subfile_type = wanted;
        sizes = size_info{};
        errno = 0;
        return lumgeti(d, page, &info, &sizes) == 0 ? 0 : errno;
    }
    // lumopen and lumgeti of page 1: the descriptor, or 0 after a failure,
    // which is reported and leaves nothing open.
    int open_page_one(const bytes &file, image_info &info, size_info &sizes) {
        int d = open(file);
        if (d <= 0) {
            ADD_FAILURE() << "lumopen failed with " << (d < 0 ? fetch(d) : 0);
            return 0;
        }
        if (int code = describe(d, 1, info, sizes)) {
            ADD_FAILURE() << "lumgeti failed with " << code;
            lumclose(d);
            return 0;
        }
        return d;
    }
    struct read_result {
        int32_t got;
        int code;
        int32_t remaining;
        bytes data;
    };
    read_result read(int d, uint32_t start, uint32_t count, uint16_t page) {
        read_result r{};
        r.data.assign(count, 0);
        errno = 0;
        r.got = lumread(d, r.data.data(), start, count, &r.remaining, page);
        r.code = r.got < 0 ? errno : 0;
        r.data.resize(r.got > 0 ? size_t(r.got) : 0);
        return r;
    }
    lum::fct_entry *entry(int d) { return lum::fct_lookup(d); }
    std::string path_;
};

// A bilevel page's required entries around given strips.
inline std::vector<ent> page_entries(const entries &x, uint32_t width, uint32_t height,
                                     const std::vector<uint32_t> &offsets,
                                     const std::vector<uint32_t> &counts) {
    std::vector<ent> v = {x.lg(TAG_IMAGE_WIDTH, width), x.lg(TAG_IMAGE_LENGTH, height),
                          x.sh(TAG_COMPRESSION, 1), x.sh(TAG_PHOTOMETRIC, 0)};
    v.push_back(offsets.size() == 1 ? x.lg(TAG_STRIP_OFFSETS, offsets[0])
                                    : x.longs(TAG_STRIP_OFFSETS, offsets));
    if (!counts.empty())
        v.push_back(counts.size() == 1 ? x.lg(TAG_STRIP_BYTE_COUNTS, counts[0])
                                       : x.longs(TAG_STRIP_BYTE_COUNTS, counts));
    return v;
}

// Puts each entry in place of the one with its tag (or adds it).
inline void set_entries(std::vector<ent> &v, const std::vector<ent> &changes) {
    for (const ent &c : changes) {
        std::erase_if(v, [&](const ent &e) { return e.tag == c.tag; });
        v.push_back(c);
    }
}

}  // namespace tiff_test
