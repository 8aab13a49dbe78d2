// SPDX-License-Identifier: GPL-3.0-or-later
// Masters of the simulated camera, filed in a library, matched and applied to its frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "calibration/ApplyCalibration.h"
#include "calibration/CalibrationLibrary.h"
#include "calibration/MasterCombine.h"
#include "calibration/MasterFile.h"
#include "common/OperatorRecorder.h"
#include "common/TempDir.h"
#include "libvyr/VyrSim.h"
#include "libvyr/libvyr.h"

namespace {

using namespace std::chrono_literals;
using Frame = std::vector<uint16_t>;

constexpr int kSide = 1024;  // KX-1024: about 200 hot pixels
constexpr int kMasterFrames = 20;
constexpr const char* kCamera = "KX-1024";

// A warm sensor: strong dark current and bright hot pixels in short exposures.
constexpr const char* kConfig =
    "cameras = vyrcam0\n"
    "vyrcam0.model = KX-1024\n"
    "vyrcam0.row_us = 0\n"
    "ambient = 45\n"
    "vyrcam0.flat = 25000\n";

class SimCamera {
  public:
    explicit SimCamera(const char* config = kConfig) {
        EXPECT_EQ(VYRSimConfigure(config), 0);
        EXPECT_EQ(VYRConnectDevice(&h_, "vyrcam0", VYR_DEVICE_CAMERA), 0);
        // Idle charge would add to the first frame after a pause and break the scaling in time.
        EXPECT_EQ(VYRSetIdleFlushing(h_, 1), 0);
    }
    ~SimCamera() {
        VYRDisconnectDevice(h_);
        VYRSimConfigure(nullptr);
    }
    Frame Grab(int ms, bool light) {
        EXPECT_EQ(VYRSetDarkMode(h_, light ? 0 : 1), 0);
        EXPECT_EQ(VYRSetExposureMs(h_, ms), 0);
        EXPECT_EQ(VYRStartExposure(h_), 0);
        unsigned state = 0;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!(state & VYR_STATE_DATA_READY) && std::chrono::steady_clock::now() < end) {
            EXPECT_EQ(VYRReadCameraState(h_, &state), 0);
            std::this_thread::sleep_for(1ms);
        }
        Frame frame(static_cast<size_t>(kSide) * kSide);
        for (int r = 0; r < kSide; ++r)
            EXPECT_EQ(VYRReadImageRow(h_, frame.data() + static_cast<size_t>(r) * kSide, kSide), 0);
        return frame;
    }

  private:
    CameraHandle h_ = VYR_NO_HANDLE;
};

FrameInfo FrameOf(double exposure) {
    return {kCamera, 1, 1, 24, 12, kSide, kSide, exposure, 45};
}

// Takes and files a master of 20 frames, as the library window would; keep gets the frames.
void TakeMaster(SimCamera& camera, CalibrationLibrary& library, MasterKind kind, int ms,
                const std::vector<float>* subtract = nullptr, std::vector<Frame>* keep = nullptr) {
    std::vector<Frame> frames;
    for (int i = 0; i < kMasterFrames; ++i)
        frames.push_back(camera.Grab(ms, kind == MasterKind::Flat));
    CombineRequest request{kMasterFrames, kSide, kSide, [&](int f, int row, int count, float* out) {
                               const uint16_t* src = frames[f].data() + size_t(row) * kSide;
                               std::copy(src, src + size_t(count) * kSide, out);
                               return true;
                           }};
    request.subtract = subtract;
    request.normalise = kind == MasterKind::Flat;
    Master master;
    const FrameInfo frame = FrameOf(ms / 1000.0);
    master.info.kind = kind;
    master.info.exposure = frame.exposure;
    master.info.ccdTemp = master.info.setTemp = frame.setTemp;
    master.info.originX = frame.originX;
    master.info.originY = frame.originY;
    master.info.width = master.info.height = kSide;
    master.info.camera = kCamera;
    master.info.count = kMasterFrames;
    std::string error;
    ASSERT_TRUE(CombineFrames(request, master.pixels, error)) << error;
    ASSERT_TRUE(library.Store(master, error)) << error;
    if (keep) *keep = std::move(frames);
}

Frame Calibrated(const CalibrationLibrary& library, Frame frame, double exposure,
                 double* darkScale = nullptr, const MasterInfo* flat = nullptr) {
    CalibrationMatch match = library.Match(FrameOf(exposure));
    if (flat) match.flat = *flat;
    if (darkScale) *darkScale = match.darkScale;
    CalibrationPlan plan;
    std::string error;
    EXPECT_TRUE(plan.Prepare(match, FrameOf(exposure), error)) << error;
    plan.Apply(frame.data(), frame.size());
    return frame;
}

// Median and a robust sigma (from the median absolute deviation) of the frame's pixels.
void Level(const Frame& frame, double& median, double& sigma) {
    Frame sorted = frame;
    auto mid = sorted.begin() + sorted.size() / 2;
    std::nth_element(sorted.begin(), mid, sorted.end());
    median = *mid;
    std::vector<double> deviations;
    for (uint16_t v : frame) deviations.push_back(std::fabs(v - median));
    auto dmid = deviations.begin() + deviations.size() / 2;
    std::nth_element(deviations.begin(), dmid, deviations.end());
    sigma = std::max(0.5, 1.4826 * *dmid);
}

double BoxMean(const Frame& frame, int x0, int y0, int size) {
    double sum = 0;
    for (int y = y0; y < y0 + size; ++y)
        for (int x = x0; x < x0 + size; ++x) sum += frame[size_t(y) * kSide + x];
    return sum / (double(size) * size);
}

double Mean(const Frame& frame) {
    double sum = 0;
    for (uint16_t v : frame) sum += v;
    return sum / frame.size();
}

class SimCalibration : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        library_ = new CalibrationLibrary(dir_->Path().string());
        camera_ = new SimCamera;
        TakeMaster(*camera_, *library_, MasterKind::Bias, 0);
        TakeMaster(*camera_, *library_, MasterKind::Dark, 200);
        TakeMaster(*camera_, *library_, MasterKind::Dark, 400);
    }
    static void TearDownTestSuite() {
        delete camera_;
        delete library_;
        delete dir_;
    }
    static TempDir* dir_;
    static CalibrationLibrary* library_;
    static SimCamera* camera_;
};
TempDir* SimCalibration::dir_ = nullptr;
CalibrationLibrary* SimCalibration::library_ = nullptr;
SimCamera* SimCalibration::camera_ = nullptr;

TEST_F(SimCalibration, ScaledDarkLeavesTheMatchedDarksResidual) {
    // A 200 ms frame: its own dark, and the 400 ms dark scaled over the bias.
    const Frame frame = camera_->Grab(200, false);
    const double matched = Mean(Calibrated(*library_, frame, 0.2)) - kCalibratedPedestal;
    // A library of the bias and the 400 ms dark alone.
    TempDir other;
    for (const MasterInfo& m : library_->Masters())
        if (m.kind == MasterKind::Bias || m.exposure == 0.4)
            std::filesystem::copy_file(m.path,
                                       other.Path() / std::filesystem::path(m.path).filename());
    CalibrationLibrary withoutMatch(other.Path().string());
    ASSERT_EQ(withoutMatch.Rebuild(), 2u);
    double scale = 0;
    const double scaled = Mean(Calibrated(withoutMatch, frame, 0.2, &scale)) - kCalibratedPedestal;
    std::printf("residual mean: %.3f ADU matched, %.3f ADU scaled (x%.2f)\n", matched, scaled,
                scale);
    EXPECT_DOUBLE_EQ(scale, 0.5);
    EXPECT_NEAR(scaled, matched, 1.0);
}

TEST_F(SimCalibration, FlatRemovesTheVignetting) {
    // Flats over the 200 ms dark, filed apart so that the other tests see no flat.
    const std::optional<MasterInfo> dark = library_->Match(FrameOf(0.2)).dark;
    ASSERT_TRUE(dark);
    Master darkMaster;
    std::string error;
    ASSERT_TRUE(ReadMasterFile(dark->path, darkMaster, error)) << error;
    TempDir flatDir;
    CalibrationLibrary flats(flatDir.Path().string());
    TakeMaster(*camera_, flats, MasterKind::Flat, 200, &darkMaster.pixels);
    ASSERT_EQ(flats.Masters().size(), 1u);

    const Frame lit = camera_->Grab(200, true);
    const Frame calibrated = Calibrated(*library_, lit, 0.2, nullptr, &flats.Masters()[0]);
    const int box = 64, centre = (kSide - box) / 2, corner = kSide - box;
    const double rawRatio = BoxMean(lit, corner, corner, box) / BoxMean(lit, centre, centre, box);
    const double calRatio = (BoxMean(calibrated, corner, corner, box) - kCalibratedPedestal) /
                            (BoxMean(calibrated, centre, centre, box) - kCalibratedPedestal);
    std::printf("corner / centre: %.4f raw, %.4f calibrated\n", rawRatio, calRatio);
    EXPECT_LT(rawRatio, 0.85);
    EXPECT_NEAR(calRatio, 1.0, 0.01);
}

// --- Hot pixels under the conditions of a cooled camera -----------------------------------------

struct Exposure {
    const char* name;
    double setPoint;  // degrees
    double seconds;
};

// The simulated dark charge is rate x time with the rate doubling every 6 degrees, so a long
// exposure at the set-point holds the charge (and the noise) of a short one at a warmer sensor.
// Taking that short one keeps the test within seconds.
constexpr int kShortMs = 100;

class HotPixels : public ::testing::TestWithParam<Exposure> {};

// A hot pixel that calibration has dealt with is one whose calibrated value no longer stands out
// from that pixel's own noise: its shot noise is in every frame and no master removes it. So
// after calibration each pixel is judged against its own standard deviation over the 20 frames
// of its master (widened by the master's own noise), not against the frame's background sigma,
// which the hot pixels' shot noise alone exceeds.
TEST_P(HotPixels, FallAgainstTheirOwnNoise) {
    const Exposure& e = GetParam();
    const double sensor = e.setPoint + 6 * std::log2(e.seconds / (kShortMs / 1000.0));
    char config[256];
    std::snprintf(config, sizeof config,
                  "cameras = vyrcam0\nvyrcam0.model = KX-1024\nvyrcam0.row_us = 0\n"
                  "ambient = %.2f\n",
                  sensor);
    SimCamera camera(config);
    TempDir dir;
    CalibrationLibrary library(dir.Path().string());
    TakeMaster(camera, library, MasterKind::Bias, 0);
    std::vector<Frame> darks;
    TakeMaster(camera, library, MasterKind::Dark, kShortMs, nullptr, &darks);
    ASSERT_EQ(darks.size(), static_cast<size_t>(kMasterFrames));

    const Frame raw = camera.Grab(kShortMs, false);
    const Frame calibrated = Calibrated(library, raw, kShortMs / 1000.0);
    double rawMedian = 0, rawSigma = 0, calMedian = 0, calSigma = 0;
    Level(raw, rawMedian, rawSigma);
    Level(calibrated, calMedian, calSigma);
    int hot = 0, leftOverFrameSigma = 0, leftOverOwnSigma = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] <= rawMedian + 5 * rawSigma) continue;
        ++hot;
        double sum = 0, squares = 0;
        for (const Frame& f : darks) sum += f[i], squares += double(f[i]) * f[i];
        const double mean = sum / kMasterFrames;
        const double variance = (squares - kMasterFrames * mean * mean) / (kMasterFrames - 1);
        const double own = std::sqrt(std::max(0.0, variance) * (1 + 1.0 / kMasterFrames));
        const double residual = calibrated[i] - calMedian;
        leftOverFrameSigma += residual > 5 * calSigma;
        leftOverOwnSigma += residual > 5 * std::max(own, calSigma);
    }
    std::printf(
        "%s (sensor %.1f C for %d ms): %d hot pixels above 5 sigma raw; calibrated, %d "
        "above 5 background sigma (%.1f %% fewer), %d above 5 of their own sigma "
        "(%.2f %% fewer)\n",
        e.name, sensor, kShortMs, hot, leftOverFrameSigma,
        100.0 * (hot - leftOverFrameSigma) / std::max(1, hot), leftOverOwnSigma,
        100.0 * (hot - leftOverOwnSigma) / std::max(1, hot));
    EXPECT_GT(hot, 100) << "every hot pixel stands out of a raw dark";
    EXPECT_LE(leftOverOwnSigma * 100, hot) << "fewer by at least 99 %";
}

INSTANTIATE_TEST_SUITE_P(CooledCamera, HotPixels,
                         ::testing::Values(Exposure{"Minus10C_60s", -10, 60},
                                           Exposure{"Minus20C_300s", -20, 300},
                                           Exposure{"Minus25C_900s", -25, 900}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
