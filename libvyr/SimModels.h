// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated camera models: sensor geometry, readout modes, features and physics constants.
#pragma once

#include <string_view>

namespace vyrsim {

struct ReadoutMode {
    const char* name;
    double pixelRateHz;  // serial clock; sets the time per delivered row
    double readNoiseE;   // read noise in electrons per delivered pixel
};

struct ModelSpec {
    const char* name;
    int deviceCode;
    const char* description;
    const char* serialPrefix;
    int width, height;                                     // imaging area
    int borderLeft, borderTop, borderRight, borderBottom;  // overscan around it
    const ReadoutMode* modes;
    int modeCount;
    bool video, tdi, finishExposure, softwareTrigger, baseTemperature;
    double maxCoolingDelta;  // how far below ambient the cooler can pull at full duty
    double gainEPerAdu;
    double biasAdu;
    double darkAt0C;     // e-/s/pixel at 0 C, doubling every ~6.3 C
    double skyRate;      // e-/s/pixel of sky background
    double seeingSigma;  // point-spread function sigma in pixels
};

const ModelSpec* FindModel(std::string_view name);

}  // namespace vyrsim
