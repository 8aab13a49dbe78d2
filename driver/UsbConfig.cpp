// SPDX-License-Identifier: GPL-3.0-or-later
// Descriptors, configuration and interface selection, and the kept interface information.
#include "driver/UsbRoutines.h"

namespace {

// Header in front of each interface information copy; 16 bytes keep the copy aligned.
struct INTERFACE_INFO_HEADER {
    LONG References;
    ULONG Reserved[3];
};
static_assert(sizeof(INTERFACE_INFO_HEADER) == 16, "keeps the copy 8-byte aligned");

INTERFACE_INFO_HEADER* HeaderOf(PUSBD_INTERFACE_INFORMATION Info) {
    return reinterpret_cast<INTERFACE_INFO_HEADER*>(reinterpret_cast<PUCHAR>(Info) -
                                                    sizeof(INTERFACE_INFO_HEADER));
}

}  // namespace

// InitializeDeviceExtension: the selection lock starts free.
void InitializeDeviceExtension(PDEVICE_EXTENSION Extension) {
    KeInitializeSpinLock(&Extension->InterfaceLock);
    KeInitializeEvent(&Extension->SelectionLock, SynchronizationEvent, TRUE);
}

// AcquireSelectionLock: a selection waits for the bus several times, so the lock is a
// waitable one; the critical region keeps the holder from being suspended while it holds it.
void AcquireSelectionLock(PDEVICE_EXTENSION Extension) {
    PAGED_CODE();
    KeEnterCriticalRegion();
    KeWaitForSingleObject(&Extension->SelectionLock, Executive, KernelMode, FALSE, nullptr);
}

void ReleaseSelectionLock(PDEVICE_EXTENSION Extension) {
    KeSetEvent(&Extension->SelectionLock, IO_NO_INCREMENT, FALSE);
    KeLeaveCriticalRegion();
}

// ReferenceInterfaceInfo: takes a reference to the current interface information under the
// lock, so that a concurrent replacement cannot free it in between.
PUSBD_INTERFACE_INFORMATION ReferenceInterfaceInfo(PDEVICE_EXTENSION Extension) {
    KIRQL irql;
    PUSBD_INTERFACE_INFORMATION info;

    KeAcquireSpinLock(&Extension->InterfaceLock, &irql);
    info = Extension->InterfaceInfo;
    if (info != nullptr) InterlockedIncrement(&HeaderOf(info)->References);
    KeReleaseSpinLock(&Extension->InterfaceLock, irql);
    return info;
}

// DereferenceInterfaceInfo: gives a reference back; the last one frees the copy.
void DereferenceInterfaceInfo(PUSBD_INTERFACE_INFORMATION Info) {
    if (Info != nullptr && InterlockedDecrement(&HeaderOf(Info)->References) == 0)
        ExFreePoolWithTag(HeaderOf(Info), VYR_POOL_TAG);
}

// AllocateInterfaceInfo: a copy of Source->Length bytes behind a header holding one
// reference. NumberOfPipes is trimmed to the pipes that Length really holds, so no reader
// indexes past the copy.
PUSBD_INTERFACE_INFORMATION AllocateInterfaceInfo(const USBD_INTERFACE_INFORMATION* Source) {
    ULONG length = Source->Length;
    ULONG capacity;
    INTERFACE_INFO_HEADER* header;
    PUSBD_INTERFACE_INFORMATION info = nullptr;

    if (length < GET_USBD_INTERFACE_SIZE(0)) length = GET_USBD_INTERFACE_SIZE(0);
    if (!NT_SUCCESS(AllocateZeroedPool(sizeof(INTERFACE_INFO_HEADER) + length,
                                       reinterpret_cast<PVOID*>(&header))))
        goto Exit;
    header->References = 1;
    info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(header + 1);
    RtlCopyMemory(info, Source, Source->Length < length ? Source->Length : length);
    info->Length = static_cast<USHORT>(length);
    capacity =
        (length - static_cast<ULONG>(GET_USBD_INTERFACE_SIZE(0))) / sizeof(USBD_PIPE_INFORMATION);
    if (info->NumberOfPipes > capacity) info->NumberOfPipes = capacity;

Exit:
    return info;
}

// ReplaceInterfaceInfo: swaps the pointer under the lock; readers that still hold the old
// copy keep it alive until they give it back.
void ReplaceInterfaceInfo(PDEVICE_EXTENSION Extension, PUSBD_INTERFACE_INFORMATION Info) {
    KIRQL irql;
    PUSBD_INTERFACE_INFORMATION old;

    KeAcquireSpinLock(&Extension->InterfaceLock, &irql);
    old = Extension->InterfaceInfo;
    Extension->InterfaceInfo = Info;
    KeReleaseSpinLock(&Extension->InterfaceLock, irql);
    DereferenceInterfaceInfo(old);
}

// GetDescriptor: one descriptor request into the caller's buffer.
NTSTATUS GetDescriptor(PDEVICE_EXTENSION Extension, PVOID Buffer, ULONG Length, PULONG Received,
                       UCHAR DescriptorType, UCHAR Index, USHORT LanguageId) {
    NTSTATUS status;
    PURB urb = nullptr;

    if (Received != nullptr) *Received = 0;
    if (Buffer == nullptr || Length == 0) {
        VYR_TRACE("descriptor read without a buffer");
        status = STATUS_INVALID_PARAMETER;
        goto Exit;
    }
    status = AllocateUrb(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST),
                         URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, &urb);
    if (!NT_SUCCESS(status)) goto Exit;
    urb->UrbControlDescriptorRequest.TransferBuffer = Buffer;
    urb->UrbControlDescriptorRequest.TransferBufferLength = Length;
    urb->UrbControlDescriptorRequest.DescriptorType = DescriptorType;
    urb->UrbControlDescriptorRequest.Index = Index;
    urb->UrbControlDescriptorRequest.LanguageId = LanguageId;

    status = SubmitUrbSync(Extension, urb);
    if (NT_SUCCESS(status) && Received != nullptr) {
        ULONG count = urb->UrbControlDescriptorRequest.TransferBufferLength;
        *Received = count < Length ? count : Length;
    }

Exit:
    if (urb != nullptr) ExFreePoolWithTag(urb, VYR_POOL_TAG);
    return status;
}

// SelectInterface: reads configuration descriptor 0, finds the interface setting, selects
// the configuration (first time) or the interface setting (later), and keeps a copy of the
// interface information that the bus driver filled in.
NTSTATUS SelectInterface(PDEVICE_EXTENSION Extension, SCHAR InterfaceNumber,
                         SCHAR AlternateSetting) {
    NTSTATUS status;
    PUSB_CONFIGURATION_DESCRIPTOR header = nullptr;
    PUSB_CONFIGURATION_DESCRIPTOR configuration = nullptr;
    PUSB_INTERFACE_DESCRIPTOR interfaceDescriptor;
    PURB configurationRequest = nullptr;  // built by USBD, freed with ExFreePool
    PURB interfaceRequest = nullptr;
    PUSBD_INTERFACE_INFORMATION selected = nullptr;
    PUSBD_INTERFACE_INFORMATION copy;
    USBD_INTERFACE_LIST_ENTRY interfaceList[2];
    ULONG totalLength;
    ULONG pipes;

    PAGED_CODE();

    status =
        AllocateZeroedPool(sizeof(USB_CONFIGURATION_DESCRIPTOR), reinterpret_cast<PVOID*>(&header));
    if (!NT_SUCCESS(status)) goto Exit;
    status = GetDescriptor(Extension, header, sizeof(USB_CONFIGURATION_DESCRIPTOR), nullptr,
                           USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0);
    if (!NT_SUCCESS(status)) goto Exit;
    // Shorter than its own header (0 included) cannot describe an interface.
    totalLength = header->wTotalLength;
    if (totalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
        VYR_TRACE("configuration descriptor with wTotalLength %u", totalLength);
        status = STATUS_UNSUCCESSFUL;
        goto Exit;
    }

    status = AllocateZeroedPool(totalLength, reinterpret_cast<PVOID*>(&configuration));
    if (!NT_SUCCESS(status)) goto Exit;
    status = GetDescriptor(Extension, configuration, totalLength, nullptr,
                           USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0);
    if (!NT_SUCCESS(status)) goto Exit;
    // The parser walks wTotalLength as this second read reports it: hold it to our buffer.
    configuration->wTotalLength = static_cast<USHORT>(totalLength);

    interfaceDescriptor = USBD_ParseConfigurationDescriptorEx(
        configuration, configuration, InterfaceNumber, AlternateSetting, -1, -1, -1);
    if (interfaceDescriptor == nullptr) {
        VYR_TRACE("no interface %d setting %d", InterfaceNumber, AlternateSetting);
        status = STATUS_UNSUCCESSFUL;
        goto Exit;
    }
    pipes = interfaceDescriptor->bNumEndpoints;

    if (Extension->ConfigurationHandle == nullptr) {
        interfaceList[0].InterfaceDescriptor = interfaceDescriptor;
        interfaceList[0].Interface = nullptr;
        interfaceList[1].InterfaceDescriptor = nullptr;
        interfaceList[1].Interface = nullptr;
        configurationRequest = USBD_CreateConfigurationRequestEx(configuration, interfaceList);
        if (configurationRequest == nullptr) {
            VYR_TRACE("no configuration request");
            status = STATUS_UNSUCCESSFUL;
            goto Exit;
        }
        for (ULONG i = 0; i < pipes; ++i)
            interfaceList[0].Interface->Pipes[i].MaximumTransferSize = VYR_MAXIMUM_TRANSFER_SIZE;
        status = SubmitUrbSync(Extension, configurationRequest);
        if (!NT_SUCCESS(status)) goto Exit;
        Extension->ConfigurationHandle =
            configurationRequest->UrbSelectConfiguration.ConfigurationHandle;
        selected = interfaceList[0].Interface;
    } else {
        status = AllocateUrb(static_cast<ULONG>(GET_SELECT_INTERFACE_REQUEST_SIZE(pipes)),
                             URB_FUNCTION_SELECT_INTERFACE, &interfaceRequest);
        if (!NT_SUCCESS(status)) goto Exit;
        interfaceRequest->UrbSelectInterface.ConfigurationHandle = Extension->ConfigurationHandle;
        selected = &interfaceRequest->UrbSelectInterface.Interface;
        selected->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(pipes));
        // The descriptor's own numbers: the caller's may be -1 (any).
        selected->InterfaceNumber = interfaceDescriptor->bInterfaceNumber;
        selected->AlternateSetting = interfaceDescriptor->bAlternateSetting;
        selected->NumberOfPipes = pipes;
        for (ULONG i = 0; i < pipes; ++i)
            selected->Pipes[i].MaximumTransferSize = VYR_MAXIMUM_TRANSFER_SIZE;
        // Kept whatever the outcome: pipes the bus did not fill have no handle.
        status = SubmitUrbSync(Extension, interfaceRequest);
    }

    copy = AllocateInterfaceInfo(selected);
    ReplaceInterfaceInfo(Extension, copy);
    if (copy == nullptr) {
        VYR_TRACE("no pool for the interface information; the device is not configured");
        status = STATUS_INSUFFICIENT_RESOURCES;
    }

Exit:
    if (interfaceRequest != nullptr) ExFreePoolWithTag(interfaceRequest, VYR_POOL_TAG);
    if (configurationRequest != nullptr) ExFreePool(configurationRequest);
    if (configuration != nullptr) ExFreePoolWithTag(configuration, VYR_POOL_TAG);
    if (header != nullptr) ExFreePoolWithTag(header, VYR_POOL_TAG);
    return status;
}

// Deconfigure: a select-configuration block without a descriptor; its outcome is not needed.
NTSTATUS Deconfigure(PDEVICE_EXTENSION Extension) {
    PURB urb;
    NTSTATUS status =
        AllocateUrb(sizeof(_URB_SELECT_CONFIGURATION), URB_FUNCTION_SELECT_CONFIGURATION, &urb);

    if (!NT_SUCCESS(status)) goto Exit;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = nullptr;
    SubmitUrbSync(Extension, urb);

Exit:
    if (urb != nullptr) ExFreePoolWithTag(urb, VYR_POOL_TAG);
    return status;
}
