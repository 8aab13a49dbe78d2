// SPDX-License-Identifier: GPL-3.0-or-later
// The histogram window's arithmetic, without a window: which values the plot shows, how tall each
// pixel column is, the five axis labels, and the mapping between values and plot positions.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// Values whose count exceeds this fraction of the mode's count make up the displayed range.
inline constexpr double kDefaultBaseLineMultiplier = 0.0001;
inline constexpr double kMaxBaseLineMultiplier = 0.4;

struct HistogramRange {
    int low = 0;   // 65536 when no value qualifies
    int high = 0;  // 0 when no value qualifies

    // Too few values to spread over the plot: the previous columns stay.
    bool IsTooNarrow() const { return low + 5 >= high; }
};

// The count of the mode, read safely whatever the plane's Mode holds.
uint32_t ModeCount(const uint32_t* histogram, double mode);

// The first and last value whose count exceeds trunc(min(multiplier, 0.4) x modeCount).
HistogramRange FindDisplayedRange(const uint32_t* histogram, uint32_t modeCount,
                                  double baseLineMultiplier);

struct HistogramColumnHeights {
    std::vector<int> heights;  // plotWidth - 1 entries, each 0 ... plotHeight - 2
    double scale = 0;          // pixels per count, or per decade of counts
};

// One height per pixel column of a plot of plotWidth x plotHeight pixels. Each column shows the
// largest count among the values it spans. On the logarithmic scale an empty column has height 0
// and a mode count of 1 or less draws every non-empty column at full height; on the linear scale
// a mode count of 0 draws nothing.
HistogramColumnHeights ComputeColumnHeights(const uint32_t* histogram, HistogramRange range,
                                            uint32_t modeCount, int plotWidth, int plotHeight,
                                            bool logDisplay);

// The five axis labels, left to right.
std::array<int, 5> RangeLabels(HistogramRange range);

// The plot's pixel rectangle in window coordinates; right and bottom exclusive.
struct PlotEdges {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Pixel column of a value, kept inside the plot's frame.
int HistogramValueToX(const PlotEdges& plot, HistogramRange range, int value);
// Value at a pixel column, kept inside the range.
int HistogramXToValue(const PlotEdges& plot, HistogramRange range, int x);

// Left edges of the five labels, given their texts' widths in pixels: each stands under the x of
// its value (the first starts there, the last ends there, the others are centred on it), and is
// moved only as far as it must to lie wholly within 0 .. clientWidth.
std::array<int, 5> LabelLeftEdges(const PlotEdges& plot, HistogramRange range,
                                  const std::array<int, 5>& widths, int clientWidth);
