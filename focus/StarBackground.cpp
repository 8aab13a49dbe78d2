// SPDX-License-Identifier: GPL-3.0-or-later
#include "focus/StarBackground.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/CpuFeatures.h"

namespace starmeasure {
namespace {

constexpr int kFullBins = 65536;
constexpr int kTileBins = 256;
constexpr int kTileSamples = 512;
constexpr int kGlobalSamples = 16384;
constexpr double kMadToSigma = 1.4826;
constexpr double kClip = 3.0;
// Integer data with little noise would otherwise give a noise of nearly 0 and a detection
// level at the background itself.
constexpr double kNoiseFloor = 0.5;

// Median and noise of values counted into bins of equal width; bin j covers
// [lo + j * width, lo + (j + 1) * width). Values spread evenly within a bin, so quantised
// data still gives fractional results.
class BinnedValues {
  public:
    // prefix is working memory, kept by the caller across calls.
    BinnedValues(const uint32_t* bins, int count, double lo, double width,
                 std::vector<uint32_t>& prefix)
        : bins_(bins), count_(count), lo_(lo), width_(width), prefix_(prefix) {
        prefix_.resize(count + 1);
        prefix_[0] = 0;
        for (int j = 0; j < count; ++j) prefix_[j + 1] = prefix_[j] + bins[j];
    }
    // The same over bins + spare, which are added into bins, and spare cleared, on the way.
    BinnedValues(uint32_t* bins, uint32_t* spare, int count, double lo, double width,
                 std::vector<uint32_t>& prefix)
        : bins_(bins), count_(count), lo_(lo), width_(width), prefix_(prefix) {
        prefix_.resize(count + 1);
        prefix_[0] = 0;
        int j = 0;
#if defined(__SSE2__)
        // Four bins at a time: their running sums within the four by two shifted adds, then
        // the sum before them added to all.
        __m128i before = _mm_setzero_si128();
        for (; j + 4 <= count; j += 4) {
            auto* b = reinterpret_cast<__m128i*>(bins + j);
            auto* extra = reinterpret_cast<__m128i*>(spare + j);
            __m128i v = _mm_add_epi32(_mm_loadu_si128(b), _mm_loadu_si128(extra));
            _mm_storeu_si128(b, v);
            _mm_storeu_si128(extra, _mm_setzero_si128());
            v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
            v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
            v = _mm_add_epi32(v, before);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(prefix_.data() + j + 1), v);
            before = _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3));
        }
#endif
        for (; j < count; ++j) {
            bins[j] += std::exchange(spare[j], 0u);
            prefix_[j + 1] = prefix_[j] + bins[j];
        }
    }

    double Total() const {
        return prefix_[count_];
    }

    // Number of values below x.
    double Below(double x) const {
        double position = (x - lo_) / width_;
        if (position <= 0) return 0;
        if (position >= count_) return Total();
        int j = static_cast<int>(position);
        return prefix_[j] + bins_[j] * (position - j);
    }

    // The value below which `rank` values lie.
    double ValueOfRank(double rank) const {
        int j = static_cast<int>(std::upper_bound(prefix_.begin(), prefix_.end(), rank) -
                                 prefix_.begin()) -
                1;
        j = std::clamp(j, 0, count_ - 1);
        while (j < count_ - 1 && bins_[j] == 0) ++j;
        double within = bins_[j] ? (rank - prefix_[j]) / bins_[j] : 0.0;
        return lo_ + width_ * (j + std::clamp(within, 0.0, 1.0));
    }

    // Half-width around centre that holds `share` values: with half of all values, the median
    // absolute deviation. The count within centre +- w grows linearly in w between the points
    // where either end crosses a bin edge: the walk goes from edge to edge and solves the last
    // stretch exactly.
    double HalfWidthAround(double centre, double share) const {
        const double p = (centre - lo_) / width_;       // centre in bin units
        int up = static_cast<int>(std::floor(p));       // bin that the upper end is in
        int down = static_cast<int>(std::ceil(p)) - 1;  // ... and the lower end
        double w = 0, held = 0;
        while (up < count_ || down >= 0) {
            const double rate = (up >= 0 && up < count_ ? bins_[up] : 0u) +
                                (down >= 0 && down < count_ ? bins_[down] : 0u);
            const double toUp = up < count_ ? (up + 1) - p - w : HUGE_VAL;
            const double toDown = down >= 0 ? p - w - down : HUGE_VAL;
            const double stretch = std::min(toUp, toDown);
            if (rate > 0 && held + rate * stretch >= share)
                return (w + (share - held) / rate) * width_;
            held += rate * stretch;
            w += stretch;
            if (toUp <= toDown) ++up;
            if (toDown <= toUp) --down;
        }
        return w * width_;
    }

    // Median and sigma after dropping values more than kClip sigma from a first median: stars
    // and their wings would otherwise widen the noise.
    void ClippedLevel(double& level, double& sigma) const {
        const double median = ValueOfRank(Total() / 2);
        sigma = kMadToSigma * HalfWidthAround(median, Total() / 2);
        const double low = Below(median - kClip * sigma), high = Below(median + kClip * sigma);
        if (!(high > low)) {
            level = median;
            return;
        }
        level = ValueOfRank(low + (high - low) / 2);
        sigma = kMadToSigma * HalfWidthAround(level, (high - low) / 2);
    }

    // True when the median fell into the first or last bin: the window missed the data.
    bool MedianAtEnds() const {
        double rank = Total() / 2;
        return rank < prefix_[1] || rank >= prefix_[count_ - 1];
    }

  private:
    const uint32_t* bins_;
    int count_;
    double lo_, width_;
    std::vector<uint32_t>& prefix_;
};

// Counts pixels p[0, n) into bins[min(max(p - base, 0) >> shift, kTileBins - 1)], every
// other pixel into spare instead: neighbouring pixels mostly fall into the same bin, and
// counting both into one would make each count wait for the one before.
void CountIntoBins(const uint16_t* p, int n, int base, int shift, uint32_t* bins, uint32_t* spare) {
    int x = 0;
#if defined(__SSE2__)
    if (base >= 0 && base <= 0xFFFF) {
        const __m128i low = _mm_set1_epi16(static_cast<short>(base));
        const __m128i last = _mm_set1_epi16(kTileBins - 1);
        const __m128i count = _mm_cvtsi32_si128(shift);
        alignas(16) uint16_t bin[8];
        for (; x + 8 <= n; x += 8) {
            __m128i b = _mm_srl_epi16(
                _mm_subs_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x)), low),
                count);
            b = _mm_sub_epi16(b, _mm_subs_epu16(b, last));  // at most the last bin
            _mm_store_si128(reinterpret_cast<__m128i*>(bin), b);
            for (int k = 0; k < 8; k += 2) {
                ++bins[bin[k]];
                ++spare[bin[k + 1]];
            }
        }
    }
#endif
    for (; x < n; ++x)
        ++bins[std::clamp((static_cast<int>(p[x]) - base) >> shift, 0, kTileBins - 1)];
}

// A sample of about `samples` pixels of a rectangle: every column-th pixel of every row-th
// row. Rows are far apart and pixels close within them, since every row read costs whole
// cache lines.
struct SampleGrid {
    int row = 1, column = 1;
};

SampleGrid SampleSteps(int64_t pixels, int samples) {
    const int step =
        std::max(1, static_cast<int>(std::sqrt(static_cast<double>(pixels) / samples)));
    SampleGrid grid;
    grid.column = std::max(1, step / 2);
    grid.row = std::max(1, step * step / grid.column);
    return grid;
}

// Clipped level and sigma of the sampled pixels of a rectangle, from a full-range histogram
// that is all zero before and after (only the occupied range is walked and cleared).
void FullRangeLevel(const PixelView& image, int x0, int y0, int x1, int y1, SampleGrid step,
                    std::vector<uint32_t>& bins, std::vector<uint32_t>& prefix, double& level,
                    double& sigma) {
    unsigned low = 0xFFFF, high = 0;
    for (int y = y0 + step.row / 2; y < y1; y += step.row) {
        const uint16_t* row = image.Pixels + static_cast<size_t>(y) * image.Stride;
        for (int x = x0 + step.column / 2; x < x1; x += step.column) {
            ++bins[row[x]];
            low = std::min<unsigned>(low, row[x]);
            high = std::max<unsigned>(high, row[x]);
        }
    }
    if (high < low) {  // no sample: the rectangle is smaller than the step
        level = image.Pixels[static_cast<size_t>(y0) * image.Stride + x0];
        sigma = 0;
        return;
    }
    // One empty bin on each side, so that the window never has its median in an end bin.
    low = low > 0 ? low - 1 : 0;
    high = std::min(0xFFFFu, high + 1);
    BinnedValues(bins.data() + low, static_cast<int>(high - low + 1), low - 0.5, 1.0, prefix)
        .ClippedLevel(level, sigma);
    std::fill(bins.begin() + low, bins.begin() + high + 1, 0u);
}

// Noise from the differences of horizontally neighbouring pixels: a sky gradient, which
// widens the spread of a tile's values, hardly changes them, and a star touches few pairs.
double PairNoise(const PixelView& image, const Area& area, std::vector<uint32_t>& bins,
                 std::vector<uint32_t>& prefix) {
    constexpr int kOffset = 32768;
    const SampleGrid step = SampleSteps(int64_t{area.Width() - 1} * area.Height(), kGlobalSamples);
    int low = kFullBins, high = -1;
    for (int y = area.Y0 + step.row / 2; y < area.Y1; y += step.row) {
        const uint16_t* row = image.Pixels + static_cast<size_t>(y) * image.Stride;
        for (int x = area.X0 + step.column / 2; x + 1 < area.X1; x += step.column) {
            const int bin = std::clamp(row[x + 1] - row[x] + kOffset, 0, kFullBins - 1);
            ++bins[bin];
            low = std::min(low, bin);
            high = std::max(high, bin);
        }
    }
    if (high < low) return 0;
    low = std::max(0, low - 1);
    high = std::min(kFullBins - 1, high + 1);
    BinnedValues pairs(bins.data() + low, high - low + 1, low - kOffset - 0.5, 1.0, prefix);
    const double sigma =
        kMadToSigma * pairs.HalfWidthAround(0.0, pairs.Total() / 2) / std::sqrt(2.0);
    std::fill(bins.begin() + low, bins.begin() + high + 1, 0u);
    return sigma;
}

// The median of nine values by a fixed network of smaller-larger exchanges: which of two
// levels is larger is as good as random, and a selection's branches mispredict it.
float MedianOfNine(std::array<float, 9> v) {
    auto order = [&](int a, int b) {
        const float low = std::min(v[a], v[b]), high = std::max(v[a], v[b]);
        v[a] = low;
        v[b] = high;
    };
    order(1, 2), order(4, 5), order(7, 8), order(0, 1), order(3, 4), order(6, 7);
    order(1, 2), order(4, 5), order(7, 8), order(0, 3), order(5, 8), order(4, 7);
    order(3, 6), order(1, 4), order(2, 5), order(4, 7), order(4, 2), order(6, 4);
    order(4, 2);
    return v[4];
}

}  // namespace

bool BackgroundGrid::Estimate(const PixelView& image, const Area& area) {
    area_ = area;
    width_ = area.Width();
    height_ = area.Height();
    if (width_ <= 0 || height_ <= 0 || !image.Pixels) return false;

    // A first level for the whole area places the tiles' narrow histogram windows.
    // Reused: fresh, page-faulting memory on every frame would cost more than the counting.
    thread_local std::vector<uint32_t> full(kFullBins);
    thread_local std::vector<uint32_t> prefix;
    double globalSigma = 0;
    FullRangeLevel(image, area.X0, area.Y0, area.X1, area.Y1,
                   SampleSteps(int64_t{width_} * height_, kGlobalSamples), full, prefix, median_,
                   globalSigma);

    tilesX_ = std::max(1, width_ / kTileSide);
    tilesY_ = std::max(1, height_ / kTileSide);
    levels_.assign(static_cast<size_t>(tilesX_) * tilesY_, 0.0f);
    // The noise first: it sets the tiles' bin width, which a sky gradient must not widen.
    noise_ = std::max(kNoiseFloor, PairNoise(image, area, full, prefix));

    // Bins of a quarter noise or less (the window spans +-32 noise), a power of two wide so
    // that a shift finds the bin.
    int binShift = 0;
    while ((2 << binShift) <= noise_ / 4) ++binShift;
    const int binWidth = 1 << binShift;
    // Each tile's window is centred where the tiles above predict its level, so that a
    // gradient moves the windows with it; the first row starts from the area's median.
    thread_local std::vector<int> bases;
    bases.assign(tilesX_, static_cast<int>(std::lround(median_)) - kTileBins / 2 * binWidth);
    // A tile row at a time, each sampled row read from end to end into the tiles' histograms:
    // the memory is then read in order, which the prefetcher follows.
    // Every pixel of fewer rows: each row fetched costs its whole length in memory traffic.
    SampleGrid step = SampleSteps(int64_t{TileStartX(1)} * TileStartY(1), kTileSamples);
    step.row *= step.column;
    step.column = 1;
    thread_local std::vector<uint32_t> rowBins, spareBins;
    rowBins.assign(static_cast<size_t>(tilesX_) * kTileBins, 0u);
    spareBins.assign(rowBins.size(), 0u);
    for (int ty = 0; ty < tilesY_; ++ty) {
        const int y0 = area.Y0 + TileStartY(ty), y1 = area.Y0 + TileStartY(ty + 1);
        for (int y = y0 + step.row / 2; y < y1; y += step.row) {
            const uint16_t* row = image.Pixels + static_cast<size_t>(y) * image.Stride;
            // The next sampled row is asked for while this one is counted: rows far apart
            // leave the hardware's prefetcher nothing to follow.
            int nextY = y + step.row;
            if (nextY >= y1)
                nextY = ty + 1 < tilesY_ ? area.Y0 + TileStartY(ty + 1) + step.row / 2 : -1;
            const uint16_t* next =
                nextY >= 0 ? image.Pixels + static_cast<size_t>(nextY) * image.Stride : nullptr;
            for (int tx = 0; tx < tilesX_; ++tx) {
                const size_t at = static_cast<size_t>(tx) * kTileBins;
                const int x0 = area.X0 + TileStartX(tx), x1 = area.X0 + TileStartX(tx + 1);
                if (next)
                    for (int x = x0; x < x1; x += 32) __builtin_prefetch(next + x);
                CountIntoBins(row + x0, x1 - x0, bases[tx], binShift, rowBins.data() + at,
                              spareBins.data() + at);
            }
        }
        for (int tx = 0; tx < tilesX_; ++tx) {
            uint32_t* bins = rowBins.data() + static_cast<size_t>(tx) * kTileBins;
            uint32_t* spare = spareBins.data() + static_cast<size_t>(tx) * kTileBins;
            double level, sigma;
            BinnedValues tile(bins, spare, kTileBins, bases[tx] - 0.5, binWidth, prefix);
            if (!tile.MedianAtEnds()) {
                tile.ClippedLevel(level, sigma);
            } else {  // the window missed this tile's sky
                const int x0 = area.X0 + TileStartX(tx), x1 = area.X0 + TileStartX(tx + 1);
                FullRangeLevel(image, x0, y0, x1, y1, step, full, prefix, level, sigma);
            }
            levels_[static_cast<size_t>(ty) * tilesX_ + tx] = static_cast<float>(level);
            std::fill(bins, bins + kTileBins, 0u);
        }
        for (int tx = 0; tx < tilesX_; ++tx) {
            const double above = TileLevel(tx, ty);
            const double predicted = ty > 0 ? 2 * above - TileLevel(tx, ty - 1) : above;
            bases[tx] = static_cast<int>(std::lround(predicted)) - kTileBins / 2 * binWidth;
        }
    }
    SmoothLevels();

    centresX_.resize(tilesX_);
    centresY_.resize(tilesY_);
    for (int tx = 0; tx < tilesX_; ++tx)
        centresX_[tx] = area.X0 + TileCentre(TileStartX(tx), TileStartX(tx + 1));
    for (int ty = 0; ty < tilesY_; ++ty)
        centresY_[ty] = area.Y0 + TileCentre(TileStartY(ty), TileStartY(ty + 1));
    columnTile_.resize(width_);
    columnFraction_.resize(width_);
    // The columns in order, their left centre moving on as Locate would find it.
    const int lastPair = std::max(0, tilesX_ - 2);
    for (int x = 0, i = 0; x < width_; ++x) {
        const double v = area.X0 + x;
        while (i < lastPair && centresX_[i + 1] <= v) ++i;
        columnTile_[x] = i;
        columnFraction_[x] =
            tilesX_ > 1 ? static_cast<float>((v - centresX_[i]) / (centresX_[i + 1] - centresX_[i]))
                        : 0.0f;
    }
    runEnds_.clear();
    for (int x = 1; x <= width_; ++x)
        if (x == width_ || columnTile_[x] != columnTile_[x - 1]) runEnds_.push_back(x);
    return true;
}

// A 3 x 3 median over the tiles drops tiles that a large star or a satellite trail fills. The
// grid is first extended by one tile on each side, in a straight line from the two outermost
// tiles: a window cut off at the border would take the median of a lopsided sample and put a
// gradient's outer tiles off by a good part of a tile's rise.
void BackgroundGrid::SmoothLevels() {
    if (tilesX_ < 3 || tilesY_ < 3) return;
    const int w = tilesX_ + 2, h = tilesY_ + 2;
    thread_local std::vector<float> wide;
    wide.assign(static_cast<size_t>(w) * h, 0.0f);
    auto at = [&](int x, int y) -> float& { return wide[static_cast<size_t>(y + 1) * w + x + 1]; };
    for (int ty = 0; ty < tilesY_; ++ty) {
        for (int tx = 0; tx < tilesX_; ++tx) at(tx, ty) = TileLevel(tx, ty);
        at(-1, ty) = 2 * at(0, ty) - at(1, ty);
        at(tilesX_, ty) = 2 * at(tilesX_ - 1, ty) - at(tilesX_ - 2, ty);
    }
    for (int tx = -1; tx <= tilesX_; ++tx) {
        at(tx, -1) = 2 * at(tx, 0) - at(tx, 1);
        at(tx, tilesY_) = 2 * at(tx, tilesY_ - 1) - at(tx, tilesY_ - 2);
    }
    std::array<float, 9> around;
    for (int ty = 0; ty < tilesY_; ++ty)
        for (int tx = 0; tx < tilesX_; ++tx) {
            int n = 0;
            for (int y = ty - 1; y <= ty + 1; ++y)
                for (int x = tx - 1; x <= tx + 1; ++x) around[n++] = at(x, y);
            levels_[static_cast<size_t>(ty) * tilesX_ + tx] = MedianOfNine(around);
        }
}

// The steepest change of the level from one row to the next, anywhere in the area.
double BackgroundGrid::SteepestRowSlope() const {
    double steepest = 0;
    for (int ty = 0; ty + 1 < tilesY_; ++ty) {
        const double spacing = centresY_[ty + 1] - centresY_[ty];
        for (int tx = 0; tx < tilesX_; ++tx)
            steepest = std::max<double>(
                steepest, std::fabs(TileLevel(tx, ty + 1) - TileLevel(tx, ty)) / spacing);
    }
    return steepest;
}

void BackgroundGrid::Locate(const std::vector<double>& centres, double v, int& i, double& f) {
    const int n = static_cast<int>(centres.size());
    if (n == 1) {
        i = 0;
        f = 0;
        return;
    }
    // The centres are nearly evenly spaced: a first guess from the spacing, then a step or two.
    const double spacing = (centres[n - 1] - centres[0]) / (n - 1);
    const double guess = std::floor((v - centres[0]) / spacing);
    i = guess < 0 ? 0 : guess > n - 2 ? n - 2 : static_cast<int>(guess);
    while (i > 0 && centres[i] > v) --i;
    while (i < n - 2 && centres[i + 1] <= v) ++i;
    f = (v - centres[i]) / (centres[i + 1] - centres[i]);
}

double BackgroundGrid::LevelAt(double x, double y) const {
    int ix, iy;
    double fx, fy;
    Locate(centresX_, x, ix, fx);
    Locate(centresY_, y, iy, fy);
    const int ix1 = std::min(ix + 1, tilesX_ - 1), iy1 = std::min(iy + 1, tilesY_ - 1);
    const double top = (1 - fx) * TileLevel(ix, iy) + fx * TileLevel(ix1, iy);
    const double bottom = (1 - fx) * TileLevel(ix, iy1) + fx * TileLevel(ix1, iy1);
    return (1 - fy) * top + fy * bottom;
}

namespace {

// Columns come in runs that share their pair of tile centres; within a run it is a straight
// line, which the compiler does with vector instructions.
[[gnu::always_inline]] inline void FillRuns(const std::vector<int>& runEnds, const int* columnTile,
                                            const float* fraction, const float* across,
                                            float* out) {
    int x = 0;
    for (const int end : runEnds) {
        const int t = columnTile[x];
        const float base = across[t], rise = across[t + 1] - across[t];
        for (int c = x; c < end; ++c) out[c] = base + fraction[c] * rise;
        x = end;
    }
}

void FillRunsPlain(const std::vector<int>& runEnds, const int* columnTile, const float* fraction,
                   const float* across, float* out) {
    FillRuns(runEnds, columnTile, fraction, across, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
// On processors that have them, eight columns to an instruction: the same products and sums,
// rounded alike.
__attribute__((target("avx2"))) void FillRunsAvx2(const std::vector<int>& runEnds,
                                                  const int* columnTile, const float* fraction,
                                                  const float* across, float* out) {
    FillRuns(runEnds, columnTile, fraction, across, out);
}
#endif

}  // namespace

void BackgroundGrid::RowLevels(double y, std::vector<float>& levels) const {
    int iy;
    double fy;
    Locate(centresY_, y, iy, fy);
    const int iy1 = std::min(iy + 1, tilesY_ - 1);
    thread_local std::vector<float> across;
    across.resize(tilesX_ + 1);
    for (int tx = 0; tx < tilesX_; ++tx)
        across[tx] = static_cast<float>((1 - fy) * TileLevel(tx, iy) + fy * TileLevel(tx, iy1));
    across[tilesX_] = across[tilesX_ - 1];  // a single tile: the next centre is itself
    levels.resize(width_);
#if defined(__x86_64__) && defined(__GNUC__)
    if (CpuHasAvx2()) {
        FillRunsAvx2(runEnds_, columnTile_.data(), columnFraction_.data(), across.data(),
                     levels.data());
        return;
    }
#endif
    FillRunsPlain(runEnds_, columnTile_.data(), columnFraction_.data(), across.data(),
                  levels.data());
}

}  // namespace starmeasure
