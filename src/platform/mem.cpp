// Tracked memory: a fixed table of (address, size) pairs over calloc and
// realloc, so that a block is found, resized and freed by its address alone
// and at most MEM_TABLE_SIZE blocks are live at once.
#include "platform/mem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lum.h"
#include "platform/bytes.h"
#include "platform/mutex.h"

namespace lum {
namespace {

struct mem_entry {
    void *address;  // null: the entry is free
    size_t size;
};

mem_entry g_blocks[MEM_TABLE_SIZE];

mem_entry *mem_find(const void *address) {
    if (!address) return nullptr;
    for (auto &e : g_blocks)
        if (e.address == address) return &e;
    return nullptr;
}

// The code of this thread's last failed call.
thread_local int g_failure = 0;

}  // namespace

int mem_failure() { return g_failure ? g_failure : ENOMEM; }

void *mem_alloc(uint32_t count, uint32_t size) {
    named_lock lock(MTX_MEMTBL);
    mem_entry *slot = nullptr;
    for (auto &e : g_blocks)
        if (!e.address) {
            slot = &e;
            break;
        }
    if (!slot) {
        g_failure = LUM_E_MEM_TABLE;
        return nullptr;
    }
    // A product that wraps would hand out a block smaller than the caller
    // means to fill; an empty block is refused because callers rely on it.
    uint32_t bytes = 0;
    if (!mul_ok(count, size, &bytes) || bytes == 0) {
        g_failure = ENOMEM;
        return nullptr;
    }
    void *p = std::calloc(bytes, 1);
    if (!p) {
        g_failure = ENOMEM;
        return nullptr;
    }
    *slot = {p, bytes};
    return p;
}

void *mem_realloc(void *address, uint32_t new_size) {
    named_lock lock(MTX_MEMTBL);
    mem_entry *e = mem_find(address);
    if (!e) {
        g_failure = LUM_E_MEM_TABLE;
        return nullptr;
    }
    // realloc(p, 0) may free the block; keep it and refuse, as for mem_alloc.
    if (new_size == 0) {
        g_failure = ENOMEM;
        return nullptr;
    }
    void *p = std::realloc(e->address, new_size);
    if (!p) {
        g_failure = ENOMEM;
        return nullptr;
    }
    if (new_size > e->size)
        std::memset(static_cast<uint8_t *>(p) + e->size, 0, new_size - e->size);
    *e = {p, new_size};
    return p;
}

void mem_free(void *address) {
    named_lock lock(MTX_MEMTBL);
    mem_entry *e = mem_find(address);
    if (!e) {
        g_failure = LUM_E_MEM_TABLE;
        return;
    }
    std::free(e->address);
    *e = {nullptr, 0};
}

uint32_t mem_live_count() {
    named_lock lock(MTX_MEMTBL);
    uint32_t n = 0;
    for (const auto &e : g_blocks) n += e.address != nullptr;
    return n;
}

}  // namespace lum
