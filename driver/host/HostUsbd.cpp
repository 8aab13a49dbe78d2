// SPDX-License-Identifier: GPL-3.0-or-later
// The two USBD helpers: find an interface descriptor, build a select-configuration block.
#include "driver/host/HostControl.h"

PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor, PVOID startPosition,
    LONG interfaceNumber, LONG alternateSetting, LONG interfaceClass, LONG interfaceSubClass,
    LONG interfaceProtocol) {
    // startPosition has to point into this configuration, and the search stops at base +
    // wTotalLength.
    auto* base = reinterpret_cast<PUCHAR>(configurationDescriptor);
    PUCHAR end = base + configurationDescriptor->wTotalLength;
    PUCHAR at = static_cast<PUCHAR>(startPosition);
    auto matches = [](LONG wanted, UCHAR value) { return wanted == -1 || wanted == value; };
    // Each step needs at least the length and type bytes inside the bound.
    while (at + 2 <= end) {
        UCHAR length = at[0];
        // A length under 2 would not move the cursor forward, and a length past the end would read
        // outside the configuration.
        if (length < 2 || at + length > end) break;  // a malformed list ends the search
        // Only descriptors of interface type that are long enough to hold all interface fields are
        // compared.
        if (at[1] == USB_INTERFACE_DESCRIPTOR_TYPE && length >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            auto* descriptor = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(at);
            if (matches(interfaceNumber, descriptor->bInterfaceNumber) &&
                matches(alternateSetting, descriptor->bAlternateSetting) &&
                matches(interfaceClass, descriptor->bInterfaceClass) &&
                matches(interfaceSubClass, descriptor->bInterfaceSubClass) &&
                matches(interfaceProtocol, descriptor->bInterfaceProtocol))
                return descriptor;
        }
        at += length;
    }
    return nullptr;
}

PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList) {
    // The embedded interface record is taken out because each interface is counted whole below;
    // one interface with 2 endpoints adds the record's size plus one more pipe.
    SIZE_T size = sizeof(_URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION);
    for (auto* entry = interfaceList; entry->InterfaceDescriptor != nullptr; ++entry)
        size += GET_USBD_INTERFACE_SIZE(entry->InterfaceDescriptor->bNumEndpoints);
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, host::kUsbdTag));
    if (urb == nullptr) return nullptr;
    // The pool fills fresh blocks with a non-zero pattern, so every field not set below starts at
    // zero only because of this memset.
    std::memset(urb, 0, size);
    // The total is stored in a 16-bit field and is cut to its low bits if larger.
    urb->UrbHeader.Length = static_cast<USHORT>(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = configurationDescriptor;
    auto* at = reinterpret_cast<PUCHAR>(&urb->UrbSelectConfiguration.Interface);
    for (auto* entry = interfaceList; entry->InterfaceDescriptor != nullptr; ++entry) {
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(at);
        UCHAR pipes = entry->InterfaceDescriptor->bNumEndpoints;
        info->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(pipes));
        info->InterfaceNumber = entry->InterfaceDescriptor->bInterfaceNumber;
        info->AlternateSetting = entry->InterfaceDescriptor->bAlternateSetting;
        info->NumberOfPipes = pipes;
        // Every pipe gets a maximum transfer of 4096 bytes; the other pipe fields stay zero.
        for (ULONG i = 0; i < pipes; ++i) info->Pipes[i].MaximumTransferSize = 4096;
        // The pointer aims into the block, so it stays valid only until the block is freed.
        entry->Interface = info;
        // Records are packed back to back, each advancing by its own Length.
        at += info->Length;
    }
    return urb;
}
