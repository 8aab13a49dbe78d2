// SPDX-License-Identifier: GPL-3.0-or-later
// Simulated USB devices behind the simulated bus: descriptors, the configuration state with
// pipe handles, and per-kind behaviour (EZ-USB core, camera, GPS receiver). Tests can make
// the next request fail, end the next bulk read short, stall an endpoint, and read back every
// request that the device saw.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/host/HostUsb.h"

namespace host {

struct EndpointSpec {
    UCHAR Address;     // bit 7 set for IN
    UCHAR Attributes;  // USB_ENDPOINT_TYPE_*
    USHORT MaxPacketSize;
    UCHAR Interval;
};

struct InterfaceSpec {
    UCHAR Number;
    UCHAR AlternateSetting;
    UCHAR Class;
    std::vector<EndpointSpec> Endpoints;
};

std::vector<UCHAR> BuildDeviceDescriptor(USHORT vendorId, USHORT productId, USHORT bcdDevice);
std::vector<UCHAR> BuildConfigurationDescriptor(const std::vector<InterfaceSpec>& interfaces);
std::vector<UCHAR> BuildStringDescriptor(const std::u16string& text);

// One request as the device saw it.
struct UsbRequest {
    USHORT Function = 0;
    ULONG TransferFlags = 0;
    ULONG Length = 0;  // data-stage length asked for
    UCHAR Request = 0;
    USHORT Value = 0;
    USHORT Index = 0;
    UCHAR Endpoint = 0;  // pipe requests and transfers
    UCHAR DescriptorType = 0;
    UCHAR DescriptorIndex = 0;
    USHORT LanguageId = 0;
    std::vector<UCHAR> Data;  // bytes that went to the device
    bool Injected = false;    // failed by FailNextRequest
};

class SimUsbDevice {
  public:
    SimUsbDevice(USHORT vendorId, USHORT productId, USHORT bcdDevice,
                 std::vector<InterfaceSpec> interfaces);
    virtual ~SimUsbDevice() = default;
    SimUsbDevice(const SimUsbDevice&) = delete;
    SimUsbDevice& operator=(const SimUsbDevice&) = delete;

    void SetDeviceDescriptor(std::vector<UCHAR> bytes);
    void SetConfigurationDescriptor(std::vector<UCHAR> bytes);
    void SetString(UCHAR index, const std::u16string& text);

    // The next request (after letting `after` more pass) fails: its header status, the status
    // the bus returns, and how many data bytes still moved before the failure. A failing
    // request other than a transfer changes nothing on the device.
    void FailNextRequest(USBD_STATUS usbStatus, NTSTATUS irpStatus = STATUS_UNSUCCESSFUL,
                         ULONG bytesTransferred = 0, ULONG after = 0);
    // Drops a failure or short read that no request has used yet.
    void CancelFailures();
    // The next bulk or interrupt read delivers at most this many bytes (a short packet).
    void EndNextBulkReadShort(ULONG bytes);
    // Transfers on the endpoint fail with a stall until the pipe is reset.
    void StallEndpoint(UCHAR endpointAddress);
    bool EndpointStalled(UCHAR endpointAddress);
    void SetFrameNumber(ULONG frame);

    std::vector<UsbRequest> Requests();
    void ClearRequests();
    bool Configured();
    ULONG PortResets();

    // Carried out by the bus: fills the block's header status and results.
    NTSTATUS Execute(PURB urb);
    void ResetPort();

  protected:
    // Device behaviour, called with the device lock held. length is in: asked for, out: moved.
    virtual USBD_STATUS Control(USHORT function, bool in, UCHAR request, USHORT value, USHORT index,
                                PUCHAR data, ULONG& length);
    virtual USBD_STATUS BulkIn(UCHAR endpoint, PUCHAR data, ULONG& length);
    virtual USBD_STATUS BulkOut(UCHAR endpoint, const UCHAR* data, ULONG length);

    std::mutex lock_;

  private:
    struct Pipe {
        PVOID Handle;
        UCHAR Interface;
        UCHAR Endpoint;
        UCHAR Type;
    };
    struct Injection {
        USBD_STATUS UsbStatus;
        NTSTATUS IrpStatus;
        ULONG Bytes;
        ULONG After;
    };

    const InterfaceSpec* FindSetting(UCHAR number, UCHAR alternate) const;
    USBD_STATUS FillInterface(PUSBD_INTERFACE_INFORMATION info, const InterfaceSpec& setting);
    Pipe* FindPipe(PVOID handle);
    // The data of a transfer block (descriptor, bulk or control ones name the fields alike).
    template <typename Request>
    USBD_STATUS ResolveBuffer(const Request& request, PUCHAR& data);
    USBD_STATUS Dispatch(PURB urb, UsbRequest& record, ULONG cap);

    std::vector<InterfaceSpec> interfaces_;
    std::vector<UCHAR> deviceDescriptor_;
    std::vector<UCHAR> configurationDescriptor_;
    std::map<UCHAR, std::vector<UCHAR>> strings_;
    PVOID configurationHandle_ = nullptr;
    std::vector<Pipe> pipes_;
    ULONG_PTR nextHandle_ = 1;
    std::set<UCHAR> stalled_;
    std::optional<Injection> injection_;
    std::optional<ULONG> shortRead_;
    ULONG frame_ = 0x1000;
    ULONG portResets_ = 0;
    std::vector<UsbRequest> requests_;
};

// An EZ-USB core that still waits for its firmware: vendor request 0xA0 reads and writes its
// internal memory; a write to the CPU control register of its generation holds the CPU in
// reset (bit 0 set) or lets it run. It starts held in reset.
class SimEzUsb : public SimUsbDevice {
  public:
    enum class Generation {
        Original,  // 16 KiB, CPU control at 0x7F92
        Fx2        // 64 KiB, CPU control at 0xE600
    };
    SimEzUsb(USHORT productId, Generation generation);

    std::vector<UCHAR> Memory();
    bool InReset();
    // Every value written to this core's CPU control register, in order.
    std::vector<UCHAR> ResetWrites();
    // Memory bytes written while the CPU was running.
    ULONG WritesWhileRunning();

  protected:
    USBD_STATUS Control(USHORT function, bool in, UCHAR request, USHORT value, USHORT index,
                        PUCHAR data, ULONG& length) override;

  private:
    Generation generation_;
    std::vector<UCHAR> memory_;
    bool inReset_ = true;
    std::vector<UCHAR> resetWrites_;
    ULONG writesWhileRunning_ = 0;
};

// A camera: interface 0 setting 0 with an interrupt IN pipe (0x81), a bulk IN pipe (0x82)
// that streams a counting byte pattern and a bulk OUT pipe (0x02) that keeps what it gets;
// setting 1 has no endpoints. Vendor IN requests answer bytes request + i.
class SimCamera : public SimUsbDevice {
  public:
    explicit SimCamera(USHORT bcdDevice = 0x0100);
    std::vector<UCHAR> BulkReceived();
    // The next byte of the bulk IN pattern.
    ULONG StreamPosition();

  protected:
    USBD_STATUS Control(USHORT function, bool in, UCHAR request, USHORT value, USHORT index,
                        PUCHAR data, ULONG& length) override;
    USBD_STATUS BulkIn(UCHAR endpoint, PUCHAR data, ULONG& length) override;
    USBD_STATUS BulkOut(UCHAR endpoint, const UCHAR* data, ULONG length) override;

  private:
    std::vector<UCHAR> received_;
    ULONG stream_ = 0;
};

// A GPS time-stamp receiver: a command written to bulk OUT 0x01 is answered on bulk IN 0x81
// with a 16-byte time stamp record.
class SimGps : public SimUsbDevice {
  public:
    SimGps();

  protected:
    USBD_STATUS BulkIn(UCHAR endpoint, PUCHAR data, ULONG& length) override;
    USBD_STATUS BulkOut(UCHAR endpoint, const UCHAR* data, ULONG length) override;

  private:
    std::vector<UCHAR> reply_;
    ULONG fixes_ = 0;
};

}  // namespace host
