// The program's grab, as the main window runs it, takes a 3-frame sequence from the INDI CCD
// simulator through libvyr: the files pass fitsverify and carry the INDI camera's exposure,
// binning and temperature. This thread plays the user-interface thread.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IndiServer.h"
#include "acquisition/CameraSession.h"
#include "common/OperatorRecorder.h"
#include "common/ScopedSettings.h"
#include "common/TempDir.h"
#include "files/FileTestSupport.h"
#include "image/ImagePlane.h"
#include "libvyr/VyrSim.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Host : public ICameraSessionHost {
  public:
    CImagePlane* GrabWindowPlane(bool create) override {
        if (!plane && create) plane = std::make_unique<CImagePlane>();
        return plane.get();
    }
    void SetGrabWindowBusy(bool) override {}
    void GrabFrameDelivered() override { ++delivered; }

    std::unique_ptr<CImagePlane> plane;
    int delivered = 0;
};

class Panel : public IGrabPanel {
  public:
    void UpdateForCamera(CameraHandle) override {}
    void SetGrabState(bool) override {}
    bool CollectValues() override { return true; }
    const GrabPanelValues& Values() const override { return values; }

    GrabPanelValues values;
};

double Number(const std::string& text) {
    return text.empty() ? NAN : std::stod(text);
}

TEST(IndiEndToEnd, ASequenceFromTheSimulatorBecomesValidFitsFilesWithTheCamerasValues) {
    if (!vyrtest::IndiInstalled())
        GTEST_SKIP() << "INDI not installed (indiserver, indi_simulator_ccd): run scripts/deps";
    ScopedSettings settings;
    OperatorRecorder recorder;
    vyrtest::IndiServer server;
    server.Start();
    ASSERT_EQ(VYRSimConfigure(("sim.cameras = off\ngps = absent\nindi.server = " +
                               server.Address() + "\nindi.timeout = 3\n")
                                  .c_str()),
              0);
    // The driver is up once its camera can be reached; then it runs faster than real time.
    CameraHandle probe = VYR_NO_HANDLE;
    for (const auto end = Clock::now() + 15s;
         VYRConnectDevice(&probe, vyrtest::kIndiCamera, VYR_DEVICE_CAMERA) != 0 &&
         Clock::now() < end;)
        std::this_thread::sleep_for(200ms);
    ASSERT_NE(probe, VYR_NO_HANDLE);
    ASSERT_TRUE(server.SetProperty("SIMULATOR_SETTINGS.SIM_TIME_FACTOR=0.1"));
    ASSERT_TRUE(server.SetProperty("POLLING_PERIOD.PERIOD_MS=100"));
    // A sensor temperature of its own, so that the header shows where it came from.
    ASSERT_EQ(VYRSetCoolerTarget(probe, -3.0), 0);
    double sensor = 0;
    for (const auto end = Clock::now() + 20s;
         VYRMeasureTemperature(probe, VYR_TEMPERATURE_SENSOR, &sensor) == 0 &&
         std::abs(sensor + 3.0) > 0.05 && Clock::now() < end;)
        std::this_thread::sleep_for(100ms);
    ASSERT_NEAR(sensor, -3.0, 0.05);
    ASSERT_EQ(VYRDisconnectDevice(probe), 0);

    Host host;
    Panel panel;
    GrabStatusQueue queue;
    auto session = std::make_unique<CameraSession>(host, panel, queue);
    GrabPanelValues& v = panel.values;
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
    session->SetDevice({vyrtest::kIndiCamera, VYR_DEVICE_CAMERA});
    ASSERT_TRUE(session->ConnectCamera());

    TempDir dir;
    SequenceSettings sequence;
    sequence.folder = dir.Path().string() + "/";
    sequence.prefix = "INDI";
    sequence.appendSeq = true;
    sequence.startNumber = 1;
    sequence.count = 3;
    session->SequenceGrab([&] { return sequence; });
    const auto deadline = Clock::now() + 60s;
    queue.ServeUntil([&] { return !session->GrabRunning() || Clock::now() > deadline; });
    ASSERT_FALSE(session->GrabRunning()) << "the sequence did not end in time";
    session.reset();

    EXPECT_TRUE(recorder.Messages().empty()) << recorder.Messages().front().text;
    EXPECT_EQ(host.delivered, 3);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 3u);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        ExpectFitsverifyClean(path);
        const FitsFrameKeys h = ReadFitsFrameKeys(path);
        ASSERT_EQ(h.status, 0);
        EXPECT_EQ(h.width, 100);
        EXPECT_EQ(h.height, 80);
        EXPECT_DOUBLE_EQ(h.exposure, 0.3);
        EXPECT_EQ(h.binX, 2);
        EXPECT_EQ(h.binY, 2);
        EXPECT_NEAR(h.ccdTemp, sensor, 0.1);
    }
    EXPECT_NEAR(Number(server.GetProperty("CCD_TEMPERATURE.CCD_TEMPERATURE_VALUE")), -3.0, 0.1);
    server.Stop();
    VYRSimConfigure(nullptr);
}

}  // namespace
