// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/HistogramColumns.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kValues = 65536;

}  // namespace

uint32_t ModeCount(const uint32_t* histogram, double mode) {
    // The negated test also rejects NaN. For example, a mode of -1 or 65536 reads no bin and gives
    // 0.
    if (!(mode >= 0 && mode < kValues)) return 0;
    return histogram[static_cast<int>(mode)];
}

HistogramRange FindDisplayedRange(const uint32_t* histogram, uint32_t modeCount,
                                  double baseLineMultiplier) {
    // With the default multiplier 0.0001 and a mode count of 50000, the threshold is 5, so only
    // values counted 6 or more times qualify.
    const double multiplier = std::min(baseLineMultiplier, kMaxBaseLineMultiplier);
    const double threshold = std::trunc(multiplier * modeCount);
    // The range starts as low 65536 and high 0, which it stays when no value qualifies.
    HistogramRange range{kValues, 0};
    for (int v = 0; v < kValues; ++v) {
        if (histogram[v] > threshold) {
            range.low = v;
            break;
        }
    }
    for (int v = kValues - 1; v >= 0; --v) {
        if (histogram[v] > threshold) {
            range.high = v;
            break;
        }
    }
    return range;
}

HistogramColumnHeights ComputeColumnHeights(const uint32_t* histogram, HistogramRange range,
                                            uint32_t modeCount, int plotWidth, int plotHeight,
                                            bool logDisplay) {
    HistogramColumnHeights result;
    // A plot too small for a column or a frame returns no heights and a scale of 0.
    if (plotWidth < 3 || plotHeight < 2) return result;
    result.heights.assign(plotWidth - 1, 0);
    const int fullHeight = plotHeight - 2;
    const double span = range.high - range.low;
    // Dividing by plotWidth - 2 lets plotWidth - 1 columns reach high. For example, range 0 to
    // 1000 with plotWidth 102 gives a step of 10 and column starts 0, 10, …, 1000.
    const double step = span / (plotWidth - 2);
    // With a mode count of 1 or less there is no decade to scale by: any count fills the plot.
    const bool logFlat = logDisplay && modeCount <= 1;
    if (logDisplay)
        result.scale = logFlat ? 0 : fullHeight / std::log10(static_cast<double>(modeCount));
    else
        result.scale = modeCount ? static_cast<double>(fullHeight) / modeCount : 0;

    double start = range.low;
    for (int j = 0; j < plotWidth - 1; ++j, start += step) {
        uint32_t largest = 0;
        // A column spans [start, start + step); neighbouring columns may share a value.
        for (double x = start; x < start + step; x += 1) {
            const int value = static_cast<int>(x);
            // The last column may extend past 65535; it stops at the end of the histogram.
            if (value >= kValues) break;
            largest = std::max(largest, histogram[value]);
        }
        int height = 0;
        if (largest == 0)
            height = 0;
        else if (logFlat)
            height = fullHeight;
        else if (logDisplay)
            height = static_cast<int>(std::log10(static_cast<double>(largest)) * result.scale);
        else
            height = static_cast<int>(largest * result.scale);
        // A count above the mode's (outside the analysed region) must not leave the plot.
        result.heights[j] = std::clamp(height, 0, fullHeight);
    }
    return result;
}

std::array<int, 5> RangeLabels(HistogramRange range) {
    // There is no label at one fifth. Integer division gives, for low 100 and high 1100, the
    // labels 100, 500, 700, 900 and 1100.
    const int span = range.high - range.low;
    return {range.low, range.low + 2 * span / 5, range.low + 3 * span / 5, range.low + 4 * span / 5,
            range.high};
}

int HistogramValueToX(const PlotEdges& plot, HistogramRange range, int value) {
    // inner is the width between the two frame columns, which values never land on.
    const int inner = plot.right - plot.left - 2;
    int x;
    if (range.high <= range.low) {
        // A range of one value (left by a too-narrow rebuild) has no scale to divide by.
        x = value <= range.low ? plot.left + 1 : plot.right - 1;
    } else {
        const double fraction = static_cast<double>(value - range.low) / (range.high - range.low);
        // ceil sends low to left + 1 and high to left + 1 + inner, that is right - 1.
        x = plot.left + 1 + static_cast<int>(std::ceil(fraction * inner));
    }
    if (x >= plot.right) x = plot.right - 1;
    if (x <= plot.left) x = plot.left + 1;
    return x;
}

int HistogramXToValue(const PlotEdges& plot, HistogramRange range, int x) {
    const long long inner = plot.right - plot.left - 2;
    if (inner <= 0) return range.low;
    // 64-bit arithmetic keeps the product of a pixel offset and a 65535-wide range from
    // overflowing. The division truncates toward zero.
    const long long offset = static_cast<long long>(x - plot.left - 1) * (range.high - range.low);
    long long value = range.low + offset / inner;
    if (value > range.high) value = range.high;
    if (value < range.low) value = range.low;
    return static_cast<int>(value);
}

std::array<int, 5> LabelLeftEdges(const PlotEdges& plot, HistogramRange range,
                                  const std::array<int, 5>& widths, int clientWidth) {
    const std::array<int, 5> values = RangeLabels(range);
    std::array<int, 5> lefts{};
    for (int i = 0; i < 5; ++i) {
        const int x = HistogramValueToX(plot, range, values[i]);
        const int w = widths[i];
        int left = i == 0 ? x : i == 4 ? x + 1 - w : x - w / 2;
        // The right-hand limit is applied before the left-hand one, so a label wider than the
        // window starts at 0.
        left = std::min(left, clientWidth - w);
        lefts[i] = std::max(left, 0);
    }
    return lefts;
}
