// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/CoolerRamp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

void CoolerRamp::Start(double target, double sensorNow, double ratePerMinute) {
    target_ = target;
    current_ = sensorNow;
    rate_ = ratePerMinute;
    // An inactive ramp sets its current value to the target, so Current() always gives the value
    // to send.
    active_ = ratePerMinute > 0 && std::isfinite(sensorNow) && std::isfinite(target) &&
              sensorNow != target;
    if (!active_) current_ = target;
}

double CoolerRamp::Step(double seconds) {
    if (!active_) return target_;
    // Negative elapsed time counts as zero. Example: rate 6 per minute over 5 seconds gives a step
    // of 0.5 degrees.
    const double step = rate_ * std::max(seconds, 0.0) / 60.0;
    // A remaining distance within one step lands exactly on the target and ends the ramp, so it
    // never overshoots.
    if (std::fabs(target_ - current_) <= step) {
        current_ = target_;
        active_ = false;
    } else {
        current_ += target_ > current_ ? step : -step;
    }
    return current_;
}

bool SendRampStep(CameraHandle camera, CoolerRamp& ramp, double seconds) {
    if (!ramp.Active()) return true;
    // Step advances the ramp before the call, so after a failure its current value is one that was
    // never sent.
    if (VYRSetCoolerTarget(camera, ramp.Step(seconds)) != 0) {
        ramp.Stop();
        return false;
    }
    return true;
}

double WarmUpTarget(double base) {
    return base > -100.0 ? base : 20.0;
}

double WarmUpTimeLimitSeconds(double sensor, double target, double ratePerMinute) {
    double seconds = 120.0;
    if (ratePerMinute > 0)
        seconds = std::max(seconds, std::fabs(target - sensor) / ratePerMinute * 60.0 * 1.5);
    return std::min(seconds, 3600.0);
}

namespace {

std::string Clock(double seconds) {
    // Rounded to whole seconds, negatives shown as zero; hours do not wrap at 24, and 3725 reads
    // 01:02:05.
    const long long s = std::llround(std::max(seconds, 0.0));
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

}  // namespace

std::string SequenceProgressText(int framesDone, int total, double elapsedSeconds,
                                 double exposureSeconds, double delaySeconds,
                                 SequenceFrameTimes frames) {
    char text[96];
    if (total <= 0) {
        std::snprintf(text, sizeof text, "Frame %d, %s elapsed", framesDone + 1,
                      Clock(elapsedSeconds).c_str());
        return text;
    }
    // Once every frame is in, the number shown stays at the total instead of passing it.
    const int current = std::min(framesDone + 1, total);
    const double delay = std::max(delaySeconds, 0.0);
    double left = 0;
    if (framesDone >= total) {
        left = 0;
    } else if (framesDone > 0 && frames.last >= 0) {
        // Between frames the period is measured; the first frame alone (which waited no delay
        // before it, but may have had more to set up) stands in for it until a second is in.
        const double period = framesDone > 1 && frames.first >= 0
                                  ? (frames.last - frames.first) / (framesDone - 1)
                                  : frames.last + delay;
        // Example: 3 of 5 frames in, first at 10 and last at 50 seconds: period 20, and at 55
        // elapsed 2 * 20 - 5 = 35 seconds are left.
        left = (total - framesDone) * period - (elapsedSeconds - frames.last);
    } else {
        // Before any frame is in: 3 frames of 60 seconds with 10 seconds delay give 180 + 20 = 200
        // seconds, less the time elapsed.
        left = total * std::max(exposureSeconds, 0.0) + (total - 1) * delay - elapsedSeconds;
    }
    std::snprintf(text, sizeof text, "Frame %d of %d, %s left", current, total,
                  Clock(std::max(left, 0.0)).c_str());
    return text;
}

double SequenceProgressFraction(int framesDone, int total) {
    if (total <= 0) return 0.0;
    return std::clamp(static_cast<double>(framesDone) / total, 0.0, 1.0);
}
