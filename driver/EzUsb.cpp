// SPDX-License-Identifier: GPL-3.0-or-later
// The EZ-USB microcontroller: CPU reset, memory writes and firmware loading, all through
// vendor request 0xA0, which the chip's boot logic serves even while its CPU is held.
#include "driver/UsbRoutines.h"

namespace {

constexpr UCHAR kFirmwareLoad = 0xA0;
// CPU control and status register of each chip generation; the driver writes both.
constexpr USHORT kCpuControlRegisters[2] = {0x7F92, 0xE600};
constexpr ULONG kMemoryPiece = 64;
constexpr ULONG kMaximumRecordLength = 16;
constexpr ULONG kLoadRequestSize = sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);

// A request block with room for the one data byte of a reset write.
struct RESET_REQUEST {
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST Urb;
    UCHAR Data;
};

// One host-to-device 0xA0 request writing Length bytes at Address; Urb is reused.
NTSTATUS SendFirmwareLoad(PDEVICE_EXTENSION Extension, PURB Urb, USHORT Address, PVOID Data,
                          ULONG Length) {
    InitializeUrb(Urb, kLoadRequestSize, URB_FUNCTION_VENDOR_DEVICE);
    Urb->UrbControlVendorClassRequest.TransferFlags = 0;
    Urb->UrbControlVendorClassRequest.TransferBufferLength = Length;
    Urb->UrbControlVendorClassRequest.TransferBuffer = Data;
    Urb->UrbControlVendorClassRequest.Request = kFirmwareLoad;
    Urb->UrbControlVendorClassRequest.Value = Address;
    Urb->UrbControlVendorClassRequest.Index = 0;
    return SubmitUrbSync(Extension, Urb);
}

}  // namespace

// SetCpuReset: writes Value to both CPU control registers; only the second write's status
// counts, as a chip of the older generation need not accept the newer address.
NTSTATUS SetCpuReset(PDEVICE_EXTENSION Extension, UCHAR Value) {
    RESET_REQUEST* request;
    NTSTATUS status = AllocateZeroedPool(sizeof(RESET_REQUEST), reinterpret_cast<PVOID*>(&request));

    if (!NT_SUCCESS(status)) goto Exit;
    request->Data = Value;
    SendFirmwareLoad(Extension, reinterpret_cast<PURB>(&request->Urb), kCpuControlRegisters[0],
                     &request->Data, 1);
    request->Data = Value;
    status = SendFirmwareLoad(Extension, reinterpret_cast<PURB>(&request->Urb),
                              kCpuControlRegisters[1], &request->Data, 1);

Exit:
    if (request != nullptr) ExFreePoolWithTag(request, VYR_POOL_TAG);
    return status;
}

// WriteDeviceMemory: 64-byte pieces straight from the caller's buffer; piece i goes to
// StartAddress + 64 * i, wrapping at 16 bits.
NTSTATUS WriteDeviceMemory(PDEVICE_EXTENSION Extension, USHORT StartAddress, const UCHAR* Buffer,
                           ULONG Length) {
    NTSTATUS status = STATUS_SUCCESS;
    PURB urb = nullptr;
    ULONG pieces = Length / kMemoryPiece + (Length % kMemoryPiece != 0 ? 1 : 0);
    ULONG pieceLength;
    USHORT address;

    if (Length == 0) goto Exit;
    if (Buffer == nullptr) {
        VYR_TRACE("memory write without a buffer");
        status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    status = AllocateUrb(kLoadRequestSize, URB_FUNCTION_VENDOR_DEVICE, &urb);
    if (!NT_SUCCESS(status)) goto Exit;
    for (ULONG i = 0; i < pieces; ++i) {
        pieceLength = kMemoryPiece;
        if (i == pieces - 1 && Length % kMemoryPiece != 0) pieceLength = Length % kMemoryPiece;
        address = static_cast<USHORT>(StartAddress + kMemoryPiece * i);
        status = SendFirmwareLoad(Extension, urb, address,
                                  const_cast<PUCHAR>(Buffer) + kMemoryPiece * i, pieceLength);
        if (!NT_SUCCESS(status)) break;
    }

Exit:
    if (urb != nullptr) ExFreePoolWithTag(urb, VYR_POOL_TAG);
    return status;
}

// DownloadFirmware: holds the CPU in reset, then sends the data records in stored order up to
// the end record. A record claiming more than 16 data bytes ends the image as invalid rather
// than sending bytes from beyond it.
NTSTATUS DownloadFirmware(PDEVICE_EXTENSION Extension, const FIRMWARE_RECORD* Image) {
    NTSTATUS status = STATUS_SUCCESS;
    PURB urb = nullptr;

    if (Image == nullptr) {
        status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    status = AllocateUrb(kLoadRequestSize, URB_FUNCTION_VENDOR_DEVICE, &urb);
    if (!NT_SUCCESS(status)) goto Exit;
    SetCpuReset(Extension, 1);
    for (const FIRMWARE_RECORD* record = Image; record->Type == 0; ++record) {
        if (record->Length > kMaximumRecordLength) {
            VYR_TRACE("firmware record of %u bytes", record->Length);
            status = STATUS_INVALID_PARAMETER;
            break;
        }
        status = SendFirmwareLoad(Extension, urb, record->Address, const_cast<PUCHAR>(record->Data),
                                  record->Length);
        if (!NT_SUCCESS(status)) break;
    }

Exit:
    if (urb != nullptr) ExFreePoolWithTag(urb, VYR_POOL_TAG);
    return status;
}
