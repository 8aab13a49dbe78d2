// SPDX-License-Identifier: GPL-3.0-or-later
// Star detection and the sharpness measures on synthetic, pixel-integrated stars.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/PlaneFixtures.h"
#include "focus/StarMeasure.h"
#include "focus/SyntheticStars.h"

// Rejection counts in failure messages; found by argument-dependent lookup, so not in the
// anonymous namespace.
void PrintTo(const StarRejections& r, std::ostream* os) {
    *os << "{small " << r.Small << ", spike " << r.Spike << ", edge " << r.Edge << ", saturated "
        << r.Saturated << ", blended " << r.Blended << ", unmeasurable " << r.Unmeasurable << "}";
}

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

void PrintTo(const AccuracyCase& c, std::ostream* os) {
    *os << c.name;
}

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

namespace {

// ---- Detection: what counts as a star ----

const Profile kTypical = Profile::MakeGaussian(1.8);

double FluxForPeak(const Profile& star, double peak) {
    return peak / star.PixelFlux(0, 0, 0, 0);
}

// A 36-star grid (every 60 pixels from 40) of varied width and brightness, all well above the
// noise, at sub-pixel positions.
struct StarGrid {
    std::unique_ptr<CImagePlane> plane;
    std::vector<std::pair<double, double>> placed;
};

// slope: sky electrons added per column, left to right.
StarGrid MakeStarGrid(double slope = 0) {
    Frame frame(380, 380);
    for (int y = 0; y < 380; ++y)
        for (int x = 0; x < 380; ++x) frame.AddToPixel(x, y, slope * x);
    StarGrid grid;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-0.5, 0.5), sigma(1.3, 2.6), peak(600, 20000);
    for (int row = 0; row < 6; ++row)
        for (int column = 0; column < 6; ++column) {
            const double x = 40 + 60 * column + jitter(random), y = 40 + 60 * row + jitter(random);
            const Profile star = Profile::MakeGaussian(sigma(random));
            frame.AddStar(star, x, y, FluxForPeak(star, peak(random)));
            grid.placed.emplace_back(x, y);
        }
    grid.plane = frame.Read(Sky{}, 5);
    return grid;
}

TEST(StarDetection, FindsEverySeparatedStarAndNothingElse) {
    const StarGrid grid = MakeStarGrid();
    const StarMeasurement result = Measure(*grid.plane);
    ASSERT_EQ(result.StarCount, 36);
    EXPECT_EQ(result.Rejected, StarRejections{});
    for (const auto& [x, y] : grid.placed) {
        const auto match = std::find_if(result.Stars.begin(), result.Stars.end(), [&](auto& s) {
            return std::hypot(s.X - x, s.Y - y) < 0.25;
        });
        EXPECT_NE(match, result.Stars.end()) << "no star measured at " << x << ", " << y;
    }
    for (size_t i = 1; i < result.Stars.size(); ++i)
        EXPECT_GE(result.Stars[i - 1].Flux, result.Stars[i].Flux);
    EXPECT_NEAR(result.Background, 700, 2);
    EXPECT_NEAR(result.Noise, std::sqrt(200.0 + 64.0), 1.5);

    // Sky alone: no star is invented.
    const auto sky = Frame(380, 380).Read(Sky{}, 6);
    EXPECT_EQ(Measure(*sky).StarCount, 0);
}

// Sky that brightens by 6000 electrons across the frame (many sigma per tile): levels between
// tiles follow it, so no sky is taken for stars and no star is lost.
TEST(StarDetection, FollowsASteepSkyGradient) {
    const StarGrid grid = MakeStarGrid(16);
    const StarMeasurement result = Measure(*grid.plane);
    EXPECT_EQ(result.StarCount, 36);
    EXPECT_EQ(result.Rejected, StarRejections{});
    EXPECT_NEAR(result.MedianFwhm, 2.3548 * 1.95, 0.15 * 2.3548 * 1.95);
}

struct RegionCase {
    std::string name;
    ImageRect region;
    int stars, edge;
};

void PrintTo(const RegionCase& c, std::ostream* os) {
    *os << c.name;
}

class StarRegion : public testing::TestWithParam<RegionCase> {};

// Region borders lie 30 pixels from the grid's stars, or run through a column of them.
TEST_P(StarRegion, MeasuresOnlyInsideTheRegion) {
    static const StarGrid grid = MakeStarGrid();
    const RegionCase& c = GetParam();
    const StarMeasurement result = Measure(*grid.plane, c.region);
    EXPECT_EQ(result.StarCount, c.stars);
    EXPECT_EQ(result.Rejected.Edge, c.edge);
    if (c.region.IsEmpty()) return;
    for (const MeasuredStar& s : result.Stars) {
        EXPECT_GE(s.X, std::min(c.region.left, c.region.right));
        EXPECT_LT(s.Y, std::max(c.region.top, c.region.bottom));
    }
}

INSTANTIATE_TEST_SUITE_P(Regions, StarRegion,
                         testing::Values(RegionCase{"Inner", {130, 130, 250, 250}, 4, 0},
                                         RegionCase{"Swapped", {250, 250, 130, 130}, 4, 0},
                                         RegionCase{"BeyondTheImage", {250, -50, 900, 130}, 4, 0},
                                         RegionCase{"ThroughAColumn", {100, 130, 250, 250}, 4, 2},
                                         RegionCase{"Empty", {5, 5, 5, 90}, 36, 0}),
                         [](const testing::TestParamInfo<RegionCase>& info) {
                             return info.param.name;
                         });

// A frame that lies inside a wider buffer (a view of part of a row) is read by its stride.
TEST(StarDetection, ReadsAViewByItsStride) {
    const StarGrid grid = MakeStarGrid();
    const int width = grid.plane->Width, height = grid.plane->Height, stride = width + 9;
    std::vector<uint16_t> wide(static_cast<size_t>(stride) * height, 65535);
    for (int y = 0; y < height; ++y)
        std::copy_n(grid.plane->Pixels.get() + static_cast<size_t>(y) * width, width,
                    wide.begin() + static_cast<size_t>(y) * stride);
    StarMeasurement viaView, viaPlane;
    ASSERT_TRUE(MeasureStars(PixelView{wide.data(), width, height, static_cast<size_t>(stride)}, {},
                             {}, viaView));
    ASSERT_TRUE(MeasureStars(*grid.plane, {}, {}, viaPlane));
    EXPECT_EQ(viaView.StarCount, viaPlane.StarCount);
    EXPECT_EQ(viaView.BrightestPeak, viaPlane.BrightestPeak);
    EXPECT_DOUBLE_EQ(viaView.MedianHfr, viaPlane.MedianHfr);
}

// Callers measure on worker threads over a frame that others read at the same time.
TEST(StarDetection, MeasuresOnSeveralThreadsAtOnce) {
    const StarGrid grid = MakeStarGrid();
    const StarMeasurement alone = Measure(*grid.plane);
    std::vector<StarMeasurement> results(4);
    std::vector<std::thread> threads;
    for (StarMeasurement& r : results)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) MeasureStars(*grid.plane, {}, {}, r);
        });
    for (std::thread& t : threads) t.join();
    for (const StarMeasurement& r : results) {
        EXPECT_EQ(r.StarCount, alone.StarCount);
        EXPECT_DOUBLE_EQ(r.MedianHfr, alone.MedianHfr);
        EXPECT_DOUBLE_EQ(r.MedianFwhm, alone.MedianFwhm);
    }
}

TEST(StarDetection, RefusesPlanesWithoutRoomForAStar) {
    StarMeasurement result;
    result.StarCount = 3;
    EXPECT_FALSE(MeasureStars(CImagePlane{}, {}, {}, result));
    EXPECT_EQ(result.StarCount, 0);
    const auto plane = MakePlane(40, 40, [](int, int) { return 100; });
    EXPECT_FALSE(MeasureStars(*plane, {10, 10, 12, 30}, {}, result));
    EXPECT_FALSE(MeasureStars(*plane, {50, 50, 60, 60}, {}, result));  // wholly outside
}

// ---- Rejections: one reference star is always measured; the case adds its feature ----

struct RejectionCase {
    std::string name;
    std::function<void(Frame&)> add;
    uint16_t clip;  // the camera's largest value, also the saturation level given
    StarRejections rejected;
    uint16_t brightestPeak;  // 0: not checked
};

void PrintTo(const RejectionCase& c, std::ostream* os) {
    *os << c.name;
}

class StarRejection : public testing::TestWithParam<RejectionCase> {};

TEST_P(StarRejection, KeepsOnlyTheReferenceStar) {
    const RejectionCase& c = GetParam();
    Frame frame(160, 160);
    frame.AddStar(kTypical, 50.3, 50.6, FluxForPeak(kTypical, 3000));
    c.add(frame);
    Sky sky;
    sky.clip = c.clip;
    StarMeasureSettings settings;
    settings.SaturationLevel = c.clip;
    const StarMeasurement result = Measure(*frame.Read(sky, 11), {}, settings);
    ASSERT_EQ(result.StarCount, 1);
    EXPECT_NEAR(result.Stars[0].X, 50.3, 0.2);
    EXPECT_NEAR(result.Stars[0].Y, 50.6, 0.2);
    // The flux disc's every row counted whole: a pixel lost per row would cost a sky level each.
    EXPECT_NEAR(result.Stars[0].Flux, FluxForPeak(kTypical, 3000),
                0.03 * FluxForPeak(kTypical, 3000));
    EXPECT_NEAR(result.MedianFwhm, 2.3548 * 1.8, 0.1 * 2.3548 * 1.8);
    EXPECT_EQ(result.Rejected, c.rejected);
    if (c.brightestPeak) {
        EXPECT_EQ(result.BrightestPeak, c.brightestPeak);
    }
}

StarRejections Only(int StarRejections::*field, int count) {
    StarRejections r;
    r.*field = count;
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StarRejection,
    testing::Values(
        RejectionCase{"HotPixels",
                      [](Frame& f) {
                          for (int i = 0; i < 4; ++i)
                              f.AddToPixel(100 + 10 * i, 20 + 30 * i, 20000);
                          f.AddToPixel(20, 120, 9000);  // a short cosmic-ray hit: two pixels
                          f.AddToPixel(21, 120, 7000);
                      },
                      65535, Only(&StarRejections::Small, 5), 0},
        RejectionCase{"CosmicRayTrack",
                      [](Frame& f) {
                          for (int i = 0; i < 8; ++i) f.AddToPixel(100 + i, 30 + i, 6000);
                      },
                      65535, Only(&StarRejections::Spike, 1), 0},
        RejectionCase{
            "SaturatedStar",
            [](Frame& f) { f.AddStar(kTypical, 110.5, 110.2, FluxForPeak(kTypical, 200000)); },
            65535, Only(&StarRejections::Saturated, 1), 65535},
        RejectionCase{
            "ClippedAtTheCamerasLevel",
            [](Frame& f) { f.AddStar(kTypical, 110.5, 110.2, FluxForPeak(kTypical, 9000)); }, 4095,
            Only(&StarRejections::Saturated, 1), 4095},
        RejectionCase{
            "StarAtTheEdge",
            [](Frame& f) { f.AddStar(kTypical, 1.4, 100.2, FluxForPeak(kTypical, 5000)); }, 65535,
            Only(&StarRejections::Edge, 1), 0},
        RejectionCase{"TouchingStars",
                      [](Frame& f) {
                          f.AddStar(kTypical, 110.2, 110.4, FluxForPeak(kTypical, 5000));
                          f.AddStar(kTypical, 116.1, 112.0, FluxForPeak(kTypical, 3000));
                      },
                      65535, Only(&StarRejections::Blended, 2), 0}),
    [](const testing::TestParamInfo<RejectionCase>& info) { return info.param.name; });

// Every clipped pixel is reported, on runs short and long and up to the frame's right edge.
TEST(StarDetection, CountsEveryClippedPixel) {
    struct Case {
        const char* name;
        Profile star;
        double x, peak;
        uint16_t clip;
    };
    const Case cases[] = {
        {"small star", kTypical, 80.4, 9000, 4095},
        {"wide star, runs longer than sixteen", Profile::MakeGaussian(6), 80.4, 400000, 65535},
        {"at the right edge", kTypical, 157.6, 20000, 4095},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame(160, 160);
        frame.AddStar(c.star, c.x, 80.7, FluxForPeak(c.star, c.peak));
        Sky sky;
        sky.clip = c.clip;
        StarMeasureSettings settings;
        settings.SaturationLevel = c.clip;
        const auto plane = frame.Read(sky, 5);
        const auto clipped =
            std::count_if(plane->Pixels.get(), plane->Pixels.get() + plane->PixelCount(),
                          [&](uint16_t v) { return v >= c.clip; });
        ASSERT_GT(clipped, 4);
        EXPECT_EQ(Measure(*plane, {}, settings).ClippedPixels, clipped);
    }
}

}  // namespace

namespace {

// ---- Real skies: gradients to the frame's edges, hot pixels and neighbours near stars,
// crowded fields ----

struct Placement {
    double x, y;
};

struct RealSkyCase {
    std::string name;
    int side;
    double gradientX, gradientY;  // sky electrons (= ADU) per column and per row
    Profile star;
    // Adds the case's stars and hot pixels; returns where stars were placed.
    std::function<std::vector<Placement>(synthetic::Scene&, const Profile&)> place;
    double hfrTolerance, fwhmTolerance;  // of the medians, relative
    // Whether every placed star must be found, and also have its own half-flux radius within
    // the tolerance (faint stars on a bright sky may not: noise).
    enum { Medians, EachFound, EachMeasured } perStar;
    double countTolerance;  // relative; 0: every placed star and nothing else
};

void PrintTo(const RealSkyCase& c, std::ostream* os) {
    *os << c.name;
}

class RealSky : public testing::TestWithParam<RealSkyCase> {};

TEST_P(RealSky, FindsAndMeasuresTheStarsPlaced) {
    const RealSkyCase& c = GetParam();
    synthetic::Scene scene(c.side, c.side, c.gradientX, c.gradientY);
    const std::vector<Placement> placed = c.place(scene, c.star);
    const StarMeasurement result = Measure(*scene.Read(Sky{}, 21));
    if (placed.empty()) {
        EXPECT_EQ(result.StarCount, 0)
            << "first invented star at " << result.Stars[0].X << ", " << result.Stars[0].Y;
        return;
    }
    const auto count = static_cast<double>(placed.size());
    EXPECT_NEAR(result.StarCount, count, c.countTolerance * count)
        << testing::PrintToString(result.Rejected);
    const synthetic::Widths truth = synthetic::ReferenceWidths(c.star);
    EXPECT_NEAR(result.MedianHfr, truth.hfr, c.hfrTolerance * truth.hfr);
    EXPECT_NEAR(result.MedianFwhm, truth.fwhm, c.fwhmTolerance * truth.fwhm);
    if (c.perStar == RealSkyCase::Medians) return;
    int missing = 0, off = 0;
    for (const Placement& p : placed) {
        const auto match = std::find_if(result.Stars.begin(), result.Stars.end(), [&](auto& s) {
            return std::hypot(s.X - p.x, s.Y - p.y) < 0.5;
        });
        if (match == result.Stars.end()) {
            ++missing;
            ADD_FAILURE() << "no star measured at " << p.x << ", " << p.y;
        } else if (c.perStar == RealSkyCase::EachMeasured &&
                   std::fabs(match->Hfr - truth.hfr) > c.hfrTolerance * truth.hfr) {
            ++off;
            ADD_FAILURE() << "HFR " << match->Hfr << " instead of " << truth.hfr << " at " << p.x
                          << ", " << p.y;
        }
    }
    EXPECT_EQ(missing + off, 0);
}

// Stars every `step` pixels from `margin`, at sub-pixel positions, peaks spread evenly.
std::vector<Placement> Grid(synthetic::Scene& scene, const Profile& star, int side, int margin,
                            double step, double lowPeak, double highPeak, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> jitter(-0.5, 0.5), peak(lowPeak, highPeak);
    std::vector<Placement> placed;
    for (double y = margin; y <= side - margin; y += step)
        for (double x = margin; x <= side - margin; x += step) {
            const Placement p{x + jitter(random), y + jitter(random)};
            scene.AddStar(star, p.x, p.y, FluxForPeak(star, peak(random)));
            placed.push_back(p);
        }
    return placed;
}

// Around each of a grid of stars, one object 8 to 16 pixels away in a direction of its own:
// a hot pixel, or a star of the given brightness relative to the first.
std::vector<Placement> WithCompanions(synthetic::Scene& scene, const Profile& star,
                                      double companion) {
    std::vector<Placement> placed;
    int i = 0;
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column, ++i) {
            const Placement p{60.3 + 120 * column, 60.6 + 120 * row};
            scene.AddStar(star, p.x, p.y, FluxForPeak(star, 3000));
            placed.push_back(p);
            const double distance = 8 + 8.0 * i / 15, angle = 0.7 * i;
            const double x = p.x + distance * std::cos(angle), y = p.y + distance * std::sin(angle);
            if (companion == 0) {
                scene.AddToPixel(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                                 20000);
            } else {
                scene.AddStar(star, x, y, FluxForPeak(star, 3000 * companion));
                placed.push_back({x, y});
            }
        }
    return placed;
}

const Profile kSigma2 = Profile::MakeGaussian(2.0);
const Profile kCrowded = Profile::MakeGaussian(1.8);

INSTANTIATE_TEST_SUITE_P(
    Cases, RealSky,
    testing::Values(
        RealSkyCase{"EmptySkyGradient1024", 1024, 2.0, 0.0, kSigma2,
                    [](synthetic::Scene&, const Profile&) { return std::vector<Placement>{}; }, 0,
                    0, RealSkyCase::Medians, 0},
        RealSkyCase{"EmptySkyGradient4096", 4096, 1.6, 1.2, kSigma2,
                    [](synthetic::Scene&, const Profile&) { return std::vector<Placement>{}; }, 0,
                    0, RealSkyCase::Medians, 0},
        RealSkyCase{"StarsOnAGradient1024", 1024, 2.0, 0.0, kSigma2,
                    [](synthetic::Scene& s, const Profile& p) {
                        return Grid(s, p, 1024, 30, 107, 1000, 20000, 1);
                    },
                    0.05, 0.03, RealSkyCase::EachFound, 0},
        RealSkyCase{"StarsOnAGradient4096", 4096, 1.6, 1.2, kSigma2,
                    [](synthetic::Scene& s, const Profile& p) {
                        return Grid(s, p, 4096, 30, 161, 1000, 20000, 2);
                    },
                    0.05, 0.03, RealSkyCase::EachFound, 0},
        RealSkyCase{"HotPixelNearEachStar", 512, 0.5, 0.0, kSigma2,
                    [](synthetic::Scene& s, const Profile& p) { return WithCompanions(s, p, 0); },
                    0.05, 0.03, RealSkyCase::EachMeasured, 0},
        RealSkyCase{"NeighbourAsBright", 512, 0.5, 0.0, kSigma2,
                    [](synthetic::Scene& s, const Profile& p) { return WithCompanions(s, p, 1); },
                    0.05, 0.03, RealSkyCase::EachMeasured, 0},
        RealSkyCase{"NeighbourTwiceAsBright", 512, 0.5, 0.0, kSigma2,
                    [](synthetic::Scene& s, const Profile& p) { return WithCompanions(s, p, 2); },
                    0.05, 0.03, RealSkyCase::EachMeasured, 0},
        // A cluster 240 pixels wide, not a frame wholly filled with stars: the sky level comes
        // from the tiles around it.
        RealSkyCase{"CrowdedEvery8Pixels", 1024, 0.5, 0.0, kCrowded,
                    [](synthetic::Scene& s, const Profile& p) {
                        return Grid(s, p, 1024, 392, 8, 1500, 6000, 3);
                    },
                    0.08, 0.05, RealSkyCase::Medians, 0.02}),
    [](const testing::TestParamInfo<RealSkyCase>& info) { return info.param.name; });

}  // namespace
