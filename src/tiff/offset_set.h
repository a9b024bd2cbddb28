// Directory offsets already met on a chain walk, so that a chain that comes
// back to one ends there. Open addressing over one array: a walk of thousands
// of directories allocates a few times, not once per directory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lum {

class offset_set {
public:
    void insert(uint64_t v) {
        if (v == 0) {
            has_zero_ = true;
            return;
        }
        if ((used_ + 1) * 2 > slots_.size()) grow();
        size_t i = find(v);
        if (slots_[i] == 0) {
            slots_[i] = v;
            used_++;
        }
    }
    bool contains(uint64_t v) const {
        if (v == 0) return has_zero_;
        return !slots_.empty() && slots_[find(v)] == v;
    }

private:
    size_t find(uint64_t v) const {
        size_t mask = slots_.size() - 1;
        size_t i = size_t((v ^ v >> 32) * 2654435761u) & mask;
        while (slots_[i] != 0 && slots_[i] != v) i = (i + 1) & mask;
        return i;
    }
    void grow() {
        std::vector<uint64_t> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
        used_ = 0;
        for (uint64_t v : old)
            if (v) insert(v);
    }
    std::vector<uint64_t> slots_;
    size_t used_ = 0;
    bool has_zero_ = false;
};

}  // namespace lum
