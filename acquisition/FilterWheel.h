// SPDX-License-Identifier: GPL-3.0-or-later
// The filter wheel beside the camera: the first one the library lists, connected with the
// camera; its slot names for the panel, and the filter in place for each frame.
#pragma once

#include <string>
#include <vector>

#include "libvyr/libvyr.h"

class FilterWheel {
  public:
    FilterWheel() = default;
    ~FilterWheel();
    FilterWheel(const FilterWheel&) = delete;
    FilterWheel& operator=(const FilterWheel&) = delete;

    // Connects the first wheel the library lists; true when one is (or already was) connected.
    bool Connect();
    void Disconnect();
    bool Connected() const { return handle_ != VYR_NO_HANDLE; }

    // The slots' filter names, slot 1 first; empty without a wheel.
    const std::vector<std::string>& Names() const { return names_; }
    // The slot in front of the sensor, from 1; 0 when unknown.
    int Slot() const;
    // The name of the filter in front of the sensor; "" without a wheel.
    std::string FilterInPlace() const;
    // Starts turning to slot (from 1); the library's result.
    int MoveTo(int slot);

  private:
    CameraHandle handle_ = VYR_NO_HANDLE;
    std::vector<std::string> names_;
};
