// SPDX-License-Identifier: GPL-3.0-or-later
// A device stack for the driver's USB routines: a simulated device on the simulated bus, and
// a function device object with a DEVICE_EXTENSION attached on top of it. Tear-down fails the
// test on any leak or pool fault.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/UsbRoutines.h"
#include "driver/host/HostControl.h"
#include "driver/host/SimBus.h"

namespace drvtest {

// A caller's buffer described by a locked MDL, as the I/O manager hands it over.
class LockedBuffer {
  public:
    explicit LockedBuffer(ULONG size, UCHAR fill = 0) : bytes_(size, fill) {
        mdl_ = IoAllocateMdl(bytes_.data(), size, FALSE, FALSE, nullptr);
        MmProbeAndLockPages(mdl_, UserMode, IoModifyAccess);
    }
    ~LockedBuffer() {
        MmUnlockPages(mdl_);
        IoFreeMdl(mdl_);
    }
    LockedBuffer(const LockedBuffer&) = delete;
    LockedBuffer& operator=(const LockedBuffer&) = delete;
    PMDL Mdl() const { return mdl_; }
    std::vector<UCHAR>& Bytes() { return bytes_; }

  private:
    std::vector<UCHAR> bytes_;
    PMDL mdl_;
};

class DeviceStack {
  public:
    explicit DeviceStack(std::shared_ptr<host::SimUsbDevice> device) : device_(std::move(device)) {
        driver_.DriverExtension = &driver_.HostExtension;
        bus_ = std::make_unique<host::SimBus>();
        pdo_ = bus_->Plug(device_);
        EXPECT_EQ(IoCreateDevice(&driver_, sizeof(DEVICE_EXTENSION), nullptr, FILE_DEVICE_UNKNOWN,
                                 0, FALSE, &fdo_),
                  STATUS_SUCCESS);
        extension_ = static_cast<PDEVICE_EXTENSION>(fdo_->DeviceExtension);
        InitializeDeviceExtension(extension_);
        extension_->PhysicalDevice = pdo_;
        extension_->LowerDevice = IoAttachDeviceToDeviceStack(fdo_, pdo_);
        IoInitializeRemoveLock(&extension_->RemoveLock, 0, 0, 0);
    }
    ~DeviceStack() {
        FreeInterfaceInfo(extension_);
        IoDetachDevice(extension_->LowerDevice);
        IoDeleteDevice(fdo_);
        bus_.reset();
    }
    PDEVICE_EXTENSION Extension() const { return extension_; }
    host::SimBus& Bus() { return *bus_; }

  private:
    std::shared_ptr<host::SimUsbDevice> device_;
    DRIVER_OBJECT driver_{};
    std::unique_ptr<host::SimBus> bus_;
    PDEVICE_OBJECT pdo_ = nullptr;
    PDEVICE_OBJECT fdo_ = nullptr;
    PDEVICE_EXTENSION extension_ = nullptr;
};

inline const char* CompletionName(host::Completion completion) {
    switch (completion) {
        case host::Completion::Immediate:
            return "Immediate";
        case host::Completion::Pending:
            return "Pending";
        default:
            return "Mixed";
    }
}

// Fixture over one device kind, run once per completion mode of the bus.
template <class Device>
class DriverTest : public ::testing::TestWithParam<host::Completion> {
  protected:
    void SetUp() override {
        host::ClearProblems();
        device_ = std::make_shared<Device>();
        stack_ = std::make_unique<DeviceStack>(device_);
        stack_->Bus().SetCompletion(GetParam());
        device_->ClearRequests();
    }
    void TearDown() override {
        stack_.reset();
        device_.reset();
        host::PoolVerify();
        EXPECT_EQ(host::Problems(), std::vector<std::string>{});
        EXPECT_TRUE(host::PoolLiveAllocations().empty()) << "pool blocks left behind";
        host::ClearProblems();
    }

  public:
    PDEVICE_EXTENSION Ext() const { return stack_->Extension(); }
    Device& Dev() { return *device_; }

    // Configures interface 0 setting 0 and forgets the requests that took.
    void Configure() {
        ASSERT_EQ(SelectInterface(Ext(), 0, 0), STATUS_SUCCESS);
        device_->ClearRequests();
    }

    std::shared_ptr<Device> device_;
    std::unique_ptr<DeviceStack> stack_;
};

#define DRIVER_TEST_COMPLETIONS(Suite)                                            \
    INSTANTIATE_TEST_SUITE_P(                                                     \
        Completion, Suite,                                                        \
        ::testing::Values(host::Completion::Immediate, host::Completion::Pending, \
                          host::Completion::Mixed),                               \
        [](const auto& info) { return std::string(drvtest::CompletionName(info.param)); })

}  // namespace drvtest
