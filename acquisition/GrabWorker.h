// SPDX-License-Identifier: GPL-3.0-or-later
// The grab worker: the thread procedure that drives the camera through one grab and reports
// to the block's owner.
#pragma once

#include <cstdint>
#include <functional>

#include "acquisition/GrabParams.h"
#include "acquisition/GrabStatus.h"

// The worker's notion of time: a process clock in milliseconds and a sleep. The real one is
// used by GrabWorker; tests may pass one that records the pacing.
struct GrabClock {
    std::function<std::int64_t()> nowMs;
    std::function<void(int milliseconds)> sleepMs;
};

GrabClock RealGrabClock();

// Why Calibrate Frames left a frame raw, or calibrated it without one of its masters.
inline constexpr char kFrameNotCalibratedFormat[] = "Frame not calibrated: %s.";
inline constexpr char kFramePartlyCalibratedFormat[] = "Frame partly calibrated: %s.";

// Thread procedure; returns 0. A null block, or one without an owner to report to, returns
// at once.
int GrabWorker(GrabParams* block);

// The same with a given clock.
int RunGrabWorker(GrabParams* block, const GrabClock& clock);
