// SPDX-License-Identifier: GPL-3.0-or-later
// What the main window asks of the camera side. It is plugged in after the window exists;
// until then the commands do nothing and the items show their plain state.
#pragma once

#include "image/ImageRect.h"

// The main window's commands that the camera side carries out.
enum class CameraCommand {
    GrabFrame,
    FocusGrab,
    AbortFrame,
    EndExposure,
    TriggerExposure,
    SequenceGrab,
    CameraControl,
    SetCoolerTemperature,
    BackgroundFlush,
    // Applies the library's matching masters to every frame from the next grab on.
    CalibrateFrames,
    ChangePortSettings,
    ExtractFrame,
    EnableDebugging,
    // The Temperature window: the cooler's history over time.
    TemperatureWindow,
};

// How a command's menu item shows right now.
struct CommandState {
    bool enabled = true;
    bool checked = false;
    // The item's second text: "&Hide Camera Control\tCtrl-W", "Disable Debugging".
    bool alternateText = false;
};

class ICameraCommands {
  public:
    virtual ~ICameraCommands() = default;
    virtual void OnCameraCommand(CameraCommand command) = 0;
    // Asked whenever a menu opens, so the answer may change at any time.
    virtual CommandState QueryCameraCommand(CameraCommand command) = 0;
    // A region selected in the "Grab Window" (sensor pixels), for the grab control panel.
    virtual void SetGrabRegion(const ImageRect& region) { (void)region; }
    // The main window is about to close (the panel stores its placement) and, later, goes
    // (the camera is disconnected, a running grab is stopped).
    virtual void OnMainFrameClosing() {}
    virtual void OnMainFrameDestroying() {}
};
