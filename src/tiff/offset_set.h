// Directory offsets already met on a chain walk, so that a chain that comes
// back to one ends there. Open addressing over one array: a walk of thousands
// of directories allocates a few times, not once per directory. Offsets are
// kept in 32 bits until one past 4 GiB comes (BigTIFF): a classic walk's
// set stays half the size.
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
        if (v > 0xFFFFFFFFu && !wide_) widen();
        if (wide_) put(wide_slots_, v);
        else put(slots_, uint32_t(v));
    }
    bool contains(uint64_t v) const {
        if (v == 0) return has_zero_;
        if (wide_) return has(wide_slots_, v);
        return v <= 0xFFFFFFFFu && has(slots_, uint32_t(v));
    }

private:
    template <class T>
    static size_t find(const std::vector<T> &slots, T v) {
        size_t mask = slots.size() - 1;
        size_t i = size_t((uint64_t(v) ^ uint64_t(v) >> 32) * 2654435761u) & mask;
        while (slots[i] != 0 && slots[i] != v) i = (i + 1) & mask;
        return i;
    }
    template <class T>
    static bool has(const std::vector<T> &slots, T v) {
        return !slots.empty() && slots[find(slots, v)] == v;
    }
    template <class T>
    void put(std::vector<T> &slots, T v) {
        if ((used_ + 1) * 2 > slots.size()) grow(slots);
        size_t i = find(slots, v);
        if (slots[i] == 0) {
            slots[i] = v;
            used_++;
        }
    }
    template <class T>
    void grow(std::vector<T> &slots) {
        std::vector<T> old;
        old.swap(slots);
        slots.assign(old.empty() ? 64 : old.size() * 2, 0);
        used_ = 0;
        for (T v : old)
            if (v) put(slots, v);
    }
    void widen() {
        wide_ = true;
        wide_slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, 0);
        used_ = 0;
        for (uint32_t v : slots_)
            if (v) put(wide_slots_, uint64_t(v));
        std::vector<uint32_t>().swap(slots_);
    }
    std::vector<uint32_t> slots_;
    std::vector<uint64_t> wide_slots_;
    size_t used_ = 0;
    bool wide_ = false;
    bool has_zero_ = false;
};

}  // namespace lum
