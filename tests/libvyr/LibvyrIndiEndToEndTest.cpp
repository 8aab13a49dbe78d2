// SPDX-License-Identifier: GPL-3.0-or-later
// The program's camera session, as the main window runs it, on the INDI CCD simulator through
// libvyr: a 3-frame sequence whose files pass fitsverify and carry the INDI camera's exposure,
// binning and temperature, and a video run. This thread plays the user-interface thread.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IndiServer.h"
#include "acquisition/CameraSession.h"
#include "common/FileTestSupport.h"
#include "common/OperatorRecorder.h"
#include "common/ScopedSettings.h"
#include "common/TempDir.h"
#include "image/ImagePlane.h"
#include "libvyr/VyrSim.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Stands in for the main window. The session asks it for the grab window's plane and reports each
// delivered frame to it. The tests read `delivered` and `plane` afterwards, and can hook
// `onDelivered` to act on every frame as it arrives.
class Host : public ICameraSessionHost {
  public:
    CImagePlane* GrabWindowPlane(bool create) override {
        // The plane is built only on the first call that passes `create`. Before that, the method
        // returns null; after it, every call returns the same plane, so `plane` holds the latest
        // frame.
        if (!plane && create) plane = std::make_unique<CImagePlane>();
        return plane.get();
    }
    void SetGrabWindowBusy(bool) override {}
    void GrabFrameDelivered() override {
        ++delivered;
        // Runs after the count is raised, so the hook already sees the new value of `delivered`.
        if (onDelivered) onDelivered();
    }

    std::unique_ptr<CImagePlane> plane;
    int delivered = 0;
    std::function<void()> onDelivered;
};

// Plays the grab panel. `CollectValues` always succeeds and `Values` returns whatever the test
// wrote into `values`, so the session grabs with exactly those settings.
class Panel : public IGrabPanel {
  public:
    void UpdateForCamera(CameraHandle, const CameraCapabilities&) override {}
    void SetGrabState(bool) override {}
    bool CollectValues() override { return true; }
    const GrabPanelValues& Values() const override { return values; }

    GrabPanelValues values;
};

constexpr double kSetPoint = -3.0;

// One server for the tests below; the simulator runs faster than real time and its sensor sits
// at the set-point, so that the frames' temperature is the camera's and not a default.
class IndiEndToEnd : public ::testing::Test {
  protected:
    // Each early return leaves `ready_` false, so every test then fails its assertion in `SetUp`
    // instead of running against a half-started server.
    static void SetUpTestSuite() {
        if (!vyrtest::IndiInstalled()) return;
        server_ = new vyrtest::IndiServer;
        server_->Start();
        const std::string config =
            "sim.cameras = off\ngps = absent\nindi.server = " + server_->Address() +
            "\nindi.timeout = 3\n";
        if (VYRSimConfigure(config.c_str()) != 0) return;
        CameraHandle h = VYR_NO_HANDLE;
        // Retries the connection every 200 ms, for at most 15 s, while the server is still loading
        // the CCD driver.
        for (const auto end = Clock::now() + 15s;
             VYRConnectDevice(&h, vyrtest::kIndiCamera, VYR_DEVICE_CAMERA) != 0 &&
             Clock::now() < end;)
            std::this_thread::sleep_for(200ms);
        if (h == VYR_NO_HANDLE) return;
        bool ready = server_->SetProperty("SIMULATOR_SETTINGS.SIM_TIME_FACTOR=0.1") &&
                     server_->SetProperty("POLLING_PERIOD.PERIOD_MS=100") &&
                     VYRSetCoolerTarget(h, kSetPoint) == 0;
        // Polls until the sensor is within 0.05 of the set-point, or until 20 s pass. `sensor_`
        // keeps the last reading, and the sequence test expects it in the files.
        for (const auto end = Clock::now() + 20s;
             ready && VYRMeasureTemperature(h, VYR_TEMPERATURE_SENSOR, &sensor_) == 0 &&
             std::abs(sensor_ - kSetPoint) > 0.05 && Clock::now() < end;)
            std::this_thread::sleep_for(100ms);
        // Only this probe connection is closed here; each test connects again through the session.
        VYRDisconnectDevice(h);
        ready_ = ready && std::abs(sensor_ - kSetPoint) <= 0.05;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        VYRSimConfigure(nullptr);
    }

    void SetUp() override {
        if (!vyrtest::IndiInstalled())
            GTEST_SKIP() << "INDI not installed (indiserver, indi_simulator_ccd): run scripts/deps";
        ASSERT_TRUE(ready_) << "indiserver did not come up";
        GrabPanelValues& v = panel_.values;
        // Binning 2 × 2, a 100 × 80 window at offset (20, 10) and 300 ms. The sequence test
        // expects 100, 80, 0.3 s and bins 2, 2 back in the files.
        v.XBin = v.YBin = 2;
        v.SubframeWidth = 100;
        v.SubframeHeight = 80;
        v.OffsetX = 20;
        v.OffsetY = 10;
        v.ExposureMs = 300;
        v.FrameType = FRAME_NORMAL;
        v.FrameTypeText = "Light Frame";
        v.CameraModeText = "Normal";
        v.ModelText = vyrtest::kIndiCamera;
        session_->SetDevice({vyrtest::kIndiCamera, VYR_DEVICE_CAMERA});
        ASSERT_TRUE(session_->ConnectCamera());
    }
    void TearDown() override { session_.reset(); }

    // Serves the worker's status calls until the grab has ended, at most a minute.
    void WaitForEnd() {
        const auto deadline = Clock::now() + 60s;
        // Serves the queue on this thread, as the interface thread would, until the grab stops or
        // the minute runs out.
        queue_.ServeUntil([&] { return !session_->GrabRunning() || Clock::now() > deadline; });
        ASSERT_FALSE(session_->GrabRunning()) << "the grab did not end in time";
    }

    static vyrtest::IndiServer* server_;
    static bool ready_;
    static double sensor_;
    ScopedSettings settings_;
    OperatorRecorder recorder_;
    Host host_;
    Panel panel_;
    GrabStatusQueue queue_;
    // Members are built in declaration order, so `host_`, `panel_` and `queue_` already exist when
    // the session is made from them. `TearDown` resets the session before those members are
    // destroyed.
    std::unique_ptr<CameraSession> session_ =
        std::make_unique<CameraSession>(host_, panel_, queue_);
};

vyrtest::IndiServer* IndiEndToEnd::server_ = nullptr;
bool IndiEndToEnd::ready_ = false;
double IndiEndToEnd::sensor_ = 0;

TEST_F(IndiEndToEnd, ASequenceFromTheSimulatorBecomesValidFitsFilesWithTheCamerasValues) {
    TempDir dir;
    SequenceSettings sequence;
    // The trailing slash is appended to the folder before the files are named.
    sequence.folder = dir.Path().string() + "/";
    sequence.prefix = "INDI";
    sequence.appendSeq = true;
    sequence.startNumber = 1;
    sequence.count = 3;
    session_->SequenceGrab([&] { return sequence; });
    WaitForEnd();
    EXPECT_TRUE(recorder_.Messages().empty()) << recorder_.Messages().front().text;
    EXPECT_EQ(host_.delivered, 3);
    ExpectSequenceFiles(dir.Path().string(), 3, {100, 80, 0.3, 2, 2, sensor_, {}});
}

TEST_F(IndiEndToEnd, AVideoRunDeliversFramesOfTheWindowUntilAborted) {
    panel_.values.FrameType = FRAME_VIDEO;
    panel_.values.ExposureMs = 100;
    std::vector<std::vector<std::uint16_t>> frames;
    host_.onDelivered = [&] {
        const CImagePlane& plane = *host_.plane;
        frames.emplace_back(plane.Pixels.get(), plane.Pixels.get() + plane.PixelCount());
        // Aborts from inside the third delivery, so exactly three video frames are expected.
        if (frames.size() == 3) session_->AbortFrame();
    };
    session_->StartGrab();
    WaitForEnd();
    EXPECT_TRUE(recorder_.Messages().empty()) << recorder_.Messages().front().text;
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(host_.plane->Width, 100);
    EXPECT_EQ(host_.plane->Height, 80);
    for (const auto& frame : frames)
        EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](std::uint16_t v) {
            // An 8-bit value scaled by 257 is always a multiple of 257; for example, 255 × 257 =
            // 65535 fills the 16-bit range.
            return v % 257 == 0;
        })) << "the simulator's 8-bit frames spread over 16 bits";
    // The stream is off again: a normal frame follows.
    panel_.values.FrameType = FRAME_NORMAL;
    session_->StartGrab();
    WaitForEnd();
    // Three video frames plus the one normal frame give 4.
    EXPECT_EQ(host_.delivered, 4);
    // The property reading "On" means the stream was switched off after the video run.
    EXPECT_EQ(server_->GetProperty("CCD_VIDEO_STREAM.STREAM_OFF"), "On");
}

}  // namespace
