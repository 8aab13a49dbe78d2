// SPDX-License-Identifier: GPL-3.0-or-later
// BuildDisplayBitmap of a camera-like 4096 x 4096 frame against a memcpy of its 24-bit picture,
// and each display fill kernel this processor runs against a plain loop over the table.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "bench/CameraFrame.h"
#include "bench/PlainLoops.h"
#include "image/DisplayBitmap.h"
#include "image/DisplayFill.h"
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

// The frame's table and a picture buffer for the fill benchmarks.
struct FillTarget {
    uint8_t lut[65536];
    size_t stride = DisplayBitmap::StrideFor(kSize);
    PixelBuffer<uint8_t> bits = AllocatePixelBuffer<uint8_t>(stride * kSize);
    FillTarget() { BuildDisplayLut(Frame().DisplayBlack, Frame().DisplayWhite, lut); }
};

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

// The reference of the kernels: the table looked up pixel by pixel at -O2.
void BM_PlainTableFill(benchmark::State& state) {
    const CImagePlane& plane = Frame();
    auto target = std::make_unique<FillTarget>();
    for (auto _ : state) {
        PlainDisplayFill(plane.Pixels.get(), kSize, kSize, target->lut, target->bits.get(),
                         target->stride);
        benchmark::DoNotOptimize(target->bits.get());
        benchmark::ClobberMemory();
    }
    SetPixelRate(state);
}

void BM_DisplayFill(benchmark::State& state, DisplayFillKernel kernel) {
    const CImagePlane& plane = Frame();
    auto target = std::make_unique<FillTarget>();
    for (auto _ : state) {
        FillDisplayRows(kernel, plane.Pixels.get(), kSize, kSize, plane.DisplayBlack,
                        plane.DisplayWhite, target->lut, target->bits.get(), target->stride);
        benchmark::DoNotOptimize(target->bits.get());
        benchmark::ClobberMemory();
    }
    SetPixelRate(state);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_MemcpyOfThePicture", BM_MemcpyOfThePicture)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_BuildDisplayBitmap", BM_BuildDisplayBitmap)
        ->Unit(benchmark::kMillisecond);
    // The reference between the kernels, so that a drift in machine load shows as a drift in it.
    for (DisplayFillKernel kernel :
         {DisplayFillKernel::Portable, DisplayFillKernel::Avx2, DisplayFillKernel::Avx512}) {
        if (kernel == DisplayFillKernel::Avx2)
            benchmark::RegisterBenchmark("BM_PlainTableFill", BM_PlainTableFill)
                ->Unit(benchmark::kMillisecond);
        if (!DisplayFillKernelAvailable(kernel)) continue;
        const std::string name = std::string("BM_DisplayFill/") + DisplayFillKernelName(kernel);
        benchmark::RegisterBenchmark(name.c_str(), BM_DisplayFill, kernel)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
