// SPDX-License-Identifier: GPL-3.0-or-later
// The plan of the library as the operator edits it: kept in the "Calibration" section, and its
// lists typed as numbers separated by commas ("1, 5, 30"), always with a decimal point whatever
// the locale.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "calibration/CalibrationLibrary.h"

LibraryPlan ReadLibraryPlan();
void WriteLibraryPlan(const LibraryPlan& plan);

// The shortest text that reads back as the same number ("0.5", "30", "-12.5").
std::string NumberText(double value);
// "1, 5, 30"
std::string NumberListText(const std::vector<double>& values);

// Parses a list of numbers, each within low..high; the message to show when it is not one, or
// nothing. An empty list is allowed only when allowEmpty is set.
std::optional<std::string> ParseNumberList(const std::string& text, double low, double high,
                                           bool allowEmpty, std::vector<double>& values);

inline constexpr char kEnterNumberList[] = "Enter numbers separated by commas, such as 1, 5, 30.";
