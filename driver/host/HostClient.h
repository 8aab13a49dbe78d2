// SPDX-License-Identifier: GPL-3.0-or-later
// The two callers of a driver outside the kernel's own services: the plug-and-play and power
// managers (load the driver, add devices, send plug-and-play and power requests) and a
// user-mode client (open a device by its link name, send device-control requests, close).
#pragma once

#include <string>

#include "driver/host/HostUsb.h"

namespace host {

// One loaded driver: DriverEntry has run on its own driver object.
class LoadedDriver {
  public:
    explicit LoadedDriver(PDRIVER_INITIALIZE entry);
    LoadedDriver(const LoadedDriver&) = delete;
    LoadedDriver& operator=(const LoadedDriver&) = delete;
    // Calls the driver's unload routine, if it has one.
    ~LoadedDriver();

    NTSTATUS EntryStatus() const { return entryStatus_; }
    DRIVER_OBJECT& Object() { return driver_; }

    // AddDevice for a physical device; device gets the driver's device on top of it, or null.
    NTSTATUS AddDevice(PDEVICE_OBJECT physicalDevice, PDEVICE_OBJECT* device);

  private:
    DRIVER_OBJECT driver_{};
    NTSTATUS entryStatus_;
};

// A plug-and-play request as the manager sends it: status preset to STATUS_NOT_SUPPORTED, sent
// to the top of the device's stack, awaited. capabilities goes with IRP_MN_QUERY_CAPABILITIES.
NTSTATUS SendPnp(PDEVICE_OBJECT device, UCHAR minorFunction,
                 DEVICE_CAPABILITIES* capabilities = nullptr);

// A power request (PoCallDriver), incoming status as given.
NTSTATUS SendPower(PDEVICE_OBJECT device, UCHAR minorFunction, POWER_STATE_TYPE type,
                   POWER_STATE state, NTSTATUS incomingStatus = STATUS_NOT_SUPPORTED);

// Any other request without parameters (create, close, system control), as the I/O manager
// sends it; information gets the request's byte count.
NTSTATUS SendSimple(PDEVICE_OBJECT device, UCHAR majorFunction, ULONG_PTR* information = nullptr);

// A user-mode handle: the device a link name leads to, referenced while open.
class DeviceHandle {
  public:
    DeviceHandle() = default;
    ~DeviceHandle() { Close(); }
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;

    // Opens "\DosDevices\<name>" with a create request; STATUS_OBJECT_NAME_NOT_FOUND when the
    // link does not exist.
    NTSTATUS Open(const std::u16string& name);
    // Sends the close request and drops the reference.
    NTSTATUS Close();
    bool IsOpen() const { return device_ != nullptr; }
    PDEVICE_OBJECT Device() const { return device_; }

    // DeviceIoControl with real buffers: buffered codes copy through a system buffer, direct
    // codes lock the output buffer. returned gets the byte count.
    NTSTATUS Control(ULONG code, const void* input, ULONG inputLength, void* output,
                     ULONG outputLength, ULONG* returned = nullptr);

  private:
    PDEVICE_OBJECT device_ = nullptr;
};

}  // namespace host
