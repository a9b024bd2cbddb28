/*
 * Drives the allocator through its calls and checks what refusals report and what they leave in
 * place. The live count outlasts a single test, so tests that compare it take a reading first and
 * expect the same figure later. Failure codes are read through mem_failure() straight after the
 * refused call, apart from errno.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "lum.h"
#include "platform/mem.h"

using namespace lum;

namespace {

bool all_zero(const void *p, size_t n) {
    auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i]) return false;
    return true;
}

}  // namespace

TEST(MemTable, FullTableRefusesThenReusesFreedEntry) {
    uint32_t before = mem_live_count();
    std::vector<void *> blocks;
    // Filling by the live count, not by a fixed number of calls, keeps the loop right when other
    // blocks already hold entries.
    while (mem_live_count() < MEM_TABLE_SIZE) {
        void *p = mem_alloc(1, 16);
        ASSERT_NE(p, nullptr);
        blocks.push_back(p);
    }
    errno = 0;
    EXPECT_EQ(mem_alloc(1, 16), nullptr);
    EXPECT_EQ(mem_failure(), LUM_E_MEM_TABLE);
        EXPECT_EQ(errno, 0) << "errno is the exported calls' alone";

    mem_free(blocks[blocks.size() / 2]);
    // The size has not changed since the free, so this index names the freed block. Left in the
    // list, it would be freed again by the loop at the end.
    blocks.erase(blocks.begin() + long(blocks.size() / 2));
    void *again = mem_alloc(4, 4);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(all_zero(again, 16));
    blocks.push_back(again);
    EXPECT_EQ(mem_alloc(1, 1), nullptr);

    for (void *p : blocks) mem_free(p);
    EXPECT_EQ(mem_live_count(), before);
}

TEST(MemAlloc, NineByFourIsThirtySixZeroBytes) {
    auto *p = static_cast<uint8_t *>(mem_alloc(9, 4));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(all_zero(p, 36));
    p[35] = 0xFF;  // the whole block is ours (ASan checks the bound)
    mem_free(p);
}

TEST(MemAlloc, RefusedSizes) {
    struct row {
        uint32_t count, size;
    } rows[] = {
        {0, 4},              // empty block
        {4, 0},              // empty block
        {0x10000, 0x10000},  // product wraps to 0
        {0x10001, 0x10000},  // product wraps to 64 KiB
        {0xFFFFFFFF, 2},
    };
    uint32_t before = mem_live_count();
    // The last product is 0x1FFFFFFFE; cut to 32 bits it is 0xFFFFFFFE, so a check for zero alone
    // would miss it.
    for (const auto &r : rows) {
        errno = 0;
        EXPECT_EQ(mem_alloc(r.count, r.size), nullptr) << r.count << " x " << r.size;
        EXPECT_EQ(mem_failure(), ENOMEM) << r.count << " x " << r.size;
    }
    EXPECT_EQ(mem_live_count(), before);
}

TEST(MemRealloc, GrowKeepsContentAndZeroFillsShrinkKeepsPrefix) {
    auto *p = static_cast<uint8_t *>(mem_alloc(1, 8));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 8; i++) p[i] = uint8_t(i + 1);
    auto *q = static_cast<uint8_t *>(mem_realloc(p, 4096));
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 8; i++) EXPECT_EQ(q[i], i + 1);
    EXPECT_TRUE(all_zero(q + 8, 4096 - 8));

    // Shrink, then grow again: the bytes cut off must not come back.
    q[100] = 0xAA;
    q = static_cast<uint8_t *>(mem_realloc(q, 50));
    ASSERT_NE(q, nullptr);
    q = static_cast<uint8_t *>(mem_realloc(q, 200));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q[7], 8);
    // Offset 100 held 0xAA before the cut to 50 bytes and lies inside the 150 checked here, so
    // stale content would show.
    EXPECT_TRUE(all_zero(q + 50, 150));

    // A zero size is refused and the block stays usable.
    errno = 0;
    EXPECT_EQ(mem_realloc(q, 0), nullptr);
    EXPECT_EQ(mem_failure(), ENOMEM);
    EXPECT_EQ(q[7], 8);
    errno = 0;
    mem_free(q);
    EXPECT_EQ(errno, 0);
}

TEST(MemTable, UnknownAddressesAreRefused) {
    int on_stack = 0;
    auto *block = static_cast<uint8_t *>(mem_alloc(1, 32));
    ASSERT_NE(block, nullptr);
    void *freed = mem_alloc(1, 8);
    ASSERT_NE(freed, nullptr);
    mem_free(freed);
    uint32_t before = mem_live_count();

    // Null, memory never given out, the inside of a live block, and a released block. Nothing is
    // allocated after that release, so its address cannot be in use again.
    void *unknown[] = {nullptr, &on_stack, block + 1, freed};
    for (void *a : unknown) {
        errno = 0;
        mem_free(a);
        EXPECT_EQ(mem_failure(), LUM_E_MEM_TABLE);
        EXPECT_EQ(errno, 0) << "errno is the exported calls' alone";
        errno = 0;
        EXPECT_EQ(mem_realloc(a, 64), nullptr);
        EXPECT_EQ(mem_failure(), LUM_E_MEM_TABLE);
        EXPECT_EQ(errno, 0) << "errno is the exported calls' alone";
    }
    EXPECT_EQ(mem_live_count(), before);
    mem_free(block);
}
