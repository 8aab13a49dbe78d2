// SPDX-License-Identifier: GPL-3.0-or-later
// What a connected camera can do beyond taking a frame and what it says of itself, asked once
// when it is opened so that the panel and the menus offer only what the camera accepts.
#pragma once

#include <string>
#include <vector>

#include "libvyr/libvyr.h"

struct CameraCapabilities {
    bool EndExposure = false;
    bool SoftwareTrigger = false;  // also the trigger inputs: models have both or neither
    bool HoldShutterOpen = false;
    bool IdleFlushing = false;
    bool Tdi = false;
    bool Video = false;

    // The panel's description of the camera; Described is false when a part could not be read.
    bool Described = false;
    int FullAreaCorner[2] = {0, 0};  // right and bottom of the full area
    int ImagingArea[4] = {0, 0, 0, 0};
    std::string Model;
    std::string Serial;  // empty when the camera has none
    std::vector<std::string> Modes;
    int CurrentMode = 0;
    int SaturationLevel = 0;  // where the pixels clip; 0: the camera did not say
};

// Asks the camera without starting anything. idleFlushing is the state the idle-flushing
// probe sets, so the probe leaves the camera as the caller shows it.
CameraCapabilities ProbeCameraCapabilities(CameraHandle handle, bool idleFlushing);

// The operator's words for a camera library result, for messages of ours.
const char* CameraResultText(int result);
