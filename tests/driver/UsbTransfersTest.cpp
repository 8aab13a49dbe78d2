// SPDX-License-Identifier: GPL-3.0-or-later
// Pipe requests, bulk transfers, vendor requests and class or vendor control transfers.
#include "tests/driver/DriverTestSupport.h"

namespace {

using drvtest::DriverTest;
using drvtest::LockedBuffer;

// Pipe reads the current table, so it is valid only after Configure. Index 1 is bulk IN 0x82 and
// index 2 is bulk OUT 0x02.
class CameraTransfers : public DriverTest<host::SimCamera> {
  protected:
    const USBD_PIPE_INFORMATION& Pipe(ULONG index) { return Ext()->InterfaceInfo->Pipes[index]; }
};
DRIVER_TEST_COMPLETIONS(CameraTransfers);

TEST_P(CameraTransfers, PipeRequestsNeedAConfigurationAndAValidIndex) {
    // Without a configuration both calls fail with STATUS_UNSUCCESSFUL. Once configured, index 3
    // is past the three pipes and is refused without a request.
    EXPECT_EQ(AbortPipe(Ext(), 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ResetPipe(Ext(), 0), STATUS_UNSUCCESSFUL);
    Configure();
    EXPECT_EQ(AbortPipe(Ext(), 3), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ResetPipe(Ext(), 3), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(Dev().Requests().empty());
    EXPECT_EQ(AbortPipe(Ext(), 2), STATUS_SUCCESS);
    auto request = Dev().Requests().back();
    EXPECT_EQ(request.Function, URB_FUNCTION_ABORT_PIPE);
    // Pipe index 2 maps to endpoint 0x02.
    EXPECT_EQ(request.Endpoint, 0x02);
}

TEST_P(CameraTransfers, ResetPipeClearsAStall) {
    Configure();
    // 0x82 is the endpoint of pipe 1, the bulk IN pipe used below.
    Dev().StallEndpoint(0x82);
    LockedBuffer buffer(512);
    ULONG transferred = 0;
    USBD_STATUS usb = 0;
    // The stall is reported through the out parameter and is also kept in LastUsbStatus.
    EXPECT_EQ(BulkTransfer(Ext(), &Pipe(1), buffer.Mdl(), 512, &transferred, &usb),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(usb, USBD_STATUS_STALL_PID);
    EXPECT_EQ(Ext()->LastUsbStatus, static_cast<ULONG>(USBD_STATUS_STALL_PID));
    ASSERT_EQ(ResetPipe(Ext(), 1), STATUS_SUCCESS);
    EXPECT_EQ(Dev().Requests().back().Function, URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL);
    EXPECT_FALSE(Dev().EndpointStalled(0x82));
    EXPECT_EQ(BulkTransfer(Ext(), &Pipe(1), buffer.Mdl(), 512, &transferred, &usb), STATUS_SUCCESS);
    EXPECT_EQ(transferred, 512u);
}

TEST_P(CameraTransfers, BulkDirectionFollowsThePipe) {
    Configure();
    LockedBuffer in(1000);
    ULONG transferred = 0;
    ASSERT_EQ(BulkTransfer(Ext(), &Pipe(1), in.Mdl(), 1000, &transferred, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(transferred, 1000u);
    // The simulated device fills byte i with i modulo 256.
    for (ULONG i = 0; i < 1000; ++i) ASSERT_EQ(in.Bytes()[i], UCHAR(i)) << i;
    // An IN pipe adds the direction flag to the short-transfer flag. The OUT transfer below
    // carries only the short-transfer flag.
    EXPECT_EQ(Dev().Requests().back().TransferFlags,
              ULONG(USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK));

    LockedBuffer out(300);
    for (ULONG i = 0; i < 300; ++i) out.Bytes()[i] = UCHAR(7 * i);
    ASSERT_EQ(BulkTransfer(Ext(), &Pipe(2), out.Mdl(), 300, &transferred, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(transferred, 300u);
    EXPECT_EQ(Dev().BulkReceived(), out.Bytes());
    EXPECT_EQ(Dev().Requests().back().TransferFlags, ULONG(USBD_SHORT_TRANSFER_OK));
}

TEST_P(CameraTransfers, ShortZeroLengthAndPartialReads) {
    Configure();
    LockedBuffer buffer(4096);
    ULONG transferred = 0;
    USBD_STATUS usb = 0;

    // A read that ends after 100 of 4096 bytes still succeeds and reports the shorter count.
    Dev().EndNextBulkReadShort(100);
    EXPECT_EQ(BulkTransfer(Ext(), &Pipe(1), buffer.Mdl(), 4096, &transferred, &usb),
              STATUS_SUCCESS);
    EXPECT_EQ(transferred, 100u);

    // A null MDL with length 0 is accepted, and a zero-length request is still sent.
    EXPECT_EQ(BulkTransfer(Ext(), &Pipe(1), nullptr, 0, &transferred, &usb), STATUS_SUCCESS);
    EXPECT_EQ(transferred, 0u);
    EXPECT_EQ(Dev().Requests().back().Length, 0u);

    // A babbling device: the bytes that arrived and the status are both reported.
    Dev().FailNextRequest(USBD_STATUS_BABBLE_DETECTED, STATUS_UNSUCCESSFUL, 1500);
    EXPECT_EQ(BulkTransfer(Ext(), &Pipe(1), buffer.Mdl(), 4096, &transferred, &usb),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(transferred, 1500u);
    EXPECT_EQ(usb, USBD_STATUS_BABBLE_DETECTED);
}

// VendorRequest: what reaches the device and what is reported, by record.
struct VendorCase {
    const char* Name;
    // 0 sends the data stage to the device, 1 reads from it.
    UCHAR Direction;
    USHORT Length;
    // Byte sent when Length is 1.
    UCHAR Data;
    ULONG BufferLength;  // of the system buffer
    // Whether any request reaches the device.
    bool Sent;
    std::vector<UCHAR> Stage;  // host-to-device data stage
    // Return value of VendorRequest: bytes read for IN, 0 otherwise.
    ULONG Reported;
};

TEST_P(CameraTransfers, VendorRequestsByRecord) {
    // With length 3 the stage is 0, 1, 2 and not the data byte. An IN longer than the 10-byte
    // buffer, or a buffer of 9, sends nothing.
    const VendorCase cases[] = {
        {"out length 0", 0, 0, 0x55, 10, true, {}, 0},
        {"out length 1 sends the data byte", 0, 1, 0x55, 10, true, {0x55}, 0},
        {"out length 3 counts", 0, 3, 0x55, 10, true, {0, 1, 2}, 0},
        {"in lands over the record", 1, 6, 0, 10, true, {}, 6},
        {"in longer than the buffer", 1, 11, 0, 10, false, {}, 0},
        {"record cut short", 0, 1, 0x55, 9, false, {}, 0},
    };
    for (const VendorCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Dev().ClearRequests();
        // 0xEE padding after the record makes stray writes visible.
        std::vector<UCHAR> system(16, 0xEE);
        VYRUSB_VENDOR_REQUEST record{0x42, 0, 0x1234, 0x0005, c.Length, c.Direction, c.Data};
        std::memcpy(system.data(), &record, sizeof record);
        EXPECT_EQ(VendorRequest(Ext(), system.data(), c.BufferLength), c.Reported);
        auto requests = Dev().Requests();
        ASSERT_EQ(requests.size(), c.Sent ? 1u : 0u);
        if (!c.Sent) continue;
        EXPECT_EQ(requests[0].Function, URB_FUNCTION_VENDOR_DEVICE);
        EXPECT_EQ(requests[0].Request, 0x42);
        EXPECT_EQ(requests[0].Value, 0x1234);
        EXPECT_EQ(requests[0].Index, 5);
        EXPECT_EQ(requests[0].Length, c.Length);
        EXPECT_EQ(requests[0].TransferFlags, c.Direction ? ULONG(USBD_TRANSFER_DIRECTION_IN) : 0u);
        EXPECT_EQ(requests[0].Data, c.Stage);
        // The device's answer is written from the start of the system buffer, over the record, as
        // 0x42 + i.
        for (ULONG i = 0; i < c.Reported; ++i) EXPECT_EQ(system[i], UCHAR(0x42 + i));
    }
}

// ClassVendorTransfer: the type and recipient key picks the request function.
TEST_P(CameraTransfers, ClassVendorKeyPicksTheFunction) {
    struct KeyCase {
        UCHAR Type, Recipient;
        USHORT Function;  // 0: refused
    };
    // Type 1 picks the class functions and type 2 the vendor ones, by recipient 0 to 3. Type 0
    // with recipient 8 maps to vendor device, while type 3, type 0 with recipient 3, and 0x40 with
    // 8 are refused.
    const KeyCase cases[] = {
        {1, 0, URB_FUNCTION_CLASS_DEVICE},
        {1, 1, URB_FUNCTION_CLASS_INTERFACE},
        {1, 2, URB_FUNCTION_CLASS_ENDPOINT},
        {1, 3, URB_FUNCTION_CLASS_OTHER},
        {2, 0, URB_FUNCTION_VENDOR_DEVICE},
        {2, 1, URB_FUNCTION_VENDOR_INTERFACE},
        {2, 2, URB_FUNCTION_VENDOR_ENDPOINT},
        {2, 3, URB_FUNCTION_VENDOR_OTHER},
        {0, 8, URB_FUNCTION_VENDOR_DEVICE},
        {3, 0, 0},
        {0, 3, 0},
        {0x40, 8, 0},
    };
    LockedBuffer buffer(32);
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.Type) << "/" << int(c.Recipient));
        Dev().ClearRequests();
        // The leading 1 gives an IN transfer, as the flag check shows; the request code is 0x10,
        // the value 0xBEEF and the index 2.
        VYRUSB_CONTROL_REQUEST request{1, c.Type, c.Recipient, 0, 0x10, 0, 0xBEEF, 0x0002};
        ULONG transferred = 99;
        NTSTATUS status = ClassVendorTransfer(Ext(), &request, buffer.Mdl(), 32, &transferred);
        if (c.Function == 0) {
            EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
            EXPECT_EQ(transferred, 0u);
            EXPECT_TRUE(Dev().Requests().empty());
            continue;
        }
        ASSERT_EQ(status, STATUS_SUCCESS);
        EXPECT_EQ(transferred, 32u);
        auto sent = Dev().Requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Function, c.Function);
        EXPECT_EQ(sent[0].TransferFlags,
                  ULONG(USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK));
        EXPECT_EQ(sent[0].Value, 0xBEEF);
        EXPECT_EQ(sent[0].Index, 2);
        // 0x13 is 0x10 + 3: the request code plus the byte's offset.
        EXPECT_EQ(buffer.Bytes()[3], UCHAR(0x13));
    }
}

TEST_P(CameraTransfers, ClassVendorOutSendsTheCallersBytes) {
    LockedBuffer buffer(5);
    const UCHAR bytes[] = {9, 8, 7, 6, 5};
    std::copy(bytes, bytes + 5, buffer.Bytes().begin());
    // Direction 0 sends the caller's buffer; type 2 with recipient 1 is vendor interface.
    VYRUSB_CONTROL_REQUEST request{0, 2, 1, 0, 0x22, 0, 1, 0};
    ULONG transferred = 0;
    ASSERT_EQ(ClassVendorTransfer(Ext(), &request, buffer.Mdl(), 5, &transferred), STATUS_SUCCESS);
    EXPECT_EQ(transferred, 5u);
    auto sent = Dev().Requests().back();
    EXPECT_EQ(sent.TransferFlags, ULONG(USBD_SHORT_TRANSFER_OK));
    EXPECT_EQ(sent.Data, buffer.Bytes());

    // A stalled transfer reports no bytes moved.
    Dev().FailNextRequest(USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ClassVendorTransfer(Ext(), &request, buffer.Mdl(), 5, &transferred),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(transferred, 0u);
}

}  // namespace
