// SPDX-License-Identifier: GPL-3.0-or-later
// The per-device record of VYRUSB64 and the rules for reading its interface information.
#pragma once

#include "driver/Kernel.h"

// Every block the driver allocates carries this pool tag; its bytes in memory read "!VYR".
constexpr ULONG VYR_POOL_TAG = ULONG('!') | ULONG('V') << 8 | ULONG('Y') << 16 | ULONG('R') << 24;

// Wide characters in each device and link name, terminator included.
constexpr ULONG VYR_NAME_LENGTH = 64;

typedef struct _DEVICE_EXTENSION {
    PDEVICE_OBJECT PhysicalDevice;  // given to AddDevice
    PDEVICE_OBJECT LowerDevice;     // every request passed down goes here
    IO_REMOVE_LOCK RemoveLock;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;  // null until a configuration is selected
    // The selected interface with its pipe table; null means not configured. Replaced whole
    // by SelectInterface while other threads may read it, so it is reference counted:
    // readers go through ReferenceInterfaceInfo / DereferenceInterfaceInfo, writers swap the
    // pointer under InterfaceLock, and the last reference frees the copy. A reader thus never
    // sees a half-written table, and never one that was freed under it; it may finish with
    // the table that was current when it started.
    PUSBD_INTERFACE_INFORMATION InterfaceInfo;
    KSPIN_LOCK InterfaceLock;  // a zeroed lock is a released one
    // Held (at PASSIVE_LEVEL) across every configuration change: start, stop, interface
    // selection and removal, so that ConfigurationHandle and the pipe table always match
    // what the bus holds. A synchronization event, signalled when free.
    KEVENT SelectionLock;
    ULONG LastUsbStatus;  // the latest failing URB header status; 0 until one fails
    WCHAR NtDeviceName[VYR_NAME_LENGTH];
    WCHAR DosDeviceName[VYR_NAME_LENGTH];
    WCHAR ProductLinkName[VYR_NAME_LENGTH];
    BOOLEAN Removed;  // set by surprise removal
} DEVICE_EXTENSION, *PDEVICE_EXTENSION;

// Sets up the locks of a zeroed extension.
void InitializeDeviceExtension(PDEVICE_EXTENSION Extension);

// Serializes configuration changes; PASSIVE_LEVEL only.
void AcquireSelectionLock(PDEVICE_EXTENSION Extension);
void ReleaseSelectionLock(PDEVICE_EXTENSION Extension);

// The current interface information with a reference taken, or null when not configured.
// Every non-null result is given back with DereferenceInterfaceInfo.
PUSBD_INTERFACE_INFORMATION ReferenceInterfaceInfo(PDEVICE_EXTENSION Extension);
void DereferenceInterfaceInfo(PUSBD_INTERFACE_INFORMATION Info);

// Makes Info (a copy from AllocateInterfaceInfo, or null) the current interface information
// and drops the device's reference to the one it replaces.
void ReplaceInterfaceInfo(PDEVICE_EXTENSION Extension, PUSBD_INTERFACE_INFORMATION Info);

// A reference-counted copy of Source (Source->Length bytes), holding one reference; null
// when the pool is exhausted.
PUSBD_INTERFACE_INFORMATION AllocateInterfaceInfo(const USBD_INTERFACE_INFORMATION* Source);

// Drops the device's interface information, as removal does.
inline void FreeInterfaceInfo(PDEVICE_EXTENSION Extension) {
    ReplaceInterfaceInfo(Extension, nullptr);
}
