// SPDX-License-Identifier: GPL-3.0-or-later
// The program itself, its main window and grab control panel, on the INDI CCD simulator: the
// panel offers what the INDI camera has, and Sequence Grab writes three frames that pass
// fitsverify and carry the camera's exposure, binning and sensor temperature.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "IndiServer.h"
#include "common/FileTestSupport.h"
#include "common/ShellFixture.h"
#include "image/ImagePlane.h"
#include "libvyr/VyrSim.h"
#include "panels/GrabControlDlg.h"
#include "shell/CameraControl.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kSetPoint = -3.0;

// Brings up the server, lets the simulator run faster than real time, and cools its sensor to
// the set-point, so that the frames' temperature is the camera's and not a default.
bool PrepareServer(vyrtest::IndiServer& server) {
    server.Start();
    const std::string config =
        "sim.cameras = off\ngps = absent\nindi.server = " + server.Address() +
        "\nindi.timeout = 3\n";
    if (VYRSimConfigure(config.c_str()) != 0) return false;
    CameraHandle h = VYR_NO_HANDLE;
    for (const auto end = Clock::now() + 15s;
         VYRConnectDevice(&h, server.Camera().c_str(), VYR_DEVICE_CAMERA) != 0 &&
         Clock::now() < end;)
        std::this_thread::sleep_for(200ms);
    if (h == VYR_NO_HANDLE) return false;
    bool ready = server.SetProperty("SIMULATOR_SETTINGS.SIM_TIME_FACTOR=0.1") &&
                 server.SetProperty("POLLING_PERIOD.PERIOD_MS=100") &&
                 VYRSetCoolerTarget(h, kSetPoint) == 0;
    double sensor = 0;
    for (const auto end = Clock::now() + 20s;
         ready && VYRMeasureTemperature(h, VYR_TEMPERATURE_SENSOR, &sensor) == 0 &&
         std::abs(sensor - kSetPoint) > 0.05 && Clock::now() < end;)
        std::this_thread::sleep_for(100ms);
    VYRDisconnectDevice(h);
    return ready && std::abs(sensor - kSetPoint) <= 0.05;
}

// The camera under the simulator's own name, and under one longer than the library's older
// model-name buffers, which the frames' INSTRUME must carry whole.
class IndiProgramTest : public ShellTest, public ::testing::WithParamInterface<std::string> {
  protected:
    void SetUp() override {
        if (!vyrtest::IndiInstalled())
            GTEST_SKIP() << "INDI not installed (indiserver, indi_simulator_ccd): run scripts/deps";
        server_.RenameCamera(GetParam());
        ASSERT_TRUE(PrepareServer(server_));
        ShellTest::SetUp();
        CCameraControl::Dialogs dialogs;
        dialogs.askDevice = [this] { return DeviceChoice{server_.Camera(), VYR_DEVICE_CAMERA}; };
        dialogs.askSequence = [this] { return sequence_; };
        ASSERT_TRUE(control_ = StartCameraControl(dialogs));
    }
    void TearDown() override {
        ShellTest::TearDown();
        server_.Stop();
        VYRSimConfigure(nullptr);
    }

    CameraSession& Session() { return control_->Session(); }
    template <class T>
    T* Child(const char* name) {
        return control_->Panel()->findChild<T*>(name);
    }
    void Type(const char* edit, const QString& text) {
        QLineEdit* e = Child<QLineEdit>(edit);
        e->setFocus();
        e->selectAll();
        QTest::keyClicks(e, text);
    }

    vyrtest::IndiServer server_;
    CCameraControl* control_ = nullptr;
    std::optional<SequenceSettings> sequence_;
};

TEST_P(IndiProgramTest, SequenceGrabWritesThreeFramesWithTheCamerasValues) {
    EXPECT_EQ(Child<QComboBox>("cameraMode")->currentText(), "Normal");
    EXPECT_EQ(Child<QLineEdit>("width")->text(), "1280");
    Type("xBin", "2");  // square binning: Y follows
    Type("width", "100");
    Type("height", "80");
    Type("offsetX", "20");
    Type("offsetY", "10");
    Child<QComboBox>("exposure")->setEditText("0.3");

    sequence_ = SequenceSettings{dir_.Path().string(), "indi", false, false, true, true, 1, 3};
    Frame()->Action(CMainFrame::Command::SequenceGrab)->trigger();
    ASSERT_TRUE(ProcessEventsUntil([this] { return !Session().GrabRunning(); }, 60000));
    EXPECT_TRUE(Recorder().MessageTexts().empty()) << Recorder().MessageTexts().front();

    ExpectSequenceFiles(dir_.Path().string(), 3, {100, 80, 0.3, 2, 2, kSetPoint, GetParam()});
}

INSTANTIATE_TEST_SUITE_P(CameraNames, IndiProgramTest,
                         ::testing::Values(std::string(vyrtest::kIndiCamera),
                                           std::string("Observatory main camera on the north "
                                                       "pier, east side")),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.index == 0 ? std::string("Simulator") : "LongName";
                         });

}  // namespace
