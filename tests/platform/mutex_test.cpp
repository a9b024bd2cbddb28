#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/mutex.h"

using namespace lum;

TEST(MutexTable, NamesInCreationOrder) {
    const char *names[] = {"LUM_FCT_GLOBAL_MUTEX", "LUM_MEMTBL", "LUM_str1_seed",
                           "LUM_WritePos"};
    static_assert(sizeof names / sizeof *names == MTX_COUNT);
    for (int i = 0; i < MTX_COUNT; i++) EXPECT_STREQ(mutex_name(mutex_id(i)), names[i]);
    EXPECT_EQ(mutex_name(MTX_COUNT), nullptr);
}

namespace {

// True when a second thread stays out while this one holds the lock and
// gets in once it is released.
bool excludes(mutex_id id) {
    std::atomic<bool> entered{false};
    std::thread other;
    bool out_while_held;
    {
        named_lock held(id);
        other = std::thread([&] {
            named_lock mine(id);
            entered = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        out_while_held = !entered;
    }
    other.join();
    return out_while_held && entered;
}

}  // namespace

TEST(MutexLifecycle, OpenAfterLoadClosedAfterDetachLockableThroughout) {
    // Opened when the library was loaded, before any test ran.
    for (int i = 0; i < MTX_COUNT; i++) EXPECT_TRUE(mutex_is_open(mutex_id(i))) << i;
    EXPECT_TRUE(excludes(MTX_WRITEPOS));

    lib_detach();
    for (int i = 0; i < MTX_COUNT; i++) EXPECT_FALSE(mutex_is_open(mutex_id(i))) << i;
    // A lock taken after unload must neither crash nor stop excluding.
    EXPECT_TRUE(excludes(MTX_SEED));

    lib_attach();
    for (int i = 0; i < MTX_COUNT; i++) EXPECT_TRUE(mutex_is_open(mutex_id(i))) << i;
    EXPECT_FALSE(mutex_is_open(MTX_COUNT));
}
