// SPDX-License-Identifier: GPL-3.0-or-later
// Pipe requests, bulk and interrupt transfers, vendor and class control transfers.
#include "driver/UsbRoutines.h"

namespace {

// Request functions by (Type << 2) | Recipient, from key 4 (class, device) to 11.
constexpr USHORT kClassVendorFunctions[8] = {
    URB_FUNCTION_CLASS_DEVICE,    URB_FUNCTION_CLASS_INTERFACE, URB_FUNCTION_CLASS_ENDPOINT,
    URB_FUNCTION_CLASS_OTHER,     URB_FUNCTION_VENDOR_DEVICE,   URB_FUNCTION_VENDOR_INTERFACE,
    URB_FUNCTION_VENDOR_ENDPOINT, URB_FUNCTION_VENDOR_OTHER,
};

// One pipe request (abort, or reset with stall clearing) on a pipe of the current table.
NTSTATUS PipeRequest(PDEVICE_EXTENSION Extension, ULONG PipeIndex, USHORT Function) {
    NTSTATUS status;
    PURB urb = nullptr;
    PUSBD_INTERFACE_INFORMATION info = ReferenceInterfaceInfo(Extension);

    if (info == nullptr) {
        VYR_TRACE("pipe request while not configured");
        status = STATUS_UNSUCCESSFUL;
        goto Exit;
    }
    if (PipeIndex >= info->NumberOfPipes) {
        VYR_TRACE("pipe %u of %u", PipeIndex, info->NumberOfPipes);
        status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    status = AllocateUrb(sizeof(_URB_PIPE_REQUEST), Function, &urb);
    if (!NT_SUCCESS(status)) goto Exit;
    urb->UrbPipeRequest.PipeHandle = info->Pipes[PipeIndex].PipeHandle;
    status = SubmitUrbSync(Extension, urb);

Exit:
    if (urb != nullptr) ExFreePoolWithTag(urb, VYR_POOL_TAG);
    DereferenceInterfaceInfo(info);
    return status;
}

}  // namespace

// AbortPipe: cancels the transfers pending on a pipe.
NTSTATUS AbortPipe(PDEVICE_EXTENSION Extension, ULONG PipeIndex) {
    return PipeRequest(Extension, PipeIndex, URB_FUNCTION_ABORT_PIPE);
}

// ResetPipe: resets a pipe and clears its endpoint's stall.
NTSTATUS ResetPipe(PDEVICE_EXTENSION Extension, ULONG PipeIndex) {
    return PipeRequest(Extension, PipeIndex, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL);
}

// BulkTransfer: the data go straight between the device and the caller's locked pages.
NTSTATUS BulkTransfer(PDEVICE_EXTENSION Extension, const USBD_PIPE_INFORMATION* Pipe, PMDL Mdl,
                      ULONG Length, PULONG Transferred, USBD_STATUS* UsbStatus) {
    NTSTATUS status;
    PURB urb = nullptr;
    ULONG count;

    *Transferred = 0;
    if (UsbStatus != nullptr) *UsbStatus = USBD_STATUS_SUCCESS;
    if (Pipe->PipeHandle == nullptr) {
        VYR_TRACE("transfer on endpoint 0x%02X without a pipe handle", Pipe->EndpointAddress);
        status = STATUS_UNSUCCESSFUL;
        goto Exit;
    }
    status = AllocateUrb(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                         URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, &urb);
    if (!NT_SUCCESS(status)) goto Exit;
    urb->UrbBulkOrInterruptTransfer.PipeHandle = Pipe->PipeHandle;
    urb->UrbBulkOrInterruptTransfer.TransferFlags =
        (Pipe->EndpointAddress & USB_ENDPOINT_DIRECTION_MASK)
            ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK
            : USBD_SHORT_TRANSFER_OK;
    urb->UrbBulkOrInterruptTransfer.TransferBufferLength = Length;
    urb->UrbBulkOrInterruptTransfer.TransferBufferMDL = Mdl;

    status = SubmitUrbSync(Extension, urb);
    count = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    *Transferred = count < Length ? count : Length;
    if (UsbStatus != nullptr) *UsbStatus = urb->UrbHeader.Status;

Exit:
    if (urb != nullptr) ExFreePoolWithTag(urb, VYR_POOL_TAG);
    return status;
}

// VendorRequest: a vendor device request from a VYRUSB_VENDOR_REQUEST record. A
// host-to-device data stage carries the Data byte (Length 1) or the bytes 0, 1, 2, ...
// (Length above 1); a device-to-host one lands over the record. The outcome of the
// submission is not reported, only the bytes received.
ULONG VendorRequest(PDEVICE_EXTENSION Extension, PVOID SystemBuffer, ULONG SystemBufferLength) {
    ULONG received = 0;
    PURB urb = nullptr;
    PUCHAR data = nullptr;
    VYRUSB_VENDOR_REQUEST record;
    bool in;
    ULONG count;

    if (SystemBuffer == nullptr || SystemBufferLength < sizeof(VYRUSB_VENDOR_REQUEST)) {
        VYR_TRACE("vendor request without its record");
        goto Exit;
    }
    // Read the record before a data stage can overwrite it.
    RtlCopyMemory(&record, SystemBuffer, sizeof(record));
    in = record.Direction != VYRUSB_DIRECTION_HOST_TO_DEVICE;
    if (in && record.Length > SystemBufferLength) {
        VYR_TRACE("vendor request of %u bytes into a buffer of %u", record.Length,
                  SystemBufferLength);
        goto Exit;
    }

    if (!NT_SUCCESS(AllocateUrb(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                                URB_FUNCTION_VENDOR_DEVICE, &urb)))
        goto Exit;
    if (!in && record.Length != 0) {
        // Without its data the request is not sent at all.
        if (!NT_SUCCESS(AllocateZeroedPool(record.Length, reinterpret_cast<PVOID*>(&data))))
            goto Exit;
        if (record.Length == 1) {
            data[0] = record.Data;
        } else {
            for (ULONG i = 0; i < record.Length; ++i) data[i] = static_cast<UCHAR>(i);
        }
    }
    urb->UrbControlVendorClassRequest.TransferFlags = in ? USBD_TRANSFER_DIRECTION_IN : 0;
    urb->UrbControlVendorClassRequest.TransferBufferLength = record.Length;
    urb->UrbControlVendorClassRequest.TransferBuffer = in ? SystemBuffer : data;
    urb->UrbControlVendorClassRequest.Request = record.Request;
    urb->UrbControlVendorClassRequest.Value = record.Value;
    urb->UrbControlVendorClassRequest.Index = record.Index;

    SubmitUrbSync(Extension, urb);
    if (in) {
        count = urb->UrbControlVendorClassRequest.TransferBufferLength;
        received = count < record.Length ? count : record.Length;
    }

Exit:
    if (data != nullptr) ExFreePoolWithTag(data, VYR_POOL_TAG);
    if (urb != nullptr) ExFreePoolWithTag(urb, VYR_POOL_TAG);
    return received;
}

// ClassVendorTransfer: a class or vendor control transfer with the caller's buffer.
NTSTATUS ClassVendorTransfer(PDEVICE_EXTENSION Extension, const VYRUSB_CONTROL_REQUEST* Request,
                             PMDL Mdl, ULONG Length, PULONG Transferred) {
    NTSTATUS status;
    PURB urb = nullptr;
    ULONG key = (ULONG(Request->Type) << 2) | Request->Recipient;
    ULONG count;

    *Transferred = 0;
    if (key < 4 || key > 11) {
        VYR_TRACE("control transfer with type and recipient key %u", key);
        status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    status = AllocateUrb(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                         kClassVendorFunctions[key - 4], &urb);
    if (!NT_SUCCESS(status)) goto Exit;
    urb->UrbControlVendorClassRequest.TransferFlags =
        Request->Direction != VYRUSB_DIRECTION_HOST_TO_DEVICE
            ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK
            : USBD_SHORT_TRANSFER_OK;
    urb->UrbControlVendorClassRequest.TransferBufferLength = Length;
    urb->UrbControlVendorClassRequest.TransferBufferMDL = Mdl;
    urb->UrbControlVendorClassRequest.Request = Request->Request;
    urb->UrbControlVendorClassRequest.Value = Request->Value;
    urb->UrbControlVendorClassRequest.Index = Request->Index;

    status = SubmitUrbSync(Extension, urb);
    if (NT_SUCCESS(status)) {
        count = urb->UrbControlVendorClassRequest.TransferBufferLength;
        *Transferred = count < Length ? count : Length;
    }

Exit:
    if (urb != nullptr) ExFreePoolWithTag(urb, VYR_POOL_TAG);
    return status;
}
