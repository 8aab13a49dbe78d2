// SPDX-License-Identifier: GPL-3.0-or-later
// Automatic focusing against a simulated focuser (with backlash) and camera (with seeing that
// changes from frame to frame), and the curve fit on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "focus/AutoFocus.h"
#include "focus/FocusCurve.h"
#include "focus/RefocusTrigger.h"

namespace {

// The HFR curve of a star: seeing added in quadrature to a defocus blur that grows linearly.
double TrueHfr(double seeing, double slope, double defocus) {
    return std::hypot(seeing, slope * defocus);
}

// The range over which the curve stays within 5 % of its minimum.
double CriticalZone(double seeing, double slope) {
    return 2 * seeing / slope * std::sqrt(1.05 * 1.05 - 1);
}

// ---- the fit on its own

TEST(FocusCurveFit, FindsTheMinimumOfNoisyCurves) {
    // Seeing that changes by 10 % from frame to frame; and, harsher, 10 % on every point however
    // far from focus, where the points hold little more than the fit needs.
    struct Case {
        const char* noise;
        bool onSeeingOnly;
        int points;
        double stepInZones;
        double offsetInSteps;  // the sweep's centre lies up to this far from focus
        int minimumWithin;     // of 1000 trials, within 0.25 critical zones
    };
    const Case cases[] = {
        {"seeing", true, 7, 2.0, 2.0, 950},
        {"every point", false, 11, 1.0, 1.0, 930},
    };
    for (const Case& c : cases) {
        std::mt19937 rng(20261216);
        std::normal_distribution<double> noise(0, 0.10);
        std::uniform_real_distribution<double> uniform(0, 1);
        int within = 0;
        for (int trial = 0; trial < 1000; ++trial) {
            const double seeing = 1.5 + 2 * uniform(rng);      // px
            const double slope = 0.005 + 0.03 * uniform(rng);  // px per step
            const double focus = 10000 + 2000 * (uniform(rng) - 0.5);
            const double zone = CriticalZone(seeing, slope);
            const double step = c.stepInZones * zone;
            const double start = focus + c.offsetInSteps * step * (2 * uniform(rng) - 1);
            std::vector<FocusCurvePoint> points;
            for (int k = 0; k < c.points; ++k) {
                const double x = std::round(start + (k - c.points / 2) * step);
                const double hfr = c.onSeeingOnly
                                       ? TrueHfr(seeing * (1 + noise(rng)), slope, x - focus)
                                       : TrueHfr(seeing, slope, x - focus) * (1 + noise(rng));
                points.push_back({x, hfr});
            }
            const FocusCurveFit fit = FitFocusCurve(points);
            if (fit.valid && std::abs(fit.BestPosition() - focus) <= 0.25 * zone) ++within;
        }
        RecordProperty(std::string("within_quarter_zone_permille_") +
                           (c.onSeeingOnly ? "seeing" : "every_point"),
                       within);
        EXPECT_GE(within, c.minimumWithin) << c.noise << ": " << within << " of 1000";
    }
}

TEST(FocusCurveFit, RefusesCurvesWithoutAClearMinimum) {
    struct Case {
        const char* name;
        std::vector<double> hfr;  // at positions 0, 100, 200, ...
        const char* failure;
    };
    const Case cases[] = {
        {"flat", {3.0, 3.05, 2.98, 3.02, 3.0, 2.97, 3.03}, "flat"},
        {"falling to the end", {9.0, 8.0, 7.0, 6.0, 5.0, 4.0, 3.2}, "outside"},
        {"too few stars", {0, 0, 4.0, 3.0, 4.0, 0, 0}, "too few"},
        {"scattered", {3.0, 9.0, 2.5, 8.0, 2.8, 9.5, 3.1}, "scatter"},
    };
    for (const Case& c : cases) {
        std::vector<FocusCurvePoint> points;
        for (size_t i = 0; i < c.hfr.size(); ++i)
            points.push_back({100.0 * static_cast<double>(i), c.hfr[i]});
        const FocusCurveFit fit = FitFocusCurve(points);
        EXPECT_FALSE(fit.valid) << c.name;
        EXPECT_NE(fit.failure.find(c.failure), std::string::npos) << c.name << ": " << fit.failure;
    }
}

TEST(FocusCurveFit, LeavesOutAFrameSpoiledByACloud) {
    std::vector<FocusCurvePoint> points;
    for (int k = -4; k <= 4; ++k) points.push_back({500.0 + 100 * k, TrueHfr(2.0, 0.02, 100 * k)});
    points[3].hfr *= 1.8;  // thin cloud: fewer, fatter stars
    const FocusCurveFit fit = FitFocusCurve(points);
    ASSERT_TRUE(fit.valid) << fit.failure;
    EXPECT_FALSE(fit.used[3]);
    EXPECT_NEAR(fit.BestPosition(), 500, 3);
    EXPECT_NEAR(fit.BestHfr(), 2.0, 0.05);
    EXPECT_NEAR(fit.CriticalZone(), CriticalZone(2.0, 0.02), 2);
}

// ---- the routine against a simulated focuser and sky

// A focuser whose drawtube lags the motor by up to the backlash when the direction turns, and a
// camera whose stars follow the tube's distance from focus, under seeing that changes per frame.
class SimulatedTelescope : public IAutoFocusDevices {
  public:
    static constexpr double kSeeing = 2.0;  // px, the mean in-focus HFR
    static constexpr double kSlope = 0.02;  // px of HFR per step of defocus
    static constexpr int kBacklash = 50;
    static constexpr int kFocus = 20000;  // tube position of best focus

    explicit SimulatedTelescope(int motor, unsigned seed)
        : motor_(motor), tube_(motor), rng_(seed) {}

    bool FocuserPosition(int& position, std::string&) override {
        position = motor_;
        return true;
    }
    bool MoveFocuser(int position, std::string& error) override {
        if (++moves_ == failAtMove) {
            error = "focuser not responding";
            motor_ = (motor_ + position) / 2;  // stopped halfway
            return false;
        }
        lastMoveUp_ = position > motor_;
        motor_ = position;
        // The tube follows the motor once the slack is taken up.
        tube_ =
            std::clamp(tube_, static_cast<double>(motor_ - kBacklash), static_cast<double>(motor_));
        return true;
    }
    bool TakeFrame(AutoFocusFrame& frame, std::string& error) override {
        ++frames_;
        if (abortAfterFrames > 0 && frames_ >= abortAfterFrames) abort = true;
        // An abort that lands during the exposure ends the frame unfinished.
        if (abortInFrame > 0 && frames_ >= abortInFrame) {
            abort = true;
            error = "aborted";
            return false;
        }
        lastSeeing_ = std::max(0.5, kSeeing * (1 + seeingSpread * normal_(rng_)));
        frame.hfr = TrueHfr(lastSeeing_, kSlope, tube_ - focus);
        frame.stars = starless ? 0 : 40;
        return true;
    }

    int Motor() const { return motor_; }
    double Tube() const { return tube_; }
    bool LastMoveUp() const { return lastMoveUp_; }
    double LastSeeing() const { return lastSeeing_; }

    double focus = kFocus;  // drifts as the telescope cools
    double seeingSpread = 0.10;
    bool starless = false;
    int failAtMove = 0;
    int abortAfterFrames = 0;
    int abortInFrame = 0;
    std::atomic<bool> abort{false};

  private:
    int motor_;
    double tube_;
    int moves_ = 0;
    int frames_ = 0;
    bool lastMoveUp_ = false;
    double lastSeeing_ = kSeeing;
    std::mt19937 rng_;
    std::normal_distribution<double> normal_{0, 1};
};

AutoFocusSettings SimulatedSettings() {
    AutoFocusSettings settings;
    settings.stepSize = 200;  // about three critical zones
    settings.points = 7;
    settings.backlash = 100;  // twice the focuser's own
    return settings;
}

TEST(AutoFocusRun, EndsInFocusFromAnywhereWithinTenZones) {
    const double zone = CriticalZone(SimulatedTelescope::kSeeing, SimulatedTelescope::kSlope);
    for (FocusApproach approach : {FocusApproach::Outward, FocusApproach::Inward}) {
        const bool outward = approach == FocusApproach::Outward;
        AutoFocusSettings settings = SimulatedSettings();
        settings.approach = approach;
        int total = 0, worst = 0;
        for (int run = 0; run < 20; ++run) {
            // Starts spread over +-10 critical zones, reached from either side.
            const int start =
                SimulatedTelescope::kFocus + static_cast<int>((run - 9.5) / 9.5 * 10 * zone);
            SimulatedTelescope scope(start + (run % 2 ? 37 : -37),
                                     100 + static_cast<unsigned>(run));
            std::string error;
            ASSERT_TRUE(scope.MoveFocuser(start, error));
            const AutoFocusResult result = RunAutoFocus(scope, settings, scope.abort);
            ASSERT_TRUE(result.succeeded) << "start " << start << ": " << result.failure;
            EXPECT_LE(std::abs(scope.Tube() - SimulatedTelescope::kFocus), zone)
                << "start " << start << " ended at tube " << scope.Tube();
            EXPECT_LE(result.finalHfr, 1.05 * scope.LastSeeing()) << "start " << start;
            EXPECT_EQ(scope.LastMoveUp(), outward) << "the final approach comes from one side";
            EXPECT_EQ(result.finalPosition, scope.Motor());
            total += result.exposures;
            worst = std::max(worst, result.exposures);
        }
        const std::string name = outward ? "outward" : "inward";
        RecordProperty("average_exposures_x10_" + name, total / 2);
        RecordProperty("worst_exposures_" + name, worst);
        EXPECT_LE(total, 9 * 20) << name << ": average " << total / 20.0 << ", worst " << worst;
    }
}

TEST(AutoFocusRun, FailuresLeaveTheFocuserWhereItStarted) {
    struct Case {
        const char* name;
        bool starless;
        int failAtMove;
        int abortAfterFrames;
        int abortInFrame;
        const char* failure;
    };
    const Case cases[] = {
        {"no stars", true, 0, 0, 0, "too few stars"},
        {"focuser fails mid-run", false, 5, 0, 0, "focuser not responding"},
        {"aborted", false, 0, 3, 0, "the autofocus run was aborted"},
        {"aborted during a frame", false, 0, 0, 3, "the autofocus run was aborted"},
    };
    for (const Case& c : cases) {
        const int start = SimulatedTelescope::kFocus + 150;
        SimulatedTelescope scope(start - 400, 7);
        std::string error;
        ASSERT_TRUE(scope.MoveFocuser(start, error));  // resting after an outward move
        const double tube = scope.Tube();
        scope.starless = c.starless;
        scope.failAtMove = c.failAtMove ? c.failAtMove + 1 : 0;
        scope.abortAfterFrames = c.abortAfterFrames;
        scope.abortInFrame = c.abortInFrame;
        const AutoFocusResult result = RunAutoFocus(scope, SimulatedSettings(), scope.abort);
        EXPECT_FALSE(result.succeeded) << c.name;
        EXPECT_NE(result.failure.find(c.failure), std::string::npos)
            << c.name << ": " << result.failure;
        EXPECT_EQ(scope.Motor(), start) << c.name;
        EXPECT_EQ(scope.Tube(), tube) << c.name << ": approached from the same side";
        EXPECT_EQ(result.finalPosition, start) << c.name;
        EXPECT_NE(FormatAutoFocusResult(result).find("back at " + std::to_string(start)),
                  std::string::npos)
            << FormatAutoFocusResult(result);
    }
}

// ---- refocusing during a sequence

TEST(RefocusTrigger, TemperatureKeepsACoolingTelescopeInFocus) {
    // An hour of one-minute frames while the night cools by 3 C and focus moves 40 steps per
    // degree; without refocusing the stars would grow by half.
    struct Case {
        double temperatureDelta;  // 0: never refocus
        bool staysSharp;
    };
    for (const Case c : {Case{0.5, true}, Case{0, false}}) {
        SimulatedTelescope scope(SimulatedTelescope::kFocus - 300, 11);
        const AutoFocusSettings settings = SimulatedSettings();
        ASSERT_TRUE(RunAutoFocus(scope, settings, scope.abort).succeeded);
        RefocusTrigger trigger({0, c.temperatureDelta, 0});
        trigger.Focused(10.0);
        double worst = 0;
        int refocused = 0;
        for (int minute = 0; minute < 60; ++minute) {
            const double temperature = 10 - 3.0 * minute / 60;
            scope.focus = SimulatedTelescope::kFocus + 40 * (10 - temperature);
            AutoFocusFrame frame;
            std::string error;
            ASSERT_TRUE(scope.TakeFrame(frame, error));
            worst = std::max(worst, frame.hfr / scope.LastSeeing());
            if (trigger.FrameTaken(temperature, frame.hfr)) {
                const AutoFocusResult result = RunAutoFocus(scope, settings, scope.abort);
                ASSERT_TRUE(result.succeeded) << result.failure;
                trigger.Focused(temperature, result.finalHfr);
                ++refocused;
            }
        }
        if (c.staysSharp) {
            EXPECT_LE(worst, 1.10) << "refocused " << refocused << " times";
            EXPECT_GE(refocused, 5);
            RecordProperty("refocus_runs_per_hour", refocused);
            RecordProperty("worst_hfr_percent_over_focus", static_cast<int>(100 * (worst - 1)));
        } else {
            EXPECT_GT(worst, 1.3) << "the drift this test guards against";
        }
    }
}

TEST(RefocusTrigger, FiresOnFramesTemperatureOrGrowingStars) {
    struct Case {
        RefocusSettings settings;
        double temperature;  // of the third frame; the first two are at 0 C
        double hfr;          // of the third frame; the first two read 2.0
        const char* reason;  // expected on the third frame; empty: none
    };
    const Case cases[] = {
        {{3, 0, 0}, 0, 2.0, "every 3 frames"},
        {{0, 1.0, 0}, -1.5, 2.0, "temperature changed by 1.5 C"},
        {{0, 1.0, 0}, -0.8, 2.0, ""},
        {{0, 0, 20}, 0, 2.5, "stars 25 % larger"},
        {{0, 0, 20}, 0, 2.3, ""},
        {{0, 0, 0}, -9, 9.0, ""},
    };
    for (const Case& c : cases) {
        RefocusTrigger trigger(c.settings);
        trigger.Focused(std::nullopt);
        EXPECT_FALSE(trigger.FrameTaken(0.0, 2.0));
        EXPECT_FALSE(trigger.FrameTaken(0.0, 2.0));
        const auto reason = trigger.FrameTaken(c.temperature, c.hfr);
        EXPECT_EQ(reason.value_or(""), c.reason);
    }
}

}  // namespace
