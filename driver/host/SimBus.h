// SPDX-License-Identifier: GPL-3.0-or-later
// The bus driver below the driver under test: one physical device object per plugged
// simulated device; it carries out request blocks (IOCTL_INTERNAL_USB_SUBMIT_URB) and port
// resets, either at once or by returning STATUS_PENDING and completing from its own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/host/SimUsbDevice.h"

namespace host {

// A plug-and-play, power or system-control request as it reached the bus driver.
struct BusRequest {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    NTSTATUS IncomingStatus;
    POWER_STATE_TYPE PowerType;
    POWER_STATE PowerState;
};

enum class Completion {
    Immediate,  // completed inside IoCallDriver
    Pending,    // STATUS_PENDING, completed from the bus thread
    Mixed       // alternating, starting with immediate
};

class SimBus {
  public:
    SimBus();
    ~SimBus();
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    // Creates the physical device object for a device; it lives as long as the bus.
    PDEVICE_OBJECT Plug(std::shared_ptr<SimUsbDevice> device);
    void SetCompletion(Completion completion);
    // Each internal request is completed after a random pause of up to this many
    // microseconds, so that requests of several threads finish in shuffled order.
    void SetJitter(ULONG maximumMicroseconds) { jitter_ = maximumMicroseconds; }
    // How many internal requests completed at once and how many went pending.
    ULONG ImmediateCount() const { return immediate_; }
    ULONG PendedCount() const { return pended_; }
    // Plug-and-play, power and system-control requests that reached the bus, oldest first.
    std::vector<BusRequest> BusRequests();
    void ClearBusRequests();

  private:
    struct PdoExtension {
        SimBus* Bus;
        SimUsbDevice* Device;
    };
    struct Work {
        PIRP Irp;
        SimUsbDevice* Device;
    };

    static NTSTATUS DispatchInternal(PDEVICE_OBJECT device, PIRP irp);
    static NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp);
    static NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp);
    static NTSTATUS DispatchOther(PDEVICE_OBJECT device, PIRP irp);
    NTSTATUS Queue(SimUsbDevice* device, PIRP irp);
    static void Record(PDEVICE_OBJECT device, PIRP irp);
    NTSTATUS Carry(SimUsbDevice* device, PIRP irp);
    void Run();

    DRIVER_OBJECT driver_{};
    std::vector<std::shared_ptr<SimUsbDevice>> devices_;
    std::vector<PDEVICE_OBJECT> pdos_;
    std::atomic<Completion> completion_{Completion::Immediate};
    std::atomic<ULONG> requests_{0};
    std::atomic<ULONG> jitter_{0};
    std::atomic<ULONG> immediate_{0};
    std::atomic<ULONG> pended_{0};
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Work> queue_;
    std::vector<BusRequest> busRequests_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace host
