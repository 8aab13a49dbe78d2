// SPDX-License-Identifier: GPL-3.0-or-later
// Building request blocks and submitting them synchronously to the bus driver.
#include "driver/UsbRoutines.h"

namespace {

void MarkNothingTransferred(PURB Urb) {
    switch (Urb->UrbHeader.Function) {
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
            Urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
            break;
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
            Urb->UrbControlDescriptorRequest.TransferBufferLength = 0;
            break;
        case URB_FUNCTION_VENDOR_DEVICE:
        case URB_FUNCTION_VENDOR_INTERFACE:
        case URB_FUNCTION_VENDOR_ENDPOINT:
        case URB_FUNCTION_VENDOR_OTHER:
        case URB_FUNCTION_CLASS_DEVICE:
        case URB_FUNCTION_CLASS_INTERFACE:
        case URB_FUNCTION_CLASS_ENDPOINT:
        case URB_FUNCTION_CLASS_OTHER:
            Urb->UrbControlVendorClassRequest.TransferBufferLength = 0;
            break;
        default:
            break;
    }
}

}  // namespace

// InitializeUrb: a block starts zeroed, so the fields a routine leaves alone hold no stale
// pool bytes.
void InitializeUrb(PURB Urb, ULONG Size, USHORT Function) {
    RtlZeroMemory(Urb, Size);
    Urb->UrbHeader.Length = static_cast<USHORT>(Size);
    Urb->UrbHeader.Function = Function;
}

// AllocateZeroedPool: one place for the pool type and tag that every buffer of the driver
// uses, and for the trace of an exhausted pool.
NTSTATUS AllocateZeroedPool(SIZE_T Size, PVOID* Block) {
    *Block = ExAllocatePoolWithTag(NonPagedPool, Size, VYR_POOL_TAG);
    if (*Block == nullptr) {
        VYR_TRACE("no pool for %u bytes", static_cast<ULONG>(Size));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(*Block, Size);
    return STATUS_SUCCESS;
}

// AllocateUrb: a block that starts zeroed with its header filled in.
NTSTATUS AllocateUrb(ULONG Size, USHORT Function, PURB* Urb) {
    PVOID block;
    NTSTATUS status = AllocateZeroedPool(Size, &block);

    *Urb = static_cast<PURB>(block);
    if (NT_SUCCESS(status)) InitializeUrb(*Urb, Size, Function);
    return status;
}

// SubmitUrbSync: builds an internal IOCTL_INTERNAL_USB_SUBMIT_URB request for the lower
// device, sends Urb with it and waits when the bus driver pends it. The event and status
// block live on this thread's stack, which stays resident because the wait is in kernel mode.
NTSTATUS SubmitUrbSync(PDEVICE_EXTENSION Extension, PURB Urb) {
    NTSTATUS status;
    KEVENT event;
    IO_STATUS_BLOCK ioStatus;
    PIRP irp;

    PAGED_CODE();

    KeInitializeEvent(&event, NotificationEvent, FALSE);
    ioStatus.Status = STATUS_SUCCESS;
    ioStatus.Information = 0;
    irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, Extension->LowerDevice,
                                        nullptr, 0, nullptr, 0, TRUE, &event, &ioStatus);
    if (irp == nullptr) {
        VYR_TRACE("no IRP for request block function 0x%04X", Urb->UrbHeader.Function);
        // The block never reached the bus: it moved no data, whatever length it asked for.
        MarkNothingTransferred(Urb);
        status = STATUS_UNSUCCESSFUL;
        goto Exit;
    }
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = Urb;

    status = IoCallDriver(Extension->LowerDevice, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = ioStatus.Status;
    }
    // The bus may report success for a block that failed on the wire.
    if (USBD_ERROR(Urb->UrbHeader.Status)) {
        VyrWriteUlong(&Extension->LastUsbStatus, static_cast<ULONG>(Urb->UrbHeader.Status));
        if (NT_SUCCESS(status)) status = STATUS_UNSUCCESSFUL;
    }
    if (!NT_SUCCESS(status)) {
        VYR_TRACE("request block function 0x%04X failed: status 0x%08X, USB status 0x%08X",
                  Urb->UrbHeader.Function, static_cast<ULONG>(status),
                  static_cast<ULONG>(Urb->UrbHeader.Status));
    }

Exit:
    return status;
}
