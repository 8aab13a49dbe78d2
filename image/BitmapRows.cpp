// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/BitmapRows.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <vector>

#include "image/DisplayBitmap.h"

namespace {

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
    for (; 3 * x + 16 <= 3 * width; x += 4) {
        const __m128i bgr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_or_si128(_mm_shuffle_epi8(bgr, spread), alpha));
    }
    ScalarRow(src + 3 * x, width - x, out + x);
}
#endif

using RowFunction = void (*)(const uint8_t*, int, uint32_t*);

RowFunction ChosenRow() {
#if defined(__x86_64__)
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
    for (int y = 0; y < height; ++y)
        row(TopRow(bitmap, top + y) + static_cast<size_t>(left) * 3, width,
            dst + static_cast<size_t>(y) * dstStride);
}

// Measured on a 1024 x 1024 sky (noise 10) with a faint star (peak 150, sigma 1.2) in every
// 32 x 32 square, linear levels of one grey per count: the mean shows every star at 1/2 and
// 1/4, 88 % at 1/8 and none at 1/16; the maximum shows every star at every zoom.
BlockReduction ReductionForStep(int step) {
    return step <= 4 ? BlockReduction::Average : BlockReduction::Maximum;
}

void ReduceBitmap(const DisplayBitmap& bitmap, int step, BlockReduction how, uint32_t* dst,
                  size_t dstStride) {
    const int width = bitmap.cachedWidth;
    const int height = bitmap.cachedHeight;
    const int outWidth = (width + step - 1) / step;
    const int outHeight = (height + step - 1) / step;
    const bool maximum = how == BlockReduction::Maximum;
    // One sum (or maximum) per output column, gathered over the block's rows; the grey level is
    // any one of the three equal bytes.
    std::vector<uint32_t> blocks(static_cast<size_t>(outWidth));
    for (int oy = 0; oy < outHeight; ++oy) {
        std::fill(blocks.begin(), blocks.end(), 0u);
        const int rows = std::min(step, height - oy * step);
        for (int r = 0; r < rows; ++r) {
            const uint8_t* src = TopRow(bitmap, oy * step + r);
            for (int ox = 0; ox < outWidth; ++ox) {
                const uint8_t* block = src + static_cast<size_t>(ox) * step * 3;
                const int columns = std::min(step, width - ox * step);
                uint32_t value = blocks[static_cast<size_t>(ox)];
                if (maximum) {
                    for (int k = 0; k < columns; ++k)
                        value = std::max<uint32_t>(value, block[3 * k]);
                } else {
                    for (int k = 0; k < columns; ++k) value += block[3 * k];
                }
                blocks[static_cast<size_t>(ox)] = value;
            }
        }
        uint32_t* out = dst + static_cast<size_t>(oy) * dstStride;
        for (int ox = 0; ox < outWidth; ++ox) {
            uint32_t grey = blocks[static_cast<size_t>(ox)];
            if (!maximum) {
                const uint32_t count =
                    static_cast<uint32_t>(rows * std::min(step, width - ox * step));
                grey = (grey + count / 2) / count;
            }
            out[ox] = 0xFF000000u | grey * 0x010101u;
        }
    }
}
