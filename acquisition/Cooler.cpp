// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/Cooler.h"

#include "base/OperatorHooks.h"
#include "base/SettingsStore.h"

// The default text is the value of kNoSetPoint, so a camera connected with nothing ever stored has
// its cooler left alone.
double StoredSetPointForConnection() {
    return ReadSettingDouble(kGrabSection, kTemperatureKey, "255.0");
}

std::string FormatTemperatureText(double sensor, double base, bool dutyRead, double dutyPercent) {
    if (!dutyRead) return FormatText("CCD: %.1f BASE: %.1f", sensor, base);
    const int power = static_cast<int>(dutyPercent);  // truncated, as the drive is shown
    // A base of -100 or below means no base sensor, so only the sensor and the truncated drive
    // percentage appear.
    if (base > -100.0) return FormatText("C/B: %.1f / %.1f (%d%%)", sensor, base, power);
    return FormatText("CCD: %.1f (%d%%)", sensor, power);
}
