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

// The whole picture reduced by the whole factor step (2 .. 16): picture pixel (x * step,
// y * step) becomes pixel (x, y). dst holds width / step by height / step pixels, rounded up,
// so a last column or row that covers part of a window pixel is shown too.
void ReduceBitmap(const DisplayBitmap& bitmap, int step, uint32_t* dst, size_t dstStride);
