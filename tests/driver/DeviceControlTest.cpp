// SPDX-License-Identifier: GPL-3.0-or-later
// The device-control interface as a client uses it: a started camera opened as "vyrcam0",
// requests with real buffers, checked against what the device saw on the bus.
#include <cstring>

#include "tests/driver/DriverHarness.h"
#include "tests/driver/DriverTestSupport.h"

namespace {

using drvtest::ExtensionOf;

// Each test runs once for every completion mode that DRIVER_TEST_COMPLETIONS instantiates. SetUp
// starts a SimCamera, opens it as "vyrcam0" and empties its request log, so camera_->Requests()
// holds only what the test itself sent.
class DeviceControl : public ::testing::TestWithParam<host::Completion> {
  protected:
    void SetUp() override {
        // The completion mode is set before AddStarted, so the start and every later request run
        // under the chosen mode.
        harness_.Bus().SetCompletion(GetParam());
        camera_ = std::make_shared<host::SimCamera>();
        fdo_ = harness_.AddStarted(camera_);
        ASSERT_NE(fdo_, nullptr);
        // "vyrcam0" is the camera's kind link, which only a successful start creates. The ASSERT
        // ends the test here if the start or the open failed.
        ASSERT_EQ(handle_.Open(u"vyrcam0"), STATUS_SUCCESS);
        // The start's own descriptor reads and configuration are dropped from the log, so indices
        // such as requests[3] count only this test's traffic.
        camera_->ClearRequests();
    }
    void TearDown() override {
        // The handle is closed before Finish removes the device and checks for leftover links,
        // pool blocks and an unbalanced remove lock.
        handle_.Close();
        harness_.Finish();
    }

    // Sends a request; returns its status and leaves the byte count in returned_.
    NTSTATUS Send(ULONG code, const void* input, ULONG inputLength, void* output,
                  ULONG outputLength) {
        // 0xDEAD is a sentinel. A later returned_ of 0 proves the driver wrote a zero count on a
        // refusal instead of leaving the field untouched.
        returned_ = 0xDEAD;
        return handle_.Control(code, input, inputLength, output, outputLength, &returned_);
    }

    // Declared first, so the bus and driver are built before the camera and handle and destroyed
    // after them.
    drvtest::DriverHarness harness_;
    // The bus holds the camera too. The test keeps this pointer to read its request log and to
    // inject failures.
    std::shared_ptr<host::SimCamera> camera_;
    PDEVICE_OBJECT fdo_ = nullptr;
    host::DeviceHandle handle_;
    ULONG returned_ = 0;
};
// Instantiates the suite over the completion modes.
DRIVER_TEST_COMPLETIONS(DeviceControl);

TEST_P(DeviceControl, DriverVersionAndUnknownCodes) {
    VYRUSB_DRIVER_VERSION version{};
    // An output of exactly 4 bytes holds the whole version record.
    EXPECT_EQ(Send(IOCTL_VYRUSB_GET_DRIVER_VERSION, nullptr, 0, &version, 4), STATUS_SUCCESS);
    EXPECT_EQ(returned_, 4u);
    EXPECT_EQ(version.Major, 2);
    EXPECT_EQ(version.Minor, 0);
    // One byte short of the record is refused outright rather than half-filled. returned_ falls
    // from 0xDEAD to 0.
    EXPECT_EQ(Send(IOCTL_VYRUSB_GET_DRIVER_VERSION, nullptr, 0, &version, 3), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(returned_, 0u);
    // A known function with another method is another code.
    for (ULONG code : {0x222078u, 0x222001u, 0x22204Cu, 0u}) {
        EXPECT_EQ(Send(code, nullptr, 0, &version, 4), STATUS_INVALID_PARAMETER)
            << std::hex << code;
        EXPECT_EQ(returned_, 0u);
    }
    // The version and the refusals are answered inside the driver, so nothing reached the bus.
    EXPECT_TRUE(camera_->Requests().empty());
}

TEST_P(DeviceControl, DescriptorReads) {
    UCHAR buffer[256] = {};
    EXPECT_EQ(Send(IOCTL_VYRUSB_GET_DEVICE_DESCRIPTOR, nullptr, 0, buffer, sizeof buffer),
              STATUS_SUCCESS);
    // 18 is the length of a USB device descriptor. Bytes 10 and 11 are its idProduct,
    // little-endian, and 2 is the camera's product.
    EXPECT_EQ(returned_, 18u);
    EXPECT_EQ(buffer[1], USB_DEVICE_DESCRIPTOR_TYPE);
    EXPECT_EQ(buffer[10] | buffer[11] << 8, 2);

    // Configuration 0 with its interfaces and endpoints: 9 + 2 * 9 + 3 * 7 bytes.
    EXPECT_EQ(Send(IOCTL_VYRUSB_GET_CONFIG_DESCRIPTOR, nullptr, 0, buffer, sizeof buffer),
              STATUS_SUCCESS);
    // 48 is 9 + 18 + 21. Bytes 2 and 3 repeat it as wTotalLength.
    EXPECT_EQ(returned_, 48u);
    EXPECT_EQ(buffer[2] | buffer[3] << 8, 48);
    // A buffer shorter than the configuration is not an error. The first 12 bytes are copied, and
    // 12 is reported.
    EXPECT_EQ(Send(IOCTL_VYRUSB_GET_CONFIG_DESCRIPTOR, nullptr, 0, buffer, 12), STATUS_SUCCESS);
    EXPECT_EQ(returned_, 12u);

    // Index 2 in language 0x0409. Only the first 4 bytes of this record are sent as input.
    VYRUSB_STRING_REQUEST string{2, 0, 0x0409};
    std::memcpy(buffer, &string, sizeof string);
    EXPECT_EQ(Send(IOCTL_VYRUSB_GET_STRING_DESCRIPTOR, &string, 4, buffer, sizeof buffer),
              STATUS_SUCCESS);
    // Skips the 2-byte length and type header. The rest is UTF-16 code units: 17 characters make
    // returned_ 36, and (36 - 2) / 2 = 17.
    std::u16string text(reinterpret_cast<const char16_t*>(buffer + 2), (returned_ - 2) / 2);
    EXPECT_EQ(text, u"Cooled CCD Camera");
    auto requests = camera_->Requests();
    // The last of the four logged requests is the string read. It carries the index and language
    // as the client sent them.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[3].DescriptorType, USB_STRING_DESCRIPTOR_TYPE);
    EXPECT_EQ(requests[3].DescriptorIndex, 2);
    EXPECT_EQ(requests[3].LanguageId, 0x0409);

    // A string the device does not have yields no bytes.
    string.Index = 9;
    // Index 9 fails on the device, so the driver reports failure and a zero count rather than an
    // empty string.
    EXPECT_EQ(Send(IOCTL_VYRUSB_GET_STRING_DESCRIPTOR, &string, 4, buffer, sizeof buffer),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(returned_, 0u);
}

// Every case here succeeds with no bytes and no bus traffic. That covers a zero-length output on
// each descriptor code, and a string request whose input is 2 or 8 bytes instead of exactly 4.
TEST_P(DeviceControl, DescriptorRequestsThatSendNothing) {
    UCHAR buffer[16] = {};
    // Index 2 and language 0x0409 in little-endian order. The 8-byte case adds four zero bytes.
    UCHAR input[8] = {2, 0, 0x09, 0x04};
    struct Case {
        ULONG Code;
        ULONG InputLength;
        ULONG OutputLength;
    };
    const Case cases[] = {
        {IOCTL_VYRUSB_GET_DEVICE_DESCRIPTOR, 0, 0},
        {IOCTL_VYRUSB_GET_CONFIG_DESCRIPTOR, 0, 0},
        {IOCTL_VYRUSB_GET_STRING_DESCRIPTOR, 4, 0},
        {IOCTL_VYRUSB_GET_STRING_DESCRIPTOR, 2, sizeof buffer},
        {IOCTL_VYRUSB_GET_STRING_DESCRIPTOR, 8, sizeof buffer},
    };
    for (const Case& c : cases) {
        // A zero output length goes with a null buffer, as a client would send it.
        EXPECT_EQ(
            Send(c.Code, input, c.InputLength, c.OutputLength ? buffer : nullptr, c.OutputLength),
            STATUS_SUCCESS)
            << std::hex << c.Code << " " << c.InputLength;
        EXPECT_EQ(returned_, 0u);
    }
    EXPECT_TRUE(camera_->Requests().empty());
}

TEST_P(DeviceControl, InterfaceInfoInTheClientLayout) {
    // Filled with 0xEE, so any byte the driver writes, or writes past the record, shows up.
    std::vector<UCHAR> record(200, 0xEE);
    EXPECT_EQ(Send(IOCTL_VYRUSB_GET_INTERFACE_INFO, nullptr, 0, record.data(), 200),
              STATUS_SUCCESS);
    // The count is sized as a 24-byte header plus 24 bytes per pipe: 24 + 72 = 96. The client
    // layout packs a 16-byte header and 20-byte pipe entries, which end at byte 76, so bytes 76 to
    // 95 are zero padding.
    ASSERT_EQ(returned_, 24u + 24u * 3);
    VYRUSB_INTERFACE_INFO header;
    // Only the 16 header bytes of the client layout are read back.
    std::memcpy(&header, record.data(), 16);
    EXPECT_EQ(header.Length, 96);
    EXPECT_EQ(header.InterfaceNumber, 0);
    EXPECT_EQ(header.AlternateSetting, 0);
    EXPECT_EQ(header.Class, 0xFF);
    // The interface handle is zeroed in the copy given to the client.
    EXPECT_EQ(header.InterfaceHandle, 0u);
    EXPECT_EQ(header.NumberOfPipes, 3u);
    const UCHAR expectedEndpoints[] = {0x81, 0x82, 0x02};
    const ULONG expectedTypes[] = {VYRUSB_PIPE_INTERRUPT, VYRUSB_PIPE_BULK, VYRUSB_PIPE_BULK};
    for (int i = 0; i < 3; ++i) {
        VYRUSB_PIPE_INFO pipe;
        // Pipe i starts at byte 16 + 20 * i: 16, 36 and 56.
        std::memcpy(&pipe, record.data() + 16 + 20 * i, sizeof pipe);
        EXPECT_EQ(pipe.EndpointAddress, expectedEndpoints[i]);
        EXPECT_EQ(pipe.PipeType, expectedTypes[i]);
        EXPECT_EQ(pipe.PipeHandle, 0u) << "handles are withheld";
        EXPECT_EQ(pipe.MaximumTransferSize, 65536u);
    }
    // The first two bytes of the first pipe entry hold the interrupt pipe's packet size, 8.
    EXPECT_EQ(record[16] | record[17] << 8, 8) << "interrupt pipe packet size";
    // Bytes 76 to 95 are the padding between the packed entries and the reported length.
    for (size_t i = 16 + 20 * 3; i < 96; ++i) EXPECT_EQ(record[i], 0) << i;
    EXPECT_EQ(record[96], 0xEE) << "nothing written past the record";

    std::vector<UCHAR> first(10, 0xEE);
    // A 10-byte buffer is truncated without error. It gets the record's first 10 bytes, unchanged.
    EXPECT_EQ(Send(IOCTL_VYRUSB_GET_INTERFACE_INFO, nullptr, 0, first.data(), 10), STATUS_SUCCESS);
    EXPECT_EQ(returned_, 10u);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), record.begin()));
    // The record comes from the copy kept at start, so reading it costs no bus request.
    EXPECT_TRUE(camera_->Requests().empty()) << "no bus traffic";
}

// One bulk-read case. A 4-byte Selector is a pipe index into the table. An 8-byte one names an
// endpoint in its first byte, needs 0 in its second byte, and ignores the other six. Any other
// size is refused.
struct BulkCase {
    const char* Name;
    std::vector<UCHAR> Selector;
    ULONG OutputLength;
    NTSTATUS Status;
    ULONG Returned;
    UCHAR Endpoint;  // where the transfer went; 0 when nothing was sent
};

TEST_P(DeviceControl, BulkPipeSelection) {
    // The camera has three pipes, 0 to 2, and each takes 65536 bytes at most. One byte more is
    // refused before anything is sent, while a zero-length read still goes to the bus. The
    // interrupt pipe is reachable through BULK_READ and answers 2 of 8 bytes. {0, 0, 0, 0x80} is
    // index 0x80000000.
    const BulkCase cases[] = {
        {"pipe index 1", {1, 0, 0, 0}, 512, STATUS_SUCCESS, 512, 0x82},
        {"interrupt pipe 0", {0, 0, 0, 0}, 8, STATUS_SUCCESS, 2, 0x81},
        {"pipe n", {3, 0, 0, 0}, 16, STATUS_INVALID_PARAMETER, 0, 0},
        {"huge index", {0, 0, 0, 0x80}, 16, STATUS_INVALID_PARAMETER, 0, 0},
        {"endpoint 0x82", {0x82, 0, 1, 2, 3, 4, 5, 6}, 64, STATUS_SUCCESS, 64, 0x82},
        {"endpoint with high byte",
         {0x82, 1, 0, 0, 0, 0, 0, 0},
         64,
         STATUS_INVALID_PARAMETER,
         0,
         0},
        {"no such endpoint", {0x83, 0, 0, 0, 0, 0, 0, 0}, 64, STATUS_INVALID_PARAMETER, 0, 0},
        {"selector of 5 bytes", {1, 0, 0, 0, 0}, 64, STATUS_INVALID_PARAMETER, 0, 0},
        {"selector of 2 bytes", {1, 0}, 64, STATUS_INVALID_PARAMETER, 0, 0},
        {"no selector", {}, 64, STATUS_INVALID_PARAMETER, 0, 0},
        {"longer than the pipe takes", {1, 0, 0, 0}, 65537, STATUS_INVALID_PARAMETER, 0, 0},
        {"exactly what the pipe takes", {1, 0, 0, 0}, 65536, STATUS_SUCCESS, 65536, 0x82},
        {"zero length", {1, 0, 0, 0}, 0, STATUS_SUCCESS, 0, 0x82},
    };
    for (const BulkCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case reads its own traffic only.
        camera_->ClearRequests();
        // One extra guard byte past the output, checked after the call for overruns.
        std::vector<UCHAR> data(c.OutputLength + 1, 0xEE);
        EXPECT_EQ(
            Send(IOCTL_VYRUSB_BULK_READ, c.Selector.empty() ? nullptr : c.Selector.data(),
                 ULONG(c.Selector.size()), c.OutputLength ? data.data() : nullptr, c.OutputLength),
            c.Status);
        EXPECT_EQ(returned_, c.Returned);
        EXPECT_EQ(data[c.OutputLength], 0xEE) << "written past the buffer";
        auto requests = camera_->Requests();
        // Endpoint 0 marks a case refused before the bus, so the log must stay empty.
        if (c.Endpoint == 0) {
            EXPECT_TRUE(requests.empty());
            continue;
        }
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].Function, URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER);
        EXPECT_EQ(requests[0].Endpoint, c.Endpoint);
        EXPECT_EQ(requests[0].Length, c.OutputLength);
        // Reads go out as IN transfers that accept a short answer.
        EXPECT_EQ(requests[0].TransferFlags,
                  ULONG{USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK});
    }
}

TEST_P(DeviceControl, BulkWriteGoesOutOnAnOutPipe) {
    const UCHAR data[5] = {9, 8, 7, 6, 5};
    ULONG pipe = 2;
    // Pipe 2 is endpoint 0x02, an OUT pipe. The data to write travels in the output buffer, which
    // is why the const is cast away.
    EXPECT_EQ(Send(IOCTL_VYRUSB_BULK_WRITE, &pipe, 4, const_cast<UCHAR*>(data), 5), STATUS_SUCCESS);
    EXPECT_EQ(returned_, 5u);
    EXPECT_EQ(camera_->BulkReceived(), std::vector<UCHAR>(data, data + 5));
    // A write carries only the short-transfer flag, without the IN direction bit.
    EXPECT_EQ(camera_->Requests()[0].TransferFlags, ULONG{USBD_SHORT_TRANSFER_OK});
}

TEST_P(DeviceControl, ShortReadAndBabble) {
    ULONG pipe = 1;
    std::vector<UCHAR> data(512);
    // The next read ends after 100 bytes. A short read is a success that reports just those 100.
    camera_->EndNextBulkReadShort(100);
    EXPECT_EQ(Send(IOCTL_VYRUSB_BULK_READ, &pipe, 4, data.data(), 512), STATUS_SUCCESS);
    EXPECT_EQ(returned_, 100u);

    // Babble after some but not all bytes keeps what arrived; any other failure reports none.
    struct Case {
        USBD_STATUS UsbStatus;
        ULONG Bytes;
        NTSTATUS Status;
        ULONG Returned;
    };
    const Case cases[] = {
        {USBD_STATUS_BABBLE_DETECTED, 200, STATUS_SUCCESS, 200},
        {USBD_STATUS_BABBLE_DETECTED, 0, STATUS_UNSUCCESSFUL, 0},
        {USBD_STATUS_BABBLE_DETECTED, 512, STATUS_UNSUCCESSFUL, 0},
        {USBD_STATUS_DATA_OVERRUN, 200, STATUS_UNSUCCESSFUL, 0},
    };
    for (const Case& c : cases) {
        // The bus reports this USBD status and an NT failure, with c.Bytes already moved.
        camera_->FailNextRequest(c.UsbStatus, STATUS_UNSUCCESSFUL, c.Bytes);
        EXPECT_EQ(Send(IOCTL_VYRUSB_BULK_READ, &pipe, 4, data.data(), 512), c.Status)
            << std::hex << c.UsbStatus << " " << std::dec << c.Bytes;
        EXPECT_EQ(returned_, c.Returned);
    }
}

TEST_P(DeviceControl, VendorRequestDataStages) {
    struct Case {
        USHORT Length;
        UCHAR Direction;
        UCHAR Data;
        std::vector<UCHAR> Sent;
        ULONG Returned;
    };
    // Direction 0 is OUT and reports no bytes. A 1-byte stage carries the record's Data byte, a
    // 3-byte stage sends 00 01 02, and length 0 sends no data. Directions 1 and 0x80 both read 4
    // bytes in.
    const Case cases[] = {
        {3, 0, 0x77, {0x00, 0x01, 0x02}, 0},
        {1, 0, 0x77, {0x77}, 0},
        {0, 0, 0x77, {}, 0},
        {4, 1, 0, {}, 4},
        {4, 0x80, 0, {}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Length << " " << int(c.Direction));
        camera_->ClearRequests();
        // Request 0x42, value 0x1234 and index 5 in every case. Only Length, Direction and Data
        // vary.
        VYRUSB_VENDOR_REQUEST record{0x42, 0, 0x1234, 0x0005, c.Length, c.Direction, c.Data};
        UCHAR output[16] = {};
        EXPECT_EQ(Send(IOCTL_VYRUSB_VENDOR_REQUEST, &record, sizeof record, output, sizeof output),
                  STATUS_SUCCESS);
        EXPECT_EQ(returned_, c.Returned);
        auto requests = camera_->Requests();
        ASSERT_EQ(requests.size(), 1u);
        // With nothing else in the record to route it, the request goes to the device as a vendor
        // request.
        EXPECT_EQ(requests[0].Function, URB_FUNCTION_VENDOR_DEVICE);
        EXPECT_EQ(requests[0].Request, 0x42);
        EXPECT_EQ(requests[0].Value, 0x1234);
        EXPECT_EQ(requests[0].Index, 0x0005);
        EXPECT_EQ(requests[0].Length, c.Length);
        EXPECT_EQ(requests[0].Data, c.Sent);
        // The camera answers request + i, over the record.
        for (ULONG i = 0; i < c.Returned; ++i) EXPECT_EQ(output[i], UCHAR(0x42 + i));
    }
}

TEST_P(DeviceControl, VendorRequestOutsideItsBuffersIsRefused) {
    // Length 32 with direction 1 asks for an IN stage twice the size of the 16-byte output.
    VYRUSB_VENDOR_REQUEST record{0x42, 0, 0, 0, 32, 1, 0};
    UCHAR output[16] = {};
    // A record cut short, and a data stage longer than the output buffer that carries it.
    EXPECT_EQ(Send(IOCTL_VYRUSB_VENDOR_REQUEST, &record, 9, output, sizeof output),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Send(IOCTL_VYRUSB_VENDOR_REQUEST, &record, sizeof record, output, sizeof output),
              STATUS_INVALID_PARAMETER);
    // Neither refusal counted bytes or reached the bus.
    EXPECT_EQ(returned_, 0u);
    EXPECT_TRUE(camera_->Requests().empty());
}

TEST_P(DeviceControl, ControlTransferKeys) {
    struct Case {
        UCHAR Type;
        UCHAR Recipient;
        NTSTATUS Status;
        USHORT Function;
    };
    // The cases fit a key of Type * 4 + Recipient. 1/0 is 4, 1/3 is 7 and 2/1 is 9. 0/8 lands on
    // 8, the same key as 2/0, and is accepted as a vendor device request. Keys 12 (3/0) and 3
    // (0/3) are refused.
    const Case cases[] = {
        {1, 0, STATUS_SUCCESS, URB_FUNCTION_CLASS_DEVICE},
        {1, 3, STATUS_SUCCESS, URB_FUNCTION_CLASS_OTHER},
        {2, 1, STATUS_SUCCESS, URB_FUNCTION_VENDOR_INTERFACE},
        {0, 8, STATUS_SUCCESS, URB_FUNCTION_VENDOR_DEVICE},  // key 8 however it is formed
        {3, 0, STATUS_INVALID_PARAMETER, 0},
        {0, 3, STATUS_INVALID_PARAMETER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.Type) << "/" << int(c.Recipient));
        camera_->ClearRequests();
        // The first field 1 makes this an IN transfer of request 0x30, with value 0xBEEF and index
        // 2. Its 10 bytes are the full record.
        VYRUSB_CONTROL_REQUEST record{1, c.Type, c.Recipient, 0, 0x30, 0, 0xBEEF, 0x0002};
        UCHAR data[8] = {};
        EXPECT_EQ(Send(IOCTL_VYRUSB_CONTROL_TRANSFER, &record, 10, data, sizeof data), c.Status);
        auto requests = camera_->Requests();
        if (c.Function == 0) {
            EXPECT_EQ(returned_, 0u);
            EXPECT_TRUE(requests.empty());
            continue;
        }
        EXPECT_EQ(returned_, 8u);
        // The camera answers with the request plus the byte offset, so byte 1 is 0x30 + 1.
        EXPECT_EQ(data[1], 0x31);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].Function, c.Function);
        EXPECT_EQ(requests[0].Value, 0xBEEF);
        EXPECT_EQ(requests[0].Index, 0x0002);
        EXPECT_EQ(requests[0].TransferFlags,
                  ULONG{USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK});
    }
    // The first field 0 makes this an OUT transfer. With only 9 bytes of the record it is refused.
    VYRUSB_CONTROL_REQUEST record{0, 2, 0, 0, 0x30, 0, 0, 0};
    UCHAR data[8] = {};
    EXPECT_EQ(Send(IOCTL_VYRUSB_CONTROL_TRANSFER, &record, 9, data, sizeof data),
              STATUS_INVALID_PARAMETER);
    camera_->ClearRequests();
    EXPECT_EQ(Send(IOCTL_VYRUSB_CONTROL_TRANSFER, &record, 10, data, sizeof data), STATUS_SUCCESS);
    // The OUT transfer carries only the short-transfer flag.
    EXPECT_EQ(camera_->Requests().at(0).TransferFlags, ULONG{USBD_SHORT_TRANSFER_OK});
}

TEST_P(DeviceControl, LastUsbStatusSurvivesGoodTransfers) {
    ULONG status = 0xFFFF;
    EXPECT_EQ(Send(IOCTL_VYRUSB_GET_LAST_USB_STATUS, nullptr, 0, &status, 4), STATUS_SUCCESS);
    // A fresh device reports 0 until a transfer fails.
    EXPECT_EQ(status, 0u);

    ULONG pipe = 1;
    UCHAR data[64];
    // The stall makes the next read on 0x82 fail and record USBD_STATUS_STALL_PID.
    camera_->StallEndpoint(0x82);
    EXPECT_EQ(Send(IOCTL_VYRUSB_BULK_READ, &pipe, 4, data, sizeof data), STATUS_UNSUCCESSFUL);
    // The pipe reset clears the stall, so the five reads that follow succeed.
    EXPECT_EQ(Send(IOCTL_VYRUSB_RESET_PIPE, &pipe, 4, nullptr, 0), STATUS_SUCCESS);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Send(IOCTL_VYRUSB_BULK_READ, &pipe, 4, data, sizeof data), STATUS_SUCCESS);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Send(IOCTL_VYRUSB_GET_LAST_USB_STATUS, nullptr, 0, &status, 4), STATUS_SUCCESS);
        EXPECT_EQ(returned_, 4u);
        // Neither the later good transfers nor reading the status overwrite the stall.
        EXPECT_EQ(status, ULONG(USBD_STATUS_STALL_PID)) << "reading does not clear it";
    }
    // A 3-byte output is refused with STATUS_UNSUCCESSFUL, as for the driver version.
    EXPECT_EQ(Send(IOCTL_VYRUSB_GET_LAST_USB_STATUS, nullptr, 0, &status, 3), STATUS_UNSUCCESSFUL);
}

TEST_P(DeviceControl, FrameNumber) {
    ULONG frame = 0;
    camera_->SetFrameNumber(0x2345);
    EXPECT_EQ(Send(IOCTL_VYRUSB_GET_FRAME_NUMBER, nullptr, 0, &frame, 4), STATUS_SUCCESS);
    EXPECT_EQ(returned_, 4u);
    EXPECT_EQ(frame, 0x2345u);
    camera_->SetFrameNumber(0);
    // A frame number of 0 is treated as a failed query, with a zero count.
    EXPECT_EQ(Send(IOCTL_VYRUSB_GET_FRAME_NUMBER, nullptr, 0, &frame, 4), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(returned_, 0u);
    // A short output here gets STATUS_INVALID_PARAMETER, unlike the version and last-status codes,
    // which answer STATUS_UNSUCCESSFUL.
    EXPECT_EQ(Send(IOCTL_VYRUSB_GET_FRAME_NUMBER, nullptr, 0, &frame, 3), STATUS_INVALID_PARAMETER);
}

TEST_P(DeviceControl, PipeResetAndAbort) {
    struct Case {
        ULONG Code;
        USHORT Function;
    };
    for (Case c : {Case{IOCTL_VYRUSB_RESET_PIPE, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL},
                   Case{IOCTL_VYRUSB_ABORT_PIPE, URB_FUNCTION_ABORT_PIPE}}) {
        camera_->ClearRequests();
        ULONG pipe = 2;
        // Pipe 2 maps to endpoint 0x02 and sends one request with no output.
        EXPECT_EQ(Send(c.Code, &pipe, 4, nullptr, 0), STATUS_SUCCESS);
        EXPECT_EQ(returned_, 0u);
        pipe = 3;
        // Pipe 3 is past the table, and a 2-byte index is too short. Neither reaches the bus, so
        // only the first request is logged.
        EXPECT_EQ(Send(c.Code, &pipe, 4, nullptr, 0), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(Send(c.Code, &pipe, 2, nullptr, 0), STATUS_INVALID_PARAMETER);
        auto requests = camera_->Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].Function, c.Function);
        EXPECT_EQ(requests[0].Endpoint, 0x02);
    }
}

TEST_P(DeviceControl, ResetPort) {
    EXPECT_EQ(Send(IOCTL_VYRUSB_RESET_PORT, nullptr, 0, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(returned_, 0u);
    EXPECT_EQ(camera_->PortResets(), 1u);
    // The client's request takes the first allocation; the port reset's own request the second.
    host::PoolFailAllocation(2);
    EXPECT_EQ(Send(IOCTL_VYRUSB_RESET_PORT, nullptr, 0, nullptr, 0), STATUS_INSUFFICIENT_RESOURCES);
    host::PoolFailAllocation(0);
    // The failed reset never reached the device.
    EXPECT_EQ(camera_->PortResets(), 1u);
}

TEST_P(DeviceControl, SelectInterfaceAlwaysSucceedsAndShowsInTheInterfaceInfo) {
    UCHAR record[128];
    const UCHAR noEndpoints[2] = {0, 1};
    // Interface 0, alternate setting 1, which has no endpoints.
    EXPECT_EQ(Send(IOCTL_VYRUSB_SELECT_INTERFACE, noEndpoints, 2, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(Send(IOCTL_VYRUSB_GET_INTERFACE_INFO, nullptr, 0, record, sizeof record),
              STATUS_SUCCESS);
    // 24 bytes is the header alone, since the setting has no pipes.
    EXPECT_EQ(returned_, 24u);
    EXPECT_EQ(record[3], 1) << "alternate setting";
    ULONG pipe = 0;
    // With an empty pipe table even pipe 0 is out of range.
    EXPECT_EQ(Send(IOCTL_VYRUSB_BULK_READ, &pipe, 4, record, 8), STATUS_INVALID_PARAMETER);

    // No such setting: the selection fails quietly and the table stays.
    const UCHAR missing[2] = {3, 0};
    EXPECT_EQ(Send(IOCTL_VYRUSB_SELECT_INTERFACE, missing, 2, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(Send(IOCTL_VYRUSB_GET_INTERFACE_INFO, nullptr, 0, record, sizeof record),
              STATUS_SUCCESS);
    // The header length is still 24, so setting 1 is still the one in force.
    EXPECT_EQ(returned_, 24u);

    // 0xFF matches any value: the first setting of interface 0 is setting 0 with its pipes.
    const UCHAR any[2] = {0xFF, 0xFF};
    EXPECT_EQ(Send(IOCTL_VYRUSB_SELECT_INTERFACE, any, 2, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(Send(IOCTL_VYRUSB_GET_INTERFACE_INFO, nullptr, 0, record, sizeof record),
              STATUS_SUCCESS);
    // 96 bytes is the full three-pipe record again, so pipe 0 reads once more.
    EXPECT_EQ(returned_, 96u);
    EXPECT_EQ(Send(IOCTL_VYRUSB_BULK_READ, &pipe, 4, record, 8), STATUS_SUCCESS);

    // A selection that the bus refuses leaves pipe entries that the bus never filled in: no
    // handle and no type, so the type check refuses them before anything is sent.
    camera_->FailNextRequest(USBD_STATUS_REQUEST_FAILED, STATUS_UNSUCCESSFUL, 0, 2);
    // The client still sees success, and only the last USB status shows the refusal.
    EXPECT_EQ(Send(IOCTL_VYRUSB_SELECT_INTERFACE, any, 2, nullptr, 0), STATUS_SUCCESS);
    camera_->ClearRequests();
    pipe = 1;
    EXPECT_EQ(Send(IOCTL_VYRUSB_BULK_READ, &pipe, 4, record, 8), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(camera_->Requests().empty());
    ULONG last = 0;
    EXPECT_EQ(Send(IOCTL_VYRUSB_GET_LAST_USB_STATUS, nullptr, 0, &last, 4), STATUS_SUCCESS);
    EXPECT_EQ(last, ULONG(USBD_STATUS_REQUEST_FAILED));

    // A 1-byte selection is too short and is refused.
    EXPECT_EQ(Send(IOCTL_VYRUSB_SELECT_INTERFACE, any, 1, nullptr, 0), STATUS_INVALID_PARAMETER);
}

TEST_P(DeviceControl, StoppedDeviceIsStillServed) {
    // A stop unconfigures the device but keeps the pipe table.
    ASSERT_EQ(host::SendPnp(fdo_, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    UCHAR record[96];
    EXPECT_EQ(Send(IOCTL_VYRUSB_GET_INTERFACE_INFO, nullptr, 0, record, sizeof record),
              STATUS_SUCCESS);
    // The kept table is still served in full.
    EXPECT_EQ(returned_, 96u);
    // The device lost its configuration, so its pipe handles are gone on the bus.
    ULONG pipe = 1;
    // The kept pipe handles no longer work on the bus, so the read fails there, not in the
    // driver's checks.
    EXPECT_EQ(Send(IOCTL_VYRUSB_BULK_READ, &pipe, 4, record, 8), STATUS_UNSUCCESSFUL);
}

// Every allocation of every code in turn fails once: the request fails cleanly or succeeds,
// nothing leaks, the remove lock is given back, and the device works afterwards.
TEST_P(DeviceControl, AllocationFailureInEveryCode) {
    struct Case {
        const char* Name;
        ULONG Code;
        std::vector<UCHAR> Input;
        ULONG OutputLength;
    };
    // Each code gets valid input and an output large enough to succeed when nothing fails.
    const std::vector<Case> cases = {
        {"interface info", IOCTL_VYRUSB_GET_INTERFACE_INFO, {}, 128},
        {"device descriptor", IOCTL_VYRUSB_GET_DEVICE_DESCRIPTOR, {}, 18},
        {"config descriptor", IOCTL_VYRUSB_GET_CONFIG_DESCRIPTOR, {}, 64},
        {"string descriptor", IOCTL_VYRUSB_GET_STRING_DESCRIPTOR, {2, 0, 9, 4}, 64},
        {"vendor in", IOCTL_VYRUSB_VENDOR_REQUEST, {0x42, 0, 0, 0, 0, 0, 4, 0, 1, 0}, 16},
        {"vendor out", IOCTL_VYRUSB_VENDOR_REQUEST, {0x42, 0, 0, 0, 0, 0, 4, 0, 0, 0}, 16},
        {"reset port", IOCTL_VYRUSB_RESET_PORT, {}, 0},
        {"reset pipe", IOCTL_VYRUSB_RESET_PIPE, {1, 0, 0, 0}, 0},
        {"abort pipe", IOCTL_VYRUSB_ABORT_PIPE, {1, 0, 0, 0}, 0},
        {"select interface", IOCTL_VYRUSB_SELECT_INTERFACE, {0, 0}, 0},
        {"bulk read", IOCTL_VYRUSB_BULK_READ, {1, 0, 0, 0}, 512},
        {"bulk write", IOCTL_VYRUSB_BULK_WRITE, {2, 0, 0, 0}, 512},
        {"frame number", IOCTL_VYRUSB_GET_FRAME_NUMBER, {}, 4},
        {"control transfer", IOCTL_VYRUSB_CONTROL_TRANSFER, {1, 2, 0, 0, 0x30, 0, 0, 0, 0, 0}, 8},
        {"last USB status", IOCTL_VYRUSB_GET_LAST_USB_STATUS, {}, 4},
        {"write memory", IOCTL_VYRUSB_WRITE_DEVICE_MEMORY, {0, 0x10}, 130},
        {"driver version", IOCTL_VYRUSB_GET_DRIVER_VERSION, {}, 4},
    };
    const UCHAR setting[2] = {0, 0};
    // Read after each request to see whether the select-interface path left a copy of the
    // interface information.
    PDEVICE_EXTENSION ext = ExtensionOf(fdo_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        bool hit = true;
        // Allocation k fails on pass k. The loop stops at the first k the request never reaches,
        // meaning it completed with no failure injected, and gives up after 31.
        for (ULONG k = 1; hit && k < 32; ++k) {
            SCOPED_TRACE(testing::Message() << "failing allocation " << k);
            // Restores the interface table before each pass, since a failed selection in the
            // previous pass may have dropped it.
            ASSERT_EQ(Send(IOCTL_VYRUSB_SELECT_INTERFACE, setting, 2, nullptr, 0), STATUS_SUCCESS);
            ASSERT_NE(ext->InterfaceInfo, nullptr);
            size_t before = host::PoolLiveAllocations().size();
            std::vector<UCHAR> output(c.OutputLength);
            host::PoolFailAllocation(k);
            NTSTATUS status =
                Send(c.Code, c.Input.empty() ? nullptr : c.Input.data(), ULONG(c.Input.size()),
                     output.empty() ? nullptr : output.data(), c.OutputLength);
            // Read before injection is turned off, because turning it off may reset the flag.
            hit = host::PoolInjectedFailureHit();
            host::PoolFailAllocation(0);
            // A lost allocation may surface as a resource failure, as a plain failure, or not at
            // all when the code can do without it.
            EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_INSUFFICIENT_RESOURCES ||
                        status == STATUS_UNSUCCESSFUL)
                << std::hex << status;
            // A failed request must report a zero count.
            if (!NT_SUCCESS(status)) {
                EXPECT_EQ(returned_, 0u);
            }
            // Only a lost copy of the new interface information changes the count.
            EXPECT_EQ(host::PoolLiveAllocations().size() + 1,
                      before + (ext->InterfaceInfo != nullptr))
                << "leak";
            // 1 is an idle remove lock: the request gave back what it took.
            EXPECT_EQ(ext->RemoveLock.IoCount, 1);
            host::PoolVerify();
            EXPECT_EQ(host::Problems(), std::vector<std::string>{});
        }
        // If all 31 passes hit a failure, the request was never seen to run to completion.
        EXPECT_FALSE(hit) << "never ran without an injected failure";
    }
    // After every injected failure, a fresh selection must still give a working bulk pipe.
    ASSERT_EQ(Send(IOCTL_VYRUSB_SELECT_INTERFACE, setting, 2, nullptr, 0), STATUS_SUCCESS);
    ULONG pipe = 1;
    UCHAR data[64];
    EXPECT_EQ(Send(IOCTL_VYRUSB_BULK_READ, &pipe, 4, data, sizeof data), STATUS_SUCCESS);
}

// No completion parameter. Each test builds its own device.
class EzUsbControl : public drvtest::DriverFixture {};

TEST_F(EzUsbControl, WriteDeviceMemoryInPieces) {
    // Product 1 is a firmware product, so it only gets the "vyrusb0" link.
    auto core = std::make_shared<host::SimEzUsb>(1, host::SimEzUsb::Generation::Fx2);
    PDEVICE_OBJECT fdo = harness_.AddStarted(core);
    ASSERT_NE(fdo, nullptr);
    host::DeviceHandle handle;
    ASSERT_EQ(handle.Open(u"vyrusb0"), STATUS_SUCCESS);
    core->ClearRequests();

    std::vector<UCHAR> data(130);
    // The values wrap past 0xFF, and the UCHAR cast keeps the low byte.
    for (size_t i = 0; i < data.size(); ++i) data[i] = UCHAR(0x80 + i);
    USHORT address = 0x3000;
    ULONG returned = 99;
    EXPECT_EQ(
        handle.Control(IOCTL_VYRUSB_WRITE_DEVICE_MEMORY, &address, 2, data.data(), 130, &returned),
        STATUS_SUCCESS);
    // The write reports a zero count even though it succeeds.
    EXPECT_EQ(returned, 0u);
    auto memory = core->Memory();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), memory.begin() + 0x3000));
    std::vector<std::pair<USHORT, ULONG>> pieces;
    for (const auto& r : core->Requests()) pieces.push_back({r.Value, r.Length});
    // Each piece carries its target address in Value. 130 bytes at 0x3000 go out as 64 + 64 + 2.
    EXPECT_EQ(pieces,
              (std::vector<std::pair<USHORT, ULONG>>{{0x3000, 64}, {0x3040, 64}, {0x3080, 2}}));

    // Anything but a 2-byte address, or no data, sends nothing and still succeeds.
    core->ClearRequests();
    UCHAR three[3] = {0, 0x30, 0};
    EXPECT_EQ(handle.Control(IOCTL_VYRUSB_WRITE_DEVICE_MEMORY, three, 3, data.data(), 130),
              STATUS_SUCCESS);
    EXPECT_EQ(handle.Control(IOCTL_VYRUSB_WRITE_DEVICE_MEMORY, &address, 2, nullptr, 0),
              STATUS_SUCCESS);
    EXPECT_TRUE(core->Requests().empty());
}

// The product is neither a kind with its own link nor a firmware product, so it opens as
// "vyrdev0".
TEST_F(EzUsbControl, BulkByEndpointTakesTheFirstPipeWithThatAddress) {
    // Two pipes share endpoint address 0x81: an isochronous one first, then a bulk one.
    auto device = std::make_shared<host::SimUsbDevice>(
        0xF0A5, 0x30, 0x0100,
        std::vector<host::InterfaceSpec>{{0,
                                          0,
                                          0xFF,
                                          {{0x81, USB_ENDPOINT_TYPE_ISOCHRONOUS, 64, 1},
                                           {0x81, USB_ENDPOINT_TYPE_BULK, 64, 0},
                                           {0x01, USB_ENDPOINT_TYPE_CONTROL, 64, 0}}}});
    ASSERT_NE(harness_.AddStarted(device), nullptr);
    host::DeviceHandle handle;
    ASSERT_EQ(handle.Open(u"vyrdev0"), STATUS_SUCCESS);
    UCHAR data[16];
    VYRUSB_PIPE_SELECTOR byAddress{0x81, {}};
    // The first pipe at address 0x81 is the isochronous one, so an address lookup stops there and
    // the bulk-only check refuses it.
    EXPECT_EQ(handle.Control(IOCTL_VYRUSB_BULK_READ, &byAddress, 8, data, sizeof data),
              STATUS_INVALID_PARAMETER);
    // Pipe 0 is isochronous and pipe 2 is a control pipe, so both fail the same check.
    for (ULONG pipe : {0u, 2u}) {
        EXPECT_EQ(handle.Control(IOCTL_VYRUSB_BULK_READ, &pipe, 4, data, sizeof data),
                  STATUS_INVALID_PARAMETER)
            << "pipe " << pipe;
    }
    ULONG bulk = 1;
    // Only an index reaches the bulk pipe at 0x81.
    EXPECT_EQ(handle.Control(IOCTL_VYRUSB_BULK_READ, &bulk, 4, data, sizeof data), STATUS_SUCCESS);
}

}  // namespace
