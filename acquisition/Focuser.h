// SPDX-License-Identifier: GPL-3.0-or-later
// The focuser beside the camera: connected on demand to the first one the library lists,
// moved in steps, and read for each frame so that its files record where the focus stood.
#pragma once

#include <limits>
#include <optional>
#include <string>

#include "libvyr/libvyr.h"

class CImagePlane;

struct FocuserReading {
    bool known = false;  // false: the focuser gives no position (none connected, or it failed)
    int position = 0;
    bool moving = false;
    double temperature = std::numeric_limits<double>::quiet_NaN();  // NaN: no sensor
};

class Focuser {
  public:
    Focuser() = default;
    ~Focuser();
    Focuser(const Focuser&) = delete;
    Focuser& operator=(const Focuser&) = delete;

    // Connects the first focuser the library lists; true when one is (or already was)
    // connected.
    bool Connect();
    void Disconnect();
    bool Connected() const { return handle_ != VYR_NO_HANDLE; }
    const std::string& Name() const { return name_; }
    // The library's handle, for a run that drives the focuser itself (autofocus).
    CameraHandle Handle() const { return handle_; }

    // Starts a move of steps outward (negative: inward), within the focuser's limits; the
    // library's result.
    int MoveBy(int steps);
    FocuserReading Read() const;
    // Records the focuser's position and temperature in the frame, or none without a focuser.
    void Stamp(CImagePlane& plane) const;

  private:
    CameraHandle handle_ = VYR_NO_HANDLE;
    std::string name_;
    std::optional<int> target_;  // where the last move started here goes
};
