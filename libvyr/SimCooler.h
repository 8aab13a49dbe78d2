// SPDX-License-Identifier: GPL-3.0-or-later
// Thermal model of a camera's thermo-electric cooler. The state outlives a connection, as the
// real camera keeps cooling while the program reconnects.
#pragma once

#include <chrono>
#include <mutex>

namespace vyrsim {

class CoolerState {
  public:
    using Clock = std::chrono::steady_clock;

    CoolerState(double ambient, double maxDelta, double ratePerSecond);

    void SetTarget(double setPoint, Clock::time_point now);
    double SensorTemperature(Clock::time_point now);
    double BaseTemperature(Clock::time_point now);
    double Duty(Clock::time_point now);

  private:
    void AdvanceLocked(Clock::time_point now);

    std::mutex mutex_;
    const double ambient_, maxDelta_, rate_;
    double temperature_;
    double duty_ = 0;
    bool on_ = false;
    double setPoint_ = 0;
    Clock::time_point last_;
};

}  // namespace vyrsim
