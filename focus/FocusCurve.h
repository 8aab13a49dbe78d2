// SPDX-License-Identifier: GPL-3.0-or-later
// The curve of half-flux radius against focuser position, fitted to the points of a focus sweep.
// Defocus blurs a star into a disc whose radius grows linearly with the distance from focus, and
// seeing adds in quadrature, so the curve is a hyperbola: hfr = b * sqrt(1 + ((x - c) / a)^2),
// with its minimum b at position c. Seeing changes from frame to frame, so residuals are taken
// on the logarithm (a relative error), and a frame that lies far off (a passing cloud, a gust) is
// left out. Near the minimum alone a parabola serves when the hyperbola cannot be fitted.
#pragma once

#include <string>
#include <vector>

struct FocusCurvePoint {
    double position = 0;
    double hfr = 0;
};

enum class FocusCurveModel { Hyperbola, Parabola };

struct FocusCurveFit {
    bool valid = false;
    std::string failure;  // why there is no fit, for the operator
    FocusCurveModel model = FocusCurveModel::Hyperbola;
    // Hyperbola: a (half-width, steps), b (minimum HFR), c (best position). Parabola:
    // hfr = p2 x^2 + p1 x + p0, with its vertex as c and b.
    double a = 0, b = 0, c = 0;
    double p0 = 0, p1 = 0, p2 = 0;
    double relativeRms = 0;  // rms of the relative residuals of the points used
    std::vector<bool> used;  // per point: false when left out as an outlier

    double BestPosition() const { return c; }
    double BestHfr() const { return b; }
    double Evaluate(double position) const;
    // The range of positions over which the HFR stays within 5 % of its minimum.
    double CriticalZone() const;
};

// Needs at least 5 points with a positive HFR. The fit fails, with a reason, when the points
// show no minimum (flat or rising to one side only), or scatter too much to place it.
FocusCurveFit FitFocusCurve(const std::vector<FocusCurvePoint>& points);
