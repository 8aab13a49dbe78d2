// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/DeviceScan.h"

// The list is returned by value in the library's order; it is empty when the scan cannot be
// started or lists nothing.
std::vector<ScannedDevice> ListDevices(int deviceCode, std::string* failure) {
    std::vector<ScannedDevice> devices;
    // The scan is only walked and closed when VYRBeginDeviceScan returns 0; the failure text below
    // is read in either case.
    if (VYRBeginDeviceScan(deviceCode) == 0) {
        // first picks VYRFirstScannedDevice on the first pass only, and each later pass asks for
        // the next; the first non-zero result ends the walk.
        for (bool first = true;; first = false) {
            ScannedDevice device;
            char name[VYR_DEVICE_NAME_SIZE] = {};
            char description[VYR_DEVICE_DESCRIPTION_SIZE] = {};
            const int result = first ? VYRFirstScannedDevice(&device.code, name, description)
                                     : VYRNextScannedDevice(&device.code, name, description);
            if (result != 0) break;
            // The last byte is forced to zero, so a library that fills the whole field cannot make
            // the copy read past it.
            name[VYR_DEVICE_NAME_SIZE - 1] = '\0';
            description[VYR_DEVICE_DESCRIPTION_SIZE - 1] = '\0';
            device.name = name;
            device.description = description;
            devices.push_back(std::move(device));
        }
        VYREndDeviceScan();
    }
    if (failure) {
        char text[VYR_SCAN_FAILURE_SIZE] = {};
        // failure is cleared before the read, so it stays "" when the library gives no failure
        // text.
        failure->clear();
        if (VYRReadScanFailure(text) == 0) {
            text[VYR_SCAN_FAILURE_SIZE - 1] = '\0';
            *failure = text;
        }
    }
    return devices;
}

CameraHandle ConnectFirstListed(int deviceCode, std::string& name) {
    // No failure text is asked for, only the first listed device is tried, and it is connected by
    // its name.
    const std::vector<ScannedDevice> devices = ListDevices(deviceCode);
    CameraHandle handle = VYR_NO_HANDLE;
    if (devices.empty() || VYRConnectDevice(&handle, devices.front().name.c_str(), deviceCode) != 0)
        return VYR_NO_HANDLE;
    name = devices.front().name;
    return handle;
}
