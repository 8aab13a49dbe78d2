// SPDX-License-Identifier: GPL-3.0-or-later
// Calibrate Frames: every delivered frame gets the library's matching masters before it is
// shown. The masters, once read and prepared, are kept while frames match the same files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "calibration/ApplyCalibration.h"
#include "calibration/CalibrationLibrary.h"
#include "image/AppliedCalibration.h"

inline constexpr char kCalibrationSection[] = "Calibration";

struct CalibrationSettings {
    std::string folder;      // the library; empty: none chosen yet
    double tolerance = 1.0;  // degrees between the frame's and a master's set-point
};

// The "Calibration" section's folder and tolerance. Settings belong to the user-interface
// thread, so they are read there and handed to the worker with the grab.
CalibrationSettings ReadCalibrationSettings();

class FrameCalibrator {
  public:
    // For the next grab. The folder's index is read again at its first frame, so that masters
    // filed since the last grab count.
    void Configure(const CalibrationSettings& settings);

    // Calibrates the frame's pixels in place and says which masters it got. False, with the
    // reason in note, when the frame stays raw; true with a note when a master is missing but
    // the others were applied. A frame that saw no light (a bias or dark) gets no flat.
    bool Calibrate(const FrameInfo& frame, std::uint16_t* pixels, AppliedCalibration& applied,
                   std::string& note, bool light = true);

    // How often masters were read from their files and prepared.
    int Loads() const { return loads_; }

  private:
    // What a prepared plan was made from: the files as they were then, and the frame's geometry.
    struct Source {
        std::vector<std::filesystem::file_time_type> times;
        std::vector<std::string> paths;
        double darkScale = 1;
        int binX = 0, binY = 0, originX = 0, originY = 0, width = 0, height = 0;
        bool operator==(const Source&) const = default;
    };
    static Source SourceOf(const CalibrationMatch& match, const FrameInfo& frame);

    CalibrationSettings settings_;
    std::optional<CalibrationLibrary> library_;  // empty until read for the current grab
    CalibrationPlan plan_;
    std::optional<Source> planSource_;
    int loads_ = 0;
};
