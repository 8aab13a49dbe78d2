#include "image/RowExtremes.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LUMENTA_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace {

void FoldTail(const uint16_t* p, size_t from, size_t count, RowExtremes& e) {
    for (size_t i = from; i < count; ++i) {
        if (p[i] < e.minimum) e.minimum = p[i];
        if (p[i] > e.maximum) e.maximum = p[i];
    }
}

// SSE2 is part of every x86-64 processor; elsewhere the plain loop.
RowExtremes Portable(const uint16_t* p, size_t count) {
    RowExtremes e{0xFFFF, 0};
    size_t i = 0;
#if defined(__SSE2__)
    if (count >= 8) {
        __m128i low = _mm_set1_epi16(-1);
        __m128i high = _mm_setzero_si128();
        for (; i + 8 <= count; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            // Unsigned 16-bit min and max from saturating subtraction (SSE2 has only signed).
            low = _mm_sub_epi16(low, _mm_subs_epu16(low, v));
            high = _mm_add_epi16(high, _mm_subs_epu16(v, high));
        }
        alignas(16) uint16_t lows[8];
        alignas(16) uint16_t highs[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
        _mm_store_si128(reinterpret_cast<__m128i*>(highs), high);
        FoldTail(lows, 0, 8, e);
        FoldTail(highs, 0, 8, e);
    }
#endif
    FoldTail(p, i, count, e);
    return e;
}

#if defined(LUMENTA_X86_KERNELS)
__attribute__((target("avx2"))) RowExtremes Avx2(const uint16_t* p, size_t count) {
    RowExtremes e{0xFFFF, 0};
    size_t i = 0;
    if (count >= 16) {
        __m256i low = _mm256_set1_epi16(-1);
        __m256i high = _mm256_setzero_si256();
        for (; i + 16 <= count; i += 16) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
            low = _mm256_min_epu16(low, v);
            high = _mm256_max_epu16(high, v);
        }
        alignas(32) uint16_t lows[16];
        alignas(32) uint16_t highs[16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lows), low);
        _mm256_store_si256(reinterpret_cast<__m256i*>(highs), high);
        FoldTail(lows, 0, 16, e);
        FoldTail(highs, 0, 16, e);
    }
    FoldTail(p, i, count, e);
    return e;
}
#endif

}  // namespace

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
    static const RowExtremesKernel fastest = RowExtremesKernelAvailable(RowExtremesKernel::Avx2)
                                                 ? RowExtremesKernel::Avx2
                                                 : RowExtremesKernel::Portable;
    return fastest;
}

RowExtremes FindRowExtremes(RowExtremesKernel kernel, const uint16_t* pixels, size_t count) {
#if defined(LUMENTA_X86_KERNELS)
    if (kernel == RowExtremesKernel::Avx2 && RowExtremesKernelAvailable(kernel))
        return Avx2(pixels, count);
#endif
    (void)kernel;
    return Portable(pixels, count);
}
