// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/FilterWheel.h"

#include <cstring>

#include "acquisition/DeviceScan.h"

FilterWheel::~FilterWheel() {
    Disconnect();
}

bool FilterWheel::Connect() {
    // The early return keeps a second call from appending the slot names again.
    if (Connected()) return true;
    std::string wheel;
    const CameraHandle handle = ConnectFirstListed(VYR_DEVICE_FILTER_WHEEL, wheel);
    if (handle == VYR_NO_HANDLE) return false;
    int count = 0;
    // A wheel that gives no slot count, or fewer than one slot, is disconnected at once, so no
    // handle stays open without names.
    if (VYRReadFilterSlotCount(handle, &count) != 0 || count < 1) {
        VYRDisconnectDevice(handle);
        return false;
    }
    handle_ = handle;
    // Slots count from 1, so names_[slot - 1] is slot's name; a slot whose name cannot be read or
    // is empty gets a made-up one, e.g. "Filter 3".
    for (int slot = 1; slot <= count; ++slot) {
        char name[VYR_FILTER_NAME_SIZE] = {};
        if (VYRReadFilterName(handle_, slot, name) != 0 || name[0] == '\0')
            names_.push_back("Filter " + std::to_string(slot));
        else
            names_.emplace_back(name, strnlen(name, sizeof name));
    }
    return true;
}

void FilterWheel::Disconnect() {
    if (!Connected()) return;
    VYRDisconnectDevice(handle_);
    handle_ = VYR_NO_HANDLE;
    // The names go with the handle, so Names() is empty whenever Connected() is false.
    names_.clear();
}

int FilterWheel::Slot() const {
    int slot = 0, moving = 0;
    if (!Connected() || VYRReadFilterSlot(handle_, &slot, &moving) != 0) return 0;
    return slot;
}

std::string FilterWheel::FilterInPlace() const {
    const int slot = Slot();
    // Slot() gives 0 when unknown, which lies outside 1 to the name count and so yields "".
    return slot >= 1 && slot <= static_cast<int>(names_.size()) ? names_[slot - 1] : "";
}

int FilterWheel::MoveTo(int slot) {
    return Connected() ? VYRMoveFilterSlot(handle_, slot) : VYR_ERROR_HANDLE;
}
