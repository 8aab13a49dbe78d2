// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/DisplayBitmap.h"

#include "image/BitmapRows.h"
#include "image/DisplayFill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/SettingsStore.h"
#include "common/OperatorRecorder.h"
#include "common/ScopedSettings.h"
#include "image/ImagePlane.h"

namespace {

// Each case builds a full 65536-entry table and checks chosen entries; the linear cases fit
// truncation of (value - black) × 255 / (white - black), so for 0..65535 value 257 gives exactly 1
// and 65534 gives 254, while black 0 and white 0 make every value 255.
TEST(DisplayLutTest, StretchesLinearlyBetweenTheLevels) {
    struct Case {
        uint16_t black, white;
        std::vector<std::pair<int, int>> entries;  // value, grey level
    };
    // When white is not above black (500..500, 300..200) the table becomes a threshold at white:
    // 200 gives 255 there, although it lies below black 300.
    const Case cases[] = {
        {100, 355, {{0, 0}, {99, 0}, {100, 0}, {101, 1}, {354, 254}, {355, 255}, {65535, 255}}},
        {0, 0, {{0, 255}, {1, 255}, {65535, 255}}},  // both 0, as after Reset
        {500, 500, {{0, 0}, {499, 0}, {500, 255}, {501, 255}}},
        {300, 200, {{0, 0}, {199, 0}, {200, 255}, {299, 255}, {300, 255}}},  // inverted
        {0, 65535, {{0, 0}, {257, 1}, {65534, 254}, {65535, 255}}},
        {65535, 65535, {{65534, 0}, {65535, 255}}},
    };
    for (const Case& c : cases) {
        // One byte per 16-bit value, so any uint16_t indexes it directly.
        uint8_t lut[65536];
        BuildDisplayLut(c.black, c.white, lut);
        for (auto [value, grey] : c.entries)
            EXPECT_EQ(lut[value], grey) << c.black << ".." << c.white << " at " << value;
    }
}

// Spans of 1, 256 and 257 sit right at the rounding edge: with 1000..1256, value 1255 truncates
// 255 × 255 / 256 down to 254, so 255 is reached only at white.
TEST(DisplayLutTest, NeverDecreasesAndStaysBelowWhiteUnderTheWhiteLevel) {
    for (auto [black, white] : {std::pair<uint16_t, uint16_t>{0, 65535},
                                {1000, 1001},
                                {1000, 1256},
                                {1000, 1257},
                                {12, 40000}}) {
        uint8_t lut[65536];
        BuildDisplayLut(black, white, lut);
        // ASSERT stops at the first drop, so one broken table does not flood the log.
        for (int v = 1; v < 65536; ++v) ASSERT_LE(lut[v - 1], lut[v]) << v;
        EXPECT_EQ(lut[black], 0);
        EXPECT_LE(lut[white - 1], 254);
        EXPECT_EQ(lut[white], 255);
    }
}

class DisplayFillTest : public ::testing::TestWithParam<DisplayFillKernel> {};

// Each kernel gives the bytes of the table, for every value, for levels that stretch, threshold
// or sit at the ends, and for row lengths around the vector widths.
TEST_P(DisplayFillTest, MatchesTheTable) {
    const DisplayFillKernel kernel = GetParam();
    if (!DisplayFillKernelAvailable(kernel))
        GTEST_SKIP() << "this processor does not run the " << DisplayFillKernelName(kernel)
                     << " kernel";
    // Mixes linear stretches, thresholds (0..0, 500..500, 300..200, 65535..65535) and spans of one
    // value at either end of the range.
    const std::pair<uint16_t, uint16_t> levels[] = {
        {100, 355},     {970, 1060}, {0, 65535},     {0, 0},   {500, 500},    {300, 200},
        {65535, 65535}, {0, 1},      {65534, 65535}, {1, 106}, {12345, 54321}};
    const int widths[] = {1, 15, 16, 17, 33, 256};
    {
        for (auto [black, white] : levels) {
            uint8_t lut[65536];
            BuildDisplayLut(black, white, lut);
            for (int width : widths) {
                // Enough rows to hold every 16-bit value once, in a shuffled order.
                const int height = (65536 + width - 1) / width;
                std::vector<uint16_t> pixels(static_cast<size_t>(width) * height);
                // The multiplier is odd, so i × 40503 modulo 65536 visits every 16-bit value
                // exactly once over the first 65536 indices.
                for (size_t i = 0; i < pixels.size(); ++i)
                    pixels[i] = static_cast<uint16_t>(i * 40503u);
                // Rows with a gap after the pixels, which the fill must leave alone.
                const size_t stride = DisplayBitmap::StrideFor(width) + 8;
                // 0xAB marks bytes the fill has not touched; the gap check below expects it to
                // survive.
                std::vector<uint8_t> bits(stride * height, 0xAB);
                // The kernel gets both the levels and the table, and the result is held to the
                // table alone, whatever the kernel does with the levels.
                FillDisplayRows(kernel, pixels.data(), width, height, black, white, lut,
                                bits.data(), stride);
                for (int k = 0; k < height; ++k) {
                    // Output rows step by the padded stride, while source rows are packed at width
                    // pixels.
                    const uint8_t* row = bits.data() + k * stride;
                    const uint16_t* source = pixels.data() + static_cast<size_t>(k) * width;
                    for (int x = 0; x < width; ++x) {
                        // Blue, green and red all carry the same grey, and alpha is always 255.
                        for (int b = 0; b < 3; ++b)
                            ASSERT_EQ(row[4 * x + b], lut[source[x]])
                                << "levels " << black << ".." << white << " width " << width
                                << " value " << source[x];
                        ASSERT_EQ(row[4 * x + 3], 255);
                    }
                    // Covers the bitmap's own padding as well as the eight spare bytes.
                    for (size_t gap = 4 * width; gap < stride; ++gap) ASSERT_EQ(row[gap], 0xAB);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, DisplayFillTest,
                         ::testing::Values(DisplayFillKernel::Portable, DisplayFillKernel::Avx2,
                                           DisplayFillKernel::Avx512),
                         [](const auto& info) {
                             // Test names allow letters, digits and underscores only.
                             std::string name = DisplayFillKernelName(info.param);
                             // Removes every hyphen, since kernel names may contain them.
                             std::erase(name, '-');
                             return name;
                         });

// Each test gets a fresh plane, bitmap and recorder, with settings_ alive for the whole test.
class BuildDisplayBitmapTest : public ::testing::Test {
  protected:
    // Pixel (x, y) holds 1000 + 10 y + x; levels 1000..1255 make the grey level 10 y + x.
    void Fill(int width, int height) {
        plane_.Width = width;
        plane_.Height = height;
        // A fatal assertion here returns only from Fill, so a caller would go on with an
        // unallocated plane.
        ASSERT_TRUE(plane_.AllocatePixels());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                plane_.Pixels[y * width + x] = static_cast<uint16_t>(1000 + 10 * y + x);
        // A span of 255 makes the grey level equal to value - 1000, so each pixel's grey is 10 y +
        // x as long as that stays at or below 255.
        plane_.DisplayBlack = 1000;
        plane_.DisplayWhite = 1255;
    }

    // Declared before plane_, so it is constructed first and is in place when the plane's
    // constructor reads the stored analysis settings.
    ScopedSettings settings_;
    CImagePlane plane_;
    DisplayBitmap bitmap_;
    // Collects the status texts, message boxes and debug lines that the tests compare.
    OperatorRecorder recorder_;
};

// The bytes of the painter's 32-bit form: B, G, R, 255, top row first.
TEST_F(BuildDisplayBitmapTest, WritesTheHeaderAndTopDownGreyPixels) {
    Fill(5, 3);
    // The first build into an empty bitmap always reports a new size.
    ASSERT_EQ(BuildDisplayBitmap(bitmap_, &plane_), DisplayBuildResult::BuiltNewSize);
    // Height -3: a top-down bitmap; 32 bits; 60 bytes.
    const uint8_t header[40] = {40, 0, 0, 0, 5, 0, 0,  0, 253, 255, 255, 255, 1, 0,
                                32, 0, 0, 0, 0, 0, 60, 0, 0,   0,   0,   0,   0, 0,
                                0,  0, 0, 0, 0, 0, 0,  0, 0,   0,   0,   0};
    // Bytes 8..11 hold -3 in little-endian order, and bytes 20..23 hold 60 = 20 bytes a row × 3
    // rows.
    EXPECT_TRUE(std::equal(bitmap_.header.begin(), bitmap_.header.end(), header));
    EXPECT_EQ(bitmap_.cachedWidth, 5);
    EXPECT_EQ(bitmap_.cachedHeight, 3);
    // 5 pixels × 4 bytes already fills 20 bytes, so the row has no padding.
    ASSERT_EQ(bitmap_.Stride(), 20u);
    for (int y = 0; y < 3; ++y) {
        const uint8_t* row = bitmap_.bits.get() + y * 20;
        for (int x = 0; x < 5; ++x) {
            for (int b = 0; b < 3; ++b) EXPECT_EQ(row[4 * x + b], 10 * y + x) << y << "," << x;
            EXPECT_EQ(row[4 * x + 3], 255);
        }
    }
    // The status text goes to "Creating image bitmap." during the build and returns to "Ready."
    // afterwards.
    const std::vector<std::pair<int, std::string>> status = {{0, "Creating image bitmap."},
                                                             {0, "Ready."}};
    EXPECT_EQ(recorder_.StatusTexts(), status);
    auto lines = recorder_.DebugLines();
    // Exactly two debug lines, one at the start and one at the end; the text after "End <" is not
    // checked.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[Bitmap]: Begin"), std::string::npos);
    EXPECT_NE(lines[1].find("[Bitmap]: End <"), std::string::npos);
}

// The same bitmap is rebuilt at each new width, so stale bytes from a wider earlier build would
// show up as wrong greys.
TEST_F(BuildDisplayBitmapTest, EveryWidthFillsItsRows) {
    for (int width = 1; width <= 19; ++width) {
        Fill(width, 2);
        // Only failure is ruled out; whether the build reports Built or BuiltNewSize is not
        // checked here.
        ASSERT_NE(BuildDisplayBitmap(bitmap_, &plane_), DisplayBuildResult::Failed);
        const size_t stride = bitmap_.Stride();
        for (int y = 0; y < 2; ++y) {
            const uint8_t* row = bitmap_.bits.get() + y * stride;
            for (int x = 0; x < width; ++x)
                for (int b = 0; b < 3; ++b)
                    ASSERT_EQ(row[4 * x + b], 10 * y + x) << width << "," << y << "," << x;
        }
    }
}

// A sky as a camera gives it: bias with a gradient and read noise, hot pixels and crowded
// stars, the brightest clipped.
void FillSky(CImagePlane& plane, int width, int height) {
    plane.Width = width;
    plane.Height = height;
    ASSERT_TRUE(plane.AllocatePixels());
    // Seeded from the size, so every size gives its own sky, and each run gives the same one.
    std::mt19937 random(static_cast<unsigned>(width * 7919 + height));
    // Read noise with a standard deviation of 12 around a base of 1000.
    std::normal_distribution<double> noise(0, 12);
    std::vector<double> sky(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            sky[static_cast<size_t>(y) * width + x] = 1000 + 0.8 * x + 0.3 * y + noise(random);
    std::uniform_real_distribution<double> at(0, 1);
    // Star peaks are exponential with a mean of 4000, so a few reach past 65535 and are clipped.
    std::exponential_distribution<double> peak(1.0 / 4000);
    // One star per 60 pixels, so the 13 × 1 plane gets none; each star is a Gaussian of sigma 1.5
    // over an 11 × 11 box, clipped at the edges.
    for (int star = 0; star < width * height / 60; ++star) {
        const double cx = at(random) * width, cy = at(random) * height, p = peak(random);
        for (int y = std::max(0, int(cy) - 5); y <= std::min(height - 1, int(cy) + 5); ++y)
            for (int x = std::max(0, int(cx) - 5); x <= std::min(width - 1, int(cx) + 5); ++x)
                sky[static_cast<size_t>(y) * width + x] +=
                    p * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * 1.5 * 1.5));
    }
    // One hot pixel per 400 pixels plus one, so even the smallest plane has at least one saturated
    // pixel.
    for (int hot = 0; hot < width * height / 400 + 1; ++hot)
        sky[static_cast<size_t>(at(random) * static_cast<double>(sky.size()))] = 65535;
    for (size_t i = 0; i < sky.size(); ++i)
        plane.Pixels[i] = static_cast<uint16_t>(std::clamp(std::lround(sky[i]), 0L, 65535L));
}

// A frame's picture prepared ahead is the picture a build makes; at a reduction step of 2 or
// more only its reduction is made, from the pixels, and it is the reduction of the built picture
// (partial blocks at the right and bottom too, whatever rows the two threads share); the bits
// left stale are filled on demand, quietly, into the picture a build makes. A view takes it once.
TEST_F(BuildDisplayBitmapTest, AReadyPictureIsTheBuiltOneOrItsReductionOnARealSky) {
    struct Levels {
        uint16_t black, white;
    };
    // One case stretches, one thresholds with black equal to white, and one thresholds with white
    // below black.
    for (const Levels levels : {Levels{1030, 1900}, Levels{1200, 1200}, Levels{1500, 1100}}) {
        // Step 0 asks for no reduction; the other steps include sizes that leave partial blocks at
        // the right and bottom.
        for (int step : {0, 2, 3, 4, 8, 16}) {
            for (const auto& [width, height] :
                 {std::pair{203, 157}, std::pair{256, 64}, std::pair{13, 1}, std::pair{1, 35}}) {
                const std::string where = "levels " + std::to_string(levels.black) + ".." +
                                          std::to_string(levels.white) + " step " +
                                          std::to_string(step) + " size " + std::to_string(width) +
                                          "x" + std::to_string(height);
                FillSky(plane_, width, height);
                // Display and automatic levels are kept equal; the check at the end shows that a
                // take gives nothing once the display levels differ from the automatic ones.
                plane_.AutoBlack = plane_.DisplayBlack = levels.black;
                plane_.AutoWhite = plane_.DisplayWhite = levels.white;
                // A reference bitmap built directly from the plane, which the ready picture must
                // match.
                DisplayBitmap built;
                ASSERT_EQ(BuildDisplayBitmap(built, &plane_), DisplayBuildResult::BuiltNewSize);
                // Compares the whole bitmap, including each row's padding.
                const size_t bytes = built.Stride() * height;
                // The step is set before PrepareReadyPicture, which decides whether to make the
                // full picture or only its reduction.
                plane_.Ready.reductionStep = step;
                ASSERT_TRUE(PrepareReadyPicture(plane_));
                DisplayBitmap shown;
                BitmapReduction reduction;
                ASSERT_EQ(TakeReadyPicture(shown, reduction, step, plane_, false),
                          DisplayBuildResult::BuiltNewSize);
                EXPECT_EQ(shown.header, built.header);
                ASSERT_EQ(shown.cachedHeight, height);
                ASSERT_EQ(reduction.step, step) << where;
                // With a reduction step, only the reduction is fresh and the full bits still have
                // to be filled.
                EXPECT_EQ(shown.bitsStale, step != 0) << where;
                if (step) {
                    // The reference reduction is sized from the width and height the take
                    // reported.
                    std::vector<uint32_t> reduced(static_cast<size_t>(reduction.width) *
                                                  reduction.height);
                    // Reduces the directly built bitmap with the same step and method, using the
                    // reduced width as the row pitch.
                    ReduceBitmap(built, step, ReductionForStep(step), reduced.data(),
                                 static_cast<size_t>(reduction.width));
                    EXPECT_EQ(reduction.pixels, reduced) << where;
                    // Clears the recorder, so the status check below sees only what
                    // CompleteDisplayBitmap reports.
                    recorder_.Clear();
                    ASSERT_TRUE(CompleteDisplayBitmap(shown, &plane_));
                    EXPECT_TRUE(recorder_.StatusTexts().empty()) << where;
                    EXPECT_FALSE(shown.bitsStale);
                }
                // At step 0 the bits arrive complete from the take; at other steps they are
                // complete only after CompleteDisplayBitmap.
                EXPECT_TRUE(
                    std::equal(built.bits.get(), built.bits.get() + bytes, shown.bits.get()))
                    << where;
                // A second take of the same frame gives nothing, because the ready picture has
                // already been handed over.
                EXPECT_EQ(TakeReadyPicture(shown, reduction, step, plane_, false),
                          DisplayBuildResult::NothingToBuild)
                    << "taken once";
            }
        }
    }
    Fill(13, 8);
    plane_.AutoBlack = 1003;
    plane_.AutoWhite = 1100;
    plane_.DisplayBlack = plane_.AutoBlack;
    plane_.DisplayWhite = plane_.AutoWhite;
    // Prepares at step 0 but takes at step 4, so the ready picture does not have the reduction the
    // view wants.
    plane_.Ready.reductionStep = 0;

    DisplayBitmap shown;
    BitmapReduction reduction;
    ASSERT_TRUE(PrepareReadyPicture(plane_));
    // The mismatched picture is still handed over, and the plane records step 4 for the next
    // preparation.
    ASSERT_EQ(TakeReadyPicture(shown, reduction, 4, plane_, false),
              DisplayBuildResult::BuiltNewSize);
    EXPECT_EQ(plane_.Ready.reductionStep, 4) << "the step wanted for the next frame";
    // Keeps the address of the buffer handed over, to follow where it goes after the next take.
    const uint8_t* shownBits = shown.bits.get();
    ASSERT_TRUE(PrepareReadyPicture(plane_));
    // Display levels that differ from the automatic ones make the ready picture unusable.
    plane_.DisplayWhite = 1101;  // the operator's own levels
    EXPECT_EQ(TakeReadyPicture(shown, reduction, 4, plane_, false),
              DisplayBuildResult::NothingToBuild);
    plane_.DisplayWhite = plane_.AutoWhite;
    // Passing true refuses the ready picture even with matching levels.
    EXPECT_EQ(TakeReadyPicture(shown, reduction, 4, plane_, true),
              DisplayBuildResult::NothingToBuild)
        << "an automatic stretch draws another curve";
    // Same size as the picture already shown, so the take reports Built rather than BuiltNewSize.
    EXPECT_EQ(TakeReadyPicture(shown, reduction, 4, plane_, false), DisplayBuildResult::Built);
    // Taking a picture hands the buffer shown before back to Ready.bitmap.
    EXPECT_EQ(plane_.Ready.bitmap.bits.get(), shownBits) << "the old bits wait for the next frame";
}

TEST_F(BuildDisplayBitmapTest, ReusesTheBufferWhileTheSizeStays) {
    Fill(6, 4);
    ASSERT_EQ(BuildDisplayBitmap(bitmap_, &plane_), DisplayBuildResult::BuiltNewSize);
    const uint8_t* first = bitmap_.bits.get();
    // A span of one value thresholds the picture: 1000 stays black, and every pixel at 1001 or
    // above becomes 255.
    plane_.DisplayWhite = 1001;  // a new stretch of the same frame
    ASSERT_EQ(BuildDisplayBitmap(bitmap_, &plane_), DisplayBuildResult::Built);
    EXPECT_EQ(bitmap_.bits.get(), first);
    EXPECT_EQ(bitmap_.bits[0], 0);                       // top-left pixel 1000 is at black
    EXPECT_EQ(bitmap_.bits[bitmap_.Stride() * 3], 255);  // bottom-left 1030 is above white

    // 24 pixels both times, yet a different width and height still counts as a new size.
    Fill(4, 6);  // same number of pixels, another shape
    ASSERT_EQ(BuildDisplayBitmap(bitmap_, &plane_), DisplayBuildResult::BuiltNewSize);
    EXPECT_EQ(bitmap_.cachedWidth, 4);
    EXPECT_EQ(bitmap_.cachedHeight, 6);
    // Width 4 in the low byte; byte 8 holds the low byte of -6, which is 250.
    EXPECT_EQ(bitmap_.header[4], 4);
    EXPECT_EQ(bitmap_.header[8], 256 - 6);
    // Image size 96 bytes = a 16-byte stride × 6 rows, which still fits the single low byte
    // checked.
    EXPECT_EQ(bitmap_.header[20], 16 * 6);
}

TEST_F(BuildDisplayBitmapTest, EmptyPlanesBuildNothingAndSayNothing) {
    // A null plane, a default plane, a zero height with a buffer, and a size without a buffer all
    // give NothingToBuild.
    EXPECT_EQ(BuildDisplayBitmap(bitmap_, nullptr), DisplayBuildResult::NothingToBuild);
    EXPECT_EQ(BuildDisplayBitmap(bitmap_, &plane_), DisplayBuildResult::NothingToBuild);
    plane_.Width = 4;
    plane_.Height = 0;
    ASSERT_TRUE(plane_.AllocatePixels());
    EXPECT_EQ(BuildDisplayBitmap(bitmap_, &plane_), DisplayBuildResult::NothingToBuild);
    plane_.Height = 3;  // a size without pixels
    plane_.Pixels.reset();
    EXPECT_EQ(BuildDisplayBitmap(bitmap_, &plane_), DisplayBuildResult::NothingToBuild);
    // No path allocated bits, and none reported anything through the recorder.
    EXPECT_FALSE(bitmap_.bits);
    EXPECT_TRUE(recorder_.StatusTexts().empty());
    EXPECT_TRUE(recorder_.Messages().empty());
    EXPECT_TRUE(recorder_.DebugLines().empty());
}

TEST_F(BuildDisplayBitmapTest, FailedAllocationIsReportedAndRetriedNextTime) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer aborts on impossible allocations";
#endif
    Fill(5, 3);
    ASSERT_EQ(BuildDisplayBitmap(bitmap_, &plane_), DisplayBuildResult::BuiltNewSize);
    // A plane claiming a size no memory holds; the build gives up before reading a pixel.
    CImagePlane huge;
    // 2^30 × 2^30 pixels would need 2^62 bytes at four bytes a pixel, so allocating the bitmap
    // must fail.
    huge.Width = 1 << 30;
    huge.Height = 1 << 30;
    // One pixel is enough to make Pixels non-null; a null buffer would give NothingToBuild before
    // any allocation is tried.
    huge.Pixels = AllocatePixelBuffer<uint16_t>(1);
    recorder_.Clear();
    EXPECT_EQ(BuildDisplayBitmap(bitmap_, &huge), DisplayBuildResult::Failed);
    const std::vector<RecordedMessage> message = {
        {"Could not allocate memory for bitmap.", MessageIcon::Warning}};
    EXPECT_EQ(recorder_.Messages(), message);
    // On failure the old buffer is released and cachedWidth goes back to 0, so the next build
    // counts as a new size.
    EXPECT_FALSE(bitmap_.bits);
    EXPECT_EQ(bitmap_.cachedWidth, 0);

    // The earlier size again: a fresh buffer, not the one that was released.
    ASSERT_EQ(BuildDisplayBitmap(bitmap_, &plane_), DisplayBuildResult::BuiltNewSize);
    ASSERT_TRUE(bitmap_.bits);
    // Row 2, first pixel: 1020 - 1000 = 20.
    EXPECT_EQ(bitmap_.bits[bitmap_.Stride() * 2], 20);
}

}  // namespace
