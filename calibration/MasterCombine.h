// SPDX-License-Identifier: GPL-3.0-or-later
// Combining frames into a master, band by band, so that memory stays at one band of every frame
// plus the master itself whatever the number of frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "calibration/Master.h"

// Fills out with count rows of one frame starting at row; false when the frame cannot be read.
using FrameRowReader = std::function<bool(int frame, int row, int count, float* out)>;

struct CombineRequest {
    int frames = 0;
    int width = 0, height = 0;
    FrameRowReader read;
    CombineMethod method = CombineMethod::ClippedMean;
    double kappa = 3.0;  // clipping limit in standard deviations
    int bandRows = 8;    // 20 frames of 4096 columns: 2.5 MiB of bands
    // Flats: this (width x height) is subtracted from every frame, and every frame is then
    // divided by its own median, so that frames of different brightness combine.
    const std::vector<float>* subtract = nullptr;
    bool normalise = false;
    // Set from another thread to stop between bands; the master is then left empty.
    const std::atomic<bool>* abort = nullptr;
};

// The per-pixel combination; false with the reason in error when a frame cannot be read or the
// request is empty.
bool CombineFrames(const CombineRequest& request, std::vector<float>& master, std::string& error);

// The combination of n values (reordered in place): their median, or their mean after values
// more than kappa standard deviations from the mean of the rest are dropped in turn.
float CombineValues(float* values, int n, CombineMethod method, double kappa);
