// A test fixture that checks every test leaves no descriptor and no tracked
// block behind.
#pragma once
#include <gtest/gtest.h>

#include "frame/fct.h"
#include "lum.h"
#include "platform/mem.h"
#include "test_files.h"

namespace lum_test {

inline int slots_in_use() {
    int n = 0;
    for (int d = 1, n_slots = lum::fct_slot_count(); d <= n_slots; d++)
        if (lum::fct_lookup(d)) n++;
    errno = 0;
    return n;
}

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        slots_before_ = slots_in_use();
        blocks_before_ = lum::mem_live_count();
    }
    void TearDown() override {
        EXPECT_EQ(slots_in_use(), slots_before_) << "a descriptor was left in use";
        EXPECT_EQ(lum::mem_live_count(), blocks_before_) << "a tracked block was left allocated";
    }
    // The code held by a failed open or create, freeing its descriptor.
    static int fetch(int result) {
        int code = -1;
        EXPECT_LT(result, 0);
        EXPECT_EQ(lumopts(result, 0, LUM_OPT_ERROR, &code), 0);
        return code;
    }
    scratch_dir dir_;
    int slots_before_ = 0;
    uint32_t blocks_before_ = 0;
};

}  // namespace lum_test
