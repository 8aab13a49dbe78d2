// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated filter wheels and focusers. Like a camera's cooler, a wheel's slot and a
// focuser's position live on across connections; a new configuration starts them afresh. A
// focuser moves the focus of its camera whether it is connected or not, as the real one sits on
// the telescope either way.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "libvyr/CameraDevice.h"
#include "libvyr/SimConfig.h"

namespace vyrsim {

using SimClock = std::chrono::steady_clock;

// The named device of the configuration in force, opened; VYR_ERROR_NOT_FOUND for other names.
int OpenSimWheel(const std::string& name, std::unique_ptr<WheelDevice>& out);
int OpenSimFocuser(const std::string& name, std::unique_ptr<FocuserDevice>& out);
void ListSimWheels(std::vector<ScanEntry>& list);
void ListSimFocusers(std::vector<ScanEntry>& list);

// The blur radius in pixels (signed) that the focusers of this camera add to its own offset.
double SimFocuserDefocus(const std::string& camera, SimClock::time_point now);

}  // namespace vyrsim
