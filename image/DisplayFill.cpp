// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/DisplayFill.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LUMENTA_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace {

// Four pixels at a time as one 8-byte and one 4-byte store (little-endian byte order), the rest
// singly. The 12 bytes are built in registers: assembling them in a small array and copying
// that out ran at half the speed of a plain byte loop.
void PortableRow(const uint16_t* pixels, size_t width, const uint8_t* lut, uint8_t* out) {
    size_t x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; x + 4 <= width; x += 4, out += 12) {
            const uint64_t a = lut[pixels[x]];
            const uint64_t b = lut[pixels[x + 1]];
            const uint64_t c = lut[pixels[x + 2]];
            const uint64_t d = lut[pixels[x + 3]];
            // a a a b b b c c | c d d d: the multiply spreads each grey over three bytes (the
            // third copy of c falls off the top).
            const uint64_t low = (a | b << 24 | c << 48) * 0x010101u;
            const uint32_t high = static_cast<uint32_t>(c | d * 0x010101u << 8);
            std::memcpy(out, &low, sizeof low);
            std::memcpy(out + 8, &high, sizeof high);
        }
    }
    for (; x < width; ++x, out += 3) out[0] = out[1] = out[2] = lut[pixels[x]];
}

// The levels as the vector kernels use them. With white at or below black every value below
// white is 0 and every other 255, which a zero scale and the "at or above white" test give.
struct Stretch {
    int32_t black;
    uint16_t white;
    double scale;
};

Stretch StretchFor(uint16_t black, uint16_t white) {
    if (white <= black) return {black, white, 0.0};
    return {black, white, 255.0 / (static_cast<double>(white) - static_cast<double>(black))};
}

#if defined(LUMENTA_X86_KERNELS)

// 16 grey bytes to 48 bytes of BGR triples.
__attribute__((target("avx2"))) inline void StoreTriples(__m128i grey, uint8_t* out) {
    const __m128i first = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i second = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i third =
        _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(grey, first));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_shuffle_epi8(grey, second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), _mm_shuffle_epi8(grey, third));
}

// (v - black) x scale truncated, as the table does: four doubles per step. Values below black
// give a non-positive product and saturate to 0; values at or above white are forced to 255.
__attribute__((target("avx2"))) void Avx2Row(const uint16_t* pixels, size_t width, const Stretch& s,
                                             const uint8_t* lut, uint8_t* out) {
    const __m256i black = _mm256_set1_epi32(s.black);
    const __m256i white = _mm256_set1_epi16(static_cast<short>(s.white));
    const __m256i full = _mm256_set1_epi16(255);
    const __m256d scale = _mm256_set1_pd(s.scale);
    size_t x = 0;
    for (; x + 16 <= width; x += 16, out += 48) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + x));
        const __m256i low =
            _mm256_sub_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(v)), black);
        const __m256i high =
            _mm256_sub_epi32(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1)), black);
        const __m128i g0 = _mm256_cvttpd_epi32(
            _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(low)), scale));
        const __m128i g1 = _mm256_cvttpd_epi32(
            _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(low, 1)), scale));
        const __m128i g2 = _mm256_cvttpd_epi32(
            _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(high)), scale));
        const __m128i g3 = _mm256_cvttpd_epi32(
            _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(high, 1)), scale));
        __m256i grey = _mm256_set_m128i(_mm_packus_epi32(g2, g3), _mm_packus_epi32(g0, g1));
        const __m256i atOrAboveWhite = _mm256_cmpeq_epi16(_mm256_max_epu16(v, white), v);
        grey =
            _mm256_or_si256(_mm256_min_epu16(grey, full), _mm256_and_si256(atOrAboveWhite, full));
        StoreTriples(
            _mm_packus_epi16(_mm256_castsi256_si128(grey), _mm256_extracti128_si256(grey, 1)), out);
    }
    PortableRow(pixels + x, width - x, lut, out);
}

// The same with eight doubles per step. (GCC 12 warns inside its own AVX-512 headers.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f,avx2"))) void Avx512Row(const uint16_t* pixels, size_t width,
                                                       const Stretch& s, const uint8_t* lut,
                                                       uint8_t* out) {
    const __m512i black = _mm512_set1_epi32(s.black);
    const __m512i white = _mm512_set1_epi32(s.white);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i full = _mm512_set1_epi32(255);
    const __m512d scale = _mm512_set1_pd(s.scale);
    size_t x = 0;
    for (; x + 16 <= width; x += 16, out += 48) {
        const __m512i v =
            _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + x)));
        const __m512i k = _mm512_sub_epi32(v, black);
        const __m256i g0 = _mm512_cvttpd_epi32(
            _mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(k)), scale));
        const __m256i g1 = _mm512_cvttpd_epi32(
            _mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(k, 1)), scale));
        __m512i grey = _mm512_inserti64x4(_mm512_castsi256_si512(g0), g1, 1);
        grey = _mm512_max_epi32(grey, zero);
        grey = _mm512_mask_mov_epi32(grey, _mm512_cmpge_epu32_mask(v, white), full);
        StoreTriples(_mm512_cvtusepi32_epi8(grey), out);
    }
    PortableRow(pixels + x, width - x, lut, out);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif

}  // namespace

const char* DisplayFillKernelName(DisplayFillKernel kernel) {
    switch (kernel) {
        case DisplayFillKernel::Avx2:
            return "AVX2";
        case DisplayFillKernel::Avx512:
            return "AVX-512";
        default:
            return "Portable";
    }
}

bool DisplayFillKernelAvailable(DisplayFillKernel kernel) {
    switch (kernel) {
        case DisplayFillKernel::Portable:
            return true;
#if defined(LUMENTA_X86_KERNELS)
        case DisplayFillKernel::Avx2:
            return __builtin_cpu_supports("avx2");
        case DisplayFillKernel::Avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2");
#endif
        default:
            return false;
    }
}

DisplayFillKernel FastestDisplayFillKernel() {
    static const DisplayFillKernel fastest = [] {
        if (DisplayFillKernelAvailable(DisplayFillKernel::Avx512)) return DisplayFillKernel::Avx512;
        if (DisplayFillKernelAvailable(DisplayFillKernel::Avx2)) return DisplayFillKernel::Avx2;
        return DisplayFillKernel::Portable;
    }();
    return fastest;
}

void FillDisplayRows(DisplayFillKernel kernel, const uint16_t* pixels, int32_t width,
                     int32_t height, uint16_t black, uint16_t white, const uint8_t* lut,
                     uint8_t* bits, size_t stride) {
    if (!DisplayFillKernelAvailable(kernel)) kernel = DisplayFillKernel::Portable;
    const Stretch stretch = StretchFor(black, white);
    const size_t columns = static_cast<size_t>(width);
    for (int32_t k = 0; k < height; ++k) {
        const uint16_t* source = pixels + static_cast<size_t>(height - 1 - k) * columns;
        uint8_t* row = bits + static_cast<size_t>(k) * stride;
        switch (kernel) {
#if defined(LUMENTA_X86_KERNELS)
            case DisplayFillKernel::Avx512:
                Avx512Row(source, columns, stretch, lut, row);
                break;
            case DisplayFillKernel::Avx2:
                Avx2Row(source, columns, stretch, lut, row);
                break;
#endif
            default:
                PortableRow(source, columns, lut, row);
                break;
        }
    }
}
