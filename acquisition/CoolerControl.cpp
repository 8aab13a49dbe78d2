// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/CoolerControl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "acquisition/Cooler.h"
#include "base/SettingsStore.h"

namespace {

// A NaN set-point in force means none was sent by this object; WarmUpWanted tests it with
// isfinite, and the history records it as a gap.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A warm-up is done once the sensor is this close to its target.
constexpr double kWarmUpTolerance = 1.0;

// A stored rate that is zero, negative, NaN or infinite comes back as 0, which means no ramp.
double StoredRampRate() {
    const double rate = ReadSettingDouble(kGrabSection, kRampRateKey, "0.0");
    return std::isfinite(rate) && rate > 0 ? rate : 0.0;
}

}  // namespace

// The default clocks: wall time as system-clock milliseconds since the epoch, steady time as
// steady-clock seconds.
CoolerControl::CoolerControl()
    : CoolerControl(
          [] {
              return std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                  .count();
          },
          [] {
              return std::chrono::duration<double>(
                         std::chrono::steady_clock::now().time_since_epoch())
                  .count();
          }) {}

CoolerControl::CoolerControl(WallClock wall, SteadyClock steady)
    : wall_(std::move(wall)), steady_(std::move(steady)), setPointInForce_(kNaN) {}

double CoolerControl::SecondsSinceLastStep() {
    const double now = steady_();
    const double seconds = now - lastStep_;
    lastStep_ = now;
    return seconds;
}

int CoolerControl::Apply(CameraHandle camera, double setPoint) {
    // Any running ramp, a warm-up's included, is stopped first, so the new set-point replaces it.
    ramp_.Stop();
    double send = setPoint;
    const double rate = StoredRampRate();
    double sensor = 0;
    // With the sensor unreadable, or no rate, the target is sent at once. Example: target -10,
    // sensor 20, rate 5 per minute: 20 is sent now and later readings move it 5 degrees per
    // minute.
    if (rate > 0 && VYRMeasureTemperature(camera, VYR_TEMPERATURE_SENSOR, &sensor) == 0) {
        ramp_.Start(setPoint, sensor, rate);
        if (ramp_.Active()) {
            send = ramp_.Current();
            // Steps are timed from this moment, so the first tick's step covers only the time
            // since Apply.
            lastStep_ = steady_();
        }
    }
    const int result = VYRSetCoolerTarget(camera, send);
    // On failure the earlier set-point in force stays recorded, since the new one never reached
    // the camera.
    if (result != 0) {
        ramp_.Stop();
        return result;
    }
    setPointInForce_ = send;
    return 0;
}

bool CoolerControl::OnReading(CameraHandle camera, double sensor, double base, bool dutyRead,
                              double duty) {
    lastSensor_ = sensor;
    // Missing base or drive values are kept as NaN, so the history shows a gap rather than a false
    // reading.
    history_.Add(
        {wall_(), sensor, setPointInForce_, base > -100.0 ? base : kNaN, dutyRead ? duty : kNaN});
    if (onReading) onReading();
    if (!ramp_.Active()) return true;
    if (!SendRampStep(camera, ramp_, SecondsSinceLastStep())) {
        // A failed step leaves the camera's actual target unknown, so no set-point counts as in
        // force.
        setPointInForce_ = kNaN;
        return false;
    }
    setPointInForce_ = ramp_.Current();
    return true;
}

void CoolerControl::CameraClosed() {
    ramp_.Stop();
    setPointInForce_ = kNaN;
}

bool CoolerControl::WarmUpWanted() const {
    return ReadSettingInt(kGrabSection, kWarmUpKey, 0) != 0 && std::isfinite(setPointInForce_);
}

bool CoolerControl::StartWarmUp(CameraHandle camera) {
    double sensor = 0, base = -200.0;
    // Both readings must succeed; the base feeds the target, and without it Tick would fail
    // anyway.
    if (VYRMeasureTemperature(camera, VYR_TEMPERATURE_SENSOR, &sensor) != 0 ||
        VYRMeasureTemperature(camera, VYR_TEMPERATURE_BASE, &base) != 0)
        return false;
    lastSensor_ = warmUpFrom_ = sensor;
    warmUpTarget_ = ::WarmUpTarget(base);
    const double stored = StoredRampRate();
    const double rate = stored > 0 ? stored : kDefaultWarmUpRate;
    warmUpLimit_ = WarmUpTimeLimitSeconds(sensor, warmUpTarget_, rate);
    warmUpStart_ = steady_();
    // The ramp starts from the set-point in force when there is one, so the value sent does not
    // jump back to the sensor's temperature.
    ramp_.Start(warmUpTarget_, std::isfinite(setPointInForce_) ? setPointInForce_ : sensor, rate);
    lastStep_ = warmUpStart_;
    return true;
}

CoolerControl::WarmUp CoolerControl::WarmUpTick(CameraHandle camera) {
    double sensor = 0, base = -200.0;
    if (VYRMeasureTemperature(camera, VYR_TEMPERATURE_SENSOR, &sensor) != 0 ||
        VYRMeasureTemperature(camera, VYR_TEMPERATURE_BASE, &base) != 0) {
        ramp_.Stop();
        return WarmUp::Failed;
    }
    lastSensor_ = sensor;
    // The heat sink cools along with the cooler's drive, so the goal follows it down.
    if (base > -100.0) warmUpTarget_ = base;
    if (ramp_.Active()) {
        if (!SendRampStep(camera, ramp_, SecondsSinceLastStep())) return WarmUp::Failed;
        setPointInForce_ = ramp_.Current();
    } else if (setPointInForce_ != warmUpTarget_) {
        if (VYRSetCoolerTarget(camera, warmUpTarget_) != 0) return WarmUp::Failed;
        setPointInForce_ = warmUpTarget_;
    }
    // Done is checked before the time limit, so a sensor that arrives on the last tick still
    // counts as done.
    if (WarmUpFraction() >= 1.0) {
        ramp_.Stop();
        return WarmUp::Done;
    }
    if (steady_() - warmUpStart_ > warmUpLimit_) {
        ramp_.Stop();
        return WarmUp::TimedOut;
    }
    return WarmUp::Running;
}

double CoolerControl::WarmUpFraction() const {
    // Example: target 20, start -10: warm enough at 19, so a sensor at 4 gives 14 / 29, about
    // 0.48.
    const double warmEnough = warmUpTarget_ - kWarmUpTolerance;
    if (lastSensor_ >= warmEnough) return 1.0;
    const double span = warmEnough - warmUpFrom_;
    // When the start was already at or above warm enough but the sensor has since dropped below,
    // the span is not positive and 0 is returned.
    return span > 0 ? std::clamp((lastSensor_ - warmUpFrom_) / span, 0.0, 1.0) : 0.0;
}
