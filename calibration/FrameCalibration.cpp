// SPDX-License-Identifier: GPL-3.0-or-later
#include "calibration/FrameCalibration.h"

#include <algorithm>

#include "base/SettingsStore.h"

CalibrationSettings ReadCalibrationSettings() {
    CalibrationSettings settings;
    settings.folder = ReadSettingString(kCalibrationSection, "folder", "");
    // A stored negative tolerance is raised to 0, so only an exact set-point would match; when the
    // key is absent the default text is read as 1 degree.
    settings.tolerance = std::max(0.0, ReadSettingDouble(kCalibrationSection, "tolerance", "1"));
    return settings;
}

void FrameCalibrator::Configure(const CalibrationSettings& settings) {
    settings_ = settings;
    // Dropping the library makes the next Calibrate create and rebuild it from the folder, so
    // masters filed since the last grab are found.
    library_.reset();
}

FrameCalibrator::Source FrameCalibrator::SourceOf(const CalibrationMatch& match,
                                                  const FrameInfo& frame) {
    Source source{{},
                  {},
                  match.darkScale,
                  frame.binX,
                  frame.binY,
                  frame.originX,
                  frame.originY,
                  frame.width,
                  frame.height};
    // Only matched masters add an entry, in bias, dark, flat order, so two sources compare equal
    // only when the same files fill the same roles with the same write times.
    for (const auto* info : {&match.bias, &match.dark, &match.flat}) {
        if (!*info) continue;
        // A master remade under the same name must be read again.
        std::error_code ec;
        // The error_code form keeps a vanished file from throwing; its time is then the default
        // value.
        source.times.push_back(std::filesystem::last_write_time((*info)->path, ec));
        source.paths.push_back((*info)->path);
    }
    return source;
}

bool FrameCalibrator::Calibrate(const FrameInfo& frame, std::uint16_t* pixels,
                                AppliedCalibration& applied, std::string& note, bool light) {
    applied = {};
    note.clear();
    if (settings_.folder.empty()) {
        note = "no calibration library folder is set";
        return false;
    }
    if (!library_) {
        library_.emplace(settings_.folder);
        library_->Rebuild();
    }
    if (library_->Masters().empty()) {
        note = "no masters in " + settings_.folder;
        return false;
    }
    CalibrationMatch match = library_->Match(frame, settings_.tolerance);
    if (!match.Any()) {
        note = match.reason;
        return false;
    }
    // A dark of the frame's own exposure holds the bias already.
    if (match.dark && match.darkScale == 1) match.bias.reset();
    if (!light) match.flat.reset();

    const Source source = SourceOf(match, frame);
    // The prepared plan is reused while the masters, their write times, the dark scale and the
    // frame geometry are all unchanged; any difference reads and prepares the masters again.
    if (!planSource_ || !(*planSource_ == source)) {
        // Cleared before Prepare so that a failed preparation never leaves an old key standing for
        // a plan that was not remade.
        planSource_.reset();
        if (!plan_.Prepare(match, frame, note)) return false;
        planSource_ = source;
        ++loads_;
    }
    // The pixel count is multiplied in size_t, because 65535 by 65535 would overflow int.
    plan_.Apply(pixels, static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height));

    auto name = [](const std::optional<MasterInfo>& info) {
        return info ? std::filesystem::path(info->path).filename().string() : std::string();
    };
    applied.bias = name(match.bias);
    applied.dark = name(match.dark);
    applied.flat = name(match.flat);
    // With no dark applied the scale is reported as 1, whatever the match held.
    applied.darkScale = match.dark ? match.darkScale : 1;
    applied.pedestal = kCalibratedPedestal;
    // On success the match's reason is passed on, which is how a missing master is reported while
    // the others were applied.
    note = match.reason;
    return true;
}
