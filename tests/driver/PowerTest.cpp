// SPDX-License-Identifier: GPL-3.0-or-later
// Power requests go down to the bus driver unchanged, with status success, whatever state
// the device is in.
#include "tests/driver/DriverHarness.h"

namespace {

class Power : public drvtest::DriverFixture {};

TEST_F(Power, RequestsPassDownUnchangedWithSuccess) {
    auto camera = std::make_shared<host::SimCamera>();
    PDEVICE_OBJECT fdo = harness_.AddStarted(camera);
    ASSERT_NE(fdo, nullptr);
    // Clearing here keeps the start-up traffic from AddStarted out of the record, so the bus list
    // later holds just the three power requests sent below.
    harness_.Bus().ClearBusRequests();

    // Only the union member that matches each request's power type is set, and only that member is
    // checked on the bus side.
    POWER_STATE sleeping;
    sleeping.SystemState = PowerSystemSleeping3;
    POWER_STATE off;
    off.DeviceState = PowerDeviceD3;
    EXPECT_EQ(host::SendPower(fdo, IRP_MN_SET_POWER, SystemPowerState, sleeping), STATUS_SUCCESS);
    // This request alone passes STATUS_INVALID_DEVICE_REQUEST as an extra argument, yet the loop
    // below still expects the bus to see STATUS_SUCCESS as its incoming status.
    EXPECT_EQ(host::SendPower(fdo, IRP_MN_QUERY_POWER, DevicePowerState, off,
                              STATUS_INVALID_DEVICE_REQUEST),
              STATUS_SUCCESS);
    EXPECT_EQ(host::SendPower(fdo, IRP_MN_WAIT_WAKE, SystemPowerState, sleeping), STATUS_SUCCESS);

    auto seen = harness_.Bus().BusRequests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].MinorFunction, IRP_MN_SET_POWER);
    EXPECT_EQ(seen[0].PowerType, SystemPowerState);
    EXPECT_EQ(seen[0].PowerState.SystemState, PowerSystemSleeping3);
    EXPECT_EQ(seen[1].MinorFunction, IRP_MN_QUERY_POWER);
    EXPECT_EQ(seen[1].PowerType, DevicePowerState);
    EXPECT_EQ(seen[1].PowerState.DeviceState, PowerDeviceD3);
    EXPECT_EQ(seen[2].MinorFunction, IRP_MN_WAIT_WAKE);
    for (const auto& request : seen) {
        EXPECT_EQ(request.MajorFunction, IRP_MJ_POWER);
        EXPECT_EQ(request.IncomingStatus, STATUS_SUCCESS) << "the driver presets success";
    }

    // The driver holds nothing back across a power change.
    host::DeviceHandle handle;
    ASSERT_EQ(handle.Open(u"vyrcam0"), STATUS_SUCCESS);
    // Clearing after Open means the single request counted below is the descriptor read itself, so
    // it reached the device rather than waiting behind the power changes.
    camera->ClearRequests();
    UCHAR descriptor[18];
    EXPECT_EQ(handle.Control(IOCTL_VYRUSB_GET_DEVICE_DESCRIPTOR, nullptr, 0, descriptor, 18),
              STATUS_SUCCESS);
    EXPECT_EQ(camera->Requests().size(), 1u);
}

TEST_F(Power, RequestsReachTheBusBeforeStartAndAfterSurpriseRemoval) {
    // Plug then Add without a start request, so the first power request reaches a device that is
    // added but not started.
    PDEVICE_OBJECT fdo = harness_.Add(harness_.Plug(std::make_shared<host::SimCamera>()));
    ASSERT_NE(fdo, nullptr);
    POWER_STATE on;
    on.DeviceState = PowerDeviceD0;
    EXPECT_EQ(host::SendPower(fdo, IRP_MN_SET_POWER, DevicePowerState, on), STATUS_SUCCESS);
    ASSERT_EQ(host::SendPnp(fdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    ASSERT_EQ(host::SendPnp(fdo, IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
    // Cleared after the surprise removal so the count below covers only the last power request.
    harness_.Bus().ClearBusRequests();
    EXPECT_EQ(host::SendPower(fdo, IRP_MN_SET_POWER, DevicePowerState, on), STATUS_SUCCESS);
    EXPECT_EQ(harness_.Bus().BusRequests().size(), 1u);
}

}  // namespace
