// Tracked memory: a table of live blocks over calloc and realloc, keyed by
// address, so that a block is found, resized and freed by its address alone
// and at most mem_capacity() blocks are live at once.
#include "platform/mem.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "lum.h"
#include "platform/bytes.h"
#include "platform/mutex.h"

namespace lum {
namespace {

// Under MTX_MEMTBL. Room for capacity entries is reserved ahead, so that an
// insertion never rehashes; never destroyed, as blocks may outlive main.
struct block_table {
    std::unordered_map<void *, size_t> live;
    uint32_t capacity = MEM_TABLE_SIZE;
    block_table() { live.reserve(MEM_TABLE_SIZE); }
};

block_table &blocks() {
    static block_table *table = new block_table;
    return *table;
}

// The code of this thread's last failed call.
thread_local int g_failure = 0;

}  // namespace

int mem_failure() { return g_failure ? g_failure : ENOMEM; }

void *mem_alloc(uint32_t count, uint32_t size) {
    named_lock lock(MTX_MEMTBL);
    block_table &t = blocks();
    if (t.live.size() >= t.capacity) {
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
    try {
        t.live.emplace(p, bytes);
    } catch (const std::bad_alloc &) {
        std::free(p);
        g_failure = ENOMEM;
        return nullptr;
    }
    return p;
}

void *mem_realloc(void *address, uint32_t new_size) {
    named_lock lock(MTX_MEMTBL);
    block_table &t = blocks();
    auto it = address ? t.live.find(address) : t.live.end();
    if (it == t.live.end()) {
        g_failure = LUM_E_MEM_TABLE;
        return nullptr;
    }
    // realloc(p, 0) may free the block; keep it and refuse, as for mem_alloc.
    if (new_size == 0) {
        g_failure = ENOMEM;
        return nullptr;
    }
    size_t old_size = it->second;
    void *p = std::realloc(address, new_size);
    if (!p) {
        g_failure = ENOMEM;
        return nullptr;
    }
    if (new_size > old_size) std::memset(static_cast<uint8_t *>(p) + old_size, 0, new_size - old_size);
    // The entry is moved to its new key without allocating.
    auto node = t.live.extract(it);
    node.key() = p;
    node.mapped() = new_size;
    t.live.insert(std::move(node));
    return p;
}

void mem_free(void *address) {
    named_lock lock(MTX_MEMTBL);
    block_table &t = blocks();
    auto it = address ? t.live.find(address) : t.live.end();
    if (it == t.live.end()) {
        g_failure = LUM_E_MEM_TABLE;
        return;
    }
    std::free(address);
    t.live.erase(it);
}

uint32_t mem_live_count() {
    named_lock lock(MTX_MEMTBL);
    return uint32_t(blocks().live.size());
}

uint32_t mem_capacity() {
    named_lock lock(MTX_MEMTBL);
    return blocks().capacity;
}

int mem_set_capacity(uint32_t capacity) {
    named_lock lock(MTX_MEMTBL);
    block_table &t = blocks();
    if (capacity <= t.capacity) return 0;
    try {
        t.live.reserve(capacity);
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    }
    t.capacity = capacity;
    return 0;
}

}  // namespace lum
