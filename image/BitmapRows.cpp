// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/BitmapRows.h"

#include <algorithm>
#include <vector>

#include "image/DisplayBitmap.h"
#include "image/DisplayFill.h"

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

namespace {

// One row of blocks from the block's rows gathered down each column (gathered: a pixel's 32
// bits or its greys summed, width of them): the brightest of each block's columns, or their
// mean over the block's rows x columns pixels.
void ReduceAcross(const uint32_t* gathered, int width, int step, int rows, bool maximum,
                  uint32_t* out) {
    const int outWidth = (width + step - 1) / step;
    for (int ox = 0; ox < outWidth; ++ox) {
        const uint32_t* block = gathered + static_cast<size_t>(ox) * step;
        const int blockColumns = std::min(step, width - ox * step);
        uint32_t grey = 0;
        if (maximum) {
            grey = *std::max_element(block, block + blockColumns) & 0xFFu;
        } else {
            for (int k = 0; k < blockColumns; ++k) grey += block[k];
            const auto count = static_cast<uint32_t>(rows * blockColumns);
            grey = (grey + count / 2) / count;
        }
        out[ox] = 0xFF000000u | grey * 0x010101u;
    }
}

// Gathers each block row's rows down the columns with gather(row, first, gathered), lets finish
// turn the gathered columns into greys or pixels, and reduces them across the blocks.
template <typename Gather, typename Finish>
void ReduceBlockRows(int width, int height, int step, bool maximum, uint32_t* dst, size_t dstStride,
                     int firstBlockRow, int blockRows, Gather gather, Finish finish) {
    std::vector<uint32_t> columns(static_cast<size_t>(width));
    uint32_t* const gathered = columns.data();
    const int outHeight = (height + step - 1) / step;
    const int endRow = blockRows < 0 ? outHeight : std::min(outHeight, firstBlockRow + blockRows);
    for (int oy = firstBlockRow; oy < endRow; ++oy) {
        const int rows = std::min(step, height - oy * step);
        for (int r = 0; r < rows; ++r) gather(oy * step + r, r == 0, gathered);
        finish(gathered);
        ReduceAcross(gathered, width, step, rows, maximum,
                     dst + static_cast<size_t>(oy) * dstStride);
    }
}

}  // namespace

void ReduceBitmap(const DisplayBitmap& bitmap, int step, BlockReduction how, uint32_t* dst,
                  size_t dstStride, int firstBlockRow, int blockRows) {
    const int width = bitmap.cachedWidth;
    const bool maximum = how == BlockReduction::Maximum;
    // The block's rows are first gathered down each picture column, a loop the compiler runs
    // many pixels at a time, and only then across each block's columns. A pixel's 32 bits grow
    // with its grey level (the three colour bytes are equal), so the largest pixel is the
    // brightest; sums take the grey byte alone.
    auto gather = [&](int row, bool first, uint32_t* gathered) {
        const auto* src = reinterpret_cast<const uint32_t*>(TopRow(bitmap, row));
        if (maximum && first) {
            std::copy_n(src, width, gathered);
        } else if (maximum) {
            for (int x = 0; x < width; ++x) gathered[x] = std::max(gathered[x], src[x]);
        } else if (first) {
            for (int x = 0; x < width; ++x) gathered[x] = src[x] & 0xFFu;
        } else {
            for (int x = 0; x < width; ++x) gathered[x] += src[x] & 0xFFu;
        }
    };
    ReduceBlockRows(width, bitmap.cachedHeight, step, maximum, dst, dstStride, firstBlockRow,
                    blockRows, gather, [](uint32_t*) {});
}

void ReducePixels(const uint16_t* pixels, int width, int height, uint16_t black, uint16_t white,
                  const uint8_t* lut, int step, BlockReduction how, uint32_t* dst, size_t dstStride,
                  int firstBlockRow, int blockRows) {
    const bool maximum = how == BlockReduction::Maximum;
    // The table never falls as the value grows, so a block's brightest grey is the grey of its
    // largest value: the maximum is gathered on the 16-bit values, and only one value a column
    // goes through the table. The mean needs every pixel's grey: a row at a time is drawn by the
    // fastest fill kernel into a row that stays in the cache, far faster than a table look-up a
    // pixel.
    std::vector<uint16_t> largest(maximum ? static_cast<size_t>(width) : 0);
    std::vector<uint32_t> greys(maximum ? 0 : static_cast<size_t>(width));
    const DisplayFillKernel kernel = FastestDisplayFillKernel();
    auto gather = [&](int row, bool first, uint32_t* __restrict gathered) {
        const uint16_t* __restrict src = pixels + static_cast<size_t>(row) * width;
        if (maximum) {
            uint16_t* __restrict big = largest.data();
            if (first)
                std::copy_n(src, width, big);
            else
                for (int x = 0; x < width; ++x) big[x] = std::max(big[x], src[x]);
            return;
        }
        const uint32_t* __restrict grey = greys.data();
        FillDisplayRows(kernel, src, width, 1, black, white, lut,
                        reinterpret_cast<uint8_t*>(greys.data()), static_cast<size_t>(width) * 4);
        if (first)
            for (int x = 0; x < width; ++x) gathered[x] = grey[x] & 0xFFu;
        else
            for (int x = 0; x < width; ++x) gathered[x] += grey[x] & 0xFFu;
    };
    auto finish = [&](uint32_t* gathered) {
        if (maximum)
            for (int x = 0; x < width; ++x) gathered[x] = lut[largest[x]];
    };
    ReduceBlockRows(width, height, step, maximum, dst, dstStride, firstBlockRow, blockRows, gather,
                    finish);
}
