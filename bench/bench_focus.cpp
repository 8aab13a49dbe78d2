// SPDX-License-Identifier: GPL-3.0-or-later
// Star measurement of a camera-like frame, side by side with Analyze on the same frame (the
// measurement should cost at most twice as much), and of a 1024 x 1024 part of it (at least
// 100 frames a second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "bench/CameraFrame.h"
#include "focus/StarMeasure.h"
#include "image/ImagePlane.h"

namespace {

// A hash over everything the measurement reports, so that a change meant to be faster only
// can be seen to leave every star's figures as they were. 53 bits, which a counter keeps.
double ResultChecksum(const StarMeasurement& result) {
    uint64_t hash = 1469598103934665603ull;
    auto add = [&](const void* data, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    };
    for (const MeasuredStar& s : result.Stars)
        for (const double v : {s.X, s.Y, s.Flux, s.Hfr, s.Fwhm}) add(&v, sizeof v);
    add(&result.StarCount, sizeof result.StarCount);
    add(&result.Rejected, sizeof result.Rejected);
    add(&result.BrightestPeak, sizeof result.BrightestPeak);
    add(&result.ClippedPixels, sizeof result.ClippedPixels);
    return static_cast<double>(hash >> 11);
}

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
    state.counters["median_fwhm"] = result.MedianFwhm;
    state.counters["checksum"] = ResultChecksum(result);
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
    state.counters["checksum"] = ResultChecksum(result);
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
