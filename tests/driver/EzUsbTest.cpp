// SPDX-License-Identifier: GPL-3.0-or-later
// CPU reset, memory writes and firmware loading on a simulated EZ-USB core.
#include "tests/driver/DriverTestSupport.h"

namespace {

using drvtest::DriverTest;

// Core of the Fx2 generation; for it the driver's reset is expected to write two registers, 0x7F92
// and then 0xE600, one byte each.
struct Fx2Core : host::SimEzUsb {
    Fx2Core() : SimEzUsb(5, Generation::Fx2) {}
};
// Core of the older generation; its reset is checked only through ResetWrites and InReset, not
// through the request list.
struct OriginalCore : host::SimEzUsb {
    OriginalCore() : SimEzUsb(1, Generation::Original) {}
};

class EzUsbFx2 : public DriverTest<Fx2Core> {
  protected:
    // The (address, length) of every 0xA0 write the core saw.
    std::vector<std::pair<USHORT, ULONG>> Writes() {
        std::vector<std::pair<USHORT, ULONG>> writes;
        for (const auto& r : Dev().Requests()) {
            // Every request the driver sends to the core must be this same vendor write with index
            // 0 and no transfer flags, so only Value, the target address, and Length are kept for
            // comparison.
            EXPECT_EQ(r.Function, URB_FUNCTION_VENDOR_DEVICE);
            EXPECT_EQ(r.Request, 0xA0);
            EXPECT_EQ(r.Index, 0);
            EXPECT_EQ(r.TransferFlags, 0u);
            writes.push_back({r.Value, r.Length});
        }
        return writes;
    }
};
// Each fixture runs three times, once per bus completion mode, so every expectation must hold
// whether requests complete at once, later, or mixed.
DRIVER_TEST_COMPLETIONS(EzUsbFx2);

class EzUsbOriginal : public DriverTest<OriginalCore> {};
DRIVER_TEST_COMPLETIONS(EzUsbOriginal);

TEST_P(EzUsbFx2, CpuResetWritesBothRegistersAndReportsTheSecond) {
    using Pieces = std::vector<std::pair<USHORT, ULONG>>;
    ASSERT_EQ(SetCpuReset(Ext(), 0), STATUS_SUCCESS);
    EXPECT_FALSE(Dev().InReset());
    // Release from reset writes both registers in this order, and the 0xE600 write carries the
    // byte 0.
    EXPECT_EQ(Writes(), (Pieces{{0x7F92, 1}, {0xE600, 1}}));
    EXPECT_EQ(Dev().Requests()[1].Data, std::vector<UCHAR>{0});
    ASSERT_EQ(SetCpuReset(Ext(), 1), STATUS_SUCCESS);
    EXPECT_TRUE(Dev().InReset());

    // Here the first of the two writes fails, yet the call is expected to succeed and the core to
    // leave reset, since only the second register's outcome is reported.
    Dev().FailNextRequest(USBD_STATUS_STALL_PID);
    EXPECT_EQ(SetCpuReset(Ext(), 0), STATUS_SUCCESS);
    EXPECT_FALSE(Dev().InReset());
    // Failing the second write instead makes the call return that failure, and the core stays out
    // of reset.
    Dev().FailNextRequest(USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL, 0, 1);
    EXPECT_EQ(SetCpuReset(Ext(), 1), STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(Dev().InReset());
}

TEST_P(EzUsbOriginal, CpuResetReachesTheOlderRegister) {
    ASSERT_EQ(SetCpuReset(Ext(), 0), STATUS_SUCCESS);
    EXPECT_FALSE(Dev().InReset());
    // A single reset write carrying 0 is seen.
    EXPECT_EQ(Dev().ResetWrites(), std::vector<UCHAR>{0});
    ASSERT_EQ(SetCpuReset(Ext(), 1), STATUS_SUCCESS);
    EXPECT_TRUE(Dev().InReset());
}

// Start is the first address, Length the byte count, Pieces the (address, length) writes expected.
struct SplitCase {
    USHORT Start;
    ULONG Length;
    std::vector<std::pair<USHORT, ULONG>> Pieces;
};

TEST_P(EzUsbFx2, MemoryWritesGoOutIn64BytePiecesAndLandInPlace) {
    // Pieces are at most 64 bytes and the address is 16 bits: 0xFFF0 plus 64 gives 0x10030, which
    // wraps to 0x0030 for the remaining 36 bytes, and a length of 0 sends nothing.
    const SplitCase cases[] = {
        {0x1000, 130, {{0x1000, 64}, {0x1040, 64}, {0x1080, 2}}},
        {0x1000, 128, {{0x1000, 64}, {0x1040, 64}}},
        {0xFFF0, 64, {{0xFFF0, 64}}},
        {0xFFF0, 100, {{0xFFF0, 64}, {0x0030, 36}}},
        {0x2000, 1, {{0x2000, 1}}},
        {0x2000, 0, {}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Start << " " << std::dec << c.Length);
        Dev().ClearRequests();
        std::vector<UCHAR> data(c.Length);
        // The pattern depends on both offset and length, so a byte landing at the wrong address or
        // from another case shows up.
        for (ULONG i = 0; i < c.Length; ++i) data[i] = UCHAR(i * 3 + c.Length);
        ASSERT_EQ(WriteDeviceMemory(Ext(), c.Start, data.data(), c.Length), STATUS_SUCCESS);
        EXPECT_EQ(Writes(), c.Pieces);
        auto memory = Dev().Memory();
        for (ULONG i = 0; i < c.Length; ++i)
            ASSERT_EQ(memory[(c.Start + i) & 0xFFFF], data[i]) << i;
    }
}

// 200 bytes would be four pieces (64, 64, 64, 8); failing the second must stop the loop there,
// leaving two requests.
TEST_P(EzUsbFx2, MemoryWriteStopsAtTheFirstFailingPiece) {
    std::vector<UCHAR> data(200, 0x5A);
    Dev().FailNextRequest(USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL, 0, 1);
    EXPECT_EQ(WriteDeviceMemory(Ext(), 0x0100, data.data(), 200), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Dev().Requests().size(), 2u);
}

// A small image stored out of address order, with a record after its end record that must
// never be sent.
std::vector<FIRMWARE_RECORD> SmallImage() {
    auto data = [](UCHAR length, USHORT address, UCHAR seed) {
        FIRMWARE_RECORD r{};
        r.Length = length;
        r.Address = address;
        for (UCHAR i = 0; i < length; ++i) r.Data[i] = UCHAR(seed + i);
        return r;
    };
    // Type 1 ends the image; the 0x3000 record after it must never be written, so that memory
    // stays 0.
    FIRMWARE_RECORD end{};
    end.Type = 1;
    return {data(16, 0x0800, 0x10),
            data(3, 0x0000, 0x02),
            data(16, 0x0010, 0x40),
            data(7, 0x1FB2, 0x90),
            end,
            data(16, 0x3000, 0xEE)};
}

TEST_P(EzUsbFx2, FirmwareGoesOutInStoredOrderUnderReset) {
    Ext()->LastUsbStatus = 0;
    // The core is taken out of reset first, so the download itself must put it back into reset
    // before any record goes out.
    ASSERT_EQ(SetCpuReset(Ext(), 0), STATUS_SUCCESS);
    Dev().ClearRequests();
    auto image = SmallImage();
    ASSERT_EQ(DownloadFirmware(Ext(), image.data()), STATUS_SUCCESS);
    using Pieces = std::vector<std::pair<USHORT, ULONG>>;
    EXPECT_EQ(
        Writes(),
        (Pieces{{0x7F92, 1}, {0xE600, 1}, {0x0800, 16}, {0x0000, 3}, {0x0010, 16}, {0x1FB2, 7}}));
    EXPECT_TRUE(Dev().InReset());  // the caller lets it run
    // No record may reach the core while its CPU runs.
    EXPECT_EQ(Dev().WritesWhileRunning(), 0u);
    auto memory = Dev().Memory();
    for (size_t r = 0; r < 4; ++r) {
        for (UCHAR i = 0; i < image[r].Length; ++i)
            EXPECT_EQ(memory[image[r].Address + i], image[r].Data[i]);
    }
    EXPECT_EQ(memory[0x3000], 0);
}

TEST_P(EzUsbFx2, FirmwareStopsAtTheFirstFailureOrAnOversizedRecord) {
    auto image = SmallImage();
    // The fourth request, the second record after the two reset writes, fails; nothing is sent
    // after it.
    Dev().FailNextRequest(USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL, 0, 3);
    EXPECT_EQ(DownloadFirmware(Ext(), image.data()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Dev().Requests().size(), 4u);

    Dev().ClearRequests();
    // 17 exceeds the 16-byte record limit; the oversized record is rejected before sending, so
    // only the two reset writes and the first record go out.
    image[1].Length = 17;
    EXPECT_EQ(DownloadFirmware(Ext(), image.data()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Dev().Requests().size(), 3u);

    Dev().ClearRequests();
    FIRMWARE_RECORD end{};
    end.Type = 1;
    // An image holding only its end record still sends the two reset writes.
    EXPECT_EQ(DownloadFirmware(Ext(), &end), STATUS_SUCCESS);
    EXPECT_EQ(Dev().Requests().size(), 2u);  // only the reset
}

// Each built-in image lands byte for byte in a 64 KiB core.
TEST_P(EzUsbFx2, BuiltInImagesLandByteForByte) {
    for (USHORT product : {1, 3, 4, 5, 9}) {
        SCOPED_TRACE(product);
        const FIRMWARE_RECORD* image = FirmwareForProduct(product);
        ASSERT_NE(image, nullptr);
        // -1 marks addresses no record writes, so only written bytes are compared.
        std::vector<int> expected(0x10000, -1);
        size_t records = 0;
        for (const FIRMWARE_RECORD* r = image; r->Type == 0; ++r, ++records) {
            for (UCHAR i = 0; i < r->Length; ++i) expected[(r->Address + i) & 0xFFFF] = r->Data[i];
        }
        Dev().ClearRequests();
        ASSERT_EQ(DownloadFirmware(Ext(), image), STATUS_SUCCESS);
        // One request per data record plus the two reset writes.
        EXPECT_EQ(Dev().Requests().size(), records + 2);
        auto memory = Dev().Memory();
        for (size_t a = 0; a < expected.size(); ++a) {
            if (expected[a] >= 0) {
                ASSERT_EQ(memory[a], expected[a]) << std::hex << a;
            }
        }
    }
}

}  // namespace
