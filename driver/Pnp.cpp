// SPDX-License-Identifier: GPL-3.0-or-later
// Device lifetime: AddDevice and the plug-and-play requests that start, stop and remove a
// device, with the link names it is reached by.
#include "driver/Driver.h"

namespace {

constexpr ULONG kMaximumDevices = 64;

// What a product gets at start: a firmware image, or a link name with a base and a number.
struct PRODUCT_KIND {
    USHORT ProductId;
    const FIRMWARE_RECORD* Firmware;
    PCWSTR LinkBase;
};

constinit const PRODUCT_KIND kProductKinds[] = {
    {1, VyrFirmwareProduct1, nullptr},
    {2, nullptr, VYR_WIDE("\\DosDevices\\vyrcam")},
    {3, VyrFirmwareProduct3, nullptr},
    {4, VyrFirmwareProduct4, nullptr},
    {5, VyrFirmwareProduct5, nullptr},
    {6, nullptr, VYR_WIDE("\\DosDevices\\vyrfoc")},
    {7, nullptr, VYR_WIDE("\\DosDevices\\vyrfil")},
    {9, VyrFirmwareProduct9, nullptr},
    {10, nullptr, VYR_WIDE("\\DosDevices\\vyrzen")},
    {16, nullptr, VYR_WIDE("\\DosDevices\\vyrgps")},
};
constinit const PRODUCT_KIND kOtherProduct = {0, nullptr, VYR_WIDE("\\DosDevices\\vyrdev")};

// Cameras with this release number are numbered after the first four.
constexpr USHORT kLateCameraRelease = 0x0203;
constexpr ULONG kLateCameraFirstNumber = 4;

const PRODUCT_KIND* KindOf(USHORT ProductId) {
    for (const PRODUCT_KIND& kind : kProductKinds) {
        if (kind.ProductId == ProductId) return &kind;
    }
    return &kOtherProduct;
}

NTSTATUS DeleteLink(PWCHAR Name) {
    UNICODE_STRING link;
    NTSTATUS status = STATUS_SUCCESS;

    if (Name[0] != 0) {
        RtlInitUnicodeString(&link, Name);
        status = IoDeleteSymbolicLink(&link);
        if (!NT_SUCCESS(status)) VYR_TRACE("link not deleted: 0x%08X", static_cast<ULONG>(status));
        Name[0] = 0;
    }
    return status;
}

// Creates the first free link Base0 .. Base63 from First on, pointing at the device; the
// name taken lands in ProductLinkName.
NTSTATUS CreateProductLink(PDEVICE_EXTENSION Extension, PCWSTR Base, ULONG First) {
    NTSTATUS status = STATUS_OBJECT_NAME_COLLISION;
    WCHAR name[VYR_NAME_LENGTH];
    UNICODE_STRING link;
    UNICODE_STRING device;

    RtlInitUnicodeString(&device, Extension->NtDeviceName);
    for (ULONG number = First; number < kMaximumDevices; ++number) {
        status = FormatNumberedName(name, Base, number);
        if (!NT_SUCCESS(status)) break;
        RtlInitUnicodeString(&link, name);
        status = IoCreateSymbolicLink(&link, &device);
        if (NT_SUCCESS(status)) {
            RtlCopyMemory(Extension->ProductLinkName, name, sizeof(name));
            break;
        }
    }
    if (!NT_SUCCESS(status)) VYR_TRACE("no link name: 0x%08X", static_cast<ULONG>(status));
    return status;
}

NTSTATUS SignalForward(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
    UNREFERENCED_PARAMETER(DeviceObject);
    UNREFERENCED_PARAMETER(Irp);
    KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
    // The request stays with the caller of ForwardIrpSync, which completes it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Stop and surprise removal: the device is unconfigured, the kept configuration stays.
NTSTATUS StopDevice(PDEVICE_EXTENSION Extension, PIRP Irp) {
    AcquireSelectionLock(Extension);
    Deconfigure(Extension);
    ReleaseSelectionLock(Extension);
    Irp->IoStatus.Status = STATUS_SUCCESS;
    IoSkipCurrentIrpStackLocation(Irp);
    return IoCallDriver(Extension->LowerDevice, Irp);
}

NTSTATUS PassDown(PDEVICE_EXTENSION Extension, PIRP Irp) {
    IoSkipCurrentIrpStackLocation(Irp);
    return IoCallDriver(Extension->LowerDevice, Irp);
}

NTSTATUS Complete(PIRP Irp, NTSTATUS Status) {
    Irp->IoStatus.Status = Status;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return Status;
}

}  // namespace

NTSTATUS FormatNumberedName(PWCHAR Name, PCWSTR Base, ULONG Number) {
    WCHAR digits[10];
    ULONG count = 0;
    ULONG length = 0;

    do {
        digits[count++] = static_cast<WCHAR>('0' + Number % 10);
        Number /= 10;
    } while (Number != 0);
    while (Base[length] != 0) {
        if (length + 1 >= VYR_NAME_LENGTH) goto Overflow;
        Name[length] = Base[length];
        ++length;
    }
    if (length + count >= VYR_NAME_LENGTH) goto Overflow;
    while (count != 0) Name[length++] = digits[--count];
    Name[length] = 0;
    return STATUS_SUCCESS;

Overflow:
    Name[0] = 0;
    return STATUS_BUFFER_OVERFLOW;
}

// AddDevice: the first number whose device name and link are both free is the device's.
NTSTATUS AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDevice) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    PDEVICE_OBJECT deviceObject = nullptr;
    PDEVICE_EXTENSION extension = nullptr;
    WCHAR deviceName[VYR_NAME_LENGTH];
    WCHAR dosName[VYR_NAME_LENGTH];
    UNICODE_STRING deviceString;
    UNICODE_STRING dosString;
    UNICODE_STRING interfaceName;

    PAGED_CODE();

    for (ULONG number = 0; number < kMaximumDevices; ++number) {
        FormatNumberedName(dosName, VYR_WIDE("\\DosDevices\\vyrusb"), number);
        FormatNumberedName(deviceName, VYR_WIDE("\\Device\\vyrusb"), number);
        RtlInitUnicodeString(&deviceString, deviceName);
        RtlInitUnicodeString(&dosString, dosName);
        status = IoCreateDevice(DriverObject, sizeof(DEVICE_EXTENSION), &deviceString,
                                FILE_DEVICE_UNKNOWN, 0, FALSE, &deviceObject);
        if (!NT_SUCCESS(status)) continue;
        status = IoCreateSymbolicLink(&dosString, &deviceString);
        extension = static_cast<PDEVICE_EXTENSION>(deviceObject->DeviceExtension);
        RtlZeroMemory(extension, sizeof(DEVICE_EXTENSION));
        if (NT_SUCCESS(status)) {
            RtlCopyMemory(extension->NtDeviceName, deviceName, sizeof(deviceName));
            RtlCopyMemory(extension->DosDeviceName, dosName, sizeof(dosName));
            break;
        }
        IoDeleteDevice(deviceObject);
        deviceObject = nullptr;
    }
    if (deviceObject == nullptr) {
        VYR_TRACE("no free device number: 0x%08X", static_cast<ULONG>(status));
        return status;
    }

    // Clients open the device by its link names; the interface is registered, not enabled.
    status = IoRegisterDeviceInterface(PhysicalDevice, &GUID_DEVINTERFACE_VYRUSB, nullptr,
                                       &interfaceName);
    if (NT_SUCCESS(status)) {
        RtlFreeUnicodeString(&interfaceName);
    } else {
        VYR_TRACE("device interface not registered: 0x%08X", static_cast<ULONG>(status));
    }
    InitializeDeviceExtension(extension);
    IoInitializeRemoveLock(&extension->RemoveLock, 0, 0, 0);
    deviceObject->Flags &= ~DO_DEVICE_INITIALIZING;
    deviceObject->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;

    extension->PhysicalDevice = PhysicalDevice;
    extension->LowerDevice = IoAttachDeviceToDeviceStack(deviceObject, PhysicalDevice);
    if (extension->LowerDevice == nullptr) {
        // Nothing half added: the link and the device object go again.
        VYR_TRACE("not attached to the device stack");
        DeleteLink(extension->DosDeviceName);
        IoDeleteDevice(deviceObject);
        return STATUS_NO_SUCH_DEVICE;
    }
    return STATUS_SUCCESS;
}

// ForwardIrpSync: the event lives on this thread's stack; the wait is in kernel mode, so the
// stack stays resident until the completion routine has set it.
NTSTATUS ForwardIrpSync(PDEVICE_EXTENSION Extension, PIRP Irp) {
    KEVENT event;
    NTSTATUS status;

    PAGED_CODE();

    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(Irp);
    IoSetCompletionRoutine(Irp, SignalForward, &event, TRUE, TRUE, TRUE);
    status = IoCallDriver(Extension->LowerDevice, Irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    }
    return Irp->IoStatus.Status;
}

// StartDevice: a restart after a stop selects the configuration afresh and replaces the
// earlier kind-specific link, so the device always has exactly one.
NTSTATUS StartDevice(PDEVICE_OBJECT DeviceObject) {
    auto* extension = static_cast<PDEVICE_EXTENSION>(DeviceObject->DeviceExtension);
    USB_DEVICE_DESCRIPTOR descriptor;
    const PRODUCT_KIND* kind;
    ULONG first = 0;
    NTSTATUS status;

    PAGED_CODE();

    RtlZeroMemory(&descriptor, sizeof(descriptor));
    status = GetDescriptor(extension, &descriptor, sizeof(descriptor), nullptr,
                           USB_DEVICE_DESCRIPTOR_TYPE, 0, 0);
    if (!NT_SUCCESS(status)) {
        VYR_TRACE("start: device descriptor not read: 0x%08X", static_cast<ULONG>(status));
        return status;
    }

    AcquireSelectionLock(extension);
    extension->ConfigurationHandle = nullptr;
    status = SelectInterface(extension, 0, 0);
    ReleaseSelectionLock(extension);
    if (!NT_SUCCESS(status)) {
        VYR_TRACE("start: not configured: 0x%08X", static_cast<ULONG>(status));
        return status;
    }

    kind = KindOf(descriptor.idProduct);
    if (kind->Firmware != nullptr) {
        // A failed load shows when the device re-enumerates, not here.
        SetCpuReset(extension, 1);
        DownloadFirmware(extension, kind->Firmware);
        SetCpuReset(extension, 0);
        return STATUS_SUCCESS;
    }
    if (descriptor.idProduct == 2 && descriptor.bcdDevice == kLateCameraRelease)
        first = kLateCameraFirstNumber;
    DeleteLink(extension->ProductLinkName);
    return CreateProductLink(extension, kind->LinkBase, first);
}

// RemoveDevice: the device object goes only after every request inside the driver has left.
NTSTATUS RemoveDevice(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    auto* extension = static_cast<PDEVICE_EXTENSION>(DeviceObject->DeviceExtension);
    PUSBD_INTERFACE_INFORMATION info;
    NTSTATUS status;

    PAGED_CODE();

    AcquireSelectionLock(extension);
    info = ReferenceInterfaceInfo(extension);
    if (info != nullptr) {
        for (ULONG pipe = 0; pipe < info->NumberOfPipes; ++pipe) AbortPipe(extension, pipe);
        DereferenceInterfaceInfo(info);
    }
    Deconfigure(extension);
    ReleaseSelectionLock(extension);

    Irp->IoStatus.Status = STATUS_SUCCESS;
    status = PassDown(extension, Irp);

    IoReleaseRemoveLockAndWait(&extension->RemoveLock, Irp);
    FreeInterfaceInfo(extension);
    DeleteLink(extension->ProductLinkName);
    DeleteLink(extension->DosDeviceName);
    IoDetachDevice(extension->LowerDevice);
    IoDeleteDevice(DeviceObject);
    return status;
}

// DispatchPnp: every request holds the remove lock while it is inside the driver.
NTSTATUS DispatchPnp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    auto* extension = static_cast<PDEVICE_EXTENSION>(DeviceObject->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    PDEVICE_CAPABILITIES capabilities;
    NTSTATUS status;

    PAGED_CODE();

    status = IoAcquireRemoveLock(&extension->RemoveLock, Irp);
    if (!NT_SUCCESS(status)) {
        VYR_TRACE("plug-and-play request 0x%02X during removal", stack->MinorFunction);
        Irp->IoStatus.Information = 0;
        return Complete(Irp, status);
    }

    switch (stack->MinorFunction) {
        case IRP_MN_START_DEVICE:
            status = ForwardIrpSync(extension, Irp);
            if (NT_SUCCESS(status)) status = StartDevice(DeviceObject);
            Complete(Irp, status);
            break;
        case IRP_MN_REMOVE_DEVICE:
            // Releases the lock itself, after which the device object is gone.
            return RemoveDevice(DeviceObject, Irp);
        case IRP_MN_SURPRISE_REMOVAL:
            VyrWriteFlag(&extension->Removed, TRUE);
            status = StopDevice(extension, Irp);
            break;
        case IRP_MN_STOP_DEVICE:
            status = StopDevice(extension, Irp);
            break;
        case IRP_MN_QUERY_CAPABILITIES:
            capabilities = stack->Parameters.DeviceCapabilities.Capabilities;
            if (capabilities->Version < 1) {
                status = PassDown(extension, Irp);
                break;
            }
            status = ForwardIrpSync(extension, Irp);
            if (NT_SUCCESS(status)) capabilities->SurpriseRemovalOK = TRUE;
            Complete(Irp, status);
            break;
        default:
            status = PassDown(extension, Irp);
            break;
    }

    IoReleaseRemoveLock(&extension->RemoveLock, Irp);
    return status;
}
