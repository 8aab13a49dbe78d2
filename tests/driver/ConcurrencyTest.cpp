// SPDX-License-Identifier: GPL-3.0-or-later
// Requests from several threads at once: interface selections racing each other and a
// restart, and transfers racing selections, a surprise removal and the removal. Every
// request must complete once, the pipe table must end in step with the bus, and nothing may
// leak or be used after it was freed (the pool checks; ThreadSanitizer builds check races).
#include <atomic>
#include <barrier>
#include <thread>

#include "tests/driver/DriverHarness.h"

namespace {

class Concurrency : public drvtest::DriverFixture {
  protected:
    // Whether requests on each pipe of setting 0 go through with the handles the bus holds.
    static bool PipesWork(host::DeviceHandle& handle) {
        UCHAR data[64];
        bool good = true;
        for (ULONG pipe : {0u, 1u}) {
            good &= handle.Control(IOCTL_VYRUSB_BULK_READ, &pipe, 4, data, sizeof data) ==
                    STATUS_SUCCESS;
        }
        ULONG out = 2;
        good &= handle.Control(IOCTL_VYRUSB_BULK_WRITE, &out, 4, data, 8) == STATUS_SUCCESS;
        good &= handle.Control(IOCTL_VYRUSB_RESET_PIPE, &out, 4, nullptr, 0) == STATUS_SUCCESS;
        return good;
    }
};

// Two clients select at the same moment, round after round; every tenth round one of them
// restarts the device instead. After each round every pipe request must succeed.
TEST_F(Concurrency, SelectionsRacingEachOtherAndARestartKeepTheTableInStep) {
    PDEVICE_OBJECT fdo = harness_.AddStarted(std::make_shared<host::SimCamera>());
    ASSERT_NE(fdo, nullptr);
    harness_.Bus().SetJitter(200);

    constexpr int kRounds = 300;
    std::barrier sync(2);
    std::atomic<int> failedSelections{0};
    int staleRounds = 0;
    const UCHAR setting[2] = {0, 0};
    std::thread other([&] {
        host::DeviceHandle handle;
        if (!NT_SUCCESS(handle.Open(u"vyrcam0"))) ++failedSelections;
        for (int round = 0; round < kRounds; ++round) {
            sync.arrive_and_wait();
            if (round % 10 == 9) {
                if (host::SendPnp(fdo, IRP_MN_STOP_DEVICE) != STATUS_SUCCESS ||
                    host::SendPnp(fdo, IRP_MN_START_DEVICE) != STATUS_SUCCESS)
                    ++failedSelections;
            } else if (handle.Control(IOCTL_VYRUSB_SELECT_INTERFACE, setting, 2, nullptr, 0) !=
                       STATUS_SUCCESS) {
                ++failedSelections;
            }
            sync.arrive_and_wait();
            sync.arrive_and_wait();  // the check
        }
    });
    host::DeviceHandle handle;
    ASSERT_EQ(handle.Open(u"vyrcam0"), STATUS_SUCCESS);
    for (int round = 0; round < kRounds; ++round) {
        sync.arrive_and_wait();
        if (handle.Control(IOCTL_VYRUSB_SELECT_INTERFACE, setting, 2, nullptr, 0) != STATUS_SUCCESS)
            ++failedSelections;
        sync.arrive_and_wait();
        if (!PipesWork(handle)) ++staleRounds;
        sync.arrive_and_wait();
    }
    other.join();
    EXPECT_EQ(failedSelections, 0);
    EXPECT_EQ(staleRounds, 0) << "rounds after which the pipe table did not match the bus";
}

enum class Ending { SurpriseThenRemove, RemoveOnly };

class RemovalStress : public Concurrency, public ::testing::WithParamInterface<Ending> {};

TEST_P(RemovalStress, TransfersAndSelectionsRaceTheRemoval) {
    harness_.Bus().SetCompletion(host::Completion::Mixed);
    auto camera = std::make_shared<host::SimCamera>();
    PDEVICE_OBJECT fdo = harness_.AddStarted(camera);
    ASSERT_NE(fdo, nullptr);

    constexpr int kReaders = 3;
    std::atomic<bool> removed{false};
    std::atomic<int> started{0};
    std::atomic<long> sent{0}, completed{0}, unexpected{0};
    auto allowed = [](NTSTATUS status) {
        return status == STATUS_SUCCESS || status == STATUS_UNSUCCESSFUL ||
               status == STATUS_INVALID_PARAMETER || status == STATUS_DELETE_PENDING;
    };
    // Each client keeps its handle past the removal, as a real one may, and stops only after
    // it has seen the device refuse it once the removal is over.
    auto reader = [&](int id) {
        host::DeviceHandle handle;
        if (!NT_SUCCESS(handle.Open(u"vyrcam0"))) {
            ++unexpected;
            ++started;
            return;
        }
        ++started;
        std::vector<UCHAR> data(4096);
        for (int i = 0;; ++i) {
            bool after = removed;
            ULONG pipe = (i + id) % 3;
            ULONG code = i % 4 == 3 ? IOCTL_VYRUSB_GET_INTERFACE_INFO : IOCTL_VYRUSB_BULK_READ;
            ++sent;
            NTSTATUS status = handle.Control(code, &pipe, 4, data.data(), ULONG(data.size()));
            ++completed;
            if (!allowed(status)) ++unexpected;
            if (after && status == STATUS_DELETE_PENDING) break;
        }
    };
    auto selector = [&] {
        host::DeviceHandle handle;
        if (!NT_SUCCESS(handle.Open(u"vyrcam0"))) {
            ++unexpected;
            ++started;
            return;
        }
        ++started;
        for (int i = 0;; ++i) {
            bool after = removed;
            const UCHAR setting[2] = {0, UCHAR(i % 3 == 2)};
            ++sent;
            NTSTATUS status = handle.Control(IOCTL_VYRUSB_SELECT_INTERFACE, setting, 2, nullptr, 0);
            ++completed;
            if (!allowed(status)) ++unexpected;
            if (after && status == STATUS_DELETE_PENDING) break;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kReaders; ++i) threads.emplace_back(reader, i);
    threads.emplace_back(selector);
    while (started < kReaders + 1) std::this_thread::yield();
    // Let them run for a while before the device goes.
    while (sent < 2000) std::this_thread::yield();

    if (GetParam() == Ending::SurpriseThenRemove) {
        EXPECT_EQ(host::SendPnp(fdo, IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
        long before = sent;
        while (sent < before + 200) std::this_thread::yield();
    }
    EXPECT_EQ(harness_.Remove(fdo), STATUS_SUCCESS);
    removed = true;
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(sent.load(), completed.load());
    EXPECT_EQ(unexpected, 0);
    EXPECT_EQ(host::SymbolicLinks(), std::vector<std::u16string>{});
    EXPECT_FALSE(camera->Configured());
}

INSTANTIATE_TEST_SUITE_P(Endings, RemovalStress,
                         ::testing::Values(Ending::SurpriseThenRemove, Ending::RemoveOnly),
                         [](const auto& info) {
                             return info.param == Ending::RemoveOnly ? "RemoveOnly"
                                                                     : "SurpriseThenRemove";
                         });

}  // namespace
