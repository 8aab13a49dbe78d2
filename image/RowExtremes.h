// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis pass over one row: its values counted into a histogram and its smallest and
// largest value, the part that vector instructions speed up. Tests run every kernel the machine
// has.
#pragma once

#include <cstddef>
#include <cstdint>

struct RowExtremes {
    unsigned minimum;  // 65535 for an empty run
    unsigned maximum;  // 0 for an empty run
};

enum class RowExtremesKernel { Portable, Avx2 };

// "Portable", "AVX2", for test and benchmark names.
const char* RowExtremesKernelName(RowExtremesKernel kernel);
bool RowExtremesKernelAvailable(RowExtremesKernel kernel);
// The widest kernel that this processor runs.
RowExtremesKernel FastestRowExtremesKernel();

RowExtremes FindRowExtremes(RowExtremesKernel kernel, const uint16_t* pixels, size_t count);

// The histogram is counted in four interleaved lanes (pixel i into lane i % 4), so that runs of
// equal values, usual for a bias level with little noise, do not wait on their own previous
// increment. The caller adds the lanes up before any bin could reach 2^32.
constexpr int kHistogramLanes = 4;
using HistogramLanes = uint32_t[kHistogramLanes][65536];

// One row of the pass: counts the values into the lanes and returns their extremes.
RowExtremes CountRow(RowExtremesKernel kernel, const uint16_t* pixels, size_t count,
                     HistogramLanes& lanes);
