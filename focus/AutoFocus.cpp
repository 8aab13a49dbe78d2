// SPDX-License-Identifier: GPL-3.0-or-later
#include "focus/AutoFocus.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/SettingsStore.h"

namespace {

// Shared by LoadAutoFocusSettings and SaveAutoFocusSettings, so every key lives in the same
// section.
const char* const kSection = "Autofocus";

// A final frame this much worse than the best point of the sweep means the fit misled: the
// focuser goes to that point instead of staying out of focus.
constexpr double kFinalFrameTolerance = 1.3;
// The lowest usable point needs at least this many usable points on each side before a fit is
// tried. With fewer on one side, the sweep is extended on that side instead.
constexpr long kPointsPastMinimum = 2;

// The focuser's moves, each final approach from the chosen side.
class Mover {
  public:
    // direction_ is +1 when final approaches climb to higher positions and -1 when they descend. A
    // negative backlash counts as none. The limits are read once, here. approached_ starts false,
    // so the first Approach always overshoots when a backlash is set.
    Mover(IAutoFocusDevices& devices, const AutoFocusSettings& settings, int position)
        : devices_(devices),
          direction_(settings.approach == FocusApproach::Outward ? 1 : -1),
          backlash_(std::max(settings.backlash, 0)),
          position_(position) {
        devices_.FocuserLimits(minimum_, maximum_);
    }

    int Position() const { return position_; }
    int Clamp(int position) const { return std::clamp(position, minimum_, maximum_); }

    // Ends at target, its last move in the approach direction (unless a limit is in the way).
    bool Approach(int target, std::string& error) {
        target = Clamp(target);
        // Example, outward with backlash 50, resting at 5000 after an approach: target 5100 is on
        // the approach side and takes one move. Target 4900 is not, so the focuser goes to 4850
        // and then up to 4900. The overshoot is clamped, so near a limit it shrinks or vanishes.
        const bool onSide = approached_ && (target - position_) * direction_ >= 0;
        if (!onSide && backlash_ > 0) {
            if (!Move(Clamp(target - direction_ * backlash_), error)) return false;
        }
        if (!Move(target, error)) return false;
        // Set only after the final move succeeds, so later moves further in the approach direction
        // skip the overshoot.
        approached_ = true;
        return true;
    }

  private:
    bool Move(int target, std::string& error) {
        // An equal target makes no device call and leaves position_ and approached_ as they were.
        if (target == position_) return true;
        if (!devices_.MoveFocuser(target, error)) {
            approached_ = false;  // where it stopped, and from which side, is unknown
            return false;
        }
        // On failure, position_ keeps the last position that a completed move reached.
        position_ = target;
        return true;
    }

    IAutoFocusDevices& devices_;
    int direction_;
    int backlash_;
    int position_;
    int minimum_ = 0, maximum_ = 0;
    bool approached_ = false;
};

// Holds one run's state: the mover, the last frame taken, and references to the caller's settings,
// abort flag and observer, which must outlive the run.
class Run {
  public:
    Run(IAutoFocusDevices& devices, const AutoFocusSettings& settings,
        const std::atomic<bool>& abort, IAutoFocusObserver* observer, int start)
        : devices_(devices),
          settings_(settings),
          abort_(abort),
          observer_(observer),
          mover_(devices, settings, start) {}

    bool Execute(AutoFocusResult& result) {
        // Example: step 100, 7 points, start 5000. first is 5000 - 3*100 = 4700, and the sweep is
        // 4700, 4800 ... 5300. Fewer than 5 points become 5. An even count puts one more point
        // above the start than below it. Clamping can repeat a position at a limit.
        const int step = std::max(settings_.stepSize, 1);
        const int count = std::max(settings_.points, 5);
        const int first = result.startPosition - (count - 1) / 2 * step;
        // The sweep runs in the approach direction, so only its first point needs an overshoot.
        std::vector<int> sweep;
        for (int k = 0; k < count; ++k) sweep.push_back(mover_.Clamp(first + k * step));
        if (settings_.approach == FocusApproach::Inward) std::reverse(sweep.begin(), sweep.end());
        for (int position : sweep)
            if (!Measure(position, result)) return false;

        int extra = 0;
        // Each pass rebuilds the usable points from all measured ones, then either adds one point
        // beyond an end or fits the curve. It leaves only through a valid fit (break) or a failure
        // return.
        for (;;) {
            // Where the lowest point lies at an end of the range, the curve falls beyond it.
            std::vector<AutoFocusPoint> valid;
            for (const AutoFocusPoint& p : result.points)
                if (p.hfr > 0) valid.push_back(p);
            // Points stored with hfr 0 had too few stars and are left out above. Under three
            // usable points, the run ends here.
            if (valid.size() < 3) {
                result.failure = "too few stars in the frames to measure focus";
                return false;
            }
            std::sort(valid.begin(), valid.end(),
                      [](const AutoFocusPoint& l, const AutoFocusPoint& r) {
                          return l.position < r.position;
                      });
            const auto lowest = std::min_element(
                valid.begin(), valid.end(),
                [](const AutoFocusPoint& l, const AutoFocusPoint& r) { return l.hfr < r.hfr; });
            // The fit places the minimum well only with points on both of its sides: where the
            // lowest point has fewer than two beyond it, the range grows on that side.
            const long below = lowest - valid.begin();
            const long above = valid.end() - 1 - lowest;
            int beyond = 0;
            // Example with 7 usable points: the lowest at index 0 gives below 0 and above 6, so
            // beyond is -1 (lower positions). The lowest at index 5 gives below 5 and above 1, so
            // beyond is 1. When both sides are short and equal, as with 3 points and the lowest in
            // the middle, the lower side is extended.
            if (below < kPointsPastMinimum && above >= below) beyond = -1;
            if (above < kPointsPastMinimum && above < below) beyond = 1;

            FocusCurveFit fit;
            if (beyond == 0) {
                std::vector<FocusCurvePoint> curve;
                for (const AutoFocusPoint& p : result.points)
                    curve.push_back({static_cast<double>(p.position), p.hfr});
                fit = FitFocusCurve(curve);
                if (observer_) observer_->CurveFitted(fit);
                result.fit = fit;
                if (fit.valid) break;
                // A fitted minimum beyond the range also says where to look.
                if (fit.b > 0 && std::isfinite(fit.c)) {
                    if (fit.c < valid.front().position) beyond = -1;
                    if (fit.c > valid.back().position) beyond = 1;
                }
                if (beyond == 0) {
                    result.failure = fit.failure;
                    return false;
                }
            }
            // Checked before measuring, so at most maxExtraPoints points are added over the whole
            // run.
            if (extra >= settings_.maxExtraPoints) {
                result.failure =
                    "no focus found within the positions tried: the curve still "
                    "falls at the end of the range";
                return false;
            }
            const int next = mover_.Clamp(
                (beyond < 0 ? valid.front().position - step : valid.back().position + step));
            // Clamping left next on the outermost point. For example, maximum 10000, last point
            // 10000 and step 100 give 10100, which clamps back to 10000.
            if (next == (beyond < 0 ? valid.front().position : valid.back().position)) {
                result.failure = "no focus found before the focuser's limit";
                return false;
            }
            ++extra;
            if (!Measure(next, result)) return false;
        }

        // Starless points count as infinitely bad. At least three usable points exist here, so
        // best has a positive hfr.
        const AutoFocusPoint best = *std::min_element(
            result.points.begin(), result.points.end(),
            [](const AutoFocusPoint& l, const AutoFocusPoint& r) {
                return (l.hfr > 0 ? l.hfr : HUGE_VAL) < (r.hfr > 0 ? r.hfr : HUGE_VAL);
            });
        const int target = static_cast<int>(std::lround(result.fit.BestPosition()));
        // Taken with curvePoint false, so the frame counts in exposures but stays out of
        // result.points and the fit.
        if (!Measure(target, result, /*curvePoint=*/false)) return false;
        AutoFocusFrame last = lastFrame_;
        // Example: a best sweep hfr of 2.0 allows a final hfr up to 2.6. Above that, or with fewer
        // than minStars stars, the focuser moves to the best sweep position, and that frame is
        // kept without a further check.
        if (last.stars < settings_.minStars || last.hfr > kFinalFrameTolerance * best.hfr) {
            // The fit misled; the best frame of the sweep is the safer place.
            if (!Measure(best.position, result, false)) return false;
            last = lastFrame_;
        }
        // The mover's position, i.e. the clamped target actually reached.
        result.finalPosition = mover_.Position();
        result.finalHfr = last.hfr;
        return true;
    }

    // After a failure: back to the start, from the approach side.
    void Return(AutoFocusResult& result) {
        std::string error;
        if (mover_.Approach(result.startPosition, error)) {
            result.finalPosition = result.startPosition;
            return;
        }
        result.failure += "; the focuser could not return to " +
                          std::to_string(result.startPosition) + " (" + error + ")";
        int position = 0;
        std::string ignored;
        result.finalPosition =
            devices_.FocuserPosition(position, ignored) ? position : mover_.Position();
    }

  private:
    // The abort flag is checked before the move, after it, and after a failed exposure. A frame
    // cut short by an abort therefore reports the abort rather than a camera error.
    bool Measure(int position, AutoFocusResult& result, bool curvePoint = true) {
        if (abort_.load()) {
            result.failure = "the autofocus run was aborted";
            return false;
        }
        std::string error;
        if (!mover_.Approach(position, error)) {
            result.failure =
                "the focuser could not move to " + std::to_string(position) + " (" + error + ")";
            return false;
        }
        if (abort_.load()) {
            result.failure = "the autofocus run was aborted";
            return false;
        }
        AutoFocusFrame frame;
        if (!devices_.TakeFrame(frame, error)) {
            result.failure = abort_.load()
                                 ? "the autofocus run was aborted"
                                 : "the camera could not take a focus frame (" + error + ")";
            return false;
        }
        ++result.exposures;
        lastFrame_ = frame;
        if (!curvePoint) return true;
        // The point records the mover's clamped position. A frame with fewer than minStars stars,
        // or with a non-positive, NaN or infinite hfr, is stored with hfr 0 so that later steps
        // skip it.
        AutoFocusPoint point{mover_.Position(), frame.stars >= settings_.minStars ? frame.hfr : 0,
                             frame.stars};
        if (!(point.hfr > 0) || !std::isfinite(point.hfr)) point.hfr = 0;
        result.points.push_back(point);
        if (observer_) observer_->PointMeasured(point);
        return true;
    }

    IAutoFocusDevices& devices_;
    const AutoFocusSettings& settings_;
    const std::atomic<bool>& abort_;
    IAutoFocusObserver* observer_;
    Mover mover_;
    AutoFocusFrame lastFrame_;
};

}  // namespace

AutoFocusSettings LoadAutoFocusSettings() {
    AutoFocusSettings s;
    // Stored values are bounded on read: the step is at least 1, points are limited to 5..25,
    // binning to 1..8, and backlash is at least 0. An exposure outside (0, 3600] seconds becomes
    // 2. minStars and maxExtraPoints are not stored and keep their defaults.
    s.stepSize = std::max(ReadSettingInt(kSection, "StepSize", s.stepSize), 1);
    s.points = std::clamp(ReadSettingInt(kSection, "Points", s.points), 5, 25);
    const double exposure = ReadSettingDouble(kSection, "Exposure", "2");
    s.exposureSeconds = exposure > 0 && exposure <= 3600 ? exposure : 2.0;
    s.binning = std::clamp(ReadSettingInt(kSection, "Binning", s.binning), 1, 8);
    s.backlash = std::max(ReadSettingInt(kSection, "Backlash", s.backlash), 0);
    // Any stored text other than exactly Inward gives Outward.
    s.approach = ReadSettingString(kSection, "Approach", "Outward") == "Inward"
                     ? FocusApproach::Inward
                     : FocusApproach::Outward;
    s.useRegion = ReadSettingInt(kSection, "UseRegion", 1) != 0;
    return s;
}

void SaveAutoFocusSettings(const AutoFocusSettings& s) {
    // Values are written as given; LoadAutoFocusSettings bounds them again when they are read.
    WriteSettingInt(kSection, "StepSize", s.stepSize);
    WriteSettingInt(kSection, "Points", s.points);
    WriteSettingDouble(kSection, "Exposure", s.exposureSeconds);
    WriteSettingInt(kSection, "Binning", s.binning);
    WriteSettingInt(kSection, "Backlash", s.backlash);
    WriteSettingString(kSection, "Approach",
                       s.approach == FocusApproach::Inward ? "Inward" : "Outward");
    WriteSettingInt(kSection, "UseRegion", s.useRegion ? 1 : 0);
}

AutoFocusResult RunAutoFocus(IAutoFocusDevices& devices, const AutoFocusSettings& settings,
                             const std::atomic<bool>& abort, IAutoFocusObserver* observer) {
    const auto began = std::chrono::steady_clock::now();
    AutoFocusResult result;
    std::string error;
    // Without a start position the run does not begin: nothing moves and no frame is taken.
    if (!devices.FocuserPosition(result.startPosition, error)) {
        result.failure = "the focuser's position could not be read (" + error + ")";
        return result;
    }
    result.finalPosition = result.startPosition;
    Run run(devices, settings, abort, observer, result.startPosition);
    result.succeeded = run.Execute(result);
    if (!result.succeeded) run.Return(result);
    // The time includes the return move after a failure.
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return result;
}

std::string FormatAutoFocusResult(const AutoFocusResult& r) {
    // Text beyond the 512-byte buffer, such as a long failure reason, is cut off by snprintf.
    char text[512];
    if (r.succeeded) {
        std::snprintf(text, sizeof text,
                      "Autofocus: position %d, HFR %.2f px, fit %.1f %%, %d frames, %.0f s",
                      r.finalPosition, r.finalHfr, 100 * r.fit.relativeRms, r.exposures, r.seconds);
    } else {
        std::snprintf(text, sizeof text, "Autofocus failed: %s; the focuser is %s %d",
                      r.failure.c_str(), r.finalPosition == r.startPosition ? "back at" : "at",
                      r.finalPosition);
    }
    return text;
}
