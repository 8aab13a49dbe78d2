// SPDX-License-Identifier: GPL-3.0-or-later
// What the program does with the cooler beyond the set-point rules: it keeps every reading in
// the history, approaches a new set-point at the stored ramp rate, and warms the sensor up
// before the camera is let go at exit. Qt-free; the camera session drives it from timer 1.
#pragma once

#include <functional>

#include "acquisition/CoolerRamp.h"
#include "acquisition/TemperatureHistory.h"
#include "libvyr/libvyr.h"

inline constexpr char kRampRateKey[] = "CoolerRampRate";        // C per minute, 0 = off
inline constexpr char kWarmUpKey[] = "WarmUpBeforeDisconnect";  // 0 or 1
inline constexpr double kRampRateLow = 0.0, kRampRateHigh = 60.0;
// Warming up without a ramp rate of its own goes at this pace.
inline constexpr double kDefaultWarmUpRate = 5.0;

class CoolerControl {
  public:
    // Wall time in milliseconds since the epoch for the history, and a steady time in seconds
    // for the ramp's steps; tests pass their own.
    using WallClock = std::function<int64_t()>;
    using SteadyClock = std::function<double()>;
    CoolerControl();
    CoolerControl(WallClock wall, SteadyClock steady);

    // Sends a new set-point. With a ramp rate stored and the sensor readable, the camera is
    // first held at the sensor's own temperature and later ticks move it on. Returns the
    // library's result of the call that failed, 0 when all went through.
    int Apply(CameraHandle camera, double setPoint);
    // One reading of timer 1: kept in the history, then the ramp moves one step. False when
    // the ramp's call failed; the ramp has then stopped and the caller drops the camera.
    bool OnReading(CameraHandle camera, double sensor, double base, bool dutyRead, double duty);
    // The camera is gone: no ramp, no set-point in force.
    void CameraClosed();

    // Warming up before the camera is let go: wanted when the setting is on and the cooler was
    // set by us. Start returns false when the camera cannot be read; Tick then reports.
    enum class WarmUp { Running, Done, Failed, TimedOut };
    bool WarmUpWanted() const;
    bool StartWarmUp(CameraHandle camera);
    WarmUp WarmUpTick(CameraHandle camera);
    // Where the warm-up heads now: the heat sink, which the sensor cannot pass, as it cools
    // along with the cooler's drive.
    double WarmUpTarget() const { return warmUpTarget_; }
    // The share of the way from the start to the target, 0..1; 1 exactly when the sensor is
    // warm enough for the warm-up to be done.
    double WarmUpFraction() const;
    double WarmUpLimitSeconds() const { return warmUpLimit_; }
    double LastSensor() const { return lastSensor_; }

    const TemperatureHistory& History() const { return history_; }
    double SetPointInForce() const { return setPointInForce_; }
    bool RampActive() const { return ramp_.Active(); }
    // Called after each reading is kept (the Temperature window follows it).
    std::function<void()> onReading;

  private:
    double SecondsSinceLastStep();

    WallClock wall_;
    SteadyClock steady_;
    TemperatureHistory history_;
    CoolerRamp ramp_;
    double setPointInForce_;
    double lastStep_ = 0;
    double lastSensor_ = 0;
    double warmUpTarget_ = 20.0;
    double warmUpLimit_ = 0;
    double warmUpStart_ = 0;
    double warmUpFrom_ = 0;  // the sensor at the start
};
