// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/BitmapRows.h"

#include <algorithm>
#include <vector>

#include "image/DisplayBitmap.h"

namespace {

const uint8_t* TopRow(const DisplayBitmap& bitmap, int row) {
    return bitmap.bits.get() + static_cast<size_t>(row) * bitmap.Stride();
}

}  // namespace

// Measured on a 1024 x 1024 sky (noise 10) with a faint star (peak 150, sigma 1.2) in every
// 32 x 32 square, linear levels of one grey per count: the mean shows every star at 1/2 and
// 1/4, 88 % at 1/8 and none at 1/16; the maximum shows every star at every zoom.
BlockReduction ReductionForStep(int step) {
    return step <= 4 ? BlockReduction::Average : BlockReduction::Maximum;
}

void ReduceBitmap(const DisplayBitmap& bitmap, int step, BlockReduction how, uint32_t* dst,
                  size_t dstStride, int firstBlockRow, int blockRows) {
    const int width = bitmap.cachedWidth;
    const int height = bitmap.cachedHeight;
    const int outWidth = (width + step - 1) / step;
    const int outHeight = (height + step - 1) / step;
    const bool maximum = how == BlockReduction::Maximum;
    // One sum (or maximum) per output column, gathered over the block's rows; the grey level is
    // any one of the three equal colour bytes.
    std::vector<uint32_t> blocks(static_cast<size_t>(outWidth));
    const int endRow = blockRows < 0 ? outHeight : std::min(outHeight, firstBlockRow + blockRows);
    for (int oy = firstBlockRow; oy < endRow; ++oy) {
        std::fill(blocks.begin(), blocks.end(), 0u);
        const int rows = std::min(step, height - oy * step);
        for (int r = 0; r < rows; ++r) {
            const uint8_t* src = TopRow(bitmap, oy * step + r);
            for (int ox = 0; ox < outWidth; ++ox) {
                const uint8_t* block = src + static_cast<size_t>(ox) * step * 4;
                const int columns = std::min(step, width - ox * step);
                uint32_t value = blocks[static_cast<size_t>(ox)];
                if (maximum) {
                    for (int k = 0; k < columns; ++k)
                        value = std::max<uint32_t>(value, block[4 * k]);
                } else {
                    for (int k = 0; k < columns; ++k) value += block[4 * k];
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
