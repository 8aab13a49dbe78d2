// SPDX-License-Identifier: GPL-3.0-or-later
// The camera-like frame that the image benchmarks measure: bias 1000, Gaussian read noise of 12,
// a slow gradient and a few thousand stars, some of them saturated. Fixed seed, so every run and
// every benchmark program measures the same frame.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "image/ImagePlane.h"

constexpr int kFrameSide = 4096;

inline void FillCameraFrame(CImagePlane& plane) {
    plane.Width = kFrameSide;
    plane.Height = kFrameSide;
    plane.AllocatePixels();
    std::mt19937 random(4096);
    std::normal_distribution<double> noise(0, 12);
    std::vector<double> image(static_cast<size_t>(kFrameSide) * kFrameSide);
    for (int y = 0; y < kFrameSide; ++y)
        for (int x = 0; x < kFrameSide; ++x)
            image[static_cast<size_t>(y) * kFrameSide + x] = 1000 + 0.01 * x + noise(random);
    std::uniform_real_distribution<double> position(0, kFrameSide);
    std::exponential_distribution<double> brightness(1.0 / 3000);
    for (int star = 0; star < 3000; ++star) {
        const double cx = position(random), cy = position(random), peak = brightness(random);
        for (int dy = -6; dy <= 6; ++dy)
            for (int dx = -6; dx <= 6; ++dx) {
                const int x = static_cast<int>(cx) + dx, y = static_cast<int>(cy) + dy;
                if (x < 0 || y < 0 || x >= kFrameSide || y >= kFrameSide) continue;
                const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                image[static_cast<size_t>(y) * kFrameSide + x] +=
                    peak * std::exp(-r2 / (2 * 1.8 * 1.8));
            }
    }
    for (size_t i = 0; i < image.size(); ++i)
        plane.Pixels[i] = static_cast<uint16_t>(std::clamp(std::lround(image[i]), 0L, 65535L));
}

// One frame per benchmark program, made on first use. Benchmarks that analyse or set levels
// on it may write its results; the pixels are never changed.
inline CImagePlane& CameraFrame() {
    static std::unique_ptr<CImagePlane> plane = [] {
        auto p = std::make_unique<CImagePlane>();
        FillCameraFrame(*p);
        return p;
    }();
    return *plane;
}

// Reports the time per pixel of the frame as the counter "ns_per_pixel".
inline void SetPixelRate(benchmark::State& state) {
    state.counters["ns_per_pixel"] = benchmark::Counter(
        static_cast<double>(kFrameSide) * kFrameSide * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
