// Applying matched masters to delivered frames: everything that depends on the masters alone is
// folded into one gain and one offset per pixel, so a frame costs one multiply-add per pixel.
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
    void Apply(uint16_t* pixels, size_t count) const;
    size_t PixelCount() const { return gain_.size(); }
    // Which masters are in it, for the frame's header: their file names, comma-separated.
    const std::string& Description() const { return description_; }

  private:
    std::vector<float> gain_, offset_;
    std::string description_;
};
