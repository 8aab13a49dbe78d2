// SPDX-License-Identifier: GPL-3.0-or-later
// Automatic focusing: from the focuser's position, a sweep of frames across focus, the median
// half-flux radius of each, the fitted curve, and the focuser moved to its minimum. Every final
// approach to a position comes from one side, after an overshoot of the backlash, so where the
// focuser rests does not depend on where it came from. Whatever goes wrong, the focuser goes
// back to where the run started and the result says why.
#pragma once

#include <atomic>
#include <climits>
#include <string>
#include <vector>

#include "focus/FocusCurve.h"

// The side from which every final approach comes: outward moves to higher positions.
enum class FocusApproach { Outward, Inward };

struct AutoFocusSettings {
    int stepSize = 100;  // focuser steps between the points of the sweep
    int points = 7;      // points of the first sweep, centred on the start
    double exposureSeconds = 2.0;
    int binning = 1;
    int backlash = 50;  // steps of overshoot before a final approach
    FocusApproach approach = FocusApproach::Outward;
    bool useRegion = true;   // measure the selected region when one is set, else the whole frame
    int minStars = 3;        // a frame with fewer stars gives no point
    int maxExtraPoints = 4;  // points added where the curve falls beyond the sweep
};

// Kept in the settings store, section "Autofocus".
AutoFocusSettings LoadAutoFocusSettings();
void SaveAutoFocusSettings(const AutoFocusSettings& settings);

struct AutoFocusFrame {
    double hfr = 0;  // median half-flux radius, pixels
    int stars = 0;
};

// What a run drives. Calls come from the run's thread, one at a time.
class IAutoFocusDevices {
  public:
    virtual ~IAutoFocusDevices() = default;
    virtual bool FocuserPosition(int& position, std::string& error) = 0;
    // Moves to an absolute position and returns once the focuser stands there.
    virtual bool MoveFocuser(int position, std::string& error) = 0;
    // Exposes one frame with the run's exposure and binning and measures its stars.
    virtual bool TakeFrame(AutoFocusFrame& frame, std::string& error) = 0;
    virtual void FocuserLimits(int& minimum, int& maximum) {
        minimum = INT_MIN / 2;
        maximum = INT_MAX / 2;
    }
};

struct AutoFocusPoint {
    int position = 0;
    double hfr = 0;  // 0: too few stars
    int stars = 0;
};

// Told of the run's progress, on the run's thread.
class IAutoFocusObserver {
  public:
    virtual ~IAutoFocusObserver() = default;
    virtual void PointMeasured(const AutoFocusPoint&) {}
    virtual void CurveFitted(const FocusCurveFit&) {}
};

struct AutoFocusResult {
    bool succeeded = false;
    std::string failure;  // why the run failed, for the operator
    int startPosition = 0;
    int finalPosition = 0;  // where the focuser rests
    double finalHfr = 0;    // measured on the last frame, at the final position
    FocusCurveFit fit;
    std::vector<AutoFocusPoint> points;  // in the order taken
    int exposures = 0;
    double seconds = 0;
};

AutoFocusResult RunAutoFocus(IAutoFocusDevices& devices, const AutoFocusSettings& settings,
                             const std::atomic<bool>& abort,
                             IAutoFocusObserver* observer = nullptr);

// One line for the window and the debug output: "Autofocus: position 5123, HFR 2.41 px, fit
// 3.2 %, 8 frames, 41 s" or "Autofocus failed: <why>; the focuser is back at 5000".
std::string FormatAutoFocusResult(const AutoFocusResult& result);
