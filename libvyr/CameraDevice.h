// SPDX-License-Identifier: GPL-3.0-or-later
// The seam between the C API and the backends. The API keeps the handle table, the device scan,
// the GPS receiver and the call log; a backend lists its cameras and opens them, and each open
// camera answers the camera operations. Results are the VYR_* codes; a failure also names its
// reason through Fail() for the log line.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vyrsim {

struct Area {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// One connected camera. The API holds Mutex() around every call; calls that wait (rows, video
// frames) get the lock so they can release it while waiting, and Close() ends those waits.
class CameraDevice {
  public:
    using Lock = std::unique_lock<std::mutex>;

    virtual ~CameraDevice() = default;

    virtual std::mutex& Mutex() = 0;
    // Ends every wait; later calls fail.
    virtual void Close() = 0;
    virtual bool Closed() const = 0;

    virtual int ReadModelName(std::string& name) = 0;
    virtual int ReadSerialText(std::string& serial) = 0;
    virtual int ReadFullArea(Area& area) = 0;
    virtual int ReadImagingArea(Area& area) = 0;
    virtual int ReadModeName(int index, std::string& name) = 0;
    virtual int ReadModeIndex(int* index) = 0;
    virtual int SelectMode(int index) = 0;
    virtual int CheckVideoSupport() = 0;

    virtual int SetTdi(int rateUs, int reserved) = 0;
    virtual int SetDarkMode(int dark) = 0;
    virtual int DriveShutter(int value) = 0;
    virtual int SetFlushCount(int count) = 0;
    virtual int SetBinX(int factor) = 0;
    virtual int SetBinY(int factor) = 0;
    virtual int SetReadoutWindow(int left, int top, int right, int bottom) = 0;
    virtual int SetExposureMs(int ms) = 0;
    virtual int SetIdleFlushing(int on) = 0;

    virtual int StartExposure() = 0;
    virtual int StartVideo() = 0;
    virtual int ReadState(unsigned int* status) = 0;
    virtual int ReadTimeLeft(int* ms) = 0;
    virtual int ReadImageRow(Lock& lock, unsigned short* row, int width) = 0;
    virtual int ReadVideoFrame(Lock& lock, unsigned short* buffer, int sizeBytes) = 0;
    virtual int Abort() = 0;
    virtual int FinishExposure() = 0;
    virtual int FireTrigger() = 0;

    virtual int SetCoolerTarget(double setPoint) = 0;
    virtual int MeasureTemperature(int channel, double* value) = 0;
    virtual int ReadCoolerDuty(double* percent) = 0;

    // The value at which pixels clip.
    virtual int ReadSaturationLevel(int* level) {
        *level = 65535;
        return 0;
    }
};

// A filter wheel; slots count from 1. The API holds Mutex() around every call.
class WheelDevice {
  public:
    virtual ~WheelDevice() = default;
    virtual std::mutex& Mutex() = 0;
    virtual void Close() = 0;
    virtual bool Closed() const = 0;

    virtual int ReadSlotCount(int* count) = 0;
    virtual int ReadSlotName(int slot, std::string& name) = 0;
    virtual int MoveToSlot(int slot) = 0;
    virtual int ReadSlot(int* slot, int* moving) = 0;
};

// A focuser in steps; positive relative moves go outward. The API holds Mutex() around every
// call.
class FocuserDevice {
  public:
    virtual ~FocuserDevice() = default;
    virtual std::mutex& Mutex() = 0;
    virtual void Close() = 0;
    virtual bool Closed() const = 0;

    virtual int ReadLimits(int* minimum, int* maximum) = 0;
    virtual int ReadPosition(int* position, int* moving) = 0;
    virtual int MoveTo(int position) = 0;
    virtual int MoveBy(int steps) = 0;
    virtual int MeasureTemperature(double* value) = 0;
};

// A camera may be connected by a name typed by the operator, with this code.
constexpr int kTypedNameCode = 0x0102;

struct ScanEntry {
    int code;
    std::string name, description;
};

// A source of devices: the simulation, an INDI server.
class CameraBackend {
  public:
    virtual ~CameraBackend() = default;
    // Why the last listing could not reach the source; empty when it did.
    virtual std::string ListFailure() { return {}; }
    // Appends the filter wheels or focusers this backend offers.
    virtual void ListWheels(std::vector<ScanEntry>&) {}
    virtual void ListFocusers(std::vector<ScanEntry>&) {}
    // As Open, for the other device kinds.
    virtual int OpenWheel(const std::string& name, std::unique_ptr<WheelDevice>& out) = 0;
    virtual int OpenFocuser(const std::string& name, std::unique_ptr<FocuserDevice>& out) = 0;
    // Appends the cameras this backend offers.
    virtual void ListCameras(std::vector<ScanEntry>& list) = 0;
    // Opens the named camera; VYR_ERROR_NOT_FOUND when the name is not one of this backend's,
    // so that the next backend may try.
    virtual int Open(const std::string& name, int deviceCode,
                     std::unique_ptr<CameraDevice>& out) = 0;
};

}  // namespace vyrsim
