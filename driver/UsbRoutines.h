// SPDX-License-Identifier: GPL-3.0-or-later
// The USB work of VYRUSB64: each routine builds one or more request blocks, hands them to
// the bus driver below and waits. All run at PASSIVE_LEVEL in the calling thread.
#pragma once

#include "driver/DeviceExtension.h"
#include "driver/VyrUsbIoctl.h"
#include "driver/firmware/Firmware.h"

// Largest transfer each pipe is set up for.
constexpr ULONG VYR_MAXIMUM_TRANSFER_SIZE = 65536;

// Zeroes the first Size bytes of Urb and sets its header's length and function, as the USB
// stack's UsbBuild* helpers do; the caller fills in the function's own fields.
void InitializeUrb(PURB Urb, ULONG Size, USHORT Function);

// A request block of Size bytes from nonpaged pool with the driver's tag, set up by
// InitializeUrb, in *Urb; STATUS_INSUFFICIENT_RESOURCES (and null) when the pool is
// exhausted. Freed with ExFreePoolWithTag.
NTSTATUS AllocateUrb(ULONG Size, USHORT Function, PURB* Urb);

// A zeroed work buffer of Size bytes from nonpaged pool with the driver's tag, in *Block;
// STATUS_INSUFFICIENT_RESOURCES (and null) when the pool is exhausted.
NTSTATUS AllocateZeroedPool(SIZE_T Size, PVOID* Block);

// Sends Urb to the lower device and waits for it. Returns the bus driver's failure status,
// else STATUS_UNSUCCESSFUL when the block's header status is an error (which is then kept
// in LastUsbStatus), else success. STATUS_UNSUCCESSFUL when no IRP can be built; the block's
// transfer length is then 0, as nothing moved.
NTSTATUS SubmitUrbSync(PDEVICE_EXTENSION Extension, PURB Urb);

// Reads a descriptor into Buffer (Length bytes). Received, when given, gets the byte count
// of a successful read and 0 otherwise. STATUS_INVALID_PARAMETER for no buffer or length 0.
NTSTATUS GetDescriptor(PDEVICE_EXTENSION Extension, PVOID Buffer, ULONG Length, PULONG Received,
                       UCHAR DescriptorType, UCHAR Index, USHORT LanguageId);

// Selects an interface setting of configuration 0 (-1 matches any number or setting): the
// configuration itself when none is selected yet, else the interface setting. The resulting
// interface information replaces InterfaceInfo.
NTSTATUS SelectInterface(PDEVICE_EXTENSION Extension, SCHAR InterfaceNumber,
                         SCHAR AlternateSetting);

// Unconfigures the device; ConfigurationHandle and InterfaceInfo stay. Success unless the
// request block cannot be allocated.
NTSTATUS Deconfigure(PDEVICE_EXTENSION Extension);

// Abort the transfers pending on a pipe / reset a pipe and clear its stall. The pipe is an
// index into InterfaceInfo's table.
NTSTATUS AbortPipe(PDEVICE_EXTENSION Extension, ULONG PipeIndex);
NTSTATUS ResetPipe(PDEVICE_EXTENSION Extension, ULONG PipeIndex);

// A bulk or interrupt transfer of Length bytes between Pipe and the buffer that Mdl
// describes; the pipe's endpoint decides the direction. Pipe is an entry of an interface
// table that the caller holds a reference to. Transferred and UsbStatus get the block's byte
// count and header status after the submission, whatever its outcome.
NTSTATUS BulkTransfer(PDEVICE_EXTENSION Extension, const USBD_PIPE_INFORMATION* Pipe, PMDL Mdl,
                      ULONG Length, PULONG Transferred, USBD_STATUS* UsbStatus);

// A vendor device request described by the VYRUSB_VENDOR_REQUEST at the start of
// SystemBuffer (SystemBufferLength bytes). A device-to-host data stage lands in SystemBuffer
// from offset 0. Returns the bytes received (0 for host-to-device). Nothing is sent when the
// record or the data stage does not fit SystemBuffer, or when a buffer cannot be allocated.
ULONG VendorRequest(PDEVICE_EXTENSION Extension, PVOID SystemBuffer, ULONG SystemBufferLength);

// A class or vendor control transfer with the buffer that Mdl describes (Length bytes).
// STATUS_INVALID_PARAMETER when (Type << 2) | Recipient is outside 4 to 11. Transferred gets
// the byte count of a successful transfer, else 0.
NTSTATUS ClassVendorTransfer(PDEVICE_EXTENSION Extension, const VYRUSB_CONTROL_REQUEST* Request,
                             PMDL Mdl, ULONG Length, PULONG Transferred);

// Writes Value to the EZ-USB CPU control register of both chip generations (0x7F92, then
// 0xE600): 1 holds the CPU in reset, 0 lets it run. Returns the status of the second write.
NTSTATUS SetCpuReset(PDEVICE_EXTENSION Extension, UCHAR Value);

// Writes Length bytes into the microcontroller's memory from StartAddress, in 64-byte
// pieces (addresses wrap at 16 bits). Stops at the first failing piece.
NTSTATUS WriteDeviceMemory(PDEVICE_EXTENSION Extension, USHORT StartAddress, const UCHAR* Buffer,
                           ULONG Length);

// Holds the CPU in reset and sends the image's data records in stored order, up to its first
// record that is not a data record. Stops at the first failure. The caller releases the
// reset afterwards.
NTSTATUS DownloadFirmware(PDEVICE_EXTENSION Extension, const FIRMWARE_RECORD* Image);
