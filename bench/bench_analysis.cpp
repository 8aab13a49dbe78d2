// SPDX-License-Identifier: GPL-3.0-or-later
// Analyze over a camera-like 4096 x 4096 frame, and the pass over its pixels (histogram and row
// extremes) with each kernel this processor runs, against a plain -O2 histogram loop.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/CameraFrame.h"
#include "bench/PlainLoops.h"
#include "image/ImagePlane.h"
#include "image/RowExtremes.h"

namespace {

constexpr int kSize = kFrameSide;

// The reference and practical floor: one 65536-bin histogram incremented once per pixel.
void BM_BareHistogramPass(benchmark::State& state) {
    const CImagePlane& plane = CameraFrame();
    std::vector<uint32_t> histogram(65536);
    for (auto _ : state) {
        PlainHistogram(plane.Pixels.get(), plane.PixelCount(), histogram.data());
        benchmark::DoNotOptimize(histogram.data());
        benchmark::ClobberMemory();
    }
    SetPixelRate(state);
}

// The pass of Analyze over the whole frame: every row counted and its extremes found, then the
// lanes added up over the occupied values and cleared, as Analyze leaves them.
void BM_AnalysisPass(benchmark::State& state, RowExtremesKernel kernel) {
    const CImagePlane& plane = CameraFrame();
    struct Lanes {
        HistogramLanes lanes{};
    };
    auto owner = std::make_unique<Lanes>();
    HistogramLanes& lanes = owner->lanes;
    std::vector<uint64_t> counts(65536);
    for (auto _ : state) {
        unsigned minimum = 0xFFFF, maximum = 0;
        for (int y = 0; y < kSize; ++y) {
            const RowExtremes e =
                CountRow(kernel, plane.Pixels.get() + static_cast<size_t>(y) * kSize, kSize, lanes);
            if (e.minimum < minimum) minimum = e.minimum;
            if (e.maximum > maximum) maximum = e.maximum;
        }
        for (unsigned j = minimum; j <= maximum; ++j) {
            counts[j] = uint64_t{lanes[0][j]} + lanes[1][j] + lanes[2][j] + lanes[3][j];
            lanes[0][j] = lanes[1][j] = lanes[2][j] = lanes[3][j] = 0;
        }
        benchmark::DoNotOptimize(counts.data());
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

}  // namespace

int main(int argc, char** argv) {
    // The reference between the kernels, so that a drift in machine load shows as a drift in it.
    for (RowExtremesKernel kernel : {RowExtremesKernel::Portable, RowExtremesKernel::Avx2}) {
        if (kernel == RowExtremesKernel::Avx2)
            benchmark::RegisterBenchmark("BM_BareHistogramPass", BM_BareHistogramPass)
                ->Unit(benchmark::kMillisecond);
        if (!RowExtremesKernelAvailable(kernel)) continue;
        const std::string name = std::string("BM_AnalysisPass/") + RowExtremesKernelName(kernel);
        benchmark::RegisterBenchmark(name.c_str(), BM_AnalysisPass, kernel)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_AnalyzeWholeFrame", BM_AnalyzeWholeFrame)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_AnalyzeDefaultArea", BM_AnalyzeDefaultArea)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
