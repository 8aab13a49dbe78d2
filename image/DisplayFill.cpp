// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/DisplayFill.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// LUMENTA_X86_KERNELS is set only for x86-64 builds with GCC or Clang. Without it, only the
// portable kernel is compiled, and the availability test reports false for both vector kernels.
#define LUMENTA_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace {

// A grey level as the painter's 32-bit pixel: B, G, R and an opaque fourth byte.
inline uint32_t GreyPixel(uint8_t grey) {
    // Multiplying by 0x010101 copies the grey byte into the three low bytes. For example, grey
    // 0x80 gives 0xFF808080, which memcpy stores on a little-endian machine as the bytes 80 80 80
    // FF, that is B, G, R and 255.
    return 0xFF000000u | grey * 0x010101u;
}

// The table path, one lookup per value, with memcpy so an unaligned row pointer is never
// dereferenced as a uint32_t. The vector kernels also call it for the tail of each row, where
// fewer than 16 values are left.
void PortableRow(const uint16_t* pixels, size_t width, const uint8_t* lut, uint8_t* out) {
    for (size_t x = 0; x < width; ++x, out += 4) {
        const uint32_t pixel = GreyPixel(lut[pixels[x]]);
        std::memcpy(out, &pixel, sizeof pixel);
    }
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
    // Take black 1000 and white 2000: the scale is 0.255. Value 1500 gives 500 x 0.255 = 127.5,
    // truncated to 127. Value 1999 gives 254.745, truncated to 254, so only values at or above
    // white reach 255.
    return {black, white, 255.0 / (static_cast<double>(white) - static_cast<double>(black))};
}

#if defined(LUMENTA_X86_KERNELS)

// 16 grey bytes to 64 bytes of 32-bit grey pixels.
__attribute__((target("avx2"))) inline void StoreGreyPixels(__m128i grey, uint8_t* out) {
    // The fourth byte of every pixel is zeroed by the shuffle and then set to 255 by the OR with
    // this constant.
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (int part = 0; part < 4; ++part) {
        const char g = static_cast<char>(4 * part);
        // For group p, this control picks grey bytes 4p to 4p+3 and repeats each one three times.
        // The -1 entries have the high bit set, so the shuffle writes zero into the fourth byte.
        const __m128i spread = _mm_setr_epi8(g, g, g, -1, g + 1, g + 1, g + 1, -1, g + 2, g + 2,
                                             g + 2, -1, g + 3, g + 3, g + 3, -1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * part),
                         _mm_or_si128(_mm_shuffle_epi8(grey, spread), opaque));
    }
}

// (v - black) x scale truncated, as the table does: four doubles per step. Values below black
// give a non-positive product and saturate to 0; values at or above white are forced to 255.
__attribute__((target("avx2"))) void Avx2Row(const uint16_t* pixels, size_t width, const Stretch& s,
                                             const uint8_t* lut, uint8_t* out) {
    // Black is widened to 32 bits because a value below black must give a negative difference.
    // White stays 16-bit for the unsigned compare below.
    const __m256i black = _mm256_set1_epi32(s.black);
    const __m256i white = _mm256_set1_epi16(static_cast<short>(s.white));
    const __m256i full = _mm256_set1_epi16(255);
    const __m256d scale = _mm256_set1_pd(s.scale);
    size_t x = 0;
    for (; x + 16 <= width; x += 16, out += 64) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + x));
        const __m256i low =
            _mm256_sub_epi32(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(v)), black);
        const __m256i high =
            _mm256_sub_epi32(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1)), black);
        // The products are truncated toward zero, so values just below black give 0 or a negative
        // number. _mm_packus_epi32 later saturates the negatives to 0.
        const __m128i g0 = _mm256_cvttpd_epi32(
            _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(low)), scale));
        const __m128i g1 = _mm256_cvttpd_epi32(
            _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(low, 1)), scale));
        const __m128i g2 = _mm256_cvttpd_epi32(
            _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(high)), scale));
        const __m128i g3 = _mm256_cvttpd_epi32(
            _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(high, 1)), scale));
        // _mm256_set_m128i takes the high half first. Values 0 to 7 therefore sit in the low half
        // and 8 to 15 in the high half, which keeps the pixel order.
        __m256i grey = _mm256_set_m128i(_mm_packus_epi32(g2, g3), _mm_packus_epi32(g0, g1));
        // AVX2 has no unsigned 16-bit compare. max(v, white) equals v exactly when v is at or
        // above white, unsigned.
        const __m256i atOrAboveWhite = _mm256_cmpeq_epi16(_mm256_max_epu16(v, white), v);
        grey =
            _mm256_or_si256(_mm256_min_epu16(grey, full), _mm256_and_si256(atOrAboveWhite, full));
        StoreGreyPixels(
            _mm_packus_epi16(_mm256_castsi256_si128(grey), _mm256_extracti128_si256(grey, 1)), out);
    }
    PortableRow(pixels + x, width - x, lut, out);
}

// The same with eight doubles per step. (GCC 12 warns inside its own AVX-512 headers.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Avx512Row is also built for AVX2 because it calls StoreGreyPixels, which is compiled for AVX2.
__attribute__((target("avx512f,avx2"))) void Avx512Row(const uint16_t* pixels, size_t width,
                                                       const Stretch& s, const uint8_t* lut,
                                                       uint8_t* out) {
    const __m512i black = _mm512_set1_epi32(s.black);
    const __m512i white = _mm512_set1_epi32(s.white);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i full = _mm512_set1_epi32(255);
    const __m512d scale = _mm512_set1_pd(s.scale);
    size_t x = 0;
    for (; x + 16 <= width; x += 16, out += 64) {
        const __m512i v =
            _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + x)));
        const __m512i k = _mm512_sub_epi32(v, black);
        const __m256i g0 = _mm512_cvttpd_epi32(
            _mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(k)), scale));
        const __m256i g1 = _mm512_cvttpd_epi32(
            _mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(k, 1)), scale));
        __m512i grey = _mm512_inserti64x4(_mm512_castsi256_si512(g0), g1, 1);
        // Negative products, from values below black, are clamped to 0 here. After this step every
        // lane is non-negative, and the unsigned narrowing below saturates anything above 255.
        grey = _mm512_max_epi32(grey, zero);
        grey = _mm512_mask_mov_epi32(grey, _mm512_cmpge_epu32_mask(v, white), full);
        StoreGreyPixels(_mm512_cvtusepi32_epi8(grey), out);
    }
    PortableRow(pixels + x, width - x, lut, out);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif

}  // namespace

// The default case covers Portable and any value outside the enum.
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
            // __builtin_cpu_supports checks the processor the program is running on, not the one
            // it was built for.
            return __builtin_cpu_supports("avx2");
        case DisplayFillKernel::Avx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2");
#endif
        default:
            return false;
    }
}

DisplayFillKernel FastestDisplayFillKernel() {
    // The static local is initialised once, and C++ makes that initialisation thread-safe. Later
    // calls return the stored choice without probing the processor again.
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
    // An unavailable kernel falls back to the portable one, so unsupported instructions never
    // execute.
    if (!DisplayFillKernelAvailable(kernel)) kernel = DisplayFillKernel::Portable;
    const Stretch stretch = StretchFor(black, white);
    const size_t columns = static_cast<size_t>(width);
    for (int32_t k = 0; k < height; ++k) {
        // Source rows are packed width values apart, while destination rows are stride bytes
        // apart. Bytes past 4 x width in each destination row are left untouched.
        const uint16_t* source = pixels + static_cast<size_t>(k) * columns;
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
