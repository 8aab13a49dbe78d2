// SPDX-License-Identifier: GPL-3.0-or-later
// The driver's entry points as the kernel reaches them: DriverEntry, AddDevice and the
// dispatch routines, with the plug-and-play helpers they share.
#pragma once

#include "driver/UsbRoutines.h"

// Device interface class registered for every device; {75F67301-0F65-46F1-B834-92CBF33EA809}.
extern const GUID GUID_DEVINTERFACE_VYRUSB;

// Fills the driver object's dispatch table; always succeeds.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

// Creates the device object for a physical device under the first free "\Device\vyrusb%d"
// (0 to 63) with its "\DosDevices\vyrusb%d" link, registers the device interface and
// attaches to the physical device's stack. Fails with the last creation failure when no
// number is free, or STATUS_NO_SUCH_DEVICE when attaching fails; nothing is left behind.
NTSTATUS AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDevice);

// IRP_MJ_CREATE and IRP_MJ_CLOSE: success, no other effect.
NTSTATUS DispatchCreateClose(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// IRP_MJ_SYSTEM_CONTROL: handed to the lower device unchanged.
NTSTATUS DispatchSystemControl(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// IRP_MJ_PNP: start, stop, surprise removal, removal, capabilities; the rest goes down.
NTSTATUS DispatchPnp(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// IRP_MJ_POWER: every request goes down; the bus driver decides.
NTSTATUS DispatchPower(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// IRP_MJ_DEVICE_CONTROL: the sixteen codes of VyrUsbIoctl.h, completed before returning.
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// Passes Irp to the lower device, waits until the lower drivers completed it and keeps it
// for further handling. Returns the request's status.
NTSTATUS ForwardIrpSync(PDEVICE_EXTENSION Extension, PIRP Irp);

// The start work after the lower drivers started the device: descriptor, configuration,
// then the firmware or the kind-specific link name.
NTSTATUS StartDevice(PDEVICE_OBJECT DeviceObject);

// The remove work: pipes aborted, unconfigured, request passed down, outstanding requests
// drained, links deleted, detached, device object deleted. Releases the remove lock that the
// dispatch routine took with Irp as tag. Returns the lower drivers' status.
NTSTATUS RemoveDevice(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// Writes Base followed by the decimal Number into Name (VYR_NAME_LENGTH wide characters with
// the terminator); STATUS_BUFFER_OVERFLOW when it does not fit.
NTSTATUS FormatNumberedName(PWCHAR Name, PCWSTR Base, ULONG Number);
