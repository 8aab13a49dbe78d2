// SPDX-License-Identifier: GPL-3.0-or-later
// The device-control interface: one handler per control code, each carried out
// synchronously in the caller's thread and completed before the dispatch routine returns.
#include "driver/Driver.h"

namespace {

// One request as its handler sees it. The handler returns the request's status and sets
// Information to the byte count it reports.
struct IOCTL_REQUEST {
    // The device extension of the target device, passed on to every bus helper.
    PDEVICE_EXTENSION Extension;
    // The request being served; handlers that move data through the caller's locked pages take its
    // MdlAddress.
    PIRP Irp;
    PUCHAR SystemBuffer;  // input record; output too for the buffered codes
    // Lengths from the request's stack location, as the caller gave them.
    ULONG InputLength;
    ULONG OutputLength;
    // Copied into the IRP's IoStatus.Information only when the handler succeeds; otherwise the
    // dispatcher reports 0.
    ULONG_PTR Information;
};

using IOCTL_HANDLER = NTSTATUS (*)(IOCTL_REQUEST* Request);

// The record layout of the interface information as clients see it (handles withheld).
constexpr ULONG kInterfaceRecordHeader = 16;
constexpr ULONG kClientInterfaceBase = 24;
constexpr ULONG kClientPipeSize = 24;
constexpr USBD_STATUS kBabbleDetected = static_cast<USBD_STATUS>(0xC0000012u);

// The smaller system buffer of a buffered request holds max(input, output) bytes.
ULONG SystemBufferLength(const IOCTL_REQUEST* Request) {
    // Example: 8 bytes in and 64 out give 64.
    return Request->InputLength > Request->OutputLength ? Request->InputLength
                                                        : Request->OutputLength;
}

// Builds the client's copy of the current interface from the referenced table, leaving out the
// pipe handles, and copies as much of it as the output buffer holds; a shorter buffer gets a
// truncated record with its byte count, not an error.
NTSTATUS GetInterfaceInfo(IOCTL_REQUEST* Request) {
    NTSTATUS status;
    PUSBD_INTERFACE_INFORMATION info = ReferenceInterfaceInfo(Request->Extension);
    PUCHAR record = nullptr;
    ULONG length;
    ULONG copied;

    if (info == nullptr) {
        VYR_TRACE("interface information asked for while not configured");
        status = STATUS_UNSUCCESSFUL;
        goto Exit;
    }
    // Two pipes give 24 + 2 * 24 = 72 bytes; because the pool is zeroed, every byte the code below
    // does not set stays 0.
    length = kClientInterfaceBase + kClientPipeSize * info->NumberOfPipes;
    status = AllocateZeroedPool(length, reinterpret_cast<PVOID*>(&record));
    if (!NT_SUCCESS(status)) goto Exit;
    {
        auto* header = reinterpret_cast<PVYRUSB_INTERFACE_INFO>(record);
        header->Length = static_cast<USHORT>(length);
        header->InterfaceNumber = info->InterfaceNumber;
        header->AlternateSetting = info->AlternateSetting;
        header->Class = info->Class;
        header->SubClass = info->SubClass;
        header->Protocol = info->Protocol;
        header->NumberOfPipes = info->NumberOfPipes;
        // Pipe entries follow the 16-byte header.
        auto* pipes = reinterpret_cast<PVYRUSB_PIPE_INFO>(record + kInterfaceRecordHeader);
        for (ULONG i = 0; i < info->NumberOfPipes; ++i) {
            pipes[i].MaximumPacketSize = info->Pipes[i].MaximumPacketSize;
            pipes[i].EndpointAddress = info->Pipes[i].EndpointAddress;
            pipes[i].Interval = info->Pipes[i].Interval;
            pipes[i].PipeType = static_cast<ULONG>(info->Pipes[i].PipeType);
            pipes[i].MaximumTransferSize = info->Pipes[i].MaximumTransferSize;
            pipes[i].PipeFlags = info->Pipes[i].PipeFlags;
        }
    }
    // Example: a 40-byte output for a 72-byte record copies and reports 40; an output of 0 copies
    // nothing and still succeeds.
    copied = Request->OutputLength < length ? Request->OutputLength : length;
    if (copied != 0) RtlCopyMemory(Request->SystemBuffer, record, copied);
    Request->Information = copied;

Exit:
    // The scratch record is freed on every path that allocated it.
    if (record != nullptr) ExFreePoolWithTag(record, VYR_POOL_TAG);
    DereferenceInterfaceInfo(info);
    return status;
}

// A descriptor into the system buffer; a read that yields no bytes fails, whatever the cause.
NTSTATUS ReadDescriptor(IOCTL_REQUEST* Request, UCHAR Type, UCHAR Index, USHORT LanguageId) {
    ULONG received = 0;

    // An empty output buffer succeeds with 0 bytes and sends nothing to the device.
    if (Request->OutputLength == 0) return STATUS_SUCCESS;
    // The descriptor is written straight into the system buffer, up to the output length.
    GetDescriptor(Request->Extension, Request->SystemBuffer, Request->OutputLength, &received, Type,
                  Index, LanguageId);
    if (received == 0) {
        VYR_TRACE("descriptor type %u index %u: no bytes", Type, Index);
        return STATUS_UNSUCCESSFUL;
    }
    Request->Information = received;
    return STATUS_SUCCESS;
}

NTSTATUS GetDeviceDescriptor(IOCTL_REQUEST* Request) {
    return ReadDescriptor(Request, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0);
}

NTSTATUS GetConfigDescriptor(IOCTL_REQUEST* Request) {
    return ReadDescriptor(Request, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0);
}

NTSTATUS GetStringDescriptor(IOCTL_REQUEST* Request) {
    VYRUSB_STRING_REQUEST record;

    // Any input other than exactly one record, or an empty output, succeeds with 0 bytes instead
    // of failing.
    if (Request->InputLength != sizeof(record) || Request->OutputLength == 0) return STATUS_SUCCESS;
    // The descriptor lands over the record.
    RtlCopyMemory(&record, Request->SystemBuffer, sizeof(record));
    return ReadDescriptor(Request, USB_STRING_DESCRIPTOR_TYPE, record.Index, record.LanguageId);
}

// The outcome of the request itself is not reported: a device-to-host request reports the
// bytes it received, a host-to-device one 0.
NTSTATUS VendorRequestControl(IOCTL_REQUEST* Request) {
    VYRUSB_VENDOR_REQUEST record;

    // The record may be followed by more bytes, but must be at least one record long.
    if (Request->InputLength < sizeof(record)) {
        VYR_TRACE("vendor request record of %u bytes", Request->InputLength);
        return STATUS_INVALID_PARAMETER;
    }
    RtlCopyMemory(&record, Request->SystemBuffer, sizeof(record));
    // The data stage travels back through the output buffer: it must fit there.
    if (record.Direction != VYRUSB_DIRECTION_HOST_TO_DEVICE &&
        record.Length > Request->OutputLength) {
        VYR_TRACE("vendor request of %u bytes for an output of %u", record.Length,
                  Request->OutputLength);
        return STATUS_INVALID_PARAMETER;
    }
    // The helper gets the whole system buffer, record included, sized as the larger length (an
    // input of 16 and an output of 64 hand it 64 bytes), and its return value becomes the reported
    // byte count.
    Request->Information =
        VendorRequest(Request->Extension, Request->SystemBuffer, SystemBufferLength(Request));
    return STATUS_SUCCESS;
}

NTSTATUS ControlTransfer(IOCTL_REQUEST* Request) {
    VYRUSB_CONTROL_REQUEST record;
    ULONG transferred = 0;
    NTSTATUS status;

    // Unlike the vendor request, the control record must match its size exactly.
    if (Request->InputLength != sizeof(record)) {
        VYR_TRACE("control transfer record of %u bytes", Request->InputLength);
        return STATUS_INVALID_PARAMETER;
    }
    RtlCopyMemory(&record, Request->SystemBuffer, sizeof(record));
    // The data stage goes through the IRP's MDL, the caller's own pages; the byte count is
    // reported only on success.
    status = ClassVendorTransfer(Request->Extension, &record, Request->Irp->MdlAddress,
                                 Request->OutputLength, &transferred);
    if (NT_SUCCESS(status)) Request->Information = transferred;
    return status;
}

// The pipe that a bulk selector names: a u32 index (4 bytes), or an endpoint address in the
// low byte of a u16 (8 bytes), the first pipe in table order with that address.
NTSTATUS SelectPipe(const IOCTL_REQUEST* Request, PUSBD_INTERFACE_INFORMATION Info,
                    const USBD_PIPE_INFORMATION** Pipe) {
    ULONG index;
    USHORT address;

    *Pipe = nullptr;
    // The input length alone tells the two selector forms apart; any other length is refused.
    if (Request->InputLength == sizeof(ULONG)) {
        RtlCopyMemory(&index, Request->SystemBuffer, sizeof(index));
        // Example: index 2 with two pipes (0 and 1) is refused.
        if (index >= Info->NumberOfPipes) {
            VYR_TRACE("bulk request on pipe %u of %u", index, Info->NumberOfPipes);
            return STATUS_INVALID_PARAMETER;
        }
        *Pipe = &Info->Pipes[index];
        return STATUS_SUCCESS;
    }
    if (Request->InputLength == sizeof(VYRUSB_PIPE_SELECTOR)) {
        // Only the first two bytes of the selector are read.
        RtlCopyMemory(&address, Request->SystemBuffer, sizeof(address));
        for (ULONG i = 0; i < Info->NumberOfPipes; ++i) {
            if (Info->Pipes[i].EndpointAddress == address) {
                *Pipe = &Info->Pipes[i];
                return STATUS_SUCCESS;
            }
        }
        VYR_TRACE("bulk request on endpoint 0x%04X: no such pipe", address);
        return STATUS_INVALID_PARAMETER;
    }
    VYR_TRACE("bulk selector of %u bytes", Request->InputLength);
    return STATUS_INVALID_PARAMETER;
}

// Read and write alike: the pipe decides the direction on the bus, the code only how the
// system checked the caller's buffer. The pipe table stays referenced across the transfer.
NTSTATUS BulkReadWrite(IOCTL_REQUEST* Request) {
    NTSTATUS status;
    // The reference is held until Exit, so the pipe pointer taken from the table stays valid
    // through BulkTransfer.
    PUSBD_INTERFACE_INFORMATION info = ReferenceInterfaceInfo(Request->Extension);
    const USBD_PIPE_INFORMATION* pipe;
    ULONG transferred = 0;
    USBD_STATUS usbStatus = USBD_STATUS_SUCCESS;

    if (info == nullptr) {
        VYR_TRACE("bulk request while not configured");
        status = STATUS_UNSUCCESSFUL;
        goto Exit;
    }
    // The selector arrives in the system buffer; without one there is nothing to choose a pipe by.
    if (Request->SystemBuffer == nullptr) {
        VYR_TRACE("bulk request without a selector");
        status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    status = SelectPipe(Request, info, &pipe);
    if (!NT_SUCCESS(status)) goto Exit;
    // Interrupt pipes are served the same way as bulk ones; control and isochronous pipes are
    // refused.
    if (pipe->PipeType != UsbdPipeTypeBulk && pipe->PipeType != UsbdPipeTypeInterrupt) {
        VYR_TRACE("bulk request on a pipe of type %u", static_cast<ULONG>(pipe->PipeType));
        status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    // A pipe listed in the table without a handle cannot take a transfer.
    if (pipe->PipeHandle == nullptr) {
        VYR_TRACE("bulk request on endpoint 0x%02X without a handle", pipe->EndpointAddress);
        status = STATUS_UNSUCCESSFUL;
        goto Exit;
    }
    // Example: 8192 bytes on a pipe with a maximum transfer of 4096 are refused before anything is
    // sent.
    if (Request->OutputLength > pipe->MaximumTransferSize) {
        VYR_TRACE("bulk request of %u bytes, pipe takes %u", Request->OutputLength,
                  pipe->MaximumTransferSize);
        status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    status = BulkTransfer(Request->Extension, pipe, Request->Irp->MdlAddress, Request->OutputLength,
                          &transferred, &usbStatus);
    // Babble still counts as success when part of the buffer arrived: 4096 asked, 4000 received
    // and babble reported gives success with 4000; 0 bytes or the full 4096 keep the failure.
    if (NT_SUCCESS(status)) {
        Request->Information = transferred;
    } else if (usbStatus == kBabbleDetected && transferred != 0 &&
               transferred < Request->OutputLength) {
        // The device sent more than a packet's worth at the end; what arrived is good.
        status = STATUS_SUCCESS;
        Request->Information = transferred;
    }

Exit:
    DereferenceInterfaceInfo(info);
    return status;
}

// A u32 pipe index for the reset and abort codes.
NTSTATUS PipeIndexOf(const IOCTL_REQUEST* Request, PULONG Index) {
    // Longer inputs are accepted and only their first four bytes are read.
    if (Request->SystemBuffer == nullptr || Request->InputLength < sizeof(ULONG)) {
        VYR_TRACE("pipe index of %u bytes", Request->InputLength);
        return STATUS_INVALID_PARAMETER;
    }
    RtlCopyMemory(Index, Request->SystemBuffer, sizeof(ULONG));
    return STATUS_SUCCESS;
}

NTSTATUS ResetPipeControl(IOCTL_REQUEST* Request) {
    ULONG index;
    NTSTATUS status = PipeIndexOf(Request, &index);

    // The index goes to the helper as read, and the helper's status becomes the request's status.
    return NT_SUCCESS(status) ? ResetPipe(Request->Extension, index) : status;
}

NTSTATUS AbortPipeControl(IOCTL_REQUEST* Request) {
    ULONG index;
    NTSTATUS status = PipeIndexOf(Request, &index);

    // Same shape as the reset: the abort helper's status becomes the request's status.
    return NT_SUCCESS(status) ? AbortPipe(Request->Extension, index) : status;
}

// The outcome of the reset is not passed on; a request that cannot be built sends nothing.
NTSTATUS ResetPort(IOCTL_REQUEST* Request) {
    KEVENT event;
    IO_STATUS_BLOCK ioStatus;
    PIRP irp;

    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // An internal device control for the next lower driver with no buffers (the TRUE argument),
    // whose completion signals the event.
    irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_RESET_PORT,
                                        Request->Extension->LowerDevice, nullptr, 0, nullptr, 0,
                                        TRUE, &event, &ioStatus);
    if (irp == nullptr) {
        VYR_TRACE("no IRP for the port reset");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The wait is needed only when the lower driver pends the request; the event and status block
    // live on this stack, so the function must not return before completion.
    if (IoCallDriver(Request->Extension->LowerDevice, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    return STATUS_SUCCESS;
}

// The caller learns the outcome from the interface information and the last USB status.
NTSTATUS SelectInterfaceControl(IOCTL_REQUEST* Request) {
    // The first two bytes go to SelectInterface as signed chars; any further bytes are ignored.
    if (Request->InputLength < 2) {
        VYR_TRACE("interface selection of %u bytes", Request->InputLength);
        return STATUS_INVALID_PARAMETER;
    }
    AcquireSelectionLock(Request->Extension);
    SelectInterface(Request->Extension, static_cast<SCHAR>(Request->SystemBuffer[0]),
                    static_cast<SCHAR>(Request->SystemBuffer[1]));
    ReleaseSelectionLock(Request->Extension);
    return STATUS_SUCCESS;
}

NTSTATUS GetFrameNumber(IOCTL_REQUEST* Request) {
    NTSTATUS status;
    PURB urb = nullptr;
    ULONG frame;

    if (Request->OutputLength < sizeof(ULONG)) {
        status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    // The URB is allocated for the frame-number function and submitted synchronously; it is freed
    // at Exit whether or not the submission worked.
    status = AllocateUrb(sizeof(_URB_GET_CURRENT_FRAME_NUMBER),
                         URB_FUNCTION_GET_CURRENT_FRAME_NUMBER, &urb);
    if (NT_SUCCESS(status)) status = SubmitUrbSync(Request->Extension, urb);
    // A frame number of 0 counts as a failure, just as a failed submission does.
    if (!NT_SUCCESS(status) || urb->UrbGetCurrentFrameNumber.FrameNumber == 0) {
        VYR_TRACE("no frame number: 0x%08X", static_cast<ULONG>(status));
        status = STATUS_UNSUCCESSFUL;
        goto Exit;
    }
    frame = urb->UrbGetCurrentFrameNumber.FrameNumber;
    RtlCopyMemory(Request->SystemBuffer, &frame, sizeof(frame));
    Request->Information = sizeof(frame);

Exit:
    if (urb != nullptr) ExFreePoolWithTag(urb, VYR_POOL_TAG);
    return status;
}

NTSTATUS GetLastUsbStatus(IOCTL_REQUEST* Request) {
    ULONG last;

    // A short output buffer fails without anything being written to it.
    if (Request->OutputLength < sizeof(ULONG)) return STATUS_UNSUCCESSFUL;
    last = VyrReadUlong(&Request->Extension->LastUsbStatus);
    RtlCopyMemory(Request->SystemBuffer, &last, sizeof(last));
    Request->Information = sizeof(last);
    return STATUS_SUCCESS;
}

// A failing piece ends the writing silently; a buffer that cannot be mapped sends nothing.
NTSTATUS WriteDeviceMemoryControl(IOCTL_REQUEST* Request) {
    USHORT address;
    PVOID data;

    // The input must be exactly the two-byte address, and the output length gives the data size;
    // anything else succeeds with nothing written.
    if (Request->InputLength != sizeof(address) || Request->OutputLength == 0)
        return STATUS_SUCCESS;
    RtlCopyMemory(&address, Request->SystemBuffer, sizeof(address));
    // The data to write comes from the caller's output buffer, reached through the IRP's MDL and
    // mapped into system space.
    data = Request->Irp->MdlAddress != nullptr
               ? MmGetSystemAddressForMdlSafe(Request->Irp->MdlAddress, NormalPagePriority)
               : nullptr;
    if (data == nullptr) {
        VYR_TRACE("memory write buffer not mapped");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    WriteDeviceMemory(Request->Extension, address, static_cast<const UCHAR*>(data),
                      Request->OutputLength);
    return STATUS_SUCCESS;
}

NTSTATUS GetDriverVersion(IOCTL_REQUEST* Request) {
    VYRUSB_DRIVER_VERSION version = {VYRUSB_INTERFACE_VERSION_MAJOR,
                                     VYRUSB_INTERFACE_VERSION_MINOR};

    if (Request->OutputLength < sizeof(version)) return STATUS_UNSUCCESSFUL;
    RtlCopyMemory(Request->SystemBuffer, &version, sizeof(version));
    Request->Information = sizeof(version);
    return STATUS_SUCCESS;
}

struct IOCTL_ENTRY {
    ULONG Code;
    IOCTL_HANDLER Handler;
};

// Looked up by exact code, with bulk read and bulk write sharing one handler; constinit makes the
// table constant-initialised, so no start-up code fills it.
constinit const IOCTL_ENTRY kIoctlTable[] = {
    {IOCTL_VYRUSB_GET_INTERFACE_INFO, GetInterfaceInfo},
    {IOCTL_VYRUSB_GET_DEVICE_DESCRIPTOR, GetDeviceDescriptor},
    {IOCTL_VYRUSB_GET_CONFIG_DESCRIPTOR, GetConfigDescriptor},
    {IOCTL_VYRUSB_VENDOR_REQUEST, VendorRequestControl},
    {IOCTL_VYRUSB_RESET_PORT, ResetPort},
    {IOCTL_VYRUSB_RESET_PIPE, ResetPipeControl},
    {IOCTL_VYRUSB_ABORT_PIPE, AbortPipeControl},
    {IOCTL_VYRUSB_SELECT_INTERFACE, SelectInterfaceControl},
    {IOCTL_VYRUSB_GET_STRING_DESCRIPTOR, GetStringDescriptor},
    {IOCTL_VYRUSB_BULK_READ, BulkReadWrite},
    {IOCTL_VYRUSB_BULK_WRITE, BulkReadWrite},
    {IOCTL_VYRUSB_GET_FRAME_NUMBER, GetFrameNumber},
    {IOCTL_VYRUSB_CONTROL_TRANSFER, ControlTransfer},
    {IOCTL_VYRUSB_GET_LAST_USB_STATUS, GetLastUsbStatus},
    {IOCTL_VYRUSB_WRITE_DEVICE_MEMORY, WriteDeviceMemoryControl},
    {IOCTL_VYRUSB_GET_DRIVER_VERSION, GetDriverVersion},
};

// A linear search over the sixteen entries; a code that is not listed yields null, which the
// dispatcher fails with STATUS_INVALID_PARAMETER.
IOCTL_HANDLER HandlerFor(ULONG Code) {
    for (const IOCTL_ENTRY& entry : kIoctlTable) {
        if (entry.Code == Code) return entry.Handler;
    }
    return nullptr;
}

}  // namespace

// DispatchDeviceControl: a surprise-removed device refuses at once, without the remove lock;
// otherwise the lock is held from before the handler to after its last bus request.
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    auto* extension = static_cast<PDEVICE_EXTENSION>(DeviceObject->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    IOCTL_REQUEST request;
    IOCTL_HANDLER handler;
    NTSTATUS status;

    // PAGED_CODE asserts in checked builds that the dispatcher runs at an IRQL where paging is
    // allowed.
    PAGED_CODE();

    // Cleared first so that the early refusals complete with 0 bytes.
    Irp->IoStatus.Information = 0;
    if (VyrReadFlag(&extension->Removed)) {
        status = STATUS_DELETE_PENDING;
        goto Complete;
    }
    // Held across the handler, so the lower device stays attached while its bus requests are in
    // flight.
    status = IoAcquireRemoveLock(&extension->RemoveLock, Irp);
    if (!NT_SUCCESS(status)) {
        VYR_TRACE("device control during removal");
        goto Complete;
    }

    request.Extension = extension;
    request.Irp = Irp;
    request.SystemBuffer = static_cast<PUCHAR>(Irp->AssociatedIrp.SystemBuffer);
    request.InputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    request.OutputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    request.Information = 0;
    handler = HandlerFor(stack->Parameters.DeviceIoControl.IoControlCode);
    if (handler != nullptr) {
        status = handler(&request);
    } else {
        VYR_TRACE("unknown control code 0x%08X", stack->Parameters.DeviceIoControl.IoControlCode);
        status = STATUS_INVALID_PARAMETER;
    }
    // A failing handler reports 0 bytes, whatever it put in Information.
    Irp->IoStatus.Information = NT_SUCCESS(status) ? request.Information : 0;
    // Released only after the handler returns, since every handler finishes its bus work
    // synchronously.
    IoReleaseRemoveLock(&extension->RemoveLock, Irp);

Complete:
    // Every path completes the IRP here and returns the same status it completed with.
    Irp->IoStatus.Status = status;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return status;
}
