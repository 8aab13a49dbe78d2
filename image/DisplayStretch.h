// SPDX-License-Identifier: GPL-3.0-or-later
// The automatic stretch for faint objects: a midtones transfer curve whose black point and
// balance come from the image's median and noise, so the sky lands a quarter of the way up the
// grey scale and faint detail above it spreads over the rest. Values are taken as 0 .. 1 of
// the 16-bit range.
#pragma once

#include <cstdint>

struct AutoStretch {
    double shadows = 0;     // values at or below are black
    double midtones = 0.5;  // the balance of the curve; 0.5 is a straight line
    double highlights = 1;  // values at or above are white
};

// The curve through (0, 0), (m, 0.5) and (1, 1) at x in 0 .. 1.
double MidtonesTransfer(double m, double x);

// From a 65536-bin histogram (the last analysis): the median and the median absolute deviation.
// False, and stretch untouched, when the histogram counts nothing.
bool ComputeAutoStretch(const uint32_t* histogram, AutoStretch& stretch);

// Grey level per 16-bit value through the stretch.
void BuildStretchLut(const AutoStretch& stretch, uint8_t (&lut)[65536]);
