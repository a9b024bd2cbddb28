// Hand-made BigTIFF files for the tests, in either byte order and at any
// position: pieces are placed where the test says and written with pwrite,
// so that a file whose pages lie past 4 GiB has a hole before them and costs
// kilobytes of disk.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tiff/tags.h"

namespace big_test {

using namespace lum::tiff_tags;
using bytes = std::vector<uint8_t>;

struct big_ent {
    uint16_t tag;
    uint16_t type;
    uint64_t count;
    bytes values;  // in file order; up to 8 bytes go in the entry
};

class big_file {
public:
    explicit big_file(bool big_endian, uint64_t first_ifd = 16) : be_(big_endian) {
        bytes h = {uint8_t(be_ ? 'M' : 'I'), uint8_t(be_ ? 'M' : 'I')};
        put(h, 43, 2);
        put(h, 8, 2);
        put(h, 0, 2);
        put(h, first_ifd, 8);
        pieces_[0] = h;
    }
    void put(bytes &b, uint64_t v, int n) const {
        for (int i = 0; i < n; i++) b.push_back(uint8_t(v >> (8 * (be_ ? n - 1 - i : i))));
    }
    big_ent sh(uint16_t tag, uint16_t v) const { return {tag, 3, 1, num(v, 2)}; }
    big_ent lg(uint16_t tag, uint32_t v) const { return {tag, 4, 1, num(v, 4)}; }
    big_ent l8(uint16_t tag, const std::vector<uint64_t> &v) const {
        bytes b;
        for (uint64_t x : v) put(b, x, 8);
        return {tag, 16, v.size(), b};
    }
    big_ent rational(uint16_t tag, uint32_t n, uint32_t d) const {
        bytes b;
        put(b, n, 4);
        put(b, d, 4);
        return {tag, 5, 1, b};
    }
    big_ent ascii(uint16_t tag, const std::string &s) const {
        bytes b(s.begin(), s.end());
        b.push_back(0);
        return {tag, 2, b.size(), b};
    }
    bytes num(uint64_t v, int n) const {
        bytes b;
        put(b, v, n);
        return b;
    }
    // Bytes at pos.
    void at(uint64_t pos, const bytes &b) { pieces_[pos] = b; }
    // A directory at pos, its long values right after it; next names the
    // following directory (0: the last). The position after it all.
    uint64_t dir(uint64_t pos, std::vector<big_ent> entries, uint64_t next) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const big_ent &a, const big_ent &b) { return a.tag < b.tag; });
        bytes d;
        put(d, entries.size(), 8);
        uint64_t values_at = pos + 8 + 20 * entries.size() + 8;
        bytes values;
        for (const big_ent &t : entries) {
            put(d, t.tag, 2);
            put(d, t.type, 2);
            put(d, t.count, 8);
            if (t.values.size() <= 8) {
                bytes f = t.values;
                f.resize(8, 0);
                d.insert(d.end(), f.begin(), f.end());
            } else {
                put(d, values_at + values.size(), 8);
                values.insert(values.end(), t.values.begin(), t.values.end());
                if (values.size() % 2) values.push_back(0);
            }
        }
        put(d, next, 8);
        d.insert(d.end(), values.begin(), values.end());
        pieces_[pos] = d;
        return pos + d.size();
    }
    // Writes every piece; the file ends at the end of the last one.
    bool write(const std::string &path) const {
        int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        if (fd < 0) return false;
        bool ok = true;
        for (const auto &[pos, b] : pieces_)
            ok = ok && pwrite(fd, b.data(), b.size(), off_t(pos)) == ssize_t(b.size());
        return ::close(fd) == 0 && ok;
    }

private:
    bool be_;
    std::map<uint64_t, bytes> pieces_;
};

// The entries of a small 8-bit gray page of one or more strips.
inline std::vector<big_ent> gray_entries(const big_file &f, uint32_t width, uint32_t height,
                                      const std::vector<uint64_t> &offsets,
                                      const std::vector<uint64_t> &counts, uint32_t rows) {
    return {f.sh(TAG_IMAGE_WIDTH, uint16_t(width)), f.sh(TAG_IMAGE_LENGTH, uint16_t(height)),
            f.sh(TAG_BITS_PER_SAMPLE, 8),           f.sh(TAG_COMPRESSION, 1),
            f.sh(TAG_PHOTOMETRIC, 1),               f.l8(TAG_STRIP_OFFSETS, offsets),
            f.sh(TAG_SAMPLES_PER_PIXEL, 1),         f.sh(TAG_ROWS_PER_STRIP, uint16_t(rows)),
            f.l8(TAG_STRIP_BYTE_COUNTS, counts),    f.rational(TAG_X_RESOLUTION, 200, 1),
            f.rational(TAG_Y_RESOLUTION, 200, 1),   f.sh(TAG_RESOLUTION_UNIT, 2)};
}

}  // namespace big_test
