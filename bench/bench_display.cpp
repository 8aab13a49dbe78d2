// BuildDisplayBitmap of a camera-like 4096 x 4096 frame against a memcpy of its 24-bit picture.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>

#include "image/DisplayBitmap.h"
#include "image/ImagePlane.h"

namespace {

constexpr int kSize = 4096;

const CImagePlane& Frame() {
    static std::unique_ptr<CImagePlane> plane = [] {
        auto p = std::make_unique<CImagePlane>();
        p->Width = kSize;
        p->Height = kSize;
        p->AllocatePixels();
        std::mt19937 random(4096);
        std::normal_distribution<double> noise(1000, 12);
        for (size_t i = 0; i < p->PixelCount(); ++i)
            p->Pixels[i] = static_cast<uint16_t>(noise(random));
        for (int star = 0; star < 3000; ++star) p->Pixels[random() % p->PixelCount()] = 65535;
        p->DisplayBlack = 970;
        p->DisplayWhite = 1060;
        return p;
    }();
    return *plane;
}

void SetPixelRate(benchmark::State& state) {
    state.counters["ns_per_pixel"] = benchmark::Counter(
        static_cast<double>(kSize) * kSize * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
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
