// SPDX-License-Identifier: GPL-3.0-or-later
// The automatic stretch: its curve, the black point and balance taken from a sky's median and
// noise, and a bitmap drawn through it.
#include "image/DisplayStretch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "common/OperatorRecorder.h"
#include "common/PlaneFixtures.h"
#include "common/ScopedSettings.h"
#include "image/DisplayBitmap.h"

namespace {

TEST(DisplayStretchTest, CurvePassesThroughItsThreePoints) {
    for (const double m : {0.01, 0.25, 0.5, 0.9}) {
        EXPECT_EQ(MidtonesTransfer(m, 0), 0) << m;
        EXPECT_DOUBLE_EQ(MidtonesTransfer(m, m), 0.5) << m;
        EXPECT_EQ(MidtonesTransfer(m, 1), 1) << m;
        EXPECT_LT(MidtonesTransfer(m, 0.3), MidtonesTransfer(m, 0.31)) << m;
    }
    EXPECT_DOUBLE_EQ(MidtonesTransfer(0.5, 0.3), 0.3);  // the straight line
}

// A sky of Gaussian noise around 1000 with sigma 10, counted into a histogram, and a few
// bright pixels that must not move the black point.
std::unique_ptr<uint32_t[]> SkyHistogram() {
    auto histogram = std::make_unique<uint32_t[]>(65536);
    std::fill_n(histogram.get(), 65536, 0u);
    for (int v = 900; v <= 1100; ++v)
        histogram[v] =
            static_cast<uint32_t>(std::lround(1e5 * std::exp(-(v - 1000.0) * (v - 1000.0) / 200)));
    histogram[30000] = 500;
    histogram[65535] = 50;
    return histogram;
}

TEST(DisplayStretchTest, SkyLandsAQuarterUpWithTheBlackPointBelowItsNoise) {
    const std::unique_ptr<uint32_t[]> histogram = SkyHistogram();
    AutoStretch stretch;
    ASSERT_TRUE(ComputeAutoStretch(histogram.get(), stretch));
    // Median 1000, noise 10 (from the median deviation): black at 2.8 noise widths below.
    EXPECT_NEAR(stretch.shadows * 65535, 972, 2);
    EXPECT_EQ(stretch.highlights, 1);
    uint8_t lut[65536];
    BuildStretchLut(stretch, lut);
    EXPECT_NEAR(lut[1000], 64, 1);
    EXPECT_EQ(lut[960], 0);
    EXPECT_GT(lut[1030], lut[1000] + 30);  // three noise widths up is well lit
    EXPECT_EQ(lut[65535], 255);
    EXPECT_TRUE(std::is_sorted(lut, lut + 65536));
}

TEST(DisplayStretchTest, EmptyHistogramGivesNoStretch) {
    auto histogram = std::make_unique<uint32_t[]>(65536);
    std::fill_n(histogram.get(), 65536, 0u);
    AutoStretch stretch;
    stretch.shadows = 0.3;
    EXPECT_FALSE(ComputeAutoStretch(histogram.get(), stretch));
    EXPECT_EQ(stretch.shadows, 0.3);
}

// Stretched where the plane has been analysed, linear between its levels where not.
TEST(DisplayStretchTest, BitmapIsDrawnThroughTheStretchOnlyAfterAnAnalysis) {
    ScopedSettings settings;
    OperatorRecorder recorder;
    auto plane = MakePlane(8, 8, [](int x, int y) { return 1000 + (x + 8 * y) % 7 - 3; });
    plane->DisplayBlack = 0;
    plane->DisplayWhite = 65535;
    DisplayBitmap bitmap;
    ASSERT_NE(BuildDisplayBitmap(bitmap, plane.get(), true), DisplayBuildResult::Failed);
    EXPECT_EQ(bitmap.bits[0], 3);  // 997 .. 1003 of 65535: linear

    ASSERT_TRUE(plane->Analyze(ImageRect{}));
    ASSERT_EQ(BuildDisplayBitmap(bitmap, plane.get(), true), DisplayBuildResult::Built);
    AutoStretch stretch;
    ComputeAutoStretch(plane->Histogram.get(), stretch);
    uint8_t lut[65536];
    BuildStretchLut(stretch, lut);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t* bgr = bitmap.bits.get() + y * bitmap.Stride() + 4 * x;
            const uint8_t grey = lut[plane->GetPixel(x, y)];
            EXPECT_EQ(bgr[0], grey);
            EXPECT_EQ(bgr[2], grey);
        }
    EXPECT_GT(lut[1003], lut[997] + 20);  // two noise widths apart: clearly different greys
}

}  // namespace
