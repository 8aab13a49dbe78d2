/*
 * Converts rows of a bottom-up, 3-bytes-per-pixel display bitmap into 0xFFRRGGBB words for
 * painting, either a clipped rectangle copied row by row or the whole picture thinned by a whole
 * step. The CPU is checked once: on x86-64 with SSSE3 a vector row converter is used, otherwise
 * the scalar one. TopRow maps a top-down row number to its memory row, and both exported functions
 * go through it and Pixel32.
 */
#include "view/BitmapRows.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "image/DisplayBitmap.h"

namespace {

// Byte 2 of each source triple lands in bits 16..23, byte 1 in 8..15 and byte 0 in 0..7, with
// alpha forced to 0xFF.
inline uint32_t Pixel32(const uint8_t* bgr) {
    return 0xFF000000u | uint32_t{bgr[2]} << 16 | uint32_t{bgr[1]} << 8 | uint32_t{bgr[0]};
}

const uint8_t* TopRow(const DisplayBitmap& bitmap, int row) {
    // Memory row 0 is the bottom row of the picture.
    const size_t memoryRow = static_cast<size_t>(bitmap.cachedHeight - 1 - row);
    return bitmap.bits.get() + memoryRow * bitmap.Stride();
}

void ScalarRow(const uint8_t* src, int width, uint32_t* out) {
    for (int x = 0; x < width; ++x) out[x] = Pixel32(src + 3 * x);
}

#if defined(__x86_64__)
// Four pixels per step: 12 bytes of BGR spread to four 32-bit words with the alpha byte set.
// Each load takes 16 bytes, so the loop stops while 16 bytes of this row's pixels remain.
__attribute__((target("ssse3"))) void Ssse3Row(const uint8_t* src, int width, uint32_t* out) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    // The bound keeps each 16-byte load inside the row's 3 * width bytes. With width 8 (24 bytes)
    // only x = 0 passes, since 12 + 16 > 24, and the scalar tail does pixels 4..7; with width 5
    // the vector loop does nothing.
    for (; 3 * x + 16 <= 3 * width; x += 4) {
        const __m128i bgr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_or_si128(_mm_shuffle_epi8(bgr, spread), alpha));
    }
    // The remaining width - x pixels, from zero to a few, go through the scalar path.
    ScalarRow(src + 3 * x, width - x, out + x);
}
#endif

using RowFunction = void (*)(const uint8_t*, int, uint32_t*);

RowFunction ChosenRow() {
#if defined(__x86_64__)
    // The static is set on the first call only, so the CPU check runs once per process.
    static const RowFunction row = __builtin_cpu_supports("ssse3") ? Ssse3Row : ScalarRow;
    return row;
#else
    return ScalarRow;
#endif
}

}  // namespace

void CopyBitmapRows(const DisplayBitmap& bitmap, int left, int top, int width, int height,
                    uint32_t* dst, size_t dstStride) {
    const RowFunction row = ChosenRow();
    // Each destination row starts dstStride words after the last, and the source is shifted 3
    // bytes per skipped column.
    for (int y = 0; y < height; ++y)
        row(TopRow(bitmap, top + y) + static_cast<size_t>(left) * 3, width,
            dst + static_cast<size_t>(y) * dstStride);
}

void ReduceBitmap(const DisplayBitmap& bitmap, int step, uint32_t* dst, size_t dstStride) {
    // Rounded up: a width of 10 with step 4 gives 3 columns, reading source columns 0, 4 and 8.
    const int width = (bitmap.cachedWidth + step - 1) / step;
    const int height = (bitmap.cachedHeight + step - 1) / step;
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = TopRow(bitmap, y * step);
        uint32_t* out = dst + static_cast<size_t>(y) * dstStride;
        for (int x = 0; x < width; ++x) out[x] = Pixel32(src + static_cast<size_t>(x) * step * 3);
    }
}
