// SPDX-License-Identifier: GPL-3.0-or-later
// Request submission, descriptors, configuration and interface selection.
#include <atomic>
#include <thread>

#include "tests/driver/DriverTestSupport.h"

namespace {

using drvtest::DriverTest;

// Each TEST_P in this fixture runs once per completion mode registered by DRIVER_TEST_COMPLETIONS,
// so every path is tried with pended and with immediate bus completions.
class CameraConfig : public DriverTest<host::SimCamera> {};
DRIVER_TEST_COMPLETIONS(CameraConfig);

TEST_P(CameraConfig, BothWaitPathsRun) {
    UCHAR descriptor[18];
    // Several requests give a mode that is neither Pending nor Immediate room to complete some
    // each way; the checks below then expect both counts to be nonzero.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(GetDescriptor(Ext(), descriptor, sizeof descriptor, nullptr, 1, 0, 0),
                  STATUS_SUCCESS);
    host::Completion mode = GetParam();
    // With Immediate the pended count must stay 0, and with Pending the immediate count must stay
    // 0; any other mode needs both.
    EXPECT_EQ(stack_->Bus().PendedCount() > 0, mode != host::Completion::Immediate);
    EXPECT_EQ(stack_->Bus().ImmediateCount() > 0, mode != host::Completion::Pending);
}

// The header status decides even when the bus reports success, and stays recorded.
struct HeaderCase {
    // Status placed in the request header by the simulated device.
    USBD_STATUS UsbStatus;
    // Status the bus returns for the submission.
    NTSTATUS BusStatus;
    // What GetDescriptor must return for this pair.
    NTSTATUS Expected;
};

TEST_P(CameraConfig, HeaderStatusErrorFailsTheSubmissionAndIsKept) {
    // First row: a stall in the header fails the call although the bus says success. Third row: a
    // success header with a bus error returns the bus error unchanged.
    const HeaderCase cases[] = {
        {USBD_STATUS_STALL_PID, STATUS_SUCCESS, STATUS_UNSUCCESSFUL},
        {USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED, STATUS_DEVICE_NOT_CONNECTED},
        {USBD_STATUS_SUCCESS, STATUS_DEVICE_DATA_ERROR, STATUS_DEVICE_DATA_ERROR},
    };
    UCHAR descriptor[18];
    EXPECT_EQ(Ext()->LastUsbStatus, 0u);
    for (const HeaderCase& c : cases) {
        // A marker value, so the check at the end of the loop can tell whether the failure wrote
        // the field.
        Ext()->LastUsbStatus = 0x1234;
        Dev().FailNextRequest(c.UsbStatus, c.BusStatus);
        // Nonzero start, so the failed call must be the one that zeroes it.
        ULONG received = 99;
        EXPECT_EQ(GetDescriptor(Ext(), descriptor, sizeof descriptor, &received, 1, 0, 0),
                  c.Expected);
        EXPECT_EQ(received, 0u);
        // Later good requests leave the record alone.
        EXPECT_EQ(GetDescriptor(Ext(), descriptor, sizeof descriptor, &received, 1, 0, 0),
                  STATUS_SUCCESS);
        // The first two rows carry header errors and are stored; the third has a success header,
        // so the marker 0x1234 survives both calls.
        EXPECT_EQ(Ext()->LastUsbStatus,
                  USBD_ERROR(c.UsbStatus) ? static_cast<ULONG>(c.UsbStatus) : 0x1234u);
    }
}

TEST_P(CameraConfig, GetDescriptorReadsWhatFitsAndRefusesEmptyBuffers) {
    UCHAR buffer[64] = {};
    ULONG received = 0;
    // An 8-byte buffer is smaller than the 18-byte device descriptor, so the count reported is the
    // buffer size and not the descriptor length.
    ASSERT_EQ(GetDescriptor(Ext(), buffer, 8, &received, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(received, 8u);
    ASSERT_EQ(GetDescriptor(Ext(), buffer, sizeof buffer, &received, USB_STRING_DESCRIPTOR_TYPE, 2,
                            0x0409),
              STATUS_SUCCESS);
    auto expected = host::BuildStringDescriptor(u"Cooled CCD Camera");
    ASSERT_EQ(received, expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer));
    auto request = Dev().Requests().back();
    EXPECT_EQ(request.DescriptorIndex, 2);
    EXPECT_EQ(request.LanguageId, 0x0409);

    Dev().ClearRequests();
    // A null buffer and a zero length are both refused before anything is sent; the received count
    // is zeroed and the device sees no request.
    EXPECT_EQ(GetDescriptor(Ext(), nullptr, 18, &received, 1, 0, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(GetDescriptor(Ext(), buffer, 0, &received, 1, 0, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(received, 0u);
    EXPECT_TRUE(Dev().Requests().empty());
}

TEST_P(CameraConfig, FirstSelectionSelectsTheConfigurationAndKeepsThePipeTable) {
    // On an unconfigured device three requests go out: the 9-byte configuration header, the whole
    // descriptor by its wTotalLength, and then the configuration selection.
    ASSERT_EQ(SelectInterface(Ext(), 0, 0), STATUS_SUCCESS);
    EXPECT_TRUE(Dev().Configured());
    EXPECT_NE(Ext()->ConfigurationHandle, nullptr);
    auto requests = Dev().Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].Length, 9u);
    // 9 + 30 + 9 = 48: the header, interface 0 setting 0 with three 7-byte endpoints, and one more
    // 9-byte interface descriptor.
    EXPECT_EQ(requests[1].Length, 9u + (9 + 3 * 7) + 9);  // wTotalLength
    EXPECT_EQ(requests[2].Function, URB_FUNCTION_SELECT_CONFIGURATION);

    PUSBD_INTERFACE_INFORMATION info = Ext()->InterfaceInfo;
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->NumberOfPipes, 3u);
    EXPECT_EQ(info->Length, GET_USBD_INTERFACE_SIZE(3));
    // Pipe order follows the interface's endpoints: interrupt IN 0x81, bulk IN 0x82 and bulk OUT
    // 0x02.
    const UCHAR endpoints[] = {0x81, 0x82, 0x02};
    const USBD_PIPE_TYPE types[] = {UsbdPipeTypeInterrupt, UsbdPipeTypeBulk, UsbdPipeTypeBulk};
    for (ULONG i = 0; i < 3; ++i) {
        EXPECT_EQ(info->Pipes[i].EndpointAddress, endpoints[i]);
        EXPECT_EQ(info->Pipes[i].PipeType, types[i]);
        EXPECT_EQ(info->Pipes[i].MaximumTransferSize, 65536u);
        EXPECT_NE(info->Pipes[i].PipeHandle, nullptr);
    }
}

TEST_P(CameraConfig, LaterSelectionSelectsTheSettingAndAnEmptyOneRefusesPipeRequests) {
    // Once configured, a new selection takes the select-interface path and keeps the existing
    // configuration handle.
    Configure();
    USBD_CONFIGURATION_HANDLE handle = Ext()->ConfigurationHandle;
    ASSERT_EQ(SelectInterface(Ext(), 0, 1), STATUS_SUCCESS);
    EXPECT_EQ(Dev().Requests().back().Function, URB_FUNCTION_SELECT_INTERFACE);
    EXPECT_EQ(Ext()->ConfigurationHandle, handle);
    ASSERT_NE(Ext()->InterfaceInfo, nullptr);
    EXPECT_EQ(Ext()->InterfaceInfo->AlternateSetting, 1);
    EXPECT_EQ(Ext()->InterfaceInfo->NumberOfPipes, 0u);

    Dev().ClearRequests();
    // Setting 1 has no pipes, so index 0 is out of range; both calls fail before any request is
    // sent.
    EXPECT_EQ(AbortPipe(Ext(), 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ResetPipe(Ext(), 0), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(Dev().Requests().empty());

    // -1 matches any: back to the first setting of interface 0.
    ASSERT_EQ(SelectInterface(Ext(), -1, -1), STATUS_SUCCESS);
    EXPECT_EQ(Ext()->InterfaceInfo->NumberOfPipes, 3u);
}

// Configuration descriptors that cannot be used: the device stays as it was.
struct BadConfiguration {
    // Label used by SCOPED_TRACE.
    const char* Name;
    std::vector<UCHAR> Descriptor;
    // Interface number asked of SelectInterface.
    SCHAR Interface;
    // Requests that must reach the device before the failure.
    size_t RequestsSent;
};

TEST_P(CameraConfig, UnusableConfigurationDescriptorsFail) {
    auto good = host::BuildConfigurationDescriptor({{0, 0, 0xFF, {}}});
    auto zero = good;
    // Bytes 2 and 3 hold wTotalLength, little-endian. Zeroing them, or setting 5 (below the 9-byte
    // header), fails after the header read alone, so one request goes out.
    zero[2] = zero[3] = 0;
    auto tiny = good;
    tiny[2] = 5;
    // Interface 3 is missing only from the full descriptor, so the failure comes after the second
    // read and before any selection is made.
    const BadConfiguration cases[] = {
        {"wTotalLength 0", zero, 0, 1},
        {"shorter than its header", tiny, 0, 1},
        {"no such interface", good, 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Dev().SetConfigurationDescriptor(c.Descriptor);
        Dev().ClearRequests();
        EXPECT_EQ(SelectInterface(Ext(), c.Interface, 0), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(Dev().Requests().size(), c.RequestsSent);
        EXPECT_EQ(Ext()->InterfaceInfo, nullptr);
        EXPECT_EQ(Ext()->ConfigurationHandle, nullptr);
    }
}

TEST_P(CameraConfig, FailedSelectionsFollowTheirRules) {
    Configure();
    PUSBD_INTERFACE_INFORMATION before = Ext()->InterfaceInfo;

    // A failed configuration selection (the third request) keeps the old table.
    Ext()->ConfigurationHandle = nullptr;
    // A stall with a bus success still fails, and LastUsbStatus keeps the stall.
    Dev().FailNextRequest(USBD_STATUS_STALL_PID, STATUS_SUCCESS, 0, 2);
    EXPECT_EQ(SelectInterface(Ext(), 0, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Ext()->ConfigurationHandle, nullptr);
    EXPECT_EQ(Ext()->InterfaceInfo, before);
    EXPECT_EQ(Ext()->LastUsbStatus, static_cast<ULONG>(USBD_STATUS_STALL_PID));

    // A failed interface selection stores the request's copy, whose pipes have no handles.
    Configure();
    Dev().FailNextRequest(USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER, 0, 2);
    EXPECT_EQ(SelectInterface(Ext(), 0, 0), STATUS_INVALID_PARAMETER);
    PUSBD_INTERFACE_INFORMATION info = Ext()->InterfaceInfo;
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->NumberOfPipes, 3u);
    for (ULONG i = 0; i < 3; ++i) EXPECT_EQ(info->Pipes[i].PipeHandle, nullptr);
    drvtest::LockedBuffer buffer(64);
    // A pipe without a handle is refused, and the sentinel 7 must come back as 0.
    ULONG transferred = 7;
    EXPECT_EQ(BulkTransfer(Ext(), &info->Pipes[1], buffer.Mdl(), 64, &transferred, nullptr),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(transferred, 0u);
}

TEST_P(CameraConfig, DeconfigureUnconfiguresButKeepsHandleAndTable) {
    Configure();
    PUSBD_INTERFACE_INFORMATION info = Ext()->InterfaceInfo;
    USBD_CONFIGURATION_HANDLE handle = Ext()->ConfigurationHandle;
    // Both calls report success even though the first bus request fails. Both reach the device,
    // the second as a configuration selection, and neither drops the stored handle or table.
    Dev().FailNextRequest(USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Deconfigure(Ext()), STATUS_SUCCESS);
    EXPECT_EQ(Deconfigure(Ext()), STATUS_SUCCESS);
    EXPECT_FALSE(Dev().Configured());
    auto requests = Dev().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Function, URB_FUNCTION_SELECT_CONFIGURATION);
    EXPECT_EQ(Ext()->InterfaceInfo, info);
    EXPECT_EQ(Ext()->ConfigurationHandle, handle);
}

// Readers holding a reference never see a table freed or half written while SelectInterface
// keeps replacing it; a freed copy would read as poison.
TEST_P(CameraConfig, ReadersSurviveConcurrentReplacement) {
    Configure();
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // Each reader holds a reference while it reads. A pipe count other than 0 or 3, a size other
    // than 65536, or a count that changes between the two reads would show a freed or half-written
    // table.
    auto reader = [&] {
        while (!stop) {
            PUSBD_INTERFACE_INFORMATION info = ReferenceInterfaceInfo(Ext());
            if (info == nullptr) continue;
            ULONG pipes = info->NumberOfPipes;
            if (pipes != 0 && pipes != 3) ++bad;
            // Yielding between the two count reads leaves room for a replacement to land in the
            // middle.
            std::this_thread::yield();
            for (ULONG i = 0; i < pipes && i < 3; ++i) {
                if (info->Pipes[i].MaximumTransferSize != 65536) ++bad;
            }
            if (info->NumberOfPipes != pipes) ++bad;
            DereferenceInterfaceInfo(info);
        }
    };
    std::thread first(reader), second(reader);
    // Setting 0 (three pipes) and setting 1 (none) alternate, so the table is swapped 150 times
    // while the readers run.
    for (int i = 0; i < 150; ++i)
        ASSERT_EQ(SelectInterface(Ext(), 0, SCHAR(i & 1)), STATUS_SUCCESS);
    stop = true;
    first.join();
    second.join();
    EXPECT_EQ(bad, 0);
}

}  // namespace
