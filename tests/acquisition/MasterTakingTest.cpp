// SPDX-License-Identifier: GPL-3.0-or-later
// Taking a library's missing masters on the simulated camera: small frames, short exposures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "acquisition/MasterTaking.h"
#include "calibration/CalibrationLibrary.h"
#include "calibration/MasterFile.h"
#include "common/TempDir.h"
#include "libvyr/VyrSim.h"
#include "libvyr/libvyr.h"

namespace {

// One simulated 64x48 camera with a fixed seed, no GPS and no focusers. Connect appends each
// test's cooler or fault lines to this text.
constexpr char kBaseConfig[] =
    "cameras = vyrcam0\nvyrcam0.size = 64x48\nvyrcam0.row_us = 0\nvyrcam0.flat = 20000\n"
    "seed = 5\ngps = absent\nfocusers =\n";

class MasterTakingTest : public ::testing::Test {
  protected:
    // The default cooler rate is the one used by runs that must get past cooling; the abort case
    // meant to stop while cooling passes rate 1 instead.
    void Connect(const std::string& extra = "cooler.rate = 1000\n") {
        ASSERT_EQ(VYRSimConfigure((kBaseConfig + extra).c_str()), 0);
        ASSERT_EQ(VYRConnectDevice(&camera_, "vyrcam0", VYR_DEVICE_CAMERA), 0);
        char model[VYR_FULL_MODEL_NAME_SIZE] = {};
        ASSERT_EQ(VYRReadFullModelName(camera_, model), 0);
        // This is the full frame MissingMasters plans against. The checks that every master has
        // originX 48, width × binX 64 and height × binY 48 rest on it.
        fullFrame_ = {model, 1, 1, 48, 20, 64, 48, 0, 0};
    }
    // The device is disconnected only if Connect got as far as a handle, since an ASSERT may end
    // Connect early. The simulator is handed a null configuration after every test, whatever
    // Connect set.
    void TearDown() override {
        if (camera_ != VYR_NO_HANDLE) VYRDisconnectDevice(camera_);
        VYRSimConfigure(nullptr);
    }

    // Bias, two darks and a flat at binnings 1 and 2, four frames each, at 0 °C.
    MasterTakingRequest Request(const LibraryPlan& plan = Plan()) {
        // The library is rebuilt from the folder before MissingMasters runs. On a fresh folder
        // every planned master is missing: 2 binnings × (bias + 2 darks + flat) = 8, as the first
        // test asserts.
        CalibrationLibrary library(dir_.Path().string());
        library.Rebuild();
        MasterTakingRequest request;
        request.camera = camera_;
        request.folder = dir_.Path().string();
        request.masters = MissingMasters(plan, library, fullFrame_);
        request.setTemp = plan.setTemp;
        // Five seconds of cooling time by default; the failure tests lower it to 0.5 s so an
        // unreachable set-point fails quickly.
        request.coolingTimeout = 5;
        // Every report is kept in reports_. The abort and shutter tests replace this callback, so
        // there reports_ stays empty.
        request.progress = [this](const MasterTakingProgress& p) { reports_.push_back(p); };
        return request;
    }
    static LibraryPlan Plan() {
        LibraryPlan plan;
        plan.binnings = {1, 2};
        plan.darkExposures = {0.02, 0.05};
        plan.flatExposure = 0.01;
        plan.count = 4;
        plan.setTemp = 0;
        return plan;
    }
    std::vector<std::string> FolderNames() const { return FileNamesIn(dir_.Path()); }

    CameraHandle camera_ = VYR_NO_HANDLE;
    FrameInfo fullFrame_;
    TempDir dir_;
    std::vector<MasterTakingProgress> reports_;
    // This flag is passed to TakeMissingMasters by reference; the abort tests raise it from inside
    // the progress callback to stop the run.
    std::atomic<bool> abort_{false};
    std::string error_;
};

TEST_F(MasterTakingTest, FilesEveryMissingMasterWithItsProvenance) {
    Connect();
    const MasterTakingRequest request = Request();
    ASSERT_EQ(request.masters.size(), 8u);
    ASSERT_TRUE(TakeMissingMasters(request, abort_, error_)) << error_;

    CalibrationLibrary library(dir_.Path().string());
    // A second library read from the same folder finds the 8 filed masters, and planning against
    // it leaves nothing missing.
    ASSERT_EQ(library.Rebuild(), 8u);
    EXPECT_TRUE(MissingMasters(Plan(), library, fullFrame_).empty());
    EXPECT_EQ(FolderNames().size(), 8u) << "only the masters, no spool";
    for (const MasterInfo& m : library.Masters()) {
        SCOPED_TRACE(m.path);
        EXPECT_EQ(m.camera, fullFrame_.camera);
        EXPECT_EQ(m.count, 4);
        EXPECT_EQ(m.setTemp, 0.0);
        // The sensor temperature written into each master must lie within 1 °C of the 0 °C
        // set-point.
        EXPECT_NEAR(m.ccdTemp, 0.0, 1.0);
        EXPECT_EQ(m.originX, 48);
        EXPECT_EQ(m.width * m.binX, 64);
        EXPECT_EQ(m.height * m.binY, 48);
        EXPECT_EQ(m.method, CombineMethod::ClippedMean);
        EXPECT_EQ(m.dateObs.size(), 19u);
        if (m.kind == MasterKind::Flat) {
            EXPECT_DOUBLE_EQ(m.exposure, 0.01);
            // Normalised, the bias and dark taken off: about 1 in the middle, less in the
            // vignetted corner.
            Master flat;
            ASSERT_TRUE(ReadMasterFile(m.path, flat, error_)) << error_;
            // The pixels are row-major: row height/2, column width/2 is the middle pixel of the
            // binned flat.
            const float centre = flat.pixels[(m.height / 2) * m.width + m.width / 2];
            EXPECT_NEAR(centre, 1.1, 0.15);
            EXPECT_LT(flat.pixels[0], 0.85 * centre);
        }
    }
    // Progress counts every frame, and the time left runs down to nothing.
    ASSERT_FALSE(reports_.empty());
    // 32 = 8 masters × 4 frames each.
    EXPECT_EQ(reports_.back().framesDone, 32);
    EXPECT_EQ(reports_.back().framesTotal, 32);
    EXPECT_EQ(reports_.back().secondsLeft, 0.0);
    auto firstFrame = std::find_if(reports_.begin(), reports_.end(),
                                   [](const MasterTakingProgress& p) { return p.framesDone == 1; });
    ASSERT_NE(firstFrame, reports_.end());
    // 31 frames to come, 2 x (4 x 20 ms + 4 x 50 ms + 4 x 10 ms) of exposure among them.
    EXPECT_GE(firstFrame->secondsLeft, 0.64);
}

// Wherever the run is stopped, neither the master being made nor the spool stays behind.
struct AbortCase {
    const char* name;
    const char* config;
    // The step text is matched as a prefix, through rfind at position 0.
    const char* stepStart;  // the run is aborted at the first report whose step starts so
};

class MasterTakingAbortTest : public MasterTakingTest,
                              public ::testing::WithParamInterface<AbortCase> {};

// The progress callback is replaced, so the only effect of reports is to raise abort_. The run
// must fail with exactly kMasterTakingAbortedText and leave the folder empty.
TEST_P(MasterTakingAbortTest, LeavesNoMasterAndNoSpool) {
    Connect(GetParam().config);
    MasterTakingRequest request = Request();
    const std::string stepStart = GetParam().stepStart;
    request.progress = [&](const MasterTakingProgress& p) {
        if (p.step.rfind(stepStart, 0) == 0) abort_ = true;
    };
    EXPECT_FALSE(TakeMissingMasters(request, abort_, error_));
    EXPECT_EQ(error_, kMasterTakingAbortedText);
    EXPECT_TRUE(FolderNames().empty());
}

// The third field is the step-text prefix that triggers the abort, and each case's name becomes
// the test name. WhileCooling uses cooler rate 1 so that a "Cooling" report comes before the
// set-point is reached. BetweenFrames aborts at the second bias frame at 1x1.
INSTANTIATE_TEST_SUITE_P(
    Moments, MasterTakingAbortTest,
    ::testing::Values(AbortCase{"WhileCooling", "cooler.rate = 1\n", "Cooling"},
                      AbortCase{"BetweenFrames", "cooler.rate = 1000\n",
                                "Taking the master bias at 1x1: frame 2"},
                      AbortCase{"WhileCombining", "cooler.rate = 1000\n", "Combining"}),
    [](const auto& info) { return std::string(info.param.name); });

// A run that cannot go on says why, and files nothing of the master it was making.
struct FailureCase {
    const char* name;
    const char* config;
    double setTemp;
    const char* error;
};

class MasterTakingFailureTest : public MasterTakingTest,
                                public ::testing::WithParamInterface<FailureCase> {};

// The set-point comes from the case and the timeout is 0.5 s. The error text is compared verbatim,
// so the number formatting and wording must match exactly.
TEST_P(MasterTakingFailureTest, SaysWhy) {
    Connect(GetParam().config);
    LibraryPlan plan = Plan();
    plan.setTemp = GetParam().setTemp;
    MasterTakingRequest request = Request(plan);
    request.coolingTimeout = 0.5;
    EXPECT_FALSE(TakeMissingMasters(request, abort_, error_));
    EXPECT_EQ(error_, GetParam().error);
    EXPECT_TRUE(FolderNames().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MasterTakingFailureTest,
    ::testing::Values(
        FailureCase{"RowNotDelivered", "cooler.rate = 1000\nfault.read_row = 7\n", 0,
                    "Taking the master bias at 1x1 failed: the camera could not deliver an image "
                    "row (the device failed)."},
        FailureCase{"SetPointRefused", "fault.setpoint = 1\n", 0,
                    "The cooler could not be set to 0.0 °C (the device failed)."},
        // The model cools 50 °C below the ambient 20 °C at most.
        FailureCase{"SetPointOutOfReach", "cooler.rate = 1000\n", -40,
                    "The sensor did not reach the set-point of -40.0 °C within 0.5 s: it is at "
                    "-30.0 °C."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MasterTakingTest, WithoutShutterAsksToCoverBeforeDarksAndForLightBeforeFlats) {
    Connect();
    MasterTakingRequest request = Request();
    request.hasShutter = false;
    std::vector<std::string> questions;
    std::vector<int> framesAtQuestion;
    int frames = 0;
    // The callback records how many frames were done when each question was asked.
    request.progress = [&](const MasterTakingProgress& p) { frames = p.framesDone; };
    request.ask = [&](const std::string& question) {
        questions.push_back(question);
        framesAtQuestion.push_back(frames);
        return true;
    };
    // Every question is answered yes, and the questions must come in this order: cover the
    // telescope first, then light the flat source.
    ASSERT_TRUE(TakeMissingMasters(request, abort_, error_)) << error_;
    EXPECT_EQ(questions, (std::vector<std::string>{kCoverTelescopeText, kLightFlatSourceText}));
    // Both binnings' bias and darks (24 frames) come before any flat.
    EXPECT_EQ(framesAtQuestion, (std::vector<int>{0, 24}));

    // Declining the question ends the run before any frame.
    TempDir other;
    // The first run's masters stay in dir_, so a new, empty folder is needed to check that the
    // declined run files nothing.
    request.folder = other.Path().string();
    request.ask = [](const std::string&) { return false; };
    EXPECT_FALSE(TakeMissingMasters(request, abort_, error_));
    EXPECT_EQ(error_, kMasterTakingAbortedText);
    EXPECT_TRUE(std::filesystem::is_empty(other.Path()));
}

}  // namespace
