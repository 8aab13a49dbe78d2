// SPDX-License-Identifier: GPL-3.0-or-later
// The histogram window's arithmetic: the displayed range, the column heights and the mapping
// between values and plot columns.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "image/HistogramColumns.h"

namespace {

constexpr int kValues = 65536;

struct RangeCase {
    double multiplier;
    int low, high;
};

class DisplayedRangeTest : public ::testing::TestWithParam<RangeCase> {};

// A mode of 10000 counts at 1000, with tails of 1, 5 and 4000 counts: the threshold is
// trunc(multiplier x 10000), never more than four tenths of the mode's count.
TEST_P(DisplayedRangeTest, ValuesAboveTheThresholdMakeTheRange) {
    std::vector<uint32_t> histogram(kValues, 0);
    histogram[100] = 1;
    histogram[200] = 5;
    histogram[900] = 4000;
    histogram[1000] = 10000;
    histogram[1100] = 4000;
    histogram[5000] = 5;
    histogram[60000] = 1;
    const RangeCase c = GetParam();
    const HistogramRange range = FindDisplayedRange(histogram.data(), 10000, c.multiplier);
    EXPECT_EQ(range.low, c.low);
    EXPECT_EQ(range.high, c.high);
}

INSTANTIATE_TEST_SUITE_P(Multipliers, DisplayedRangeTest,
                         ::testing::Values(RangeCase{0, 100, 60000}, RangeCase{0.0001, 200, 5000},
                                           RangeCase{0.0005, 900, 1100}, RangeCase{0.39, 900, 1100},
                                           RangeCase{0.9, 1000, 1000}));

TEST(DisplayedRangeTest, NoQualifyingValueGivesAnEmptyRangeAndModeOutsideIsZero) {
    const std::vector<uint32_t> histogram(kValues, 0);
    const HistogramRange range = FindDisplayedRange(histogram.data(), 0, 0.0001);
    EXPECT_EQ(range.low, kValues);
    EXPECT_EQ(range.high, 0);
    EXPECT_TRUE(range.IsTooNarrow());
    EXPECT_EQ(ModeCount(histogram.data(), -1), 0u);
    EXPECT_EQ(ModeCount(histogram.data(), 65536), 0u);
}

TEST(ColumnHeightsTest, EachColumnShowsItsLargestCountInsideThePlot) {
    std::vector<uint32_t> histogram(kValues, 0);
    // Values 0..99 over 11 columns of 10 values each (plot 12 pixels wide, 102 tall).
    histogram[0] = 100;
    histogram[5] = 50;
    histogram[15] = 25;
    histogram[99] = 400;  // above the mode's count: from outside the analysed region
    const HistogramRange range{0, 100};
    const auto linear = ComputeColumnHeights(histogram.data(), range, 100, 12, 102, false);
    ASSERT_EQ(linear.heights.size(), 11u);
    EXPECT_DOUBLE_EQ(linear.scale, 1.0);
    EXPECT_EQ(linear.heights[0], 100);
    EXPECT_EQ(linear.heights[1], 25);
    EXPECT_EQ(linear.heights[5], 0);
    EXPECT_EQ(linear.heights[9], 100);

    const auto log = ComputeColumnHeights(histogram.data(), range, 100, 12, 102, true);
    EXPECT_EQ(log.heights[0], 100);
    EXPECT_EQ(log.heights[1], static_cast<int>(std::log10(25.0) * 50));
    EXPECT_EQ(log.heights[5], 0);

    // A mode count of 1 has no decade to scale by: every non-empty column is full.
    const auto flat = ComputeColumnHeights(histogram.data(), range, 1, 12, 102, true);
    EXPECT_EQ(flat.heights[1], 100);
    EXPECT_EQ(flat.heights[5], 0);
    const auto none = ComputeColumnHeights(histogram.data(), range, 0, 12, 102, false);
    EXPECT_EQ(none.heights, std::vector<int>(11, 0));
    EXPECT_TRUE(ComputeColumnHeights(histogram.data(), range, 100, 2, 102, false).heights.empty());
}

TEST(PlotMappingTest, ValuesAndColumnsMapBothWaysAndStayInside) {
    const PlotEdges plot{10, 0, 112, 50};  // 100 inner columns, 11 .. 110
    const HistogramRange range{1000, 1100};
    EXPECT_EQ(HistogramValueToX(plot, range, 1000), 11);
    EXPECT_EQ(HistogramValueToX(plot, range, 1050), 61);
    EXPECT_EQ(HistogramValueToX(plot, range, 1100), 111);
    EXPECT_EQ(HistogramValueToX(plot, range, 5000), 111);
    EXPECT_EQ(HistogramValueToX(plot, range, 0), 11);
    EXPECT_EQ(HistogramXToValue(plot, range, 61), 1050);
    EXPECT_EQ(HistogramXToValue(plot, range, 0), 1000);
    EXPECT_EQ(HistogramXToValue(plot, range, 500), 1100);
    // A range of one value has no scale: below or at it is the left edge, above the right.
    EXPECT_EQ(HistogramValueToX(plot, {7, 7}, 7), 11);
    EXPECT_EQ(HistogramValueToX(plot, {7, 7}, 8), 111);
}

TEST(PlotMappingTest, LabelsStandUnderTheirValuesAndInsideTheWindow) {
    const PlotEdges plot{10, 0, 112, 50};
    const HistogramRange range{0, 100};
    EXPECT_EQ(RangeLabels(range), (std::array<int, 5>{0, 40, 60, 80, 100}));
    const auto lefts = LabelLeftEdges(plot, range, {20, 20, 20, 20, 20}, 115);
    // First starts at its x, middle ones centred, the last ends at its x but not past 115.
    EXPECT_EQ(lefts, (std::array<int, 5>{11, 41, 61, 81, 92}));
    const auto narrow = LabelLeftEdges(plot, range, {30, 30, 30, 30, 30}, 100);
    EXPECT_EQ(narrow[4], 70);
}

}  // namespace
