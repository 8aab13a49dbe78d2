// SPDX-License-Identifier: GPL-3.0-or-later
// The reductions of a display bitmap that the view draws at zooms below 1, in the painter's
// 32-bit form (the bitmap's own).
#pragma once

#include <cstddef>
#include <cstdint>

struct DisplayBitmap;

// How a block of picture pixels becomes one window pixel below zoom 1.
enum class BlockReduction {
    Average,  // the block's mean grey: smooth sky, true brightness of extended objects
    Maximum,  // the block's brightest grey: a star narrower than the block stays visible
};

// The reduction the view uses for a block of step x step pixels: the mean while a star's core
// fills much of the block, the maximum beyond, where the mean would thin a faint star into the
// sky (see ReductionForStep in the source for the measurements).
BlockReduction ReductionForStep(int step);

// The whole picture reduced by the whole factor step (2 .. 16): block (x, y) of step x step
// picture pixels becomes pixel (x, y). dst holds width / step by height / step pixels, rounded
// up; the blocks of a last partial column or row take the pixels there are. Given a first block
// row and a count (negative: to the end), only those rows of dst are made.
void ReduceBitmap(const DisplayBitmap& bitmap, int step, BlockReduction how, uint32_t* dst,
                  size_t dstStride, int firstBlockRow = 0, int blockRows = -1);

// The same reduction made straight from 16-bit pixels (width x height, rows packed) at the levels
// black and white, whose grey table BuildDisplayLut made: the pixels ReduceBitmap makes from the
// picture that BuildDisplayBitmap draws, without drawing it.
void ReducePixels(const uint16_t* pixels, int width, int height, uint16_t black, uint16_t white,
                  const uint8_t* lut, int step, BlockReduction how, uint32_t* dst, size_t dstStride,
                  int firstBlockRow = 0, int blockRows = -1);
