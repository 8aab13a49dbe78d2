// SPDX-License-Identifier: GPL-3.0-or-later
// What the camera session needs of the grab control panel.
#pragma once

#include <string>
#include <vector>

#include "acquisition/CameraCapabilities.h"
#include "libvyr/libvyr.h"

// The panel's values as the grab start copies them after a successful CollectValues.
struct GrabPanelValues {
    int XBin = 1, YBin = 1;
    int SubframeWidth = 0, SubframeHeight = 0;
    int OffsetX = 0, OffsetY = 0;  // absolute on the sensor once collected
    int ExposureMs = 100, DelayMs = 0;
    int FrameType = 0;
    int TriggerMode = 0;
    int TdiRate = 0;
    std::string CameraModeText, ModelText, SerialText, FrameTypeText;
};

class IGrabPanel {
  public:
    virtual ~IGrabPanel() = default;
    // Shows the camera as its one probe at connection found it; -1 (with no capabilities)
    // leaves the panel without a camera.
    virtual void UpdateForCamera(CameraHandle handle, const CameraCapabilities& capabilities) = 0;
    // Sequence mode stays on after a sequence: the next grab continues it. Shown to the operator.
    virtual void SetSequenceMode(bool on) { (void)on; }
    // The filter wheel's slot names (slot 1 first) and the slot in place; none: no wheel.
    virtual void SetFilters(const std::vector<std::string>& names, int slot) {
        (void)names, (void)slot;
    }
    virtual void SetGrabState(bool grabbing) = 0;
    // Reads, checks and stores the controls; false after a failure the panel has reported.
    virtual bool CollectValues() = 0;
    virtual const GrabPanelValues& Values() const = 0;
};
