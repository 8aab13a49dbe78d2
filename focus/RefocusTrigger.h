// SPDX-License-Identifier: GPL-3.0-or-later
// When a sequence should stop to focus again: after a number of frames, when the temperature
// (of the sensor or the focuser) has moved since the last focus, or when the stars have grown.
// Each trigger is off at 0. The sequence asks after every frame; a focus run resets the trigger.
#pragma once

#include <optional>
#include <string>

struct RefocusSettings {
    int everyFrames = 0;          // frames since the last focus
    double temperatureDelta = 0;  // degrees C since the last focus
    double hfrRisePercent = 0;    // median HFR above the one right after the last focus
};

// Kept in the settings store, section "Autofocus".
RefocusSettings LoadRefocusSettings();
void SaveRefocusSettings(const RefocusSettings& settings);

class RefocusTrigger {
  public:
    explicit RefocusTrigger(const RefocusSettings& settings) : settings_(settings) {}

    // A focus run ended: what it left is the new reference. The HFR is taken from the next
    // frame with stars when the run's own figure is not given.
    void Focused(std::optional<double> temperature, double hfr = 0);

    // A sequence frame arrived. Returns the reason to focus now ("every 20 frames",
    // "temperature changed by 1.2 C", "stars 23 % larger"), or nothing.
    std::optional<std::string> FrameTaken(std::optional<double> temperature, double medianHfr);

  private:
    RefocusSettings settings_;
    int frames_ = 0;
    std::optional<double> temperature_;
    double hfr_ = 0;
};
