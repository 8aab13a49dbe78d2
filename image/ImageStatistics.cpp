// SPDX-License-Identifier: GPL-3.0-or-later
// CImagePlane::Analyze: histogram, statistics and automatic levels of one area.
//
// The pass over the pixels counts each row into interleaved histograms and finds its minimum
// and maximum (CountRow). Everything else comes exactly from the counts afterwards: the sums, the
// mode, the levels and the median; the first positions of the extremes are then found in the
// one row where each first appeared.
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "base/OperatorHooks.h"
#include "base/ProfilingTimer.h"
#include "image/ImagePlane.h"
#include "image/RowExtremes.h"
#include "image/SecondThread.h"

namespace {

constexpr int kBins = CImagePlane::HistogramSize;
constexpr int kLanes = kHistogramLanes;
// Areas from this size on are counted on two threads; below, a thread's hand-over costs more
// than half the pass.
constexpr uint64_t kSplitPixels = uint64_t{1} << 20;

// Working tables of the analysis, allocated once per thread and reused. Both are kept all
// zero between analyses: each analysis clears the bins it touched.
struct AnalysisScratch {
    HistogramLanes lanes;
    uint64_t counts[kBins];
};

AnalysisScratch* Scratch() {
    thread_local std::unique_ptr<AnalysisScratch> scratch;
    if (!scratch) scratch.reset(new (std::nothrow) AnalysisScratch());
    return scratch.get();
}

// Adds the lanes' counts between first and last into counts and clears those lanes' bins.
void MergeLanes(AnalysisScratch& scratch, unsigned first, unsigned last) {
    for (unsigned j = first; j <= last; ++j) {
        uint64_t total = uint64_t{scratch.lanes[0][j]} + scratch.lanes[1][j] + scratch.lanes[2][j] +
                         scratch.lanes[3][j];
        scratch.counts[j] += total;
        scratch.lanes[0][j] = scratch.lanes[1][j] = scratch.lanes[2][j] = scratch.lanes[3][j] = 0;
    }
}

// The extremes of a run of rows and the rows where each first appeared.
struct RowsCount {
    unsigned minimum = 0xFFFF + 1, maximum = 0;
    int32_t firstMinRow = 0, firstMaxRow = 0;
};

// Counts rows startY to endY (at least one) of the area's columns into scratch's counts.
RowsCount CountRows(AnalysisScratch& scratch, const uint16_t* pixels, int32_t width, int32_t startX,
                    uint64_t columns, int32_t startY, int32_t endY) {
    // The lanes' counts are merged before any lane bin could reach 2^32.
    const uint64_t rowsPerMerge = (uint64_t{UINT32_MAX} / columns);
    RowsCount pass;
    pass.firstMinRow = pass.firstMaxRow = startY;
    bool anyRow = false;
    uint64_t rowsSinceMerge = 0;
    const RowExtremesKernel kernel = FastestRowExtremesKernel();
    for (int32_t y = startY; y < endY; ++y) {
        const uint16_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
        const RowExtremes extremes = CountRow(kernel, row + startX, columns, scratch.lanes);
        // Strictly better only: among equal values the earliest row wins.
        if (extremes.minimum < pass.minimum) {
            pass.minimum = extremes.minimum;
            pass.firstMinRow = y;
        }
        if (!anyRow || extremes.maximum > pass.maximum) {
            pass.maximum = extremes.maximum;
            pass.firstMaxRow = y;
        }
        anyRow = true;
        if (++rowsSinceMerge == rowsPerMerge) {
            MergeLanes(scratch, pass.minimum, pass.maximum);
            rowsSinceMerge = 0;
        }
    }
    MergeLanes(scratch, pass.minimum, pass.maximum);
    return pass;
}

// The extremes of upper rows followed by lower ones: among equal values the upper rows win.
RowsCount Join(const RowsCount& upper, const RowsCount& lower) {
    RowsCount joined = upper;
    if (lower.minimum < upper.minimum) {
        joined.minimum = lower.minimum;
        joined.firstMinRow = lower.firstMinRow;
    }
    if (lower.maximum > upper.maximum) {
        joined.maximum = lower.maximum;
        joined.firstMaxRow = lower.firstMaxRow;
    }
    return joined;
}

int32_t FirstColumnOf(const uint16_t* row, int32_t start, int32_t end, unsigned value) {
    for (int32_t x = start; x < end; ++x)
        if (row[x] == value) return x;
    return start;  // not reached: the row is known to hold the value
}

// The value of rank r (0-based) among the counted values from first to last.
unsigned ValueOfRank(const uint64_t* counts, unsigned first, unsigned last, uint64_t rank) {
    uint64_t seen = 0;
    for (unsigned j = first; j <= last; ++j) {
        seen += counts[j];
        if (seen > rank) return j;
    }
    return last;
}

}  // namespace

bool CImagePlane::Analyze(const ImageRect& region) {
    ProfilingTimer timer("Analysis");
    if (!Pixels) return false;

    int32_t left = region.left, right = region.right;
    int32_t top = region.top, bottom = region.bottom;
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);

    int32_t startX, startY, endX, endY;
    if (left == right || top == bottom) {
        // The whole frame without its outermost columns and rows.
        startX = 1;
        startY = 1;
        endX = Width - 1;
        endY = Height - 1;
    } else {
        startX = left < 0 ? 0 : left;
        startY = top < 0 ? 0 : top;
        endX = right;
        endY = bottom;
    }
    if (endX < 0 || endX > Width) endX = Width;
    if (endY < 0 || endY > Height) endY = Height;

    // The working tables first, so that a failure leaves the plane as it was.
    AnalysisScratch* scratch = Scratch();
    if (scratch && !Histogram) Histogram.reset(new (std::nothrow) uint32_t[kBins]);
    if (!scratch || !Histogram) {
        ShowMessage("Could not allocate memory for histogram data.", MessageIcon::Warning);
        return false;
    }
    std::memset(Histogram.get(), 0, sizeof(uint32_t) * kBins);

    // The number of pixels actually visited: an area that ends before it starts holds none,
    // even where the product of two negative extents would be positive.
    const uint64_t columns = endX > startX ? static_cast<uint64_t>(endX - startX) : 0;
    const uint64_t rows = endY > startY ? static_cast<uint64_t>(endY - startY) : 0;
    const uint64_t count = columns * rows;

    Brightest = 0;
    Dimmest = 65536;
    Mode = 0;
    if (count == 0) {
        Mean = 0;
        StdDev = 0;
        Median = 0;
        timer.Stop();
        return true;
    }

    // The pass, the upper rows of a large area on the second thread. Each part counts into its
    // own thread's tables; the second thread's counts are then added to this one's.
    RowsCount pass;
    if (count >= kSplitPixels && rows >= 2) {
        const int32_t middle = startY + static_cast<int32_t>(rows / 2);
        RowsCount upper, lower;
        AnalysisScratch* upperScratch = nullptr;
        RunOnTwoThreads(
            [&] {
                upperScratch = Scratch();
                if (upperScratch)
                    upper = CountRows(*upperScratch, Pixels.get(), Width, startX, columns, startY,
                                      middle);
            },
            [&] {
                lower = CountRows(*scratch, Pixels.get(), Width, startX, columns, middle, endY);
            },
            [&] {
                if (upperScratch && upperScratch != scratch) {
                    for (unsigned j = upper.minimum; j <= upper.maximum; ++j)
                        scratch->counts[j] += upperScratch->counts[j];
                    std::memset(upperScratch->counts + upper.minimum, 0,
                                sizeof(uint64_t) * (upper.maximum - upper.minimum + 1));
                }
            });
        if (!upperScratch) {
            // No tables for the second thread: its rows are counted here after all.
            upper = CountRows(*scratch, Pixels.get(), Width, startX, columns, startY, middle);
        }
        pass = Join(upper, lower);
    } else {
        pass = CountRows(*scratch, Pixels.get(), Width, startX, columns, startY, endY);
    }
    const unsigned minimum = pass.minimum, maximum = pass.maximum;
    const int32_t firstMinRow = pass.firstMinRow, firstMaxRow = pass.firstMaxRow;
    const uint64_t* counts = scratch->counts;

    Dimmest = static_cast<int32_t>(minimum);
    Brightest = static_cast<int32_t>(maximum);
    const uint16_t* minRow = Pixels.get() + static_cast<size_t>(firstMinRow) * Width;
    const uint16_t* maxRow = Pixels.get() + static_cast<size_t>(firstMaxRow) * Width;
    DimmestX = FirstColumnOf(minRow, startX, endX, minimum);
    DimmestY = firstMinRow;
    BrightestX = FirstColumnOf(maxRow, startX, endX, maximum);
    BrightestY = firstMaxRow;

    // Histogram, exact sums and the mode in one walk over the occupied values.
    unsigned __int128 sum = 0, sumOfSquares = 0;
    uint64_t best = 0;
    for (unsigned j = minimum; j <= maximum; ++j) {
        const uint64_t c = counts[j];
        Histogram[j] = static_cast<uint32_t>(c);
        sum += static_cast<unsigned __int128>(c) * j;
        sumOfSquares += static_cast<unsigned __int128>(c) * (uint64_t{j} * j);
        if (c > best) {  // the lowest of equally frequent values wins
            best = c;
            Mode = j;
        }
    }

    const long double n = static_cast<long double>(count);
    Mean = static_cast<double>(static_cast<long double>(sum) / n);
    // N * Q - S * S is exact in 128 bits while N < 2^47, which any addressable image meets.
    if (count < (uint64_t{1} << 47)) {
        unsigned __int128 spread = static_cast<unsigned __int128>(count) * sumOfSquares - sum * sum;
        StdDev = static_cast<double>(std::sqrt(static_cast<long double>(spread) / (n * n)));
    } else {
        long double s = static_cast<long double>(sum);
        long double q = static_cast<long double>(sumOfSquares);
        long double variance = (q - s * s / n) / n;
        StdDev = static_cast<double>(variance > 0 ? std::sqrt(variance) : 0.0L);
    }

    const double total = static_cast<double>(count);
    const double lowLimit = LowCutoff * total;
    uint64_t below = 0;
    for (unsigned j = minimum; j <= maximum; ++j) {
        if (static_cast<double>(below) < lowLimit)
            AutoBlack = static_cast<uint16_t>(j);
        else
            break;  // the running count only grows
        below += counts[j];
    }
    const double highLimit = HighCutoff * total;
    uint64_t above = 0;
    for (unsigned i = maximum + 1; i-- > minimum;) {
        if (static_cast<double>(above) < highLimit)
            AutoWhite = static_cast<uint16_t>(i);
        else
            break;
        above += counts[i];
    }

    const unsigned lower = ValueOfRank(counts, minimum, maximum, (count - 1) / 2);
    const unsigned upper = ValueOfRank(counts, minimum, maximum, count / 2);
    Median = (lower + upper) / 2.0;
    std::memset(scratch->counts + minimum, 0, sizeof(uint64_t) * (maximum - minimum + 1));

    timer.Stop();
    return true;
}
