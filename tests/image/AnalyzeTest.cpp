// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/SettingsStore.h"
#include "common/AddressSpace.h"
#include "common/OperatorRecorder.h"
#include "common/PlaneFixtures.h"
#include "common/ScopedSettings.h"
#include "image/ImagePlane.h"

namespace {

// The analysis written out plainly, one visit per pixel, as the reference for the fast one.
struct Expected {
    int32_t brightest = 0, brightestX = 0, brightestY = 0;
    int32_t dimmest = 65536, dimmestX = 0, dimmestY = 0;
    double mean = 0, stdDev = 0, mode = 0, median = 0;
    uint16_t autoBlack = 0, autoWhite = 0;
    std::vector<uint32_t> histogram = std::vector<uint32_t>(65536);
};

// Builds the expected statistics the slow way. It first copies the plane's extreme positions and
// auto levels, so an area with no pixels, or cut-offs that never fire, leaves them as the plane
// had them, which is what the fast analysis must do too.
Expected Reference(const CImagePlane& plane, ImageRect r) {
    Expected e;
    e.brightestX = plane.BrightestX;
    e.brightestY = plane.BrightestY;
    e.dimmestX = plane.DimmestX;
    e.dimmestY = plane.DimmestY;
    e.autoBlack = plane.AutoBlack;
    e.autoWhite = plane.AutoWhite;
    // Corners given in either order are swapped into left ≤ right and top ≤ bottom before anything
    // else, so {10, 10, 0, 0} is read as {0, 0, 10, 10}.
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    // With an empty rectangle the outermost row and column on every side are left out; the ends
    // are exclusive, so a 10 x 10 plane gives columns and rows 1 to 8.
    int x0 = 1, y0 = 1, x1 = plane.Width - 1, y1 = plane.Height - 1;
    if (!r.IsEmpty()) {
        x0 = std::max(r.left, 0);
        y0 = std::max(r.top, 0);
        x1 = r.right;
        y1 = r.bottom;
    }
    // An end below 0 or past the edge becomes the plane's edge; with {-5, -5, -2, -3} the starts
    // clamp to 0 and both ends to 10, giving the whole plane.
    if (x1 < 0 || x1 > plane.Width) x1 = plane.Width;
    if (y1 < 0 || y1 > plane.Height) y1 = plane.Height;
    // The sums are kept in long double, and the population variance comes from (q − s²/n) / n.
    long double s = 0, q = 0;
    long long n = 0;
    std::vector<uint16_t> values;
    bool first = true;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            int v = plane.Pixels[static_cast<size_t>(y) * plane.Width + x];
            ++e.histogram[v];
            // Taking the first pixel unconditionally lets a brightest of 0 still record its
            // position. The strict comparisons then keep the earliest pixel in row order among
            // equal values.
            if (first || v > e.brightest) e.brightest = v, e.brightestX = x, e.brightestY = y;
            if (v < e.dimmest) e.dimmest = v, e.dimmestX = x, e.dimmestY = y;
            first = false;
            s += v;
            q += static_cast<long double>(v) * v;
            ++n;
            values.push_back(static_cast<uint16_t>(v));
        }
    // No pixels: every statistic stays at its initial value (brightest 0, dimmest 65536, zeros)
    // with the copied positions and levels.
    if (n == 0) return e;
    e.mean = static_cast<double>(s / n);
    e.stdDev = static_cast<double>(std::sqrt((q - s * s / n) / n));
    // The strict > while scanning upward makes the lowest of the most frequent values the mode.
    uint32_t best = 0;
    for (int j = e.dimmest; j <= e.brightest; ++j)
        if (e.histogram[j] > best) best = e.histogram[j], e.mode = j;
    // autoBlack ends as the last value that has fewer than LowCutoff·n pixels strictly below it.
    // For the inner 8 x 8 of the ramp, 0.05 x 64 = 3.2: at 14, k = 3 qualifies; at 15, k = 4 does
    // not. With a cut-off of 0 the test k < 0 never holds, so the copied level stays.
    double k = 0;
    for (int j = e.dimmest; j <= e.brightest; ++j) {
        if (k < plane.LowCutoff * n) e.autoBlack = static_cast<uint16_t>(j);
        k += e.histogram[j];
    }
    k = 0;
    // The mirror of the black level, counting pixels strictly above i while scanning down from the
    // brightest. With a cut-off of 1 on the ramp 0..99, k = 99 < 100 still holds at 0, so the
    // white level drops to 0.
    for (int i = e.brightest; i >= e.dimmest; --i) {
        if (k < plane.HighCutoff * n) e.autoWhite = static_cast<uint16_t>(i);
        k += e.histogram[i];
    }
    // nth_element puts the upper middle value at n/2 and only smaller or equal values before it.
    // For an even count the lower middle is the largest of those; for 10, 20, 30, 40 that gives 30
    // and 20, so the median is 25.
    std::nth_element(values.begin(), values.begin() + n / 2, values.end());
    const double upper = values[n / 2];
    const double lower = n % 2 ? upper : *std::max_element(values.begin(), values.begin() + n / 2);
    e.median = (lower + upper) / 2.0;
    return e;
}

// Integers, mode and median must match exactly. Mean and standard deviation are allowed a relative
// error of 1e-12 and 1e-9, with a scale of at least 1.
void ExpectMatches(const CImagePlane& plane, const Expected& e, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(plane.Brightest, e.brightest);
    EXPECT_EQ(plane.BrightestX, e.brightestX);
    EXPECT_EQ(plane.BrightestY, e.brightestY);
    EXPECT_EQ(plane.Dimmest, e.dimmest);
    EXPECT_EQ(plane.DimmestX, e.dimmestX);
    EXPECT_EQ(plane.DimmestY, e.dimmestY);
    EXPECT_NEAR(plane.Mean, e.mean, 1e-12 * std::max(1.0, e.mean));
    EXPECT_NEAR(plane.StdDev, e.stdDev, 1e-9 * std::max(1.0, e.stdDev));
    EXPECT_EQ(plane.Mode, e.mode);
    EXPECT_EQ(plane.Median, e.median);
    EXPECT_EQ(plane.AutoBlack, e.autoBlack);
    EXPECT_EQ(plane.AutoWhite, e.autoWhite);
    // Asserted first so a missing histogram stops the check before std::equal reads through its
    // pointer.
    ASSERT_TRUE(plane.Histogram);
    EXPECT_TRUE(std::equal(e.histogram.begin(), e.histogram.end(), plane.Histogram.get()));
}

class AnalyzeTest : public ::testing::Test {
  protected:
    void SetUp() override { plane_ = std::make_unique<CImagePlane>(); }

    // A width x height plane filled by value(x, y).
    template <typename Fill>
    void Make(int width, int height, Fill value) {
        plane_ = MakePlane(width, height, value);
    }
    void MakeRamp() {
        // Each value from 0 to 99 appears once, and a value tells its own position: 10·y + x.
        Make(10, 10, [](int x, int y) { return 10 * y + x; });
    }

    ScopedSettings settings_;
    std::unique_ptr<CImagePlane> plane_;
};

TEST_F(AnalyzeTest, RampOverTheWholeRectangle) {
    MakeRamp();
    ASSERT_TRUE(plane_->Analyze({0, 0, 10, 10}));
    EXPECT_EQ(plane_->Brightest, 99);
    EXPECT_EQ(plane_->BrightestX, 9);
    EXPECT_EQ(plane_->BrightestY, 9);
    EXPECT_EQ(plane_->Dimmest, 0);
    EXPECT_EQ(plane_->DimmestX, 0);
    EXPECT_EQ(plane_->DimmestY, 0);
    EXPECT_DOUBLE_EQ(plane_->Mean, 49.5);
    // Population deviation of 0..99: sqrt((100² − 1) / 12) = sqrt(833.25) ≈ 28.866.
    EXPECT_NEAR(plane_->StdDev, 28.866, 0.0005);
    EXPECT_EQ(plane_->Mode, 0);
    // The low cut-off covers 0.05 x 100 = 5 pixels, and values 0 to 4 each have fewer than 5
    // pixels below them.
    EXPECT_EQ(plane_->AutoBlack, 4);
    EXPECT_EQ(plane_->AutoWhite, 99);
    // An even count of 100: the middle values 49 and 50 average to 49.5.
    EXPECT_EQ(plane_->Median, 49.5);
    EXPECT_EQ(plane_->DisplayBlack, 0);  // the analysis never touches the display levels
    EXPECT_EQ(plane_->DisplayWhite, 0);
}

TEST_F(AnalyzeTest, EmptyRectangleSkipsTheOutermostRowsAndColumns) {
    MakeRamp();
    ASSERT_TRUE(plane_->Analyze({}));
    // The inner 8 x 8 of the ramp runs from 11 at (1, 1) to 88 at (8, 8).
    EXPECT_EQ(plane_->Dimmest, 11);
    EXPECT_EQ(plane_->DimmestX, 1);
    EXPECT_EQ(plane_->DimmestY, 1);
    EXPECT_EQ(plane_->Brightest, 88);
    EXPECT_EQ(plane_->BrightestX, 8);
    EXPECT_EQ(plane_->BrightestY, 8);
    EXPECT_EQ(plane_->AutoBlack, 14);  // 0.05 x 64 = 3.2: 11, 12, 13, 14 lie below 3.2 pixels
    uint64_t counted = 0;
    for (int j = 0; j < 65536; ++j) counted += plane_->Histogram[j];
    EXPECT_EQ(counted, 64u);
    // Value 10 sits at (0, 1), in the left column that the empty rectangle leaves out.
    EXPECT_EQ(plane_->Histogram[10], 0u);
    EXPECT_EQ(plane_->Histogram[11], 1u);
}

TEST_F(AnalyzeTest, RectanglesAreNormalisedAndClipped) {
    MakeRamp();
    struct Case {
        ImageRect given;
        ImageRect same;  // the rectangle it must analyse like
    };
    const Case cases[] = {
        {{10, 10, 0, 0}, {0, 0, 10, 10}},    // swapped
        {{7, 2, 3, 6}, {3, 2, 7, 6}},        // left above right only
        {{5, 0, 5, 10}, {}},                 // zero width: the whole frame
        {{0, 4, 10, 4}, {}},                 // zero height
        {{-3, -2, 20, 30}, {0, 0, 10, 10}},  // beyond every edge
        {{2, 3, 12, 13}, {2, 3, 10, 10}},    // beyond right and bottom
        {{-5, -5, 4, 3}, {0, 0, 4, 3}},      // negative left and top start at 0
        {{-5, -5, -2, -3}, {0, 0, 10, 10}},  // a negative end becomes the image's end
    };
    for (const Case& c : cases) {
        // The equivalent rectangle is analysed first, so the positions and levels that Reference
        // copies match the state the second analysis starts from.
        ASSERT_TRUE(plane_->Analyze(c.same));
        Expected expected = Reference(*plane_, c.same);
        ASSERT_TRUE(plane_->Analyze(c.given));
        ExpectMatches(*plane_, expected,
                      std::to_string(c.given.left) + "," + std::to_string(c.given.top) + "," +
                          std::to_string(c.given.right) + "," + std::to_string(c.given.bottom));
    }
}

TEST_F(AnalyzeTest, UniformImages) {
    // 0 and 65535 reach both ends of the histogram. The stale levels set below must be replaced by
    // v, since with 35 pixels, k = 0 < 0.05 x 35 at v.
    for (int v : {0, 1, 1000, 65535}) {
        Make(7, 5, [v](int, int) { return v; });
        plane_->AutoBlack = 123;
        plane_->AutoWhite = 456;
        ASSERT_TRUE(plane_->Analyze({0, 0, 7, 5}));
        EXPECT_EQ(plane_->Brightest, v);
        EXPECT_EQ(plane_->Dimmest, v);
        EXPECT_EQ(plane_->StdDev, 0);
        EXPECT_EQ(plane_->Mean, v);
        EXPECT_EQ(plane_->Mode, v);
        EXPECT_EQ(plane_->Median, v);
        EXPECT_EQ(plane_->AutoBlack, v);
        EXPECT_EQ(plane_->AutoWhite, v);
        EXPECT_EQ(plane_->Histogram[v], 35u);
        // The first pixel holds both extremes, also when they are 0.
        EXPECT_EQ(plane_->BrightestX, 0);
        EXPECT_EQ(plane_->BrightestY, 0);
        EXPECT_EQ(plane_->DimmestX, 0);
        EXPECT_EQ(plane_->DimmestY, 0);
    }
}

TEST_F(AnalyzeTest, FirstPixelInRowOrderWinsAmongEqualExtremes) {
    // 9 x 6 of 500 with extremes placed so that column and row order disagree.
    struct Spot {
        int x, y, v;
    };
    // Brightest 900 lies at (7, 1) and (5, 1) in row 1, earlier than (2, 3) and (8, 4), and (5, 1)
    // has the smaller x. Dimmest 100: (0, 2) precedes (6, 2) in row 2, although (1, 4) has a
    // smaller x than (6, 2).
    const Spot spots[] = {{7, 1, 900}, {2, 3, 900}, {5, 1, 900}, {8, 4, 900},
                          {6, 2, 100}, {1, 4, 100}, {0, 2, 100}};
    Make(9, 6, [&](int x, int y) {
        for (const Spot& s : spots)
            if (s.x == x && s.y == y) return s.v;
        return 500;
    });
    ASSERT_TRUE(plane_->Analyze({0, 0, 9, 6}));
    EXPECT_EQ(plane_->BrightestX, 5);
    EXPECT_EQ(plane_->BrightestY, 1);
    EXPECT_EQ(plane_->DimmestX, 0);
    EXPECT_EQ(plane_->DimmestY, 2);
    // Over a region that leaves out the first ones, the next ones win.
    ASSERT_TRUE(plane_->Analyze({1, 2, 9, 6}));
    EXPECT_EQ(plane_->BrightestX, 2);
    EXPECT_EQ(plane_->BrightestY, 3);
    EXPECT_EQ(plane_->DimmestX, 6);
    EXPECT_EQ(plane_->DimmestY, 2);
}

TEST_F(AnalyzeTest, ModeIsTheLowestOfTheMostFrequentValues) {
    struct Case {
        std::vector<int> values;
        double mode;
        double median;
    };
    // Medians from the sorted values: 3, 3, 5, 7, 7 gives 5; 1, 1, 4, 4, 8, 8 gives (4 + 4) / 2 =
    // 4.
    const Case cases[] = {
        {{7, 3, 7, 3, 5}, 3, 5},     // tie: the lower one
        {{9, 9, 9, 2, 4, 9}, 9, 9},  // the most frequent value is the brightest
        {{4, 8, 8, 4, 1, 1}, 1, 4},  // three-way tie
        {{10, 20, 30, 40}, 10, 25},  // all once: the dimmest; even count: mean of middle two
    };
    for (const Case& c : cases) {
        const int n = static_cast<int>(c.values.size());
        Make(n, 1, [&](int x, int) { return c.values[x]; });
        // The rectangle is given explicitly, because an empty one would leave out the single row.
        ASSERT_TRUE(plane_->Analyze({0, 0, n, 1}));
        EXPECT_EQ(plane_->Mode, c.mode);
        EXPECT_EQ(plane_->Median, c.median);
    }
}

TEST_F(AnalyzeTest, ZeroCutoffsKeepThePreviousLevels) {
    MakeRamp();
    plane_->LowCutoff = 0;
    plane_->HighCutoff = 0;
    plane_->AutoBlack = 1234;
    plane_->AutoWhite = 4321;
    ASSERT_TRUE(plane_->Analyze({0, 0, 10, 10}));
    EXPECT_EQ(plane_->AutoBlack, 1234);
    EXPECT_EQ(plane_->AutoWhite, 4321);
    // Cut-offs of the whole area move the levels to the far ends.
    plane_->LowCutoff = 1;
    plane_->HighCutoff = 1;
    ASSERT_TRUE(plane_->Analyze({0, 0, 10, 10}));
    EXPECT_EQ(plane_->AutoBlack, 99);
    EXPECT_EQ(plane_->AutoWhite, 0);
}

TEST_F(AnalyzeTest, AreaWithoutPixelsGivesZeroStatistics) {
    struct Case {
        int width, height;
        ImageRect rect;
    };
    // In the second case the end 15 clamps to 10 = left, so no column is left. With 2 columns the
    // empty rectangle spans columns 1 to 1, which is none.
    const Case cases[] = {
        {10, 10, {12, 12, 20, 20}},  // wholly beyond the right and bottom edges
        {10, 10, {10, 0, 15, 10}},   // starts at the right edge
        {1, 1, {}},                  // no inner area; both extents are negative
        {2, 5, {}},                  // no inner columns
    };
    for (const Case& c : cases) {
        Make(c.width, c.height, [](int x, int y) { return 10 * y + x + 1; });
        // Stale fields that an area without pixels must leave unchanged.
        plane_->BrightestX = 3;
        plane_->DimmestY = 4;
        plane_->AutoBlack = 77;
        plane_->AutoWhite = 88;
        ASSERT_TRUE(plane_->Analyze(c.rect));
        EXPECT_EQ(plane_->Brightest, 0);
        EXPECT_EQ(plane_->Dimmest, 65536);
        EXPECT_EQ(plane_->Mean, 0);
        EXPECT_EQ(plane_->StdDev, 0);
        EXPECT_EQ(plane_->Median, 0);
        EXPECT_EQ(plane_->Mode, 0);
        EXPECT_EQ(plane_->AutoBlack, 77);
        EXPECT_EQ(plane_->AutoWhite, 88);
        EXPECT_EQ(plane_->BrightestX, 3);
        EXPECT_EQ(plane_->DimmestY, 4);
        EXPECT_TRUE(std::all_of(plane_->Histogram.get(), plane_->Histogram.get() + 65536,
                                [](uint32_t count) { return count == 0; }));
    }
}

TEST_F(AnalyzeTest, WithoutPixelsNothingChanges) {
    // A size but no allocated pixels: Analyze fails quietly, without touching the fields,
    // allocating a histogram or posting a message.
    plane_->Width = 10;
    plane_->Height = 10;
    plane_->Brightest = 42;
    plane_->Mean = 3.5;
    OperatorRecorder recorder;
    EXPECT_FALSE(plane_->Analyze({0, 0, 10, 10}));
    EXPECT_EQ(plane_->Brightest, 42);
    EXPECT_EQ(plane_->Mean, 3.5);
    EXPECT_FALSE(plane_->Histogram);
    EXPECT_TRUE(recorder.Messages().empty());
}

TEST_F(AnalyzeTest, ReportsItsTimeOnlyWhenItCompletes) {
    OperatorRecorder recorder;
    EXPECT_FALSE(plane_->Analyze({}));
    MakeRamp();
    EXPECT_TRUE(plane_->Analyze({}));
    auto lines = recorder.DebugLines();
    // The failing call logs only its Begin; the successful one logs Begin and End, three lines in
    // all.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("[Analysis]: Begin"), std::string::npos);
    EXPECT_NE(lines[1].find("[Analysis]: Begin"), std::string::npos);
    EXPECT_NE(lines[2].find("[Analysis]: End <"), std::string::npos);
}

// A large image with a camera-like part, full-range noise and saturated spots, analysed over
// areas of every shape the pass handles differently (row tails, single columns, the border, the
// rows shared between two threads), also by two threads at once.
TEST_F(AnalyzeTest, LargeImageMatchesThePlainComputation) {
    std::mt19937 random(20261215);
    std::normal_distribution<double> noise(1000, 12);
    std::uniform_int_distribution<int> anyValue(0, 65535);
    const int width = 1031, height = 1097;
    Make(width, height, [&](int x, int y) {
        // A grid of saturated 65535 spots, full-range values in the top 300 rows, and noise around
        // 1000 below them.
        if (x % 97 == 13 && y % 89 == 7) return 65535;
        if (y < 300) return anyValue(random);
        return std::clamp(static_cast<int>(noise(random)), 0, 65535);
    });
    plane_->Pixels[static_cast<size_t>(990) * width + 1000] = 0;
    plane_->Pixels[static_cast<size_t>(540) * width + 1020] = 0;  // first, in the upper half
    plane_->LowCutoff = 0.05;
    plane_->HighCutoff = 0.001;
    const ImageRect rects[] = {{},
                               {0, 0, width, height},
                               {250, 280, 903, 995},
                               {501, 3, 502, 996},
                               {3, 320, 10, 900},
                               {1027, 0, 1100, 997},
                               {0, 990, 1031, 991},
                               {0, 1, 1031, 1097}};
    for (const ImageRect& r : rects) {
        Expected expected = Reference(*plane_, r);
        ASSERT_TRUE(plane_->Analyze(r));
        ExpectMatches(*plane_, expected,
                      std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                          std::to_string(r.right) + "," + std::to_string(r.bottom));
    }
    // The grab worker and the user-interface thread may analyse at the same time; one of them
    // then finds the second thread taken.
    const Expected whole = Reference(*plane_, {});
    std::unique_ptr<CImagePlane> other = std::make_unique<CImagePlane>();
    // A copy with the same description, cut-offs and pixels, so both planes must reach the same
    // result.
    other->CopyDescription(*plane_);
    other->LowCutoff = plane_->LowCutoff;
    other->HighCutoff = plane_->HighCutoff;
    ASSERT_TRUE(other->AllocatePixels());
    std::copy_n(plane_->Pixels.get(), plane_->PixelCount(), other->Pixels.get());
    for (int round = 0; round < 5; ++round) {
        // The side thread analyses the copy while this thread analyses the original, five times to
        // vary how the two overlap.
        std::thread side([&] { other->Analyze({}); });
        ASSERT_TRUE(plane_->Analyze({}));
        side.join();
        ExpectMatches(*plane_, whole, "this thread");
        ExpectMatches(*other, whole, "beside it");
    }
}

// The analysis of an 8 x 8 plane with too little memory for its working tables: 0 when it
// fails with the message and without touching the plane.
int AnalyzeWithoutMemory() {
    CImagePlane plane;
    plane.Width = 8;
    plane.Height = 8;
    // Pixels are allocated before the limit, so only the analysis's working tables lack memory;
    // exit code 2 marks a failure before the analysis starts.
    if (!plane.AllocatePixels()) return 2;
    plane.Mean = 3.5;
    plane.AutoBlack = 17;
    OperatorRecorder recorder;
    // A histogram of 65536 counters alone exceeds 64 KiB, so the analysis cannot allocate it.
    LimitAddressSpaceToCurrentPlus(64 * 1024);
    const bool analysed = plane.Analyze({});
    const std::vector<RecordedMessage> expected = {
        {"Could not allocate memory for histogram data.", MessageIcon::Warning}};
    const bool untouched = !plane.Histogram && plane.Mean == 3.5 && plane.AutoBlack == 17;
    // 0 only when the analysis failed, posted exactly the one warning, and left the histogram,
    // mean and black level as they were; otherwise 1.
    return !analysed && recorder.Messages() == expected && untouched ? 0 : 1;
}

// Run in a freshly started copy of this program, so that no earlier analysis has left its
// working tables behind.
TEST(AnalyzeDeathTest, MissingMemoryIsReportedAndLeavesThePlaneAlone) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more address space than it uses";
#endif
    if (!AddressSpaceLimitIsEnforced(64 * 1024, size_t{256} << 20))
        GTEST_SKIP() << "this system does not enforce address-space limits (an emulator?), so "
                        "the analysis cannot be made to run out of memory";
    // The threadsafe style re-runs this program for the child, which then starts without any
    // working tables from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit ends the child at once with the helper's result as its exit code.
    EXPECT_EXIT(std::_Exit(AnalyzeWithoutMemory()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
