// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated bus driver.
#include "driver/host/SimBus.h"

#include <chrono>
#include <random>
#include <string>

#include "driver/host/HostControl.h"

namespace host {

// The driver object and its extension point at each other, and four major functions are routed to
// the bus. The worker thread starts last, once the dispatch table is in place.
SimBus::SimBus() {
    driver_.DriverExtension = &driver_.HostExtension;
    driver_.HostExtension.DriverObject = &driver_;
    driver_.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DispatchInternal;
    driver_.MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver_.MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver_.MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchOther;
    worker_ = std::thread([this] { Run(); });
}

// The worker returns only once the queue is empty, so requests already queued are carried out
// before the join; physical device objects are deleted only after that.
SimBus::~SimBus() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
    for (PDEVICE_OBJECT pdo : pdos_) IoDeleteDevice(pdo);
}

// The name counter is shared by every bus and increases even when creation fails; the first call
// yields \Device\USBPDO-0. devices_ keeps the device alive while the extension holds only a raw
// pointer to it.
PDEVICE_OBJECT SimBus::Plug(std::shared_ptr<SimUsbDevice> device) {
    static std::atomic<int> serial{0};
    std::u16string name = u"\\Device\\USBPDO-";
    // The digits are ASCII, so widening each char gives the same UTF-16 digit.
    for (char c : std::to_string(serial++)) name.push_back(static_cast<char16_t>(c));
    UNICODE_STRING unicode;
    RtlInitUnicodeString(&unicode, name.c_str());
    PDEVICE_OBJECT pdo = nullptr;
    if (!NT_SUCCESS(IoCreateDevice(&driver_, sizeof(PdoExtension), &unicode, FILE_DEVICE_UNKNOWN, 0,
                                   FALSE, &pdo)))
        return nullptr;
    auto* extension = static_cast<PdoExtension*>(pdo->DeviceExtension);
    extension->Bus = this;
    extension->Device = device.get();
    // Clearing the initializing flag marks the device object ready for use.
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    devices_.push_back(std::move(device));
    pdos_.push_back(pdo);
    return pdo;
}

void SimBus::SetCompletion(Completion completion) {
    completion_ = completion;
}

NTSTATUS SimBus::DispatchInternal(PDEVICE_OBJECT device, PIRP irp) {
    auto* extension = static_cast<PdoExtension*>(device->DeviceExtension);
    return extension->Bus->Queue(extension->Device, irp);
}

// Requests are carried out at once or queued for the worker, depending on the completion mode read
// once at the start.
NTSTATUS SimBus::Queue(SimUsbDevice* device, PIRP irp) {
    Completion mode = completion_;
    // In Mixed mode the request counter alternates, so the first request runs at once, the second
    // is pended, and so on.
    bool pend = mode == Completion::Pending || (mode == Completion::Mixed && (requests_++ & 1));
    if (!pend) {
        ++immediate_;
        return Carry(device, irp);
    }
    ++pended_;
    // The IRP is marked pending before it is queued, because the worker may complete it as soon as
    // it can see it.
    IoMarkIrpPending(irp);
    {
        std::lock_guard guard(lock_);
        queue_.push_back({irp, device});
    }
    wake_.notify_one();
    return STATUS_PENDING;
}

// Carries out one internal request and completes it; the IRP is not touched afterwards.
NTSTATUS SimBus::Carry(SimUsbDevice* device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_INTERNAL_USB_SUBMIT_URB:
            // For this code Argument1 carries the request block handed to the simulated device.
            status = device->Execute(static_cast<PURB>(stack->Parameters.Others.Argument1));
            break;
        case IOCTL_INTERNAL_USB_RESET_PORT:
            device->ResetPort();
            status = STATUS_SUCCESS;
            break;
        default:
            status = STATUS_INVALID_DEVICE_REQUEST;
            break;
    }
    // A nonzero jitter adds a random delay of 0 to jitter microseconds, so with 100 each
    // completion waits up to 100 µs.
    if (ULONG jitter = jitter_; jitter != 0) {
        // thread_local gives each thread its own generator, so no lock is needed around it.
        thread_local std::minstd_rand random(std::random_device{}());
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (jitter + 1)));
    }
    irp->IoStatus.Status = status;
    // Information is always reported as zero.
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // The local status is returned, since the IRP is not read after completion.
    return status;
}

// Waits until there is work or a stop request; because it returns only on an empty queue, stopping
// never drops pending requests.
void SimBus::Run() {
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        Work work = queue_.front();
        queue_.pop_front();
        // The lock is released while a request runs, so Queue can keep adding work and completion
        // code can run without holding it.
        guard.unlock();
        Carry(work.Device, work.Irp);
        guard.lock();
    }
}

std::vector<BusRequest> SimBus::BusRequests() {
    std::lock_guard guard(lock_);
    return busRequests_;
}

void SimBus::ClearBusRequests() {
    std::lock_guard guard(lock_);
    busRequests_.clear();
}

// Each request is logged with the status it arrives with, before the bus changes it; the power
// fields are filled only for power requests.
void SimBus::Record(PDEVICE_OBJECT device, PIRP irp) {
    auto* extension = static_cast<PdoExtension*>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    BusRequest request{
        stack->MajorFunction, stack->MinorFunction, irp->IoStatus.Status, SystemPowerState, {}};
    if (stack->MajorFunction == IRP_MJ_POWER) {
        request.PowerType = stack->Parameters.Power.Type;
        request.PowerState = stack->Parameters.Power.State;
    }
    // The bus is reached through the device extension because the dispatch routines receive no bus
    // pointer.
    std::lock_guard guard(extension->Bus->lock_);
    extension->Bus->busRequests_.push_back(request);
}

// The bus driver owns its physical devices' plug-and-play: it agrees to every state change.
NTSTATUS SimBus::DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    Record(device, irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
        case IRP_MN_START_DEVICE:
        case IRP_MN_STOP_DEVICE:
        case IRP_MN_REMOVE_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL:
            irp->IoStatus.Status = STATUS_SUCCESS;
            break;
        case IRP_MN_QUERY_CAPABILITIES:
            stack->Parameters.DeviceCapabilities.Capabilities->Removable = 1;
            irp->IoStatus.Status = STATUS_SUCCESS;
            break;
        default:
            break;
    }
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// The next power request is started before this one is completed, which always succeeds.
NTSTATUS SimBus::DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
    Record(device, irp);
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// System-control requests are recorded and completed with whatever status they already carry.
NTSTATUS SimBus::DispatchOther(PDEVICE_OBJECT device, PIRP irp) {
    Record(device, irp);
    NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

}  // namespace host
