// Tracked, zero-filled memory blocks: a process-wide table of live blocks
// (1024 unless raised), each found again by its address alone.
#pragma once
#include <cstdint>
#include <memory>

namespace lum {

constexpr uint32_t MEM_TABLE_SIZE = 1024;

// count x size zero bytes, or null: then mem_failure() gives LUM_E_MEM_TABLE (table
// full) or ENOMEM (no memory, an empty block, or a product that does not fit 32
// bits). errno is never touched.
void *mem_alloc(uint32_t count, uint32_t size);
// The block's address after the resize (growth zero-filled), or null with
// mem_failure() LUM_E_MEM_TABLE (not a tracked block) or ENOMEM; on failure the block is
// unchanged.
void *mem_realloc(void *address, uint32_t new_size);
// An address that is not a live tracked block is left alone (mem_failure()
// LUM_E_MEM_TABLE).
void mem_free(void *address);
// The code of the calling thread's last failed call above.
int mem_failure();
// Live blocks, for leak checks.
uint32_t mem_live_count();
// How many blocks may be live at once; raised (never lowered) with the
// descriptor table, whose files draw on it. 0, or ENOMEM with the old
// capacity kept.
uint32_t mem_capacity();
int mem_set_capacity(uint32_t capacity);

struct mem_deleter {
    void operator()(void *p) const {
        if (p) mem_free(p);
    }
};
template <class T>
using mem_ptr = std::unique_ptr<T, mem_deleter>;

}  // namespace lum
