// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated devices: how each request block is carried out on them.
#include "driver/host/SimUsbDevice.h"

#include <algorithm>
#include <utility>

#include "driver/host/HostControl.h"

namespace host {

namespace {

// Vendor ID shared by all three device kinds below, and passed into each one's device descriptor.
constexpr USHORT kVendorId = 0xF0A5;

// Appends a 16-bit value low byte first, the byte order of USB descriptor fields; 0x0200 becomes
// 0x00 then 0x02.
void PutWord(std::vector<UCHAR>& bytes, USHORT value) {
    bytes.push_back(static_cast<UCHAR>(value & 0xFF));
    bytes.push_back(static_cast<UCHAR>(value >> 8));
}

// Maps the header status of a request block to the status the bus completes the IRP with. Any
// success code gives STATUS_SUCCESS, the two parameter-type failures give
// STATUS_INVALID_PARAMETER, and every other failure (stalls, bad pipe handles) gives
// STATUS_UNSUCCESSFUL.
NTSTATUS IrpStatusFor(USBD_STATUS status) {
    if (USBD_SUCCESS(status)) return STATUS_SUCCESS;
    if (status == USBD_STATUS_INVALID_PARAMETER || status == USBD_STATUS_INVALID_URB_FUNCTION)
        return STATUS_INVALID_PARAMETER;
    return STATUS_UNSUCCESSFUL;
}

// Transfers are the functions that move data. Execute uses this so that an injected failure still
// lets a transfer move up to its byte count, while other injected functions skip the device
// entirely.
bool IsTransfer(USHORT function) {
    switch (function) {
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        case URB_FUNCTION_VENDOR_DEVICE:
        case URB_FUNCTION_VENDOR_INTERFACE:
        case URB_FUNCTION_VENDOR_ENDPOINT:
        case URB_FUNCTION_VENDOR_OTHER:
        case URB_FUNCTION_CLASS_DEVICE:
        case URB_FUNCTION_CLASS_INTERFACE:
        case URB_FUNCTION_CLASS_ENDPOINT:
        case URB_FUNCTION_CLASS_OTHER:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Builds the standard 18-byte device descriptor: USB 2.0, vendor-specific class, subclass and
// protocol (0xFF), a 64-byte endpoint 0, then the three IDs.
std::vector<UCHAR> BuildDeviceDescriptor(USHORT vendorId, USHORT productId, USHORT bcdDevice) {
    std::vector<UCHAR> bytes{18, USB_DEVICE_DESCRIPTOR_TYPE};
    PutWord(bytes, 0x0200);
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, 64});
    PutWord(bytes, vendorId);
    PutWord(bytes, productId);
    PutWord(bytes, bcdDevice);
    // Manufacturer string index 1, product index 2, no serial number (0), and one configuration.
    // The camera and GPS constructors fill string indices 1 and 2 to match.
    bytes.insert(bytes.end(), {1, 2, 0, 1});
    return bytes;
}

// Builds one configuration: a 9-byte header, then for each spec a 9-byte interface descriptor
// followed by a 7-byte descriptor per endpoint. Alternate settings of one interface appear as
// separate interface descriptors.
std::vector<UCHAR> BuildConfigurationDescriptor(const std::vector<InterfaceSpec>& interfaces) {
    std::set<UCHAR> numbers;
    // The interface count counts distinct interface numbers, not specs. The camera's two settings
    // of interface 0 give a count of 1.
    for (const auto& spec : interfaces) numbers.insert(spec.Number);
    // The two zeros are wTotalLength, patched once the whole layout is known. Configuration value
    // 1, no string, attributes 0x80, and 50 for the power field, which USB counts in 2 mA units.
    std::vector<UCHAR> bytes{
        9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, static_cast<UCHAR>(numbers.size()), 1, 0, 0x80,
        50};
    for (const auto& spec : interfaces) {
        bytes.insert(bytes.end(),
                     {9, USB_INTERFACE_DESCRIPTOR_TYPE, spec.Number, spec.AlternateSetting,
                      static_cast<UCHAR>(spec.Endpoints.size()), spec.Class, 0, 0, 0});
        for (const auto& endpoint : spec.Endpoints) {
            bytes.insert(bytes.end(),
                         {7, USB_ENDPOINT_DESCRIPTOR_TYPE, endpoint.Address, endpoint.Attributes});
            PutWord(bytes, endpoint.MaxPacketSize);
            bytes.push_back(endpoint.Interval);
        }
    }
    // Total length of everything appended. For the camera this is 9 + (9 + 3 * 7) + 9 = 48, giving
    // 48 and 0.
    bytes[2] = static_cast<UCHAR>(bytes.size() & 0xFF);
    bytes[3] = static_cast<UCHAR>(bytes.size() >> 8);
    return bytes;
}

// Length byte counts the 2-byte header plus two bytes per UTF-16 unit, so a 5-unit text gives 12.
// No terminator is stored.
std::vector<UCHAR> BuildStringDescriptor(const std::u16string& text) {
    std::vector<UCHAR> bytes{static_cast<UCHAR>(2 + 2 * text.size()), USB_STRING_DESCRIPTOR_TYPE};
    for (char16_t c : text) PutWord(bytes, static_cast<USHORT>(c));
    return bytes;
}

// ---- SimUsbDevice --------------------------------------------------------------------------

SimUsbDevice::SimUsbDevice(USHORT vendorId, USHORT productId, USHORT bcdDevice,
                           std::vector<InterfaceSpec> interfaces)
    : interfaces_(std::move(interfaces)),
      deviceDescriptor_(BuildDeviceDescriptor(vendorId, productId, bcdDevice)),
      configurationDescriptor_(BuildConfigurationDescriptor(interfaces_)) {
    // String index 0 is the language table that hosts read before asking for any other string; it
    // lists language ID 0x0409 in little-endian order.
    strings_[0] = {4, USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04};  // US English only
}

void SimUsbDevice::SetDeviceDescriptor(std::vector<UCHAR> bytes) {
    // Every public accessor takes lock_, which is a plain non-recursive mutex. Code that runs
    // inside Execute, including the Control, BulkIn and BulkOut overrides, must therefore not call
    // these accessors.
    std::lock_guard guard(lock_);
    deviceDescriptor_ = std::move(bytes);
}

void SimUsbDevice::SetConfigurationDescriptor(std::vector<UCHAR> bytes) {
    std::lock_guard guard(lock_);
    configurationDescriptor_ = std::move(bytes);
}

void SimUsbDevice::SetString(UCHAR index, const std::u16string& text) {
    std::lock_guard guard(lock_);
    strings_[index] = BuildStringDescriptor(text);
}

// Clears only what has not fired yet; stalled endpoints stay stalled.
void SimUsbDevice::CancelFailures() {
    std::lock_guard guard(lock_);
    injection_.reset();
    shortRead_.reset();
}

void SimUsbDevice::FailNextRequest(USBD_STATUS usbStatus, NTSTATUS irpStatus,
                                   ULONG bytesTransferred, ULONG after) {
    std::lock_guard guard(lock_);
    injection_ = Injection{usbStatus, irpStatus, bytesTransferred, after};
}

// Consumed by the next IN transfer on a bulk or interrupt pipe that gets past the stall check. OUT
// transfers leave it pending.
void SimUsbDevice::EndNextBulkReadShort(ULONG bytes) {
    std::lock_guard guard(lock_);
    shortRead_ = bytes;
}

void SimUsbDevice::StallEndpoint(UCHAR endpointAddress) {
    std::lock_guard guard(lock_);
    stalled_.insert(endpointAddress);
}

bool SimUsbDevice::EndpointStalled(UCHAR endpointAddress) {
    std::lock_guard guard(lock_);
    return stalled_.count(endpointAddress) != 0;
}

void SimUsbDevice::SetFrameNumber(ULONG frame) {
    std::lock_guard guard(lock_);
    frame_ = frame;
}

std::vector<UsbRequest> SimUsbDevice::Requests() {
    std::lock_guard guard(lock_);
    return requests_;
}

void SimUsbDevice::ClearRequests() {
    std::lock_guard guard(lock_);
    requests_.clear();
}

bool SimUsbDevice::Configured() {
    std::lock_guard guard(lock_);
    return configurationHandle_ != nullptr;
}

ULONG SimUsbDevice::PortResets() {
    std::lock_guard guard(lock_);
    return portResets_;
}

// Counts the reset and clears every stall. The configuration handle and the pipe handles stay
// valid.
void SimUsbDevice::ResetPort() {
    std::lock_guard guard(lock_);
    ++portResets_;
    stalled_.clear();
}

const InterfaceSpec* SimUsbDevice::FindSetting(UCHAR number, UCHAR alternate) const {
    for (const auto& spec : interfaces_) {
        if (spec.Number == number && spec.AlternateSetting == alternate) return &spec;
    }
    return nullptr;
}

// A null handle never matches, so a transfer or pipe request carrying null gets
// USBD_STATUS_INVALID_PIPE_HANDLE.
SimUsbDevice::Pipe* SimUsbDevice::FindPipe(PVOID handle) {
    for (auto& pipe : pipes_) {
        if (handle != nullptr && pipe.Handle == handle) return &pipe;
    }
    return nullptr;
}

// Fills one interface record the way the bus does; its Length and NumberOfPipes must agree
// with the setting's endpoints, as the real stack insists.
USBD_STATUS SimUsbDevice::FillInterface(PUSBD_INTERFACE_INFORMATION info,
                                        const InterfaceSpec& setting) {
    ULONG count = static_cast<ULONG>(setting.Endpoints.size());
    // The caller must size the record for exactly this setting's endpoint count. A record sized
    // for a different setting is rejected before any pipe state changes.
    if (info->Length != GET_USBD_INTERFACE_SIZE(count)) return USBD_STATUS_INVALID_PARAMETER;
    // Selecting a setting drops the old pipes of that interface number, so earlier handles for it
    // stop matching in FindPipe.
    std::erase_if(pipes_, [&](const Pipe& pipe) { return pipe.Interface == setting.Number; });
    info->Class = setting.Class;
    info->SubClass = 0;
    info->Protocol = 0;
    info->InterfaceHandle = reinterpret_cast<PVOID>(0x7100 + setting.Number);
    info->NumberOfPipes = count;
    for (ULONG i = 0; i < count; ++i) {
        const EndpointSpec& endpoint = setting.Endpoints[i];
        USBD_PIPE_INFORMATION& pipe = info->Pipes[i];
        pipe.MaximumPacketSize = endpoint.MaxPacketSize;
        pipe.EndpointAddress = endpoint.Address;
        pipe.Interval = endpoint.Interval;
        // The masked endpoint attribute values 0 to 3 (control, isochronous, bulk, interrupt) line
        // up with the USBD_PIPE_TYPE values.
        pipe.PipeType = static_cast<USBD_PIPE_TYPE>(endpoint.Attributes & USB_ENDPOINT_TYPE_MASK);
        // Handles are opaque tokens: a driver that dereferences one crashes here too.
        pipe.PipeHandle = reinterpret_cast<PVOID>(0x50000 + 16 * nextHandle_++);
        pipes_.push_back(
            {pipe.PipeHandle, setting.Number, endpoint.Address, static_cast<UCHAR>(pipe.PipeType)});
    }
    return USBD_STATUS_SUCCESS;
}

template <typename Request>
USBD_STATUS SimUsbDevice::ResolveBuffer(const Request& request, PUCHAR& data) {
    PVOID buffer = request.TransferBuffer;
    PMDL mdl = request.TransferBufferMDL;
    ULONG length = request.TransferBufferLength;
    data = nullptr;
    if (mdl != nullptr) {
        data = static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
        if (data == nullptr) return USBD_STATUS_INVALID_PARAMETER;
        // The MDL is checked only against its byte count; TransferBuffer is then ignored.
        if (length > MmGetMdlByteCount(mdl)) {
            ReportProblem("transfer longer than the MDL that describes its buffer");
            return USBD_STATUS_INVALID_PARAMETER;
        }
        return USBD_STATUS_SUCCESS;
    }
    // A zero-length transfer without an MDL succeeds with data null. Callers then copy or pass
    // zero bytes.
    if (length == 0) return USBD_STATUS_SUCCESS;
    if (buffer == nullptr) return USBD_STATUS_INVALID_PARAMETER;
    // When PoolRangeValid rejects the range, ReportProblem is called and the request fails with
    // USBD_STATUS_INVALID_PARAMETER.
    if (!PoolRangeValid(buffer, length)) {
        ReportProblem("transfer buffer outside its pool block or freed");
        return USBD_STATUS_INVALID_PARAMETER;
    }
    data = static_cast<PUCHAR>(buffer);
    return USBD_STATUS_SUCCESS;
}

// Runs one request block under the device lock and appends a record of it to requests_.
NTSTATUS SimUsbDevice::Execute(PURB urb) {
    std::lock_guard guard(lock_);
    UsbRequest record;
    record.Function = urb->UrbHeader.Function;
    std::optional<Injection> injection;
    // Post-decrement: the failure fires when After was already 0. With after = 2, the first two
    // requests pass (2 to 1, 1 to 0) and the third fails; the injection is then removed.
    if (injection_ && injection_->After-- == 0) injection = std::exchange(injection_, std::nullopt);
    record.Injected = injection.has_value();
    USBD_STATUS status = USBD_STATUS_SUCCESS;
    // Without an injection, cap is the largest ULONG, so only the request's own length limits a
    // transfer. With one, a transfer still runs but moves at most injection->Bytes.
    if (!injection || IsTransfer(record.Function))
        status = Dispatch(urb, record, injection ? injection->Bytes : ~ULONG{0});
    NTSTATUS result = IrpStatusFor(status);
    // The injected statuses overwrite whatever the device produced, even when Dispatch succeeded.
    if (injection) {
        status = injection->UsbStatus;
        result = injection->IrpStatus;
    }
    urb->UrbHeader.Status = status;
    // Recorded even when the request fails. An injected non-transfer request is stored with only
    // Function and Injected set.
    requests_.push_back(std::move(record));
    return result;
}

// Validates the block's declared Length for its function, fills the record, updates the
// configuration and pipe state, and calls the behaviour hooks. cap limits the bytes of every
// data-moving branch.
USBD_STATUS SimUsbDevice::Dispatch(PURB urb, UsbRequest& record, ULONG cap) {
    USHORT size = urb->UrbHeader.Length;
    switch (urb->UrbHeader.Function) {
        case URB_FUNCTION_SELECT_CONFIGURATION: {
            auto& request = urb->UrbSelectConfiguration;
            // The header plus the two pointer fields, ConfigurationDescriptor and
            // ConfigurationHandle, is the least needed to read the request.
            if (size < sizeof(_URB_HEADER) + 2 * sizeof(PVOID))
                return USBD_STATUS_INVALID_PARAMETER;
            // A null descriptor unconfigures the device: no configuration handle and no pipes.
            if (request.ConfigurationDescriptor == nullptr) {
                configurationHandle_ = nullptr;
                pipes_.clear();
                return USBD_STATUS_SUCCESS;
            }
            auto* at = reinterpret_cast<PUCHAR>(&request.Interface);
            PUCHAR end = reinterpret_cast<PUCHAR>(urb) + size;
            pipes_.clear();
            // Walks the interface records packed after the fixed part until too little room is
            // left for even a record with no pipes. Each record advances by its own Length.
            while (at + GET_USBD_INTERFACE_SIZE(0) <= end) {
                auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(at);
                const InterfaceSpec* setting =
                    FindSetting(info->InterfaceNumber, info->AlternateSetting);
                // A zero Length would loop forever, and a Length past the block's end would read
                // outside it, so both fail along with unknown settings.
                if (setting == nullptr || info->Length == 0 || at + info->Length > end)
                    return USBD_STATUS_INVALID_PARAMETER;
                USBD_STATUS filled = FillInterface(info, *setting);
                if (USBD_ERROR(filled)) return filled;
                at += info->Length;
            }
            // A new handle on each configuration, so SELECT_INTERFACE with a handle from an
            // earlier configuration fails.
            configurationHandle_ = reinterpret_cast<PVOID>(0xC0F000 + nextHandle_++);
            request.ConfigurationHandle = configurationHandle_;
            return USBD_STATUS_SUCCESS;
        }
        case URB_FUNCTION_SELECT_INTERFACE: {
            auto& request = urb->UrbSelectInterface;
            // Needs a current configuration and exactly its handle.
            if (configurationHandle_ == nullptr ||
                request.ConfigurationHandle != configurationHandle_)
                return USBD_STATUS_INVALID_PARAMETER;
            const InterfaceSpec* setting =
                FindSetting(request.Interface.InterfaceNumber, request.Interface.AlternateSetting);
            if (setting == nullptr) return USBD_STATUS_INVALID_PARAMETER;
            // The block must have room for every pipe entry of the chosen setting, checked before
            // FillInterface writes them.
            if (size < GET_SELECT_INTERFACE_REQUEST_SIZE(setting->Endpoints.size()))
                return USBD_STATUS_INVALID_PARAMETER;
            return FillInterface(&request.Interface, *setting);
        }
        case URB_FUNCTION_ABORT_PIPE:
        case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL: {
            if (size < sizeof(_URB_PIPE_REQUEST)) return USBD_STATUS_INVALID_PARAMETER;
            Pipe* pipe = FindPipe(urb->UrbPipeRequest.PipeHandle);
            if (pipe == nullptr) return USBD_STATUS_INVALID_PIPE_HANDLE;
            record.Endpoint = pipe->Endpoint;
            // ABORT_PIPE only records the endpoint; the reset also clears its stall.
            if (urb->UrbHeader.Function == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL)
                stalled_.erase(pipe->Endpoint);
            return USBD_STATUS_SUCCESS;
        }
        case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
            if (size < sizeof(_URB_GET_CURRENT_FRAME_NUMBER)) return USBD_STATUS_INVALID_PARAMETER;
            urb->UrbGetCurrentFrameNumber.FrameNumber = frame_;
            // The frame number advances by one per query unless set to 0, which then stays frozen.
            // The default gives 0x1000, then 0x1001.
            if (frame_ != 0) ++frame_;
            return USBD_STATUS_SUCCESS;
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
            auto& request = urb->UrbControlDescriptorRequest;
            if (size < sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST))
                return USBD_STATUS_INVALID_PARAMETER;
            record.DescriptorType = request.DescriptorType;
            record.DescriptorIndex = request.Index;
            record.LanguageId = request.LanguageId;
            record.Length = request.TransferBufferLength;
            PUCHAR data;
            USBD_STATUS resolved = ResolveBuffer(request, data);
            if (USBD_ERROR(resolved)) return resolved;
            const std::vector<UCHAR>* source = nullptr;
            // Device and configuration descriptors exist only at index 0. Strings are served for
            // any index that has an entry, including the language table at 0.
            if (request.DescriptorType == USB_DEVICE_DESCRIPTOR_TYPE && request.Index == 0) {
                source = &deviceDescriptor_;
            } else if (request.DescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE &&
                       request.Index == 0) {
                source = &configurationDescriptor_;
            } else if (request.DescriptorType == USB_STRING_DESCRIPTOR_TYPE) {
                auto it = strings_.find(request.Index);
                if (it != strings_.end()) source = &it->second;
            }
            // An unknown descriptor stalls and reports no bytes moved.
            if (source == nullptr) {
                request.TransferBufferLength = 0;
                return USBD_STATUS_STALL_PID;
            }
            // Copies the smallest of the buffer, the stored descriptor and cap. A host asking 9
            // bytes of the camera's 48-byte configuration gets 9, enough to read wTotalLength.
            ULONG count =
                std::min({request.TransferBufferLength, static_cast<ULONG>(source->size()), cap});
            if (count != 0) std::memcpy(data, source->data(), count);
            request.TransferBufferLength = count;
            return USBD_STATUS_SUCCESS;
        }
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
            auto& request = urb->UrbBulkOrInterruptTransfer;
            if (size < sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER))
                return USBD_STATUS_INVALID_PARAMETER;
            Pipe* pipe = FindPipe(request.PipeHandle);
            if (pipe == nullptr) return USBD_STATUS_INVALID_PIPE_HANDLE;
            record.Endpoint = pipe->Endpoint;
            record.TransferFlags = request.TransferFlags;
            record.Length = request.TransferBufferLength;
            // The direction comes from bit 7 of the endpoint address, and the transfer flags must
            // agree with it.
            bool in = (pipe->Endpoint & USB_ENDPOINT_DIRECTION_MASK) != 0;
            if (pipe->Type != UsbdPipeTypeBulk && pipe->Type != UsbdPipeTypeInterrupt)
                return USBD_STATUS_INVALID_PARAMETER;
            if (in != ((request.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0))
                return USBD_STATUS_INVALID_PARAMETER;
            PUCHAR data;
            USBD_STATUS resolved = ResolveBuffer(request, data);
            if (USBD_ERROR(resolved)) return resolved;
            // Checked only after the buffer is resolved, so a bad buffer reports its own error
            // even on a stalled endpoint.
            if (stalled_.count(pipe->Endpoint)) {
                request.TransferBufferLength = 0;
                return USBD_STATUS_STALL_PID;
            }
            ULONG length = std::min(request.TransferBufferLength, cap);
            USBD_STATUS moved;
            if (in) {
                // The short-read limit is used up by this one read. Asking 512 with a limit of 100
                // moves 100 bytes.
                if (shortRead_) length = std::min(length, *std::exchange(shortRead_, std::nullopt));
                moved = BulkIn(pipe->Endpoint, data, length);
            } else {
                // OUT data is recorded as sent, before the device hook runs.
                record.Data.assign(data, data + length);
                moved = BulkOut(pipe->Endpoint, data, length);
            }
            // Reports the length the hook left. For IN this may be less than asked.
            request.TransferBufferLength = length;
            return moved;
        }
        case URB_FUNCTION_VENDOR_DEVICE:
        case URB_FUNCTION_VENDOR_INTERFACE:
        case URB_FUNCTION_VENDOR_ENDPOINT:
        case URB_FUNCTION_VENDOR_OTHER:
        case URB_FUNCTION_CLASS_DEVICE:
        case URB_FUNCTION_CLASS_INTERFACE:
        case URB_FUNCTION_CLASS_ENDPOINT:
        case URB_FUNCTION_CLASS_OTHER: {
            auto& request = urb->UrbControlVendorClassRequest;
            if (size < sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST))
                return USBD_STATUS_INVALID_PARAMETER;
            record.TransferFlags = request.TransferFlags;
            record.Length = request.TransferBufferLength;
            record.Request = request.Request;
            record.Value = request.Value;
            record.Index = request.Index;
            PUCHAR data;
            USBD_STATUS resolved = ResolveBuffer(request, data);
            if (USBD_ERROR(resolved)) return resolved;
            // The direction for these comes from the flags alone, since there is no pipe. OUT data
            // is recorded before Control sees it.
            bool in = (request.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
            ULONG length = std::min(request.TransferBufferLength, cap);
            if (!in) record.Data.assign(data, data + length);
            USBD_STATUS done = Control(urb->UrbHeader.Function, in, request.Request, request.Value,
                                       request.Index, data, length);
            request.TransferBufferLength = length;
            return done;
        }
        default:
            return USBD_STATUS_INVALID_URB_FUNCTION;
    }
}

// Default behaviour: accepts everything, returns no IN data and discards OUT data.
USBD_STATUS SimUsbDevice::Control(USHORT, bool in, UCHAR, USHORT, USHORT, PUCHAR, ULONG& length) {
    if (in) length = 0;
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS SimUsbDevice::BulkIn(UCHAR, PUCHAR, ULONG& length) {
    length = 0;
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS SimUsbDevice::BulkOut(UCHAR, const UCHAR*, ULONG) {
    return USBD_STATUS_SUCCESS;
}

// ---- EZ-USB core ---------------------------------------------------------------------------

namespace {
constexpr UCHAR kFirmwareLoad = 0xA0;
constexpr USHORT kCpuControlOriginal = 0x7F92;
constexpr USHORT kCpuControlFx2 = 0xE600;
}  // namespace

// One interface with a bulk IN and a bulk OUT pipe of 64 bytes, and zero-filled memory of 16 KiB
// or 64 KiB by generation.
SimEzUsb::SimEzUsb(USHORT productId, Generation generation)
    : SimUsbDevice(
          kVendorId, productId, 0x0001,
          {{0,
            0,
            0xFF,
            {{0x81, USB_ENDPOINT_TYPE_BULK, 64, 0}, {0x01, USB_ENDPOINT_TYPE_BULK, 64, 0}}}}),
      generation_(generation),
      memory_(generation == Generation::Original ? 0x4000 : 0x10000, 0) {}

USBD_STATUS SimEzUsb::Control(USHORT function, bool in, UCHAR request, USHORT value, USHORT,
                              PUCHAR data, ULONG& length) {
    // Any control request other than the device-level firmware-load vendor request stalls.
    if (function != URB_FUNCTION_VENDOR_DEVICE || request != kFirmwareLoad) {
        if (in) length = 0;
        return USBD_STATUS_STALL_PID;
    }
    USHORT cpuControl = generation_ == Generation::Original ? kCpuControlOriginal : kCpuControlFx2;
    USHORT otherControl =
        generation_ == Generation::Original ? kCpuControlFx2 : kCpuControlOriginal;
    // A write to this generation's CPU control register uses only its first byte: bit 0 holds or
    // releases the CPU. It is logged and does not reach memory, so a later read at that address
    // returns memory contents.
    if (!in && value == cpuControl && length >= 1) {
        inReset_ = (data[0] & 1) != 0;
        resetWrites_.push_back(data[0]);
        return USBD_STATUS_SUCCESS;
    }
    // The register of the other generation is not decoded by this core: accepted, no effect.
    if (!in && value == otherControl) return USBD_STATUS_SUCCESS;
    // The 64 KiB core decodes every 16-bit address; the older one stalls beyond its memory.
    if (generation_ == Generation::Original && value + length > memory_.size()) {
        if (in) length = 0;
        return USBD_STATUS_STALL_PID;
    }
    // Bytes beyond the end wrap to the start on the 64 KiB core: a 32-byte write at 0xFFF0 fills
    // 0xFFF0 to 0xFFFF and then 0x0000 to 0x000F. The older core stalled above when, for example,
    // 0x3FF0 + 32 exceeds 0x4000.
    for (ULONG i = 0; i < length; ++i) {
        UCHAR& cell = memory_[(value + i) % memory_.size()];
        if (in) {
            data[i] = cell;
        } else {
            cell = data[i];
            // Counts bytes, not requests, written while bit 0 was last cleared.
            if (!inReset_) ++writesWhileRunning_;
        }
    }
    return USBD_STATUS_SUCCESS;
}

// Returns copies taken under the device lock, so they can be read while the bus thread runs
// requests.
std::vector<UCHAR> SimEzUsb::Memory() {
    std::lock_guard guard(lock_);
    return memory_;
}

bool SimEzUsb::InReset() {
    std::lock_guard guard(lock_);
    return inReset_;
}

std::vector<UCHAR> SimEzUsb::ResetWrites() {
    std::lock_guard guard(lock_);
    return resetWrites_;
}

ULONG SimEzUsb::WritesWhileRunning() {
    std::lock_guard guard(lock_);
    return writesWhileRunning_;
}

// ---- Camera --------------------------------------------------------------------------------

SimCamera::SimCamera(USHORT bcdDevice)
    : SimUsbDevice(kVendorId, 2, bcdDevice,
                   {{0,
                     0,
                     0xFF,
                     {{0x81, USB_ENDPOINT_TYPE_INTERRUPT, 8, 10},
                      {0x82, USB_ENDPOINT_TYPE_BULK, 512, 0},
                      {0x02, USB_ENDPOINT_TYPE_BULK, 512, 0}}},
                    {0, 1, 0xFF, {}}}) {
    // Fills the string indices that the device descriptor names as manufacturer and product.
    SetString(1, u"Korvath");
    SetString(2, u"Cooled CCD Camera");
}

USBD_STATUS SimCamera::Control(USHORT, bool in, UCHAR request, USHORT, USHORT, PUCHAR data,
                               ULONG& length) {
    if (in) {
        // For example, request 0x10 with 3 bytes asked answers 0x10, 0x11, 0x12.
        for (ULONG i = 0; i < length; ++i) data[i] = static_cast<UCHAR>(request + i);
    }
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS SimCamera::BulkIn(UCHAR endpoint, PUCHAR data, ULONG& length) {
    if (endpoint == 0x81) {
        // The interrupt endpoint answers at most 2 bytes, 0xA5 then 0xA4, however much is asked.
        length = std::min<ULONG>(length, 2);
        for (ULONG i = 0; i < length; ++i) data[i] = static_cast<UCHAR>(0xA5 ^ i);
        return USBD_STATUS_SUCCESS;
    }
    // The pattern continues across reads. Starting at 254, a 4-byte read gives 0xFE, 0xFF, 0x00,
    // 0x01 and leaves stream_ at 258, because the byte wraps but the counter does not.
    for (ULONG i = 0; i < length; ++i) data[i] = static_cast<UCHAR>(stream_++);
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS SimCamera::BulkOut(UCHAR, const UCHAR* data, ULONG length) {
    // Appends across all OUT transfers and all OUT endpoints.
    received_.insert(received_.end(), data, data + length);
    return USBD_STATUS_SUCCESS;
}

std::vector<UCHAR> SimCamera::BulkReceived() {
    std::lock_guard guard(lock_);
    return received_;
}

ULONG SimCamera::StreamPosition() {
    std::lock_guard guard(lock_);
    return stream_;
}

// ---- GPS receiver --------------------------------------------------------------------------

SimGps::SimGps()
    : SimUsbDevice(
          kVendorId, 16, 0x0100,
          {{0,
            0,
            0xFF,
            {{0x81, USB_ENDPOINT_TYPE_BULK, 64, 0}, {0x01, USB_ENDPOINT_TYPE_BULK, 64, 0}}}}) {
    SetString(1, u"Korvath");
    SetString(2, u"GPS Time Stamp Receiver");
}

USBD_STATUS SimGps::BulkOut(UCHAR, const UCHAR* data, ULONG length) {
    // An empty write leaves any pending reply in place.
    if (length == 0) return USBD_STATUS_SUCCESS;
    // A time stamp record: command echo, fix count, then a fixed UTC time of day.
    ++fixes_;
    // Builds the 16-byte record answered on the next IN read. Its second byte is the fix count
    // truncated to a byte, so it wraps after 255.
    reply_ = {data[0], static_cast<UCHAR>(fixes_),
              0x17,    0x3B,
              0x2A,    0x00,
              0x01,    0x02,
              0x03,    0x04,
              0x05,    0x06,
              0x07,    0x08,
              0x09,    0x0A};
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS SimGps::BulkIn(UCHAR, PUCHAR data, ULONG& length) {
    // Hands out as much of the reply as fits, then clears all of it. A read with an 8-byte buffer
    // gets the first 8 bytes and loses the rest, and a read with no reply pending moves 0 bytes.
    length = std::min(length, static_cast<ULONG>(reply_.size()));
    std::memcpy(data, reply_.data(), length);
    reply_.clear();
    return USBD_STATUS_SUCCESS;
}

}  // namespace host
