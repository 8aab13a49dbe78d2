// SPDX-License-Identifier: GPL-3.0-or-later
// What an autofocus run drives on a real (or simulated) setup: the focuser through the camera
// library, frames through the grab worker, and the stars of each frame measured on the
// measurer's thread. Nothing else may use the camera while a run takes frames.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "acquisition/FrameTaker.h"
#include "focus/AutoFocus.h"
#include "focus/FocusMeasurer.h"
#include "image/ImageRect.h"
#include "libvyr/libvyr.h"

struct AutoFocusSetup {
    CameraHandle camera = VYR_NO_HANDLE;
    CameraHandle focuser = VYR_NO_HANDLE;
    // The frames' area in unbinned sensor pixels: the selected region, or the imaging area.
    ImageRect area;
    // The camera's largest value, at which its stars are clipped; 0: full scale.
    uint16_t clipLevel = 0;
    // How long a move may take before the focuser counts as stuck.
    double moveTimeoutSeconds = 120;
};

class CameraAutoFocusDevices : public IAutoFocusDevices {
  public:
    // abort ends a frame being taken; moves are always waited for, so that a run that fails
    // can still take the focuser back to its start.
    CameraAutoFocusDevices(const AutoFocusSetup& setup, const AutoFocusSettings& settings,
                           const std::atomic<bool>& abort);

    bool FocuserPosition(int& position, std::string& error) override;
    bool MoveFocuser(int position, std::string& error) override;
    bool TakeFrame(AutoFocusFrame& frame, std::string& error) override;
    void FocuserLimits(int& minimum, int& maximum) override;

    // The worker's texts while a frame is taken ("Exposing... 1.2 sec").
    void SetStatus(std::function<void(const std::string&)> status) { status_ = std::move(status); }

  private:
    AutoFocusSetup setup_;
    FrameRequest request_;
    const std::atomic<bool>& abort_;
    std::function<void(const std::string&)> status_;
    FocusResult measured_;  // written on the measuring thread, read after WaitIdle
    FocusMeasurer measurer_;
};

// The area a run measures: the region when the settings ask for it and one is set (cut to the
// imaging area), else the imaging area; empty when the camera gives no imaging area.
ImageRect AutoFocusArea(CameraHandle camera, const AutoFocusSettings& settings,
                        const ImageRect& region);
