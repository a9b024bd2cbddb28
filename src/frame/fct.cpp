// The descriptor table and its three operations, and lum_set_table_size.
//
// The table is fixed once the first descriptor is handed out: before that
// lum_set_table_size may replace it (under the table's lock), after that it
// never moves. Lookups take no lock; they read the table only after seeing
// g_fixed, whose release store follows the table's last change, so a lookup
// never reads a table that may still be replaced or freed.
#include "frame/fct.h"

#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/mem.h"
#include "platform/mutex.h"

namespace lum {

namespace {
fct_entry FCT_DEFAULT[FCT_SLOTS];
// Changed only under MTX_FCT, and only while g_fixed is false.
fct_entry *g_table = FCT_DEFAULT;
int g_slots = FCT_SLOTS;
std::atomic<bool> g_fixed{false};

// One bit per slot in use, beside the handles, so that finding the lowest
// free slot of 4096 reads 64 words rather than every record. Under MTX_FCT.
constexpr int WORD_BITS = 64;
uint64_t g_in_use[FCT_MAX_SLOTS / WORD_BITS];

// The lowest free slot, or -1.
int first_free() {
    for (int w = 0; w * WORD_BITS < g_slots; w++) {
        uint64_t free_bits = ~g_in_use[w];
        int past = g_slots - w * WORD_BITS;
        if (past < WORD_BITS) free_bits &= (uint64_t(1) << past) - 1;
        if (free_bits) return w * WORD_BITS + std::countr_zero(free_bits);
    }
    return -1;
}

void mark(int slot, bool used) {
    uint64_t bit = uint64_t(1) << (slot % WORD_BITS);
    if (used) g_in_use[slot / WORD_BITS] |= bit;
    else g_in_use[slot / WORD_BITS] &= ~bit;
}
}  // namespace

fct_entry *fct_lookup(int descriptor) {
    // Before the first store no descriptor exists, whatever the table.
    if (!g_fixed.load(std::memory_order_acquire) || descriptor < 1 || descriptor > g_slots ||
        g_table[descriptor - 1].file.handle == 0) {
        errno = EBADF;
        return nullptr;
    }
    return &g_table[descriptor - 1];
}

int fct_store(const fct_entry &record) {
    named_lock lock(MTX_FCT);
    int slot = first_free();
    if (slot < 0) {
        errno = ENFILE;
        return -1;
    }
    std::memcpy(&g_table[slot], &record, sizeof record);
    mark(slot, true);
    g_fixed.store(true, std::memory_order_release);
    return slot + 1;
}

int fct_release(int descriptor) {
    if (descriptor < 1) {
        errno = EBADF;
        return -1;
    }
    named_lock lock(MTX_FCT);
    if (descriptor <= g_slots && g_table[descriptor - 1].file.handle != 0) {
        g_table[descriptor - 1].file.handle = 0;
        mark(descriptor - 1, false);
        return 0;
    }
    errno = EBADF;
    return -1;
}

int fct_slot_count() {
    named_lock lock(MTX_FCT);
    return g_slots;
}

}  // namespace lum

using namespace lum;

// A larger table is one plain allocation for the life of the process (never
// freed once fixed): it is library state, not a call's block, so it takes no
// entry from the tracked-memory table and never shows in its live count.
extern "C" LUM_API int lum_set_table_size(uint32_t slots) {
    errno = 0;
    if (slots < uint32_t(FCT_SLOTS) || slots > uint32_t(FCT_MAX_SLOTS)) {
        errno = EINVAL;
        return -1;
    }
    named_lock lock(MTX_FCT);
    if (int(slots) == g_slots) return 0;
    // Every descriptor handed out, error descriptors too, names a slot of
    // the table it came from; a caller may still hold it after closing it.
    if (g_fixed.load(std::memory_order_relaxed)) {
        errno = EBUSY;
        return -1;
    }
    fct_entry *table = FCT_DEFAULT;
    if (slots > uint32_t(FCT_SLOTS)) {
        table = static_cast<fct_entry *>(std::calloc(slots, sizeof(fct_entry)));
        if (!table) {
            // The table in place stays, and so does the size.
            errno = ENOMEM;
            return -1;
        }
    }
    // Open files draw on the memory table too: it grows in proportion, so
    // that each slot keeps the share of blocks it has by default.
    if (int code = mem_set_capacity(uint32_t(uint64_t(MEM_TABLE_SIZE) * slots / FCT_SLOTS))) {
        if (table != FCT_DEFAULT) std::free(table);
        errno = code;
        return -1;
    }
    // No lookup reads the table before it is fixed, so the old one can go.
    if (g_table != FCT_DEFAULT) std::free(g_table);
    g_table = table;
    g_slots = int(slots);
    return 0;
}
