// SPDX-License-Identifier: GPL-3.0-or-later
// Synthetic star fields for the measurement tests: pixel-integrated Gaussian and Moffat stars
// on a sky with shot noise and read noise, and the exact widths of such a star to compare with.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "image/ImagePlane.h"

namespace synthetic {

struct Profile {
    enum Kind { Gaussian, Moffat } kind = Gaussian;
    double sigma = 2;  // Gaussian
    double fwhm = 4;   // Moffat
    double beta = 2.5;

    static Profile MakeGaussian(double sigma) { return {Gaussian, sigma, 0, 0}; }
    static Profile MakeMoffat(double fwhm, double beta) { return {Moffat, 0, fwhm, beta}; }

    double Alpha() const { return fwhm / (2 * std::sqrt(std::exp2(1 / beta) - 1)); }
    // Nominal width of the continuous star.
    double Width() const { return kind == Gaussian ? 2.3548 * sigma : fwhm; }
    // Radius beyond which the star holds a negligible part of its flux.
    double Extent() const { return kind == Gaussian ? 6 * sigma + 2 : 12 * fwhm; }

    // Surface brightness of a unit-flux star at squared distance r2.
    double Density(double r2) const {
        if (kind == Gaussian)
            return std::exp(-r2 / (2 * sigma * sigma)) / (2 * M_PI * sigma * sigma);
        const double a = Alpha();
        return (beta - 1) / (M_PI * a * a) * std::pow(1 + r2 / (a * a), -beta);
    }

    // Flux of a unit-flux star centred at (cx, cy) falling on pixel (x, y), which covers
    // [x - 0.5, x + 0.5] x [y - 0.5, y + 0.5].
    double PixelFlux(int x, int y, double cx, double cy) const {
        if (kind == Gaussian) {
            auto along = [&](int p, double c) {
                const double s = sigma * std::sqrt(2.0);
                return 0.5 * (std::erf((p + 0.5 - c) / s) - std::erf((p - 0.5 - c) / s));
            };
            return along(x, cx) * along(y, cy);
        }
        // Midpoint rule, finely near the core where the profile bends most.
        const double dx = x - cx, dy = y - cy;
        const int n = dx * dx + dy * dy < 9 * fwhm * fwhm ? 8 : 1;
        double sum = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const double sx = dx - 0.5 + (i + 0.5) / n, sy = dy - 0.5 + (j + 0.5) / n;
                sum += Density(sx * sx + sy * sy);
            }
        return sum / (n * n);
    }
};

// Half-flux radius and FWHM of the star as pixels sample it: the star convolved with one
// pixel, evaluated on a grid of a tenth of a pixel.
struct Widths {
    double hfr = 0, fwhm = 0;
};

inline Widths ReferenceWidths(const Profile& star) {
    constexpr int kSub = 10;  // grid points per pixel
    const double h = 1.0 / kSub;
    const int half = static_cast<int>(std::ceil(star.Extent())) * kSub;
    const int m = 2 * half;
    // prefix[(i) * (m + 1) + j]: the star's flux in the first i x j cells.
    std::vector<double> prefix(static_cast<size_t>(m + 1) * (m + 1), 0.0);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
            const double x = (i + 0.5 - half) * h, y = (j + 0.5 - half) * h;
            prefix[(i + 1) * (m + 1) + j + 1] =
                star.Density(x * x + y * y) * h * h + prefix[i * (m + 1) + j + 1] +
                prefix[(i + 1) * (m + 1) + j] - prefix[i * (m + 1) + j];
        }
    auto boxed = [&](int i, int j) {  // star x pixel at grid corner (i, j)
        const int i0 = std::max(0, i - kSub / 2), i1 = std::min(m, i + kSub / 2);
        const int j0 = std::max(0, j - kSub / 2), j1 = std::min(m, j + kSub / 2);
        return prefix[i1 * (m + 1) + j1] - prefix[i0 * (m + 1) + j1] - prefix[i1 * (m + 1) + j0] +
               prefix[i0 * (m + 1) + j0];
    };
    constexpr double kBin = 0.002;
    std::vector<double> ring(static_cast<size_t>(half * h / kBin) + 2, 0.0);
    double total = 0;
    for (int i = 0; i <= m; ++i)
        for (int j = 0; j <= m; ++j) {
            const double x = (i - half) * h, y = (j - half) * h;
            const double r = std::sqrt(x * x + y * y);
            const double v = boxed(i, j);
            total += v;
            if (r < half * h) ring[static_cast<size_t>(r / kBin)] += v;
        }
    Widths widths;
    double cumulative = 0;
    for (size_t k = 0; k < ring.size(); ++k) {
        if (cumulative + ring[k] >= total / 2) {
            widths.hfr = (k + (total / 2 - cumulative) / ring[k]) * kBin;
            break;
        }
        cumulative += ring[k];
    }
    // Half maximum along a pixel row through the centre, between grid points.
    const double top = boxed(half, half);
    for (int i = half; i < m; ++i) {
        const double a = boxed(i, half), b = boxed(i + 1, half);
        if (b <= top / 2) {
            widths.fwhm = 2 * ((i - half) + (a - top / 2) / (a - b)) * h;
            break;
        }
    }
    return widths;
}

struct Sky {
    double bias = 500;      // ADU
    double level = 200;     // sky electrons per pixel
    double readNoise = 8;   // electrons
    double gain = 1;        // electrons per ADU
    uint16_t clip = 65535;  // the camera's largest value
};

// A frame of electrons to which stars are added, then read out with noise into a plane.
class Frame {
  public:
    Frame(int width, int height)
        : width_(width), height_(height), e_(size_t(width) * height, 0.0) {}

    void AddStar(const Profile& star, double cx, double cy, double flux) {
        const int reach = static_cast<int>(std::ceil(star.Extent()));
        for (int y = std::max(0, int(cy) - reach); y <= std::min(height_ - 1, int(cy) + reach); ++y)
            for (int x = std::max(0, int(cx) - reach); x <= std::min(width_ - 1, int(cx) + reach);
                 ++x)
                e_[size_t(y) * width_ + x] += flux * star.PixelFlux(x, y, cx, cy);
    }

    // Puts value electrons (no noise) into one pixel, e.g. a hot pixel or a cosmic-ray hit.
    void AddToPixel(int x, int y, double value) { e_[size_t(y) * width_ + x] += value; }

    std::unique_ptr<CImagePlane> Read(const Sky& sky, uint32_t seed) const {
        std::mt19937 random(seed);
        std::normal_distribution<double> read(0, sky.readNoise);
        auto plane = std::make_unique<CImagePlane>();
        plane->Width = width_;
        plane->Height = height_;
        if (!plane->AllocatePixels()) throw std::runtime_error("no memory");
        for (size_t i = 0; i < e_.size(); ++i) {
            const double mean = sky.level + e_[i];
            const double electrons =
                mean > 1e6 ? mean
                           : static_cast<double>(std::poisson_distribution<long>(mean)(random));
            const double adu = sky.bias + (electrons + read(random)) / sky.gain;
            plane->Pixels[i] =
                static_cast<uint16_t>(std::clamp(std::lround(adu), 0L, long{sky.clip}));
        }
        return plane;
    }

  private:
    int width_, height_;
    std::vector<double> e_;
};

// A frame of any size without a buffer of electrons: sky with a linear gradient, then stars and
// hot pixels. Shot noise is Gaussian with the Poisson variance, which at these levels reads the
// same and lets a 4096 x 4096 frame be made quickly.
class Scene {
  public:
    // gradientX, gradientY: sky electrons added per column and per row.
    Scene(int width, int height, double gradientX = 0, double gradientY = 0)
        : width_(width), height_(height), gradientX_(gradientX), gradientY_(gradientY) {}

    void AddStar(const Profile& star, double cx, double cy, double flux) {
        stars_.push_back({star, cx, cy, flux});
    }
    // value electrons without noise in one pixel: a hot pixel.
    void AddToPixel(int x, int y, double value) { hot_.push_back({x, y, value}); }

    std::unique_ptr<CImagePlane> Read(const Sky& sky, uint32_t seed) const {
        std::mt19937 random(seed);
        std::normal_distribution<double> unit(0, 1);
        auto plane = std::make_unique<CImagePlane>();
        plane->Width = width_;
        plane->Height = height_;
        if (!plane->AllocatePixels()) throw std::runtime_error("no memory");
        const double read2 = sky.readNoise * sky.readNoise;
        auto adu = [&](double electrons) {
            const double v = sky.bias + electrons / sky.gain;
            return static_cast<uint16_t>(std::clamp(std::lround(v), 0L, long{sky.clip}));
        };
        std::vector<double> e(static_cast<size_t>(width_));
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                const double mean = sky.level + gradientX_ * x + gradientY_ * y;
                e[x] = mean + std::sqrt(mean + read2) * unit(random);
            }
            for (int x = 0; x < width_; ++x) plane->Pixels[size_t(y) * width_ + x] = adu(e[x]);
        }
        // Each star's light with its own shot noise, on top of the sky as read.
        for (const PlacedStar& s : stars_) {
            const int reach = static_cast<int>(std::ceil(s.profile.Extent()));
            for (int y = std::max(0, int(s.cy) - reach);
                 y <= std::min(height_ - 1, int(s.cy) + reach); ++y)
                for (int x = std::max(0, int(s.cx) - reach);
                     x <= std::min(width_ - 1, int(s.cx) + reach); ++x) {
                    const double light = s.flux * s.profile.PixelFlux(x, y, s.cx, s.cy);
                    uint16_t& p = plane->Pixels[size_t(y) * width_ + x];
                    p = adu((p - sky.bias) * sky.gain + light + std::sqrt(light) * unit(random));
                }
        }
        for (const HotPixel& h : hot_) {
            uint16_t& p = plane->Pixels[size_t(h.y) * width_ + h.x];
            p = adu((p - sky.bias) * sky.gain + h.value);
        }
        return plane;
    }

  private:
    struct PlacedStar {
        Profile profile;
        double cx, cy, flux;
    };
    struct HotPixel {
        int x, y;
        double value;
    };
    int width_, height_;
    double gradientX_, gradientY_;
    std::vector<PlacedStar> stars_;
    std::vector<HotPixel> hot_;
};

}  // namespace synthetic
