// SPDX-License-Identifier: GPL-3.0-or-later
// The camera session against the simulated camera library, with a stand-in for the main
// window's documents and for the panel. This thread plays the user-interface thread: it runs
// the status queue while the real worker thread grabs.
#include <gtest/gtest.h>

#include <fitsio.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include <sys/resource.h>
#include <cstdio>

#include "acquisition/CameraSession.h"
#include "acquisition/Cooler.h"
#include "acquisition/SequenceWriter.h"
#include "base/OperatorHooks.h"
#include "base/SettingsStore.h"
#include "calibration/FrameCalibration.h"
#include "common/AddressSpace.h"
#include "common/FileTestSupport.h"
#include "common/MasterFixtures.h"
#include "common/OperatorRecorder.h"
#include "common/PlaneFixtures.h"
#include "common/ScopedSettings.h"
#include "common/TempDir.h"
#include "files/PlaneFile.h"
#include "files/SmallFileSystem.h"
#include "image/DisplayBitmap.h"
#include "image/ImagePlane.h"
#include "libvyr/VyrSim.h"

namespace {

// Stands in for the main window: the grab window's plane is made on the first request that allows
// it and reused after, the busy flag and the count of delivered frames are kept, and onDelivered
// lets a test act in the middle of a delivery.
class FakeHost : public ICameraSessionHost {
  public:
    CImagePlane* GrabWindowPlane(bool create) override {
        // Returns null when no plane exists and either create or canCreate is false, which is how
        // a test makes the grab window impossible.
        if (!plane && create && canCreate) plane = std::make_unique<CImagePlane>();
        return plane.get();
    }
    void SetGrabWindowBusy(bool value) override { busy = value; }
    void GrabFrameDelivered() override {
        ++delivered;
        if (onDelivered) onDelivered();
    }

    std::unique_ptr<CImagePlane> plane;
    bool canCreate = true;
    bool busy = false;
    int delivered = 0;
    std::function<void()> onDelivered;
};

// Stands in for the grab panel: it records each camera update and grab-state change, counts
// CollectValues calls, answers them with collectSucceeds and hands out the values the test set.
class FakePanel : public IGrabPanel {
  public:
    void UpdateForCamera(CameraHandle handle, const CameraCapabilities&) override {
        updates.push_back(handle);
    }
    void SetGrabState(bool value) override { grabbing.push_back(value); }
    bool CollectValues() override {
        ++collected;
        return collectSucceeds;
    }
    const GrabPanelValues& Values() const override { return values; }

    GrabPanelValues values;
    bool collectSucceeds = true;
    int collected = 0;
    std::vector<CameraHandle> updates;
    std::vector<bool> grabbing;
};

// KX-1024 with a 64 x 48 imaging area at (24, 12), clipping at 60000; LB-512 without End
// Exposure or a base sensor.
constexpr char kCameras[] =
    "cameras = vyrcam0, vyrcam1\n"
    "vyrcam0.model = KX-1024\nvyrcam0.size = 64x48\nvyrcam0.row_us = 0\nvyrcam0.max_adu = 60000\n"
    "vyrcam1.model = LB-512\nvyrcam1.size = 32x24\nvyrcam1.row_us = 0\n"
    "gps = absent\ncooler.rate = 1000\nseed = 3\n";

class CameraSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Configure("");
        // The panel asks for the KX-1024's whole 64 x 48 imaging area at (24, 12), unbinned, with
        // 5 ms exposures.
        panel_.values.XBin = panel_.values.YBin = 1;
        panel_.values.SubframeWidth = 64;
        panel_.values.SubframeHeight = 48;
        panel_.values.OffsetX = 24;
        panel_.values.OffsetY = 12;
        panel_.values.ExposureMs = 5;
        panel_.values.FrameType = FRAME_NORMAL;
        panel_.values.CameraModeText = "High Quality";
        panel_.values.ModelText = "KX-1024";
        panel_.values.SerialText = "KX1-000001";
        panel_.values.FrameTypeText = "Light Frame";
        // Chooses the device only; tests connect it themselves, or leave StartGrab to do it.
        session_->SetDevice({"vyrcam0", VYR_DEVICE_CAMERA});
    }
    void TearDown() override {
        session_.reset();  // ends any grab and closes the camera
        // Log output and the simulator's configuration are cleared so the next test starts from
        // nothing.
        VYRSetLogOutput(nullptr, 0);
        VYRSimConfigure(nullptr);
    }

    void Configure(const std::string& extra) {
        // Extra lines, such as faults, are added to the two cameras; calling it after connecting
        // changes how the already open camera behaves, as the fault tests below rely on.
        ASSERT_EQ(VYRSimConfigure((std::string(kCameras) + extra).c_str()), 0);
    }

    // Serves the status calls until the grab has ended.
    void WaitForEnd() {
        // Runs queued status calls on this thread until the grab ends; a worker waiting on a reply
        // from this thread could not finish otherwise.
        queue_.ServeUntil([this] { return !session_->GrabRunning(); });
    }

    // Lines of the library log that show calls of the function.
    std::vector<std::string> LoggedCalls(const std::string& function) {
        std::vector<std::string> lines;
        std::ifstream log(logDir_.File("calls.log"));
        for (std::string line; std::getline(log, line);)
            if (line.find("] " + function + "(") != std::string::npos) lines.push_back(line);
        return lines;
    }
    void StartLog() {
        ASSERT_EQ(VYRSetLogOutput(logDir_.File("calls.log").c_str(), VYR_LOG_CHANGES), 0);
    }

    std::vector<std::string> GrabTexts() const {
        std::vector<std::string> texts;
        // Keeps only the grab-status pane's texts, in the order they were shown.
        for (const auto& [pane, text] : recorder_.StatusTexts())
            if (pane == PaneGrabStatus) texts.push_back(text);
        return texts;
    }

    ScopedSettings settings_;
    OperatorRecorder recorder_;
    TempDir logDir_;
    FakeHost host_;
    FakePanel panel_;
    GrabStatusQueue queue_;
    // Declared last, so it is built after and destroyed before the host, panel and queue it holds
    // references to.
    std::unique_ptr<CameraSession> session_ =
        std::make_unique<CameraSession>(host_, panel_, queue_);
};

// --- Connection and cooler -------------------------------------------------------------------

TEST_F(CameraSessionTest, ConnectionNeedsAChosenDevice) {
    // An empty choice fails to connect and the panel is not updated.
    session_->SetDevice({});
    EXPECT_FALSE(session_->ConnectCamera());
    EXPECT_TRUE(panel_.updates.empty());

    // With kTypedDeviceCode as the type the same camera still connects.
    session_->SetDevice({"vyrcam0", kTypedDeviceCode});
    ASSERT_TRUE(session_->ConnectCamera());
    EXPECT_NE(session_->Camera(), VYR_NO_HANDLE);
    EXPECT_EQ(panel_.updates, std::vector<CameraHandle>{session_->Camera()});
    // The KX-1024 offers End Exposure; the LB-512 below does not.
    EXPECT_TRUE(session_->EndExposureAvailable());

    session_->SetDevice({"vyrcam1", VYR_DEVICE_CAMERA});
    ASSERT_TRUE(session_->ConnectCamera()) << "the first camera is closed before the second";
    EXPECT_FALSE(session_->EndExposureAvailable());

    // A connection fault leaves no handle at all; the LB-512 opened before is gone too.
    Configure("fault.connect = vyrcam0\n");
    session_->SetDevice({"vyrcam0", VYR_DEVICE_CAMERA});
    EXPECT_FALSE(session_->ConnectCamera());
    EXPECT_EQ(session_->Camera(), VYR_NO_HANDLE);
}

TEST_F(CameraSessionTest, StoredSetPointIsAppliedAtConnectionUnless255) {
    StartLog();
    // No stored set-point means 255, so nothing is sent at this connection, nor with 255 stored
    // explicitly below.
    ASSERT_TRUE(session_->ConnectCamera());
    WriteSettingDouble(kGrabSection, kTemperatureKey, 255.0);
    ASSERT_TRUE(session_->ConnectCamera());
    EXPECT_TRUE(LoggedCalls("VYRSetCoolerTarget").empty());

    WriteSettingDouble(kGrabSection, kTemperatureKey, 254.9);
    ASSERT_TRUE(session_->ConnectCamera());  // the camera refuses it, but it is sent
    WriteSettingDouble(kGrabSection, kTemperatureKey, -10.0);
    ASSERT_TRUE(session_->ConnectCamera());
    const auto calls = LoggedCalls("VYRSetCoolerTarget");
    // One call each for 254.9 and -10, in that order.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].find("254.9"), std::string::npos) << calls[0];
    EXPECT_NE(calls[1].find("-10"), std::string::npos) << calls[1];
    EXPECT_NE(session_->Camera(), VYR_NO_HANDLE);
}

TEST_F(CameraSessionTest, FailingSetPointAtConnectionWarnsAndDisconnects) {
    WriteSettingDouble(kGrabSection, kTemperatureKey, -10.0);
    Configure("fault.setpoint = 1\n");
    // ConnectCamera still returns true, but the set-point failure drops the handle and shows one
    // message.
    EXPECT_TRUE(session_->ConnectCamera());
    EXPECT_EQ(session_->Camera(), VYR_NO_HANDLE);
    EXPECT_EQ(recorder_.MessageTexts(),
              std::vector<std::string>{"Could not set CCD camera temperature."});
}

TEST_F(CameraSessionTest, ChangePortSettingsConnectsTheChosenDeviceOrStaysOffline) {
    ASSERT_TRUE(session_->ConnectCamera());
    // A chooser returning nullopt is a cancel: the camera is closed and offline.
    session_->ChangePortSettings([] { return std::nullopt; });
    EXPECT_EQ(session_->Camera(), VYR_NO_HANDLE);
    EXPECT_EQ(session_->Device().name, "vyrcam0") << "cancel keeps the name for reconnecting";

    // A chosen device is connected in place of the old one.
    session_->ChangePortSettings([] { return DeviceChoice{"vyrcam1", kTypedDeviceCode}; });
    EXPECT_NE(session_->Camera(), VYR_NO_HANDLE);
    EXPECT_EQ(session_->Device().name, "vyrcam1");
}

TEST_F(CameraSessionTest, TemperatureTimerTexts) {
    session_->OnTimer(kTemperatureTimer);
    session_->OnTimer(2);
    ASSERT_TRUE(session_->ConnectCamera());
    session_->OnTimer(2);  // only timer 1 reads the camera
    session_->OnTimer(kTemperatureTimer);
    session_->SetDevice({"vyrcam1", VYR_DEVICE_CAMERA});
    ASSERT_TRUE(session_->ConnectCamera());
    session_->OnTimer(kTemperatureTimer);

    // Four texts in all: the first two are "Temp N/A", then C/B from the KX-1024 and CCD with a
    // duty percentage from the LB-512, which has no base sensor.
    const auto texts = recorder_.StatusTexts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], std::make_pair(int(PaneTemperature), std::string("Temp N/A")));
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_EQ(texts[2].second.rfind("C/B: ", 0), 0u) << texts[2].second;
    EXPECT_EQ(texts[3].second.rfind("CCD: ", 0), 0u) << "no base sensor: " << texts[3].second;
    EXPECT_NE(texts[3].second.find("%)"), std::string::npos);
}

TEST_F(CameraSessionTest, FailingReadoutDisconnectsSilently) {
    ASSERT_TRUE(session_->ConnectCamera());
    Configure("fault.temperature = 1\n");
    // A failed readout drops the camera without a message and without changing the pane; the next
    // tick, now offline, shows Temp N/A.
    session_->OnTimer(kTemperatureTimer);
    EXPECT_EQ(session_->Camera(), VYR_NO_HANDLE);
    EXPECT_TRUE(recorder_.StatusTexts().empty()) << "the pane keeps its text";
    session_->OnTimer(kTemperatureTimer);
    EXPECT_EQ(recorder_.StatusTexts().back().second, "Temp N/A");
    EXPECT_TRUE(recorder_.MessageTexts().empty());
}

TEST_F(CameraSessionTest, SetPointCommandFailureDisconnectsSilently) {
    ASSERT_TRUE(session_->ConnectCamera());
    // A set-point that succeeds keeps the camera; once the fault is set, the same call drops it
    // without a message.
    session_->ApplySetPoint(-5.0);
    EXPECT_NE(session_->Camera(), VYR_NO_HANDLE);
    Configure("fault.setpoint = 1\n");
    session_->ApplySetPoint(-5.0);
    EXPECT_EQ(session_->Camera(), VYR_NO_HANDLE);
    EXPECT_TRUE(recorder_.MessageTexts().empty());
}

// --- Grab start refusals ---------------------------------------------------------------------

TEST_F(CameraSessionTest, GrabWithoutAnyChosenDeviceIsOffline) {
    session_->SetDevice({});
    session_->StartGrab();
    // Without any chosen device the offline message is shown and the panel is never asked for its
    // values.
    EXPECT_EQ(recorder_.MessageTexts(),
              std::vector<std::string>{"CCD camera is offline, please re-initialize."});
    EXPECT_EQ(panel_.collected, 0);
}

TEST_F(CameraSessionTest, RefusalsLeaveNoGrabAndNoBusyWindow) {
    panel_.collectSucceeds = false;
    // The camera is connected before the panel is asked; the panel's refusal adds no message of
    // the session's own.
    session_->StartGrab();  // reconnects on its own, then the panel refuses
    EXPECT_NE(session_->Camera(), VYR_NO_HANDLE);
    EXPECT_TRUE(recorder_.MessageTexts().empty()) << "the panel reports its own failures";

    panel_.collectSucceeds = true;
    host_.canCreate = false;
    // With no grab window possible the grab is refused before the panel is switched to grabbing,
    // so no grab state is recorded and the window never turns busy.
    session_->StartGrab();
    EXPECT_EQ(recorder_.MessageTexts(),
              std::vector<std::string>{"Could not open window for grab."});
    EXPECT_FALSE(session_->GrabRunning());
    EXPECT_FALSE(host_.busy);
    EXPECT_TRUE(panel_.grabbing.empty());
}

TEST_F(CameraSessionTest, SequenceOfFocusFramesIsRefusedAndModeStaysOn) {
    TempDir dir;
    panel_.values.FrameType = FRAME_FOCUS;
    // Focus frames cannot make a sequence; the refusal still leaves sequence mode on.
    session_->SequenceGrab([&] { return SequenceSettings{dir.Path(), "F", false, false, true}; });
    EXPECT_EQ(
        recorder_.MessageTexts(),
        std::vector<std::string>{"Sequence can only be performed on Normal, Bias or Dark frame."});
    EXPECT_FALSE(session_->GrabRunning());
    EXPECT_TRUE(session_->SequenceMode());
}

// --- Grabs -----------------------------------------------------------------------------------

TEST_F(CameraSessionTest, SingleFrameLandsInTheGrabWindowAndTheGrabEnds) {
    session_->StartGrab();
    ASSERT_TRUE(session_->GrabRunning());
    EXPECT_TRUE(host_.busy);
    session_->StartGrab();  // ignored while the grab runs
    // The second StartGrab did not collect the panel's values again.
    EXPECT_EQ(panel_.collected, 1);
    WaitForEnd();

    EXPECT_EQ(host_.delivered, 1);
    EXPECT_FALSE(host_.busy);
    // The panel is switched to grabbing at the start and back at the end.
    EXPECT_EQ(panel_.grabbing, (std::vector<bool>{true, false}));
    const CImagePlane& plane = *host_.plane;
    EXPECT_EQ(plane.Width, 64);
    EXPECT_EQ(plane.Height, 48);
    EXPECT_EQ(plane.OriginX, 24);
    EXPECT_DOUBLE_EQ(plane.ExposureTime, 0.005);
    EXPECT_EQ(plane.CameraModel, "KX-1024");
    EXPECT_EQ(plane.ImageType, "Light Frame");
    EXPECT_NE(plane.ObservationTime, 0);
    // The display cut-offs take the levels found by the analysis.
    EXPECT_EQ(plane.DisplayBlack, plane.AutoBlack);
    EXPECT_EQ(plane.DisplayWhite, plane.AutoWhite);
    EXPECT_GT(plane.AutoWhite, plane.AutoBlack) << "analysed";
    EXPECT_EQ(plane.SaturationLevel, 60000) << "stars are judged saturated at the camera's level";

    session_->AbortGrabAndWait();  // joins the worker, which still posts its last text
    queue_.RunPending();
    const auto texts = GrabTexts();
    ASSERT_FALSE(texts.empty());
    // The first grab-status text is "Beginning..." and the last, after the worker has been joined,
    // "Ready.".
    EXPECT_EQ(texts.front(), "Beginning...");
    EXPECT_EQ(texts.back(), "Ready.");
}

// In a child process whose address space cannot hold the 1 GiB frame buffer.
// The worker allocates the frame buffer, off the user-interface thread; without one it ends the
// grab, and the operator is told.
TEST_F(CameraSessionTest, UnallocatableFrameBufferEndsTheGrabWithTheMessageAndFreesTheWindow) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Skipped under sanitizers, whose allocators reserve far more address space than the program
    // uses and end it when they run out.
    GTEST_SKIP() << "a sanitizer's allocator reserves far more address space than the program "
                    "uses, and ends the program when it runs out";
#endif
    // 8192 x 65536 pixels of 2 bytes is 1073741824 bytes, 1 GiB; the check first proves that a
    // limit of 64 MiB above current use really refuses such an allocation.
    if (!AddressSpaceLimitIsEnforced(64 << 20, size_t{8192} * 65536 * 2))
        GTEST_SKIP() << "this system does not enforce address-space limits (an emulator?), so "
                        "the frame buffer cannot be made to fail";
    // The threadsafe style runs the child as a fresh run of this one test, so it does not inherit
    // threads from the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    panel_.values.SubframeWidth = 8192;
    panel_.values.SubframeHeight = 65536;
    // The child reports through its exit code: 2 when the camera cannot connect, 1 when any
    // expectation fails; std::_Exit skips destructors, so the child never tears down its session.
    EXPECT_EXIT(
        {
            if (!session_->ConnectCamera()) std::_Exit(2);
            LimitAddressSpaceToCurrentPlus(64 << 20);
            session_->StartGrab();
            WaitForEnd();
            const bool clean =
                (!session_->GrabRunning() && !host_.busy && host_.delivered == 0 &&
                 panel_.grabbing == std::vector<bool>{true, false} && host_.plane != nullptr &&
                 recorder_.MessageTexts() ==
                     std::vector<std::string>{"Could not allocate memory for data buffer."});
            std::_Exit(clean ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CameraSessionTest, BiasTakesNoExposureAndNegativeDelayBecomesZero) {
    panel_.values.FrameType = FRAME_BIAS;
    panel_.values.ExposureMs = 60000;
    panel_.values.DelayMs = -1500;
    // A bias frame takes no exposure even with 60000 ms asked, and a negative delay becomes 0;
    // both are visible in the block as soon as the grab starts.
    session_->StartGrab();
    EXPECT_EQ(session_->Block().exposureMs, 0);
    EXPECT_EQ(session_->Block().delayMs, 0);
    WaitForEnd();
    EXPECT_EQ(host_.delivered, 1);
}

TEST_F(CameraSessionTest, FocusRunReplacesThePixelsOfEveryFrame) {
    panel_.values.FrameType = FRAME_FOCUS;
    std::vector<std::vector<std::uint16_t>> frames;
    // Each delivery copies the frame's pixels; after the first the panel's width changes, and
    // after the third the grab is aborted.
    host_.onDelivered = [&] {
        const CImagePlane& plane = *host_.plane;
        frames.emplace_back(plane.Pixels.get(), plane.Pixels.get() + plane.PixelCount());
        if (frames.size() == 1) {
            // The next frame is smaller: size and pixels both follow the new frame.
            panel_.values.SubframeWidth = 16;
        }
        if (frames.size() == 3) session_->AbortFrame();
    };
    session_->StartGrab();
    WaitForEnd();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_NE(frames[0], frames[1]) << "noise differs between exposures";
    EXPECT_NE(frames[1], frames[2]);
    // The panel's values are taken once at the start, so the change to width 16 has no effect on
    // this grab.
    EXPECT_EQ(host_.plane->Width, 64) << "the grab keeps the size it started with";
    EXPECT_FALSE(host_.plane->Pixels == nullptr);
}

// The worker analyses each frame and builds its picture before sending it: the plane gets what
// this thread would have worked out, with the cut-offs in force when the frame arrives.
TEST_F(CameraSessionTest, EachFrameArrivesAnalysedWithItsPicture) {
    panel_.values.FrameType = FRAME_FOCUS;
    int frames = 0, picturesReady = 0;
    host_.onDelivered = [&] {
        CImagePlane& plane = *host_.plane;
        const int width = plane.Width;
        // A reference plane is built from the delivered pixels with the cut-offs the plane holds
        // at this moment, then analysed here, on this thread, for comparison.
        auto reference = MakePlane(width, plane.Height, [&](int x, int y) {
            return plane.Pixels[static_cast<std::size_t>(y) * width + x];
        });
        reference->LowCutoff = plane.LowCutoff;
        reference->HighCutoff = plane.HighCutoff;
        ASSERT_TRUE(reference->Analyze(ImageRect{}));
        EXPECT_EQ(plane.AutoBlack, reference->AutoBlack) << "frame " << frames;
        EXPECT_EQ(plane.AutoWhite, reference->AutoWhite) << "frame " << frames;
        EXPECT_EQ(plane.DisplayWhite, reference->AutoWhite);
        EXPECT_EQ(plane.Median, reference->Median);
        EXPECT_DOUBLE_EQ(plane.Mean, reference->Mean);
        EXPECT_EQ(plane.Brightest, reference->Brightest);
        EXPECT_EQ(plane.DimmestY, reference->DimmestY);
        ASSERT_TRUE(plane.Histogram);
        EXPECT_TRUE(std::equal(plane.Histogram.get(),
                               plane.Histogram.get() + CImagePlane::HistogramSize,
                               reference->Histogram.get()));
        // The picture is not ready on every delivery; at least two of the three frames must bring
        // one, and each must match the bitmap built here byte for byte.
        if (plane.Ready.ready) {
            ++picturesReady;
            reference->DisplayBlack = reference->AutoBlack;
            reference->DisplayWhite = reference->AutoWhite;
            DisplayBitmap built;
            ASSERT_NE(BuildDisplayBitmap(built, reference.get()), DisplayBuildResult::Failed);
            const DisplayBitmap& ready = plane.Ready.bitmap;
            EXPECT_TRUE(std::equal(built.bits.get(),
                                   built.bits.get() + built.Stride() * built.cachedHeight,
                                   ready.bits.get()));
        }
        // New analysis settings between frames: the next frame follows them.
        if (++frames == 1) plane.HighCutoff = 0.2;
        if (frames == 3) session_->AbortFrame();
    };
    session_->StartGrab();
    WaitForEnd();
    EXPECT_EQ(frames, 3);
    EXPECT_GE(picturesReady, 2);
}

TEST_F(CameraSessionTest, FailingRowReadAbortsTheGrab) {
    // A row-read fault aborts the grab: nothing is delivered and the window is freed.
    Configure("fault.read_row = 10\n");
    session_->StartGrab();
    WaitForEnd();
    EXPECT_EQ(host_.delivered, 0);
    EXPECT_FALSE(host_.busy);
    session_->AbortGrabAndWait();
    queue_.RunPending();
    const auto texts = GrabTexts();
    ASSERT_GE(texts.size(), 2u);
    // The last two grab-status texts are "Aborting..." then "Ready.".
    EXPECT_EQ(texts[texts.size() - 2], "Aborting...");
    EXPECT_EQ(texts.back(), "Ready.");
    // No box in the middle of a frame, but the reason on the status bar.
    EXPECT_TRUE(recorder_.MessageTexts().empty());
    const auto status = recorder_.StatusTexts();
    EXPECT_NE(std::find(status.begin(), status.end(),
                        std::pair<int, std::string>(
                            PaneMessage,
                            "The grab ended: the camera could not deliver an image "
                            "row (the device failed).")),
              status.end());
}

TEST_F(CameraSessionTest, ShutdownDuringLongExposureEndsTheWorkerFirst) {
    panel_.values.ExposureMs = 60000;
    session_->StartGrab();
    ASSERT_TRUE(session_->GrabRunning());
    // Let the worker reach its exposure wait before the window goes away.
    queue_.ServeUntil([this] {
        const auto texts = GrabTexts();
        return std::find(texts.begin(), texts.end(), "Exposing...") != texts.end();
    });
    const auto start = std::chrono::steady_clock::now();
    session_->Shutdown();
    // Shutdown returns well within 5 s of a 60 s exposure, so the exposure wait is cut short, and
    // it leaves no grab, no camera and no busy window.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(session_->GrabRunning());
    EXPECT_EQ(session_->Camera(), VYR_NO_HANDLE);
    EXPECT_FALSE(host_.busy);
}

TEST_F(CameraSessionTest, ChangePortSettingsWhileTheWorkerWaitsForItsFrameToBeTaken) {
    panel_.values.FrameType = FRAME_FOCUS;
    session_->StartGrab();
    // Not serving the queue for a while leaves the worker waiting in its frame message.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Called while the worker is blocked waiting for this thread; the grab still ends, the new
    // camera is connected, and at most one frame has been delivered.
    session_->ChangePortSettings([] { return DeviceChoice{"vyrcam1", VYR_DEVICE_CAMERA}; });
    EXPECT_FALSE(session_->GrabRunning());
    EXPECT_FALSE(host_.busy);
    EXPECT_EQ(session_->Device().name, "vyrcam1");
    EXPECT_NE(session_->Camera(), VYR_NO_HANDLE);
    EXPECT_LE(host_.delivered, 1);
}

TEST_F(CameraSessionTest, ChangePortSettingsFromInsideAFrameDeliveryDoesNotDeadlock) {
    panel_.values.FrameType = FRAME_FOCUS;
    // As from a modal message shown during a delivery: the worker waits for the reply.
    bool asked = false;
    // Changing the port while a delivery is under way, once only, must let the worker waiting on
    // that delivery finish.
    host_.onDelivered = [&] {
        if (asked) return;
        asked = true;
        session_->ChangePortSettings([] { return DeviceChoice{"vyrcam1", VYR_DEVICE_CAMERA}; });
    };
    session_->StartGrab();
    WaitForEnd();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(session_->GrabRunning());
    EXPECT_EQ(session_->Device().name, "vyrcam1");
    EXPECT_NE(session_->Camera(), VYR_NO_HANDLE);
}

// --- Sequences -------------------------------------------------------------------------------

class SequenceTest : public CameraSessionTest {
  protected:
    // Three frames into the temporary folder, with a trailing slash, named M31 and numbered from
    // 0; overwrite as given.
    SequenceSettings Settings(bool overwrite) const {
        SequenceSettings s;
        s.folder = dir_.Path().string() + "/";
        s.prefix = "M31";
        s.appendSeq = true;
        s.overwrite = overwrite;
        s.startNumber = 0;
        s.count = 3;
        return s;
    }
    std::vector<std::string> Files() const {
        // File names in the folder, sorted, so they compare with a list in order.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir dir_;
};

TEST_F(SequenceTest, ThreeFramesOnDiskWithTheGrabsHeader) {
    panel_.values.FrameType = FRAME_DARK;
    panel_.values.FrameTypeText = "Dark Frame";
    session_->SequenceGrab([this] { return Settings(true); });
    WaitForEnd();
    EXPECT_EQ(Files(), (std::vector<std::string>{"M31S0.FIT", "M31S1.FIT", "M31S2.FIT"}));
    EXPECT_TRUE(session_->SequenceMode()) << "a sequence that reached its count stays on";
    for (const auto& name : Files()) {
        const std::string path = (dir_.Path() / name).string();
        // Each file must pass the FITS checker before its header is read.
        ExpectFitsverifyClean(path);
        fitsfile* file = nullptr;
        int status = 0;
        ASSERT_EQ(fits_open_file(&file, path.c_str(), READONLY, &status), 0);
        long axes[2] = {};
        int bitpix = 0, naxis = 0;
        fits_get_img_param(file, 2, &bitpix, &naxis, axes, &status);
        char text[FLEN_VALUE] = {};
        fits_read_key(file, TSTRING, "IMAGETYP", text, nullptr, &status);
        char model[FLEN_VALUE] = {};
        // A separate status for INSTRUME, so a missing key does not fail the other reads; the
        // model is checked only when the key exists.
        int status2 = 0;
        fits_read_key(file, TSTRING, "INSTRUME", model, nullptr, &status2);
        fits_close_file(file, &status);
        EXPECT_EQ(status, 0) << name;
        EXPECT_EQ(axes[0], 64);
        EXPECT_EQ(axes[1], 48);
        EXPECT_STREQ(text, "Dark Frame");
        if (status2 == 0) {
            EXPECT_STREQ(model, "KX-1024");
        }
    }
}

TEST_F(SequenceTest, OverwriteOffStopsAtTheFirstExistingFile) {
    session_->SequenceGrab([this] { return Settings(false); });
    WaitForEnd();
    ASSERT_EQ(Files().size(), 3u);
    // The time of S0 shows later that the second grab did not touch it.
    const auto before = std::filesystem::last_write_time(dir_.Path() / "M31S0.FIT");

    // Sequence mode is still on: the next grab continues with S3, which is already there.
    std::ofstream(dir_.Path() / "M31S3.FIT") << "kept";
    session_->StartGrab();
    WaitForEnd();
    const std::string next = dir_.Path().string() + "/M31S3.FIT";
    EXPECT_EQ(
        recorder_.MessageTexts(),
        std::vector<std::string>{"File " + next + " exists, not overwriting. Sequence aborted."});
    // Four deliveries: the three of the sequence and one more, whose S3 name already exists, so
    // the file is not written, one message is shown and sequence mode ends.
    EXPECT_EQ(host_.delivered, 4) << "stopped after the first frame";
    EXPECT_EQ(std::filesystem::last_write_time(dir_.Path() / "M31S0.FIT"), before);
    EXPECT_FALSE(session_->SequenceMode());
}

TEST_F(SequenceTest, AbortDuringASequenceSwitchesSequenceModeOff) {
    SequenceSettings unlimited = Settings(true);
    // A count of 0 is unlimited, so only the abort on the second delivery ends the sequence.
    unlimited.count = 0;
    host_.onDelivered = [&] {
        if (host_.delivered == 2) session_->AbortFrame();
    };
    session_->SequenceGrab([&] { return unlimited; });
    WaitForEnd();
    // Two frames, two files, and sequence mode off after the abort.
    EXPECT_EQ(Files(), (std::vector<std::string>{"M31S0.FIT", "M31S1.FIT"}));
    EXPECT_FALSE(session_->SequenceMode());

    session_->SequenceGrab([] { return std::nullopt; });  // cancel: a plain grab
    WaitForEnd();
    EXPECT_EQ(Files().size(), 2u);
}

// Calibrate Frames through the session: a library holding one 5 ms dark of the 64 x 48 window
// at set-point -10 (the raw level, 900, everywhere), and the camera cooled to -10.
class CalibratedGrabTest : public SequenceTest {
  protected:
    void SetUp() override {
        SequenceTest::SetUp();
        panel_.values.FrameType = FRAME_DARK;
        panel_.values.FrameTypeText = "Dark Frame";
        WriteSettingDouble(kGrabSection, kTemperatureKey, -10.0);
        WriteSettingString(kCalibrationSection, "folder", library_.Path().string());
        // A dark master of 5 ms at -10 for the 64 x 48 window at (24, 12), unbinned, for the
        // KX-1024, holding 900 everywhere; it is stored in the library folder the settings point
        // to.
        Master dark =
            MakeMaster(MasterKind::Dark, 0.005, -10, 64, 48, 900, 24, 12, 1, "KX-1024", 0);
        std::string error;
        CalibrationLibrary library(library_.Path().string());
        ASSERT_TRUE(library.Store(dark, error)) << error;
        // The master's file name, which the calibrated frames' headers must carry.
        darkName_ = std::filesystem::path(dark.info.path).filename().string();
        // Connecting applies the stored -10 set-point, so the frames match the dark's temperature.
        ASSERT_TRUE(session_->ConnectCamera());
        session_->SetCalibrateFrames(true);
    }
    std::vector<std::string> MessagePane() const {
        std::vector<std::string> texts;
        for (const auto& [pane, text] : recorder_.StatusTexts())
            if (pane == PaneMessage) texts.push_back(text);
        return texts;
    }
    // Returns the key's text, or an empty string when the file or key cannot be read.
    std::string Key(const std::string& path, const char* key) const {
        fitsfile* file = nullptr;
        int status = 0;
        char value[FLEN_VALUE] = {};
        fits_open_file(&file, path.c_str(), READONLY, &status);
        fits_read_key(file, TSTRING, key, value, nullptr, &status);
        int closeStatus = 0;
        if (file) fits_close_file(file, &closeStatus);
        return status == 0 ? value : "";
    }
    void Grab(int exposureMs) {
        panel_.values.ExposureMs = exposureMs;
        session_->StartGrab();
        WaitForEnd();
    }
    TempDir library_;
    std::string darkName_;
};

TEST_F(CalibratedGrabTest, SequenceFramesAreShownAndSavedCalibrated) {
    session_->SequenceGrab([this] { return Settings(true); });
    WaitForEnd();
    const CImagePlane& plane = *host_.plane;
    // The dark's 900 is taken off, leaving the median near kCalibratedPedestal, and the plane
    // records which dark was used.
    EXPECT_NEAR(plane.Median, kCalibratedPedestal, 3) << "the dark's 900 taken off";
    EXPECT_EQ(plane.Calibration.dark, darkName_);
    ASSERT_EQ(Files().size(), 3u);
    for (const auto& name : Files()) {
        const std::string path = (dir_.Path() / name).string();
        ExpectFitsverifyClean(path);
        // Each saved file is marked as dark-calibrated and names its dark master.
        EXPECT_EQ(Key(path, "CALSTAT"), "D") << name;
        EXPECT_EQ(Key(path, "CALDARK"), darkName_) << name;
    }
    EXPECT_TRUE(MessagePane().empty());
}

TEST_F(CalibratedGrabTest, UnmatchedFrameStaysRawAndTheMessagePaneSaysWhy) {
    // 7 ms matches no master, so the frame stays near its raw 900 and the message pane says why.
    Grab(7);
    EXPECT_NEAR(host_.plane->Median, 900, 10);
    EXPECT_FALSE(host_.plane->Calibration.Any());
    EXPECT_EQ(MessagePane(),
              std::vector<std::string>{"Frame not calibrated: no bias or dark for this exposure."});

    Grab(5);  // matched again: the note goes
    EXPECT_NEAR(host_.plane->Median, kCalibratedPedestal, 3);
    // A matching frame again clears the note by showing an empty text, the second text of the
    // pane.
    EXPECT_EQ(MessagePane().size(), 2u);
    EXPECT_EQ(MessagePane().back(), "");

    session_->SetCalibrateFrames(false);
    // With calibration off the frame stays raw and the pane gets no new text.
    Grab(5);
    EXPECT_NEAR(host_.plane->Median, 900, 10);
    EXPECT_FALSE(host_.plane->Calibration.Any());
    EXPECT_EQ(MessagePane().size(), 2u);
}

TEST_F(SequenceTest, AFullDiskKeepsTheEarlierFrameAndStopsTheSequence) {
    const std::filesystem::path folder = dir_.Path() / "small";
    // A 16 kB file system, mounted for the test and skipped when mounting is not allowed.
    SmallFileSystem small(folder, "16k");
    if (!small.Mounted()) GTEST_SKIP() << "a small file system needs the right to mount";
    const std::string earlier(8000, 'e');
    // An 8000-byte S0 already there; the frame that would replace it does not fit.
    std::ofstream(folder / "M31S0.FIT") << earlier;

    SequenceSettings s = Settings(true);
    s.folder = folder.string();
    session_->SequenceGrab([&] { return s; });
    WaitForEnd();
    EXPECT_EQ(recorder_.MessageTexts(),
              std::vector<std::string>{"Error writing FITS file, file has not been saved."});
    // Frames grabbed while the failed one was being written are dropped with it.
    EXPECT_FALSE(session_->SequenceMode());
    std::ifstream in(folder / "M31S0.FIT");
    // The earlier file survives whole and no other file remains, so the failed frame was never
    // written over it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), earlier);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"M31S0.FIT"}) << "no temporary file left";
}

// The frame's file is written on another thread; its failure still reaches the operator from
// this one, once, and stops the sequence: no later frame is written.
TEST_F(SequenceTest, AnUnwritableFrameStopsTheSequenceWithOneMessageFromThisThread) {
    SequenceSettings s = Settings(true);
    // The folder does not exist, so the first file cannot be opened.
    s.folder = (dir_.Path() / "missing").string() + "/";
    s.count = 0;  // unlimited: only the failure ends it
    std::vector<std::thread::id> threads;
    MessageHandler recording;
    // Wraps the current message handler, kept in recording, to note the thread of every message,
    // then passes each on to it; the old handler is put back once the grab ends.
    recording = SetMessageHandler([&](const std::string& text, MessageIcon icon) {
        threads.push_back(std::this_thread::get_id());
        recording(text, icon);
    });
    session_->SequenceGrab([&] { return s; });
    WaitForEnd();
    SetMessageHandler(recording);
    const std::string path = s.folder + "M31S0.FIT";
    EXPECT_EQ(recorder_.MessageTexts(),
              std::vector<std::string>{"Could not open file " + path + " for output."});
    // One message, shown from this thread though the file was written on another, and no file at
    // all.
    EXPECT_EQ(threads, std::vector<std::thread::id>{std::this_thread::get_id()});
    EXPECT_FALSE(session_->SequenceMode());
    EXPECT_TRUE(Files().empty());
}

// A disk slower than the camera: the worker waits for room before each exposure, so the writer
// never holds more than its few frames, and every frame still reaches its file, in order.
TEST_F(SequenceTest, ASlowDiskHoldsTheCameraBackWithoutLosingAFrame) {
    SequenceSettings s = Settings(true);
    s.count = 10;
    std::atomic<int> written{0};
    std::vector<std::string> order;  // the writer's thread only, read after the run
    session_->SetSequenceFileWriter(
        [&](const std::string& name, const CImagePlane& frame, std::string& message) {
            // 40 ms per frame makes the disk slower than the camera; order is filled on the
            // writer's thread only.
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            order.push_back(std::filesystem::path(name).filename().string());
            const bool ok = WritePlaneFile(name, frame, message);
            ++written;
            return ok;
        });
    int queued = 0;
    std::size_t mostHeld = 0;
    // queued minus written is the number of frames waiting at each hand-over to the writer.
    session_->SetSequenceFrameHook([&](const CImagePlane&, bool) {
        ++queued;
        mostHeld = std::max(mostHeld, static_cast<std::size_t>(queued - written.load()));
    });
    session_->SequenceGrab([&] { return s; });
    WaitForEnd();
    // The queue reached kMaxHeldFrames exactly and never went above it.
    EXPECT_EQ(mostHeld, SequenceWriter::kMaxHeldFrames) << "the camera outran the disk";
    std::vector<std::string> expected;
    for (int n = 0; n < 10; ++n) expected.push_back("M31S" + std::to_string(n) + ".FIT");
    EXPECT_EQ(order, expected);
    EXPECT_EQ(Files(), expected);
    EXPECT_TRUE(recorder_.MessageTexts().empty());
}

// Frames still queued when the writer goes away (program exit, an aborted run) are written
// first, in order; after a failure nothing is written until the next sequence.
TEST_F(SequenceTest, TheWriterKeepsEveryQueuedFrameInOrder) {
    auto frame = [](std::uint16_t value) {
        // Each pixel is value + x + 32 y, so pixel (5, 2) of frame n reads 100 n + 5 + 64.
        return MakePlane(32, 24, [value](int x, int y) { return value + x + 32 * y; });
    };
    auto name = [&](const std::string& file) { return (dir_.Path() / file).string(); };
    std::atomic<int> finished{0};
    std::vector<SequenceWriter::Result> results;
    {
        // The writer's callback counts finished frames; leaving the block destroys the writer,
        // which writes all four queued frames before it returns.
        SequenceWriter writer([&] { ++finished; });
        for (int n = 0; n < 4; ++n)
            writer.Queue(name("F" + std::to_string(n) + ".FIT"), frame(100 * n), n + 1);
    }  // gone at once, like the program at exit
    EXPECT_EQ(finished.load(), 4);
    EXPECT_EQ(Files(), (std::vector<std::string>{"F0.FIT", "F1.FIT", "F2.FIT", "F3.FIT"}));
    for (int n = 0; n < 4; ++n) {
        CImagePlane read;
        ASSERT_TRUE(read.ReadImageFile(name("F" + std::to_string(n) + ".FIT")));
        EXPECT_EQ(read.GetPixel(5, 2), 100 * n + 5 + 64) << n;
    }

    // No callback this time; results are collected by polling TakeResults until the writer is
    // idle.
    SequenceWriter writer(nullptr);
    writer.Queue(name("none/G0.FIT"), frame(1), 1);
    writer.Queue(name("G1.FIT"), frame(2), 2);
    while (!writer.Idle()) {
        for (auto& result : writer.TakeResults()) results.push_back(result);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(results.size(), 2u);
    // G0 fails with its message; G1, queued after the failure, is dropped with an empty message
    // and not written.
    EXPECT_FALSE(results[0].written);
    EXPECT_EQ(results[0].message, "Could not open file " + name("none/G0.FIT") + " for output.");
    EXPECT_FALSE(results[1].written);
    EXPECT_TRUE(results[1].message.empty()) << "dropped, not failed";
    // Failed stays set until ClearFailure; only then is G2 written.
    EXPECT_TRUE(writer.Failed());
    writer.ClearFailure();
    writer.Queue(name("G2.FIT"), frame(3), 3);
    while (!writer.Idle()) writer.TakeResults();
    EXPECT_TRUE(std::filesystem::exists(name("G2.FIT")));
    EXPECT_FALSE(std::filesystem::exists(name("G1.FIT")));
}

// --- Panel codes and direct commands ---------------------------------------------------------

TEST_F(CameraSessionTest, PanelCodesCallTheCameraAndFailuresDisconnect) {
    ASSERT_TRUE(session_->ConnectCamera());
    // Logging starts after connecting, so the calls made while connecting are not counted.
    StartLog();
    // SendGrabStatus returns the handler's result at once; the posted codes below wait until
    // RunPending.
    EXPECT_EQ(queue_.SendGrabStatus(GRAB_STATUS_SHUTTER, 1), 0);
    EXPECT_TRUE(session_->ShutterOpen());
    queue_.PostGrabStatus(GRAB_STATUS_FRAMETYPE, FRAME_TDI_LIGHT);
    queue_.PostGrabStatus(GRAB_STATUS_FRAMETYPE, FRAME_DARK);
    queue_.PostGrabStatus(GRAB_STATUS_BGFLUSH, 0);
    // Code 99 is no known status and is passed over.
    queue_.PostGrabStatus(99, 0);
    queue_.RunPending();
    EXPECT_EQ(LoggedCalls("VYRSetTDI").size(), 1u) << "only a non-TDI type switches TDI off";
    EXPECT_EQ(LoggedCalls("VYRSetIdleFlushing").size(), 1u);

    // Mode 2 is accepted and the camera stays; mode 7 is refused and the camera is dropped.
    EXPECT_EQ(session_->HandleGrabStatus(GRAB_STATUS_MODE, 2), 0);
    EXPECT_NE(session_->Camera(), VYR_NO_HANDLE);
    EXPECT_NE(session_->HandleGrabStatus(GRAB_STATUS_MODE, 7), 0) << "no such mode";
    EXPECT_EQ(session_->Camera(), VYR_NO_HANDLE);
}

TEST_F(CameraSessionTest, DirectCommands) {
    session_->SetDevice({"vyrcam1", VYR_DEVICE_CAMERA});
    ASSERT_TRUE(session_->ConnectCamera());
    StartLog();
    session_->EndExposure();  // this camera refused it at connection: nothing is called
    EXPECT_TRUE(LoggedCalls("VYRFinishExposure").empty());
    // Each toggle flips the flag and calls the camera once, two calls in all.
    session_->ToggleBackgroundFlush();
    EXPECT_TRUE(session_->BackgroundFlush());
    session_->ToggleBackgroundFlush();
    EXPECT_FALSE(session_->BackgroundFlush());
    EXPECT_EQ(LoggedCalls("VYRSetIdleFlushing").size(), 2u);

    // A chooser returning nullopt leaves the log off.
    session_->ToggleLibraryLog([] { return std::nullopt; });
    EXPECT_FALSE(session_->LibraryLog()) << "cancelled file dialog";
    const std::string path = logDir_.File("vyrdbg.log");
    session_->ToggleLibraryLog([&] { return path; });
    EXPECT_TRUE(session_->LibraryLog());
    session_->TriggerExposure();
    // A null chooser switches the log off; the file then holds the trigger call made while it was
    // on.
    session_->ToggleLibraryLog(nullptr);
    EXPECT_FALSE(session_->LibraryLog());
    std::ifstream log(path);
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("VYRFireTrigger("), std::string::npos) << text;
}

}  // namespace
