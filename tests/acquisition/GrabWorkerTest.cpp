// SPDX-License-Identifier: GPL-3.0-or-later
// The grab worker against the simulated camera, with a receiver in place of the main window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "LibraryCallLog.h"
#include "acquisition/GrabWorker.h"
#include "libvyr/VyrSim.h"
#include "libvyr/libvyr.h"

namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;

// What the main window would find in the block when a frame arrives.
struct DeliveredFrame {
    // These values are copied out of the block during the frame send, so later changes by the
    // worker don't alter what the test sees.
    int seqCounter;
    std::int64_t startTime;
    double sensorTemp, baseTemp;
    std::string gpsOpenTime, gpsCloseTime;
    int gpsStatus;
    bool hasSignal;  // any pixel above zero
};

// Stands in for the main window. It runs on the worker's thread, so every callback sees the
// worker exactly between two of its steps. Events are "text", "[2]" or "[3]" and "sleep N".
class RecordingReceiver : public IGrabStatusReceiver {
  public:
    // The block must outlive the receiver, because every delivered frame is read straight from it.
    explicit RecordingReceiver(GrabParams& block) : block_(block) {}

    // Called with each posted text; may set the block's abort flag or touch the camera.
    std::function<void(const std::string&)> onText;
    // Called with the number of the delivered frame (from 1); its result goes back to the worker.
    std::function<std::intptr_t(int)> onFrame;

    // The text is recorded before onText runs, so the event list already holds it when a hook sets
    // abort.
    void PostGrabStatusText(std::string text) override {
        Add(text);
        if (onText) onText(text);
    }
    // Asynchronous posts are recorded as "post N", so any such post appears in Outline and breaks
    // an exact match.
    void PostGrabStatus(int code, std::intptr_t) override { Add("post " + std::to_string(code)); }
    // Every send must carry value 0. Only a frame send copies the block; any other code just
    // returns 0. The expected outlines show a frame send as "[2]".
    std::intptr_t SendGrabStatus(int code, std::intptr_t value) override {
        EXPECT_EQ(value, 0);
        Add("[" + std::to_string(code) + "]");
        if (code != GRAB_STATUS_FRAME) return 0;
        bool signal = false;
        // The scan covers width*height pixels of whatever buffer the block points at, and any
        // non-zero pixel counts as signal.
        for (int i = 0; i < block_.width * block_.height; ++i) signal |= block_.buffer[i] != 0;
        int number = 0;
        {
            // The lock is needed because Events, Frames and WaitFor may run on another thread
            // while the worker delivers frames.
            std::lock_guard<std::mutex> guard(lock_);
            frames_.push_back({block_.seqCounter, block_.startTime, block_.sensorTemp,
                               block_.baseTemp, block_.gpsOpenTime, block_.gpsCloseTime,
                               block_.gpsStatus, signal});
            // The number is the 1-based count of frames delivered so far, taken after the push.
            number = static_cast<int>(frames_.size());
        }
        // Whatever onFrame returns goes back to the worker. The refusal test returns 1 there to
        // end a sequence.
        return onFrame ? onFrame(number) : 0;
    }
    void Add(std::string event) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            events_.push_back(std::move(event));
        }
        // The notify comes after the lock is released, so a woken WaitFor can take the lock at
        // once.
        changed_.notify_all();
    }

    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    std::vector<DeliveredFrame> Frames() const {
        std::lock_guard<std::mutex> guard(lock_);
        return frames_;
    }
    // Posted texts only, in order.
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& e : Events())
            if (e.rfind("sleep ", 0) != 0 && e.front() != '[') texts.push_back(e);
        return texts;
    }
    // Texts and sends, with each run of camera-state texts folded into one "<poll>".
    std::vector<std::string> Outline() const {
        // These are the camera-state texts, whose number depends on timing, so they are matched as
        // a group. The pattern is compiled once for all calls.
        static const std::regex poll(
            R"(Camera Idle|Waiting for trigger|Reading CCD\.\.\.|Exposing \(\d\d:\d\d:\d\d\.\d\d\))");
        std::vector<std::string> outline;
        for (const auto& e : Events()) {
            if (e.rfind("sleep ", 0) == 0) continue;
            const std::string item = std::regex_match(e, poll) ? "<poll>" : e;
            // Runs of states collapse into one item. For example, "Camera Idle", "Exposing
            // (00:00:00.02)", "Reading CCD..." becomes a single "<poll>". "Exposing..." stays as
            // it is because it has no countdown.
            if (item == "<poll>" && !outline.empty() && outline.back() == item) continue;
            outline.push_back(item);
        }
        return outline;
    }
    void WaitFor(const std::function<bool(const std::vector<std::string>&)>& seen) {
        std::unique_lock<std::mutex> guard(lock_);
        // The predicate is checked under the lock and rechecked after each notify, so an event
        // added before the wait began is not missed.
        changed_.wait(guard, [&] { return seen(events_); });
    }

  private:
    GrabParams& block_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::vector<DeliveredFrame> frames_;
};

// A GPS time in the shape DecodeGpsReply produces: date, a T, the time of day, and five fraction
// digits.
constexpr char kGpsTime[] = "20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{5}";
// These must match the size in the Configure string, because Fill uses them for the full-frame
// buffer.
constexpr int kSensorWidth = 64;
constexpr int kSensorHeight = 48;

class GrabWorkerTest : public ::testing::Test {
  protected:
    void SetUp() override { Configure(""); }

    // A worker still running on its own thread is aborted and joined before the camera is
    // disconnected, so it never uses a closed handle.
    void TearDown() override {
        if (block_.thread.joinable()) {
            block_.abort = 1;
            block_.thread.join();
        }
        if (camera_ != VYR_NO_HANDLE) VYRDisconnectDevice(camera_);
        VYRSimConfigure(nullptr);
    }

    // A small camera that exposes in milliseconds; extra lines add GPS state or faults.
    void Configure(const std::string& extra) {
        // Configure can be called again inside a test, so it first drops the handle it opened
        // earlier.
        if (camera_ != VYR_NO_HANDLE) VYRDisconnectDevice(camera_);
        camera_ = VYR_NO_HANDLE;
        const std::string config = "cameras = vyrcam0\nvyrcam0.model = KX-1024\nvyrcam0.size = " +
                                   std::to_string(kSensorWidth) + "x" +
                                   std::to_string(kSensorHeight) +
                                   "\nvyrcam0.row_us = 0\nseed = 7\ngps = absent\n" + extra;
        ASSERT_EQ(VYRSimConfigure(config.c_str()), 0) << config;
        ASSERT_EQ(VYRConnectDevice(&camera_, "vyrcam0", VYR_DEVICE_CAMERA), 0);
        // Fill gives the block the new handle. Clearing the call log afterwards leaves only the
        // calls made by Run.
        Fill(kSensorWidth, kSensorHeight);
        ClearLibraryCalls();
    }

    // Fills the block as the grab start does, for a full-frame normal exposure.
    void Fill(int width, int height) {
        // Reset comes first so no result from an earlier run leaks into this one. Fill also sets
        // owner back to receiver_, so tests that use a local receiver must set owner after calling
        // it.
        block_.Reset();
        block_.owner = &receiver_;
        block_.camera = camera_;
        block_.width = width;
        block_.height = height;
        block_.binX = block_.binY = 1;
        block_.exposureMs = 20;
        block_.flushes = 2;
        // The vector is resized before buffer takes its address, because assign may reallocate.
        pixels_.assign(static_cast<std::size_t>(width) * height, 0);
        block_.buffer = pixels_.data();
    }

    // Runs the worker on this thread; the clock sleeps for real (the simulated camera keeps
    // real time) but counts the pause on its own, so the pause pattern is exact.
    void Run() {
        // now only moves through the sleep hook, so the worker's clock advances by exactly the
        // total of its own pauses.
        std::int64_t now = 0;
        GrabClock clock{
            [&now] { return now; },
            [&](int ms) {
                // The sleep is logged through the block's current owner, which a test may have
                // swapped for a local receiver.
                static_cast<RecordingReceiver*>(block_.owner)->Add("sleep " + std::to_string(ms));
                now += ms;
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            }};
        // RunGrabWorker is expected to return 0 here, including on runs that end through abort.
        EXPECT_EQ(RunGrabWorker(&block_, clock), 0);
    }

    // The abort flag is set inside that frame's send, so the worker sees it as soon as the send
    // returns.
    void AbortAtFrame(int number) {
        receiver_.onFrame = [this, number](int frame) {
            if (frame == number) block_.abort = 1;
            return std::intptr_t{0};
        };
    }

    CameraHandle camera_ = VYR_NO_HANDLE;
    GrabParams block_;
    RecordingReceiver receiver_{block_};
    std::vector<std::uint16_t> pixels_;
};

// --- Text order per frame type --------------------------------------------------------------

struct FrameTypeCase {
    int frameType;
    std::vector<std::string> outline;
};

class GrabWorkerFrameTypeTest : public GrabWorkerTest,
                                public ::testing::WithParamInterface<FrameTypeCase> {};

// 48 rows are announced at 0, 16 and 32 and at the last row, 47. The frame is sent as "[2]", then
// "[3]" comes before "Ready.".
const std::vector<std::string> kSingleFrame = {"Beginning...",
                                               "Flushing...",
                                               "Exposing...",
                                               "<poll>",
                                               "Grabbing row 0",
                                               "Grabbing row 16",
                                               "Grabbing row 32",
                                               "Grabbing row 47",
                                               "Downloaded.",
                                               "[2]",
                                               "[3]",
                                               "Ready."};
// The abort set during "[2]" makes "Aborting..." come between the frame and "[3]".
const std::vector<std::string> kFocusAborted = {"Beginning...",    "Flushing...",
                                                "Exposing...",     "<poll>",
                                                "Grabbing row 0",  "Grabbing row 16",
                                                "Grabbing row 32", "Grabbing row 47",
                                                "Downloaded.",     "[2]",
                                                "Aborting...",     "[3]",
                                                "Ready."};
// A video frame has no "Grabbing row" texts between the poll and "Downloaded.".
const std::vector<std::string> kVideoAborted = {"Beginning...", "Flushing...", "Exposing...",
                                                "<poll>",       "Downloaded.", "[2]",
                                                "Aborting...",  "[3]",         "Ready."};

TEST_P(GrabWorkerFrameTypeTest, PostsTheTextsInOrder) {
    block_.frameType = GetParam().frameType;
    // The TDI rate is set for every type, but the setup test shows it reaching the camera only for
    // the two TDI types.
    block_.tdiRate = 1000;
    // Focus and video go on until aborted; an abort would also pre-empt a single frame's end.
    if (GetParam().frameType == FRAME_FOCUS || GetParam().frameType == FRAME_VIDEO) AbortAtFrame(1);
    Run();
    EXPECT_THAT(receiver_.Outline(), ElementsAreArray(GetParam().outline));
    ASSERT_EQ(receiver_.Frames().size(), 1u);
    EXPECT_TRUE(receiver_.Frames()[0].hasSignal);
}

INSTANTIATE_TEST_SUITE_P(FrameTypes, GrabWorkerFrameTypeTest,
                         ::testing::Values(FrameTypeCase{FRAME_NORMAL, kSingleFrame},
                                           FrameTypeCase{FRAME_DARK, kSingleFrame},
                                           FrameTypeCase{FRAME_BIAS, kSingleFrame},
                                           FrameTypeCase{FRAME_TDI_LIGHT, kSingleFrame},
                                           FrameTypeCase{FRAME_TDI_DARK, kSingleFrame},
                                           FrameTypeCase{FRAME_FOCUS, kFocusAborted},
                                           FrameTypeCase{FRAME_VIDEO, kVideoAborted}),
                         [](const auto& info) { return std::to_string(info.param.frameType); });

// --- Set-up of the camera --------------------------------------------------------------------

struct SetupCase {
    int frameType, trigger, shutterOpen;
    std::vector<std::string> calls;  // TDI, dark mode and shutter calls in order
};

class GrabWorkerSetupTest : public GrabWorkerTest,
                            public ::testing::WithParamInterface<SetupCase> {};

TEST_P(GrabWorkerSetupTest, SetsTdiDarkModeAndShutterOnce) {
    const auto& c = GetParam();
    block_.frameType = c.frameType;
    block_.trigger = c.trigger;
    block_.shutterOpen = c.shutterOpen;
    block_.tdiRate = 2500;
    // Stop before the camera waits for an external trigger that never comes.
    receiver_.onText = [this](const std::string& text) {
        // This stops the run before any trigger mode can leave the camera waiting for a trigger
        // that never comes.
        if (text == "Exposing...") block_.abort = 1;
    };
    Run();
    std::vector<std::string> setup;
    // The log is filtered to the three set-up calls, and their order is checked as well as their
    // count.
    for (const auto& call : LibraryCalls())
        if (call.rfind("VYRSetTDI", 0) == 0 || call.rfind("VYRSetDarkMode", 0) == 0 ||
            call.rfind("VYRDriveShutter", 0) == 0)
            setup.push_back(call);
    EXPECT_THAT(setup, ElementsAreArray(c.calls));
}

// The table shows the rule. TDI gets the rate only for TDI types. Dark mode is 1 for DARK and
// TDI_DARK. The shutter is driven once with the trigger value, or with shutterOpen when trigger is
// 0, and trigger 12 with a held-open shutter gets both calls.
INSTANTIATE_TEST_SUITE_P(
    FrameTypesAndTriggers, GrabWorkerSetupTest,
    ::testing::Values(
        SetupCase{FRAME_NORMAL, 0, 0, {"VYRSetTDI 0", "VYRSetDarkMode 0", "VYRDriveShutter 0"}},
        SetupCase{FRAME_NORMAL, 0, 1, {"VYRSetTDI 0", "VYRSetDarkMode 0", "VYRDriveShutter 1"}},
        SetupCase{FRAME_DARK, 0, 0, {"VYRSetTDI 0", "VYRSetDarkMode 1", "VYRDriveShutter 0"}},
        SetupCase{
            FRAME_TDI_LIGHT, 0, 0, {"VYRSetTDI 2500", "VYRSetDarkMode 0", "VYRDriveShutter 0"}},
        SetupCase{
            FRAME_TDI_DARK, 0, 0, {"VYRSetTDI 2500", "VYRSetDarkMode 1", "VYRDriveShutter 0"}},
        SetupCase{FRAME_NORMAL, 2, 0, {"VYRSetTDI 0", "VYRSetDarkMode 0", "VYRDriveShutter 2"}},
        SetupCase{FRAME_NORMAL, 4, 0, {"VYRSetTDI 0", "VYRSetDarkMode 0", "VYRDriveShutter 4"}},
        SetupCase{FRAME_NORMAL, 10, 0, {"VYRSetTDI 0", "VYRSetDarkMode 0", "VYRDriveShutter 10"}},
        // A held-open shutter is opened before external exposure control takes over.
        SetupCase{FRAME_NORMAL,
                  12,
                  1,
                  {"VYRSetTDI 0", "VYRSetDarkMode 0", "VYRDriveShutter 1", "VYRDriveShutter 12"}}));

TEST_F(GrabWorkerTest, ReadoutWindowCoversTheSubFrame) {
    Fill(20, 10);
    block_.offsetX = 8;
    block_.offsetY = 4;
    Run();
    // The window is given as left, top, right and bottom, with the far edges being offset plus
    // size: 8 + 20 = 28 and 4 + 10 = 14.
    EXPECT_THAT(LibraryCalls("VYRSetReadoutWindow"), ElementsAre("VYRSetReadoutWindow 8 4 28 14"));
    EXPECT_EQ(receiver_.Frames().size(), 1u);
}

// --- Rows and camera states ------------------------------------------------------------------

TEST_F(GrabWorkerTest, AnnouncesEverySixteenthAndTheLastRow) {
    // Row 0 and every sixteenth row are announced, plus the last. A height of 17 ends on row 16,
    // which is not announced twice, and a height of 32 adds row 31.
    const std::vector<std::pair<int, std::vector<std::string>>> cases = {
        {1, {"Grabbing row 0"}},
        {17, {"Grabbing row 0", "Grabbing row 16"}},
        {32, {"Grabbing row 0", "Grabbing row 16", "Grabbing row 31"}},
    };
    for (const auto& [height, rows] : cases) {
        // A fresh receiver per case keeps the events apart. The owner is set after Fill because
        // Fill points it back at receiver_.
        RecordingReceiver receiver(block_);
        Fill(kSensorWidth, height);
        block_.owner = &receiver;
        Run();
        std::vector<std::string> announced;
        for (const auto& text : receiver.Texts())
            if (text.rfind("Grabbing row", 0) == 0) announced.push_back(text);
        EXPECT_EQ(announced, rows) << "height " << height;
        EXPECT_EQ(receiver.Frames().size(), 1u) << "height " << height;
    }
}

TEST_F(GrabWorkerTest, CameraWithoutStatusWordIsReadWhenTheTimeHasRunOut) {
    Configure("fault.status = allones\n");
    block_.exposureMs = 120;
    Run();
    const auto texts = receiver_.Texts();
    // After "Beginning...", "Flushing..." and "Exposing...", the next two texts are the first
    // status polls.
    std::vector<std::string> polls(texts.begin() + 3, texts.begin() + 3 + 2);
    // Bits 0 and 1 of all ones read as the reading state.
    EXPECT_THAT(polls, Each(std::string("Reading CCD...")));
    ASSERT_EQ(receiver_.Frames().size(), 1u);
    EXPECT_TRUE(receiver_.Frames()[0].hasSignal);
    // Even without a status word, the run reaches its normal end rather than an abort.
    EXPECT_EQ(receiver_.Texts().back(), "Ready.");
}

TEST_F(GrabWorkerTest, CameraWithoutStatusWordTakesABiasFrameAfterItsFlushes) {
    // A bias frame has no exposure time, so only the flushes delay its readout.
    Configure("fault.status = allones\n");
    // Even with 1000 flushes, the wait for readout must not run out and turn into an abort.
    for (int flushes : {2, 1000}) {
        RecordingReceiver receiver(block_);
        Fill(kSensorWidth, kSensorHeight);
        block_.owner = &receiver;
        block_.frameType = FRAME_BIAS;
        block_.exposureMs = 0;
        block_.flushes = flushes;
        Run();
        EXPECT_EQ(receiver.Frames().size(), 1u) << flushes << " flushes";
        EXPECT_THAT(receiver.Texts(), ::testing::Not(::testing::Contains("Aborting...")))
            << flushes << " flushes";
    }
}

TEST_F(GrabWorkerTest, CountsDownALongExposure) {
    block_.exposureMs = 450;
    Run();
    std::vector<std::string> countdown;
    for (const auto& text : receiver_.Texts())
        if (text.rfind("Exposing (", 0) == 0) countdown.push_back(text);
    ASSERT_GE(countdown.size(), 2u);
    // A 450 ms exposure keeps every countdown under one second of whole time. The pattern allows
    // up to four seconds, which leaves room for slow machines.
    EXPECT_THAT(countdown, Each(MatchesRegex(R"(Exposing \(00:00:0[0-4]\.[0-9][0-9]\))")));
    // Polls sleep at most 200 ms, and to the end of the exposure when less is left.
    for (const auto& e : receiver_.Events()) {
        if (e.rfind("sleep ", 0) == 0) {
            // substr(6) skips the "sleep " prefix to get the milliseconds.
            EXPECT_LE(std::stoi(e.substr(6)), 200) << e;
        }
    }
}

// --- Runs of several frames ------------------------------------------------------------------

TEST_F(GrabWorkerTest, SequenceOfThreeDeliversThreeFramesWithoutFlushesAfterTheFirst) {
    block_.sequenceMode = 1;
    block_.seqCount = 3;
    Run();
    const auto frames = receiver_.Frames();
    ASSERT_EQ(frames.size(), 3u);
    // At each delivery the counter still holds the number of frames done before it, 0, 1 and 2,
    // and it ends at 3.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frames[i].seqCounter, i);
    EXPECT_EQ(block_.seqCounter, 3);
    // Only the first exposure of the sequence gets the block's 2 flushes; the later ones get 0.
    EXPECT_THAT(LibraryCalls("VYRSetFlushCount"),
                ElementsAre("VYRSetFlushCount 2", "VYRSetFlushCount 0", "VYRSetFlushCount 0"));
    // The end-of-grab send comes once for the whole sequence, not once per frame.
    EXPECT_THAT(receiver_.Outline(), ::testing::Contains("[3]").Times(1));
    const auto texts = receiver_.Texts();
    // A counted sequence ends normally, so there is no "Aborting..." before "Ready.".
    EXPECT_THAT(std::vector<std::string>(texts.end() - 2, texts.end()),
                ElementsAre("Downloaded.", "Ready."));
}

TEST_F(GrabWorkerTest, SequenceWithoutCountRunsUntilAborted) {
    block_.sequenceMode = 1;
    block_.seqCount = 0;
    // seqCount 0 has no end of its own, so the fifth delivery sets abort to stop it.
    AbortAtFrame(5);
    Run();
    EXPECT_EQ(receiver_.Frames().size(), 5u);
    EXPECT_EQ(block_.seqCounter, 5);
    const auto texts = receiver_.Texts();
    EXPECT_THAT(std::vector<std::string>(texts.end() - 2, texts.end()),
                ElementsAre("Aborting...", "Ready."));
}

// A hold after the first frame keeps the worker away from the camera until released; it then
// sets the camera up again (another run used it) and goes on with the next number.
TEST_F(GrabWorkerTest, AHeldSequenceWaitsThenSetsTheCameraUpAgain) {
    block_.sequenceMode = 1;
    block_.seqCount = 2;
    // -1 means the release thread never ran, and that fails the zero check below.
    std::atomic<int> callsWhileHeld{-1};
    std::thread release;
    receiver_.onFrame = [this](int frame) {
        if (frame == 1) block_.hold = 1;
        return std::intptr_t{0};
    };
    receiver_.onText = [&](const std::string& text) {
        if (text != "Held for focusing...") return;
        // holding is already 1 when the hold text is posted.
        EXPECT_EQ(block_.holding.load(), 1);
        // The camera is free: the hold outlasts several of the worker's rests.
        const size_t before = LibraryCalls().size();
        // The helper thread releases the hold after 400 ms and first counts the library calls made
        // in the meantime; before is captured by value.
        release = std::thread([&, before] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            callsWhileHeld = static_cast<int>(LibraryCalls().size() - before);
            block_.hold = 0;
        });
    };
    Run();
    // release outlives Run, so it is joined here before the locals it captured go out of scope.
    if (release.joinable()) release.join();
    const auto frames = receiver_.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].seqCounter, 1);
    EXPECT_EQ(callsWhileHeld.load(), 0);
    EXPECT_EQ(block_.holding.load(), 0);
    // Two readout windows show that the camera was set up again after the hold.
    EXPECT_EQ(LibraryCalls("VYRSetReadoutWindow").size(), 2u);
    EXPECT_THAT(receiver_.Texts(), ::testing::Contains("Held for focusing...").Times(1));
}

TEST_F(GrabWorkerTest, NoFlushLeavesEvenTheFirstExposureUnflushed) {
    block_.noFlush = 1;
    Run();
    // noFlush sends 0 even for the first exposure, where the block's 2 would otherwise go.
    EXPECT_THAT(LibraryCalls("VYRSetFlushCount"), ElementsAre("VYRSetFlushCount 0"));
}

TEST_F(GrabWorkerTest, FrameRefusedByTheOwnerEndsTheSequence) {
    block_.sequenceMode = 1;
    block_.seqCount = 3;
    // The owner refuses every frame, so the sequence of 3 stops after the first delivery.
    receiver_.onFrame = [](int) { return std::intptr_t{1}; };
    Run();
    EXPECT_EQ(receiver_.Frames().size(), 1u);
    const auto outline = receiver_.Outline();
    EXPECT_THAT(std::vector<std::string>(outline.end() - 4, outline.end()),
                ElementsAre("[2]", "Aborting...", "[3]", "Ready."));
}

struct PauseCase {
    int delayMs;
    std::vector<std::string> pause;  // texts and sleeps between two frames
};

TEST_F(GrabWorkerTest, FocusPausesBetweenFramesAndFlushesOnlyFirst) {
    // The pause is slept in steps of at most 150 ms, with a countdown before each step: 1000 ms
    // becomes six steps of 150 (900) and a last one of 100. A 100 ms delay is one step.
    const std::vector<PauseCase> cases = {
        {100, {"Delaying (00:00:00.10)", "sleep 100"}},
        {1000,
         {"Delaying (00:00:01.00)", "sleep 150", "Delaying (00:00:00.85)", "sleep 150",
          "Delaying (00:00:00.70)", "sleep 150", "Delaying (00:00:00.55)", "sleep 150",
          "Delaying (00:00:00.40)", "sleep 150", "Delaying (00:00:00.25)", "sleep 150",
          "Delaying (00:00:00.10)", "sleep 100"}},
    };
    for (const auto& c : cases) {
        RecordingReceiver receiver(block_);
        Fill(16, 8);
        block_.owner = &receiver;
        block_.frameType = FRAME_FOCUS;
        block_.delayMs = c.delayMs;
        // Abort at the third delivery gives three frames and so two pauses between them.
        receiver.onFrame = [this](int frame) {
            if (frame == 3) block_.abort = 1;
            return std::intptr_t{0};
        };
        ClearLibraryCalls();
        Run();
        EXPECT_EQ(receiver.Frames().size(), 3u);
        EXPECT_THAT(LibraryCalls("VYRSetFlushCount"),
                    ElementsAre("VYRSetFlushCount 2", "VYRSetFlushCount 0", "VYRSetFlushCount 0"));
        // Between each delivery and the next "Flushing..." lies exactly the pause.
        const auto events = receiver.Events();
        int pauses = 0;
        for (auto it = events.begin(); it != events.end(); ++it) {
            if (*it != "[2]") continue;
            const auto next = std::find(it, events.end(), "Flushing...");
            if (next == events.end()) break;
            // Everything from just after "[2]" up to the next "Flushing..." must be exactly the
            // pause texts and sleeps.
            EXPECT_EQ(std::vector<std::string>(it + 1, next), c.pause) << "delay " << c.delayMs;
            ++pauses;
        }
        EXPECT_EQ(pauses, 2) << "delay " << c.delayMs;
    }
}

TEST_F(GrabWorkerTest, VideoKeepsTheStartTimeAndTemperaturesAndRereadsGps) {
    Configure("gps = locked\n");
    block_.frameType = FRAME_VIDEO;
    AbortAtFrame(3);
    Run();
    const auto frames = receiver_.Frames();
    ASSERT_EQ(frames.size(), 3u);
    // startTime is non-zero, so the equality checks below compare a real value.
    EXPECT_NE(frames[0].startTime, 0);
    for (const auto& f : frames) {
        EXPECT_EQ(f.startTime, frames[0].startTime);
        EXPECT_EQ(f.sensorTemp, frames[0].sensorTemp);
        EXPECT_EQ(f.baseTemp, frames[0].baseTemp);
        EXPECT_THAT(f.gpsOpenTime, MatchesRegex(kGpsTime));
        EXPECT_THAT(f.gpsCloseTime, MatchesRegex(kGpsTime));
        EXPECT_TRUE(f.hasSignal);
    }
    // The camera streams: one start, one flush set-up, one "Flushing...".
    EXPECT_THAT(LibraryCalls("VYRStartVideo"), ElementsAre("VYRStartVideo"));
    // Video never starts a single exposure.
    EXPECT_THAT(LibraryCalls("VYRStartExposure"), ElementsAre());
    const auto texts = receiver_.Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Flushing..."), 1);
}

// --- GPS time stamps -------------------------------------------------------------------------

TEST_F(GrabWorkerTest, GpsTimesBracketTheExposure) {
    Configure("gps = locked\n");
    Run();
    ASSERT_EQ(receiver_.Frames().size(), 1u);
    const DeliveredFrame f = receiver_.Frames()[0];
    EXPECT_THAT(f.gpsOpenTime, MatchesRegex(kGpsTime));
    EXPECT_THAT(f.gpsCloseTime, MatchesRegex(kGpsTime));
    // String order is time order here, because both times have the same fixed-width layout.
    EXPECT_LE(f.gpsOpenTime, f.gpsCloseTime);
}

TEST_F(GrabWorkerTest, WithoutGpsTheTimesStayEmpty) {
    // There are two routes to no GPS: none present, or present but failing. Both must leave the
    // fields empty and still end normally.
    for (const char* gps : {"gps = absent\n", "gps = locked\nfault.gps = 1\n"}) {
        Configure(gps);
        RecordingReceiver receiver(block_);
        block_.owner = &receiver;
        Run();
        ASSERT_EQ(receiver.Frames().size(), 1u) << gps;
        const DeliveredFrame f = receiver.Frames()[0];
        EXPECT_EQ(f.gpsOpenTime, "") << gps;
        EXPECT_EQ(f.gpsCloseTime, "") << gps;
        EXPECT_EQ(f.gpsStatus, 0) << gps;
        EXPECT_EQ(receiver.Texts().back(), "Ready.") << gps;
    }
}

TEST_F(GrabWorkerTest, GpsLostDuringVideoLeavesNoStaleTimes) {
    Configure("gps = locked\n");
    block_.frameType = FRAME_VIDEO;
    receiver_.onFrame = [this](int frame) {
        if (frame == 1) {
            // Faults apply at once to the open handles.
            VYRSimConfigure(
                ("cameras = vyrcam0\nvyrcam0.model = KX-1024\nvyrcam0.size = 64x48\n"
                 "vyrcam0.row_us = 0\ngps = locked\nfault.gps = 1\n"));
        }
        // The second delivery aborts, so the run ends with two frames, one before the GPS fault
        // and one after it.
        if (frame == 2) block_.abort = 1;
        return std::intptr_t{0};
    };
    Run();
    const auto frames = receiver_.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NE(frames[0].gpsOpenTime, "");
    // The lost GPS must clear the earlier times rather than repeat the first frame's values.
    EXPECT_EQ(frames[1].gpsOpenTime, "");
    EXPECT_EQ(frames[1].gpsCloseTime, "");
    EXPECT_EQ(frames[1].gpsStatus, 0);
}

// --- Failures and abort ----------------------------------------------------------------------

TEST_F(GrabWorkerTest, FailingRowReadAbortsAfterThatRow) {
    // The read fails at row 20. Rows 0 and 16 have been announced by then, and row 32 is never
    // reached.
    Configure("fault.read_row = 20\n");
    Run();
    EXPECT_TRUE(receiver_.Frames().empty());
    const auto outline = receiver_.Outline();
    EXPECT_THAT(std::vector<std::string>(outline.end() - 5, outline.end()),
                ElementsAre("Grabbing row 0", "Grabbing row 16", "Aborting...", "[3]", "Ready."));
    // The failure stops the camera exactly once.
    EXPECT_THAT(LibraryCalls("VYRAbortExposure"), ElementsAre("VYRAbortExposure"));
}

TEST_F(GrabWorkerTest, FailingCameraCallEndsTheGrabThroughAbort) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"fault.start = 1\n", {"Beginning...", "Flushing...", "Aborting...", "[3]", "Ready."}},
        // The sensor temperature belongs to the frame's record; only the base one is optional.
        {"fault.temperature = 1\n",
         {"Beginning...", "Flushing...", "Exposing...", "Aborting...", "[3]", "Ready."}},
    };
    for (const auto& [fault, outline] : cases) {
        Configure(fault);
        RecordingReceiver receiver(block_);
        block_.owner = &receiver;
        Run();
        EXPECT_THAT(receiver.Outline(), ElementsAreArray(outline)) << fault;
        EXPECT_TRUE(receiver.Frames().empty()) << fault;
    }
}

TEST_F(GrabWorkerTest, ExternalTriggerIsAwaitedThenTheFrameIsRead) {
    // With an external trigger the camera waits until VYRFireTrigger is called.
    block_.trigger = VYR_TRIGGER_LOW;
    int fired = 0;
    receiver_.onText = [&](const std::string& text) {
        // The trigger is fired only the first time the waiting text appears; fired++ == 0 is true
        // once.
        if (text == "Waiting for trigger" && fired++ == 0) {
            EXPECT_EQ(VYRFireTrigger(camera_), 0);
        }
    };
    Run();
    EXPECT_EQ(fired, 1);
    ASSERT_EQ(receiver_.Frames().size(), 1u);
    EXPECT_EQ(receiver_.Texts().back(), "Ready.");
}

TEST_F(GrabWorkerTest, UnusableFrameBufferEndsTheGrabBeforeTheCamera) {
    struct Case {
        const char* what;
        std::function<void(GrabParams&)> spoil;
    };
    // 40000 * 40000 = 1.6e9 pixels is too large. INT_MAX - 8 plus a width of 64 passes INT_MAX,
    // and INT_MAX - height + 1 plus the height is INT_MAX + 1.
    const Case cases[] = {
        {"no buffer", [](GrabParams& b) { b.buffer = nullptr; }},
        {"zero width", [](GrabParams& b) { b.width = 0; }},
        {"negative height", [](GrabParams& b) { b.height = -4; }},
        {"too large", [](GrabParams& b) { b.width = b.height = 40000; }},
        {"right edge beyond int", [](GrabParams& b) { b.offsetX = INT_MAX - 8; }},
        {"bottom edge beyond int", [](GrabParams& b) { b.offsetY = INT_MAX - b.height + 1; }},
    };
    for (const auto& c : cases) {
        RecordingReceiver receiver(block_);
        Fill(kSensorWidth, kSensorHeight);
        block_.owner = &receiver;
        c.spoil(block_);
        ClearLibraryCalls();
        Run();
        // Each bad block goes straight from "Beginning..." to the abort path.
        EXPECT_THAT(receiver.Outline(), ElementsAre("Beginning...", "Aborting...", "[3]", "Ready."))
            << c.what;
        EXPECT_THAT(LibraryCalls("VYRSetReadoutWindow"), ElementsAre()) << c.what;
        EXPECT_THAT(LibraryCalls("VYRStartExposure"), ElementsAre()) << c.what;
    }
}

TEST_F(GrabWorkerTest, WithoutBlockOrOwnerReturnsAtOnce) {
    // A null block, or a block without an owner, returns 0 before any library call.
    EXPECT_EQ(GrabWorker(nullptr), 0);
    block_.owner = nullptr;
    EXPECT_EQ(GrabWorker(&block_), 0);
    EXPECT_TRUE(LibraryCalls().empty());
}

// Abort set right after a text is seen: the very next text must be "Aborting...".
TEST_F(GrabWorkerTest, AbortTakesEffectWithinOneStep) {
    struct Case {
        int frameType, exposureMs, delayMs;
        std::string trigger;  // prefix of the text after which abort is set
    };
    // The cases cover an abort at the start, at exposure start, during the countdown of a 5 s
    // exposure, during readout and during a focus pause.
    const Case cases[] = {
        {FRAME_NORMAL, 20, 0, "Beginning..."}, {FRAME_NORMAL, 20, 0, "Exposing..."},
        {FRAME_NORMAL, 5000, 0, "Exposing ("}, {FRAME_NORMAL, 20, 0, "Grabbing row 16"},
        {FRAME_FOCUS, 20, 5000, "Delaying ("},
    };
    for (const auto& c : cases) {
        RecordingReceiver receiver(block_);
        Fill(kSensorWidth, kSensorHeight);
        block_.owner = &receiver;
        block_.frameType = c.frameType;
        block_.exposureMs = c.exposureMs;
        block_.delayMs = c.delayMs;
        receiver.onText = [&](const std::string& text) {
            // The hook runs on the worker's thread, so abort is already set when the worker takes
            // its next step.
            if (text.rfind(c.trigger, 0) == 0) block_.abort = 1;
        };
        Run();
        const auto texts = receiver.Texts();
        auto at = std::find_if(texts.begin(), texts.end(),
                               [&](const std::string& t) { return t.rfind(c.trigger, 0) == 0; });
        ASSERT_NE(at, texts.end()) << c.trigger;
        // The "[3]" send still happens, but Texts leaves it out, so only these two texts remain.
        EXPECT_THAT(std::vector<std::string>(at + 1, texts.end()),
                    ElementsAre("Aborting...", "Ready."))
            << c.trigger;
    }
}

TEST_F(GrabWorkerTest, AbortFromAnotherThreadStopsALongExposure) {
    block_.exposureMs = 60000;
    // GrabWorker runs on its own thread here with no test clock, so the 60 s exposure would take a
    // real minute unless aborted.
    block_.thread = std::thread(GrabWorker, &block_);
    // The abort is sent only once a countdown text shows the exposure is under way.
    receiver_.WaitFor([](const std::vector<std::string>& events) {
        return std::any_of(events.begin(), events.end(),
                           [](const std::string& e) { return e.rfind("Exposing (", 0) == 0; });
    });
    block_.abort = 1;
    block_.thread.join();
    EXPECT_TRUE(receiver_.Frames().empty());
    const auto outline = receiver_.Outline();
    // The worker stops the long exposure promptly, delivers no frame and ends through the abort
    // path.
    EXPECT_THAT(std::vector<std::string>(outline.end() - 3, outline.end()),
                ElementsAre("Aborting...", "[3]", "Ready."));
}

}  // namespace
