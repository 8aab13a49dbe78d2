// SPDX-License-Identifier: GPL-3.0-or-later
// Autofocus end to end on the simulated camera and focuser: frames taken by the grab worker,
// stars measured, the focuser moved through the camera library on the runner's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "acquisition/AutoFocusDevices.h"
#include "acquisition/AutoFocusRunner.h"
#include "libvyr/VyrSim.h"
#include "libvyr/libvyr.h"

namespace {

constexpr int kBest = 25000;

// Seeing sigma 1.3 px and 100 steps per pixel of blur: the critical zone is about 170 steps.
std::string SkyConfig(int start, const std::string& extra = {}) {
    return "cameras = vyrcam0\nvyrcam0.model = KX-4096\nvyrcam0.size = 512x512\n"
           "vyrcam0.row_us = 0\nvyrcam0.seeing = 1.3\nvyrcam0.seeing_spread = 0.1\n"
           "gps = absent\nvyrfoc0.speed = 1000000\nvyrfoc0.backlash = 50\nvyrfoc0.drift = 0\n"
           "vyrfoc0.best = " +
           std::to_string(kBest) + "\nvyrfoc0.position = " + std::to_string(start) + "\n" + extra;
}

class Recorder : public IAutoFocusReport {
  public:
    void PointMeasured(const AutoFocusPoint& point) override {
        std::lock_guard lock(mutex_);
        points_.push_back(point);
        if (onPoint) onPoint(points_.size());
    }
    void CurveFitted(const FocusCurveFit&) override { ++fits_; }
    void Finished(const AutoFocusResult& result) override {
        std::lock_guard lock(mutex_);
        result_ = result;
        ++finished_;
    }

    std::function<void(size_t)> onPoint;
    std::mutex mutex_;
    std::vector<AutoFocusPoint> points_;
    std::atomic<int> fits_{0};
    AutoFocusResult result_;
    int finished_ = 0;
};

class AutoFocusRun : public ::testing::Test {
  protected:
    void TearDown() override {
        runner_.reset();  // aborts and joins a run a failed assertion left behind
        if (focuser_ != VYR_NO_HANDLE) VYRDisconnectDevice(focuser_);
        if (camera_ != VYR_NO_HANDLE) VYRDisconnectDevice(camera_);
        VYRSimConfigure(nullptr);
    }

    void Connect(const std::string& config) {
        ASSERT_EQ(VYRSimConfigure(config.c_str()), 0);
        ASSERT_EQ(VYRConnectDevice(&camera_, "vyrcam0", VYR_DEVICE_CAMERA), 0);
        ASSERT_EQ(VYRConnectDevice(&focuser_, "vyrfoc0", VYR_DEVICE_FOCUSER), 0);
    }

    static AutoFocusSettings Settings() {
        AutoFocusSettings s;
        s.stepSize = 150;
        s.points = 7;
        s.exposureSeconds = 0.3;
        s.backlash = 100;
        return s;
    }

    // Runs to the end on the runner's thread.
    void Run(const AutoFocusSettings& settings, const ImageRect& region = {}) {
        AutoFocusSetup setup;
        setup.camera = camera_;
        setup.focuser = focuser_;
        setup.area = AutoFocusArea(camera_, settings, region);
        setup.moveTimeoutSeconds = 5;
        ASSERT_TRUE(runner_->Start(
            std::make_unique<CameraAutoFocusDevices>(setup, settings, runner_->AbortFlag()),
            settings, report_));
        runner_->Wait();
        EXPECT_FALSE(runner_->Running());
        ASSERT_EQ(report_.finished_, 1);
    }

    int Position() {
        int position = -1, moving = 0;
        EXPECT_EQ(VYRReadFocuserPosition(focuser_, &position, &moving), 0);
        return position;
    }

    CameraHandle camera_ = VYR_NO_HANDLE;
    CameraHandle focuser_ = VYR_NO_HANDLE;
    Recorder report_;
    std::unique_ptr<AutoFocusRunner> runner_ = std::make_unique<AutoFocusRunner>();
};

// Twenty starts spread over ten critical zones (about 170 steps each) either side of focus, with
// seeing that changes by 10 % from frame to frame and 50 steps of backlash: every run ends within
// one zone of focus, in few exposures.
TEST_F(AutoFocusRun, FromTwentyStartsEndsWithinAZoneInFewExposures) {
    constexpr int kZone = 170;
    AutoFocusSettings settings = Settings();
    settings.stepSize = 5 * kZone / 2;
    settings.points = 5;
    settings.exposureSeconds = 0.15;
    int total = 0, worst = 0, farthest = 0;
    for (int i = 0; i < 20; ++i) {
        const int start = kBest - 10 * kZone + i * 20 * kZone / 19;
        SCOPED_TRACE(start);
        TearDown();
        runner_ = std::make_unique<AutoFocusRunner>();
        report_.finished_ = 0;
        report_.points_.clear();
        report_.fits_ = 0;
        Connect(SkyConfig(start));
        Run(settings);
        const AutoFocusResult& r = report_.result_;
        EXPECT_TRUE(r.succeeded) << FormatAutoFocusResult(r);
        EXPECT_NEAR(r.finalPosition, kBest, kZone) << FormatAutoFocusResult(r);
        EXPECT_EQ(Position(), r.finalPosition);
        EXPECT_EQ(report_.points_.size(), r.points.size());
        EXPECT_GE(report_.fits_.load(), 1);
        total += r.exposures;
        worst = std::max(worst, r.exposures);
        farthest = std::max(farthest, std::abs(r.finalPosition - kBest));
    }
    std::printf("exposures: average %.1f, worst %d; farthest end %d steps from focus\n",
                total / 20.0, worst, farthest);
    EXPECT_LE(total, 9 * 20);
}

// Whatever ends a run early, the focuser stands where the run found it and the reason is told.
struct FailureCase {
    const char* name;
    const char* config;       // added to the sky
    size_t abortAfterPoints;  // 0: no abort
    const char* reason;
};

class AutoFocusRunFailure : public AutoFocusRun,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AutoFocusRunFailure, LeavesTheFocuserAtItsStartAndSaysWhy) {
    const FailureCase& c = GetParam();
    const int start = kBest + 300;
    Connect(SkyConfig(start, c.config));
    if (c.abortAfterPoints > 0)
        report_.onPoint = [&](size_t points) {
            if (points == c.abortAfterPoints) runner_->Abort();
        };
    Run(Settings());
    const AutoFocusResult& r = report_.result_;
    EXPECT_FALSE(r.succeeded);
    EXPECT_NE(r.failure.find(c.reason), std::string::npos) << r.failure;
    EXPECT_EQ(r.finalPosition, start);
    EXPECT_EQ(Position(), start);
    EXPECT_NE(FormatAutoFocusResult(r).find("the focuser is back at " + std::to_string(start)),
              std::string::npos)
        << FormatAutoFocusResult(r);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AutoFocusRunFailure,
    ::testing::Values(
        // An even light and no sky: nothing to measure.
        FailureCase{"NoStars", "vyrcam0.focus_offset = 200\n", 0, "too few stars"},
        // The fourth move (the third point of the sweep) is refused.
        FailureCase{"FocuserFails", "fault.focuser_move = 4\n", 0, "the focuser could not move to"},
        FailureCase{"Aborted", "", 3, "aborted"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(AutoFocusRun, ARunRefusesASecondStartAndCutsItsRegionToTheImagingArea) {
    Connect(SkyConfig(kBest + 200));
    AutoFocusSettings settings = Settings();
    AutoFocusSetup setup;
    setup.camera = camera_;
    setup.focuser = focuser_;
    // A region off the imaging area's corner is cut to it; a region left off gives the area.
    ImageRect area;
    ASSERT_EQ(VYRReadImagingArea(camera_, &area.left, &area.top, &area.right, &area.bottom), 0);
    const ImageRect region = AutoFocusArea(camera_, settings, {-50, -50, 360, 360});
    EXPECT_EQ(region, (ImageRect{area.left, area.top, 360, 360}));
    settings.useRegion = false;
    EXPECT_EQ(AutoFocusArea(camera_, settings, {10, 10, 150, 150}), area);
    settings.useRegion = true;
    setup.area = region;
    report_.onPoint = [&](size_t points) {
        if (points == 1) {
            EXPECT_FALSE(runner_->Start(
                std::make_unique<CameraAutoFocusDevices>(setup, settings, runner_->AbortFlag()),
                settings, report_));
        }
    };
    ASSERT_TRUE(runner_->Start(
        std::make_unique<CameraAutoFocusDevices>(setup, settings, runner_->AbortFlag()), settings,
        report_));
    runner_->Wait();
    EXPECT_TRUE(report_.result_.succeeded) << FormatAutoFocusResult(report_.result_);
    for (const AutoFocusPoint& p : report_.points_) EXPECT_GE(p.stars, 3) << p.position;
}

}  // namespace
