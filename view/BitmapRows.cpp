#include "view/BitmapRows.h"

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

}  // namespace

void CopyBitmapRows(const DisplayBitmap& bitmap, int left, int top, int width, int height,
                    uint32_t* dst, size_t dstStride) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = TopRow(bitmap, top + y) + static_cast<size_t>(left) * 3;
        uint32_t* out = dst + static_cast<size_t>(y) * dstStride;
        for (int x = 0; x < width; ++x) out[x] = Pixel32(src + 3 * x);
    }
}

void ReduceBitmap(const DisplayBitmap& bitmap, int step, uint32_t* dst, size_t dstStride) {
    const int width = bitmap.cachedWidth / step;
    const int height = bitmap.cachedHeight / step;
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = TopRow(bitmap, y * step);
        uint32_t* out = dst + static_cast<size_t>(y) * dstStride;
        for (int x = 0; x < width; ++x) out[x] = Pixel32(src + static_cast<size_t>(x) * step * 3);
    }
}
