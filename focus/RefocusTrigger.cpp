// SPDX-License-Identifier: GPL-3.0-or-later
#include "focus/RefocusTrigger.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/SettingsStore.h"

namespace {

const char* const kSection = "Autofocus";

std::string Format(const char* format, double value) {
    char text[96];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

RefocusSettings LoadRefocusSettings() {
    RefocusSettings s;
    // A negative stored value is read as 0, which switches that trigger off.
    s.everyFrames = std::max(ReadSettingInt(kSection, "RefocusEveryFrames", 0), 0);
    s.temperatureDelta = std::max(ReadSettingDouble(kSection, "RefocusTemperatureDelta", "0"), 0.0);
    s.hfrRisePercent = std::max(ReadSettingDouble(kSection, "RefocusHfrRisePercent", "0"), 0.0);
    return s;
}

void SaveRefocusSettings(const RefocusSettings& s) {
    WriteSettingInt(kSection, "RefocusEveryFrames", s.everyFrames);
    WriteSettingDouble(kSection, "RefocusTemperatureDelta", s.temperatureDelta);
    WriteSettingDouble(kSection, "RefocusHfrRisePercent", s.hfrRisePercent);
}

void RefocusTrigger::Focused(std::optional<double> temperature, double hfr) {
    frames_ = 0;
    temperature_ = temperature;
    // A non-positive HFR is stored as 0, so that FrameTaken takes the next positive median as the
    // reference.
    hfr_ = hfr > 0 ? hfr : 0;
}

std::optional<std::string> RefocusTrigger::FrameTaken(std::optional<double> temperature,
                                                      double medianHfr) {
    ++frames_;
    // The temperature reference comes from the first frame that has one when the focus run gave
    // none.
    if (!temperature_ && temperature) temperature_ = temperature;
    // The frame that sets the reference gives a rise of 0 and so cannot trigger by itself.
    if (hfr_ <= 0 && medianHfr > 0) hfr_ = medianHfr;
    // The frame count is tested first, so its reason wins when several apply. frames_ is not reset
    // here: every later frame returns a reason until Focused is called.
    if (settings_.everyFrames > 0 && frames_ >= settings_.everyFrames)
        return "every " + std::to_string(settings_.everyFrames) + " frames";
    if (settings_.temperatureDelta > 0 && temperature && temperature_) {
        // Cooling and warming count alike.
        const double change = std::abs(*temperature - *temperature_);
        if (change > settings_.temperatureDelta)
            return Format("temperature changed by %.1f C", change);
    }
    if (settings_.hfrRisePercent > 0 && hfr_ > 0 && medianHfr > 0) {
        // Example: a reference of 2.0 and a median of 2.46 give a rise of 23, which returns "stars
        // 23 % larger" when the limit is 20.
        const double rise = 100 * (medianHfr / hfr_ - 1);
        if (rise > settings_.hfrRisePercent) return Format("stars %.0f %% larger", rise);
    }
    return std::nullopt;
}
