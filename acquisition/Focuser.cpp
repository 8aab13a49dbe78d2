// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/Focuser.h"

#include <algorithm>

#include "acquisition/DeviceScan.h"
#include "image/ImagePlane.h"

Focuser::~Focuser() {
    Disconnect();
}

bool Focuser::Connect() {
    if (Connected()) return true;
    handle_ = ConnectFirstListed(VYR_DEVICE_FOCUSER, name_);
    return Connected();
}

void Focuser::Disconnect() {
    if (!Connected()) return;
    VYRDisconnectDevice(handle_);
    handle_ = VYR_NO_HANDLE;
    name_.clear();
    // target_ is dropped so that a later connection does not build on a move started on this one.
    target_.reset();
}

int Focuser::MoveBy(int steps) {
    if (!Connected()) return VYR_ERROR_HANDLE;
    int position = 0, moving = 0, minimum = 0, maximum = 0;
    // Without a position or limits, the relative move is left to the library, unclamped, and
    // target_ is not updated.
    if (VYRReadFocuserPosition(handle_, &position, &moving) != 0 ||
        VYRReadFocuserLimits(handle_, &minimum, &maximum) != 0)
        return VYRMoveFocuserBy(handle_, steps);  // a focuser that knows no position
    // A second press while the first move runs adds its step to where the first one goes, not
    // to wherever the focuser happens to be at that moment.
    const long from = moving && target_ ? *target_ : position;
    // The sum is taken in long so it cannot overflow int before clamping; e.g. at 900 with limits
    // 0 to 1000, a step of 250 goes to 1000.
    const int target = static_cast<int>(std::clamp<long>(from + steps, minimum, maximum));
    const int result = VYRMoveFocuserTo(handle_, target);
    // target_ is kept only when the library took the move, so a refused move does not shift the
    // next press.
    if (result == 0) target_ = target;
    return result;
}

FocuserReading Focuser::Read() const {
    FocuserReading reading;
    if (!Connected()) return reading;
    int position = 0, moving = 0;
    if (VYRReadFocuserPosition(handle_, &position, &moving) == 0) {
        reading.known = true;
        reading.position = position;
        reading.moving = moving != 0;
    }
    double temperature = 0;
    // The temperature stays NaN when the reading fails, whether or not the position was read.
    if (VYRMeasureFocuserTemperature(handle_, &temperature) == 0) reading.temperature = temperature;
    return reading;
}

void Focuser::Stamp(CImagePlane& plane) const {
    const FocuserReading reading = Read();
    // Without a known position both fields become NaN, even when a temperature was read.
    plane.FocuserPosition =
        reading.known ? reading.position : std::numeric_limits<double>::quiet_NaN();
    plane.FocuserTemperature =
        reading.known ? reading.temperature : std::numeric_limits<double>::quiet_NaN();
}
