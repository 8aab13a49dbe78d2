// SPDX-License-Identifier: GPL-3.0-or-later
// The plug-and-play manager's and a user-mode client's side of a driver.
#include "driver/host/HostClient.h"

#include "driver/host/HostControl.h"

namespace host {

namespace {

// Completion routine for SendOwnedIrp. It wakes the sender and returns
// STATUS_MORE_PROCESSING_REQUIRED, so IoCompleteRequest stops unwinding and leaves the IRP to its
// allocator, who reads the status and frees it.
NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends an IRP that the caller set up in its first stack location and keeps it to the end.
template <typename Setup>
NTSTATUS SendOwnedIrp(PDEVICE_OBJECT device, NTSTATUS incoming, bool power, ULONG_PTR* information,
                      Setup setup) {
    // One stack location per device in the target's stack. IoCallDriver consumes the first before
    // it calls the target's dispatch routine.
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // The preset status is what remains when a driver passes the request on untouched.
    // Plug-and-play requests start at STATUS_NOT_SUPPORTED, so a minor code nobody handles reads
    // as such.
    irp->IoStatus.Status = incoming;
    irp->IoStatus.Information = 0;
    irp->RequestorMode = KernelMode;
    setup(IoGetNextIrpStackLocation(irp));
    // Invoking on success, error and cancel sets the event on every completion path; without all
    // three the wait below could block for ever.
    IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = power ? PoCallDriver(device, irp) : IoCallDriver(device, irp);
    // Waits whatever the call returned, because the event is set only once completion reaches the
    // top location; only then may the IRP be read and freed.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS final = irp->IoStatus.Status;
    // STATUS_PENDING is the only return value allowed to differ from the completed status; any
    // other mismatch is recorded as a problem.
    if (status != STATUS_PENDING && status != final)
        ReportProblem("dispatch routine returned another status than the request completed with");
    if (information != nullptr) *information = irp->IoStatus.Information;
    IoFreeIrp(irp);
    return final;
}

}  // namespace

// The driver extension lives inside the driver object and is linked both ways, so DriverEntry can
// set AddDevice through DriverExtension. DriverEntry's status is kept for EntryStatus rather than
// acted on.
LoadedDriver::LoadedDriver(PDRIVER_INITIALIZE entry) {
    driver_.DriverExtension = &driver_.HostExtension;
    driver_.HostExtension.DriverObject = &driver_;
    UNICODE_STRING registryPath;
    RtlInitUnicodeString(&registryPath,
                         u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\VYRUSB64");
    entryStatus_ = entry(&driver_, &registryPath);
}

// Device objects still present are reported before the unload routine runs. The unload routine is
// optional.
LoadedDriver::~LoadedDriver() {
    if (driver_.DeviceObject != nullptr)
        ReportProblem("driver unloaded while it still has device objects");
    if (driver_.DriverUnload != nullptr) driver_.DriverUnload(&driver_);
}

// device is cleared first, so it stays null on failure and when AddDevice attached nothing.
NTSTATUS LoadedDriver::AddDevice(PDEVICE_OBJECT physicalDevice, PDEVICE_OBJECT* device) {
    *device = nullptr;
    if (driver_.DriverExtension->AddDevice == nullptr) return STATUS_NOT_IMPLEMENTED;
    NTSTATUS status = driver_.DriverExtension->AddDevice(&driver_, physicalDevice);
    if (NT_SUCCESS(status)) {
        // The manager finds the new device on top of the stack.
        PDEVICE_OBJECT top = physicalDevice;
        while (top->AttachedDevice != nullptr) top = top->AttachedDevice;
        // When the top is the physical device itself, AddDevice attached no device, so device
        // stays null. With stack PDO → FDO it gets the FDO.
        if (top != physicalDevice) *device = top;
        // Only the topmost device's flag is checked.
        if (top->Flags & DO_DEVICE_INITIALIZING)
            ReportProblem("AddDevice left DO_DEVICE_INITIALIZING set");
    }
    return status;
}

// capabilities is written into the parameters for every minor code, null by default.
NTSTATUS SendPnp(PDEVICE_OBJECT device, UCHAR minorFunction, DEVICE_CAPABILITIES* capabilities) {
    return SendOwnedIrp(device, STATUS_NOT_SUPPORTED, false, nullptr,
                        [&](PIO_STACK_LOCATION stack) {
                            stack->MajorFunction = IRP_MJ_PNP;
                            stack->MinorFunction = minorFunction;
                            stack->Parameters.DeviceCapabilities.Capabilities = capabilities;
                        });
}

// power selects PoCallDriver; the stack location carries the power type and state.
NTSTATUS SendPower(PDEVICE_OBJECT device, UCHAR minorFunction, POWER_STATE_TYPE type,
                   POWER_STATE state, NTSTATUS incomingStatus) {
    return SendOwnedIrp(device, incomingStatus, true, nullptr, [&](PIO_STACK_LOCATION stack) {
        stack->MajorFunction = IRP_MJ_POWER;
        stack->MinorFunction = minorFunction;
        stack->Parameters.Power.Type = type;
        stack->Parameters.Power.State = state;
    });
}

// Starts at STATUS_SUCCESS, so a driver that completes the request without setting a status
// reports success.
NTSTATUS SendSimple(PDEVICE_OBJECT device, UCHAR majorFunction, ULONG_PTR* information) {
    return SendOwnedIrp(device, STATUS_SUCCESS, false, information,
                        [&](PIO_STACK_LOCATION stack) { stack->MajorFunction = majorFunction; });
}

// Any open device is closed first, so one handle holds at most one device. A name "X" is looked up
// as "\DosDevices\X".
NTSTATUS DeviceHandle::Open(const std::u16string& name) {
    Close();
    PDEVICE_OBJECT device = ResolveSymbolicLink(u"\\DosDevices\\" + name);
    if (device == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
    // The reference is taken before the create request and dropped if it fails, so device_ holds a
    // reference only while open.
    ObReferenceObject(device);
    NTSTATUS status = SendSimple(device, IRP_MJ_CREATE);
    if (!NT_SUCCESS(status)) {
        ObDereferenceObject(device);
        return status;
    }
    device_ = device;
    return status;
}

// Closing an unopened handle succeeds and does nothing, which lets Open and the destructor call it
// unconditionally. The reference is dropped even when the close request fails.
NTSTATUS DeviceHandle::Close() {
    if (device_ == nullptr) return STATUS_SUCCESS;
    NTSTATUS status = SendSimple(device_, IRP_MJ_CLOSE);
    ObDereferenceObject(device_);
    device_ = nullptr;
    return status;
}

NTSTATUS DeviceHandle::Control(ULONG code, const void* input, ULONG inputLength, void* output,
                               ULONG outputLength, ULONG* returned) {
    // Zeroed first so every early return reports 0 bytes.
    if (returned != nullptr) *returned = 0;
    if (device_ == nullptr) return STATUS_INVALID_PARAMETER;
    KEVENT done;
    IO_STATUS_BLOCK ioStatus{};
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // The built IRP owns the system buffer or MDL. FinishThreadedIrp copies results back, fills
    // ioStatus, frees the IRP and sets done, so this function never frees it.
    PIRP irp = IoBuildDeviceIoControlRequest(code, device_, const_cast<void*>(input), inputLength,
                                             output, outputLength, FALSE, &done, &ioStatus);
    if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    // Set after building so the driver sees a user-mode request and must check its buffers as
    // such.
    irp->RequestorMode = UserMode;
    NTSTATUS status = IoCallDriver(device_, irp);
    // On pending, ioStatus is filled only when completion happens, so the wait must come first. On
    // a direct return, completion already ran inside IoCallDriver.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        status = ioStatus.Status;
    } else if (status != ioStatus.Status) {
        ReportProblem("dispatch routine returned another status than the request completed with");
    }
    // Information is narrowed to ULONG for the caller.
    if (returned != nullptr) *returned = static_cast<ULONG>(ioStatus.Information);
    return status;
}

}  // namespace host
