// SPDX-License-Identifier: GPL-3.0-or-later
#include "libvyr/SimCooler.h"

#include <algorithm>
#include <cmath>

namespace vyrsim {
namespace {
// Time constant of the final approach at a drive rate of 1 degree per second; a faster
// cooler settles faster in proportion.
constexpr double kSettleDegrees = 10.0;
constexpr double kBaseRiseAtFullDuty = 8.0;
}  // namespace

CoolerState::CoolerState(double ambient, double maxDelta, double ratePerSecond)
    : ambient_(ambient),
      maxDelta_(maxDelta),
      rate_(ratePerSecond),
      temperature_(ambient),
      last_(Clock::now()) {}

void CoolerState::AdvanceLocked(Clock::time_point now) {
    // The cooler cannot heat, and cannot pull further than maxDelta below ambient.
    const double target = on_ ? std::clamp(setPoint_, ambient_ - maxDelta_, ambient_) : ambient_;
    double dt = std::chrono::duration<double>(now - last_).count();
    if (dt > 0) {
        last_ = now;
        // Integrate in small steps; after a long gap the sensor has settled anyway.
        int steps = static_cast<int>(std::min(20000.0, std::ceil(dt / 0.25)));
        double step = dt / steps;
        for (int i = 0; i < steps; ++i) {
            double move =
                (target - temperature_) * (1.0 - std::exp(-step * rate_ / kSettleDegrees));
            double limit = rate_ * step;
            temperature_ += std::clamp(move, -limit, limit);
        }
        if (steps == 20000) temperature_ = target;
    }
    double hold = on_ ? std::clamp((ambient_ - temperature_) / maxDelta_, 0.0, 1.0) * 100.0 : 0.0;
    double gap = target - temperature_;
    if (!on_)
        duty_ = 0;
    else if (gap < -0.1)
        duty_ = 100.0;  // still pulling down
    else if (gap > 0.1)
        duty_ = hold * 0.5;  // letting the sensor warm towards a higher set-point
    else
        duty_ = hold;
}

void CoolerState::SetTarget(double setPoint, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    AdvanceLocked(now);
    on_ = true;
    setPoint_ = setPoint;
    AdvanceLocked(now);
}

double CoolerState::SensorTemperature(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    AdvanceLocked(now);
    return temperature_;
}

double CoolerState::BaseTemperature(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    AdvanceLocked(now);
    return ambient_ + kBaseRiseAtFullDuty * duty_ / 100.0;
}

double CoolerState::Duty(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    AdvanceLocked(now);
    return duty_;
}

}  // namespace vyrsim
