// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/DisplayStretch.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kValues = 65536;
constexpr double kFullScale = 65535.0;
// The black point this many noise widths below the median; the median drawn at this grey.
constexpr double kShadowsClip = -2.8;
constexpr double kTargetBackground = 0.25;
// The median absolute deviation of Gaussian noise times this is its standard deviation.
constexpr double kMadToSigma = 1.4826;

// The value at which the running count first reaches half of total.
int MedianOf(const uint32_t* histogram, uint64_t total) {
    uint64_t running = 0;
    for (int v = 0; v < kValues; ++v) {
        running += histogram[v];
        if (2 * running >= total) return v;
    }
    return kValues - 1;
}

// Median of |v - median|: the deviations grow outward from the median on both sides at once.
int MedianDeviation(const uint32_t* histogram, uint64_t total, int median) {
    uint64_t running = histogram[median];
    for (int d = 1; d < kValues; ++d) {
        if (2 * running >= total) return d - 1;
        if (median - d >= 0) running += histogram[median - d];
        if (median + d < kValues) running += histogram[median + d];
    }
    return kValues - 1;
}

}  // namespace

double MidtonesTransfer(double m, double x) {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    if (m <= 0) return 1;
    if (m >= 1) return 0;
    return (m - 1) * x / ((2 * m - 1) * x - m);
}

bool ComputeAutoStretch(const uint32_t* histogram, AutoStretch& stretch) {
    uint64_t total = 0;
    for (int v = 0; v < kValues; ++v) total += histogram[v];
    if (total == 0) return false;
    const int median = MedianOf(histogram, total);
    const double noise = kMadToSigma * MedianDeviation(histogram, total, median) / kFullScale;
    const double m = median / kFullScale;
    stretch.shadows = std::clamp(m + kShadowsClip * noise, 0.0, 1.0);
    stretch.highlights = 1;
    // The balance that takes the median (past the black point) to the target grey: the curve is
    // its own inverse in this sense, MTF(MTF(t, x), x) = t.
    const double x = (m - stretch.shadows) / (stretch.highlights - stretch.shadows);
    stretch.midtones = MidtonesTransfer(kTargetBackground, x);
    return true;
}

void BuildStretchLut(const AutoStretch& stretch, uint8_t (&lut)[65536]) {
    const double range = std::max(stretch.highlights - stretch.shadows, 1.0 / kFullScale);
    for (int v = 0; v < kValues; ++v) {
        const double x = (v / kFullScale - stretch.shadows) / range;
        const double y = MidtonesTransfer(stretch.midtones, x);
        lut[v] = static_cast<uint8_t>(std::lround(y * 255));
    }
}
