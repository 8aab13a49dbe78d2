// SPDX-License-Identifier: GPL-3.0-or-later
// Taking the masters a library lacks, unattended: the sensor is brought to the set-point, each
// master's frames are taken raw and spooled to a file in the library folder (one frame in memory
// at a time), combined band by band and filed with their provenance. Runs on a thread of its
// own; nothing else may drive the camera meanwhile.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "calibration/Master.h"
#include "libvyr/libvyr.h"

struct MasterTakingProgress {
    int framesDone = 0, framesTotal = 0;
    // The exposures and readouts still to come, the readout as measured so far; combining and
    // cooling are not counted.
    double secondsLeft = 0;
    std::string step;  // what is happening now, for the operator
};

struct MasterTakingRequest {
    CameraHandle camera = VYR_NO_HANDLE;
    std::string folder;               // the library
    std::vector<MasterInfo> masters;  // as MissingMasters gives them
    double setTemp = -10;
    // How near the set-point the sensor must be before bias and darks, and how near a master's
    // set-point must be to be subtracted from the flats.
    double tolerance = 1.0;
    double coolingTimeout = 900;  // seconds
    bool setCooler = true;        // false: the caller has already sent the set-point
    bool hasShutter = true;
    CombineMethod method = CombineMethod::ClippedMean;
    // Without a shutter the operator covers the telescope before bias and darks and lights the
    // flat source before flats. Called on the run's thread and may block; false ends the run.
    std::function<bool(const std::string& question)> ask;
    // Called on the run's thread.
    std::function<void(const MasterTakingProgress&)> progress;
};

inline constexpr char kCoverTelescopeText[] =
    "The camera has no shutter: cover the telescope for the bias and dark frames, then press OK.";
inline constexpr char kLightFlatSourceText[] =
    "Uncover the telescope and light the flat source for the flat frames, then press OK.";
inline constexpr char kMasterTakingAbortedText[] = "aborted";

// Takes, combines and files every master of the request in turn, bias and darks before flats.
// False with why (for the operator) on a failure, or kMasterTakingAbortedText when abort was set
// or a question was declined. Masters filed before that stay; the one being made leaves nothing,
// and the spool file is always removed.
bool TakeMissingMasters(const MasterTakingRequest& request, const std::atomic<bool>& abort,
                        std::string& error);
