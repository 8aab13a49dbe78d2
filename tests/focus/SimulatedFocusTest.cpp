// SPDX-License-Identifier: GPL-3.0-or-later
// A focus run on the simulated camera, through the camera library: the measured half-flux radius
// is smallest at best focus and grows on both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "focus/StarMeasure.h"
#include "libvyr/VyrSim.h"
#include "libvyr/libvyr.h"

namespace {

using namespace std::chrono_literals;

constexpr int kSide = 512;
// The KX-4096's overscan: 48 columns left, 20 rows top, 16 right, 8 bottom.
constexpr int kLeft = 48, kTop = 20;

std::string ConfigAt(double focusOffset) {
    return "cameras = vyrcam0\n"
           "vyrcam0.model = KX-4096\n"
           "vyrcam0.size = 512x512\n"
           "vyrcam0.row_us = 0\n"
           "vyrcam0.seeing = 1.3\n"
           "vyrcam0.focus_offset = " +
           std::to_string(focusOffset) + "\n";
}

class SimulatedFocus : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(VYRSimConfigure(ConfigAt(0).c_str()), 0);
        ASSERT_EQ(VYRConnectDevice(&camera_, "vyrcam0", VYR_DEVICE_CAMERA), 0);
        ASSERT_EQ(VYRSetReadoutWindow(camera_, kLeft, kTop, kLeft + kSide, kTop + kSide), 0);
        ASSERT_EQ(VYRSetExposureMs(camera_, 300), 0);
    }
    void TearDown() override {
        if (camera_ != VYR_NO_HANDLE) VYRDisconnectDevice(camera_);
        VYRSimConfigure(nullptr);
    }

    // One frame of the imaging area, read row by row as the grab worker does.
    std::vector<uint16_t> Expose() {
        std::vector<uint16_t> frame(static_cast<size_t>(kSide) * kSide);
        EXPECT_EQ(VYRStartExposure(camera_), 0);
        const auto end = std::chrono::steady_clock::now() + 10s;
        unsigned int state = 0;
        while (std::chrono::steady_clock::now() < end &&
               (VYRReadCameraState(camera_, &state) != 0 || !(state & VYR_STATE_DATA_READY)))
            std::this_thread::sleep_for(5ms);
        for (int row = 0; row < kSide; ++row)
            EXPECT_EQ(
                VYRReadImageRow(camera_, frame.data() + static_cast<size_t>(row) * kSide, kSide),
                0);
        return frame;
    }

    CameraHandle camera_ = VYR_NO_HANDLE;
};

TEST_F(SimulatedFocus, HalfFluxRadiusIsSmallestAtBestFocus) {
    const std::vector<double> offsets{-8, -5, -2, 0, 3, 6, 9};
    std::vector<double> hfr;
    for (double offset : offsets) {
        ASSERT_EQ(VYRSimConfigure(ConfigAt(offset).c_str()), 0);
        const std::vector<uint16_t> frame = Expose();
        StarMeasurement result;
        ASSERT_TRUE(MeasureStars(PixelView{frame.data(), kSide, kSide, kSide}, {}, {}, result));
        ASSERT_GE(result.StarCount, 10) << "focus offset " << offset;
        hfr.push_back(result.MedianHfr);
    }
    const size_t best = std::min_element(hfr.begin(), hfr.end()) - hfr.begin();
    EXPECT_EQ(offsets[best], 0);
    // Away from focus the stars only widen, on either side.
    for (size_t i = 0; i < best; ++i) EXPECT_GT(hfr[i], hfr[i + 1]) << "at " << offsets[i];
    for (size_t i = best; i + 1 < hfr.size(); ++i)
        EXPECT_LT(hfr[i], hfr[i + 1]) << "at " << offsets[i + 1];
    // In focus the stars are the seeing's: sigma 1.3 (+-10 %) gives a half-flux radius near 1.6.
    EXPECT_NEAR(hfr[best], 1.6, 0.3);
}

// Seeing that changes from frame to frame widens and narrows the stars by about its spread;
// without it every frame measures the same.
TEST_F(SimulatedFocus, SeeingSpreadChangesTheStarsFromFrameToFrame) {
    for (const double spread : {0.0, 0.1}) {
        const std::string config =
            ConfigAt(0) + "vyrcam0.seeing_spread = " + std::to_string(spread) + "\n";
        ASSERT_EQ(VYRSimConfigure(config.c_str()), 0);
        std::vector<double> hfr;
        for (int frame = 0; frame < 12; ++frame) {
            const std::vector<uint16_t> pixels = Expose();
            StarMeasurement result;
            ASSERT_TRUE(
                MeasureStars(PixelView{pixels.data(), kSide, kSide, kSide}, {}, {}, result));
            hfr.push_back(result.MedianHfr);
        }
        double mean = 0, square = 0;
        for (double h : hfr) mean += h / static_cast<double>(hfr.size());
        for (double h : hfr)
            square += (h - mean) * (h - mean) / static_cast<double>(hfr.size() - 1);
        const double relative = std::sqrt(square) / mean;
        if (spread == 0) {
            EXPECT_LT(relative, 0.03);  // noise and the default focuser's slow drift
        } else {
            EXPECT_GT(relative, 0.05);
            EXPECT_LT(relative, 0.18);
        }
    }
}

TEST_F(SimulatedFocus, RefusesFocusSettingsOutOfRange) {
    for (const char* line :
         {"vyrcam0.focus_offset = far", "vyrcam0.focus_offset = 1000", "vyrcam0.seeing = 0",
          "vyrcam0.seeing = -1", "vyrcam0.seeing_spread = 0.8"}) {
        const std::string config = std::string("cameras = vyrcam0\n") + line + "\n";
        EXPECT_NE(VYRSimConfigure(config.c_str()), 0) << line;
    }
}

}  // namespace
