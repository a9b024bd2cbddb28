// Compound files made in the test: a writer of the container's plain shape
// (header, one sector of the allocation table, the directory), for the
// sector size that the Debian tools do not write and for files to break on
// purpose. Streams are empty; the root's elements form a search tree in the
// directory's own order of names.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lum_test {

struct cf_element {
    std::string name;  // ASCII, "\x05" allowed
    uint8_t kind;      // 1 storage, 2 stream
};

class cf_builder {
public:
    static constexpr uint32_t NONE = 0xFFFFFFFF;

    cf_builder(int version, std::vector<cf_element> elements)
        : version_(version), elements_(std::move(elements)) {}

    uint32_t sector_size() const { return version_ == 4 ? 4096 : 512; }
    uint32_t entries_per_sector() const { return sector_size() / 128; }
    uint32_t directory_sectors() const {
        return uint32_t((elements_.size() + 1 + entries_per_sector() - 1) / entries_per_sector());
    }
    // Sectors of the allocation table, the first ones of the file, enough to
    // cover themselves and the directory.
    uint32_t fat_sectors() const {
        uint32_t per = sector_size() / 4, n = 1;
        while (n * per < n + directory_sectors()) n++;
        return n;
    }
    uint32_t first_directory() const { return fat_sectors(); }
    // Where things lie in the file that build() returns.
    size_t sector_offset(uint32_t sector) const { return size_t(sector + 1) * sector_size(); }
    size_t fat_entry_offset(uint32_t sector) const {
        uint32_t per = sector_size() / 4;
        return sector_offset(sector / per) + 4 * size_t(sector % per);
    }
    size_t entry_offset(uint32_t id) const {
        return sector_offset(first_directory() + id / entries_per_sector()) + 128 * (id % entries_per_sector());
    }
    // Directory id of the element given at index i (the root is 0).
    uint32_t id_of(size_t i) const { return uint32_t(i + 1); }

    std::vector<uint8_t> build() const {
        const uint32_t s = sector_size(), dirs = directory_sectors(), fats = fat_sectors();
        std::vector<uint8_t> f(sector_offset(fats + dirs), 0);
        static const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        std::copy(sig, sig + 8, f.begin());
        put16(f, 24, 0x3E);
        put16(f, 26, uint16_t(version_));
        put16(f, 28, 0xFFFE);
        put16(f, 30, version_ == 4 ? 12 : 9);
        put16(f, 32, 6);
        put32(f, 40, version_ == 4 ? dirs : 0);
        put32(f, 44, fats);   // sectors of the allocation table
        put32(f, 48, fats);   // first directory sector
        put32(f, 56, 4096);
        put32(f, 60, 0xFFFFFFFE);
        put32(f, 68, 0xFFFFFFFE);
        for (uint32_t i = 0; i < 109; i++) put32(f, 76 + 4 * i, i < fats ? i : NONE);
        for (uint32_t i = 0; i < fats * (s / 4); i++) put32(f, fat_entry_offset(i), NONE);
        for (uint32_t i = 0; i < fats; i++) put32(f, fat_entry_offset(i), 0xFFFFFFFD);
        for (uint32_t d = 0; d < dirs; d++)
            put32(f, fat_entry_offset(fats + d), d + 1 < dirs ? fats + d + 1 : 0xFFFFFFFE);
        for (uint32_t id = 0; id < dirs * entries_per_sector(); id++) {
            size_t o = entry_offset(id);
            put32(f, o + 68, NONE);
            put32(f, o + 72, NONE);
            put32(f, o + 76, NONE);
        }
        // The root, then the elements as a balanced tree over their order.
        entry(f, 0, "Root Entry", 5);
        std::vector<uint32_t> order;
        for (size_t i = 0; i < elements_.size(); i++) {
            entry(f, id_of(i), elements_[i].name, elements_[i].kind);
            order.push_back(id_of(i));
        }
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return less(elements_[a - 1].name, elements_[b - 1].name);
        });
        put32(f, entry_offset(0) + 76, tree(f, order, 0, order.size()));
        put32(f, entry_offset(0) + 116, 0xFFFFFFFE);
        return f;
    }

    static void put16(std::vector<uint8_t> &f, size_t o, uint16_t v) {
        f[o] = uint8_t(v);
        f[o + 1] = uint8_t(v >> 8);
    }
    static void put32(std::vector<uint8_t> &f, size_t o, uint32_t v) {
        for (int i = 0; i < 4; i++) f[o + i] = uint8_t(v >> (8 * i));
    }

private:
    static std::string upper(std::string s) {
        for (char &c : s) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
        return s;
    }
    static bool less(const std::string &a, const std::string &b) {
        if (a.size() != b.size()) return a.size() < b.size();
        return upper(a) < upper(b);
    }
    void entry(std::vector<uint8_t> &f, uint32_t id, const std::string &name, uint8_t kind) const {
        size_t o = entry_offset(id);
        for (size_t i = 0; i < name.size() && i < 31; i++) put16(f, o + 2 * i, uint8_t(name[i]));
        put16(f, o + 64, uint16_t(2 * (std::min<size_t>(name.size(), 31) + 1)));
        f[o + 66] = kind;
        f[o + 67] = 1;  // black
        put32(f, o + 116, kind == 2 ? 0xFFFFFFFE : 0);
    }
    uint32_t tree(std::vector<uint8_t> &f, const std::vector<uint32_t> &order, size_t lo, size_t hi) const {
        if (lo >= hi) return NONE;
        size_t mid = (lo + hi) / 2;
        put32(f, entry_offset(order[mid]) + 68, tree(f, order, lo, mid));
        put32(f, entry_offset(order[mid]) + 72, tree(f, order, mid + 1, hi));
        return order[mid];
    }

    int version_;
    std::vector<cf_element> elements_;
};

}  // namespace lum_test
