// SPDX-License-Identifier: GPL-3.0-or-later
// The whole driver on the simulated bus, driven the way the plug-and-play manager and a
// user-mode client drive it: DriverEntry, AddDevice, plug-and-play and power requests, and
// device-control requests on handles opened by link name. Tear-down removes what is left and
// fails the test on any leak, pool fault, unbalanced remove lock or remaining link.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "driver/Driver.h"
#include "driver/host/HostClient.h"
#include "driver/host/HostControl.h"
#include "driver/host/SimBus.h"

namespace drvtest {

inline PDEVICE_EXTENSION ExtensionOf(PDEVICE_OBJECT device) {
    return static_cast<PDEVICE_EXTENSION>(device->DeviceExtension);
}

// A device with a chosen idProduct and bcdDevice and one bulk IN pipe.
inline std::shared_ptr<host::SimUsbDevice> MakeProduct(USHORT productId,
                                                       USHORT bcdDevice = 0x0100) {
    return std::make_shared<host::SimUsbDevice>(
        0xF0A5, productId, bcdDevice,
        std::vector<host::InterfaceSpec>{{0, 0, 0xFF, {{0x81, USB_ENDPOINT_TYPE_BULK, 64, 0}}}});
}

class DriverHarness {
  public:
    DriverHarness() {
        host::ClearProblems();
        host::ClearTrace();
        bus_ = std::make_unique<host::SimBus>();
        driver_ = std::make_unique<host::LoadedDriver>(DriverEntry);
    }

    // Checks and removes every device still added, then unloads. Call from TearDown.
    void Finish() {
        for (PDEVICE_OBJECT device : devices_) {
            EXPECT_EQ(ExtensionOf(device)->RemoveLock.IoCount, 1) << "remove lock unbalanced";
        }
        while (!devices_.empty()) Remove(devices_.back());
        driver_.reset();
        bus_.reset();
        host::PoolVerify();
        EXPECT_EQ(host::Problems(), std::vector<std::string>{});
        EXPECT_TRUE(host::PoolLiveAllocations().empty()) << "pool blocks left behind";
        EXPECT_EQ(host::SymbolicLinks(), std::vector<std::u16string>{}) << "links left behind";
        host::ClearProblems();
    }

    host::SimBus& Bus() { return *bus_; }
    host::LoadedDriver& Driver() { return *driver_; }

    PDEVICE_OBJECT Plug(std::shared_ptr<host::SimUsbDevice> device) {
        return bus_->Plug(std::move(device));
    }

    // AddDevice; the new device object, or null with the status in *status.
    PDEVICE_OBJECT Add(PDEVICE_OBJECT physicalDevice, NTSTATUS* status = nullptr) {
        PDEVICE_OBJECT device = nullptr;
        NTSTATUS result = driver_->AddDevice(physicalDevice, &device);
        if (status != nullptr) *status = result;
        if (NT_SUCCESS(result)) devices_.push_back(device);
        return device;
    }

    // Plugs, adds and starts a device; the start must succeed.
    PDEVICE_OBJECT AddStarted(std::shared_ptr<host::SimUsbDevice> device) {
        PDEVICE_OBJECT fdo = Add(Plug(std::move(device)));
        EXPECT_NE(fdo, nullptr);
        if (fdo != nullptr) {
            EXPECT_EQ(host::SendPnp(fdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);
        }
        return fdo;
    }

    NTSTATUS Remove(PDEVICE_OBJECT device) {
        devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
        return host::SendPnp(device, IRP_MN_REMOVE_DEVICE);
    }

  private:
    std::unique_ptr<host::SimBus> bus_;
    std::unique_ptr<host::LoadedDriver> driver_;
    std::vector<PDEVICE_OBJECT> devices_;
};

class DriverFixture : public ::testing::Test {
  protected:
    void TearDown() override { harness_.Finish(); }
    DriverHarness harness_;
};

// Whether a trace line holds text.
inline bool Traced(const std::string& text) {
    for (const std::string& line : host::TraceLines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace drvtest
