// SPDX-License-Identifier: GPL-3.0-or-later
// Autofocus through the INDI backend: the CCD simulator, told to snoop the focuser simulator,
// blurs its stars by the focuser's position; a run from off focus completes on them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "IndiServer.h"
#include "acquisition/AutoFocusDevices.h"
#include "focus/AutoFocus.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vyrtest::IndiServer;

constexpr const char* kFocuser = "Focuser Simulator";

class IndiAutoFocus : public ::testing::Test {
  protected:
    static bool Installed() {
        return vyrtest::IndiInstalled() && vyrtest::OnPath("indi_simulator_focus") &&
               vyrtest::OnPath("indi_setprop");
    }
    void SetUp() override {
        if (!Installed()) GTEST_SKIP() << "INDI simulators missing: run scripts/deps";
        server_.Start();
        ASSERT_EQ(VYRSimConfigure(("sim.cameras = off\nwheels =\nfocusers =\nindi.server = " +
                                   server_.Address() + "\nindi.timeout = 5\n")
                                      .c_str()),
                  0);
        for (const auto end = Clock::now() + 20s; Clock::now() < end;) {
            if (VYRConnectDevice(&camera_, vyrtest::kIndiCamera, VYR_DEVICE_CAMERA) == 0) break;
            std::this_thread::sleep_for(200ms);
        }
        ASSERT_NE(camera_, VYR_NO_HANDLE) << "the CCD simulator did not come up";
        for (const auto end = Clock::now() + 20s; Clock::now() < end;) {
            if (VYRConnectDevice(&focuser_, kFocuser, VYR_DEVICE_FOCUSER) == 0) break;
            std::this_thread::sleep_for(200ms);
        }
        ASSERT_NE(focuser_, VYR_NO_HANDLE) << "the focuser simulator did not come up";
        // The CCD simulator blurs by the position of the focuser it snoops.
        ASSERT_TRUE(server_.SetProperty(std::string("ACTIVE_DEVICES.ACTIVE_FOCUSER=") + kFocuser));
        ASSERT_TRUE(server_.SetProperty("SIMULATOR_SETTINGS.SIM_TIME_FACTOR=0.1"));
    }
    void TearDown() override {
        if (focuser_ != VYR_NO_HANDLE) VYRDisconnectDevice(focuser_);
        if (camera_ != VYR_NO_HANDLE) VYRDisconnectDevice(camera_);
        server_.Stop();
        VYRSimConfigure(nullptr);
    }

    IndiServer server_{{"indi_simulator_focus"}};
    CameraHandle camera_ = VYR_NO_HANDLE;
    CameraHandle focuser_ = VYR_NO_HANDLE;
};

// The CCD simulator draws its stars from the Guide Star Catalog when one is installed; without
// it (Debian ships none) its frames are empty and the run must end with that reason and the
// focuser back at its start. Either way every point is exposed and moved to through INDI.
TEST_F(IndiAutoFocus, ARunCompletesThroughTheServer) {
    int start = 0, moving = 0;
    ASSERT_EQ(VYRReadFocuserPosition(focuser_, &start, &moving), 0);

    AutoFocusSettings settings;
    settings.stepSize = 1000;
    settings.points = 5;
    settings.exposureSeconds = 0.2;
    settings.backlash = 200;
    std::atomic<bool> abort{false};
    AutoFocusSetup setup;
    setup.camera = camera_;
    setup.focuser = focuser_;
    setup.area = AutoFocusArea(camera_, settings, {});
    setup.moveTimeoutSeconds = 60;
    CameraAutoFocusDevices devices(setup, settings, abort);
    const AutoFocusResult result = RunAutoFocus(devices, settings, abort);

    ASSERT_GE(result.points.size(), 5u) << FormatAutoFocusResult(result);
    EXPECT_EQ(result.points.front().position, start - 2000);
    int at = 0;
    ASSERT_EQ(VYRReadFocuserPosition(focuser_, &at, &moving), 0);
    EXPECT_EQ(at, result.finalPosition);
    bool stars = false;
    for (const AutoFocusPoint& p : result.points) stars |= p.hfr > 0;
    if (stars) {
        EXPECT_TRUE(result.succeeded) << FormatAutoFocusResult(result);
    } else {
        EXPECT_EQ(FormatAutoFocusResult(result),
                  "Autofocus failed: too few stars in the frames to measure focus; the focuser "
                  "is back at " +
                      std::to_string(start));
    }
}

}  // namespace
