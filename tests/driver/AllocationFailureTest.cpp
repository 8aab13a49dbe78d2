// SPDX-License-Identifier: GPL-3.0-or-later
// Every routine under an allocation failure injected at each of its allocations in turn:
// it fails cleanly, leaks nothing and leaves the device extension as it was.
#include <functional>

#include "tests/driver/DriverTestSupport.h"

namespace {

using drvtest::DriverTest;

class AllocationFailure : public DriverTest<host::SimCamera> {};
DRIVER_TEST_COMPLETIONS(AllocationFailure);

// Prepare puts the extension into the state a case needs before each run, and Run performs the
// routine and reduces its outcome to one status.
struct SweepCase {
    const char* Name;
    std::function<void(AllocationFailure&)> Prepare;
    std::function<NTSTATUS()> Run;
    // Some submissions' outcomes are not looked at (the first reset write, a vendor request
    // sent host-to-device), so losing one of their allocations may still end in success.
    bool MaySucceed = false;
    // A failed interface-setting selection keeps the request's own table, without handles.
    bool MayReplaceTable = false;
};

// Every allocation a routine makes must carry one of these three tags.
bool AllowedTag(ULONG tag) {
    return tag == VYR_POOL_TAG || tag == host::kIrpTag || tag == host::kUsbdTag;
}

// For each case the k-th allocation is made to fail, k = 1, 2, ..., until a run makes fewer than k
// allocations; that final run, with nothing failed, must succeed.
TEST_P(AllocationFailure, EveryAllocationInTurn) {
    drvtest::LockedBuffer buffer(256);
    std::vector<UCHAR> system(16);
    const UCHAR memory[130] = {1, 2, 3};
    FIRMWARE_RECORD image[3] = {};
    image[0].Length = 4;
    image[0].Address = 0x40;
    image[1].Length = 2;
    image[2].Type = 1;
    PDEVICE_EXTENSION ext = Ext();
    auto nothing = [](AllocationFailure&) {};
    // Frees the interface information and drops the configuration handle, so SelectInterface must
    // build the configuration from nothing.
    auto unconfigured = [](AllocationFailure& t) {
        FreeInterfaceInfo(t.Ext());
        t.Ext()->ConfigurationHandle = nullptr;
    };
    // Reconfigures only when the state is not three pipes with a handle on pipe 1 and a configured
    // device, so a run that left a table without handles is rebuilt before the next one.
    auto configured = [](AllocationFailure& t) {
        if (t.Ext()->InterfaceInfo == nullptr || t.Ext()->InterfaceInfo->NumberOfPipes != 3 ||
            t.Ext()->InterfaceInfo->Pipes[1].PipeHandle == nullptr || !t.Dev().Configured()) {
            FreeInterfaceInfo(t.Ext());
            t.Ext()->ConfigurationHandle = nullptr;
            t.Configure();
        }
    };
    // Builds a Run for a vendor request; it succeeds when the returned length equals the requested
    // one, and always when direction is 0, whose outcome the routine does not check.
    auto vendor = [&](UCHAR direction, USHORT length) {
        // The system buffer is captured by reference and the rest by value, so each closure keeps
        // its own direction and length.
        return [&system, ext, direction, length] {
            VYRUSB_VENDOR_REQUEST record{0x11, 0, 0, 0, length, direction, 0};
            std::memcpy(system.data(), &record, sizeof record);
            return VendorRequest(ext, system.data(), ULONG(system.size())) == length ||
                           direction == 0
                       ? STATUS_SUCCESS
                       : STATUS_UNSUCCESSFUL;
        };
    };
    const SweepCase cases[] = {
        {"GetDescriptor", nothing,
         [&] { return GetDescriptor(ext, system.data(), 16, nullptr, 1, 0, 0); }},
        {"SelectInterface configuration", unconfigured, [&] { return SelectInterface(ext, 0, 0); }},
        {"SelectInterface setting", configured, [&] { return SelectInterface(ext, 0, 1); }, false,
         true},
        {"Deconfigure", configured, [&] { return Deconfigure(ext); }, true},
        {"AbortPipe", configured, [&] { return AbortPipe(ext, 1); }},
        {"ResetPipe", configured, [&] { return ResetPipe(ext, 1); }},
        {"BulkTransfer", configured,
         [&] {
             PUSBD_INTERFACE_INFORMATION info = ReferenceInterfaceInfo(ext);
             ULONG transferred;
             NTSTATUS status =
                 BulkTransfer(ext, &info->Pipes[1], buffer.Mdl(), 256, &transferred, nullptr);
             DereferenceInterfaceInfo(info);
             return status;
         }},
        {"VendorRequest out", nothing, vendor(0, 5), true},
        {"VendorRequest in", nothing, vendor(1, 6)},
        {"ClassVendorTransfer", nothing,
         [&] {
             VYRUSB_CONTROL_REQUEST request{1, 2, 0, 0, 0x20, 0, 0, 0};
             ULONG transferred;
             return ClassVendorTransfer(ext, &request, buffer.Mdl(), 64, &transferred);
         }},
        {"SetCpuReset", nothing, [&] { return SetCpuReset(ext, 1); }, true},
        {"WriteDeviceMemory", nothing,
         [&] { return WriteDeviceMemory(ext, 0x1000, memory, sizeof memory); }},
        {"DownloadFirmware", nothing, [&] { return DownloadFirmware(ext, image); }, true},
    };

    for (const SweepCase& c : cases) {
        SCOPED_TRACE(c.Name);
        bool hit = true;
        // The cap of 63 failure points ends a sweep that never runs clean; the check after the
        // loop then reports it.
        for (ULONG k = 1; hit && k < 64; ++k) {
            SCOPED_TRACE(testing::Message() << "failing allocation " << k);
            c.Prepare(*this);
            PUSBD_INTERFACE_INFORMATION infoBefore = ext->InterfaceInfo;
            USBD_CONFIGURATION_HANDLE handleBefore = ext->ConfigurationHandle;
            // The live count before the run is the baseline for the leak check below.
            size_t liveBefore = host::PoolLiveAllocations().size();
            host::PoolResetLog();
            // Fails the k-th allocation from here on; PoolFailAllocation(0) afterwards turns
            // injection off again before the checks run.
            host::PoolFailAllocation(k);
            NTSTATUS status = c.Run();
            hit = host::PoolInjectedFailureHit();
            host::PoolFailAllocation(0);

            for (const auto& allocation : host::PoolAllocationLog()) {
                EXPECT_TRUE(AllowedTag(allocation.Tag)) << host::TagText(allocation.Tag);
                EXPECT_EQ(allocation.Type, NonPagedPool);
            }
            size_t liveAfter = host::PoolLiveAllocations().size();
            // The interface information is itself a live allocation, so the count may differ only
            // by whether the extension holds one: losing it on failure means liveAfter + 1 =
            // liveBefore + 0.
            EXPECT_EQ(liveAfter + (infoBefore != nullptr),
                      liveBefore + (ext->InterfaceInfo != nullptr))
                << "leak";
            host::PoolVerify();
            EXPECT_EQ(host::Problems(), std::vector<std::string>{});
            // No injected failure was reached, so every allocation succeeded and the run must end
            // in success, which closes the sweep for this case.
            if (!hit) {
                EXPECT_EQ(status, STATUS_SUCCESS);
                break;
            }
            EXPECT_TRUE(status == STATUS_INSUFFICIENT_RESOURCES || status == STATUS_UNSUCCESSFUL ||
                        (c.MaySucceed && status == STATUS_SUCCESS))
                << std::hex << status;
            // Only a lost copy of the new interface information, or the table of a failed
            // setting selection, changes the extension.
            if (ext->InterfaceInfo != infoBefore) {
                // Losing the interface information entirely is allowed only as a resource failure.
                if (ext->InterfaceInfo == nullptr) {
                    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
                } else {
                    EXPECT_TRUE(c.MayReplaceTable);
                    for (ULONG i = 0; i < ext->InterfaceInfo->NumberOfPipes; ++i)
                        EXPECT_EQ(ext->InterfaceInfo->Pipes[i].PipeHandle, nullptr);
                }
            } else if (handleBefore == nullptr && status != STATUS_INSUFFICIENT_RESOURCES) {
                EXPECT_EQ(ext->ConfigurationHandle, nullptr);
            }
        }
        // A sweep that hit the cap without one clean run fails here.
        EXPECT_FALSE(hit) << "never ran without an injected failure";
    }
}

}  // namespace
