// SPDX-License-Identifier: GPL-3.0-or-later
#include "calibration/ApplyCalibration.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "calibration/MasterFile.h"

namespace {

// Gains are stored in units of 1/4096.
constexpr int kGainBits = 12;

// The master's value at the frame's pixel (x, y); the frame is a cut-out of it.
struct CutOut {
    // A null master marks that master as absent; At is only called after Locate has set it.
    const Master* master = nullptr;
    size_t left = 0, top = 0;
    float At(size_t x, size_t y) const {
        // Row-major index into the master, offset by the cut-out's corner. For example, with a
        // master width of 100, left 10 and top 5, the pixel (2, 3) is read from (5 + 3) × 100 + 10
        // + 2 = 812.
        return master->pixels[(top + y) * master->info.width + left + x];
    }
};

// A missing master is not an error: the call returns true and leaves the cut-out empty. An error
// is written only when the call returns false.
bool Locate(const Master* m, const FrameInfo& frame, CutOut& cut, std::string& error) {
    if (!m) return true;
    // The size check keeps At inside the pixel vector even when the header's width and height
    // disagree with the data.
    if (!MasterCovers(m->info, frame) ||
        m->pixels.size() != static_cast<size_t>(m->info.width) * m->info.height) {
        error = std::string(MasterKindText(m->info.kind)) + " does not cover the frame";
        return false;
    }
    cut.master = m;
    // Origins are in unbinned sensor pixels, so the offset is divided by the bin to reach the
    // master's grid. MasterCovers has already made it non-negative and a whole multiple. For
    // example, a frame origin of 200 over a master origin of 100 at bin 2 gives left 50.
    cut.left = static_cast<size_t>((frame.originX - m->info.originX) / m->info.binX);
    cut.top = static_cast<size_t>((frame.originY - m->info.originY) / m->info.binY);
    return true;
}

}  // namespace

// Clearing first means a failed Prepare leaves an empty plan: PixelCount is 0, so a later Apply
// touches no pixel.
bool CalibrationPlan::Prepare(const Master* bias, const Master* dark, double darkScale,
                              const Master* flat, const FrameInfo& frame, std::string& error) {
    gain_.clear();
    level_.clear();
    description_.clear();
    CutOut b, d, fl;
    if (!Locate(bias, frame, b, error) || !Locate(dark, frame, d, error) ||
        !Locate(flat, frame, fl, error))
        return false;
    const size_t w = static_cast<size_t>(frame.width), h = static_cast<size_t>(frame.height);
    gain_.resize(w * h);
    level_.resize(w * h);
    // A flat that is zero or negative there (a dead pixel) leaves the pixel unflattened.
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            float level = 0;
            // With both bias and dark present, the dark's excess over the bias is scaled. For
            // example, a bias of 300, a dark of 500 and a darkScale of 0.5 give a level of 400.
            if (d.master && b.master)
                level = b.At(x, y) + static_cast<float>(darkScale) * (d.At(x, y) - b.At(x, y));
            else if (d.master)
                level = d.At(x, y);
            else if (b.master)
                level = b.At(x, y);
            const float f = fl.master ? fl.At(x, y) : 1.0f;
            // A flat of 0.5 gives a gain of 2, stored as 8192. A flat of 0.1 would give 10, which
            // is capped at 8.
            const float gain = f > 0 ? std::min(8.0f, 1.0f / f) : 1.0f;
            level_[y * w + x] = static_cast<uint16_t>(std::clamp(level, 0.0f, 65535.0f) + 0.5f);
            // The gain is capped at 32767, just under 8 × 4096. This bounds ApplyPixels' product
            // at 65535 × 32767 + 2048 = 2147387393, inside int32.
            gain_[y * w + x] =
                static_cast<uint16_t>(std::min(32767.0f, gain * (1 << kGainBits) + 0.5f));
        }
    }
    // Names are listed in the fixed order bias, dark, flat. A master with no path is named by its
    // kind.
    for (const Master* m : {bias, dark, flat}) {
        if (!m) continue;
        if (!description_.empty()) description_ += ", ";
        description_ += m->info.path.empty()
                            ? std::string(MasterKindText(m->info.kind))
                            : std::filesystem::path(m->info.path).filename().string();
    }
    return true;
}

bool CalibrationPlan::Prepare(const CalibrationMatch& match, const FrameInfo& frame,
                              std::string& error) {
    // These masters live only for this call. The plan keeps only the level and gain derived from
    // them.
    Master bias, dark, flat;
    auto load = [&](const std::optional<MasterInfo>& info, Master& m) {
        // An absent master counts as loaded. The first failed read stops the chain, with error as
        // ReadMasterFile left it.
        return !info || ReadMasterFile(info->path, m, error);
    };
    if (!load(match.bias, bias) || !load(match.dark, dark) || !load(match.flat, flat)) return false;
    return Prepare(match.bias ? &bias : nullptr, match.dark ? &dark : nullptr, match.darkScale,
                   match.flat ? &flat : nullptr, frame, error);
}

namespace {

// 32-bit integers: a difference of 16 bits times a gain below 8 in 1/4096 cannot overflow, and
// the loop vectorises.
inline void ApplyPixels(uint16_t* __restrict pixels, const uint16_t* __restrict level,
                        const uint16_t* __restrict gain, size_t n) {
    constexpr int32_t pedestal = static_cast<int32_t>(kCalibratedPedestal);
    constexpr int32_t half = 1 << (kGainBits - 1);
    for (size_t i = 0; i < n; ++i) {
        const int32_t difference = int32_t{pixels[i]} - int32_t{level[i]};
        // Adding half before the shift rounds to the nearest count. For example, a pixel of 1500,
        // a level of 400 and a gain of 8192 give (1100 × 8192 + 2048) >> 12 = 2200, plus the
        // pedestal makes 2300. A negative difference lands below the pedestal and is clipped at 0.
        const int32_t v = ((difference * int32_t{gain[i]} + half) >> kGainBits) + pedestal;
        pixels[i] = static_cast<uint16_t>(std::clamp(v, 0, 65535));
    }
}

void ApplyPortable(uint16_t* pixels, const uint16_t* level, const uint16_t* gain, size_t n) {
    ApplyPixels(pixels, level, gain, n);
}

// The same in 256-bit vectors where the processor has them: baseline x86-64 lacks a packed
// 32-bit multiply, which makes the portable loop cost more than Analyze.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LUMENTA_APPLY_AVX2
__attribute__((target("avx2"))) void ApplyAvx2(uint16_t* pixels, const uint16_t* level,
                                               const uint16_t* gain, size_t n) {
    ApplyPixels(pixels, level, gain, n);
}
#endif

using ApplyFunction = void (*)(uint16_t*, const uint16_t*, const uint16_t*, size_t);

// The choice is made at run time from the processor's features, so one binary runs on machines
// with and without AVX2.
ApplyFunction ChosenApply() {
#if defined(LUMENTA_APPLY_AVX2)
    if (__builtin_cpu_supports("avx2")) return ApplyAvx2;
#endif
    return ApplyPortable;
}

}  // namespace

void CalibrationPlan::Apply(uint16_t* __restrict pixels, size_t count) const {
    // Only the first min(count, plan size) pixels are calibrated. Any pixels beyond the plan are
    // left as delivered.
    const size_t n = std::min(count, gain_.size());
    // This is a function-local static, so the processor check runs once, on first use.
    static const ApplyFunction apply = ChosenApply();
    apply(pixels, level_.data(), gain_.data(), n);
}
