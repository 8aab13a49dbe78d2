// SPDX-License-Identifier: GPL-3.0-or-later
// The INDI backend against a real indiserver running the CCD simulator on a loopback port.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IndiServer.h"
#include "VyrTestSupport.h"
#include "common/TempDir.h"

namespace {

using namespace std::chrono_literals;
using vyrtest::IndiServer;
using vyrtest::kIndiCamera;
using Clock = std::chrono::steady_clock;

// A narrower sensor than the simulator's own keeps frames small; its height stays.
constexpr int kSensorWidth = 640, kSensorHeight = 1024;
// The simulator runs its exposures ten times faster than real time except where the countdown
// itself is tested, and checks on them ten times a second.
constexpr const char* kFastTime = "SIMULATOR_SETTINGS.SIM_TIME_FACTOR=0.1";
// One poll every 100 ms.
constexpr const char* kFastPolling = "POLLING_PERIOD.PERIOD_MS=100";
// Real-time exposures, used only where the countdown is watched.
constexpr const char* kRealTime = "SIMULATOR_SETTINGS.SIM_TIME_FACTOR=1";

// Without simulatedToo, the library's own simulated cameras are switched off, so a scan lists only
// the INDI camera. With it, they are listed alongside, and the scan test expects three entries.
std::string IndiConfig(const std::string& address, bool simulatedToo = false) {
    return std::string(simulatedToo ? "" : "sim.cameras = off\n") + "indi.server = " + address +
           "\nindi.timeout = 3\n";
}

// One entry from a camera scan: its device code, name and description.
struct ScannedDevice {
    int code;
    std::string name, description;
};

// Runs a full scan with Begin, then First and Next until they return nonzero, then End. If the
// scan cannot begin, the list comes back empty. The buffers are sized by the library's own
// constants.
std::vector<ScannedDevice> ScanCameras() {
    std::vector<ScannedDevice> list;
    if (VYRBeginDeviceScan(VYR_DEVICE_CAMERA) != 0) return list;
    int code = 0;
    char name[VYR_DEVICE_NAME_SIZE], description[VYR_DEVICE_DESCRIPTION_SIZE];
    for (int r = VYRFirstScannedDevice(&code, name, description); r == 0;
         r = VYRNextScannedDevice(&code, name, description))
        list.push_back({code, name, description});
    VYREndDeviceScan();
    return list;
}

// True if any scanned name matches exactly.
bool Lists(const std::vector<ScannedDevice>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](auto& d) { return d.name == name; });
}

// Starts the server and waits, bounded, until the library lists the simulator.
bool StartAndWait(IndiServer& server) {
    server.Start();
    // The configuration names this server's address, so the scans below ask it.
    if (VYRSimConfigure(IndiConfig(server.Address()).c_str()) != 0) return false;
    const auto end = Clock::now() + 15s;
    while (Clock::now() < end) {
        // Each attempt runs a whole new scan; the attempts are 100 ms apart and last up to 15 s.
        if (Lists(ScanCameras(), kIndiCamera)) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// Mean, population standard deviation and largest value of a frame's samples.
struct Stats {
    double mean = 0, sd = 0;
    unsigned short max = 0;
};

// Two passes: the first sums the samples and tracks the maximum, and the second sums squared
// deviations and divides by n. For {1, 3}, the mean is 2, sd is 1 and max is 3. An empty vector
// gives 0/0, which is NaN.
Stats Measure(const std::vector<unsigned short>& v) {
    Stats s;
    for (unsigned short x : v) s.mean += x, s.max = std::max(s.max, x);
    s.mean /= double(v.size());
    for (unsigned short x : v) s.sd += (x - s.mean) * (x - s.mean);
    s.sd = std::sqrt(s.sd / double(v.size()));
    return s;
}

class IndiCamera : public ::testing::Test {
  protected:
    // One server is shared by every IndiCamera test. If INDI is missing, server_ stays null and
    // SetUp skips each test. The && chain stops at the first failing step and leaves ready_ false.
    // SIM_XRES narrows the sensor to kSensorWidth.
    static void SetUpTestSuite() {
        if (!vyrtest::IndiInstalled()) return;
        server_ = new IndiServer;
        ready_ = StartAndWait(*server_);
        ready_ =
            ready_ &&
            server_->SetProperty("SIMULATOR_SETTINGS.SIM_XRES=" + std::to_string(kSensorWidth)) &&
            server_->SetProperty(kFastTime) && server_->SetProperty(kFastPolling);
    }
    // Runs once after the suite; deleting a null server_ does nothing when INDI was missing.
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        VYRSimConfigure(nullptr);
    }

    void SetUp() override {
        if (!vyrtest::IndiInstalled())
            GTEST_SKIP() << "INDI not installed (indiserver, indi_simulator_ccd): run scripts/deps";
        ASSERT_TRUE(ready_) << "indiserver did not come up";
        // The configuration is applied again for every test, because some tests change it: the
        // scan test adds simulated cameras and the log test uses the socket path.
        ASSERT_EQ(VYRSimConfigure(IndiConfig(server_->Address()).c_str()), 0);
        ASSERT_EQ(VYRConnectDevice(&h, kIndiCamera, VYR_DEVICE_CAMERA), 0);
    }
    void TearDown() override {
        // Disconnects only a handle that SetUp actually obtained.
        if (h != VYR_NO_HANDLE) VYRDisconnectDevice(h);
    }

    // A failed read is recorded as a test failure and returns 0.
    unsigned State() {
        unsigned s = 0;
        EXPECT_EQ(VYRReadCameraState(h, &s), 0);
        return s;
    }
    // Polls as the grab worker does; the countdown seen on the way is kept.
    bool WaitReady(std::chrono::milliseconds timeout = 10000ms) {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            unsigned s = 0;
            int left = 0;
            // Any failing call ends the wait as not ready.
            if (VYRReadCameraState(h, &s) != 0 || VYRReadTimeLeft(h, &left) != 0) return false;
            // Every sample is kept, including the one taken when the data becomes ready.
            countdown.push_back(left);
            if (s & VYR_STATE_DATA_READY) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Starts one exposure, waits for it, and reads it one row per call, in order, into a width ×
    // height buffer. A failing row is reported by its index.
    std::vector<unsigned short> Grab(int width, int height) {
        std::vector<unsigned short> frame(size_t(width) * height);
        EXPECT_EQ(VYRStartExposure(h), 0);
        EXPECT_TRUE(WaitReady());
        for (int r = 0; r < height; ++r)
            EXPECT_EQ(VYRReadImageRow(h, frame.data() + size_t(r) * width, width), 0) << r;
        return frame;
    }

    static IndiServer* server_;
    static bool ready_;
    CameraHandle h = VYR_NO_HANDLE;
    // Filled by WaitReady; gtest makes a new fixture for each test, so each test starts with an
    // empty countdown.
    std::vector<int> countdown;
};

IndiServer* IndiCamera::server_ = nullptr;
bool IndiCamera::ready_ = false;

TEST_F(IndiCamera, ScanListsTheServersCameraWithItsServer) {
    std::vector<ScannedDevice> only = ScanCameras();
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].name, kIndiCamera);
    EXPECT_EQ(only[0].code, VYR_DEVICE_CAMERA);
    EXPECT_EQ(only[0].description, "INDI camera on " + server_->Address());

    // With simulated cameras switched on, the test expects the list to begin with vyrcam0 and end
    // with the INDI camera; the middle entry is not checked.
    ASSERT_EQ(VYRSimConfigure(IndiConfig(server_->Address(), true).c_str()), 0);
    std::vector<ScannedDevice> both = ScanCameras();
    ASSERT_EQ(both.size(), 3u);
    EXPECT_EQ(both[0].name, "vyrcam0");
    EXPECT_EQ(both[2].name, kIndiCamera);
}

TEST_F(IndiCamera, LocalSocketServesTooAndTheClientLibrarysMessagesGoToTheLog) {
    TempDir dir;
    const std::string log = dir.File("vyr.log");
    // Sends every log level to a file in the temporary directory.
    ASSERT_EQ(VYRSetLogOutput(log.c_str(), VYR_LOG_ALL), 0);
    // A new address makes a new connection, which the client library announces.
    ASSERT_EQ(VYRSimConfigure(IndiConfig(server_->SocketPath()).c_str()), 0);
    // Standard error is captured around the scan, so the test can show that the client library's
    // messages reach only the log.
    testing::internal::CaptureStderr();
    std::vector<ScannedDevice> list = ScanCameras();
    const std::string stderrText = testing::internal::GetCapturedStderr();
    // Logging is switched off before the file is read.
    VYRSetLogOutput(nullptr, 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].description, "INDI camera on " + server_->SocketPath());
    EXPECT_EQ(stderrText, "");
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The leading "]" closes the log line's prefix, so the match anchors on where the client
    // library's text begins.
    EXPECT_NE(text.find("] INDI client: INDI::BaseClient::connectServer: creating new connection"),
              std::string::npos)
        << text;
}

TEST_F(IndiCamera, ReportsWhatItHasAndRefusesWhatINDICannotServe) {
    char text[VYR_MODE_NAME_SIZE];
    ASSERT_EQ(VYRReadModelName(h, text), 0);
    EXPECT_STREQ(text, kIndiCamera);
    int l, t, r, b;
    ASSERT_EQ(VYRReadImagingArea(h, &l, &t, &r, &b), 0);
    // With SIM_XRES applied, the imaging area is the full 640 × 1024 sensor.
    EXPECT_EQ(std::vector<int>({l, t, r, b}),
              std::vector<int>({0, 0, kSensorWidth, kSensorHeight}));
    ASSERT_EQ(VYRReadFullArea(h, &l, &t, &r, &b), 0);
    EXPECT_EQ(r, kSensorWidth);
    int level = 0;
    ASSERT_EQ(VYRReadSaturationLevel(h, &level), 0);
    EXPECT_EQ(level, 65535) << "the simulator's 16-bit samples";
    int mode = -1;
    ASSERT_EQ(VYRReadModeIndex(h, &mode), 0);
    EXPECT_EQ(mode, 0);
    ASSERT_EQ(VYRReadModeName(h, 0, text), 0);
    EXPECT_NE(VYRReadModeName(h, 1, text), 0);
    double base = 0;
    ASSERT_EQ(VYRMeasureTemperature(h, VYR_TEMPERATURE_BASE, &base), 0);
    // INDI gives no base temperature, so the library returns its no-value constant and still
    // reports success.
    EXPECT_EQ(base, VYR_NO_BASE_TEMPERATURE);
    EXPECT_EQ(VYRDriveShutter(h, VYR_SHUTTER_CLOSE), 0);
    EXPECT_EQ(VYRSetFlushCount(h, 2), 0);
    EXPECT_EQ(VYRCheckVideoSupport(h), 0) << "the simulator streams video";

    double duty = 0;
    // Each call below has no INDI counterpart and must return UNSUPPORTED.
    EXPECT_EQ(VYRReadSerialText(h, text), VYR_ERROR_UNSUPPORTED);
    EXPECT_EQ(VYRSetTDI(h, 0, 0), VYR_ERROR_UNSUPPORTED);
    EXPECT_EQ(VYRFinishExposure(h), VYR_ERROR_UNSUPPORTED);
    EXPECT_EQ(VYRFireTrigger(h), VYR_ERROR_UNSUPPORTED);
    EXPECT_EQ(VYRSetIdleFlushing(h, 1), VYR_ERROR_UNSUPPORTED);
    EXPECT_EQ(VYRDriveShutter(h, VYR_TRIGGER_HIGH), VYR_ERROR_UNSUPPORTED);
    EXPECT_EQ(VYRReadCoolerDuty(h, &duty), VYR_ERROR_UNSUPPORTED);
}

TEST_F(IndiCamera, ValuesOutsideTheDevicesLimitsNeverReachIt) {
    // Each value below is out of range and must be refused with ARGUMENT: bin 0, bin 5 (above 4),
    // a negative left edge, a right edge of 650 on a 640-wide sensor, a 4,000,000 ms exposure, and
    // a -99 °C cooler target.
    EXPECT_EQ(VYRSetBinX(h, 0), VYR_ERROR_ARGUMENT);
    EXPECT_EQ(VYRSetBinY(h, 5), VYR_ERROR_ARGUMENT);  // the simulator bins up to 4
    EXPECT_EQ(VYRSetReadoutWindow(h, -1, 0, 10, 10), VYR_ERROR_ARGUMENT);
    EXPECT_EQ(VYRSetReadoutWindow(h, 600, 0, 650, 10), VYR_ERROR_ARGUMENT);
    EXPECT_EQ(VYRSetExposureMs(h, 4000 * 1000), VYR_ERROR_ARGUMENT);
    EXPECT_EQ(VYRSetCoolerTarget(h, -99.0), VYR_ERROR_ARGUMENT);
    // A window that fits unbinned no longer fits once binning is raised: refused at the start.
    ASSERT_EQ(VYRSetReadoutWindow(h, 0, 0, 400, 300), 0);
    ASSERT_EQ(VYRSetBinX(h, 4), 0);
    EXPECT_EQ(VYRStartExposure(h), VYR_ERROR_ARGUMENT);
    unsigned s = 0;
    ASSERT_EQ(VYRReadCameraState(h, &s), 0);
    EXPECT_EQ(s, VYR_STATE_IDLE);
}

TEST_F(IndiCamera, BinnedWindowedExposureDeliversTheRequestedFrame) {
    constexpr int kWidth = 120, kHeight = 80;
    // Real time, so the 1.5 s countdown lasts long enough to sample.
    ASSERT_TRUE(server_->SetProperty(kRealTime));
    // The destructor restores fast time even when an ASSERT below returns early.
    struct FastAgain {
        ~FastAgain() { server_->SetProperty(kFastTime); }
    } fastAgain;
    ASSERT_EQ(VYRSetBinX(h, 2), 0);
    ASSERT_EQ(VYRSetBinY(h, 2), 0);
    ASSERT_EQ(VYRSetReadoutWindow(h, 100, 60, 100 + kWidth, 60 + kHeight), 0);
    ASSERT_EQ(VYRSetExposureMs(h, 1500), 0);
    std::vector<unsigned short> frame = Grab(kWidth, kHeight);
    ASSERT_FALSE(countdown.empty());
    // The first sample must be taken well before the end: more than 500 of the 1500 ms still left.
    EXPECT_GT(countdown.front(), 500);
    // Sorted in reverse means the values never rise from one poll to the next.
    EXPECT_TRUE(std::is_sorted(countdown.rbegin(), countdown.rend())) << "countdown runs down";
    // Polling every 20 ms should catch more than five samples before the time left reaches zero.
    EXPECT_GT(std::count_if(countdown.begin(), countdown.end(), [](int ms) { return ms > 0; }), 5);
    Stats stats = Measure(frame);
    EXPECT_GT(stats.mean, 0);
    EXPECT_GT(stats.sd, 0);
    unsigned short extra[kWidth];
    // Once all kHeight rows are read, one more read must fail with STATE.
    EXPECT_EQ(VYRReadImageRow(h, extra, kWidth), VYR_ERROR_STATE) << "no row past the frame";
}

// One frame-type case: the dark setting, the exposure, and the CCD_FRAME_TYPE element the server
// should have switched on.
struct FrameTypeCase {
    int dark, exposureMs;
    const char* deviceFrameType;
};

TEST_F(IndiCamera, DarkModeAndZeroExposureSelectTheDevicesFrameType) {
    // Dark mode selects DARK even with a nonzero exposure. Otherwise, 0 ms selects BIAS and
    // anything longer selects LIGHT.
    const FrameTypeCase cases[] = {
        {1, 100, "FRAME_DARK"}, {0, 0, "FRAME_BIAS"}, {0, 100, "FRAME_LIGHT"}};
    ASSERT_EQ(VYRSetReadoutWindow(h, 0, 0, 64, 48), 0);
    for (const FrameTypeCase& c : cases) {
        SCOPED_TRACE(c.deviceFrameType);
        ASSERT_EQ(VYRSetDarkMode(h, c.dark), 0);
        ASSERT_EQ(VYRSetExposureMs(h, c.exposureMs), 0);
        Grab(64, 48);
        // The server's own switch state is checked after each grab; the pixels are not examined.
        EXPECT_EQ(server_->GetProperty(std::string("CCD_FRAME_TYPE.") + c.deviceFrameType), "On");
    }
}

TEST_F(IndiCamera, AbortEndsTheExposureAndTheNextOneRuns) {
    ASSERT_EQ(VYRSetReadoutWindow(h, 0, 0, 64, 48), 0);
    // 30 s, so the exposure is still running when it is aborted.
    ASSERT_EQ(VYRSetExposureMs(h, 30000), 0);
    ASSERT_EQ(VYRStartExposure(h), 0);
    EXPECT_EQ(State() & VYR_STATE_MASK, VYR_STATE_EXPOSING);
    // A reader waiting for the image gives up when another thread aborts.
    int readResult = 0;
    std::thread reader([&] {
        unsigned short row[64];
        readResult = VYRReadImageRow(h, row, 64);
    });
    // Gives the reader time to be blocked inside VYRReadImageRow before the abort.
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(VYRAbortExposure(h), 0);
    reader.join();
    EXPECT_EQ(readResult, VYR_ERROR_ABORTED);
    // The whole state word is checked, so no flag may remain set after the abort.
    EXPECT_EQ(State(), VYR_STATE_IDLE);

    // A short exposure after the abort shows the camera works again.
    ASSERT_EQ(VYRSetExposureMs(h, 100), 0);
    Grab(64, 48);
}

TEST_F(IndiCamera, AWindowSetDuringAnExposureAppliesToTheNextFrame) {
    ASSERT_EQ(VYRSetReadoutWindow(h, 0, 0, 64, 48), 0);
    ASSERT_EQ(VYRSetExposureMs(h, 500), 0);
    ASSERT_EQ(VYRStartExposure(h), 0);
    // The new window is set while the first exposure runs. That exposure still delivers all 48
    // rows of 64 samples.
    ASSERT_EQ(VYRSetReadoutWindow(h, 10, 10, 42, 34), 0);
    EXPECT_TRUE(WaitReady());
    std::vector<unsigned short> row(64);
    for (int r = 0; r < 48; ++r) ASSERT_EQ(VYRReadImageRow(h, row.data(), 64), 0) << r;
    // The next frame uses the new window: 42−10 by 34−10, which is 32 × 24.
    Grab(32, 24);
}

// Polls, bounded, until the camera's status word shows an unread video frame.
bool WaitVideoFrame(CameraHandle h) {
    const auto end = Clock::now() + 5s;
    unsigned s = 0;
    while (Clock::now() < end) {
        if (VYRReadCameraState(h, &s) != 0) return false;
        if (s & VYR_STATE_DATA_READY) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST_F(IndiCamera, VideoDeliversFramesOfTheWindowUntilAborted) {
    constexpr int kWidth = 120, kHeight = 80;
    ASSERT_EQ(VYRSetBinX(h, 2), 0);
    ASSERT_EQ(VYRSetBinY(h, 2), 0);
    ASSERT_EQ(VYRSetReadoutWindow(h, 100, 60, 100 + kWidth, 60 + kHeight), 0);
    ASSERT_EQ(VYRSetExposureMs(h, 100), 0);
    ASSERT_EQ(VYRStartVideo(h), 0);
    EXPECT_EQ(State() & VYR_STATE_MASK, VYR_STATE_EXPOSING);
    // A still exposure is refused while the stream is running.
    EXPECT_EQ(VYRStartExposure(h), VYR_ERROR_STATE) << "busy streaming";

    std::vector<unsigned short> frame(size_t(kWidth) * kHeight);
    // Two bytes per sample. A buffer one byte short is refused with ARGUMENT.
    const int bytes = int(frame.size() * 2);
    EXPECT_EQ(VYRReadVideoFrame(h, frame.data(), bytes - 1), VYR_ERROR_ARGUMENT);
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        // Reading a frame clears DATA_READY, and the flag returns when the next frame arrives.
        ASSERT_EQ(VYRReadVideoFrame(h, frame.data(), bytes), 0);
        // Read, so no unread frame until the next one comes.
        EXPECT_FALSE(State() & VYR_STATE_DATA_READY);
        EXPECT_TRUE(WaitVideoFrame(h));
    }
    // The simulator streams 8-bit frames: they arrive spread over the 16-bit range.
    EXPECT_GT(Measure(frame).mean, 0);
    // The 8-bit samples are multiplied by 257, so 255 becomes 65535 and every value is a multiple
    // of 257.
    EXPECT_TRUE(
        std::all_of(frame.begin(), frame.end(), [](unsigned short v) { return v % 257 == 0; }));

    ASSERT_EQ(VYRAbortExposure(h), 0);
    EXPECT_EQ(State(), VYR_STATE_IDLE);
    // After the abort the camera is idle, and reading a video frame fails with STATE.
    EXPECT_EQ(VYRReadVideoFrame(h, frame.data(), bytes), VYR_ERROR_STATE);
    const auto end = Clock::now() + 5s;
    // The server switches the stream off asynchronously, so the test waits up to 5 s for
    // STREAM_OFF.
    while (server_->GetProperty("CCD_VIDEO_STREAM.STREAM_OFF") != "On" && Clock::now() < end)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server_->GetProperty("CCD_VIDEO_STREAM.STREAM_OFF"), "On");
    // The stream took the whole sensor's frame; the next exposure has its window again.
    ASSERT_EQ(VYRSetExposureMs(h, 100), 0);
    Grab(kWidth, kHeight);
}

TEST_F(IndiCamera, AbortEndsAVideoReadWaitingForTheNextFrame) {
    ASSERT_EQ(VYRSetReadoutWindow(h, 0, 0, 64, 48), 0);
    // 20 s, so the reader is still waiting for a frame when the abort comes.
    ASSERT_EQ(VYRSetExposureMs(h, 20000), 0);
    ASSERT_EQ(VYRStartVideo(h), 0);
    // A reader takes what frames come early and then waits for one after the exposure.
    int readResult = 0;
    std::thread reader([&] {
        std::vector<unsigned short> frame(64 * 48);
        // The loop stops at the first nonzero result; that result must be ABORTED.
        for (int n = 0; n < 3 && readResult == 0; ++n)
            readResult = VYRReadVideoFrame(h, frame.data(), int(frame.size() * 2));
    });
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(VYRAbortExposure(h), 0);
    reader.join();
    EXPECT_EQ(readResult, VYR_ERROR_ABORTED);
}

TEST_F(IndiCamera, CoolerSetPointMovesTheTemperature) {
    double start = 0, now = 0;
    ASSERT_EQ(VYRMeasureTemperature(h, VYR_TEMPERATURE_SENSOR, &start), 0);
    // Sets the target 5 degrees below the current temperature, then expects a drop of at least 0.9
    // degrees within 15 s.
    ASSERT_EQ(VYRSetCoolerTarget(h, start - 5.0), 0);
    const auto end = Clock::now() + 15s;
    do {
        std::this_thread::sleep_for(200ms);
        ASSERT_EQ(VYRMeasureTemperature(h, VYR_TEMPERATURE_SENSOR, &now), 0);
    } while (now > start - 0.9 && Clock::now() < end);
    EXPECT_LE(now, start - 0.9);
    // Puts the target back to where it started for the tests that follow.
    VYRSetCoolerTarget(h, start);
}

TEST(IndiServerLoss, PendingCallsFailAndTheNextConnectionWorks) {
    if (!vyrtest::IndiInstalled())
        GTEST_SKIP() << "INDI not installed (indiserver, indi_simulator_ccd): run scripts/deps";
    // This test uses its own server, which it kills, so it does not share the fixture's server.
    IndiServer server;
    ASSERT_TRUE(StartAndWait(server));
    CameraHandle h = VYR_NO_HANDLE;
    ASSERT_EQ(VYRConnectDevice(&h, kIndiCamera, VYR_DEVICE_CAMERA), 0);
    ASSERT_EQ(VYRSetExposureMs(h, 20000), 0);
    ASSERT_EQ(VYRStartExposure(h), 0);
    int readResult = 0;
    std::thread reader([&] {
        // 1280 samples, because this server's sensor width is not narrowed.
        std::vector<unsigned short> row(1280);
        readResult = VYRReadImageRow(h, row.data(), int(row.size()));
    });
    std::this_thread::sleep_for(300ms);
    const auto killed = Clock::now();
    server.Kill();
    reader.join();
    // After the kill, the blocked read must return within 5 s with an error.
    EXPECT_LT(Clock::now() - killed, 5s);
    EXPECT_NE(readResult, 0);
    int left = 0;
    // Calls on a handle whose server is gone fail with DEVICE, yet the disconnect still succeeds.
    EXPECT_EQ(VYRReadTimeLeft(h, &left), VYR_ERROR_DEVICE);
    double t = 0;
    EXPECT_EQ(VYRMeasureTemperature(h, VYR_TEMPERATURE_SENSOR, &t), VYR_ERROR_DEVICE);
    EXPECT_EQ(VYRDisconnectDevice(h), 0);

    // The program reconnects on its next grab; with the server back, that works.
    ASSERT_TRUE(StartAndWait(server));
    ASSERT_EQ(VYRConnectDevice(&h, kIndiCamera, VYR_DEVICE_CAMERA), 0);
    EXPECT_EQ(VYRDisconnectDevice(h), 0);
    server.Stop();
    VYRSimConfigure(nullptr);
}

// Open connections from this machine to the port, each counted at the client's end.
int ConnectionsTo(int port) {
    int count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const size_t colon = remote.find(':');
            if (colon != std::string::npos && state == "01" &&
                std::stoi(remote.substr(colon + 1), nullptr, 16) == port)
                ++count;
        }
    }
    return count;
}

// No connection to a server outlives its devices: the last disconnect ends it, and so does
// closing the library with a camera still connected, as the program does at exit.
TEST(IndiConnectionLifetime, EndsWithTheLastDeviceAndWhenTheLibraryCloses) {
    if (!vyrtest::IndiInstalled())
        GTEST_SKIP() << "INDI not installed (indiserver, indi_simulator_ccd): run scripts/deps";
    IndiServer server;
    ASSERT_TRUE(StartAndWait(server));
    // A simulated vyrcam1 and the INDI camera are configured together. That way, one test can
    // check whether the INDI connection follows the INDI device alone or all connected devices.
    ASSERT_EQ(VYRSimConfigure(("cameras = vyrcam1\nvyrcam1.size = 32x24\ngps = absent\n" +
                               IndiConfig(server.Address(), true))
                                  .c_str()),
              0);
    // Waits up to 3 s, polling every 50 ms, because the count only changes once the sockets have
    // opened or closed.
    const auto connectionsSettleAt = [&](int wanted) {
        for (const auto end = Clock::now() + 3s; Clock::now() < end;) {
            if (ConnectionsTo(server.Port()) == wanted) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    CameraHandle indi = VYR_NO_HANDLE, simulated = VYR_NO_HANDLE;
    ASSERT_EQ(VYRConnectDevice(&indi, kIndiCamera, VYR_DEVICE_CAMERA), 0);
    ASSERT_EQ(VYRConnectDevice(&simulated, "vyrcam1", VYR_DEVICE_CAMERA), 0);
    EXPECT_TRUE(connectionsSettleAt(1));
    ASSERT_EQ(VYRDisconnectDevice(indi), 0);
    // The INDI camera is gone, but the simulated camera keeps the connection open.
    EXPECT_TRUE(connectionsSettleAt(1)) << "a device is still connected";
    ASSERT_EQ(VYRDisconnectDevice(simulated), 0);
    EXPECT_TRUE(connectionsSettleAt(0)) << "the last disconnect left the connection open";

    ASSERT_EQ(VYRConnectDevice(&indi, kIndiCamera, VYR_DEVICE_CAMERA), 0);
    EXPECT_TRUE(connectionsSettleAt(1));
    // Closing the library with a camera connected drops the connection. The old handle then fails
    // with HANDLE, both for a read and for a disconnect.
    EXPECT_EQ(VYRCloseLibrary(), 0);
    EXPECT_TRUE(connectionsSettleAt(0)) << "closing the library left the connection open";
    char model[VYR_MODEL_NAME_SIZE];
    EXPECT_EQ(VYRReadModelName(indi, model), VYR_ERROR_HANDLE);
    EXPECT_EQ(VYRDisconnectDevice(indi), VYR_ERROR_HANDLE);

    // The library serves again afterwards, over a new connection.
    ASSERT_EQ(VYRConnectDevice(&indi, kIndiCamera, VYR_DEVICE_CAMERA), 0);
    EXPECT_EQ(VYRReadModelName(indi, model), 0);
    EXPECT_EQ(VYRDisconnectDevice(indi), 0);
    EXPECT_TRUE(connectionsSettleAt(0));
    server.Stop();
    VYRSimConfigure(nullptr);
}

}  // namespace

TEST(IndiTwoCameras, AnAbortOnOneCameraLeavesTheOthersReadWaiting) {
    if (!vyrtest::IndiInstalled() || !vyrtest::OnPath("indi_simulator_guide"))
        GTEST_SKIP() << "INDI not installed (indiserver, indi simulators): run scripts/deps";
    // The guider must also appear in a scan before it is connected, so the test waits for it as
    // for the CCD.
    constexpr const char* kGuider = "Guide Simulator";
    IndiServer server({"indi_simulator_guide"});
    ASSERT_TRUE(StartAndWait(server));
    for (const auto end = Clock::now() + 15s; !Lists(ScanCameras(), kGuider) && Clock::now() < end;)
        std::this_thread::sleep_for(100ms);
    CameraHandle camera = VYR_NO_HANDLE, guider = VYR_NO_HANDLE;
    ASSERT_EQ(VYRConnectDevice(&camera, kIndiCamera, VYR_DEVICE_CAMERA), 0);
    ASSERT_EQ(VYRConnectDevice(&guider, kGuider, VYR_DEVICE_CAMERA), 0);
    for (CameraHandle h : {camera, guider}) ASSERT_EQ(VYRSetReadoutWindow(h, 0, 0, 64, 48), 0);
    ASSERT_EQ(VYRSetExposureMs(camera, 20000), 0);
    ASSERT_EQ(VYRStartExposure(camera), 0);
    // -1 means the read has not returned. The variable is atomic because the main thread reads it
    // while the reader may write it.
    std::atomic<int> readResult{-1};
    std::thread reader([&] {
        unsigned short row[64];
        readResult = VYRReadImageRow(camera, row, 64);
    });
    // Both cameras share the server's connection: the guider's abort and close wake it.
    ASSERT_EQ(VYRSetExposureMs(guider, 100), 0);
    ASSERT_EQ(VYRStartExposure(guider), 0);
    ASSERT_EQ(VYRAbortExposure(guider), 0);
    ASSERT_EQ(VYRDisconnectDevice(guider), 0);
    std::this_thread::sleep_for(500ms);
    // Half a second after the guider's abort and disconnect, the camera's read must still be
    // waiting.
    EXPECT_EQ(readResult, -1) << "the camera's read ended with the guider's abort";
    // Only the camera's own abort ends its read, with ABORTED.
    ASSERT_EQ(VYRAbortExposure(camera), 0);
    reader.join();
    EXPECT_EQ(readResult, VYR_ERROR_ABORTED);
    EXPECT_EQ(VYRDisconnectDevice(camera), 0);
    server.Stop();
    VYRSimConfigure(nullptr);
}
