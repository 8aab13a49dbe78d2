// SPDX-License-Identifier: GPL-3.0-or-later
// Raw frames for the program's own work (automatic focusing, calibration masters), taken by the
// grab worker on the calling thread: no Grab Window, no status queue, no calibration applied.
// Nothing else may drive the camera while frames are being taken.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "acquisition/GrabParams.h"
#include "libvyr/libvyr.h"

struct FrameRequest {
    int frameType = FRAME_NORMAL;  // FRAME_NORMAL, FRAME_DARK (shutter closed) or FRAME_BIAS
    int exposureMs = 0;
    int binX = 1, binY = 1;
    // The readout window in binned pixels, as the grab panel gives it.
    int offsetX = 0, offsetY = 0, width = 0, height = 0;
    int count = 1;    // frames taken back to back; the sensor is flushed before the first only
    int flushes = 2;  // as a grab flushes
};

struct TakenFrame {
    const std::uint16_t* pixels = nullptr;  // width * height, row after row; valid in the call
    int width = 0, height = 0;
    int number = 0;  // from 1
    double exposedSeconds = 0;
    double sensorTemp = 0;
    std::int64_t startTime = 0;  // seconds since 1970-01-01 UTC
};

// Called on the taking thread with each frame; false ends the run (not a failure).
using TakenFrameSink = std::function<bool(const TakenFrame&)>;

// Takes request.count frames, each handed to sink. Returns false with why (for the operator)
// when the camera failed, the request was unusable, or abort was set ("aborted").
// status, when given, receives the worker's texts ("Exposing... 1.2 sec", "Grabbing row 16").
bool TakeFrames(CameraHandle camera, const FrameRequest& request, const std::atomic<bool>& abort,
                const TakenFrameSink& sink, std::string& error,
                const std::function<void(const std::string&)>& status = {});

inline constexpr char kFramesAbortedText[] = "aborted";
