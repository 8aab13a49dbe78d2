// SPDX-License-Identifier: GPL-3.0-or-later
// Image file speed on a camera-like 4096 x 4096 frame, each writer and reader against a plain
// fwrite of the same 32 MiB to the same folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/CameraFrame.h"
#include "files/FitsFile.h"
#include "files/ImgFile.h"
#include "files/PngFile.h"
#include "image/ImagePlane.h"
#include "base/OperatorHooks.h"

namespace {

constexpr int32_t Side = kFrameSide;

// Files go to the build folder's disk (or LUMENTA_BENCH_DIR), never to a memory file system.
std::string Folder() {
    static const std::string folder = [] {
        const char* chosen = std::getenv("LUMENTA_BENCH_DIR");
        std::filesystem::path path =
            chosen ? chosen : std::filesystem::current_path() / "bench-files";
        std::filesystem::create_directories(path);
        return path.string();
    }();
    return folder;
}

std::string FileIn(const char* name) {
    return Folder() + "/" + name;
}

void SetSize(benchmark::State& state, const std::string& path) {
    state.counters["MiB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Side * Side * 2);
}

void BM_ReferenceFwrite(benchmark::State& state) {
    const CImagePlane& plane = CameraFrame();
    const std::string path = FileIn("reference.bin");
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(plane.Pixels.get(), 2, plane.PixelCount(), file);
        std::fclose(file);
    }
    SetSize(state, path);
}

void BM_FitsWrite(benchmark::State& state, const char* name) {
    const CImagePlane& plane = CameraFrame();
    const std::string path = FileIn(name);
    for (auto _ : state) {
        if (WriteFitsFile(path, plane) != 0) state.SkipWithError("write failed");
    }
    SetSize(state, path);
}

void BM_FitsRead(benchmark::State& state, const char* name) {
    const std::string path = FileIn(name);
    if (WriteFitsFile(path, CameraFrame()) != 0) state.SkipWithError("write failed");
    for (auto _ : state) {
        CImagePlane plane;
        if (!ReadFitsFile(path, plane, FitsOpenFailure::Report)) state.SkipWithError("read failed");
    }
    SetSize(state, path);
}

void BM_ImgWrite(benchmark::State& state) {
    const std::string path = FileIn("frame.img");
    for (auto _ : state) {
        if (!WriteImgFile(path, CameraFrame())) state.SkipWithError("write failed");
    }
    SetSize(state, path);
}

void BM_ImgRead(benchmark::State& state) {
    const std::string path = FileIn("frame.img");
    if (!WriteImgFile(path, CameraFrame())) state.SkipWithError("write failed");
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        CImagePlane plane;
        if (!ReadImgFile(file, plane)) state.SkipWithError("read failed");
        std::fclose(file);
    }
    SetSize(state, path);
}

void BM_PngWrite(benchmark::State& state) {
    const CImagePlane& plane = CameraFrame();
    const std::string path = FileIn("frame.png");
    for (auto _ : state) {
        if (!WritePngFile(path, plane.Width, plane.Height, plane.Pixels.get())) {
            state.SkipWithError("write failed");
        }
    }
    SetSize(state, path);
}

BENCHMARK(BM_ReferenceFwrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_FitsWrite, plain, "frame.fit")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_FitsWrite, gzip, "frame.fit.gz")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_FitsRead, plain, "read.fit")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_FitsRead, gzip, "read.fit.gz")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImgWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ImgRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PngWrite)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
