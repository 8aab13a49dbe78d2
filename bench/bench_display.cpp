// BuildDisplayBitmap of a camera-like 4096 x 4096 frame against a memcpy of its 24-bit picture.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "bench/CameraFrame.h"
#include "image/DisplayBitmap.h"
#include "image/ImagePlane.h"

namespace {

constexpr int kSize = kFrameSide;

// Levels as the analysis would choose them for this frame, so the table has a real ramp.
const CImagePlane& Frame() {
    CImagePlane& plane = CameraFrame();
    plane.DisplayBlack = 970;
    plane.DisplayWhite = 1060;
    return plane;
}

void BM_MemcpyOfThePicture(benchmark::State& state) {
    const size_t bytes = DisplayBitmap::StrideFor(kSize) * kSize;
    auto from = std::make_unique<uint8_t[]>(bytes);
    auto to = std::make_unique<uint8_t[]>(bytes);
    std::memset(from.get(), 7, bytes);
    for (auto _ : state) {
        std::memcpy(to.get(), from.get(), bytes);
        benchmark::DoNotOptimize(to.get());
        benchmark::ClobberMemory();
    }
    SetPixelRate(state);
}

void BM_BuildDisplayBitmap(benchmark::State& state) {
    const CImagePlane& plane = Frame();
    DisplayBitmap bitmap;
    BuildDisplayBitmap(bitmap, &plane);  // the buffer is reused from here on, as for a stream
    for (auto _ : state) {
        benchmark::DoNotOptimize(BuildDisplayBitmap(bitmap, &plane));
        benchmark::ClobberMemory();
    }
    SetPixelRate(state);
}

BENCHMARK(BM_MemcpyOfThePicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildDisplayBitmap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
