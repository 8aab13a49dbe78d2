// SPDX-License-Identifier: GPL-3.0-or-later
// Copies of parts of a display bitmap in the 32-bit form the painter draws fastest. The bitmap
// stores its rows bottom-up in 24-bit BGR; only the part a paint needs is ever converted.
#pragma once

#include <cstddef>
#include <cstdint>

struct DisplayBitmap;

// Rows top .. top + height - 1 (counted from the top of the picture) and columns left ..
// left + width - 1 into dst, top row first, as 0xFFRRGGBB. The rectangle must lie inside the
// bitmap. dstStride is in pixels.
void CopyBitmapRows(const DisplayBitmap& bitmap, int left, int top, int width, int height,
                    uint32_t* dst, size_t dstStride);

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
// up; the blocks of a last partial column or row take the pixels there are.
void ReduceBitmap(const DisplayBitmap& bitmap, int step, BlockReduction how, uint32_t* dst,
                  size_t dstStride);
