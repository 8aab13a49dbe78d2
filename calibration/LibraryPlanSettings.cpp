// SPDX-License-Identifier: GPL-3.0-or-later
#include "calibration/LibraryPlanSettings.h"

#include <charconv>

#include "base/DialogValidation.h"
#include "base/SettingsStore.h"
#include "calibration/FrameCalibration.h"

namespace {

constexpr char kBiasKey[] = "planBias";
constexpr char kDarksKey[] = "planDarkExposures";
constexpr char kFlatKey[] = "planFlatExposure";
constexpr char kBinningsKey[] = "planBinnings";
constexpr char kCountKey[] = "planCount";
constexpr char kSetTempKey[] = "planSetTemp";

// ParseNumberList returns a message on failure, so a non-empty result means the stored text was
// not a valid list, and the whole list is dropped rather than kept in part.
std::vector<double> StoredList(const char* key, const char* defaultText) {
    std::vector<double> values;
    // A list edited into nonsense by hand counts as empty.
    if (ParseNumberList(ReadSettingString(kCalibrationSection, key, defaultText), -1e9, 1e9, true,
                        values))
        values.clear();
    return values;
}

}  // namespace

// std::to_chars with no format gives the shortest text that reads back as the same double,
// independent of the locale; "0" is returned only if the conversion fails.
std::string NumberText(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return result.ec == std::errc() ? std::string(text, result.ptr) : std::string("0");
}

std::string NumberListText(const std::vector<double>& values) {
    std::string text;
    // Entries are joined with ", ", so {1, 5, 30} becomes "1, 5, 30" and an empty vector becomes
    // an empty string.
    for (double value : values) text += (text.empty() ? "" : ", ") + NumberText(value);
    return text;
}

std::optional<std::string> ParseNumberList(const std::string& text, double low, double high,
                                           bool allowEmpty, std::vector<double>& values) {
    std::vector<double> parsed;
    size_t start = 0;
    // Text of only spaces and tabs skips the loop and counts as an empty list.
    const bool blank = text.find_first_not_of(" \t") == std::string::npos;
    // Each pass takes the text up to the next comma; when none is left, comma is clamped to the
    // end and start moves past it, ending the loop. For "1, 5, 30" the pieces are "1", " 5" and "
    // 30".
    while (!blank && start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        double value = 0;
        if (!ParseDialogDouble(std::string_view(text).substr(start, comma - start), value))
            return std::string(kEnterNumberList);
        // The first value out of range stops parsing; values is assigned only at the end, so it is
        // unchanged on any failure.
        if (value < low || value > high) return NumberRangeMessage(low, high);
        parsed.push_back(value);
        start = comma + 1;
    }
    if (parsed.empty() && !allowEmpty) return std::string(kEnterNumberList);
    values = std::move(parsed);
    return std::nullopt;
}

LibraryPlan ReadLibraryPlan() {
    LibraryPlan plan;
    plan.bias = ReadSettingInt(kCalibrationSection, kBiasKey, 1) != 0;
    plan.darkExposures = StoredList(kDarksKey, "");
    plan.flatExposure = ReadSettingDouble(kCalibrationSection, kFlatKey, "0");
    plan.binnings.clear();
    // Binnings are stored as numbers and truncated to int on reading, so 2.5 reads back as 2; a
    // stored list that fails to parse gives no binnings at all.
    for (double bin : StoredList(kBinningsKey, "1")) plan.binnings.push_back(static_cast<int>(bin));
    plan.count = ReadSettingInt(kCalibrationSection, kCountKey, 20);
    plan.setTemp = ReadSettingDouble(kCalibrationSection, kSetTempKey, "-10");
    return plan;
}

void WriteLibraryPlan(const LibraryPlan& plan) {
    WriteSettingInt(kCalibrationSection, kBiasKey, plan.bias ? 1 : 0);
    WriteSettingString(kCalibrationSection, kDarksKey, NumberListText(plan.darkExposures));
    WriteSettingDouble(kCalibrationSection, kFlatKey, plan.flatExposure);
    // The int binnings are widened to double so the one list writer serves both lists.
    std::vector<double> binnings(plan.binnings.begin(), plan.binnings.end());
    WriteSettingString(kCalibrationSection, kBinningsKey, NumberListText(binnings));
    WriteSettingInt(kCalibrationSection, kCountKey, plan.count);
    WriteSettingDouble(kCalibrationSection, kSetTempKey, plan.setTemp);
}
