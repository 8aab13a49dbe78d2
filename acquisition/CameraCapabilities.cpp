// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/CameraCapabilities.h"

namespace {

// Upper bound on how many modes are listed.
constexpr int kMaxModes = 10;

bool Describe(CameraHandle handle, CameraCapabilities& caps) {
    // The full area's left and top are read but not kept; only its right and bottom corner is
    // stored.
    int left = 0, top = 0;
    if (VYRReadFullArea(handle, &left, &top, &caps.FullAreaCorner[0], &caps.FullAreaCorner[1]) != 0)
        return false;
    int* area = caps.ImagingArea;
    // ImagingArea holds left, top, right and bottom, in that order.
    if (VYRReadImagingArea(handle, &area[0], &area[1], &area[2], &area[3]) != 0) return false;
    // The whole name: it goes into the frames' headers, where a cut name would mislead.
    char text[VYR_FULL_MODEL_NAME_SIZE] = {};
    if (VYRReadFullModelName(handle, text) != 0) return false;
    // Termination is forced in case the library fills the whole buffer.
    text[VYR_FULL_MODEL_NAME_SIZE - 1] = '\0';
    caps.Model = text;
    char serial[VYR_MODE_NAME_SIZE] = {};
    // The serial is optional: a failed read leaves Serial empty and does not make Describe fail.
    if (VYRReadSerialText(handle, serial) == 0) {
        serial[VYR_SERIAL_TEXT_SIZE] = '\0';
        caps.Serial = serial;
    }
    if (VYRReadModeIndex(handle, &caps.CurrentMode) != 0) return false;
    // The list ends at the first mode that cannot be read or that has an empty name, or after
    // kMaxModes entries.
    for (int index = 0; index < kMaxModes; ++index) {
        char name[VYR_MODE_NAME_SIZE] = {};
        if (VYRReadModeName(handle, index, name) != 0) break;
        name[VYR_MODE_NAME_SIZE - 1] = '\0';
        if (name[0] == '\0') break;
        caps.Modes.emplace_back(name);
    }
    return true;
}

}  // namespace

CameraCapabilities ProbeCameraCapabilities(CameraHandle handle, bool idleFlushing) {
    CameraCapabilities caps;
    if (handle == VYR_NO_HANDLE) return caps;
    // No exposure runs now: these two only say whether the camera has the feature.
    caps.EndExposure = VYRFinishExposure(handle) == 0;
    caps.SoftwareTrigger = VYRFireTrigger(handle) == 0;
    // Opening and closing again leaves the shutter as every grab expects it: closed.
    caps.HoldShutterOpen = VYRDriveShutter(handle, VYR_SHUTTER_OPEN) == 0;
    if (caps.HoldShutterOpen) VYRDriveShutter(handle, VYR_SHUTTER_CLOSE);
    caps.IdleFlushing = VYRSetIdleFlushing(handle, idleFlushing ? 1 : 0) == 0;
    // Tdi is true when the camera accepts this call with both values zero.
    caps.Tdi = VYRSetTDI(handle, 0, 0) == 0;
    caps.Video = VYRCheckVideoSupport(handle) == 0;
    // Described is false when any required read fails. Fields read before that failure stay
    // filled.
    caps.Described = Describe(handle, caps);
    // Only a level from 1 to 65535, the range of a 16-bit pixel, is kept. Any other value, or a
    // failed read, leaves 0.
    if (VYRReadSaturationLevel(handle, &caps.SaturationLevel) != 0 || caps.SaturationLevel < 1 ||
        caps.SaturationLevel > 65535)
        caps.SaturationLevel = 0;
    return caps;
}

const char* CameraResultText(int result) {
    switch (result) {
        case VYR_ERROR_HANDLE:
            return "the camera is not connected";
        case VYR_ERROR_ARGUMENT:
            return "a value is out of the camera's range";
        case VYR_ERROR_STATE:
            return "not possible in the camera's current state";
        case VYR_ERROR_UNSUPPORTED:
            return "the camera does not have this feature";
        case VYR_ERROR_DEVICE:
            return "the device failed";
        case VYR_ERROR_NOT_FOUND:
            return "no such device";
        case VYR_ERROR_BUSY:
            return "the device is in use";
        case VYR_ERROR_ABORTED:
            return "the request was aborted";
        // Any other code gets the generic text.
        default:
            return "the camera library reported an error";
    }
}
