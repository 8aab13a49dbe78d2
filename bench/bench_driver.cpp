// SPDX-License-Identifier: GPL-3.0-or-later
// The driver's speed through the whole host stack: a client's device-control request, the
// driver's request block, the simulated bus and device. Bulk reads of 65536 bytes are set
// against the simulated device's own copy rate (its pattern written into the same buffer);
// a small vendor request gives the per-request overhead, set against the device carrying
// out the same request block directly. Wall-clock time throughout: with a pending bus the
// work is shared with the bus thread.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "driver/Driver.h"
#include "driver/host/HostClient.h"
#include "driver/host/HostControl.h"
#include "driver/host/SimBus.h"

namespace {

constexpr ULONG kBulkLength = 65536;

// A camera whose bulk pattern can be produced without the bus around it.
class BenchCamera : public host::SimCamera {
  public:
    void Produce(PUCHAR data, ULONG length) { BulkIn(0x82, data, length); }
};

// A started camera opened as "vyrcam0".
struct Stack {
    std::unique_ptr<host::SimBus> Bus = std::make_unique<host::SimBus>();
    std::unique_ptr<host::LoadedDriver> Driver = std::make_unique<host::LoadedDriver>(DriverEntry);
    std::shared_ptr<BenchCamera> Camera = std::make_shared<BenchCamera>();
    PDEVICE_OBJECT Device = nullptr;
    host::DeviceHandle Handle;

    explicit Stack(host::Completion completion) {
        Bus->SetCompletion(completion);
        Driver->AddDevice(Bus->Plug(Camera), &Device);
        host::SendPnp(Device, IRP_MN_START_DEVICE);
        Handle.Open(u"vyrcam0");
    }
    ~Stack() {
        Handle.Close();
        host::SendPnp(Device, IRP_MN_REMOVE_DEVICE);
        Driver.reset();
        Bus.reset();
    }
};

// Keeps the host's allocation log and the device's request record from growing.
void Forget(Stack& stack) {
    host::PoolResetLog();
    stack.Camera->ClearRequests();
}

void BM_DeviceCopyRate(benchmark::State& state) {
    BenchCamera camera;
    std::vector<UCHAR> buffer(kBulkLength);
    for (auto _ : state) {
        camera.Produce(buffer.data(), kBulkLength);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBulkLength);
}
BENCHMARK(BM_DeviceCopyRate)->UseRealTime();

void BM_BulkReadThroughStack(benchmark::State& state) {
    Stack stack(static_cast<host::Completion>(state.range(0)));
    std::vector<UCHAR> buffer(kBulkLength);
    ULONG pipe = 1;
    ULONG returned = 0;
    for (auto _ : state) {
        if (stack.Handle.Control(IOCTL_VYRUSB_BULK_READ, &pipe, 4, buffer.data(), kBulkLength,
                                 &returned) != STATUS_SUCCESS ||
            returned != kBulkLength) {
            state.SkipWithError("bulk read failed");
            break;
        }
        Forget(stack);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBulkLength);
}
BENCHMARK(BM_BulkReadThroughStack)
    ->ArgName("pending")
    ->Arg(int(host::Completion::Immediate))
    ->Arg(int(host::Completion::Pending))
    ->UseRealTime();

void BM_VendorRequestThroughStack(benchmark::State& state) {
    Stack stack(host::Completion::Immediate);
    VYRUSB_VENDOR_REQUEST record{0x42, 0, 0, 0, 8, 1, 0};
    UCHAR output[16];
    ULONG returned = 0;
    for (auto _ : state) {
        if (stack.Handle.Control(IOCTL_VYRUSB_VENDOR_REQUEST, &record, sizeof record, output,
                                 sizeof output, &returned) != STATUS_SUCCESS ||
            returned != 8) {
            state.SkipWithError("vendor request failed");
            break;
        }
        Forget(stack);
    }
}
BENCHMARK(BM_VendorRequestThroughStack)->UseRealTime();

// The same vendor request block carried out by the device alone: what the stack adds is the
// difference.
void BM_VendorRequestOnDevice(benchmark::State& state) {
    BenchCamera camera;
    UCHAR data[8];
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST block{};
    for (auto _ : state) {
        block = {};
        block.Hdr.Length = sizeof block;
        block.Hdr.Function = URB_FUNCTION_VENDOR_DEVICE;
        block.TransferFlags = USBD_TRANSFER_DIRECTION_IN;
        block.TransferBufferLength = sizeof data;
        block.TransferBuffer = data;
        block.Request = 0x42;
        benchmark::DoNotOptimize(camera.Execute(reinterpret_cast<PURB>(&block)));
        camera.ClearRequests();
    }
}
BENCHMARK(BM_VendorRequestOnDevice)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
