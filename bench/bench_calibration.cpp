// SPDX-License-Identifier: GPL-3.0-or-later
// Calibration at frame rate and the making of masters. The applied calibration (bias, a dark
// scaled from another exposure and a flat), alone and as the worker's whole step for a frame
// matched in a library, is timed against Analyze on the same 16 MP frame, alternately within
// one loop so that a change in machine load hits both alike. Combining 20
// frames of 16 MP read from FITS files reports its time, the processor time of all its threads
// (getrusage) and the growth of the resident memory peak over the combine (VmHWM after
// clear_refs reset it, less VmRSS before).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/CameraFrame.h"
#include "calibration/ApplyCalibration.h"
#include "calibration/FrameCalibration.h"
#include "calibration/MasterCombine.h"
#include "calibration/MasterFile.h"
#include "files/FitsFile.h"

namespace {

constexpr int kSide = kFrameSide;
constexpr int kFrames = 20;

Master SyntheticMaster(MasterKind kind, double exposure, float level, float spread) {
    Master m;
    m.info.kind = kind;
    m.info.exposure = exposure;
    m.info.width = m.info.height = kSide;
    m.info.camera = "KX-4096";
    std::mt19937 random(static_cast<unsigned>(kind) + 7);
    std::uniform_real_distribution<float> value(level - spread, level + spread);
    m.pixels.resize(static_cast<size_t>(kSide) * kSide);
    for (float& p : m.pixels) p = value(random);
    return m;
}

const CalibrationPlan& Plan() {
    static const CalibrationPlan plan = [] {
        const Master bias = SyntheticMaster(MasterKind::Bias, 0, 1000, 3);
        const Master dark = SyntheticMaster(MasterKind::Dark, 60, 1010, 6);
        const Master flat = SyntheticMaster(MasterKind::Flat, 2, 1.0f, 0.3f);
        CalibrationPlan p;
        std::string error;
        const FrameInfo frame{"KX-4096", 1, 1, 0, 0, kSide, kSide, 30, 0};
        if (!p.Prepare(&bias, &dark, 0.5, &flat, frame, error)) std::abort();
        return p;
    }();
    return plan;
}

// Processor time of this thread: on a shared machine it counts what the two loops cost, not
// the time other processes took the core away.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

// Both in one loop, each timed on its own: the counters are their processor times per frame and
// the calibration's over Analyze's. The frame is restored before each calibration, untimed.
template <typename Calibrate>
void TimeAgainstAnalyze(benchmark::State& state, Calibrate calibrate) {
    CImagePlane& plane = CameraFrame();
    std::vector<uint16_t> frame(plane.PixelCount());
    double apply = 0, analyze = 0;
    for (auto _ : state) {
        std::memcpy(frame.data(), plane.Pixels.get(), frame.size() * sizeof(uint16_t));
        const double t0 = ThreadCpuSeconds();
        calibrate(frame.data(), frame.size());
        benchmark::ClobberMemory();
        const double t1 = ThreadCpuSeconds();
        benchmark::DoNotOptimize(plane.Analyze({}));
        benchmark::ClobberMemory();
        analyze += ThreadCpuSeconds() - t1;
        apply += t1 - t0;
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["apply_ms"] = 1e3 * apply / frames;
    state.counters["analyze_ms"] = 1e3 * analyze / frames;
    state.counters["apply_over_analyze"] = apply / analyze;
}

void BM_ApplyOverAnalyze(benchmark::State& state) {
    const CalibrationPlan& plan = Plan();
    TimeAgainstAnalyze(state, [&](uint16_t* pixels, size_t n) { plan.Apply(pixels, n); });
}

// The worker's whole step for a frame: matching in the library's index, checking that the
// masters' files are unchanged, applying. The masters are read once, before the loop.
void BM_CalibrateFrameOverAnalyze(benchmark::State& state) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lumenta-masters-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    {
        CalibrationLibrary library(folder.string());
        Master masters[] = {SyntheticMaster(MasterKind::Bias, 0, 1000, 3),
                            SyntheticMaster(MasterKind::Dark, 60, 1010, 6),
                            SyntheticMaster(MasterKind::Flat, 2, 1.0f, 0.3f)};
        std::string error;
        for (Master& m : masters)
            if (!library.Store(m, error)) std::abort();
    }
    FrameCalibrator calibrator;
    calibrator.Configure({folder.string(), 1.0});
    const FrameInfo info{"KX-4096", 1, 1, 0, 0, kSide, kSide, 30, 0};
    AppliedCalibration applied;
    std::string note;
    std::vector<uint16_t> first(static_cast<size_t>(kSide) * kSide, 1000);
    if (!calibrator.Calibrate(info, first.data(), applied, note)) std::abort();
    TimeAgainstAnalyze(state, [&](uint16_t* pixels, size_t) {
        calibrator.Calibrate(info, pixels, applied, note);
    });
    if (calibrator.Loads() != 1) std::abort();
    std::filesystem::remove_all(folder);
}

// Processor time of all threads of the process, since the combine shares its bands out.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

long StatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return -1;
}

// 20 dark-like frames on disk, written once per run.
bool gFramesWritten = false;

const std::vector<std::string>& FrameFiles() {
    static const std::vector<std::string> files = [] {
        gFramesWritten = true;
        const std::string folder =
            (std::filesystem::temp_directory_path() / ("lumenta-bench-" + std::to_string(getpid())))
                .string();
        std::filesystem::create_directories(folder);
        std::vector<std::string> paths;
        CImagePlane plane;
        plane.Width = plane.Height = kSide;
        plane.AllocatePixels();
        std::mt19937 random(20);
        for (int f = 0; f < kFrames; ++f) {
            for (size_t i = 0; i < plane.PixelCount(); ++i)
                plane.Pixels[i] = static_cast<uint16_t>(1000 + (i % 97) / 8 + (random() & 31));
            paths.push_back(folder + "/dark" + std::to_string(f) + ".fit");
            if (WriteFitsFile(paths.back(), plane) != 0) std::abort();
        }
        return paths;
    }();
    return files;
}

void RemoveFrameFiles() {
    if (!gFramesWritten) return;
    std::filesystem::remove_all(std::filesystem::path(FrameFiles().front()).parent_path());
}

void BM_CombineMaster(benchmark::State& state, CombineMethod method) {
    const std::vector<std::string>& files = FrameFiles();
    long peakKiB = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double cpuBefore = ProcessCpuSeconds();
        std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak at the current size
        const long before = StatusKiB("VmRSS:");
        CombineRequest request;
        request.method = method;
        Master master;
        std::string error;
        if (!MakeMasterFromFiles(files, MasterKind::Dark, 0, request, master, error)) std::abort();
        benchmark::DoNotOptimize(master.pixels.data());
        peakKiB = std::max(peakKiB, StatusKiB("VmHWM:") - before);
        cpu += ProcessCpuSeconds() - cpuBefore;
    }
    state.counters["peak_MiB"] = peakKiB / 1024.0;
    state.counters["all_threads_cpu_s"] = cpu / static_cast<double>(state.iterations());
    state.counters["frames_MiB"] = kFrames * double(kSide) * kSide * 2 / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_ApplyOverAnalyze", BM_ApplyOverAnalyze)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_CalibrateFrameOverAnalyze", BM_CalibrateFrameOverAnalyze)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_CombineMaster/clipped_mean", BM_CombineMaster,
                                 CombineMethod::ClippedMean)
        ->Unit(benchmark::kSecond)
        ->Iterations(2);
    benchmark::RegisterBenchmark("BM_CombineMaster/median", BM_CombineMaster, CombineMethod::Median)
        ->Unit(benchmark::kSecond)
        ->Iterations(2);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RemoveFrameFiles();
    return 0;
}
