// Analyze over a camera-like 4096 x 4096 frame against the floor of a bare histogram pass.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/CameraFrame.h"
#include "image/ImagePlane.h"

namespace {

constexpr int kSize = kFrameSide;

// The practical floor: one 65536-bin histogram incremented once per pixel, nothing else.
void BM_BareHistogramPass(benchmark::State& state) {
    const CImagePlane& plane = CameraFrame();
    std::vector<uint32_t> histogram(65536);
    const uint16_t* pixels = plane.Pixels.get();
    const size_t count = plane.PixelCount();
    for (auto _ : state) {
        std::memset(histogram.data(), 0, histogram.size() * sizeof(uint32_t));
        for (size_t i = 0; i < count; ++i) ++histogram[pixels[i]];
        benchmark::DoNotOptimize(histogram.data());
        benchmark::ClobberMemory();
    }
    SetPixelRate(state);
}

void BM_AnalyzeWholeFrame(benchmark::State& state) {
    CImagePlane& plane = CameraFrame();
    for (auto _ : state) {
        benchmark::DoNotOptimize(plane.Analyze({0, 0, kSize, kSize}));
        benchmark::ClobberMemory();
    }
    SetPixelRate(state);
}

// The usual call after a grab or a file open: the frame without its one-pixel border.
void BM_AnalyzeDefaultArea(benchmark::State& state) {
    CImagePlane& plane = CameraFrame();
    for (auto _ : state) {
        benchmark::DoNotOptimize(plane.Analyze({}));
        benchmark::ClobberMemory();
    }
    SetPixelRate(state);
}

// Alternating, so that both see the same machine load.
BENCHMARK(BM_BareHistogramPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeWholeFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeDefaultArea)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
