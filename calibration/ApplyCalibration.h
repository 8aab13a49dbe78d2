// SPDX-License-Identifier: GPL-3.0-or-later
// Applying matched masters to delivered frames: everything that depends on the masters alone is
// folded into one level and one gain per pixel, 16 bits each, so that a frame costs a subtract
// and a multiply per pixel and little more memory traffic than its own pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "calibration/CalibrationLibrary.h"
#include "calibration/Master.h"

// Calibrated frames sit on this level, so their noise is not cut off at zero and every frame of
// a night shares the same pedestal.
constexpr float kCalibratedPedestal = 100.0f;

class CalibrationPlan {
  public:
    // From the matched masters (read from their files) for frames of this geometry. False with
    // the reason when a master cannot be read or does not cover the frame.
    bool Prepare(const CalibrationMatch& match, const FrameInfo& frame, std::string& error);
    // The same from masters in memory; any of them may be null.
    bool Prepare(const Master* bias, const Master* dark, double darkScale, const Master* flat,
                 const FrameInfo& frame, std::string& error);

    // raw -> (raw - bias - darkScale x (dark - bias)) / flat + pedestal, rounded and clipped.
    // The subtracted level is taken to the nearest count and the gain to 1/4096 (a flat below
    // 1/8 is taken as 1/8).
    void Apply(uint16_t* pixels, size_t count) const;
    size_t PixelCount() const { return gain_.size(); }
    // The level taken off every pixel (bias and dark), to the nearest count.
    const std::vector<uint16_t>& Level() const { return level_; }
    // Which masters are in it, for the frame's header: their file names, comma-separated.
    const std::string& Description() const { return description_; }

  private:
    std::vector<uint16_t> level_, gain_;
    std::string description_;
};
