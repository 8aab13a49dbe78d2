#include "calibration/ApplyCalibration.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "calibration/MasterFile.h"

namespace {

// The master's value at the frame's pixel (x, y); the frame is a cut-out of it.
struct CutOut {
    const Master* master = nullptr;
    size_t left = 0, top = 0;
    float At(size_t x, size_t y) const {
        return master->pixels[(top + y) * master->info.width + left + x];
    }
};

bool Locate(const Master* m, const FrameInfo& frame, CutOut& cut, std::string& error) {
    if (!m) return true;
    if (!MasterCovers(m->info, frame) ||
        m->pixels.size() != static_cast<size_t>(m->info.width) * m->info.height) {
        error = std::string(MasterKindText(m->info.kind)) + " does not cover the frame";
        return false;
    }
    cut.master = m;
    cut.left = static_cast<size_t>((frame.originX - m->info.originX) / m->info.binX);
    cut.top = static_cast<size_t>((frame.originY - m->info.originY) / m->info.binY);
    return true;
}

}  // namespace

bool CalibrationPlan::Prepare(const Master* bias, const Master* dark, double darkScale,
                              const Master* flat, const FrameInfo& frame, std::string& error) {
    gain_.clear();
    offset_.clear();
    description_.clear();
    CutOut b, d, fl;
    if (!Locate(bias, frame, b, error) || !Locate(dark, frame, d, error) ||
        !Locate(flat, frame, fl, error))
        return false;
    const size_t w = static_cast<size_t>(frame.width), h = static_cast<size_t>(frame.height);
    gain_.resize(w * h);
    offset_.resize(w * h);
    // A flat that is zero or negative there (a dead pixel) leaves the pixel unflattened.
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            float level = 0;
            if (d.master && b.master)
                level = b.At(x, y) + static_cast<float>(darkScale) * (d.At(x, y) - b.At(x, y));
            else if (d.master)
                level = d.At(x, y);
            else if (b.master)
                level = b.At(x, y);
            const float f = fl.master ? fl.At(x, y) : 1.0f;
            const float gain = f > 1e-3f ? 1.0f / f : 1.0f;
            gain_[y * w + x] = gain;
            offset_[y * w + x] = kCalibratedPedestal + 0.5f - level * gain;
        }
    }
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
    Master bias, dark, flat;
    auto load = [&](const std::optional<MasterInfo>& info, Master& m) {
        return !info || ReadMasterFile(info->path, m, error);
    };
    if (!load(match.bias, bias) || !load(match.dark, dark) || !load(match.flat, flat)) return false;
    return Prepare(match.bias ? &bias : nullptr, match.dark ? &dark : nullptr, match.darkScale,
                   match.flat ? &flat : nullptr, frame, error);
}

void CalibrationPlan::Apply(uint16_t* __restrict pixels, size_t count) const {
    const size_t n = std::min(count, gain_.size());
    const float* __restrict gain = gain_.data();
    const float* __restrict offset = offset_.data();
    // The half for rounding is in the offset, so truncation rounds; the loop vectorises.
    for (size_t i = 0; i < n; ++i) {
        const float v = std::clamp(pixels[i] * gain[i] + offset[i], 0.0f, 65535.0f);
        pixels[i] = static_cast<uint16_t>(v);
    }
}
