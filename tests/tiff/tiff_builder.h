// Hand-made TIFF files for the tests, in either byte order: blobs and
// directories are appended in the order the test gives, directories are
// chained in the order they are added, and every entry's out-of-line values
// go right before its directory.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tiff/tags.h"

namespace tiff_test {

// Tests name tags as the library does.
using namespace lum::tiff_tags;

using bytes = std::vector<uint8_t>;

struct ent {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    bytes payload;        // values in file order, placed out of line
    uint32_t field = 0;   // the value field when there is no payload
    bool inline_short = false;  // field holds one SHORT in its first half
};

// Entry helpers. SHORT and LONG with one value stay in the entry; everything
// else lies outside the directory, as the library's own writer lays it out.
class entries {
public:
    explicit entries(bool big) : big_(big) {}
    ent sh(uint16_t tag, uint16_t v) const { return {tag, 3, 1, {}, v, true}; }
    ent lg(uint16_t tag, uint32_t v) const { return {tag, 4, 1, {}, v}; }
    ent shorts(uint16_t tag, const std::vector<uint16_t> &v) const {
        bytes b;
        for (uint16_t x : v) put16(b, x);
        return {tag, 3, uint32_t(v.size()), b};
    }
    ent longs(uint16_t tag, const std::vector<uint32_t> &v) const {
        bytes b;
        for (uint32_t x : v) put32(b, x);
        return {tag, 4, uint32_t(v.size()), b};
    }
    ent rational(uint16_t tag, uint32_t num, uint32_t den) const {
        bytes b;
        put32(b, num);
        put32(b, den);
        return {tag, 5, 1, b};
    }
    ent ascii(uint16_t tag, const std::string &s) const {
        bytes b(s.begin(), s.end());
        b.push_back(0);
        return {tag, 2, uint32_t(b.size()), b};
    }
    // An entry written exactly as given: the field is stored as one 32-bit
    // value in the file's order.
    ent raw(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) const {
        return {tag, type, count, {}, field};
    }
    void put16(bytes &b, uint16_t v) const {
        if (big_) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
        else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    }
    void put32(bytes &b, uint32_t v) const {
        for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * (big_ ? 3 - i : i))));
    }
    // A 12-byte directory entry as the file holds it.
    void put_entry(bytes &b, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) const {
        put16(b, tag);
        put16(b, type);
        put32(b, count);
        put32(b, value);
    }
    bool big() const { return big_; }

private:
    bool big_;
};

class tiff_file : public entries {
public:
    explicit tiff_file(bool big, int header_at = 0) : entries(big) {
        b_.resize(size_t(header_at), 0);
        base_ = uint32_t(header_at);
        b_.push_back(big ? 'M' : 'I');
        b_.push_back(big ? 'M' : 'I');
        put16(b_, 42);
        link_ = uint32_t(b_.size());
        put32(b_, 0);
    }
    // Appends bytes; their offset (from this stream's header).
    uint32_t blob(const bytes &data) {
        uint32_t at = here();
        b_.insert(b_.end(), data.begin(), data.end());
        return at;
    }
    uint32_t here() const { return uint32_t(b_.size()) - base_; }
    // Appends a directory and links it after the previous one (or from the
    // header). Entries are sorted by tag unless keep_order is set. Returns
    // the directory's offset.
    uint32_t dir(std::vector<ent> list, bool keep_order = false) {
        if (!keep_order)
            std::stable_sort(list.begin(), list.end(),
                             [](const ent &a, const ent &b) { return a.tag < b.tag; });
        std::vector<uint32_t> fields;
        for (const ent &e : list) {
            if (e.payload.empty()) {
                fields.push_back(e.field);
                continue;
            }
            if (b_.size() % 2) b_.push_back(0);
            fields.push_back(blob(e.payload));
        }
        if (b_.size() % 2) b_.push_back(0);
        uint32_t at = here();
        patch32(link_, at);
        put16(b_, uint16_t(list.size()));
        for (size_t i = 0; i < list.size(); i++) {
            const ent &e = list[i];
            value_pos_.push_back({at, e.tag, uint32_t(b_.size())});
            put16(b_, e.tag);
            put16(b_, e.type);
            put32(b_, e.count);
            if (e.inline_short) {
                put16(b_, uint16_t(fields[i]));
                put16(b_, 0);
            } else {
                put32(b_, fields[i]);
            }
        }
        link_ = uint32_t(b_.size());
        put32(b_, 0);
        return at;
    }
    // File position of the 4-byte value field of a directory's entry.
    uint32_t value_field(uint32_t dir_offset, uint16_t tag) const {
        for (const auto &v : value_pos_)
            if (v.dir == dir_offset && v.tag == tag) return v.pos + 8;
        return 0;
    }
    // File position of a directory's next-directory field.
    uint32_t next_field(uint32_t dir_offset) const {
        uint16_t n = get16(base_ + dir_offset);
        return base_ + dir_offset + 2 + 12u * n;
    }
    uint16_t get16(uint32_t pos) const {
        return big() ? uint16_t(b_[pos] << 8 | b_[pos + 1]) : uint16_t(b_[pos + 1] << 8 | b_[pos]);
    }
    void patch32(uint32_t pos, uint32_t v) {
        for (int i = 0; i < 4; i++) b_[pos + i] = uint8_t(v >> (8 * (big() ? 3 - i : i)));
    }
    void patch_bytes(uint32_t pos, const bytes &v) { std::copy(v.begin(), v.end(), b_.begin() + pos); }
    bytes &data() { return b_; }
    const bytes &data() const { return b_; }
    // The stream without anything before its header.
    bytes stream() const { return bytes(b_.begin() + base_, b_.end()); }

private:
    struct value_at {
        uint32_t dir;
        uint16_t tag;
        uint32_t pos;
    };
    bytes b_;
    uint32_t base_ = 0;
    uint32_t link_ = 0;
    std::vector<value_at> value_pos_;
};

// n bytes of a pattern that names its source, so that misplaced data shows.
inline bytes pattern(uint32_t n, uint8_t seed) {
    bytes b(n);
    for (uint32_t i = 0; i < n; i++) b[i] = uint8_t(seed + i * 7);
    return b;
}

}  // namespace tiff_test
