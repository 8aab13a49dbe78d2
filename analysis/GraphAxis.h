// SPDX-License-Identifier: GPL-3.0-or-later
// Axis steps for the small graphs of the analysis windows.
#pragma once

#include <algorithm>
#include <cmath>

// Steps of 1, 2 or 5 times a power of ten, about count of them over span.
inline double NiceAxisStep(double span, int count) {
    const double raw = span / std::max(count, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * power) return m * power;
    return 10 * power;
}
