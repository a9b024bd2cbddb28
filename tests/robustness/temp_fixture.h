// A frame test whose library work files go to a folder of its own, so that
// a test can count what a run leaves there.
#pragma once
#include <string>

#include "frame/frame_fixture.h"
#include "robustness/robust_files.h"

namespace robust {

class TempFrameTest : public lum_test::FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        temp_ = dir_.file("temp");
        temp_env_.point_at(temp_);
    }
    void TearDown() override {
        temp_env_.restore();
        FrameTest::TearDown();
    }

    std::string temp_;
    temp_redirect temp_env_;
};

}  // namespace robust
