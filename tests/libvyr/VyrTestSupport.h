// SPDX-License-Identifier: GPL-3.0-or-later
// Shared helpers of the libvyr tests: a configured simulation with one connected camera, and
// small readers for frames and the GPS reply.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "libvyr/VyrSim.h"
#include "libvyr/libvyr.h"

namespace vyrtest {

using namespace std::chrono_literals;

// Small sensors with instant readout keep every test fast.
inline const char* kSmallConfig =
    "vyrcam0.size = 64x48\n"
    "vyrcam0.row_us = 0\n"
    "vyrcam1.size = 32x24\n"
    "vyrcam1.row_us = 0\n";

// KX-4096 border: 48 left, 20 top, 16 right, 8 bottom.
constexpr int kFullWidth = 128, kFullHeight = 76;
constexpr int kImgLeft = 48, kImgTop = 20, kImgWidth = 64, kImgHeight = 48;

class VyrCamera : public ::testing::Test {
  protected:
    void SetUp() override { Open(kSmallConfig); }
    void TearDown() override {
        Close();
        VYRSetLogOutput(nullptr, 0);
        VYRSimConfigure(kSmallConfig);
    }

    void Open(const std::string& config, const char* name = "vyrcam0") {
        Close();
        ASSERT_EQ(VYRSimConfigure(config.c_str()), 0);
        ASSERT_EQ(VYRConnectDevice(&h, name, VYR_DEVICE_CAMERA), 0);
    }
    void Close() {
        if (h != VYR_NO_HANDLE) VYRDisconnectDevice(h);
        h = VYR_NO_HANDLE;
    }

    unsigned int State() {
        unsigned int s = 0;
        EXPECT_EQ(VYRReadCameraState(h, &s), 0);
        return s;
    }
    int TimeLeft() {
        int ms = -1;
        EXPECT_EQ(VYRReadTimeLeft(h, &ms), 0);
        return ms;
    }
    // Polls like the grab worker until bit 31; false after the timeout.
    bool WaitReady(std::chrono::milliseconds timeout = 3000ms) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (State() & VYR_STATE_DATA_READY) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    std::vector<unsigned short> ReadRows(int width, int height) {
        std::vector<unsigned short> frame(size_t(width) * height);
        for (int r = 0; r < height; ++r) {
            EXPECT_EQ(VYRReadImageRow(h, frame.data() + size_t(r) * width, width), 0)
                << "row " << r;
        }
        return frame;
    }
    // One exposure of the current settings, read row by row.
    std::vector<unsigned short> Expose(int width = kImgWidth, int height = kImgHeight) {
        EXPECT_EQ(VYRStartExposure(h), 0);
        EXPECT_TRUE(WaitReady());
        return ReadRows(width, height);
    }

    CameraHandle h = VYR_NO_HANDLE;
};

// Polls until the predicate holds; false after the timeout.
template <class F>
bool Eventually(F&& done, std::chrono::milliseconds timeout = 15000ms) {
    for (const auto end = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

inline double Mean(const std::vector<unsigned short>& v) {
    double sum = 0;
    for (unsigned short x : v) sum += x;
    return v.empty() ? 0 : sum / v.size();
}

// The imaging-area pixels of a frame of the full area at binning 1.
inline std::vector<unsigned short> ImagingPart(const std::vector<unsigned short>& full) {
    std::vector<unsigned short> out;
    for (int y = kImgTop; y < kImgTop + kImgHeight; ++y)
        for (int x = kImgLeft; x < kImgLeft + kImgWidth; ++x)
            out.push_back(full[size_t(y) * kFullWidth + x]);
    return out;
}

}  // namespace vyrtest
