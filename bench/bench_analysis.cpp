// Analyze over a camera-like 4096 x 4096 frame against the floor of a bare histogram pass.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "image/ImagePlane.h"

namespace {

constexpr int kSize = 4096;

// Bias 1000, Gaussian read noise of 12, a slow gradient and a few thousand stars, some of them
// saturated. Fixed seed, so every run measures the same frame.
void FillCameraFrame(CImagePlane& plane) {
    plane.Width = kSize;
    plane.Height = kSize;
    plane.AllocatePixels();
    std::mt19937 random(4096);
    std::normal_distribution<double> noise(0, 12);
    std::vector<double> image(static_cast<size_t>(kSize) * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            image[static_cast<size_t>(y) * kSize + x] = 1000 + 0.01 * x + noise(random);
    std::uniform_real_distribution<double> position(0, kSize);
    std::exponential_distribution<double> brightness(1.0 / 3000);
    for (int star = 0; star < 3000; ++star) {
        const double cx = position(random), cy = position(random), peak = brightness(random);
        for (int dy = -6; dy <= 6; ++dy)
            for (int dx = -6; dx <= 6; ++dx) {
                const int x = static_cast<int>(cx) + dx, y = static_cast<int>(cy) + dy;
                if (x < 0 || y < 0 || x >= kSize || y >= kSize) continue;
                const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                image[static_cast<size_t>(y) * kSize + x] += peak * std::exp(-r2 / (2 * 1.8 * 1.8));
            }
    }
    for (size_t i = 0; i < image.size(); ++i)
        plane.Pixels[i] = static_cast<uint16_t>(std::clamp(std::lround(image[i]), 0L, 65535L));
}

const CImagePlane& Frame() {
    static std::unique_ptr<CImagePlane> plane = [] {
        auto p = std::make_unique<CImagePlane>();
        FillCameraFrame(*p);
        return p;
    }();
    return *plane;
}

void SetPixelRate(benchmark::State& state) {
    state.counters["ns_per_pixel"] = benchmark::Counter(
        static_cast<double>(kSize) * kSize * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The practical floor: one 65536-bin histogram incremented once per pixel, nothing else.
void BM_BareHistogramPass(benchmark::State& state) {
    const CImagePlane& plane = Frame();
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
    CImagePlane& plane = const_cast<CImagePlane&>(Frame());
    for (auto _ : state) {
        benchmark::DoNotOptimize(plane.Analyze({0, 0, kSize, kSize}));
        benchmark::ClobberMemory();
    }
    SetPixelRate(state);
}

// The usual call after a grab or a file open: the frame without its one-pixel border.
void BM_AnalyzeDefaultArea(benchmark::State& state) {
    CImagePlane& plane = const_cast<CImagePlane&>(Frame());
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
