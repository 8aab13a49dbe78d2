// SPDX-License-Identifier: GPL-3.0-or-later
// Star measurement of a camera-like frame, side by side with Analyze on the same frame (the
// measurement should cost at most twice as much), and of a 1024 x 1024 part of it (at least
// 100 frames a second).
#include <benchmark/benchmark.h>

#include "bench/CameraFrame.h"
#include "focus/StarMeasure.h"
#include "image/ImagePlane.h"

namespace {

void BM_AnalyzeDefaultArea(benchmark::State& state) {
    CImagePlane& plane = CameraFrame();
    for (auto _ : state) {
        benchmark::DoNotOptimize(plane.Analyze({}));
        benchmark::ClobberMemory();
    }
    SetPixelRate(state);
}

void BM_MeasureStarsWholeFrame(benchmark::State& state) {
    const CImagePlane& plane = CameraFrame();
    StarMeasurement result;
    for (auto _ : state) {
        benchmark::DoNotOptimize(MeasureStars(plane, {}, {}, result));
        benchmark::ClobberMemory();
    }
    state.counters["stars"] = result.StarCount;
    state.counters["median_hfr"] = result.MedianHfr;
    SetPixelRate(state);
}

// A 1024 x 1024 frame: the centre of the camera frame, read through a view with its stride.
void BM_MeasureStars1024(benchmark::State& state) {
    const CImagePlane& plane = CameraFrame();
    constexpr int kSide = 1024, kLeft = (kFrameSide - kSide) / 2;
    const PixelView view{plane.Pixels.get() + static_cast<size_t>(kLeft) * kFrameSide + kLeft,
                         kSide, kSide, static_cast<size_t>(kFrameSide)};
    StarMeasurement result;
    for (auto _ : state) {
        benchmark::DoNotOptimize(MeasureStars(view, {}, {}, result));
        benchmark::ClobberMemory();
    }
    state.counters["stars"] = result.StarCount;
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Alternating, so that both see the same machine load.
BENCHMARK(BM_AnalyzeDefaultArea)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeasureStarsWholeFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeDefaultArea)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeasureStarsWholeFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeasureStars1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
