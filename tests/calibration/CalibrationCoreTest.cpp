// SPDX-License-Identifier: GPL-3.0-or-later
// Combining, filing, matching and applying masters on small hand-made frames.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/OperatorHooks.h"
#include "calibration/ApplyCalibration.h"
#include "calibration/CalibrationLibrary.h"
#include "calibration/MasterCombine.h"
#include "calibration/MasterFile.h"
#include "common/MasterFixtures.h"
#include "common/OperatorRecorder.h"
#include "common/PlaneFixtures.h"
#include "common/TempDir.h"
#include "files/FitsFile.h"

namespace {

// Tests the calibration code on frames small enough to check by hand. CombineValues and
// CombineFrames reduce a stack of values or frames to one master. CalibrationLibrary stores
// masters as FITS files and rebuilds its list from the folder. Match and MissingMasters choose
// masters for a frame or find what a plan still lacks, and CalibrationPlan applies bias, dark and
// flat to pixels. Frames come from MemoryFrames, which serves rows through a FrameRowReader
// callback, or from FITS files written into a TempDir.
struct ValuesCase {
    const char* name;
    std::vector<float> values;
    CombineMethod method;
    float expected;
};

TEST(CombineValues, MedianAndClippedMean) {
    // Nineteen values of 100 and one of 5000: the clipped mean drops the 5000 and returns 100.
    std::vector<float> twentyWithCosmic(20, 100.0f);
    twentyWithCosmic[7] = 5000.0f;
    std::vector<float> twoOutliers(20, 100.0f);
    twoOutliers[3] = 400.0f;
    twoOutliers[11] = 0.0f;
    const ValuesCase cases[] = {
        {"median odd", {5, 1, 9, 3, 7}, CombineMethod::Median, 5},
        {"median even averages the middle two", {4, 1, 3, 2}, CombineMethod::Median, 2.5f},
        {"mean without outliers", {1, 2, 3, 4}, CombineMethod::ClippedMean, 2.5f},
        {"a cosmic ray is clipped", twentyWithCosmic, CombineMethod::ClippedMean, 100},
        {"outliers on both sides", twoOutliers, CombineMethod::ClippedMean, 100},
        {"two values are averaged", {10, 30}, CombineMethod::ClippedMean, 20},
    };
    for (const ValuesCase& c : cases) {
        std::vector<float> v = c.values;
        // CombineValues takes a non-const pointer, so each case works on its own copy.
        EXPECT_FLOAT_EQ(CombineValues(v.data(), static_cast<int>(v.size()), c.method, 3.0),
                        c.expected)
            << c.name;
    }
}

// Frames in memory, served band by band as the files would be.
struct MemoryFrames {
    int width, height;
    std::vector<std::vector<float>> frames;
    // Counts the reader's calls, one per request for rows.
    int reads = 0;
    FrameRowReader Reader() {
        // Copies count rows of frame f, starting at row, into out. The reader captures this, so it
        // must not outlive the MemoryFrames.
        return [this](int f, int row, int count, float* out) {
            ++reads;
            const float* src = frames[f].data() + static_cast<size_t>(row) * width;
            std::copy(src, src + static_cast<size_t>(count) * width, out);
            return true;
        };
    }
};

TEST(CombineFrames, BandsThatDoNotDivideTheHeightGiveEveryRow) {
    MemoryFrames m{5, 7, {}};
    for (int f = 0; f < 5; ++f) {
        std::vector<float> frame(35);
        // Pixel i of frame f is 10i + f, so across f = 0 to 4 both the median and the mean are 10i
        // + 2.
        for (int i = 0; i < 35; ++i) frame[i] = static_cast<float>(i * 10 + f);
        m.frames.push_back(frame);
    }
    m.frames[2][34] = 60000;  // a cosmic ray in the last row of the last band
    for (CombineMethod method : {CombineMethod::Median, CombineMethod::ClippedMean}) {
        CombineRequest r{5, 5, 7, m.Reader(), method, 1.5, 3};
        std::vector<float> master;
        std::string error;
        ASSERT_TRUE(CombineFrames(r, master, error)) << error;
        ASSERT_EQ(master.size(), 35u);
        // The last pixel holds 340, 341, 60000, 343 and 344. The median is 343, and the mean of
        // the four values left after clipping is 1368 / 4 = 342.
        for (int i = 0; i < 34; ++i) EXPECT_NEAR(master[i], i * 10 + 2, 1e-4) << i;
        // The median ignores the ray; the clipped mean drops it and averages the rest.
        EXPECT_NEAR(master[34], method == CombineMethod::Median ? 343 : 342, 1e-3);
    }
}

TEST(CombineFrames, FlatsLoseTheirBiasAndBrightnessBeforeCombining) {
    // The same pattern under three light levels, over a bias of 100.
    const std::vector<float> pattern = {0.8f, 1.0f, 1.2f, 1.0f};
    MemoryFrames m{2, 2, {}};
    for (float level : {1000.0f, 2000.0f, 4000.0f}) {
        std::vector<float> frame;
        // Each frame is 100 + level × pattern; after the bias is removed and each frame's
        // brightness taken out, all three should match pattern within 0.002.
        for (float p : pattern) frame.push_back(100 + level * p);
        m.frames.push_back(frame);
    }
    const std::vector<float> bias(4, 100.0f);
    CombineRequest r{3, 2, 2, m.Reader()};
    r.subtract = &bias;
    r.normalise = true;
    std::vector<float> master;
    std::string error;
    ASSERT_TRUE(CombineFrames(r, master, error)) << error;
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(master[i], pattern[i], 0.002) << i;
}

TEST(CombineFrames, FailuresAreReported) {
    MemoryFrames m{2, 2, {{1, 2, 3, 4}, {1, 2, 3, 4}}};
    std::vector<float> master;
    std::string error;
    // The reader fails for every frame but the first, so the error names frame 2, counting from 1.
    CombineRequest failing{2, 2, 2, [](int f, int, int, float*) { return f == 0; }};
    EXPECT_FALSE(CombineFrames(failing, master, error));
    EXPECT_EQ(error, "frame 2 could not be read");
    const std::vector<float> wrongSize(3, 0.0f);
    CombineRequest mismatched{2, 2, 2, m.Reader()};
    // A subtract frame of 3 values for a 4-pixel frame is refused.
    mismatched.subtract = &wrongSize;
    EXPECT_FALSE(CombineFrames(mismatched, master, error));
    // All four pixels are below the 10 subtracted, so nothing above zero is left.
    const std::vector<float> above(4, 10.0f);
    CombineRequest dark{2, 2, 2, m.Reader()};
    dark.subtract = &above;
    dark.normalise = true;
    EXPECT_FALSE(CombineFrames(dark, master, error));  // nothing left to normalise by
    EXPECT_EQ(error, "frame 1 has no signal to normalise");
}

TEST(MasterFiles, HeaderAndPixelsSurviveTheLibraryAndOtherFilesAreSkipped) {
    TempDir dir;
    OperatorRecorder quiet;
    CalibrationLibrary library(dir.Path().string());
    Master dark = MakeMaster(MasterKind::Dark, 30, -10, 4, 3, 500.5f, 24, 12, 2);
    dark.info.method = CombineMethod::Median;
    std::string error;
    // Store chooses the file name and writes the file into the library folder.
    ASSERT_TRUE(library.Store(dark, error)) << error;
    // A light frame and a copied-in master under a name of the operator's.
    auto light = MakePlane(4, 3, [](int, int) { return 7; });
    light->ImageType = "Light Frame";
    // A light frame written as FITS must not be counted as a master.
    ASSERT_EQ(WriteFitsFile(dir.File("m31.fit"), *light), 0);
    Master flat = MakeMaster(MasterKind::Flat, 2, -10, 4, 3, 1.0f);
    ASSERT_TRUE(WriteMasterFile(dir.File("MyFlat.FITS"), flat, error)) << error;
    // A .fit file that is not FITS at all is skipped as well.
    std::ofstream(dir.File("notes.fit")) << "not a FITS file";

    CalibrationLibrary reread(dir.Path().string());
    // Rebuild finds two masters: the stored dark and MyFlat.FITS.
    ASSERT_EQ(reread.Rebuild(), 2u);
    const MasterInfo* read = nullptr;
    for (const MasterInfo& m : reread.Masters())
        if (m.kind == MasterKind::Dark) read = &m;
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->exposure, 30);
    EXPECT_EQ(read->setTemp, -10);
    EXPECT_NEAR(read->ccdTemp, -9.97, 1e-9);
    EXPECT_EQ(read->binX, 2);
    EXPECT_EQ(read->originX, 24);
    EXPECT_EQ(read->originY, 12);
    EXPECT_EQ(read->width, 4);
    EXPECT_EQ(read->height, 3);
    EXPECT_EQ(read->camera, "KX-1024");
    EXPECT_EQ(read->count, 20);
    EXPECT_EQ(read->method, CombineMethod::Median);
    EXPECT_EQ(read->dateObs, "2026-12-16T01:02:03");
    Master back;
    ASSERT_TRUE(ReadMasterFile(read->path, back, error)) << error;
    // The pixels compare exactly. The folder then holds exactly the four files written: the dark,
    // m31.fit, MyFlat.FITS and notes.fit.
    EXPECT_EQ(back.pixels, dark.pixels);
    // Nothing but the masters is left in the folder: no temporary files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              4);
}

TEST(MasterFiles, FramesAreReadBandByBandAndMustAgreeInSize) {
    TempDir dir;
    OperatorRecorder quiet;
    // a is 3 wide and 4 high, with pixel 1000 + 10y + x; b is one row taller.
    auto a = MakePlane(3, 4, [](int x, int y) { return 1000 + 10 * y + x; });
    a->ExposureTime = 5;
    a->BinX = a->BinY = 1;
    a->CameraModel = "LB-512";
    a->ObservationTime = 1'800'000'000;
    auto b = MakePlane(3, 5, [](int, int) { return 1; });
    ASSERT_EQ(WriteFitsFile(dir.File("a.fit"), *a), 0);
    ASSERT_EQ(WriteFitsFile(dir.File("b.fit"), *b), 0);
    FitsFrameSet set;
    std::string error;
    // The same file twice is a valid set.
    ASSERT_TRUE(set.Open({dir.File("a.fit"), dir.File("a.fit")}, error)) << error;
    float rows[6];
    // Frame 1, rows 2 and 3, gives 6 values: the first is 1000 + 20 + 0 = 1020 and the last is
    // 1000 + 30 + 2 = 1032.
    ASSERT_TRUE(set.ReadRows(1, 2, 2, rows));
    EXPECT_EQ(rows[0], 1020);
    EXPECT_EQ(rows[5], 1032);
    // A height of 4 has rows 0 to 3, so 2 rows from row 3 are refused.
    EXPECT_FALSE(set.ReadRows(0, 3, 2, rows));  // past the last row
    // Exposure, camera and date are taken from the first frame's header.
    const MasterInfo first = set.FirstFrameInfo();
    EXPECT_EQ(first.exposure, 5);
    EXPECT_EQ(first.camera, "LB-512");
    EXPECT_EQ(first.dateObs, "2027-01-15T08:00:00");
    FitsFrameSet mixed;
    EXPECT_FALSE(mixed.Open({dir.File("a.fit"), dir.File("b.fit")}, error));
    EXPECT_NE(error.find("differs in size"), std::string::npos);
}

TEST(MasterFiles, MastersFromFrameFilesCarryTheFirstFramesSettingsAndStopOnAbort) {
    TempDir dir;
    OperatorRecorder quiet;
    std::vector<std::string> paths;
    for (int f = 0; f < 3; ++f) {
        // Three frames of 4 × 40; frame f is 1000 + f + x + y, and its CCD temperature and time
        // step up with f.
        auto frame = MakePlane(4, 40, [f](int x, int y) { return 1000 + f + x + y; });
        frame->ExposureTime = 30;
        frame->BinX = frame->BinY = 2;
        frame->OriginX = 24;
        frame->CcdTemperature = -10.2 + f;
        frame->CameraModel = "KX-1024";
        frame->ObservationTime = 1'800'000'000 + 60 * f;
        paths.push_back(dir.File("dark" + std::to_string(f) + ".fit"));
        ASSERT_EQ(WriteFitsFile(paths.back(), *frame), 0);
    }
    CombineRequest request;
    request.method = CombineMethod::Median;
    Master master;
    std::string error;
    ASSERT_TRUE(MakeMasterFromFiles(paths, MasterKind::Dark, -10, request, master, error)) << error;
    EXPECT_EQ(master.info.kind, MasterKind::Dark);
    EXPECT_EQ(master.info.count, 3);
    EXPECT_EQ(master.info.exposure, 30);
    EXPECT_EQ(master.info.binX, 2);
    EXPECT_EQ(master.info.originX, 24);
    // ccdTemp is the first frame's -10.2, not a mean over the three frames.
    EXPECT_NEAR(master.info.ccdTemp, -10.2, 1e-9);
    EXPECT_EQ(master.info.setTemp, -10);
    EXPECT_EQ(master.info.method, CombineMethod::Median);
    EXPECT_EQ(master.info.dateObs, "2027-01-15T08:00:00");
    ASSERT_EQ(master.pixels.size(), 160u);
    // Pixel 159 is x 3, y 39 in a 4-wide frame. The median over f is the middle frame, so 1000 + 1
    // + 3 + 39.
    EXPECT_EQ(master.pixels[159], 1000 + 1 + 3 + 39);

    // Abort is set before the call, so MakeMasterFromFiles fails with "aborted" and leaves no
    // pixels.
    std::atomic<bool> abort{true};
    request.abort = &abort;
    EXPECT_FALSE(MakeMasterFromFiles(paths, MasterKind::Dark, -10, request, master, error));
    EXPECT_EQ(error, "aborted");
    EXPECT_TRUE(master.pixels.empty());
}

// One frame to match, the masters expected for it by file-name stem, the dark scale, and the
// reason text.
struct MatchCase {
    const char* name;
    FrameInfo frame;
    const char* bias;  // expected file-name stems, "" for none
    const char* dark;
    const char* flat;
    double scale;
    const char* reason;
};

// A library folder of its own, filled with the test's masters.
class LibraryFolder : public ::testing::Test {
  protected:
    // A failed ASSERT here ends only this helper, not the test that called it.
    void File(std::vector<Master> masters) {
        std::string error;
        for (Master& m : masters) ASSERT_TRUE(library.Store(m, error)) << error;
    }
    TempDir dir;
    OperatorRecorder quiet;
    // Initialised after dir, because members are built in declaration order.
    CalibrationLibrary library{dir.Path().string()};
};

TEST_F(LibraryFolder, MatchesBySettingsAndScalesDarksOnlyOverABias) {
    // Full frame of a 64 x 32 sensor at (24, 12), binning 1 and 2, set-point -10.
    File({
        MakeMaster(MasterKind::Bias, 0, -10, 64, 32, 100, 24, 12),
        MakeMaster(MasterKind::Dark, 60, -10, 64, 32, 150, 24, 12),
        MakeMaster(MasterKind::Dark, 10, -10.4, 64, 32, 110, 24, 12),
        MakeMaster(MasterKind::Flat, 3, 5, 64, 32, 1, 24, 12),
        MakeMaster(MasterKind::Dark, 60, -10, 32, 16, 300, 24, 12, 2),
        MakeMaster(MasterKind::Dark, 60, -20, 64, 32, 120, 24, 12),
    });
    // The stem of a matched master's path, or "" when nothing matched.
    auto name = [](const std::optional<MasterInfo>& m) {
        return m ? std::filesystem::path(m->path).stem().string() : std::string();
    };
    const char* bias = "KX-1024_bias_0.000s_1x1_-10.0C_64x32+24+12";
    const char* flat = "KX-1024_flat_3.000s_1x1_+5.0C_64x32+24+12";
    // The 20 s cut-out at -9.5 gets the 10 s dark at -10.4, nearer in exposure than the 60 s one,
    // and it is scaled by 20 / 10 = 2 over the bias. The flat taken at +5 matches frames at -10,
    // so flats are not bound to the set-point.
    const MatchCase cases[] = {
        {"equal exposure",
         {"KX-1024", 1, 1, 24, 12, 64, 32, 60, -10},
         bias,
         "KX-1024_dark_60.000s_1x1_-10.0C_64x32+24+12",
         flat,
         1,
         ""},
        {"cut-out, other exposure scaled from the nearest",
         {"KX-1024", 1, 1, 30, 20, 8, 8, 20, -9.5},
         bias,
         "KX-1024_dark_10.000s_1x1_-10.4C_64x32+24+12",
         flat,
         2,
         ""},
        {"set-point outside the tolerance: kept raw, not even flattened",
         {"KX-1024", 1, 1, 24, 12, 64, 32, 60, -15},
         "",
         "",
         "",
         1,
         "no bias or dark within the set-point tolerance"},
        {"colder set-point has its own dark but no bias to scale it",
         {"KX-1024", 1, 1, 24, 12, 64, 32, 30, -20},
         "",
         "",
         "",
         1,
         "no bias or dark for this exposure"},
        {"binning 2 dark of the same exposure",
         {"KX-1024", 2, 2, 24, 12, 32, 16, 60, -10},
         "",
         "KX-1024_dark_60.000s_2x2_-10.0C_32x16+24+12",
         "",
         1,
         ""},
        {"cut-out off the binned grid",
         {"KX-1024", 2, 2, 25, 12, 8, 8, 60, -10},
         "",
         "",
         "",
         1,
         "no master for this camera, binning and window"},
        {"window outside the masters",
         {"KX-1024", 1, 1, 24, 12, 65, 32, 60, -10},
         "",
         "",
         "",
         1,
         "no master for this camera, binning and window"},
        {"another camera",
         {"LB-512", 1, 1, 24, 12, 64, 32, 60, -10},
         "",
         "",
         "",
         1,
         "no master for this camera, binning and window"},
    };
    // A new library on the same folder, so matching uses only what Rebuild reads back from the
    // files.
    CalibrationLibrary reread(dir.Path().string());
    ASSERT_EQ(reread.Rebuild(), 6u);
    for (const MatchCase& c : cases) {
        const CalibrationMatch m = reread.Match(c.frame, 1.0);
        EXPECT_EQ(name(m.bias), c.bias) << c.name;
        EXPECT_EQ(name(m.dark), c.dark) << c.name;
        EXPECT_EQ(name(m.flat), c.flat) << c.name;
        EXPECT_DOUBLE_EQ(m.darkScale, c.scale) << c.name;
        EXPECT_EQ(m.reason, c.reason) << c.name;
    }
}

TEST_F(LibraryFolder, MissingMastersAreThoseNoFileCovers) {
    // Present: bias and a 60 s dark at binning 1 (the dark 0.6 degrees off), a flat at binning 2.
    File({
        MakeMaster(MasterKind::Bias, 0, -10, 64, 32, 100, 24, 12),
        MakeMaster(MasterKind::Dark, 60, -9.4, 64, 32, 150, 24, 12),
        MakeMaster(MasterKind::Flat, 2, 0, 32, 16, 1, 24, 12, 2),
        MakeMaster(MasterKind::Dark, 120, -20, 64, 32, 150, 24, 12),
    });
    // Binnings 1 and 2, bias on, darks of 60 and 120 s, a 2 s flat, 25 frames each, at -10.
    LibraryPlan plan{{1, 2}, true, {60, 120}, 2, 25, -10};
    const std::vector<MasterInfo> missing =
        MissingMasters(plan, library, {"KX-1024", 1, 1, 24, 12, 64, 32, 0, 0});
    std::vector<std::string> seen;
    for (const MasterInfo& m : missing) {
        seen.push_back(FormatText("%s %g s %dx%d %dx%d", MasterKindText(m.kind), m.exposure, m.binX,
                                  m.binY, m.width, m.height));
        EXPECT_EQ(m.count, 25);
        EXPECT_EQ(m.setTemp, -10);
        EXPECT_EQ(m.camera, "KX-1024");
    }
    // The 60 s dark at -9.4 counts as present, and the -20 dark does not cover -10. So binning 1
    // lacks the 120 s dark and the flat, while binning 2 has its flat but lacks the bias and both
    // darks; sizes there are halved to 32 × 16.
    const std::vector<std::string> expected = {
        "Master Dark 120 s 1x1 64x32", "Master Flat 2 s 1x1 64x32",   "Master Bias 0 s 2x2 32x16",
        "Master Dark 60 s 2x2 32x16",  "Master Dark 120 s 2x2 32x16",
    };
    EXPECT_EQ(seen, expected);
}

TEST(CalibrationPlan, SubtractsScaledDarkDividesFlatOnACutOutAndClips) {
    // 4 x 2 masters at origin (10, 20); the frame is their right 2 x 2 half.
    Master bias = MakeMaster(MasterKind::Bias, 0, 0, 4, 2, 0, 10, 20);
    bias.pixels = {100, 100, 100, 102, 100, 100, 100, 104};
    Master dark = bias;
    dark.info.kind = MasterKind::Dark;
    dark.pixels = {0, 0, 110, 142, 0, 0, 120, 104};
    Master flat = bias;
    flat.info.kind = MasterKind::Flat;
    flat.pixels = {0, 0, 0.5f, 2.0f, 0, 0, 0.5f, 0.0f};
    // The frame is at (12, 20) and 2 × 2, so it uses columns 2 and 3 of the masters, which start
    // at x 10.
    const FrameInfo frame{"KX-1024", 1, 1, 12, 20, 2, 2, 20, 0};
    CalibrationPlan plan;
    std::string error;
    // With a dark scale of 2, what comes off is bias + 2 × (dark − bias). That is 100 + 2 × 10 =
    // 120 for the first pixel and 102 + 2 × 40 = 182 for the second.
    ASSERT_TRUE(plan.Prepare(&bias, &dark, 2.0, &flat, frame, error)) << error;
    uint16_t pixels[] = {170, 302, 65535, 0};
    plan.Apply(pixels, 4);
    // (170 - 120) / 0.5, (302 - 182) / 2, (65535 - 140) / 0.5 clipped at full scale, and a dead
    // flat pixel with a negative result clipped at zero.
    EXPECT_EQ(pixels[0], 100 + 100);
    EXPECT_EQ(pixels[1], 100 + 60);
    EXPECT_EQ(pixels[2], 65535);
    EXPECT_EQ(pixels[3], 0);
    EXPECT_EQ(plan.Description(), "Master Bias, Master Dark, Master Flat");

    // x 13 with width 4 ends at 17, past the masters' end at 10 + 4 = 14.
    const FrameInfo outside{"KX-1024", 1, 1, 13, 20, 4, 2, 20, 0};
    EXPECT_FALSE(plan.Prepare(&bias, nullptr, 1, nullptr, outside, error));
    EXPECT_EQ(error, "Master Bias does not cover the frame");
}

}  // namespace
