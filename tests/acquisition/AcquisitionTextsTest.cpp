// SPDX-License-Identifier: GPL-3.0-or-later
// The Qt-free pieces of the camera side: field checks, the frame hand-over, sequence names,
// temperature texts and the text dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "acquisition/Cooler.h"
#include "acquisition/FrameDump.h"
#include "acquisition/FrameHandover.h"
#include "acquisition/GrabParams.h"
#include "acquisition/SequenceName.h"
#include "base/DialogValidation.h"
#include "common/OperatorRecorder.h"
#include "common/PlaneFixtures.h"
#include "common/ScopedSettings.h"
#include "common/TempDir.h"
#include "image/ImagePlane.h"

namespace {

// Reads the whole file in binary mode, so each expected text is compared byte for byte with its
// newlines; a file that cannot be opened gives an empty string, and the comparison after it fails.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// --- Field checks ----------------------------------------------------------------------------

struct IntCheckCase {
    // The field text exactly as typed, spaces included; low and high bound the accepted integer,
    // and message is the refusal expected, or nullopt when the text is accepted.
    const char* text;
    int low, high;
    std::optional<std::string> message;
};

class IntFieldTest : public ::testing::TestWithParam<IntCheckCase> {};

TEST_P(IntFieldTest, GivesTheStandardMessage) {
    // Starts at -7 so a case that leaves the value unwritten still runs; only the returned message
    // is checked here.
    int value = -7;
    EXPECT_EQ(CheckIntField(GetParam().text, GetParam().low, GetParam().high, value),
              GetParam().message);
}

// Spaces around the digits are accepted and both bounds are inclusive (65536 passes for 1 to
// 65536, 0 fails for 1 to 255); a parsed value out of range gets the message naming the range,
// while empty, fractional or trailing-letter text gets the plain one, and so does a value too
// large to parse even though 0 to 16000000 is given.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntFieldTest,
    ::testing::Values(IntCheckCase{"255", 1, 255, std::nullopt},
                      IntCheckCase{" 12 ", 1, 255, std::nullopt},
                      IntCheckCase{"65536", 1, 65536, std::nullopt},
                      IntCheckCase{"8193", 1, 8192, "Enter an integer between 1 and 8192."},
                      IntCheckCase{"0", 1, 255, "Enter an integer between 1 and 255."},
                      IntCheckCase{"", 1, 255, "Enter an integer."},
                      IntCheckCase{"1.5", 1, 255, "Enter an integer."},
                      IntCheckCase{"12abc", 1, 255, "Enter an integer."},
                      IntCheckCase{"99999999999", 0, 16000000, "Enter an integer."}));

TEST(NumberFieldTest, RangeAndParseMessages) {
    double value = 0;
    // 60 lies outside -55 to 55, so the message names both bounds.
    EXPECT_EQ(CheckNumberField("60", -55, 55, value), "Enter a number between -55 and 55.");
    EXPECT_EQ(value, 60) << "an out-of-range value still parses, so it can be stored";
    EXPECT_EQ(CheckNumberField("-55", -55, 55, value), std::nullopt);
    // The lower bound is inclusive and a small fraction keeps its full value, as the next check
    // shows.
    EXPECT_EQ(CheckNumberField("0.0005", 0, 16777216, value), std::nullopt);
    EXPECT_EQ(value, 0.0005);
    value = 3;
    EXPECT_EQ(CheckNumberField("abc", -55, 55, value), "Enter a number.");
    EXPECT_EQ(value, 3) << "text that is no number leaves the value alone";
    // Text that the C library's number parser reads as NaN is still refused as no number.
    EXPECT_EQ(CheckNumberField("nan", 0, 1, value), "Enter a number.");
    // Bounds are printed in full, not in exponent notation.
    EXPECT_EQ(NumberRangeMessage(0, 16777216), "Enter a number between 0 and 16777216.");
}

// --- Frame hand-over -------------------------------------------------------------------------

// Every value the block carries into the plane, with its name and unit on each side.
TEST(FrameHandoverTest, CarriesEveryValueOfTheBlock) {
    GrabParams block;
    const std::vector<std::uint16_t> pixels = {1, 2, 3, 65535, 0, 7};
    PixelBuffer<std::uint16_t> filled = AllocatePixelBuffer<std::uint16_t>(pixels.size());
    std::copy(pixels.begin(), pixels.end(), filled.get());
    // block.buffer and filled name the same memory: the hand-over takes ownership through filled,
    // not through the block's raw pointer.
    block.buffer = filled.get();
    block.width = 3;
    block.height = 2;
    block.offsetX = 48;
    block.offsetY = 20;
    block.binX = 2;
    block.binY = 3;
    // 1999 ms arrives as 1.999 s in ExposureTime.
    block.exposureMs = 1999;
    block.startTime = 1266264309;
    block.sensorTemp = -20.04;
    block.baseTemp = 18.96;
    // The block's text fields are fixed character arrays, filled through CopyGrabText.
    CopyGrabText(block.model, "KX-4096");
    CopyGrabText(block.modeName, "Low Noise");
    CopyGrabText(block.serial, "SN-0042");
    CopyGrabText(block.frameTypeName, "Dark Frame");
    block.gpsStatus = 1;
    CopyGrabText(block.gpsOpenTime, "2010-02-15T20:05:09.12500");
    CopyGrabText(block.gpsCloseTime, "2010-02-15T20:05:11.12525");

    CImagePlane plane;
    ASSERT_TRUE(HandOverFrame(block, filled, plane));
    EXPECT_EQ(plane.Width, 3);
    EXPECT_EQ(plane.Height, 2);
    EXPECT_EQ(plane.OriginX, 48);
    EXPECT_EQ(plane.OriginY, 20);
    EXPECT_EQ(plane.BinX, 2);
    EXPECT_EQ(plane.BinY, 3);
    EXPECT_DOUBLE_EQ(plane.ExposureTime, 1.999);
    EXPECT_EQ(plane.ObservationTime, 1266264309);
    EXPECT_EQ(plane.CcdTemperature, -20.04);
    EXPECT_EQ(plane.HeatsinkTemperature, 18.96);
    EXPECT_EQ(plane.CameraModel, "KX-4096");
    EXPECT_EQ(plane.CameraMode, "Low Noise");
    EXPECT_EQ(plane.CameraSerial, "SN-0042");
    EXPECT_EQ(plane.ImageType, "Dark Frame");
    EXPECT_EQ(plane.GpsStatus, 1);
    // The plane keeps the GPS times as character arrays, hence the C-string comparison.
    EXPECT_STREQ(plane.GpsOpenTime, "2010-02-15T20:05:09.12500");
    EXPECT_STREQ(plane.GpsCloseTime, "2010-02-15T20:05:11.12525");
    ASSERT_TRUE(plane.Pixels);
    // The extremes 0 and 65535 arrive unchanged with the rest.
    EXPECT_EQ(std::vector<std::uint16_t>(plane.Pixels.get(), plane.Pixels.get() + 6), pixels);
}

// The worker's buffer and the plane's change places: a run of frames of one size allocates
// nothing, and neither side ever holds the other's buffer.
TEST(FrameHandoverTest, BuffersChangePlacesWhileTheSizeStays) {
    GrabParams block;
    block.width = 4;
    block.height = 2;
    CImagePlane plane;
    plane.Width = 4;
    plane.Height = 2;
    // The plane already holds an 8-pixel buffer of the same 4 x 2 size.
    ASSERT_TRUE(plane.AllocatePixels());  // the grab window's frame before
    PixelBuffer<std::uint16_t> filled = AllocatePixelBuffer<std::uint16_t>(8);
    const std::uint16_t* const first = filled.get();
    std::set<const std::uint16_t*> seen{first};
    // Four frames of one size, each writing its own number into every pixel so the plane's content
    // shows which frame it holds.
    for (std::uint16_t frame = 1; frame <= 4; ++frame) {
        std::fill_n(filled.get(), 8, frame);
        block.buffer = filled.get();
        // Each hand-over swaps buffers: filled comes back holding the plane's previous buffer,
        // ready for the next frame.
        ASSERT_TRUE(HandOverFrame(block, filled, plane));
        ASSERT_TRUE(filled);
        EXPECT_NE(filled.get(), plane.Pixels.get());
        EXPECT_EQ(plane.Pixels[7], frame) << "the plane holds the frame just read";
        seen.insert(filled.get());
        seen.insert(plane.Pixels.get());
    }
    EXPECT_EQ(seen.size(), 2u) << "two buffers, used in turn";

    // After a frame of another size the worker allocates its next buffer itself: 32 MiB zeroed
    // on the user-interface thread were a stall at every first frame.
    block.width = 2;
    block.height = 3;
    PixelBuffer<std::uint16_t> other = AllocatePixelBuffer<std::uint16_t>(6);
    block.buffer = other.get();
    other[5] = 9;
    ASSERT_TRUE(HandOverFrame(block, other, plane));
    // With a size change the plane keeps other's buffer and other is left empty, so the next
    // buffer is the worker's to allocate.
    EXPECT_FALSE(other);
    // 6 is 2 x 3.
    EXPECT_EQ(plane.PixelCount(), 6u);
    EXPECT_EQ(plane.Pixels[5], 9);
}

TEST(FrameHandoverTest, UnallocatableFrameResetsThePlaneAndTellsTheOperator) {
    // Captures the messages shown to the operator, for the check at the end.
    OperatorRecorder recorder;
    GrabParams block;
    PixelBuffer<std::uint16_t> filled = AllocatePixelBuffer<std::uint16_t>(1);
    block.buffer = filled.get();
    block.width = -4;  // no plane can hold a negative size
    block.height = 2;
    // The plane starts with a one-row, two-pixel image, so its reset is visible.
    auto plane = MakePlane({{5, 6}});
    // A failed hand-over returns false, leaves the plane with no pixels and width 0, and shows
    // exactly one message.
    ASSERT_FALSE(HandOverFrame(block, filled, *plane));
    EXPECT_FALSE(plane->Pixels);
    EXPECT_EQ(plane->Width, 0);
    EXPECT_EQ(recorder.MessageTexts(),
              std::vector<std::string>{"Could not allocate memory for data buffer."});
}

// --- Sequence names --------------------------------------------------------------------------

class SequenceNameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Keeps the caller's TZ so TearDown can put it back; a missing TZ is remembered as nullopt
        // and unset again.
        const char* tz = std::getenv("TZ");
        savedTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "CET-1", 1);  // local time one hour ahead of UTC, no daylight saving
        // The C library rereads TZ only in tzset; without it local time could still follow the
        // previous zone.
        tzset();
        CopyGrabText(block_.seqPath, "/data/");
        CopyGrabText(block_.seqPrefix, "M31");
        // With this start the names below end in S5; only the number switch decides whether it
        // appears.
        block_.seqStart = 5;
        block_.startTime = 1266264309;  // 2010-02-15 20:05:09 UTC, 21:05:09 local
    }
    void TearDown() override {
        // Restores or removes TZ, then tzset again, so later tests see the original zone.
        if (savedTz_)
            setenv("TZ", savedTz_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    GrabParams block_;
    std::optional<std::string> savedTz_;
};

TEST_F(SequenceNameTest, AllSwitchesLocalTimeWithoutGps) {
    block_.appendDate = block_.appendTime = block_.appendSeq = 1;
    // Prefix, then D and the local date, T and the local time (21:05:09 here because of the TZ
    // above), S and the number, then .FIT.
    EXPECT_EQ(BuildSequenceFileName(block_), "/data/M31D20100215T210509S5.FIT");
}

TEST_F(SequenceNameTest, TheFilterFollowsThePrefixAsAFileNameCanHoldIt) {
    struct Case {
        const char* filter;
        int append;
        const char* expected;
    };
    // F and the filter go between prefix and date; spaces, slashes, colons, stars and question
    // marks become underscores; an empty filter or appendFilter 0 leaves no F part. No T part, as
    // appendTime is off.
    const Case cases[] = {
        {"Ha", 1, "/data/M31FHaD20100215S5.FIT"},
        {"O III 3nm/2", 1, "/data/M31FO_III_3nm_2D20100215S5.FIT"},
        {"R:G*B?", 1, "/data/M31FR_G_B_D20100215S5.FIT"},
        {"", 1, "/data/M31D20100215S5.FIT"},  // no wheel
        {"Ha", 0, "/data/M31D20100215S5.FIT"},
    };
    block_.appendDate = block_.appendSeq = 1;
    for (const Case& c : cases) {
        CopyGrabText(block_.filterName, c.filter);
        block_.appendFilter = c.append;
        EXPECT_EQ(BuildSequenceFileName(block_), c.expected) << c.filter;
    }
}

TEST_F(SequenceNameTest, GpsOpenTimeGivesUtcDateAndTime) {
    block_.appendDate = block_.appendTime = block_.appendSeq = 1;
    CopyGrabText(block_.gpsOpenTime, "2010-02-15T20:05:09.12500");
    // With a GPS open time the date and time come from it, in UTC (200509, not the local 210509),
    // and its fraction of a second is dropped.
    EXPECT_EQ(BuildSequenceFileName(block_), "/data/M31D20100215T200509S5.FIT");
}

TEST_F(SequenceNameTest, OnlySequenceNumberCountsFromTheStart) {
    block_.appendSeq = 1;
    block_.seqStart = 0;
    // With seqStart 0, counters 0, 1 and 2 give S0, S1 and S2.
    for (int counter : {0, 1, 2}) {
        block_.seqCounter = counter;
        EXPECT_EQ(BuildSequenceFileName(block_), "/data/M31S" + std::to_string(counter) + ".FIT");
    }
}

TEST_F(SequenceNameTest, TrailingSeparatorsBecomeOne) {
    // With no switch set the name is folder, prefix and .FIT; none, one or three trailing slashes
    // all give exactly one separator.
    for (const char* folder : {"/data", "/data/", "/data///"}) {
        CopyGrabText(block_.seqPath, folder);
        EXPECT_EQ(BuildSequenceFileName(block_), "/data/M31.FIT") << folder;
    }
}

// --- Cooler texts ----------------------------------------------------------------------------

struct TemperatureCase {
    // Sensor and base temperatures, whether the cooler's duty was read, that duty in percent, and
    // the expected text.
    double sensor, base;
    bool dutyRead;
    double duty;
    const char* text;
};

class TemperatureTextTest : public ::testing::TestWithParam<TemperatureCase> {};

TEST_P(TemperatureTextTest, Pane4Text) {
    const TemperatureCase& c = GetParam();
    EXPECT_EQ(FormatTemperatureText(c.sensor, c.base, c.dutyRead, c.duty), c.text);
}

// Temperatures are rounded to one decimal while the duty is cut, 57.9 giving 57%; base readings of
// -100 and -200 drop the base and show only CCD; without a duty reading both temperatures are
// labelled and no percentage is shown.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemperatureTextTest,
    ::testing::Values(TemperatureCase{-20.04, 18.96, true, 57.9, "C/B: -20.0 / 19.0 (57%)"},
                      TemperatureCase{-20.04, -200.0, true, 57.9, "CCD: -20.0 (57%)"},
                      TemperatureCase{-20.04, -100.0, true, 57.9, "CCD: -20.0 (57%)"},
                      TemperatureCase{-20.04, 18.96, false, 0, "CCD: -20.0 BASE: 19.0"}));

TEST(SetPointTest, OnlyExactly255LeavesTheCoolerAlone) {
    // With empty settings the stored set-point is 255.
    ScopedSettings settings;
    EXPECT_EQ(StoredSetPointForConnection(), 255.0);
    // Only exactly 255 means the cooler is left alone; values a hair either side of it are
    // applied.
    EXPECT_FALSE(SetPointIsApplied(255.0));
    EXPECT_TRUE(SetPointIsApplied(254.9));
    EXPECT_TRUE(SetPointIsApplied(255.0001));
}

// --- Text dumps ------------------------------------------------------------------------------

TEST(ExtractFrameTest, TwoByTwoImageWithAndWithoutHistogram) {
    TempDir dir;
    auto plane = MakePlane({{1, 2}, {3, 4}});
    // The dump has one line per row, each value followed by a space; the second file holds 2 and
    // 3, the means down each column, (1 + 3) / 2 and (2 + 4) / 2, to six decimals.
    ExtractFrame(*plane, dir.Path());
    EXPECT_EQ(ReadFile(dir.Path() / "frame_dump.txt"), "1 2 \n3 4 \n");
    EXPECT_EQ(ReadFile(dir.Path() / "rowmean.txt"), "2.000000 3.000000 \n");
    // Without a histogram no histogram file is written.
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "histogram.txt"));

    plane->Histogram = std::make_unique<uint32_t[]>(CImagePlane::HistogramSize);
    plane->Histogram[1] = 1;
    plane->Histogram[4] = 3;
    // A longer stale file shows that the dump replaces the file whole rather than writing over its
    // start.
    std::ofstream(dir.Path() / "frame_dump.txt") << "older and longer content\n";
    ExtractFrame(*plane, dir.Path());
    EXPECT_EQ(ReadFile(dir.Path() / "frame_dump.txt"), "1 2 \n3 4 \n") << "replaced";
    const std::string histogram = ReadFile(dir.Path() / "histogram.txt");
    // One line per bin, HistogramSize lines in all; the first five, 0 1 0 0 3, are bins 0 to 4
    // with bins 1 and 4 set above.
    EXPECT_EQ(std::count(histogram.begin(), histogram.end(), '\n'), CImagePlane::HistogramSize);
    EXPECT_EQ(histogram.substr(0, 10), "0\n1\n0\n0\n3\n");
}

}  // namespace
