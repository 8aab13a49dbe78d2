// SPDX-License-Identifier: GPL-3.0-or-later
// Optional slow approach of a new cooler set-point, and the sequence progress texts: small
// Qt-free rules the main window drives from its timers.
#pragma once

#include <string>

#include "libvyr/libvyr.h"

// Moves the set-point sent to the camera from the sensor's temperature towards the target at
// a fixed rate, one step per readout tick, so the sensor is never pulled faster than the rate.
class CoolerRamp {
  public:
    // Begins a ramp; a rate of 0 or below (or a target already reached) leaves it inactive and
    // the caller sends the target at once, as without a ramp.
    void Start(double target, double sensorNow, double ratePerMinute);
    // The set-point to send now, `seconds` after the previous step. Reaching the target ends
    // the ramp (and returns the target).
    double Step(double seconds);
    void Stop() { active_ = false; }

    bool Active() const { return active_; }
    double Target() const { return target_; }
    double Current() const { return current_; }

  private:
    bool active_ = false;
    double target_ = 0;
    double current_ = 0;
    double rate_ = 0;
};

// One tick of a running ramp: sends the next set-point to the camera. A failing call stops the
// ramp at once and returns false (the caller then drops the connection as for any cooler
// failure); true otherwise, also when no ramp is active and nothing is sent.
bool SendRampStep(CameraHandle camera, CoolerRamp& ramp, double seconds);

// Where a warm-up before disconnecting heads: the heat sink's temperature, or +20 C for a
// camera that reports none (base -100 or below).
double WarmUpTarget(double base);
// How long a warm-up may take before the program gives up and disconnects anyway: the ramp's
// own time with half again as margin, at least two minutes, at most one hour.
double WarmUpTimeLimitSeconds(double sensor, double target, double ratePerMinute);

// When the frames of a running sequence were in, in seconds since it began; negative while
// none is.
struct SequenceFrameTimes {
    double first = -1, last = -1;
};
// The status-bar text of a running sequence. `framesDone` frames are in; `total` 0 means
// unlimited. With a total: "Frame i of N, hh:mm:ss left", estimated from the exposures and the
// delays until a frame is in, then from the measured frame period (readout, saving and delay
// included). Unlimited: "Frame i, hh:mm:ss elapsed".
std::string SequenceProgressText(int framesDone, int total, double elapsedSeconds,
                                 double exposureSeconds, double delaySeconds,
                                 SequenceFrameTimes frames);
// The share of the sequence done, 0..1; 0 for an unlimited one.
double SequenceProgressFraction(int framesDone, int total);
