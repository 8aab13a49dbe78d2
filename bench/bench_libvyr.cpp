// SPDX-License-Identifier: GPL-3.0-or-later
// Simulated frame production against a plain memcpy of the same frame: the simulation should
// never be what limits a video run. And how long a temperature read waits while the first frame
// of a full-size camera builds its scene.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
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

// One iteration: a fresh 4096 x 4096 camera (so its scene is built anew), a 0 ms exposure, and
// a worker that polls the status and reads the first row as the grab worker does, while this
// thread reads the temperature every millisecond as the user interface's timer would.
// "longest_read_ms" is the longest temperature read; "first_row_ms" the time from the start of
// the exposure to the first row.
void BM_TemperatureReadDuringFirstFrame(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const char* config = "cameras = vyrcam0\nvyrcam0.model = KX-4096\nvyrcam0.row_us = 0\n";
    double longestMs = 0, firstRowMs = 0;
    for (auto _ : state) {
        CameraHandle h = VYR_NO_HANDLE;
        if (VYRSimConfigure(config) != 0 ||
            VYRConnectDevice(&h, "vyrcam0", VYR_DEVICE_CAMERA) != 0 ||
            VYRSetExposureMs(h, 0) != 0) {
            state.SkipWithError("camera set-up failed");
            return;
        }
        const auto start = Clock::now();
        if (VYRStartExposure(h) != 0) {
            state.SkipWithError("exposure failed");
            return;
        }
        std::atomic<bool> done{false};
        std::thread worker([&] {
            unsigned int status = 0;
            while (VYRReadCameraState(h, &status) == 0 && !(status & VYR_STATE_DATA_READY))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::vector<unsigned short> row(4096);
            VYRReadImageRow(h, row.data(), 4096);
            firstRowMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            done = true;
        });
        while (!done) {
            double value;
            const auto before = Clock::now();
            VYRMeasureTemperature(h, VYR_TEMPERATURE_SENSOR, &value);
            longestMs =
                std::max(longestMs,
                         std::chrono::duration<double, std::milli>(Clock::now() - before).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        worker.join();
        VYRAbortExposure(h);
        VYRDisconnectDevice(h);
    }
    state.counters["longest_read_ms"] = longestMs;
    state.counters["first_row_ms"] = firstRowMs / double(state.iterations());
}

}  // namespace

BENCHMARK(BM_TemperatureReadDuringFirstFrame)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MemcpyFrame)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimulatedVideoFrame)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
