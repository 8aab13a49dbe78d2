// SPDX-License-Identifier: GPL-3.0-or-later
#include "focus/FocusCurve.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace {

// The fewest usable points a fit accepts. The parabola fallback uses exactly this many, and
// outlier removal always leaves at least this many.
constexpr int kMinPoints = 5;
// A frame further off the others' curve than this (relative), and than four robust standard
// deviations of their residuals, is left out.
constexpr double kOutlierFloor = 0.35;
// The curve must rise at least this much (relative) over the sampled range to show a minimum.
constexpr double kMinDepth = 0.15;
// The largest RMS of relative residuals (log residuals for the hyperbola) that still gives a valid
// fit.
constexpr double kMaxRelativeRms = 0.25;

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

// Gaussian elimination with partial pivoting, working on copies of m and v. A pivot below 1e-300
// returns false and leaves out untouched. A non-finite solution also returns false.
bool Solve3(Mat3 m, Vec3 v, Vec3& out) {
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int row = col + 1; row < 3; ++row)
            if (std::abs(m[row][col]) > std::abs(m[pivot][col])) pivot = row;
        if (std::abs(m[pivot][col]) < 1e-300) return false;
        std::swap(m[col], m[pivot]);
        std::swap(v[col], v[pivot]);
        for (int row = col + 1; row < 3; ++row) {
            const double f = m[row][col] / m[col][col];
            for (int k = col; k < 3; ++k) m[row][k] -= f * m[col][k];
            v[row] -= f * v[col];
        }
    }
    for (int row = 2; row >= 0; --row) {
        double sum = v[row];
        for (int k = row + 1; k < 3; ++k) sum -= m[row][k] * out[k];
        out[row] = sum / m[row][row];
    }
    return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]);
}

// Weighted least squares of y = q2 u^2 + q1 u + q0.
bool FitQuadratic(const std::vector<double>& u, const std::vector<double>& y,
                  const std::vector<double>& w, Vec3& q) {
    // Normal equations for the basis (u^2, u, 1): q[0] multiplies u^2, and q[2] is the constant.
    Mat3 m{};
    Vec3 v{};
    for (size_t i = 0; i < u.size(); ++i) {
        const Vec3 basis{u[i] * u[i], u[i], 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) m[r][k] += w[i] * basis[r] * basis[k];
            v[r] += w[i] * basis[r] * y[i];
        }
    }
    return Solve3(m, v, q);
}

// Models hfr = b*sqrt(1 + ((u - c)/a)^2), with u the scaled position. Storing log b and log a
// keeps both positive throughout the fit.
struct Hyperbola {
    double logB = 0, c = 0, logA = 0;  // in scaled positions
};

double LogModel(const Hyperbola& h, double u) {
    const double t = (u - h.c) / std::exp(h.logA);
    return h.logB + 0.5 * std::log1p(t * t);
}

double SumSquares(const Hyperbola& h, const std::vector<double>& u,
                  const std::vector<double>& logY) {
    double sum = 0;
    for (size_t i = 0; i < u.size(); ++i) {
        const double r = logY[i] - LogModel(h, u[i]);
        sum += r * r;
    }
    return sum;
}

// Levenberg-Marquardt on the log residuals, from a start taken from the parabola that
// hfr^2 follows.
bool FitHyperbola(const std::vector<double>& u, const std::vector<double>& y, Hyperbola& h) {
    // Squared, the hyperbola is the parabola hfr^2 = (b^2/a^2)(u - c)^2 + b^2. So q[0] = b^2/a^2,
    // the vertex lies at c, and the vertex value is b^2. The weights 1/hfr^4 make each point count
    // by its relative error. Every y must be positive for the logs.
    std::vector<double> y2(y.size()), w(y.size()), logY(y.size());
    for (size_t i = 0; i < y.size(); ++i) {
        y2[i] = y[i] * y[i];
        w[i] = 1.0 / (y2[i] * y2[i]);
        logY[i] = std::log(y[i]);
    }
    Vec3 q{};
    if (!FitQuadratic(u, y2, w, q) || q[0] <= 0) return false;
    const double center = -q[1] / (2 * q[0]);
    const double minY = *std::min_element(y.begin(), y.end());
    // The vertex value is floored at a quarter of the smallest hfr squared (hfr 2 gives 1), so the
    // logs below stay finite.
    const double b2 = std::max(q[2] - q[1] * q[1] / (4 * q[0]), 0.25 * minY * minY);
    h = {0.5 * std::log(b2), center, 0.5 * std::log(b2 / q[0])};

    double lambda = 1e-3;
    double cost = SumSquares(h, u, logY);
    // The Jacobian rows are the derivatives of LogModel by logB (1), c (-t/(a g)) and logA
    // (-t^2/g). After 100 iterations, the last parameters are kept if they are finite, even
    // without convergence.
    for (int iteration = 0; iteration < 100; ++iteration) {
        Mat3 jtj{};
        Vec3 jtr{};
        const double a = std::exp(h.logA);
        for (size_t i = 0; i < u.size(); ++i) {
            const double t = (u[i] - h.c) / a;
            const double g = 1 + t * t;
            const Vec3 j{1.0, -t / (a * g), -t * t / g};
            const double r = logY[i] - LogModel(h, u[i]);
            for (int row = 0; row < 3; ++row) {
                for (int k = 0; k < 3; ++k) jtj[row][k] += j[row] * j[k];
                jtr[row] += j[row] * r;
            }
        }
        bool improved = false;
        // Up to 10 damped steps are tried per iteration, with lambda multiplied by 10 after each
        // rejected or unsolvable step. An accepted step divides lambda by 10, down to 1e-9.
        for (int attempt = 0; attempt < 10 && !improved; ++attempt) {
            Mat3 m = jtj;
            for (int d = 0; d < 3; ++d) m[d][d] *= 1 + lambda;
            Vec3 step{};
            if (!Solve3(m, jtr, step)) {
                lambda *= 10;
                continue;
            }
            const Hyperbola next{h.logB + step[0], h.c + step[1],
                                 std::clamp(h.logA + step[2], -12.0, 6.0)};
            const double nextCost = SumSquares(next, u, logY);
            if (nextCost <= cost) {
                // Converged once a step lowers the cost by less than 1e-14 times (1 + cost).
                const bool converged = cost - nextCost < 1e-14 * (1 + cost);
                h = next;
                cost = nextCost;
                lambda = std::max(lambda / 10, 1e-9);
                improved = true;
                if (converged) return true;
            } else {
                lambda *= 10;
            }
        }
        if (!improved) break;
    }
    return std::isfinite(h.logB) && std::isfinite(h.c) && std::isfinite(h.logA);
}

double Median(std::vector<double> values) {
    // Empty input gives 0. For an even count, the upper of the two middle values is returned (4
    // values give the third smallest).
    if (values.empty()) return 0;
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(mid), values.end());
    return values[mid];
}

}  // namespace

double FocusCurveFit::Evaluate(double position) const {
    if (model == FocusCurveModel::Parabola) return (p2 * position + p1) * position + p0;
    const double t = (position - c) / a;
    return b * std::sqrt(1 + t * t);
}

double FocusCurveFit::CriticalZone() const {
    if (!valid) return 0;
    // The width of the positions where the curve stays within 5 % of its minimum b. For the
    // hyperbola, t = sqrt(1.05^2 - 1) ≈ 0.32, so a = 200 gives about 128 steps. For the parabola,
    // the edges solve p2 (x - c)^2 = 0.05 b.
    if (model == FocusCurveModel::Parabola) return 2 * std::sqrt(0.05 * b / p2);
    return 2 * a * std::sqrt(1.05 * 1.05 - 1);
}

FocusCurveFit FitFocusCurve(const std::vector<FocusCurvePoint>& points) {
    FocusCurveFit fit;
    // used is indexed like points. Skipped points, whose hfr is not positive or whose hfr or
    // position is not finite, stay false.
    fit.used.assign(points.size(), false);
    std::vector<size_t> index;
    for (size_t i = 0; i < points.size(); ++i)
        if (points[i].hfr > 0 && std::isfinite(points[i].hfr) && std::isfinite(points[i].position))
            index.push_back(i);
    if (index.size() < kMinPoints) {
        fit.failure = "too few frames with stars to fit the focus curve";
        return fit;
    }
    double low = points[index[0]].position, high = low;
    for (size_t i : index) {
        low = std::min(low, points[i].position);
        high = std::max(high, points[i].position);
    }
    if (high <= low) {
        fit.failure = "the focus points all lie at one position";
        return fit;
    }
    // Positions are mapped onto [-1, 1]. For example, low 4700 and high 5300 give origin 5000 and
    // scale 300, so 5150 becomes 0.5. This keeps the entries of the normal equations of similar
    // size.
    const double origin = 0.5 * (low + high), scale = 0.5 * (high - low);

    // Fit; then, while a point lies clearly off the curve fitted to the others, leave it out.
    // Judged against the others' fit, a single bad frame cannot pull the curve towards itself.
    std::vector<size_t> kept = index;
    Hyperbola h;
    const auto fitKept = [&](const std::vector<size_t>& set, Hyperbola& out) {
        std::vector<double> u, y;
        for (size_t i : set) {
            u.push_back((points[i].position - origin) / scale);
            y.push_back(points[i].hfr);
        }
        return FitHyperbola(u, y, out);
    };
    const auto residual = [&](const Hyperbola& curve, size_t i) {
        return std::log(points[i].hfr) - LogModel(curve, (points[i].position - origin) / scale);
    };
    bool hyperbola = fitKept(kept, h);
    // Example: 7 usable points allow 1 removal, 9 allow 2, and 5 allow none, so at least
    // kMinPoints always remain. Removal runs only when the first hyperbola fit succeeded.
    const size_t maxOutliers = (index.size() - kMinPoints + 1) / 2;
    for (size_t removed = 0; hyperbola && removed < maxOutliers; ++removed) {
        size_t worst = 0;
        double worstResidual = -1;
        Hyperbola worstFit;
        // Each pass fits the curve once without each kept point and judges that point by its log
        // residual against that fit. Fits that fail are skipped.
        for (size_t k = 0; k < kept.size(); ++k) {
            std::vector<size_t> others = kept;
            others.erase(others.begin() + static_cast<long>(k));
            Hyperbola without;
            if (!fitKept(others, without)) continue;
            const double r = std::abs(residual(without, kept[k]));
            if (r > worstResidual) {
                worstResidual = r;
                worst = k;
                worstFit = without;
            }
        }
        if (worstResidual < 0) break;
        std::vector<double> magnitudes;
        for (size_t k = 0; k < kept.size(); ++k)
            if (k != worst) magnitudes.push_back(std::abs(residual(worstFit, kept[k])));
        // 1.4826 times the median absolute residual estimates the standard deviation. Example: a
        // median of 0.05 gives 0.074, and four times that is 0.30, so the floor of 0.35 decides. A
        // point is removed only when its hfr lies more than about 42 % above or 30 % below the
        // others' curve.
        const double spread = 1.4826 * Median(magnitudes);
        if (worstResidual <= std::max(4 * spread, kOutlierFloor)) break;
        kept.erase(kept.begin() + static_cast<long>(worst));
        // The fit made without the removed point becomes the curve, so no refit is needed.
        h = worstFit;
    }
    std::vector<double> residuals;
    for (size_t i : kept) residuals.push_back(residual(h, i));

    // The hfr range is taken over the kept points here, before the parabola branch narrows kept to
    // five.
    double minHfr = points[kept[0]].hfr, maxHfr = minHfr;
    for (size_t i : kept) {
        minHfr = std::min(minHfr, points[i].hfr);
        maxHfr = std::max(maxHfr, points[i].hfr);
    }
    if (hyperbola) {
        fit.model = FocusCurveModel::Hyperbola;
        // Converts the scaled parameters back to positions. relativeRms is the RMS of the log
        // residuals, which is close to the relative error when they are small.
        fit.a = std::exp(h.logA) * scale;
        fit.b = std::exp(h.logB);
        fit.c = origin + h.c * scale;
        double sum = 0;
        for (double r : residuals) sum += r * r;
        fit.relativeRms = std::sqrt(sum / static_cast<double>(residuals.size()));
    } else {
        // The parabola through the points nearest the lowest one.
        std::vector<size_t> near = kept;
        const size_t lowest = *std::min_element(near.begin(), near.end(), [&](size_t l, size_t r) {
            return points[l].hfr < points[r].hfr;
        });
        std::sort(near.begin(), near.end(), [&](size_t l, size_t r) {
            return std::abs(points[l].position - points[lowest].position) <
                   std::abs(points[r].position - points[lowest].position);
        });
        near.resize(kMinPoints);
        std::vector<double> u, y, w;
        for (size_t i : near) {
            u.push_back((points[i].position - origin) / scale);
            y.push_back(points[i].hfr);
            w.push_back(1 / (points[i].hfr * points[i].hfr));
        }
        Vec3 q{};
        if (!FitQuadratic(u, y, w, q) || q[0] <= 0) {
            fit.failure = "the focus curve shows no minimum";
            return fit;
        }
        fit.model = FocusCurveModel::Parabola;
        // Substituting u = (x - origin)/scale expands q[0] u^2 + q[1] u + q[2] into p2 x^2 + p1 x
        // + p0. c is the vertex, and b is the value there.
        fit.p2 = q[0] / (scale * scale);
        fit.p1 = q[1] / scale - 2 * fit.p2 * origin;
        fit.p0 = q[2] - q[1] * origin / scale + fit.p2 * origin * origin;
        fit.c = -fit.p1 / (2 * fit.p2);
        fit.b = fit.Evaluate(fit.c);
        double sum = 0;
        for (size_t k = 0; k < near.size(); ++k) {
            const double r = (y[k] - fit.Evaluate(points[near[k]].position)) / y[k];
            sum += r * r;
        }
        fit.relativeRms = std::sqrt(sum / static_cast<double>(near.size()));
        kept = near;
    }
    for (size_t i : kept) fit.used[i] = true;

    // The checks run in order, and the first that fails names the failure. Depth example: minHfr
    // 2.0 and b 1.9 need a maxHfr of at least 1.15 * 1.9 = 2.185.
    if (!(fit.b > 0) || !std::isfinite(fit.c)) {
        fit.failure = "the focus curve shows no minimum";
    } else if (maxHfr < (1 + kMinDepth) * std::min(minHfr, fit.b)) {
        fit.failure = "the focus curve is flat: no clear minimum";
    } else if (fit.relativeRms > kMaxRelativeRms) {
        fit.failure = "the focus points scatter too much to place the minimum";
    } else if (fit.c < low || fit.c > high) {
        fit.failure = "the minimum of the focus curve lies outside the positions tried";
    } else {
        fit.valid = true;
    }
    return fit;
}
