// SPDX-License-Identifier: GPL-3.0-or-later
// IRPs with their stack locations, IoCallDriver and completion, MDLs over callers' buffers.
#include <cstdio>
#include <cstdlib>

#include "driver/host/HostControl.h"

namespace {

// Faults after which a real kernel would stop the machine.
[[noreturn]] void Bugcheck(const char* what) {
    // Prints the fault and aborts, stopping the test run where a real kernel would stop the
    // machine.
    std::fprintf(stderr, "host kernel: %s\n", what);
    std::abort();
}

}  // namespace

// ---- MDLs ----------------------------------------------------------------------------------

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN, BOOLEAN, PIRP irp) {
    // MDLs come from the tagged pool, so leak tracking and injected failures cover them. A failed
    // allocation returns null.
    auto* mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPool, sizeof(MDL), host::kMdlTag));
    if (mdl == nullptr) return nullptr;
    std::memset(mdl, 0, sizeof(MDL));
    mdl->Size = static_cast<CSHORT>(sizeof(MDL));
    mdl->StartVa = virtualAddress;
    mdl->ByteCount = length;
    // Only the first MDL allocated for an IRP becomes its MdlAddress. No pages are modelled:
    // StartVa and ByteCount describe the caller's buffer directly.
    if (irp != nullptr && irp->MdlAddress == nullptr) irp->MdlAddress = mdl;
    return mdl;
}

void IoFreeMdl(PMDL mdl) {
    // A locked MDL is reported but still freed.
    if (mdl->MdlFlags & MDL_PAGES_LOCKED) host::ReportProblem("MDL freed with its pages locked");
    ExFreePoolWithTag(mdl, host::kMdlTag);
}

// The flag lets MmGetSystemAddressForMdlSafe return the mapping without a lock.
void MmBuildMdlForNonPagedPool(PMDL mdl) {
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
}

// Only marks the MDL locked; no probing takes place, so any buffer passes.
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE, LOCK_OPERATION) {
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
}

// Unlocking also drops the mapping, so a later system address needs the pages locked again.
void MmUnlockPages(PMDL mdl) {
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) host::ReportProblem("MDL unlocked twice");
    mdl->MdlFlags &= ~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA);
    mdl->MappedSystemVa = nullptr;
}

// Mapped or nonpaged-pool MDLs return their mapping. Otherwise locked pages are required, and the
// mapping is the buffer's own address, since the host uses one address space.
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG) {
    if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL))
        return mdl->MappedSystemVa;
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) {
        host::ReportProblem("system address asked for an MDL whose pages are not locked");
        return nullptr;
    }
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    return mdl->MappedSystemVa;
}

// ---- IRPs ----------------------------------------------------------------------------------

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
    // A stack size below one is fatal.
    if (stackSize < 1) Bugcheck("IRP asked for without stack locations");
    // The stack locations follow the IRP header in the same block. Stack size 2 gives sizeof(IRP)
    // plus two locations.
    SIZE_T size = sizeof(IRP) + stackSize * sizeof(IO_STACK_LOCATION);
    auto* irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPool, size, host::kIrpTag));
    if (irp == nullptr) return nullptr;
    std::memset(irp, 0, size);
    irp->Type = 6;
    irp->Size = static_cast<USHORT>(size);
    irp->StackCount = stackSize;
    // CurrentLocation starts one past the last location. IoGetNextIrpStackLocation then gives the
    // top location, and each IoCallDriver moves down one. With stack size 2: 3, then 2, then 1; a
    // third call reaches 0, which is fatal.
    irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
    auto* locations = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1);
    irp->Tail.Overlay.CurrentStackLocation = locations + stackSize;
    return irp;
}

void IoFreeIrp(PIRP irp) {
    ExFreePoolWithTag(irp, host::kIrpTag);
}

PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject,
                                   PVOID inputBuffer, ULONG inputLength, PVOID outputBuffer,
                                   ULONG outputLength, BOOLEAN internalDeviceIoControl,
                                   PKEVENT event, PIO_STATUS_BLOCK ioStatus) {
    PIRP irp = IoAllocateIrp(deviceObject->StackSize, FALSE);
    if (irp == nullptr) return nullptr;
    // Marks the IRP as built by the I/O manager, so IoCompleteRequest hands it to
    // FinishThreadedIrp to copy back and free.
    irp->HostThreaded = TRUE;
    irp->UserIosb = ioStatus;
    irp->UserEvent = event;
    irp->UserBuffer = outputBuffer;
    irp->HostOutputLength = outputLength;
    // Built as kernel mode; DeviceHandle::Control overrides this afterwards.
    irp->RequestorMode = KernelMode;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction =
        internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;

    // The low two bits of the code select the method. METHOD_NEITHER passes the input pointer
    // unchanged, with no system buffer or MDL.
    ULONG method = ioControlCode & 3;
    if (method == METHOD_NEITHER) {
        next->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
        return irp;
    }
    // Buffered codes share one system buffer for input and output, sized to the larger of the two;
    // direct codes buffer input only. Buffered input 4, output 36 gives 36 bytes, the first 4
    // copied from input.
    ULONG systemLength =
        method == METHOD_BUFFERED && outputLength > inputLength ? outputLength : inputLength;
    if (systemLength != 0) {
        PVOID system = ExAllocatePoolWithTag(NonPagedPool, systemLength, host::kIoBufferTag);
        if (system == nullptr) {
            IoFreeIrp(irp);
            return nullptr;
        }
        // Zeroed, so bytes beyond the input reach neither the driver nor the caller with leftover
        // pool content.
        std::memset(system, 0, systemLength);
        if (inputLength != 0 && inputBuffer != nullptr)
            std::memcpy(system, inputBuffer, inputLength);
        irp->AssociatedIrp.SystemBuffer = system;
    }
    if (method == METHOD_BUFFERED) {
        // Buffered output is copied back at completion only when an output buffer was given.
        irp->HostCopyBack = outputLength != 0;
    } else if (outputLength != 0 && outputBuffer != nullptr) {
        PMDL mdl = IoAllocateMdl(outputBuffer, outputLength, FALSE, FALSE, irp);
        if (mdl == nullptr) {
            if (irp->AssociatedIrp.SystemBuffer != nullptr)
                ExFreePoolWithTag(irp->AssociatedIrp.SystemBuffer, host::kIoBufferTag);
            IoFreeIrp(irp);
            return nullptr;
        }
        MmProbeAndLockPages(mdl, KernelMode, IoModifyAccess);
    }
    return irp;
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp) {
    // Advances first, so the driver sees the location its caller filled as current.
    IoSetNextIrpStackLocation(irp);
    // Location 0 means the IRP went down more devices than it has locations.
    if (irp->CurrentLocation <= 0) Bugcheck("IRP passed down with no stack location left");
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    stack->DeviceObject = deviceObject;
    // The dispatch routine is chosen by major function from the receiving device's driver. A
    // missing routine completes the IRP here, running completion routines as usual.
    PDRIVER_DISPATCH dispatch = deviceObject->DriverObject->MajorFunction[stack->MajorFunction];
    if (dispatch == nullptr) {
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return dispatch(deviceObject, irp);
}

// Power requests take the same path. PoStartNextPowerIrp is a no-op because nothing queues power
// requests.
NTSTATUS PoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp) {
    return IoCallDriver(deviceObject, irp);
}

void PoStartNextPowerIrp(PIRP) {}

namespace {

// The I/O manager's part for requests it built: results to the caller, then the IRP is gone.
void FinishThreadedIrp(PIRP irp) {
    // Copies back only successful buffered results, capped at the output length. Information 40
    // with a 36-byte output copies 36 and records a problem.
    if (irp->AssociatedIrp.SystemBuffer != nullptr) {
        if (irp->HostCopyBack && NT_SUCCESS(irp->IoStatus.Status) && irp->UserBuffer != nullptr) {
            ULONG_PTR count = irp->IoStatus.Information;
            if (count > irp->HostOutputLength) {
                host::ReportProblem("request reports more bytes than its output buffer holds");
                count = irp->HostOutputLength;
            }
            std::memcpy(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer, count);
        }
        ExFreePoolWithTag(irp->AssociatedIrp.SystemBuffer, host::kIoBufferTag);
    }
    // A direct code's MDL is unlocked if it is still locked, then freed.
    if (irp->MdlAddress != nullptr) {
        if (irp->MdlAddress->MdlFlags & MDL_PAGES_LOCKED) MmUnlockPages(irp->MdlAddress);
        IoFreeMdl(irp->MdlAddress);
    }
    // The status block is filled before the event is set, so a woken waiter finds it complete. The
    // event is read out before the IRP is freed.
    if (irp->UserIosb != nullptr) *irp->UserIosb = irp->IoStatus;
    PKEVENT event = irp->UserEvent;
    IoFreeIrp(irp);
    if (event != nullptr) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

}  // namespace

void IoCompleteRequest(PIRP irp, CCHAR) {
    // Completing with STATUS_PENDING, or an IRP already unwound past its top, is fatal.
    if (irp->IoStatus.Status == STATUS_PENDING) Bugcheck("IRP completed with STATUS_PENDING");
    if (irp->CurrentLocation > irp->StackCount + 1) Bugcheck("IRP completed twice");
    // Each pass pops one location upward. Its completion fields are cleared before the routine
    // runs.
    while (irp->CurrentLocation <= irp->StackCount) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        PVOID context = stack->Context;
        UCHAR control = stack->Control;
        stack->CompletionRoutine = nullptr;
        stack->Context = nullptr;
        stack->Control = 0;
        // After the pop, above tells whether a higher location remains. A routine gets that
        // location's device, the one of the driver that set it; at the top, where the IRP's
        // allocator set it, it gets null.
        IoSkipCurrentIrpStackLocation(irp);
        bool above = irp->CurrentLocation <= irp->StackCount;
        NTSTATUS status = irp->IoStatus.Status;
        // A routine runs only if its control flags match the status's success or failure, or a
        // cancel.
        bool invoke =
            routine != nullptr && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                   (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                                   (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            PDEVICE_OBJECT device =
                above ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
            // STATUS_MORE_PROCESSING_REQUIRED stops the unwind and leaves the IRP with whoever
            // holds it.
            if (routine(device, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
        } else if (irp->PendingReturned && above) {
            IoMarkIrpPending(irp);
        }
    }
    // IRPs the I/O manager built finish here. An IRP its owner allocated should have been stopped
    // by the owner's completion routine; reaching here leaves it unfreed, so it is recorded.
    if (irp->HostThreaded) {
        FinishThreadedIrp(irp);
    } else {
        host::ReportProblem(
            "an IRP that its owner allocated reached the top of its stack without a completion "
            "routine that keeps it");
    }
}
