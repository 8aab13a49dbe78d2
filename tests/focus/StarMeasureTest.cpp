// Star detection and the sharpness measures on synthetic, pixel-integrated stars.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/PlaneFixtures.h"
#include "focus/StarMeasure.h"
#include "focus/SyntheticStars.h"

namespace {

using synthetic::Frame;
using synthetic::Profile;
using synthetic::Sky;

StarMeasurement Measure(const CImagePlane& plane, const ImageRect& region = {},
                        const StarMeasureSettings& settings = {}) {
    StarMeasurement result;
    EXPECT_TRUE(MeasureStars(plane, region, settings, result));
    return result;
}

// ---- Accuracy: the medians against the exact widths of the pixel-sampled star ----

struct AccuracyCase {
    std::string name;
    Profile star;
    double fwhmTolerance, hfrTolerance;  // relative
};

class StarAccuracy : public testing::TestWithParam<AccuracyCase> {};

TEST_P(StarAccuracy, MediansMatchThePixelSampledStar) {
    const AccuracyCase& c = GetParam();
    // Nine stars 128 pixels apart at random sub-pixel positions, peaks near 15000 electrons.
    Frame frame(512, 512);
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> jitter(-0.5, 0.5);
    const double peakShare = c.star.PixelFlux(0, 0, 0, 0);
    for (int row = 1; row <= 3; ++row)
        for (int column = 1; column <= 3; ++column)
            frame.AddStar(c.star, 128 * column + jitter(random), 128 * row + jitter(random),
                          15000 / peakShare);
    const auto plane = frame.Read(Sky{}, 99);

    const StarMeasurement result = Measure(*plane);
    const synthetic::Widths truth = synthetic::ReferenceWidths(c.star);
    EXPECT_EQ(result.StarCount, 9);
    EXPECT_NEAR(result.MedianFwhm, truth.fwhm, c.fwhmTolerance * truth.fwhm);
    EXPECT_NEAR(result.MedianHfr, truth.hfr, c.hfrTolerance * truth.hfr);
    // The pixel's own width matters only for small stars; the nominal width stays close.
    EXPECT_NEAR(truth.fwhm, c.star.Width(), 0.05 * c.star.Width());
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, StarAccuracy,
    testing::Values(AccuracyCase{"Gaussian1_2", Profile::MakeGaussian(1.2), 0.03, 0.05},
                    AccuracyCase{"Gaussian2", Profile::MakeGaussian(2.0), 0.03, 0.05},
                    AccuracyCase{"Gaussian3_5", Profile::MakeGaussian(3.5), 0.03, 0.05},
                    AccuracyCase{"Gaussian5", Profile::MakeGaussian(5.0), 0.03, 0.05},
                    AccuracyCase{"Gaussian8", Profile::MakeGaussian(8.0), 0.03, 0.05},
                    AccuracyCase{"Moffat2_5Narrow", Profile::MakeMoffat(3.0, 2.5), 0.05, 0.08},
                    AccuracyCase{"Moffat2_5Wide", Profile::MakeMoffat(7.0, 2.5), 0.05, 0.08},
                    AccuracyCase{"Moffat4Narrow", Profile::MakeMoffat(3.0, 4.0), 0.05, 0.08},
                    AccuracyCase{"Moffat4Wide", Profile::MakeMoffat(7.0, 4.0), 0.05, 0.08}),
    [](const testing::TestParamInfo<AccuracyCase>& info) { return info.param.name; });

}  // namespace
