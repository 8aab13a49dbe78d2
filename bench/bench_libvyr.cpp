// SPDX-License-Identifier: GPL-3.0-or-later
// Simulated frame production against a plain memcpy of the same frame: the simulation should
// never be what limits a video run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "libvyr/VyrSim.h"
#include "libvyr/libvyr.h"

namespace {

// "time_per_pixel" prints as seconds with an SI prefix (for example 285p = 0.285 ns).
void SetPixelCounters(benchmark::State& state, int64_t pixels) {
    state.counters["time_per_pixel"] =
        benchmark::Counter(double(pixels), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
    state.SetBytesProcessed(state.iterations() * pixels * 2);
}

// Video frames through the public API, with instant readout and exposure 0 so that only the
// frame production is timed.
void BM_SimulatedVideoFrame(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    std::string config =
        "cameras = vyrcam0\nvyrcam0.model = KX-4096\nvyrcam0.row_us = 0\nvyrcam0.size = " +
        std::to_string(side) + "x" + std::to_string(side) + "\n";
    CameraHandle h = VYR_NO_HANDLE;
    if (VYRSimConfigure(config.c_str()) != 0 ||
        VYRConnectDevice(&h, "vyrcam0", VYR_DEVICE_CAMERA) != 0 || VYRSetExposureMs(h, 0) != 0 ||
        VYRStartVideo(h) != 0) {
        state.SkipWithError("camera set-up failed");
        return;
    }
    std::vector<unsigned short> frame(size_t(side) * side);
    const int bytes = static_cast<int>(frame.size() * 2);
    VYRReadVideoFrame(h, frame.data(), bytes);  // builds the cached scene once
    for (auto _ : state) {
        if (VYRReadVideoFrame(h, frame.data(), bytes) != 0) {
            state.SkipWithError("frame read failed");
            break;
        }
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    SetPixelCounters(state, int64_t(side) * side);
    VYRAbortExposure(h);
    VYRDisconnectDevice(h);
}

void BM_MemcpyFrame(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    std::vector<unsigned short> from(size_t(side) * side, 1000), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * 2);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    SetPixelCounters(state, int64_t(side) * side);
}

}  // namespace

BENCHMARK(BM_MemcpyFrame)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimulatedVideoFrame)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
