// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/RowExtremes.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Marks builds that compile the AVX2 kernel; whether it runs is still decided at run time.
#define LUMENTA_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace {

// Each value is compared against both extremes, so the vector kernels can also pass their per-lane
// results through here.
void FoldTail(const uint16_t* p, size_t from, size_t count, RowExtremes& e) {
    for (size_t i = from; i < count; ++i) {
        if (p[i] < e.minimum) e.minimum = p[i];
        if (p[i] > e.maximum) e.maximum = p[i];
    }
}

// Plain code that the compiler vectorises for whatever the build targets (SSE2 on any x86-64,
// NEON on arm64). Thirty-two running extremes keep four vector registers busy, where a single
// running minimum would wait on itself. The values are flipped to signed order because SSE2
// has a signed 16-bit minimum and maximum only.
RowExtremes Portable(const uint16_t* p, size_t count) {
    constexpr size_t kWidth = 32;
    RowExtremes e{0xFFFF, 0};
    size_t i = 0;
    if (count >= kWidth) {
        int16_t low[kWidth], high[kWidth];
        for (size_t j = 0; j < kWidth; ++j) {
            low[j] = INT16_MAX;
            high[j] = INT16_MIN;
        }
        for (; i + kWidth <= count; i += kWidth)
            for (size_t j = 0; j < kWidth; ++j) {
                // Flipping the top bit maps 0 ... 65535 onto -32768 ... 32767 in the same order: 0
                // becomes INT16_MIN, 65535 becomes INT16_MAX; the flip is undone when the lanes
                // are folded.
                const int16_t v = static_cast<int16_t>(p[i + j] ^ 0x8000);
                low[j] = v < low[j] ? v : low[j];
                high[j] = v > high[j] ? v : high[j];
            }
        for (size_t j = 0; j < kWidth; ++j) {
            const unsigned lowest = static_cast<uint16_t>(low[j]) ^ 0x8000u;
            const unsigned highest = static_cast<uint16_t>(high[j]) ^ 0x8000u;
            if (lowest < e.minimum) e.minimum = lowest;
            if (highest > e.maximum) e.maximum = highest;
        }
    }
    // The last count % 32 values, or the whole row when it is shorter than 32; an empty row keeps
    // 65535 and 0.
    FoldTail(p, i, count, e);
    return e;
}

#if defined(LUMENTA_X86_KERNELS)
__attribute__((target("avx2"))) RowExtremes Avx2(const uint16_t* p, size_t count) {
    RowExtremes e{0xFFFF, 0};
    size_t i = 0;
    if (count >= 16) {
        // All ones is the largest unsigned 16-bit value, where an unsigned minimum starts; AVX2
        // has unsigned 16-bit minimum and maximum, so no flip is needed here.
        __m256i low = _mm256_set1_epi16(-1);
        __m256i high = _mm256_setzero_si256();
        for (; i + 16 <= count; i += 16) {
            // Unaligned load, as a row starts at any column of the frame.
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
            low = _mm256_min_epu16(low, v);
            high = _mm256_max_epu16(high, v);
        }
        alignas(32) uint16_t lows[16];
        alignas(32) uint16_t highs[16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lows), low);
        _mm256_store_si256(reinterpret_cast<__m256i*>(highs), high);
        // Every lane holds a real pixel value of the row, so passing lows and highs through both
        // comparisons still gives the exact extremes.
        FoldTail(lows, 0, 16, e);
        FoldTail(highs, 0, 16, e);
    }
    FoldTail(p, i, count, e);
    return e;
}
#endif

}  // namespace

const char* RowExtremesKernelName(RowExtremesKernel kernel) {
    return kernel == RowExtremesKernel::Avx2 ? "AVX2" : "Portable";
}

bool RowExtremesKernelAvailable(RowExtremesKernel kernel) {
    switch (kernel) {
        case RowExtremesKernel::Portable:
            return true;
#if defined(LUMENTA_X86_KERNELS)
        case RowExtremesKernel::Avx2:
            return __builtin_cpu_supports("avx2");
#endif
        default:
            return false;
    }
}

RowExtremesKernel FastestRowExtremesKernel() {
    // Decided once, on first use, and reused by every later call.
    static const RowExtremesKernel fastest = RowExtremesKernelAvailable(RowExtremesKernel::Avx2)
                                                 ? RowExtremesKernel::Avx2
                                                 : RowExtremesKernel::Portable;
    return fastest;
}

RowExtremes FindRowExtremes(RowExtremesKernel kernel, const uint16_t* pixels, size_t count) {
#if defined(LUMENTA_X86_KERNELS)
    // Availability is checked again, so asking for AVX2 on a processor without it runs the
    // portable kernel instead of instructions the processor lacks.
    if (kernel == RowExtremesKernel::Avx2 && RowExtremesKernelAvailable(kernel))
        return Avx2(pixels, count);
#endif
    (void)kernel;
    return Portable(pixels, count);
}

RowExtremes CountRow(RowExtremesKernel kernel, const uint16_t* pixels, size_t count,
                     HistogramLanes& lanes) {
    uint32_t* h0 = lanes[0];
    uint32_t* h1 = lanes[1];
    uint32_t* h2 = lanes[2];
    uint32_t* h3 = lanes[3];
    size_t i = 0;
    // Four values per step, pixel i into lane i % 4, so consecutive equal values increment
    // different counters.
    for (; i + 4 <= count; i += 4) {
        ++h0[pixels[i]];
        ++h1[pixels[i + 1]];
        ++h2[pixels[i + 2]];
        ++h3[pixels[i + 3]];
    }
    // The last count % 4 values all go into lane 0, which is harmless because the lanes are only
    // ever used summed.
    for (; i < count; ++i) ++h0[pixels[i]];
    // The extremes in a second walk over the row, which is in the first-level cache by now.
    return FindRowExtremes(kernel, pixels, count);
}
