// SPDX-License-Identifier: GPL-3.0-or-later
// Worker throughput: a video run with exposure 0 into a receiver that copies every frame, as
// the main window does. Reports frames per second ("fps") per frame size. The simulated
// readout is made instant, so the figure is the worker's and the frame production's, not the
// modelled pixel clock's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/GrabWorker.h"
#include "libvyr/VyrSim.h"
#include "libvyr/libvyr.h"

namespace {

// Runs the real GrabWorker in video mode against a simulated camera sized by the benchmark
// argument. A receiver copies each delivered frame and stops the run after a fixed count. Each
// iteration resets and refills the shared GrabParams block, resets the receiver, and calls
// GrabWorker on this thread. On the kFramesPerRun-th frame the receiver sets block.abort. Frames
// are summed over the iterations and reported as a rate over real time.
constexpr int kFramesPerRun = 20;

class CopyingReceiver : public IGrabStatusReceiver {
  public:
    // Holds the same GrabParams block the worker reads, so it can copy from its buffer and set its
    // abort flag.
    explicit CopyingReceiver(GrabParams& block) : block_(block) {}
    void PostGrabStatusText(std::string text) override { benchmark::DoNotOptimize(text); }
    void PostGrabStatus(int, std::intptr_t) override {}
    std::intptr_t SendGrabStatus(int code, std::intptr_t) override {
        if (code != GRAB_STATUS_FRAME) return 0;
        // Exactly copy_.size() pixels are copied, the count fixed by Start; for a 4096 side that
        // is 16777216 samples.
        copy_.assign(block_.buffer, block_.buffer + copy_.size());
        benchmark::ClobberMemory();
        // frames_ starts from zero in each run because Start resets it.
        if (++frames_ == kFramesPerRun) block_.abort = 1;
        return 0;
    }
    void Start(std::size_t pixels) {
        copy_.assign(pixels, 0);
        frames_ = 0;
    }
    int Frames() const { return frames_; }

  private:
    GrabParams& block_;
    std::vector<std::uint16_t> copy_;
    int frames_ = 0;
};

void BM_VideoRun(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const std::string config =
        "cameras = vyrcam0\nvyrcam0.model = KX-4096\nvyrcam0.size = " + std::to_string(side) + "x" +
        std::to_string(side) + "\nvyrcam0.row_us = 0\ngps = absent\n";
    CameraHandle camera = VYR_NO_HANDLE;
    if (VYRSimConfigure(config.c_str()) != 0 ||
        VYRConnectDevice(&camera, "vyrcam0", VYR_DEVICE_CAMERA) != 0) {
        state.SkipWithError("simulated camera not available");
        return;
    }
    if (VYRCheckVideoSupport(camera) != 0) {
        VYRDisconnectDevice(camera);
        state.SkipWithError("simulated camera offers no video");
        return;
    }
    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(side) * side);
    GrabParams block;
    CopyingReceiver receiver(block);
    std::int64_t frames = 0;
    for (auto _ : state) {
        // The previous run's receiver left abort at 1, so the block is reset before it is filled
        // in again.
        block.Reset();
        block.owner = &receiver;
        block.camera = camera;
        block.buffer = pixels.data();
        block.width = block.height = side;
        block.binX = block.binY = 1;
        block.exposureMs = 0;
        block.flushes = 2;
        block.frameType = FRAME_VIDEO;
        receiver.Start(pixels.size());
        // Called directly, so the timed iteration spans the whole run until the abort.
        GrabWorker(&block);
        frames += receiver.Frames();
    }
    // kIsRate divides by the elapsed time, which is wall time because of UseRealTime; for example,
    // 20 frames over 0.5 s reads as 40 fps.
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    VYRDisconnectDevice(camera);
    VYRSimConfigure(nullptr);
}

// Each Arg value becomes state.range(0), the side of the square frame.
BENCHMARK(BM_VideoRun)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
