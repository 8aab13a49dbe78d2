// SPDX-License-Identifier: GPL-3.0-or-later
// The masters a frame was calibrated with before it was shown, so that its file can say so.
#pragma once

#include <string>

struct AppliedCalibration {
    std::string bias, dark, flat;  // file names of the masters; empty: not applied
    double darkScale = 1;          // the dark's share when it was scaled from another exposure
    double pedestal = 0;           // the level calibrated pixels sit on
    bool Any() const { return !bias.empty() || !dark.empty() || !flat.empty(); }
};
