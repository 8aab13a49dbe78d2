// SPDX-License-Identifier: GPL-3.0-or-later
// Calibrate Frames: the library's masters matched and applied to delivered frames, kept while
// they match, and named in the frame's header.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include "base/SettingsStore.h"
#include "calibration/FrameCalibration.h"
#include "common/MasterFixtures.h"
#include "common/OperatorRecorder.h"
#include "common/ScopedSettings.h"
#include "common/TempDir.h"
#include "files/FitsFile.h"
#include "image/ImagePlane.h"

namespace {

// Every test frame starts at kRaw, so each expected pixel below is worked out from 2000.
constexpr int kWidth = 8, kHeight = 6;
constexpr uint16_t kRaw = 2000;

// Level masters of the frame's window (8 x 6 at (24, 12)), every pixel alike.
Master Level(MasterKind kind, double exposure, float value, double setTemp = -10, int bin = 1) {
    // The masters cover the same 8 x 6 window at (24, 12) on the same camera as Frame(), so a
    // match turns only on kind, exposure, set-point and binning.
    return MakeMaster(kind, exposure, setTemp, kWidth, kHeight, value, 24, 12, bin, "KX-1024", 0);
}

// The fields run camera, horizontal and vertical binning, origin, size, exposure, set-point,
// matching what Level() files.
FrameInfo Frame(double exposure, double setTemp = -10, int bin = 1) {
    return {"KX-1024", bin, bin, 24, 12, kWidth, kHeight, exposure, setTemp};
}

// Each test gets its own empty folder, calibrator and pixel buffer, so masters filed by one test
// are never seen by another.
class Library : public ::testing::Test {
  protected:
    // Files through a separate CalibrationLibrary over the fixture's folder; the calibrator sees
    // these masters only once Configure points it at that folder. An ASSERT failing here returns
    // from this helper only, not from the test.
    void File(std::vector<Master> masters) {
        CalibrationLibrary library(dir.Path().string());
        std::string error;
        for (Master& m : masters) ASSERT_TRUE(library.Store(m, error)) << error;
    }
    // One frame of kRaw through the calibrator.
    bool Calibrate(const FrameInfo& frame, AppliedCalibration& applied, std::string& note,
                   bool light = true) {
        // The buffer is refilled before every call because the calibrator rewrites the pixels in
        // place; a second call would otherwise start from already calibrated values.
        pixels.assign(kWidth * kHeight, kRaw);
        return calibrator.Calibrate(frame, pixels.data(), applied, note, light);
    }
    TempDir dir;
    OperatorRecorder quiet;
    FrameCalibrator calibrator;
    std::vector<uint16_t> pixels;
};

// One row of the table: which masters to file, the frame to calibrate, the set-point tolerance,
// and what the calibrator must report and leave in the pixels.
struct CalibrateCase {
    const char* name;
    std::vector<Master> masters;
    FrameInfo frame;
    double tolerance;
    bool calibrated;
    const char* note;
    const char* steps;  // B, D and F for the masters applied
    double darkScale;
    uint16_t pixel;  // every pixel afterwards
    // False for a dark frame, which must come back without the flat even when one matches.
    bool light = true;
};

// Takes the folder and calibrator from Library and its case from the parameter.
class CalibrateFrames : public Library, public ::testing::WithParamInterface<CalibrateCase> {};

// Raw 2000 over bias 1000, a 2 s dark of 1200 and a flat of 0.8; calibrated frames sit on 100.
TEST_P(CalibrateFrames, AppliesWhatMatchesOrSaysWhyNot) {
    // Filing, then configuring, then calibrating must come in this order: the calibrator reads the
    // folder as it stands when it calibrates.
    const CalibrateCase& c = GetParam();
    File(c.masters);
    calibrator.Configure({dir.Path().string(), c.tolerance});
    AppliedCalibration applied;
    std::string note;
    EXPECT_EQ(Calibrate(c.frame, applied, note, c.light), c.calibrated);
    EXPECT_EQ(note, c.note);
    // The letters come from which master names are set, so the order B, D, F is fixed whatever the
    // calibrator did first.
    std::string steps;
    if (!applied.bias.empty()) steps += 'B';
    if (!applied.dark.empty()) steps += 'D';
    if (!applied.flat.empty()) steps += 'F';
    EXPECT_EQ(steps, c.steps);
    EXPECT_DOUBLE_EQ(applied.darkScale, c.darkScale);
    // A frame that was not calibrated must report no pedestal at all, not just leave the pixels
    // raw.
    EXPECT_DOUBLE_EQ(applied.pedestal, c.calibrated ? 100 : 0);
    EXPECT_EQ(pixels, std::vector<uint16_t>(kWidth * kHeight, c.pixel));
}

const Master kBias = Level(MasterKind::Bias, 0, 1000);
const Master kDark = Level(MasterKind::Dark, 2, 1200);
// Filed at set-point 5 against frames at -10, yet it is still applied with a tolerance of 1, so
// the set-point does not limit which flat is used.
const Master kFlat = Level(MasterKind::Flat, 1, 0.8f, 5);

INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrateFrames,
    ::testing::Values(CalibrateCase{"EqualDarkAloneHoldsTheBias",
                                    {kBias, kDark},
                                    Frame(2),
                                    1,
                                    true,
                                    "",
                                    "D",
                                    1,
                                    2000 - 1200 + 100},
                      CalibrateCase{"DarkScaledOverTheBias",
                                    {kBias, kDark},
                                    Frame(1),
                                    1,
                                    true,
                                    "",
                                    "BD",
                                    0.5,
                                    2000 - 1100 + 100},
                      CalibrateCase{"FlatDividesAfterTheDark",
                                    {kBias, kDark, kFlat},
                                    Frame(1),
                                    1,
                                    true,
                                    "",
                                    "BDF",
                                    0.5,
                                    1225},
                      CalibrateCase{"ADarkFrameGetsNoFlat",
                                    {kBias, kDark, kFlat},
                                    Frame(1),
                                    1,
                                    true,
                                    "",
                                    "BD",
                                    0.5,
                                    1000,
                                    false},
                      CalibrateCase{"BiasAloneIsAppliedAndTheDarkMissed",
                                    {kBias},
                                    Frame(1),
                                    1,
                                    true,
                                    "no dark for this exposure",
                                    "B",
                                    1,
                                    2000 - 1000 + 100},
                      CalibrateCase{
                          "ABiasFrameNeedsNoDark", {kBias}, Frame(0), 1, true, "", "B", 1, 1100},
                      CalibrateCase{"DarkWithoutBiasIsNotScaled",
                                    {kDark, kFlat},
                                    Frame(1),
                                    1,
                                    false,
                                    "no bias or dark for this exposure",
                                    "",
                                    1,
                                    kRaw},
                      CalibrateCase{"SetPointOutsideTheTolerance",
                                    {kBias, kDark},
                                    Frame(2, -11.5),
                                    1,
                                    false,
                                    "no bias or dark within the set-point tolerance",
                                    "",
                                    1,
                                    kRaw},
                      CalibrateCase{"SetPointInsideAWiderTolerance",
                                    {kBias, kDark},
                                    Frame(2, -11.5),
                                    2,
                                    true,
                                    "",
                                    "D",
                                    1,
                                    900},
                      CalibrateCase{"OtherBinning",
                                    {kBias, kDark},
                                    Frame(2, -10, 2),
                                    1,
                                    false,
                                    "no master for this camera, binning and window",
                                    "",
                                    1,
                                    kRaw}),
    [](const auto& info) { return info.param.name; });

// Two separate failures: with no folder configured, and with a folder that holds no masters. In
// both the pixels stay at kRaw and nothing counts as applied.
TEST_F(Library, WithoutFolderOrMastersTheFrameStaysRaw) {
    AppliedCalibration applied;
    std::string note;
    EXPECT_FALSE(Calibrate(Frame(2), applied, note));
    EXPECT_EQ(note, "no calibration library folder is set");
    calibrator.Configure({dir.Path().string(), 1});
    EXPECT_FALSE(Calibrate(Frame(2), applied, note));
    EXPECT_EQ(note, "no masters in " + dir.Path().string());
    EXPECT_FALSE(applied.Any());
    EXPECT_EQ(pixels, std::vector<uint16_t>(kWidth * kHeight, kRaw));
}

// Loads() counts how often the masters are read. Repeated frames with the same match, or a fresh
// Configure with the same folder, must reuse what was loaded.
TEST_F(Library, MastersAreReadOnceWhileTheMatchHolds) {
    File({kBias, kDark});
    calibrator.Configure({dir.Path().string(), 1});
    AppliedCalibration applied;
    std::string note;
    for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(Calibrate(Frame(1), applied, note));
    EXPECT_EQ(calibrator.Loads(), 1);

    calibrator.Configure({dir.Path().string(), 1});  // the next grab, same files
    ASSERT_TRUE(Calibrate(Frame(1), applied, note));
    EXPECT_EQ(calibrator.Loads(), 1);

    // A 0.5 s frame scales the dark by 0.25, so 1000 + 0.25 × 200 = 1050 is subtracted: 2000 −
    // 1050 + 100 = 1000.
    ASSERT_TRUE(Calibrate(Frame(0.5), applied, note));  // another scale
    EXPECT_EQ(calibrator.Loads(), 2);
    EXPECT_EQ(pixels[0], 2000 - 1050 + 100);

    // The dark remade under its own name during the grab: read again at the next frame.
    File({Level(MasterKind::Dark, 2, 1400)});
    // The dark name is relative to the library folder. Pushing its write time a second on marks
    // the rewrite as newer even where it lands within the file system's timestamp resolution.
    const std::string darkPath = (dir.Path() / applied.dark).string();
    std::filesystem::last_write_time(
        darkPath, std::filesystem::last_write_time(darkPath) + std::chrono::seconds(1));
    ASSERT_TRUE(Calibrate(Frame(0.5), applied, note));
    EXPECT_EQ(calibrator.Loads(), 3);
    // With the remade 1400 dark, 1000 + 0.25 × 400 = 1100 is subtracted, so a stale cached dark
    // would show here as 1050.
    EXPECT_EQ(pixels[0], 2000 - 1100 + 100);
}

TEST_F(Library, UnreadableMasterLeavesTheFrameRaw) {
    File({kBias, kDark});
    calibrator.Configure({dir.Path().string(), 1});
    AppliedCalibration applied;
    std::string note;
    ASSERT_TRUE(Calibrate(Frame(2), applied, note));
    // Truncating the dark the calibrator has already loaded: the next frame must notice, fail,
    // report why, and leave the pixels raw.
    std::filesystem::resize_file(dir.Path() / applied.dark, 100);
    EXPECT_FALSE(Calibrate(Frame(2), applied, note));
    EXPECT_FALSE(note.empty());
    EXPECT_FALSE(applied.Any());
    EXPECT_EQ(pixels, std::vector<uint16_t>(kWidth * kHeight, kRaw));
}

// ScopedSettings keeps the writes below from outlasting this test.
TEST(CalibrationSettings, FolderAndToleranceWithTheirDefaults) {
    ScopedSettings settings;
    CalibrationSettings read = ReadCalibrationSettings();
    EXPECT_EQ(read.folder, "");
    EXPECT_DOUBLE_EQ(read.tolerance, 1.0);
    WriteSettingString("Calibration", "folder", "/data/masters");
    WriteSettingString("Calibration", "tolerance", "2.5");
    read = ReadCalibrationSettings();
    EXPECT_EQ(read.folder, "/data/masters");
    EXPECT_DOUBLE_EQ(read.tolerance, 2.5);
    // A negative tolerance is read back as 0.
    WriteSettingString("Calibration", "tolerance", "-1");
    EXPECT_DOUBLE_EQ(ReadCalibrationSettings().tolerance, 0.0);
}

// The header cards of a calibrated frame, written under a decimal-comma locale where the
// system has one.
TEST(CalibratedHeader, NamesTheMastersAndThePedestal) {
    // The FITS library keeps the decimal point of the locale in which it first reads a number,
    // and the program reads under "C": a file read now has it meet that one, whichever test
    // runs first.
    TempDir dir;
    {
        // Writing and reading a small file now, under "C", fixes the FITS library's decimal point
        // before the locale changes below.
        CImagePlane small;
        small.Width = small.Height = 2;
        ASSERT_TRUE(small.AllocatePixels());
        ASSERT_EQ(WriteFitsFile(dir.File("first.fit"), small), 0);
        ASSERT_TRUE(CImagePlane().ReadImageFile(dir.File("first.fit")));
    }
    // The current locale is saved so it can be put back. If "de_DE.UTF-8" is not installed,
    // setlocale fails and the cards are written under the old locale.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    CImagePlane plane;
    plane.Width = kWidth;
    plane.Height = kHeight;
    // Keeps only the calibration cards, each with its trailing padding cut. rfind(prefix, 0) == 0
    // tests whether the card starts with that prefix.
    auto cards = [&plane] {
        std::vector<std::string> kept;
        for (const std::string& card : FitsHeaderCards(plane))
            if (card.rfind("CAL", 0) == 0 || card.rfind("CONTINUE", 0) == 0 ||
                card.rfind("PEDESTAL", 0) == 0 || card.rfind("DARKSCAL", 0) == 0)
                kept.push_back(card.substr(0, card.find_last_not_of(' ') + 1));
        return kept;
    };
    // Before anything is assigned, the plane's calibration is empty and gives no cards.
    EXPECT_TRUE(cards().empty()) << "a raw frame says nothing of calibration";

    // A name longer than a card continues on the next.
    const std::string longName(70, 'd');
    // The fields run bias, dark, flat, dark scale and pedestal. The 74-character dark name splits
    // into 67 characters plus "&" on the CALDARK card, and the remaining "ddd.fit" on a CONTINUE
    // card.
    plane.Calibration = {"KX-1024_bias.fit", longName + ".fit", "KX-1024_flat.fit", 0.5, 100};
    // PEDESTAL is written as the negative of the pedestal, −100, and its value keeps a decimal
    // point rather than a comma under the German locale.
    const std::vector<std::string> expected = {
        "CALSTAT = 'BDF     '           / calibrated: B bias, D dark, F flat",
        "PEDESTAL=                -100. / add to the pixels for zero-based counts",
        "CALBIAS = 'KX-1024_bias.fit'   / master bias subtracted",
        "CALDARK = '" + std::string(67, 'd') + "&'",
        "CONTINUE  'ddd.fit'            / master dark subtracted",
        "DARKSCAL=                  0.5 / dark over the bias scaled by this",
        "CALFLAT = 'KX-1024_flat.fit'   / master flat divided by",
    };
    EXPECT_EQ(cards(), expected);
    // The locale is restored before the file is written and read back, so that round trip runs
    // under the program's usual locale.
    std::setlocale(LC_NUMERIC, previous.c_str());

    // Read back, the frame is still known as calibrated and says so when saved again.
    const std::string path = dir.File("calibrated.fit");
    // Pixels must be allocated before the plane can be written at all.
    ASSERT_TRUE(plane.AllocatePixels());
    ASSERT_EQ(WriteFitsFile(path, plane), 0);
    CImagePlane read;
    ASSERT_TRUE(read.ReadImageFile(path));
    // Reading the file back must give the names, scale and pedestal as they were assigned,
    // including the dark name rejoined from its CONTINUE card and the pedestal as +100.
    const AppliedCalibration& back = read.Calibration;
    EXPECT_EQ(back.bias, "KX-1024_bias.fit");
    EXPECT_EQ(back.dark, longName + ".fit");
    EXPECT_EQ(back.flat, "KX-1024_flat.fit");
    EXPECT_DOUBLE_EQ(back.darkScale, 0.5);
    EXPECT_DOUBLE_EQ(back.pedestal, 100);
}

}  // namespace
