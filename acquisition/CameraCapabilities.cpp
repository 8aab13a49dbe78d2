// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/CameraCapabilities.h"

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
    caps.Tdi = VYRSetTDI(handle, 0, 0) == 0;
    caps.Video = VYRCheckVideoSupport(handle) == 0;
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
        default:
            return "the camera library reported an error";
    }
}
