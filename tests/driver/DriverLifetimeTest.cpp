// SPDX-License-Identifier: GPL-3.0-or-later
// Driver entry and device lifetime: the dispatch table, AddDevice with its numbered names,
// start with the kind-specific link or the firmware, stop, surprise removal and removal.
#include <thread>

#include "tests/driver/DriverHarness.h"

namespace {

using drvtest::DriverFixture;
using drvtest::ExtensionOf;
using drvtest::MakeProduct;

bool LinkLeadsTo(const std::u16string& link, PDEVICE_OBJECT device) {
    // Link names are kept without the prefix, as LinksOf returns them.
    return host::ResolveSymbolicLink(u"\\DosDevices\\" + link) == device;
}

// Every link that leads to the device, without the "\DosDevices\" prefix.
std::vector<std::u16string> LinksOf(PDEVICE_OBJECT device) {
    std::vector<std::u16string> links;
    for (const std::u16string& link : host::SymbolicLinks()) {
        // substr(12) drops "\DosDevices\", which is 12 characters long.
        if (host::ResolveSymbolicLink(link) == device) links.push_back(link.substr(12));
    }
    return links;
}

class DriverLifetime : public DriverFixture {};

// DriverEntry sets the handlers and AddDevice and creates no device. Read and write stay null, so
// all data goes through device control.
TEST_F(DriverLifetime, EntryFillsTheDispatchTableOnly) {
    DRIVER_OBJECT& driver = harness_.Driver().Object();
    EXPECT_EQ(harness_.Driver().EntryStatus(), STATUS_SUCCESS);
    EXPECT_EQ(driver.MajorFunction[IRP_MJ_CREATE], &DispatchCreateClose);
    EXPECT_EQ(driver.MajorFunction[IRP_MJ_CLOSE], &DispatchCreateClose);
    EXPECT_EQ(driver.MajorFunction[IRP_MJ_DEVICE_CONTROL], &DispatchDeviceControl);
    EXPECT_EQ(driver.MajorFunction[IRP_MJ_POWER], &DispatchPower);
    EXPECT_EQ(driver.MajorFunction[IRP_MJ_PNP], &DispatchPnp);
    EXPECT_EQ(driver.MajorFunction[IRP_MJ_SYSTEM_CONTROL], &DispatchSystemControl);
    EXPECT_EQ(driver.MajorFunction[IRP_MJ_READ], nullptr);
    EXPECT_EQ(driver.MajorFunction[IRP_MJ_WRITE], nullptr);
    EXPECT_EQ(driver.DriverExtension->AddDevice, &AddDevice);
    EXPECT_NE(driver.DriverUnload, nullptr);
    EXPECT_EQ(driver.DeviceObject, nullptr);
}

TEST_F(DriverLifetime, AddDeviceNamesAndAttachesTheDevice) {
    PDEVICE_OBJECT pdo = harness_.Plug(MakeProduct(2));
    PDEVICE_OBJECT fdo = harness_.Add(pdo);
    ASSERT_NE(fdo, nullptr);
    PDEVICE_EXTENSION ext = ExtensionOf(fdo);

    // The device and its link share the first free number, 0. The kind link stays empty until
    // start.
    EXPECT_EQ(host::LookupDevice(u"\\Device\\vyrusb0"), fdo);
    EXPECT_EQ(LinksOf(fdo), std::vector<std::u16string>{u"vyrusb0"});
    EXPECT_EQ(host::Text(ext->NtDeviceName), u"\\Device\\vyrusb0");
    EXPECT_EQ(host::Text(ext->DosDeviceName), u"\\DosDevices\\vyrusb0");
    EXPECT_EQ(host::Text(ext->ProductLinkName), u"");
    EXPECT_EQ(ext->PhysicalDevice, pdo);
    EXPECT_EQ(ext->LowerDevice, pdo);
    EXPECT_EQ(pdo->AttachedDevice, fdo);
    EXPECT_EQ(fdo->DeviceType, ULONG{FILE_DEVICE_UNKNOWN});
    EXPECT_EQ(fdo->Characteristics, 0u);
    // Direct I/O and pageable power are set, and the initializing flag is cleared by the end of
    // AddDevice.
    EXPECT_EQ(fdo->Flags & (DO_DIRECT_IO | DO_POWER_PAGABLE | DO_DEVICE_INITIALIZING),
              ULONG{DO_DIRECT_IO | DO_POWER_PAGABLE});
    // No table, configuration or USB status exists before the start.
    EXPECT_EQ(ext->InterfaceInfo, nullptr);
    EXPECT_EQ(ext->ConfigurationHandle, nullptr);
    EXPECT_EQ(ext->LastUsbStatus, 0u);
    EXPECT_FALSE(ext->Removed);

    // Create and close need no start and carry no bytes; system control goes to the bus.
    ULONG_PTR information = 99;
    EXPECT_EQ(host::SendSimple(fdo, IRP_MJ_CREATE, &information), STATUS_SUCCESS);
    EXPECT_EQ(information, 0u);
    EXPECT_EQ(host::SendSimple(fdo, IRP_MJ_CLOSE, &information), STATUS_SUCCESS);
    // Clears the log so only the system-control request is counted.
    harness_.Bus().ClearBusRequests();
    host::SendSimple(fdo, IRP_MJ_SYSTEM_CONTROL);
    ASSERT_EQ(harness_.Bus().BusRequests().size(), 1u);
    EXPECT_EQ(harness_.Bus().BusRequests()[0].MajorFunction, IRP_MJ_SYSTEM_CONTROL);
}

TEST_F(DriverLifetime, AddDeviceSkipsANumberWhoseLinkIsTaken) {
    UNICODE_STRING link, target;
    RtlInitUnicodeString(&link, u"\\DosDevices\\vyrusb0");
    RtlInitUnicodeString(&target, u"\\Device\\Elsewhere");
    // A foreign link already takes number 0.
    ASSERT_EQ(IoCreateSymbolicLink(&link, &target), STATUS_SUCCESS);

    PDEVICE_OBJECT fdo = harness_.Add(harness_.Plug(MakeProduct(2)));
    ASSERT_NE(fdo, nullptr);
    // AddDevice moves on to number 1 and deletes the half-made \Device\vyrusb0.
    EXPECT_EQ(host::Text(ExtensionOf(fdo)->NtDeviceName), u"\\Device\\vyrusb1");
    EXPECT_EQ(host::LookupDevice(u"\\Device\\vyrusb0"), nullptr) << "half-made device left";
    // The foreign link is removed here, since Finish fails the test on any remaining link.
    EXPECT_EQ(IoDeleteSymbolicLink(&link), STATUS_SUCCESS);
}

TEST_F(DriverLifetime, SixtyFifthDeviceFailsWithNothingLeftBehind) {
    // Sixty-four devices use numbers 0 to 63.
    for (int i = 0; i < 64; ++i) ASSERT_NE(harness_.Add(harness_.Plug(MakeProduct(2))), nullptr);
    size_t live = host::PoolLiveAllocations().size();
    size_t links = host::SymbolicLinks().size();

    NTSTATUS status = STATUS_SUCCESS;
    EXPECT_EQ(harness_.Add(harness_.Plug(MakeProduct(2)), &status), nullptr);
    // With no number free, AddDevice fails with a name collision.
    EXPECT_EQ(status, STATUS_OBJECT_NAME_COLLISION);
    // Plugging the 65th made one physical device object of the bus; nothing else is new.
    EXPECT_EQ(host::PoolLiveAllocations().size(), live + 1);
    EXPECT_EQ(host::SymbolicLinks().size(), links);
    EXPECT_TRUE(drvtest::Traced("no free device number"));
}

TEST_F(DriverLifetime, FailedAttachLeavesNothingHalfAdded) {
    PDEVICE_OBJECT pdo = harness_.Plug(MakeProduct(2));
    size_t live = host::PoolLiveAllocations().size();
    // The next attach to the physical device fails.
    host::FailNextAttach();
    NTSTATUS status = STATUS_SUCCESS;
    EXPECT_EQ(harness_.Add(pdo, &status), nullptr);
    // The failed attach undoes everything: no pool blocks, no links and no device object are left.
    EXPECT_EQ(status, STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(host::PoolLiveAllocations().size(), live);
    EXPECT_EQ(host::SymbolicLinks(), std::vector<std::u16string>{});
    EXPECT_EQ(harness_.Driver().Object().DeviceObject, nullptr);
    EXPECT_TRUE(drvtest::Traced("not attached"));
    // The number is free again.
    PDEVICE_OBJECT fdo = harness_.Add(pdo);
    ASSERT_NE(fdo, nullptr);
    EXPECT_EQ(host::Text(ExtensionOf(fdo)->DosDeviceName), u"\\DosDevices\\vyrusb0");
}

// A product ID and the kind link its start is expected to create.
struct KindCase {
    USHORT ProductId;
    const char16_t* Link;
};

class ProductLinks : public DriverFixture, public ::testing::WithParamInterface<KindCase> {};

// A start adds the kind link next to "vyrusb0" and stores its full name in ProductLinkName.
TEST_P(ProductLinks, StartMakesTheKindLink) {
    PDEVICE_OBJECT fdo = harness_.AddStarted(MakeProduct(GetParam().ProductId));
    ASSERT_NE(fdo, nullptr);
    std::u16string link = GetParam().Link;
    EXPECT_TRUE(LinkLeadsTo(link, fdo));
    EXPECT_EQ(host::Text(ExtensionOf(fdo)->ProductLinkName), u"\\DosDevices\\" + link);
    EXPECT_EQ(LinksOf(fdo).size(), 2u);
    EXPECT_NE(ExtensionOf(fdo)->InterfaceInfo, nullptr);
}

// Products 8, 11, 0 and 0xFFFF all fall back to "vyrdev0".
INSTANTIATE_TEST_SUITE_P(Kinds, ProductLinks,
                         ::testing::Values(KindCase{2, u"vyrcam0"}, KindCase{6, u"vyrfoc0"},
                                           KindCase{7, u"vyrfil0"}, KindCase{10, u"vyrzen0"},
                                           KindCase{16, u"vyrgps0"}, KindCase{8, u"vyrdev0"},
                                           KindCase{11, u"vyrdev0"}, KindCase{0, u"vyrdev0"},
                                           KindCase{0xFFFF, u"vyrdev0"}),
                         [](const auto& info) {
                             return "Product" + std::to_string(info.param.ProductId);
                         });

// Cameras of release 0x0203 start at number 4, the others at 0. Steps in order get 4, 0, 1, 5, 2.
TEST_F(DriverLifetime, CamerasOfRelease0203AreNumberedFromFour) {
    struct Step {
        USHORT Release;
        const char16_t* Link;
    };
    const Step steps[] = {{0x0203, u"vyrcam4"},
                          {0x0100, u"vyrcam0"},
                          {0x0100, u"vyrcam1"},
                          {0x0203, u"vyrcam5"},
                          {0x0202, u"vyrcam2"}};
    for (const Step& step : steps) {
        PDEVICE_OBJECT fdo = harness_.AddStarted(MakeProduct(2, step.Release));
        ASSERT_NE(fdo, nullptr);
        EXPECT_TRUE(LinkLeadsTo(step.Link, fdo)) << std::hex << step.Release;
    }
}

TEST_F(DriverLifetime, SixtyFirstCameraOfRelease0203FailsToStart) {
    // Numbers 4 to 63 are all a late camera may take.
    for (int i = 4; i < 64; ++i) ASSERT_NE(harness_.AddStarted(MakeProduct(2, 0x0203)), nullptr);
    PDEVICE_OBJECT fdo = harness_.Add(harness_.Plug(MakeProduct(2, 0x0203)));
    ASSERT_NE(fdo, nullptr);
    // AddDevice still succeeds, taking a free "vyrusb" number, but the start finds no camera
    // number and leaves ProductLinkName empty.
    EXPECT_EQ(host::SendPnp(fdo, IRP_MN_START_DEVICE), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(host::Text(ExtensionOf(fdo)->ProductLinkName), u"");
}

struct FirmwareCase {
    USHORT ProductId;
    host::SimEzUsb::Generation Generation;
};

class FirmwareProducts : public DriverFixture,
                         public ::testing::WithParamInterface<FirmwareCase> {};

TEST_P(FirmwareProducts, StartLoadsTheImageAndMakesNoKindLink) {
    auto core = std::make_shared<host::SimEzUsb>(GetParam().ProductId, GetParam().Generation);
    PDEVICE_OBJECT fdo = harness_.AddStarted(core);
    ASSERT_NE(fdo, nullptr);
    EXPECT_EQ(LinksOf(fdo), std::vector<std::u16string>{u"vyrusb0"});
    // After loading, the CPU is out of reset.
    EXPECT_FALSE(core->InReset()) << "the CPU must run the loaded program";

    std::vector<UCHAR> memory = core->Memory();
    ULONG records = 0;
    // The records end at the first one whose Type is not 0. Each record's bytes must be found at
    // its address.
    for (const FIRMWARE_RECORD* r = FirmwareForProduct(GetParam().ProductId); r->Type == 0; ++r) {
        ++records;
        for (ULONG i = 0; i < r->Length; ++i)
            ASSERT_EQ(memory[r->Address + i], r->Data[i]) << "record " << records;
    }
    // More than 100 records shows a real image was walked, not an empty list.
    EXPECT_GT(records, 100u);
}

INSTANTIATE_TEST_SUITE_P(Images, FirmwareProducts,
                         ::testing::Values(FirmwareCase{1, host::SimEzUsb::Generation::Original},
                                           FirmwareCase{3, host::SimEzUsb::Generation::Original},
                                           FirmwareCase{4, host::SimEzUsb::Generation::Fx2},
                                           FirmwareCase{5, host::SimEzUsb::Generation::Original},
                                           FirmwareCase{9, host::SimEzUsb::Generation::Fx2}),
                         [](const auto& info) {
                             return "Product" + std::to_string(info.param.ProductId);
                         });

TEST_F(DriverLifetime, FailedStartLeavesTheDeviceUnconfigured) {
    auto camera = std::make_shared<host::SimCamera>();
    PDEVICE_OBJECT fdo = harness_.Add(harness_.Plug(camera));
    ASSERT_NE(fdo, nullptr);
    // The first request of the start, the device descriptor read, stalls.
    camera->FailNextRequest(USBD_STATUS_STALL_PID);
    EXPECT_EQ(host::SendPnp(fdo, IRP_MN_START_DEVICE), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(ExtensionOf(fdo)->InterfaceInfo, nullptr);
    // Only the AddDevice link remains. No kind link is made.
    EXPECT_EQ(LinksOf(fdo), std::vector<std::u16string>{u"vyrusb0"});
    EXPECT_TRUE(drvtest::Traced("device descriptor not read"));

    host::DeviceHandle handle;
    ASSERT_EQ(handle.Open(u"vyrusb0"), STATUS_SUCCESS);
    UCHAR info[64];
    // Without a table from a start, even the interface info is refused, along with any transfer.
    EXPECT_EQ(handle.Control(IOCTL_VYRUSB_GET_INTERFACE_INFO, nullptr, 0, info, sizeof info),
              STATUS_UNSUCCESSFUL);
    ULONG pipe = 1;
    EXPECT_EQ(handle.Control(IOCTL_VYRUSB_BULK_READ, &pipe, 4, info, sizeof info),
              STATUS_UNSUCCESSFUL);
}

TEST_F(DriverLifetime, RestartAfterStopReplacesTheKindLink) {
    auto camera = std::make_shared<host::SimCamera>();
    PDEVICE_OBJECT fdo = harness_.AddStarted(camera);
    ASSERT_NE(fdo, nullptr);
    PUSBD_INTERFACE_INFORMATION before = ExtensionOf(fdo)->InterfaceInfo;

    EXPECT_EQ(host::SendPnp(fdo, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_FALSE(camera->Configured());
    // The same table pointer survives the stop. The start below replaces its handles.
    EXPECT_EQ(ExtensionOf(fdo)->InterfaceInfo, before) << "a stop keeps the pipe table";

    EXPECT_EQ(host::SendPnp(fdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    EXPECT_TRUE(camera->Configured());
    std::vector<std::u16string> links = LinksOf(fdo);
    std::sort(links.begin(), links.end());
    // The restart makes "vyrcam0" again, not a second camera number.
    EXPECT_EQ(links, (std::vector<std::u16string>{u"vyrcam0", u"vyrusb0"}));

    // The new configuration works through the new handles.
    host::DeviceHandle handle;
    ASSERT_EQ(handle.Open(u"vyrcam0"), STATUS_SUCCESS);
    UCHAR data[64];
    ULONG pipe = 1, returned = 0;
    EXPECT_EQ(handle.Control(IOCTL_VYRUSB_BULK_READ, &pipe, 4, data, sizeof data, &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(returned, sizeof data);
}

TEST_F(DriverLifetime, SurpriseRemovalRefusesDeviceControlButNotCreateOrClose) {
    auto camera = std::make_shared<host::SimCamera>();
    PDEVICE_OBJECT fdo = harness_.AddStarted(camera);
    host::DeviceHandle handle;
    ASSERT_EQ(handle.Open(u"vyrcam0"), STATUS_SUCCESS);

    // A surprise removal marks the device removed and unconfigures it, but keeps it and its links.
    EXPECT_EQ(host::SendPnp(fdo, IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
    EXPECT_TRUE(ExtensionOf(fdo)->Removed);
    EXPECT_FALSE(camera->Configured());
    camera->ClearRequests();

    UCHAR version[4];
    // Every code tried, including a code the driver does not know, gets STATUS_DELETE_PENDING with
    // a zero count before any checks or bus traffic.
    const ULONG codes[] = {IOCTL_VYRUSB_GET_DRIVER_VERSION, IOCTL_VYRUSB_GET_DEVICE_DESCRIPTOR,
                           IOCTL_VYRUSB_RESET_PORT, 0x222FFC};
    for (ULONG code : codes) {
        ULONG returned = 99;
        EXPECT_EQ(handle.Control(code, nullptr, 0, version, sizeof version, &returned),
                  STATUS_DELETE_PENDING)
            << std::hex << code;
        EXPECT_EQ(returned, 0u);
    }
    EXPECT_TRUE(camera->Requests().empty());
    // Create and close still succeed, so the open handle can be closed.
    EXPECT_EQ(host::SendSimple(fdo, IRP_MJ_CREATE), STATUS_SUCCESS);
    EXPECT_EQ(host::SendSimple(fdo, IRP_MJ_CLOSE), STATUS_SUCCESS);
    EXPECT_EQ(handle.Close(), STATUS_SUCCESS);
}

TEST_F(DriverLifetime, RemovalDeletesEveryLinkAndFreesTheNumber) {
    auto camera = std::make_shared<host::SimCamera>();
    PDEVICE_OBJECT pdo = harness_.Plug(camera);
    PDEVICE_OBJECT fdo = harness_.Add(pdo);
    ASSERT_EQ(host::SendPnp(fdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);
    camera->ClearRequests();

    EXPECT_EQ(harness_.Remove(fdo), STATUS_SUCCESS);
    EXPECT_EQ(host::SymbolicLinks(), std::vector<std::u16string>{});
    EXPECT_EQ(host::LookupDevice(u"\\Device\\vyrusb0"), nullptr);
    EXPECT_EQ(pdo->AttachedDevice, nullptr);
    // Removal deletes both links and the device name, detaches from the bus device and
    // unconfigures it.
    EXPECT_FALSE(camera->Configured());
    // Pipes aborted in table order before the device was unconfigured.
    std::vector<USHORT> functions;
    for (const auto& r : camera->Requests()) functions.push_back(r.Function);
    EXPECT_EQ(functions,
              (std::vector<USHORT>{URB_FUNCTION_ABORT_PIPE, URB_FUNCTION_ABORT_PIPE,
                                   URB_FUNCTION_ABORT_PIPE, URB_FUNCTION_SELECT_CONFIGURATION}));

    // Number 0 is free again, so the next camera gets both "vyrusb0" and "vyrcam0".
    PDEVICE_OBJECT next = harness_.AddStarted(std::make_shared<host::SimCamera>());
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(LinkLeadsTo(u"vyrusb0", next));
    EXPECT_TRUE(LinkLeadsTo(u"vyrcam0", next));
}

TEST_F(DriverLifetime, RemovalOfADeviceNeverStarted) {
    PDEVICE_OBJECT pdo = harness_.Plug(std::make_shared<host::SimCamera>());
    PDEVICE_OBJECT fdo = harness_.Add(pdo);
    ASSERT_NE(fdo, nullptr);
    // A device never started has no kind link and no table, and still removes cleanly.
    EXPECT_EQ(harness_.Remove(fdo), STATUS_SUCCESS);
    EXPECT_EQ(host::SymbolicLinks(), std::vector<std::u16string>{});
}

TEST_F(DriverLifetime, CapabilitiesGetSurpriseRemovalOkFromVersionOne) {
    PDEVICE_OBJECT fdo = harness_.AddStarted(std::make_shared<host::SimCamera>());
    for (USHORT version : {USHORT{0}, USHORT{1}, USHORT{2}}) {
        DEVICE_CAPABILITIES capabilities{};
        capabilities.Size = sizeof capabilities;
        capabilities.Version = version;
        EXPECT_EQ(host::SendPnp(fdo, IRP_MN_QUERY_CAPABILITIES, &capabilities), STATUS_SUCCESS);
        // The bus sets Removable. SurpriseRemovalOK is added only when the request's Version is 1
        // or higher.
        EXPECT_EQ(capabilities.Removable, 1u) << "the bus driver saw the request";
        EXPECT_EQ(capabilities.SurpriseRemovalOK, version >= 1 ? 1u : 0u) << version;
        EXPECT_EQ(capabilities.Version, version);
    }
}

TEST_F(DriverLifetime, OtherPlugAndPlayRequestsGoDownUnchanged) {
    PDEVICE_OBJECT fdo = harness_.AddStarted(std::make_shared<host::SimCamera>());
    harness_.Bus().ClearBusRequests();
    // The bus driver leaves this one alone, so its status is the manager's preset.
    EXPECT_EQ(host::SendPnp(fdo, IRP_MN_QUERY_DEVICE_RELATIONS), STATUS_NOT_SUPPORTED);
    auto seen = harness_.Bus().BusRequests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].MinorFunction, IRP_MN_QUERY_DEVICE_RELATIONS);
}

TEST_F(DriverLifetime, RequestsDuringTheRemovalDrainGetDeletePending) {
    PDEVICE_OBJECT fdo = harness_.AddStarted(std::make_shared<host::SimCamera>());
    ASSERT_NE(fdo, nullptr);
    PDEVICE_EXTENSION ext = ExtensionOf(fdo);
    // Keeps the device object's memory alive, so it can be read after the removal deletes it.
    host::DeviceHandle handle;  // keeps the device object's memory after its deletion
    ASSERT_EQ(handle.Open(u"vyrcam0"), STATUS_SUCCESS);

    // A request still inside the driver holds the lock; the removal waits for it.
    int tag = 0;
    // This stands in for a request still inside the driver. The removal thread must wait for it.
    ASSERT_EQ(IoAcquireRemoveLock(&ext->RemoveLock, &tag), STATUS_SUCCESS);
    std::thread removal([&] { EXPECT_EQ(harness_.Remove(fdo), STATUS_SUCCESS); });
    // Spins until the removal has marked the lock, so the requests below arrive during the drain.
    while (__atomic_load_n(&ext->RemoveLock.Removed, __ATOMIC_SEQ_CST) == 0)
        std::this_thread::yield();

    DEVICE_CAPABILITIES capabilities{};
    capabilities.Version = 1;
    // During the drain, plug-and-play requests also get STATUS_DELETE_PENDING, and the
    // capabilities are left untouched.
    EXPECT_EQ(host::SendPnp(fdo, IRP_MN_QUERY_CAPABILITIES, &capabilities), STATUS_DELETE_PENDING);
    EXPECT_EQ(capabilities.SurpriseRemovalOK, 0u);
    UCHAR version[4];
    EXPECT_EQ(handle.Control(IOCTL_VYRUSB_GET_DRIVER_VERSION, nullptr, 0, version, 4),
              STATUS_DELETE_PENDING);
    EXPECT_TRUE(LinkLeadsTo(u"vyrcam0", fdo)) << "links go only after the drain";

    // Releasing the lock ends the drain. Only then are the links deleted.
    IoReleaseRemoveLock(&ext->RemoveLock, &tag);
    removal.join();
    EXPECT_EQ(host::SymbolicLinks(), std::vector<std::u16string>{});
    EXPECT_EQ(handle.Close(), STATUS_SUCCESS);
}

TEST(PagedCode, CalledAtDispatchLevelIsReported) {
    // This test uses no harness, so it clears the problem list itself, before and after reading
    // it.
    host::ClearProblems();
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // At DISPATCH_LEVEL, which is IRQL 2, PAGED_CODE records a problem. Back at the old level it
    // records none, so exactly one is expected.
    PAGED_CODE();
    KeLowerIrql(old);
    PAGED_CODE();
    auto problems = host::Problems();
    host::ClearProblems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("called at IRQL 2"), std::string::npos) << problems[0];
}

}  // namespace
