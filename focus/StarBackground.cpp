#include "focus/StarBackground.h"

#include <algorithm>
#include <cmath>

namespace starmeasure {
namespace {

constexpr int kFullBins = 65536;
constexpr int kTileBins = 1024;
constexpr int kTileSamples = 1024;
constexpr int kGlobalSamples = 65536;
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
    BinnedValues(const uint32_t* bins, int count, double lo, double width)
        : bins_(bins), count_(count), lo_(lo), width_(width), prefix_(count + 1, 0.0) {
        for (int j = 0; j < count; ++j) prefix_[j + 1] = prefix_[j] + bins[j];
    }

    double Total() const { return prefix_[count_]; }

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

    // Half-width around centre that holds half of the values: the median absolute deviation.
    double HalfWidthAround(double centre) const {
        const double half = Total() / 2;
        double low = 0, high = width_ * count_;
        for (int i = 0; i < 40; ++i) {
            double mid = 0.5 * (low + high);
            if (Below(centre + mid) - Below(centre - mid) >= half)
                high = mid;
            else
                low = mid;
        }
        return high;
    }

    // Median after dropping values more than kClip sigma from a first median, and the sigma.
    void ClippedLevel(double& level, double& sigma) const {
        const double median = ValueOfRank(Total() / 2);
        sigma = kMadToSigma * HalfWidthAround(median);
        const double low = Below(median - kClip * sigma), high = Below(median + kClip * sigma);
        level = high > low ? ValueOfRank(low + (high - low) / 2) : median;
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
    std::vector<double> prefix_;
};

int SampleStep(int64_t pixels, int samples) {
    return std::max(1, static_cast<int>(std::sqrt(static_cast<double>(pixels) / samples)));
}

// Counts every step-th pixel of every step-th row of the rectangle into a full-range histogram.
void CountFull(const PixelView& image, int x0, int y0, int x1, int y1, int step,
               std::vector<uint32_t>& bins) {
    std::fill(bins.begin(), bins.end(), 0u);
    for (int y = y0 + step / 2; y < y1; y += step) {
        const uint16_t* row = image.Pixels + static_cast<size_t>(y) * image.Stride;
        for (int x = x0 + step / 2; x < x1; x += step) ++bins[row[x]];
    }
}

double MedianOf(std::vector<double> values) {
    if (values.empty()) return 0;
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + mid, values.end());
    double upper = values[mid];
    if (values.size() % 2) return upper;
    return 0.5 * (upper + *std::max_element(values.begin(), values.begin() + mid));
}

}  // namespace

bool BackgroundGrid::Estimate(const PixelView& image, const Area& area) {
    area_ = area;
    width_ = area.Width();
    height_ = area.Height();
    if (width_ <= 0 || height_ <= 0 || !image.Pixels) return false;

    // A first level for the whole area places the tiles' narrow histogram windows.
    std::vector<uint32_t> full(kFullBins);
    CountFull(image, area.X0, area.Y0, area.X1, area.Y1,
              SampleStep(int64_t{width_} * height_, kGlobalSamples), full);
    double globalSigma = 0;
    BinnedValues(full.data(), kFullBins, -0.5, 1.0).ClippedLevel(median_, globalSigma);

    tilesX_ = std::max(1, width_ / kTileSide);
    tilesY_ = std::max(1, height_ / kTileSide);
    levels_.assign(static_cast<size_t>(tilesX_) * tilesY_, 0.0f);
    std::vector<double> sigmas(levels_.size());

    const int binWidth = std::max(1, static_cast<int>(globalSigma / 4));
    const int base = static_cast<int>(std::lround(median_)) - kTileBins / 2 * binWidth;
    std::vector<uint32_t> bins(kTileBins);
    for (int ty = 0; ty < tilesY_; ++ty) {
        const int y0 = area.Y0 + TileStartY(ty), y1 = area.Y0 + TileStartY(ty + 1);
        for (int tx = 0; tx < tilesX_; ++tx) {
            const int x0 = area.X0 + TileStartX(tx), x1 = area.X0 + TileStartX(tx + 1);
            const int step = SampleStep(int64_t{x1 - x0} * (y1 - y0), kTileSamples);
            std::fill(bins.begin(), bins.end(), 0u);
            for (int y = y0 + step / 2; y < y1; y += step) {
                const uint16_t* row = image.Pixels + static_cast<size_t>(y) * image.Stride;
                for (int x = x0 + step / 2; x < x1; x += step) {
                    int bin = (static_cast<int>(row[x]) - base) / binWidth;
                    ++bins[std::clamp(bin, 0, kTileBins - 1)];
                }
            }
            double level, sigma;
            BinnedValues tile(bins.data(), kTileBins, base - 0.5, binWidth);
            if (!tile.MedianAtEnds()) {
                tile.ClippedLevel(level, sigma);
            } else {  // a steep gradient: this tile lies far from the area's median
                CountFull(image, x0, y0, x1, y1, step, full);
                BinnedValues(full.data(), kFullBins, -0.5, 1.0).ClippedLevel(level, sigma);
            }
            levels_[static_cast<size_t>(ty) * tilesX_ + tx] = static_cast<float>(level);
            sigmas[static_cast<size_t>(ty) * tilesX_ + tx] = sigma;
        }
    }

    if (tilesX_ >= 3 && tilesY_ >= 3) {
        std::vector<float> smoothed(levels_.size());
        std::vector<double> around;
        for (int ty = 0; ty < tilesY_; ++ty)
            for (int tx = 0; tx < tilesX_; ++tx) {
                around.clear();
                for (int y = std::max(0, ty - 1); y <= std::min(tilesY_ - 1, ty + 1); ++y)
                    for (int x = std::max(0, tx - 1); x <= std::min(tilesX_ - 1, tx + 1); ++x)
                        around.push_back(levels_[static_cast<size_t>(y) * tilesX_ + x]);
                smoothed[static_cast<size_t>(ty) * tilesX_ + tx] =
                    static_cast<float>(MedianOf(around));
            }
        levels_.swap(smoothed);
    }
    noise_ = std::max(kNoiseFloor, MedianOf(sigmas));

    centresX_.resize(tilesX_);
    centresY_.resize(tilesY_);
    for (int tx = 0; tx < tilesX_; ++tx)
        centresX_[tx] = area.X0 + TileCentre(TileStartX(tx), TileStartX(tx + 1));
    for (int ty = 0; ty < tilesY_; ++ty)
        centresY_[ty] = area.Y0 + TileCentre(TileStartY(ty), TileStartY(ty + 1));
    return true;
}

double BackgroundGrid::LevelAt(double x, double y) const {
    auto locate = [](const std::vector<double>& centres, double v, int& i, double& f) {
        const int n = static_cast<int>(centres.size());
        if (n == 1 || v <= centres.front()) {
            i = 0;
            f = 0;
        } else if (v >= centres.back()) {
            i = n - 2;
            f = 1;
        } else {
            i = static_cast<int>(std::upper_bound(centres.begin(), centres.end(), v) -
                                 centres.begin()) -
                1;
            f = (v - centres[i]) / (centres[i + 1] - centres[i]);
        }
    };
    int ix, iy;
    double fx, fy;
    locate(centresX_, x, ix, fx);
    locate(centresY_, y, iy, fy);
    const int ix1 = std::min(ix + 1, tilesX_ - 1), iy1 = std::min(iy + 1, tilesY_ - 1);
    const double top = (1 - fx) * TileLevel(ix, iy) + fx * TileLevel(ix1, iy);
    const double bottom = (1 - fx) * TileLevel(ix, iy1) + fx * TileLevel(ix1, iy1);
    return (1 - fy) * top + fy * bottom;
}

}  // namespace starmeasure
