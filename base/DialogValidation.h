// SPDX-License-Identifier: GPL-3.0-or-later
// The standard checks of dialog fields and their fixed texts, shared by the panel, the
// acquisition dialogs and the analysis settings dialog.
#pragma once

#include <optional>
#include <string>
#include <string_view>

inline constexpr char kEnterInteger[] = "Enter an integer.";
inline constexpr char kEnterNumber[] = "Enter a number.";

// Decimal integer or number, surrounding blanks allowed; false when the text is something else
// or the integer does not fit 32 bits. Independent of the process locale.
bool ParseDialogInt(std::string_view text, int& value);
bool ParseDialogDouble(std::string_view text, double& value);

// "Enter an integer between 1 and 255." / "Enter a number between -55 and 55."
std::string IntRangeMessage(int low, int high);
std::string NumberRangeMessage(double low, double high);

// Parses and checks a field. Returns the message to show, or nothing when the value is good.
// value receives whatever parsed, also when it is out of range, so a dialog that stores before
// it checks can keep it.
std::optional<std::string> CheckIntField(std::string_view text, int low, int high, int& value);
std::optional<std::string> CheckNumberField(std::string_view text, double low, double high,
                                            double& value);
