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

// AllocateUrb: one place for the pool type and tag that every block of the driver uses.
PURB AllocateUrb(ULONG Size, USHORT Function) {
    PURB urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, Size, VYR_POOL_TAG));

    if (urb != nullptr) InitializeUrb(urb, Size, Function);
    return urb;
}

// SubmitUrbSync: builds an internal IOCTL_INTERNAL_USB_SUBMIT_URB request for the lower
// device, sends Urb with it and waits when the bus driver pends it. The event and status
// block live on this thread's stack, which stays resident because the wait is in kernel mode.
NTSTATUS SubmitUrbSync(PDEVICE_EXTENSION Extension, PURB Urb) {
    NTSTATUS status;
    KEVENT event;
    IO_STATUS_BLOCK ioStatus;
    PIRP irp;

    KeInitializeEvent(&event, NotificationEvent, FALSE);
    ioStatus.Status = STATUS_SUCCESS;
    ioStatus.Information = 0;
    irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, Extension->LowerDevice,
                                        nullptr, 0, nullptr, 0, TRUE, &event, &ioStatus);
    if (irp == nullptr) {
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
        Extension->LastUsbStatus = static_cast<ULONG>(Urb->UrbHeader.Status);
        if (NT_SUCCESS(status)) status = STATUS_UNSUCCESSFUL;
    }

Exit:
    return status;
}
