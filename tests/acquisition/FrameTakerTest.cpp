// SPDX-License-Identifier: GPL-3.0-or-later
// Raw frames taken for the program's own work, on the simulated camera.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "acquisition/FrameTaker.h"
#include "libvyr/VyrSim.h"
#include "libvyr/libvyr.h"

namespace {

// Each test gets a freshly configured simulated camera. The config is newline-separated "key =
// value" lines, and a zero return from configuring and connecting counts as success.
class FrameTakerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(VYRSimConfigure("cameras = vyrcam0\nvyrcam0.size = 64x48\nvyrcam0.row_us = 0\n"
                                  "seed = 3\ngps = absent\n"),
                  0);
        ASSERT_EQ(VYRConnectDevice(&camera_, "vyrcam0", VYR_DEVICE_CAMERA), 0);
    }
    void TearDown() override {
        // The handle is released before the simulator is configured with null, the reverse of the
        // order SetUp used.
        VYRDisconnectDevice(camera_);
        VYRSimConfigure(nullptr);
    }

    // A dark run of count frames at 10 ms each. The 32x24 size is what the sinks below expect back
    // in every TakenFrame.
    static FrameRequest Request(int count) {
        FrameRequest request;
        request.frameType = FRAME_DARK;
        request.exposureMs = 10;
        request.width = 32;
        request.height = 24;
        request.binX = request.binY = 2;
        request.count = count;
        return request;
    }

    CameraHandle camera_ = VYR_NO_HANDLE;
    std::atomic<bool> abort_{false};
    std::string error_;
};

TEST_F(FrameTakerTest, HandsOverEveryFrameInOrder) {
    std::vector<int> numbers;
    bool signal = true;
    // The sink returns true to ask for the next frame, and frame numbers count from 1.
    const bool ok = TakeFrames(
        camera_, Request(3), abort_,
        [&](const TakenFrame& frame) {
            numbers.push_back(frame.number);
            EXPECT_EQ(frame.width, 32);
            EXPECT_EQ(frame.height, 24);
            EXPECT_GT(frame.exposedSeconds, 0.0);
            bool any = false;
            // Only the requested 32*24 pixels are scanned. A frame has signal if any pixel is
            // non-zero, and signal stays true only if every frame had some.
            for (int i = 0; i < 32 * 24; ++i) any |= frame.pixels[i] != 0;
            signal &= any;
            return true;
        },
        error_);
    EXPECT_TRUE(ok) << error_;
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(signal) << "a frame of zeros was handed over";
}

TEST_F(FrameTakerTest, SinkMayEndTheRunEarly) {
    int frames = 0;
    // On the second call ++frames gives 2, and 2 < 2 is false, so the run stops after 2 of the 5
    // frames and still reports success.
    EXPECT_TRUE(TakeFrames(
        camera_, Request(5), abort_, [&](const TakenFrame&) { return ++frames < 2; }, error_));
    EXPECT_EQ(frames, 2);
}

TEST_F(FrameTakerTest, AbortDuringTheExposureEndsTheRun) {
    FrameRequest request = Request(2);
    // A minute-long exposure makes sure the abort lands while the camera is still exposing.
    request.exposureMs = 60000;
    int frames = 0;
    const bool ok = TakeFrames(
        camera_, request, abort_, [&](const TakenFrame&) { return ++frames > 0; }, error_,
        [&](const std::string& text) {
            // The sixth argument receives each status text. rfind at position 0 is a prefix test,
            // so abort is set as soon as any "Exposing" text is posted.
            if (text.rfind("Exposing", 0) == 0) abort_ = true;
        });
    EXPECT_FALSE(ok);
    EXPECT_EQ(error_, kFramesAbortedText);
    // The run ended before its first frame, so the sink was never called.
    EXPECT_EQ(frames, 0);
}

TEST_F(FrameTakerTest, CameraRefusalSaysWhy) {
    FrameRequest request = Request(1);
    request.offsetX = 1 << 20;  // far past the sensor's edge
    EXPECT_FALSE(TakeFrames(
        camera_, request, abort_, [](const TakenFrame&) { return true; }, error_));
    // The error must carry the camera's reason, not just report a failure.
    EXPECT_NE(error_.find("the camera could not read the sub-frame"), std::string::npos) << error_;
}

}  // namespace
