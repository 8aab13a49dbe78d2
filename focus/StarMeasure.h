// SPDX-License-Identifier: GPL-3.0-or-later
// Finds the stars of one image and measures how sharp they are: half-flux radius and FWHM.
//
// The measurement reads only the pixels it is given and keeps no state between calls: no
// settings, no operator messages, no globals. A caller may run it on any thread over a copy or
// a read-only view of a frame while the user-interface thread goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/ImageRect.h"

class CImagePlane;

// A read-only view of 16-bit pixels, row-major; Stride is in pixels.
struct PixelView {
    const uint16_t* Pixels = nullptr;
    int Width = 0;
    int Height = 0;
    size_t Stride = 0;
};

struct StarMeasureSettings {
    // A star's pixels lie above background + DetectionSigma x noise.
    double DetectionSigma = 5.0;
    // Connected groups smaller than this are hot pixels, cosmic-ray hits or noise.
    int MinimumPixels = 5;
    // A group with any pixel at or above this value is saturated: the camera's clip.
    uint16_t SaturationLevel = 65535;
    // Largest measuring radius in pixels; wider stars are measured inside it.
    int MaximumRadius = 64;
};

struct MeasuredStar {
    double X = 0;  // flux-weighted centroid, plane coordinates (pixel centres at .0)
    double Y = 0;
    double Flux = 0;        // background-subtracted sum inside the measuring radius
    double Background = 0;  // local background level under the star
    uint16_t Peak = 0;      // brightest pixel value as read
    int Pixels = 0;         // pixels above the detection level
    double Hfr = 0;         // radius holding half the flux, pixels
    double Fwhm = 0;        // full width at half maximum, pixels
};

// Groups found above the detection level but not measured, by reason.
struct StarRejections {
    int Small = 0;         // fewer than MinimumPixels: hot pixels, short hits, noise
    int Spike = 0;         // far sharper than any optical image: cosmic-ray-like
    int Edge = 0;          // touching the edge of the measured area
    int Saturated = 0;     // reaching SaturationLevel
    int Blended = 0;       // another star's maximum too close to tell the two apart
    int Unmeasurable = 0;  // no positive flux or no half-maximum could be found
    bool operator==(const StarRejections&) const = default;
};

struct StarMeasurement {
    int StarCount = 0;
    double MedianHfr = 0;   // 0 without stars
    double MedianFwhm = 0;  // 0 without stars
    double Background = 0;  // median background level of the area
    double Noise = 0;       // background noise, one standard deviation
    // Highest pixel of any group found, saturated ones and clipped sky included, so the
    // operator sees clipping whether or not a star is found.
    uint16_t BrightestPeak = 0;
    // Pixels at or above SaturationLevel.
    int64_t ClippedPixels = 0;
    StarRejections Rejected;
    std::vector<MeasuredStar> Stars;  // measured stars, brightest flux first
};

// Measures the stars inside region (right and bottom exclusive; an empty region is the whole
// image; a region reaching outside is cut to the image). False, with an empty result, when
// there are no pixels or the area is too small to hold a star.
bool MeasureStars(const PixelView& image, const ImageRect& region,
                  const StarMeasureSettings& settings, StarMeasurement& result);

// The same over a plane's pixels.
bool MeasureStars(const CImagePlane& plane, const ImageRect& region,
                  const StarMeasureSettings& settings, StarMeasurement& result);
