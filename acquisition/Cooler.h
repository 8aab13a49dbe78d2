// SPDX-License-Identifier: GPL-3.0-or-later
// Cooler set-point rules and the temperature texts of status-bar pane 4.
#pragma once

#include <string>

inline constexpr char kGrabSection[] = "Grab";
inline constexpr char kTemperatureKey[] = "Temperature";
inline constexpr char kReadIntervalKey[] = "TemperatureReadInterval";
inline constexpr char kReadDuringExposureKey[] = "TemperatureReadDuringExposure";
inline constexpr int kDefaultReadIntervalSeconds = 5;
inline constexpr char kTemperatureUnavailable[] = "Temp N/A";
inline constexpr char kSetPointFailedMessage[] = "Could not set CCD camera temperature.";

// 255 is stored to mean "leave the cooler alone"; any other value is applied.
inline constexpr double kNoSetPoint = 255.0;
inline bool SetPointIsApplied(double setPoint) {
    return setPoint != kNoSetPoint;
}

// The set-point read at connection: the stored value, or 255 when nothing was ever stored.
double StoredSetPointForConnection();

// The dialog's accepted ranges.
inline constexpr double kSetPointLow = -55.0, kSetPointHigh = 55.0;
inline constexpr int kReadIntervalLow = 2, kReadIntervalHigh = 100;

// Pane 4 after a successful readout of sensor and base. A base of -100 or below means the
// camera has no base sensor. dutyRead says whether the cooler drive could be read.
std::string FormatTemperatureText(double sensor, double base, bool dutyRead, double dutyPercent);
