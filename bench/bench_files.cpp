// SPDX-License-Identifier: GPL-3.0-or-later
// Image file speed on a camera-like 4096 x 4096 frame, each writer and reader against a plain
// fwrite of the same 32 MiB to the same folder; the PNG writer also against libpng's own zlib at
// the same level (time, and the file size as "MiB").
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/OperatorHooks.h"
#include "bench/CameraFrame.h"
#include "files/FitsFile.h"
#include "files/ImgFile.h"
#include "files/PngFile.h"
#include "image/ImagePlane.h"

namespace {

// Times writing and reading one shared camera frame in several file formats, every file going into
// one folder chosen once per process. Write benchmarks repeat the whole write inside the timed
// loop. Read benchmarks write their file once before timing, so only the reads are measured. After
// each loop, SetSize records the resulting file's size and counts every iteration as the raw
// 16-bit frame, so compressed and plain formats are compared against the same input bytes. The
// registrations pick either a minimum run time or a fixed iteration count.
constexpr int32_t Side = kFrameSide;

// Files go to the build folder's disk (or LUMENTA_BENCH_DIR), never to a memory file system.
std::string Folder() {
    // The lambda runs on the first call only. Later calls return the cached string, so changing
    // the environment variable after the first benchmark has no effect.
    static const std::string folder = [] {
        const char* chosen = std::getenv("LUMENTA_BENCH_DIR");
        std::filesystem::path path =
            chosen ? chosen : std::filesystem::current_path() / "bench-files";
        // create_directories does nothing when the folder already exists; this overload throws
        // std::filesystem::filesystem_error when creation fails.
        std::filesystem::create_directories(path);
        return path.string();
    }();
    return folder;
}

std::string FileIn(const char* name) {
    return Folder() + "/" + name;
}

void SetSize(benchmark::State& state, const std::string& path) {
    // The size is read after the loop, so it is the last iteration's file; for example, 33554432
    // bytes gives 33554432 / 1048576 = 32.0.
    state.counters["MiB"] = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
    // Bytes are counted as Side * Side * 2 per iteration (4096 * 4096 * 2 = 33554432 for a 4096
    // side), whatever size the file ends up with. The int64 iteration count makes the whole
    // product 64-bit.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Side * Side * 2);
}

void BM_ReferenceFwrite(benchmark::State& state) {
    const CImagePlane& plane = CameraFrame();
    const std::string path = FileIn("reference.bin");
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        // The samples go out exactly as they lie in memory, two bytes each, with no header.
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
    // A failed preparatory write marks the run as failed through the benchmark state before any
    // read is timed.
    if (WriteFitsFile(path, CameraFrame()) != 0) state.SkipWithError("write failed");
    for (auto _ : state) {
        // Declared inside the loop, so each read fills a newly constructed plane.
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
        // ReadImgFile takes an open FILE*, so opening and closing the file are timed along with
        // the read.
        std::FILE* file = std::fopen(path.c_str(), "rb");
        CImagePlane plane;
        if (!ReadImgFile(file, plane)) state.SkipWithError("read failed");
        std::fclose(file);
    }
    SetSize(state, path);
}

// The reference for the PNG writer: libpng with zlib at the same level 9, rows handed over one by
// one, default (adaptive) filtering.
bool WritePngThroughZlib(const std::string& path, const CImagePlane& plane) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // setjmp returns nonzero when libpng jumps back after an error; both that path and a failed
    // info allocation destroy the structs, close the file and return false.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, static_cast<png_uint_32>(plane.Width),
                 static_cast<png_uint_32>(plane.Height), 16, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // PNG stores 16-bit samples big-endian. png_set_swap makes libpng swap each sample's two bytes
    // on the way out.
    png_set_swap(png);
    for (int32_t row = 0; row < plane.Height; ++row) {
        // Row r starts r * Width pixels into the plane, computed in size_t, and png_write_row
        // reads Width two-byte samples from it.
        png_write_row(png, reinterpret_cast<png_const_bytep>(
                               plane.Pixels.get() + static_cast<size_t>(row) * plane.Width));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // The result of fclose is returned, so a failing final flush also reports failure.
    return std::fclose(file) == 0;
}

void BM_PngWriteZlib(benchmark::State& state) {
    const CImagePlane& plane = CameraFrame();
    const std::string path = FileIn("frame-zlib.png");
    for (auto _ : state) {
        if (!WritePngThroughZlib(path, plane)) state.SkipWithError("write failed");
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

// MinTime(2.0) keeps repeating until at least two seconds have accumulated. The gzip and PNG cases
// below use fixed counts of one to three iterations instead.
BENCHMARK(BM_ReferenceFwrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_FitsWrite, plain, "frame.fit")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_FitsWrite, gzip, "frame.fit.gz")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_FitsRead, plain, "read.fit")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_FitsRead, gzip, "read.fit.gz")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImgWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ImgRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PngWriteZlib)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PngWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Expands to a main that parses the benchmark flags and runs every benchmark registered above.
BENCHMARK_MAIN();
