// Tracked, zero-filled memory blocks: a fixed process-wide table of 1024 live
// blocks, each found again by its address alone.
#pragma once
#include <cstdint>
#include <memory>

namespace lum {

constexpr uint32_t MEM_TABLE_SIZE = 1024;

// count x size zero bytes, or null with errno 260 (table full) or 12 (no
// memory, an empty block, or a product that does not fit 32 bits).
void *mem_alloc(uint32_t count, uint32_t size);
// The block's address after the resize (growth zero-filled), or null with
// errno 260 (not a tracked block) or 12; on failure the block is unchanged.
void *mem_realloc(void *address, uint32_t new_size);
// errno 260 when the address is not a live tracked block.
void mem_free(void *address);
// Live blocks, for leak checks.
uint32_t mem_live_count();

struct mem_deleter {
    void operator()(void *p) const {
        if (p) mem_free(p);
    }
};
template <class T>
using mem_ptr = std::unique_ptr<T, mem_deleter>;

}  // namespace lum
