// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/DialogValidation.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// Only space, tab, carriage return and line feed count as blanks.
std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

template <typename T>
bool ParseWhole(std::string_view text, T& value) {
    text = Trim(text);
    // from_chars rejects a leading plus sign, so one is stripped here; a minus sign is left for
    // from_chars to handle.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    T parsed{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The whole trimmed text must parse, so "12abc" fails; an out-of-range value also fails, and
    // value is written only on success.
    if (error != std::errc() || end != text.data() + text.size()) return false;
    value = parsed;
    return true;
}

// Bounds print as the platform prints them: no trailing zeros, no exponent for our ranges.
std::string FormatBound(double value) {
    char text[64];
    // "%.15g" prints 55.0 as "55" and 0.1 as "0.1".
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

}  // namespace

bool ParseDialogInt(std::string_view text, int& value) {
    return ParseWhole(text, value);
}

bool ParseDialogDouble(std::string_view text, double& value) {
    double parsed = 0;
    // from_chars also accepts "inf" and "nan", which the finiteness check then rejects.
    if (!ParseWhole(text, parsed) || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

std::string IntRangeMessage(int low, int high) {
    return "Enter an integer between " + std::to_string(low) + " and " + std::to_string(high) + ".";
}

std::string NumberRangeMessage(double low, double high) {
    return "Enter a number between " + FormatBound(low) + " and " + FormatBound(high) + ".";
}

std::optional<std::string> CheckIntField(std::string_view text, int low, int high, int& value) {
    // When parsing fails, value keeps whatever it held before; the range check includes both
    // bounds.
    if (!ParseDialogInt(text, value)) return std::string(kEnterInteger);
    if (value < low || value > high) return IntRangeMessage(low, high);
    return std::nullopt;
}

std::optional<std::string> CheckNumberField(std::string_view text, double low, double high,
                                            double& value) {
    if (!ParseDialogDouble(text, value)) return std::string(kEnterNumber);
    // Both bounds are included, so 55 passes when high is 55.
    if (value < low || value > high) return NumberRangeMessage(low, high);
    return std::nullopt;
}
