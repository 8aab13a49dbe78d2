// SPDX-License-Identifier: GPL-3.0-or-later
// The sky under the stars: a coarse grid of robust background levels and one noise figure.
//
// Each tile's level is a clipped median of a sample of its pixels, so stars, hot pixels and
// cosmic-ray hits barely move it; a 3 x 3 median over the tiles then drops tiles that a large
// star fills. Levels between tile centres are interpolated and go on in a straight line beyond
// the outermost ones, which follows sky gradients to the area's edges and corners.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "focus/StarMeasure.h"

namespace starmeasure {

// The measured area inside the image: columns X0 to X1 - 1, rows Y0 to Y1 - 1.
struct Area {
    int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
    int Width() const { return X1 - X0; }
    int Height() const { return Y1 - Y0; }
};

class BackgroundGrid {
  public:
    // Tiles of about kTileSide pixels; false when the area holds no pixels.
    bool Estimate(const PixelView& image, const Area& area);

    // Interpolated background level at a point of the image; beyond the outermost tile
    // centres the levels go on in a straight line, so that a gradient is followed to the edge.
    double LevelAt(double x, double y) const;
    // The interpolated levels of row y for every column of the area, left to right.
    void RowLevels(double y, std::vector<float>& levels) const;
    // Level of tile (tx, ty), counted from the area's top left.
    float TileLevel(int tx, int ty) const {
        return levels_[static_cast<size_t>(ty) * tilesX_ + tx];
    }

    int TilesX() const { return tilesX_; }
    int TilesY() const { return tilesY_; }
    // First column (row) of tile tx (ty), relative to the area; TileStartX(TilesX()) is the width.
    int TileStartX(int tx) const { return static_cast<int>(int64_t{tx} * width_ / tilesX_); }
    int TileStartY(int ty) const { return static_cast<int>(int64_t{ty} * height_ / tilesY_); }

    // The steepest change of the level from one row to the next, per row.
    double SteepestRowSlope() const;

    double Median() const { return median_; }
    double Noise() const { return noise_; }

    static constexpr int kTileSide = 128;

  private:
    double TileCentre(int start, int end) const { return 0.5 * (start + end - 1); }
    void SmoothLevels();

    Area area_;
    int width_ = 0, height_ = 0;
    int tilesX_ = 0, tilesY_ = 0;
    std::vector<float> levels_;
    // Between which tile centres a coordinate lies, and how far (below 0 or above 1 beyond
    // the outermost centres).
    static void Locate(const std::vector<double>& centres, double v, int& i, double& f);

    std::vector<double> centresX_, centresY_;  // tile centres in image coordinates
    std::vector<int> columnTile_;              // per column of the area: its left tile centre
    std::vector<float> columnFraction_;        // ... and the way to the next one
    std::vector<int> runEnds_;                 // where each run of columns sharing a tile ends
    double median_ = 0;
    double noise_ = 0;
};

}  // namespace starmeasure
