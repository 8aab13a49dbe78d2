// SPDX-License-Identifier: GPL-3.0-or-later
// The camera library's device list of one kind, read in one go.
#pragma once

#include <string>
#include <vector>

#include "libvyr/libvyr.h"

struct ScannedDevice {
    std::string name;
    int code = 0;
    std::string description;
};

// The library's list of devices of deviceCode's kind, in its order. failure, when given, gets
// why a device server could not be reached ("" when every one answered). A network server may
// take seconds to answer: callers with a window run it off the user-interface thread.
std::vector<ScannedDevice> ListDevices(int deviceCode, std::string* failure = nullptr);

// Connects the first device of deviceCode's kind the library lists and gives its name; the
// handle, or VYR_NO_HANDLE when none is listed or it does not connect.
CameraHandle ConnectFirstListed(int deviceCode, std::string& name);
