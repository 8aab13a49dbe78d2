// SPDX-License-Identifier: GPL-3.0-or-later
// Parts of a bottom-up 24-bit display bitmap copied and reduced into the painter's 32-bit form.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/BitmapRows.h"
#include "image/DisplayBitmap.h"

namespace {

// A bitmap whose picture pixel (x, y), y counted from the top, is blue x, green y, red x + y;
// stored bottom row first with padded rows, as the display builds it.
DisplayBitmap Gradient(int width, int height) {
    DisplayBitmap bitmap;
    bitmap.cachedWidth = width;
    bitmap.cachedHeight = height;
    bitmap.bits = AllocatePixelBuffer<uint8_t>(bitmap.Stride() * height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.bits.get() + static_cast<size_t>(height - 1 - y) * bitmap.Stride();
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<uint8_t>(x);
            row[3 * x + 1] = static_cast<uint8_t>(y);
            row[3 * x + 2] = static_cast<uint8_t>(x + y);
        }
    }
    return bitmap;
}

// A grey bitmap from rows written top row first.
DisplayBitmap Grey(const std::vector<std::vector<uint8_t>>& rows) {
    DisplayBitmap bitmap;
    bitmap.cachedHeight = static_cast<int>(rows.size());
    bitmap.cachedWidth = static_cast<int>(rows[0].size());
    bitmap.bits = AllocatePixelBuffer<uint8_t>(bitmap.Stride() * rows.size());
    for (int y = 0; y < bitmap.cachedHeight; ++y) {
        uint8_t* row =
            bitmap.bits.get() + static_cast<size_t>(bitmap.cachedHeight - 1 - y) * bitmap.Stride();
        for (int x = 0; x < bitmap.cachedWidth; ++x)
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = rows[y][x];
    }
    return bitmap;
}

struct CopyCase {
    int left, top, width, height;
};

class CopyBitmapRowsTest : public ::testing::TestWithParam<CopyCase> {};

// Widths below and above the four-pixel steps, and rectangles touching the last row and column,
// where a wide load would read past the row.
TEST_P(CopyBitmapRowsTest, TopRowFirstAsOpaqueRgb) {
    const CopyCase c = GetParam();
    const DisplayBitmap bitmap = Gradient(23, 9);
    const size_t stride = static_cast<size_t>(c.width) + 3;
    std::vector<uint32_t> out(stride * c.height, 0x12345678u);
    CopyBitmapRows(bitmap, c.left, c.top, c.width, c.height, out.data(), stride);
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const uint32_t px = c.left + x, py = c.top + y;
            EXPECT_EQ(out[y * stride + x], 0xFF000000u | (px + py) << 16 | py << 8 | px)
                << "at " << x << "," << y;
        }
        // The gap between destination rows is left alone.
        EXPECT_EQ(out[y * stride + c.width], 0x12345678u);
    }
}

INSTANTIATE_TEST_SUITE_P(Rectangles, CopyBitmapRowsTest,
                         ::testing::Values(CopyCase{0, 0, 23, 9}, CopyCase{0, 8, 23, 1},
                                           CopyCase{22, 0, 1, 9}, CopyCase{5, 3, 3, 2},
                                           CopyCase{17, 4, 6, 5}, CopyCase{1, 1, 16, 7}));

TEST(ReduceBitmapTest, BlocksAverageOrTakeTheBrightestAndPartialBlocksTakeWhatThereIs) {
    // 5 x 3 pixels in blocks of 2: the last column and the last row are partial blocks.
    const DisplayBitmap bitmap = Grey({
        {10, 20, 30, 40, 200},
        {30, 40, 50, 61, 100},
        {7, 9, 255, 0, 1},
    });
    const auto grey = [](uint32_t level) { return 0xFF000000u | level * 0x010101u; };
    std::vector<uint32_t> out(3 * 2);
    ReduceBitmap(bitmap, 2, BlockReduction::Average, out.data(), 3);
    // Rounded means: (10+20+30+40)/4, (30+40+50+61)/4 = 45.25, (200+100)/2, (7+9)/2,
    // (255+0)/2 = 127.5, 1.
    EXPECT_EQ(out,
              (std::vector<uint32_t>{grey(25), grey(45), grey(150), grey(8), grey(128), grey(1)}));
    ReduceBitmap(bitmap, 2, BlockReduction::Maximum, out.data(), 3);
    EXPECT_EQ(out,
              (std::vector<uint32_t>{grey(40), grey(61), grey(200), grey(9), grey(255), grey(1)}));
}

TEST(ReduceBitmapTest, SmallStepsAverageAndLargeStepsKeepFaintStars) {
    EXPECT_EQ(ReductionForStep(2), BlockReduction::Average);
    EXPECT_EQ(ReductionForStep(4), BlockReduction::Average);
    EXPECT_EQ(ReductionForStep(8), BlockReduction::Maximum);
}

}  // namespace
