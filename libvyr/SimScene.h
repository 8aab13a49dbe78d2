// SPDX-License-Identifier: GPL-3.0-or-later
// Produces the simulated frames: a fixed star field over sky, bias, dark current, hot pixels and
// noise. Everything that depends only on the frame's geometry and exposure is rendered once and
// cached; a frame then costs one pass that adds noise from a pre-generated field.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "libvyr/SimModels.h"

namespace vyrsim {

struct FrameGeometry {
    int left = 0, top = 0;      // unbinned sensor pixels
    int width = 0, height = 0;  // delivered (binned) pixels
    int binX = 1, binY = 1;
    bool operator==(const FrameGeometry&) const = default;
};

struct FrameRequest {
    FrameGeometry geometry;
    bool light = true;  // shutter opens during the exposure
    double exposureS = 0;
    double sensorTemp = 20;
    double extraDarkS = 0;  // charge collected while the idle sensor was not flushed
    double readNoiseE = 7;
};

// A noise sample split into its positive and its negative part, so that adding it clips cheaply.
struct NoiseField {
    std::vector<uint16_t> up, down;
};

double DarkRate(const ModelSpec& model, double temperature);

class SceneRenderer {
  public:
    // The imaging area lies at (imgLeft, imgTop) with the given size inside a full area of
    // fullWidth columns; pixels outside it are overscan (bias and read noise only).
    // device names the camera whose seeing and focus offset the configuration may set; they
    // are read at every frame, like a focuser that moves between exposures.
    SceneRenderer(const ModelSpec& model, int imgLeft, int imgTop, int imgWidth, int imgHeight,
                  int fullWidth, uint64_t seed, std::string device = {});

    // Writes geometry.width * geometry.height pixels, row after row.
    void Render(const FrameRequest& request, uint64_t frameNumber, uint16_t* out);

  private:
    struct Star {
        float x, y, rate;
        float spread;  // this star's share of the seeing, about 1
    };
    // Point-spread function of the moment: seeing and defocus, each a Gaussian sigma.
    // A flat light source (e-/s per pixel at the centre, 0: the sky) replaces sky and stars.
    struct Optics {
        double seeing = 0, defocus = 0, flat = 0;
        int maxAdu = 65535;
        bool operator==(const Optics&) const = default;
    };
    // The frame number draws the seeing of that frame when the camera's seeing varies.
    Optics CurrentOptics(uint64_t frameNumber) const;
    struct HotPixel {
        int x, y;
        float factor;
    };
    struct LevelsKey {
        bool light;
        double exposureS;
        int tempQuarter;
        double readNoiseE;
        bool operator==(const LevelsKey&) const = default;
    };

    double BiasAt(int x, int y) const;
    double Vignetting(int x, int y) const;
    void BuildGeometry(const FrameGeometry& g);
    void BuildLevels(const LevelsKey& key);

    const ModelSpec& model_;
    int imgLeft_, imgTop_, imgWidth_, imgHeight_;
    uint64_t seed_;
    uint64_t biasKey_;  // the camera's own bias pattern
    std::vector<Star> stars_;
    std::vector<HotPixel> hotPixels_;
    std::vector<float> unit_;     // unit Gaussian field, fieldLength_ + padding
    std::vector<int16_t> unitQ_;  // the same x 1024
    size_t fieldLength_ = 0;      // power of two

    std::string device_;
    bool haveGeometry_ = false;
    FrameGeometry geometry_;
    Optics optics_;
    std::vector<float> lightRate_;  // e-/s per delivered pixel
    std::vector<int> colCount_, rowCount_;
    int c0_ = 0, c1_ = 0, r0_ = 0, r1_ = 0;   // delivered columns / rows holding imaging pixels
    std::vector<std::pair<int, float>> hot_;  // delivered index, summed dark factor

    bool haveLevels_ = false;
    LevelsKey levelsKey_{};
    std::vector<float> bias_;
    std::vector<uint16_t> base_;
    NoiseField skyNoise_, readNoise_;
    std::vector<std::pair<int, int>> bright_;  // delivered index, extra sigma in ADU x 256
    std::vector<int> saturated_;  // delivered pixels that read 65535 whatever the noise
    double darkRateNow_ = 0;
};

}  // namespace vyrsim
