// SPDX-License-Identifier: GPL-3.0-or-later
#include "libvyr/SimScene.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <utility>

#include "libvyr/SimAccessories.h"
#include "libvyr/SimConfig.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vyrsim {
namespace {

uint64_t SplitMix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Uniform(uint64_t& state) {
    return (SplitMix(state) >> 11) * (1.0 / 9007199254740992.0);
}

uint16_t ClipAdu(double v) {
    if (v <= 0) return 0;
    if (v >= 65535) return 65535;
    return static_cast<uint16_t>(v + 0.5);
}

// The hot loop: base + noise with unsigned saturation, the noise split into its positive part
// (up) and negative part (down) so that two saturating operations per pixel do the clipping.
void AddNoise(const uint16_t* __restrict base, const uint16_t* __restrict up,
              const uint16_t* __restrict down, uint16_t add, uint16_t* __restrict out, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i k = _mm_set1_epi16(static_cast<short>(add));
    for (; i + 8 <= n; i += 8) {
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
        __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(down + i));
        __m128i v = _mm_subs_epu16(_mm_adds_epu16(_mm_adds_epu16(b, u), k), d);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    }
#endif
    for (; i < n; ++i) {
        int v = std::min(65535, base[i] + up[i] + add) - down[i];
        out[i] = static_cast<uint16_t>(std::max(0, v));
    }
}

void ScaleField(const std::vector<float>& unit, double sigma, NoiseField& field) {
    field.up.resize(unit.size());
    field.down.resize(unit.size());
    for (size_t i = 0; i < unit.size(); ++i) {
        double v = std::clamp(std::round(unit[i] * sigma), -65535.0, 65535.0);
        field.up[i] = static_cast<uint16_t>(v > 0 ? v : 0);
        field.down[i] = static_cast<uint16_t>(v < 0 ? -v : 0);
    }
}

// Extra shot-noise sigma in ADU, times 256, for the fixed-point noise of bright pixels.
int SigmaQ(double extraElectrons, double gain) {
    return static_cast<int>(std::min(1.0e6, std::sqrt(extraElectrons) / gain * 256.0 + 0.5));
}

// A hash of a sensor pixel, uniform in [-1, 1): the bias pattern needs no memory of its own.
double PixelHash(uint64_t key, int x, int y) {
    uint64_t state = key ^ (uint64_t(uint32_t(x)) << 32 | uint32_t(y));
    return (SplitMix(state) >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

uint64_t NameKey(const std::string& name, uint64_t seed) {
    uint64_t h = 1469598103934665603ull ^ seed;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    return h;
}

}  // namespace

double DarkRate(const ModelSpec& model, double temperature) {
    return model.darkAt0C * std::exp2(temperature / 6.0);
}

SceneRenderer::SceneRenderer(const ModelSpec& model, int imgLeft, int imgTop, int imgWidth,
                             int imgHeight, int fullWidth, uint64_t seed, std::string device)
    : model_(model),
      imgLeft_(imgLeft),
      imgTop_(imgTop),
      imgWidth_(imgWidth),
      imgHeight_(imgHeight),
      seed_(seed),
      biasKey_(NameKey(device, seed)),
      device_(std::move(device)) {
    uint64_t rng = seed * 0x2545F4914F6CDD1Dull + 0x51ED27;
    double area = double(imgWidth) * imgHeight;
    int starCount = std::max(6, static_cast<int>(area / 2500));
    stars_.reserve(starCount);
    for (int i = 0; i < starCount; ++i) {
        // The first star is a bright one, so that even a tiny test sensor shows a star.
        double u = i == 0 ? 0.85 + 0.15 * Uniform(rng) : Uniform(rng);
        Star s;
        s.x = static_cast<float>(imgLeft + Uniform(rng) * imgWidth);
        s.y = static_cast<float>(imgTop + Uniform(rng) * imgHeight);
        s.rate = static_cast<float>(50.0 * std::pow(10.0, 3.5 * u * u));
        s.spread = static_cast<float>(0.9 + 0.2 * Uniform(rng));
        stars_.push_back(s);
    }
    int hotCount = std::max(2, static_cast<int>(area / 5000));
    for (int i = 0; i < hotCount; ++i) {
        HotPixel h;
        h.x = imgLeft + std::min(imgWidth - 1, static_cast<int>(Uniform(rng) * imgWidth));
        h.y = imgTop + std::min(imgHeight - 1, static_cast<int>(Uniform(rng) * imgHeight));
        h.factor = static_cast<float>(20.0 * std::pow(10.0, 2.0 * Uniform(rng)));
        hotPixels_.push_back(h);
    }
    // Rows take their noise from a random offset into this field; a field a few times the
    // frame (at most 256 Ki samples) keeps it in cache without visible repetition.
    fieldLength_ = 4096;
    while (fieldLength_ < (1u << 18) && fieldLength_ < 4 * area) fieldLength_ *= 2;
    unit_.resize(fieldLength_ + fullWidth + 1);
    for (size_t i = 0; i + 1 < unit_.size(); i += 2) {
        double u1 = std::max(Uniform(rng), 1e-300), u2 = Uniform(rng);
        double r = std::sqrt(-2.0 * std::log(u1));
        unit_[i] = static_cast<float>(r * std::cos(2 * std::numbers::pi * u2));
        unit_[i + 1] = static_cast<float>(r * std::sin(2 * M_PI * u2));
    }
    unitQ_.resize(unit_.size());
    for (size_t i = 0; i < unit_.size(); ++i)
        unitQ_[i] =
            static_cast<int16_t>(std::clamp(std::lround(unit_[i] * 1024.0f), -32768l, 32767l));
}

double SceneRenderer::BiasAt(int x, int y) const {
    // Columns differ by a count or two, the level rises slightly downwards and every pixel has
    // a small offset of its own: all of it the same in every frame of this camera, and without
    // a mean of its own over the imaging area, so the model's bias stays the level.
    const double column = 2.0 * PixelHash(biasKey_, x, -1);
    const double down = std::clamp((y + 0.5 - imgTop_) / std::max(1, imgHeight_), 0.0, 1.0);
    const double slope = 2.0 * (down - 0.5);
    return model_.biasAdu + column + slope + 1.5 * PixelHash(biasKey_, x, y);
}

double SceneRenderer::Vignetting(int x, int y) const {
    // The light falls off with the square of the distance from the centre, to 70 % in the corners.
    const double hx = imgWidth_ / 2.0, hy = imgHeight_ / 2.0;
    const double dx = x + 0.5 - imgLeft_ - hx, dy = y + 0.5 - imgTop_ - hy;
    return 1.0 - 0.3 * (dx * dx + dy * dy) / (hx * hx + hy * hy);
}

void SceneRenderer::BuildGeometry(const FrameGeometry& g) {
    geometry_ = g;
    haveGeometry_ = true;
    haveLevels_ = false;
    const int w = g.width, h = g.height;
    colCount_.assign(w, 0);
    rowCount_.assign(h, 0);
    std::vector<double> colSky(w, 0.0);
    auto overlap = [](int a0, int a1, int b0, int b1) {
        return std::max(0, std::min(a1, b1) - std::max(a0, b0));
    };
    c0_ = w, c1_ = 0, r0_ = h, r1_ = 0;
    for (int c = 0; c < w; ++c) {
        int x0 = g.left + c * g.binX;
        colCount_[c] = overlap(x0, x0 + g.binX, imgLeft_, imgLeft_ + imgWidth_);
        for (int x = std::max(x0, imgLeft_); x < std::min(x0 + g.binX, imgLeft_ + imgWidth_); ++x)
            colSky[c] += model_.skyRate * (0.9 + 0.2 * (x - imgLeft_) / imgWidth_);
        if (colCount_[c] > 0) c0_ = std::min(c0_, c), c1_ = c + 1;
    }
    for (int r = 0; r < h; ++r) {
        int y0 = g.top + r * g.binY;
        rowCount_[r] = overlap(y0, y0 + g.binY, imgTop_, imgTop_ + imgHeight_);
        if (rowCount_[r] > 0) r0_ = std::min(r0_, r), r1_ = r + 1;
    }
    if (c0_ >= c1_ || r0_ >= r1_) c0_ = c1_ = r0_ = r1_ = 0;

    // Bias is added once per delivered pixel, at the binned pixel's first sensor pixel.
    bias_.resize(size_t(w) * h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            bias_[size_t(r) * w + c] =
                static_cast<float>(BiasAt(g.left + c * g.binX, g.top + r * g.binY));
    lightRate_.assign(size_t(w) * h, 0.0f);
    if (optics_.flat > 0) {
        // A flat light source: even light through the optics, no sky and no stars.
        for (int r = r0_; r < r1_; ++r)
            for (int c = c0_; c < c1_; ++c) {
                double sum = 0;
                const int x0 = g.left + c * g.binX, y0 = g.top + r * g.binY;
                for (int y = std::max(y0, imgTop_); y < std::min(y0 + g.binY, imgTop_ + imgHeight_);
                     ++y)
                    for (int x = std::max(x0, imgLeft_);
                         x < std::min(x0 + g.binX, imgLeft_ + imgWidth_); ++x)
                        sum += optics_.flat * Vignetting(x, y);
                lightRate_[size_t(r) * w + c] = static_cast<float>(sum);
            }
    }
    for (int r = r0_; r < r1_ && optics_.flat <= 0; ++r)
        for (int c = c0_; c < c1_; ++c)
            lightRate_[size_t(r) * w + c] = static_cast<float>(colSky[c] * rowCount_[r]);

    const int right = g.left + w * g.binX, bottom = g.top + h * g.binY;
    auto inside = [&](int x, int y) {
        return x >= g.left && x < right && y >= g.top && y < bottom && x >= imgLeft_ &&
               x < imgLeft_ + imgWidth_ && y >= imgTop_ && y < imgTop_ + imgHeight_;
    };
    for (const Star& s : stars_) {
        if (optics_.flat > 0) break;
        const double seeing = optics_.seeing * s.spread;
        const double sigma = std::sqrt(seeing * seeing + optics_.defocus * optics_.defocus);
        int radius = static_cast<int>(std::ceil(4 * sigma));
        int cx = static_cast<int>(s.x), cy = static_cast<int>(s.y);
        if (cx + radius < g.left || cx - radius >= right || cy + radius < g.top ||
            cy - radius >= bottom)
            continue;
        double norm = s.rate / (2 * M_PI * sigma * sigma);
        double k = -1.0 / (2.0 * sigma * sigma);
        for (int y = cy - radius; y <= cy + radius; ++y) {
            for (int x = cx - radius; x <= cx + radius; ++x) {
                if (!inside(x, y)) continue;
                double dx = x + 0.5 - s.x, dy = y + 0.5 - s.y;
                size_t idx = size_t((y - g.top) / g.binY) * w + (x - g.left) / g.binX;
                lightRate_[idx] += static_cast<float>(norm * std::exp(k * (dx * dx + dy * dy)));
            }
        }
    }
    hot_.clear();
    for (const HotPixel& p : hotPixels_)
        if (inside(p.x, p.y))
            hot_.emplace_back(
                static_cast<int>(size_t((p.y - g.top) / g.binY) * w + (p.x - g.left) / g.binX),
                p.factor);
    // Hot pixels binned into one delivered pixel add up.
    std::sort(hot_.begin(), hot_.end());
    size_t kept = 0;
    for (size_t i = 0; i < hot_.size(); ++i) {
        if (kept > 0 && hot_[kept - 1].first == hot_[i].first)
            hot_[kept - 1].second += hot_[i].second;
        else
            hot_[kept++] = hot_[i];
    }
    hot_.resize(kept);
}

void SceneRenderer::BuildLevels(const LevelsKey& key) {
    levelsKey_ = key;
    haveLevels_ = true;
    const FrameGeometry& g = geometry_;
    const int w = g.width, h = g.height;
    const double t = key.exposureS, gain = model_.gainEPerAdu;
    const double dark = DarkRate(model_, key.tempQuarter / 4.0);
    darkRateNow_ = dark;
    const double binArea = double(g.binX) * g.binY;
    const double rn2 = key.readNoiseE * key.readNoiseE;
    // Under the flat light source the noise is that of the centre's level.
    const double lightRate = optics_.flat > 0 ? optics_.flat : model_.skyRate;
    const double bgE = ((key.light ? lightRate : 0.0) + dark) * t * binArea;
    ScaleField(unit_, key.readNoiseE / gain, readNoise_);
    ScaleField(unit_, std::sqrt(rn2 + bgE) / gain, skyNoise_);

    auto electronsAt = [&](size_t i, int r, int c) {
        if (r < r0_ || r >= r1_ || c < c0_ || c >= c1_) return 0.0;
        return (key.light ? lightRate_[i] * t : 0.0) + dark * t * colCount_[c] * rowCount_[r];
    };
    auto brightThreshold = bgE * 1.3 + 20;
    base_.resize(size_t(w) * h);
    for (size_t i = 0; i < base_.size(); ++i) base_[i] = ClipAdu(bias_[i]);
    bright_.clear();
    for (int r = r0_; r < r1_; ++r)
        for (int c = c0_; c < c1_; ++c) {
            size_t i = size_t(r) * w + c;
            double e = electronsAt(i, r, c);
            base_[i] = ClipAdu(bias_[i] + e / gain);
            if (e > brightThreshold)
                bright_.emplace_back(static_cast<int>(i), SigmaQ(e - bgE, gain));
        }
    for (const auto& [i, factor] : hot_) {
        double e = electronsAt(i, i / w, i % w) + factor * dark * t;
        base_[i] = ClipAdu(bias_[i] + e / gain);
        if (e > brightThreshold) bright_.emplace_back(i, SigmaQ(e - bgE, gain));
    }
    // In pixel order, so that a frame applies them row by row while the row is in cache; a hot
    // pixel's own entry (added last) replaces the first pass's.
    std::stable_sort(bright_.begin(), bright_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t kept = 0;
    for (size_t i = 0; i < bright_.size(); ++i) {
        if (kept > 0 && bright_[kept - 1].first == bright_[i].first)
            bright_[kept - 1] = bright_[i];
        else
            bright_[kept++] = bright_[i];
    }
    bright_.resize(kept);
    saturated_.clear();
    for (size_t i = 0; i < base_.size(); ++i)
        if (base_[i] == 65535) saturated_.push_back(static_cast<int>(i));
}

SceneRenderer::Optics SceneRenderer::CurrentOptics(uint64_t frameNumber) const {
    Optics optics{model_.seeingSigma, 0, 0};
    const std::shared_ptr<const SimConfig> config = CurrentConfig();
    if (const DeviceConfig* device = config->FindCamera(device_)) {
        if (device->seeing > 0) optics.seeing = device->seeing;
        if (device->seeingSpread > 0) {
            // The air changes from frame to frame: a normal draw per frame (Box-Muller), rounded
            // to 0.01 pixel like the focuser's share.
            uint64_t draw = seed_ ^ (0x9E3779B97F4A7C15ull * (frameNumber + 7));
            const double u1 = std::max(Uniform(draw), 1e-12), u2 = Uniform(draw);
            const double normal =
                std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
            const double factor = std::max(0.3, 1 + device->seeingSpread * normal);
            optics.seeing = std::round(optics.seeing * factor * 100.0) / 100.0;
        }
        // A defocused star is a disc; a Gaussian of half its radius has the same spread. The
        // focuser's share is rounded to 0.01 pixel, so that a slow drift does not rebuild the
        // scene at every frame.
        const double focuser =
            std::round(SimFocuserDefocus(device_, SimClock::now()) * 100.0) / 100.0;
        optics.defocus = std::fabs(device->focusOffset + focuser) / 2;
        optics.flat = device->flat;
        optics.maxAdu = device->maxAdu;
    }
    return optics;
}

void SceneRenderer::Render(const FrameRequest& req, uint64_t frameNumber, uint16_t* out) {
    const FrameGeometry& g = req.geometry;
    const Optics optics = CurrentOptics(frameNumber);
    if (!haveGeometry_ || !(geometry_ == g) || !(optics_ == optics)) {
        optics_ = optics;
        BuildGeometry(g);
    }
    LevelsKey key{req.light, req.exposureS, static_cast<int>(std::lround(req.sensorTemp * 4)),
                  req.readNoiseE};
    if (!haveLevels_ || !(levelsKey_ == key)) BuildLevels(key);

    uint64_t rng = seed_ ^ (0xD1B54A32D192ED03ull * (frameNumber + 1));
    const int w = g.width, h = g.height;
    const size_t mask = fieldLength_ - 1;
    const double binArea = double(g.binX) * g.binY;
    const int extraDark = static_cast<int>(
        std::lround(darkRateNow_ * std::max(0.0, req.extraDarkS) * binArea / model_.gainEPerAdu));
    const uint16_t extra = static_cast<uint16_t>(std::min(65535, extraDark));
    // Shot noise of stars and hot pixels exceeds the background's; the difference comes from
    // samples taken in turn from a random place in the field.
    size_t k = SplitMix(rng);
    auto bright = bright_.begin();
    for (int r = 0; r < h; ++r) {
        const uint16_t* base = base_.data() + size_t(r) * w;
        uint16_t* row = out + size_t(r) * w;
        const size_t offset = SplitMix(rng) & mask;
        const uint16_t* rnUp = readNoise_.up.data() + offset;
        const uint16_t* rnDown = readNoise_.down.data() + offset;
        if (r < r0_ || r >= r1_) {
            AddNoise(base, rnUp, rnDown, 0, row, w);
            continue;
        }
        const uint16_t* skyUp = skyNoise_.up.data() + offset;
        const uint16_t* skyDown = skyNoise_.down.data() + offset;
        AddNoise(base, rnUp, rnDown, 0, row, c0_);
        AddNoise(base + c0_, skyUp + c0_, skyDown + c0_, extra, row + c0_, c1_ - c0_);
        AddNoise(base + c1_, rnUp + c1_, rnDown + c1_, 0, row + c1_, w - c1_);
        const int rowEnd = (r + 1) * w;
        for (; bright != bright_.end() && bright->first < rowEnd; ++bright) {
            // Fixed point: unitQ_ holds samples x 1024, the sigma is x 256; a long exposure's
            // sigma times a large sample exceeds 32 bits.
            const int64_t v = out[bright->first] +
                              ((int64_t(unitQ_[k++ & mask]) * bright->second + (1 << 17)) >> 18);
            out[bright->first] = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
        }
    }
    // A saturated pixel reads full scale; noise does not pull it below.
    for (int i : saturated_) out[i] = 65535;
    if (optics_.maxAdu < 65535) {
        const uint16_t clip = static_cast<uint16_t>(optics_.maxAdu);
        const size_t n = size_t(w) * h;
        for (size_t i = 0; i < n; ++i) out[i] = std::min(out[i], clip);
    }
}

}  // namespace vyrsim
