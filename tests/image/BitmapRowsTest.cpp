// SPDX-License-Identifier: GPL-3.0-or-later
// A display bitmap reduced for the zooms below 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/BitmapRows.h"
#include "image/DisplayBitmap.h"

namespace {

// A grey bitmap from rows written top row first.
DisplayBitmap Grey(const std::vector<std::vector<uint8_t>>& rows) {
    // Each pixel takes four bytes: three equal grey channels, then 255. Rows are placed by
    // Stride() rather than by 4 x width.
    DisplayBitmap bitmap;
    bitmap.cachedHeight = static_cast<int>(rows.size());
    bitmap.cachedWidth = static_cast<int>(rows[0].size());
    bitmap.bits = AllocatePixelBuffer<uint8_t>(bitmap.Stride() * rows.size());
    for (int y = 0; y < bitmap.cachedHeight; ++y) {
        uint8_t* row = bitmap.bits.get() + static_cast<size_t>(y) * bitmap.Stride();
        for (int x = 0; x < bitmap.cachedWidth; ++x) {
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = rows[y][x];
            row[4 * x + 3] = 255;
        }
    }
    return bitmap;
}

TEST(ReduceBitmapTest, BlocksAverageOrTakeTheBrightestAndPartialBlocksTakeWhatThereIs) {
    // 5 x 3 pixels in blocks of 2: the last column and the last row are partial blocks.
    const DisplayBitmap bitmap = Grey({
        {10, 20, 30, 40, 200},
        {30, 40, 50, 61, 100},
        {7, 9, 255, 0, 1},
    });
    // Opaque grey as one 32-bit value: 25 becomes 0xFF191919.
    const auto grey = [](uint32_t level) { return 0xFF000000u | level * 0x010101u; };
    // Blocks of 2 over 5 x 3 pixels give 3 x 2 results, counting the partial last column and row.
    std::vector<uint32_t> out(3 * 2);
    ReduceBitmap(bitmap, 2, BlockReduction::Average, out.data(), 3);
    // Rounded means: (10+20+30+40)/4, (30+40+50+61)/4 = 45.25, (200+100)/2, (7+9)/2,
    // (255+0)/2 = 127.5, 1.
    EXPECT_EQ(out,
              (std::vector<uint32_t>{grey(25), grey(45), grey(150), grey(8), grey(128), grey(1)}));
    // Maximum takes the brightest pixel in each block, so 61 and 255 come through unaveraged.
    ReduceBitmap(bitmap, 2, BlockReduction::Maximum, out.data(), 3);
    EXPECT_EQ(out,
              (std::vector<uint32_t>{grey(40), grey(61), grey(200), grey(9), grey(255), grey(1)}));
}

TEST(ReduceBitmapTest, SmallStepsAverageAndLargeStepsKeepFaintStars) {
    // Steps up to 4 average; from 8 the brightest pixel is kept.
    EXPECT_EQ(ReductionForStep(2), BlockReduction::Average);
    EXPECT_EQ(ReductionForStep(4), BlockReduction::Average);
    EXPECT_EQ(ReductionForStep(8), BlockReduction::Maximum);
}

}  // namespace
