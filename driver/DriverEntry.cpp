// SPDX-License-Identifier: GPL-3.0-or-later
// Driver entry and unload, and the requests that need no device work: create, close and
// system control.
#include "driver/Driver.h"

const GUID GUID_DEVINTERFACE_VYRUSB = {
    0x75F67301, 0x0F65, 0x46F1, {0xB8, 0x34, 0x92, 0xCB, 0xF3, 0x3E, 0xA8, 0x09}};

namespace {

// Every per-device resource is released at removal, so there is nothing left to free here.
void DriverUnload(PDRIVER_OBJECT DriverObject) {
    UNREFERENCED_PARAMETER(DriverObject);
}

}  // namespace

// DriverEntry: read and write requests keep the system's default handler; the driver
// serves no data through them.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
    UNREFERENCED_PARAMETER(RegistryPath);

    DriverObject->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
    DriverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    DriverObject->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    DriverObject->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    DriverObject->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchSystemControl;
    DriverObject->DriverExtension->AddDevice = AddDevice;
    DriverObject->DriverUnload = DriverUnload;
    return STATUS_SUCCESS;
}

// DispatchCreateClose: a handle carries no state; both succeed even after a surprise
// removal, so that clients can still close what they opened.
NTSTATUS DispatchCreateClose(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    UNREFERENCED_PARAMETER(DeviceObject);

    Irp->IoStatus.Status = STATUS_SUCCESS;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// DispatchSystemControl: the driver has no management instrumentation of its own.
NTSTATUS DispatchSystemControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    auto* extension = static_cast<PDEVICE_EXTENSION>(DeviceObject->DeviceExtension);

    IoSkipCurrentIrpStackLocation(Irp);
    return IoCallDriver(extension->LowerDevice, Irp);
}
