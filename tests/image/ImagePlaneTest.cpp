// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/ImagePlane.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/SettingsStore.h"
#include "common/ScopedSettings.h"

namespace {

// Each test constructs its planes while settings_ is alive, since stored analysis settings are
// read when a plane is constructed.
class ImagePlaneTest : public ::testing::Test {
  protected:

    ScopedSettings settings_;
};

TEST_F(ImagePlaneTest, NewPlaneIsEmptyWithTheAnalysisDefaults) {
    CImagePlane plane;
    EXPECT_FALSE(plane.Pixels);
    EXPECT_FALSE(plane.Histogram);
    EXPECT_EQ(plane.Width, 0);
    EXPECT_EQ(plane.Height, 0);
    EXPECT_EQ(plane.CameraModel, "");
    EXPECT_EQ(plane.ImageType, "");
    EXPECT_EQ(plane.GpsOpenTime[0], '\0');
    EXPECT_DOUBLE_EQ(plane.LowCutoff, 0.05);
    EXPECT_DOUBLE_EQ(plane.HighCutoff, 0.001);
    EXPECT_DOUBLE_EQ(plane.DisplayPower, 0.07);
    // With no pixels, GetPixel gives 0 instead of reading a buffer.
    EXPECT_EQ(plane.GetPixel(0, 0), 0);
    EXPECT_FALSE(plane.Analyze({}));
}

TEST_F(ImagePlaneTest, StoredAnalysisSettingsAreRead) {
    // An unreadable number counts as 0.0, while "2.5x" takes its leading 2.5.
    WriteSettingString("Analysis", "LCutoff", "abc");
    WriteSettingDouble("Analysis", "UCutoff", 0.25);
    WriteSettingString("Analysis", "DisplayPower", "2.5x");
    CImagePlane plane;
    EXPECT_DOUBLE_EQ(plane.LowCutoff, 0.0);
    EXPECT_DOUBLE_EQ(plane.HighCutoff, 0.25);
    EXPECT_DOUBLE_EQ(plane.DisplayPower, 2.5);
}

TEST_F(ImagePlaneTest, GetPixelIsZeroOutsideTheImage) {
    CImagePlane plane;
    plane.Width = 3;
    plane.Height = 2;
    ASSERT_TRUE(plane.AllocatePixels());
    // Pixels are row-major, at index y × width + x: (2, 1) is index 5, which holds 105.
    for (int i = 0; i < 6; ++i) plane.Pixels[i] = static_cast<uint16_t>(100 + i);
    EXPECT_EQ(plane.GetPixel(2, 1), 105);
    EXPECT_EQ(plane.GetPixel(0, 1), 103);
    // Every out-of-range coordinate gives 0, including negative ones and a corner one past both
    // ends.
    for (auto [x, y] : {std::pair{3, 0}, {0, 2}, {-1, 0}, {0, -1}, {3, 2}})
        EXPECT_EQ(plane.GetPixel(x, y), 0) << x << "," << y;
}

TEST_F(ImagePlaneTest, AllocatePixelsGivesAZeroedBufferOfTheNewSize) {
    CImagePlane plane;
    plane.Width = 2;
    plane.Height = 2;
    ASSERT_TRUE(plane.AllocatePixels());
    plane.Pixels[3] = 7;
    plane.Width = 4;
    plane.Height = 3;
    // Reallocating zeroes all 12 pixels, so the 7 written at the smaller size does not carry over.
    ASSERT_TRUE(plane.AllocatePixels());
    for (int i = 0; i < 12; ++i) EXPECT_EQ(plane.Pixels[i], 0);
    // A negative width makes allocation fail and leaves Pixels empty.
    plane.Width = -4;
    EXPECT_FALSE(plane.AllocatePixels());
    EXPECT_FALSE(plane.Pixels);
}

TEST_F(ImagePlaneTest, ResetKeepsSettingsTextsAndStatistics) {
    CImagePlane plane;
    plane.Width = 4;
    plane.Height = 4;
    ASSERT_TRUE(plane.AllocatePixels());
    ASSERT_TRUE(plane.Analyze({0, 0, 4, 4}));
    plane.LowCutoff = 0.2;
    plane.HighCutoff = 0.3;
    plane.DisplayPower = 1.5;
    plane.CameraModel = "VX-16";
    plane.DisplayBlack = 10;
    plane.DisplayWhite = 20;
    plane.ExposureTime = 2.5;
    // Reset clears pixels, size, levels, exposure and statistics, but keeps the cutoffs, display
    // power and camera model.
    plane.Reset();
    EXPECT_FALSE(plane.Pixels);
    EXPECT_FALSE(plane.Histogram);
    EXPECT_EQ(plane.Width, 0);
    EXPECT_EQ(plane.DisplayBlack, 0);
    EXPECT_EQ(plane.DisplayWhite, 0);
    EXPECT_EQ(plane.ExposureTime, 0);
    EXPECT_DOUBLE_EQ(plane.LowCutoff, 0.2);
    EXPECT_DOUBLE_EQ(plane.HighCutoff, 0.3);
    EXPECT_DOUBLE_EQ(plane.DisplayPower, 1.5);
    EXPECT_EQ(plane.CameraModel, "VX-16");
    EXPECT_EQ(plane.Dimmest, 0);
    EXPECT_EQ(plane.Brightest, 0);
}

}  // namespace
