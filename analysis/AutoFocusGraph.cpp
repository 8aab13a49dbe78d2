// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/AutoFocusGraph.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

// Colours for measured points, the fitted curve, and the chosen position with no-star crosses.
const QColor kPointColour(40, 110, 200);
const QColor kCurveColour(30, 150, 70);
const QColor kChosenColour(200, 40, 40);

}  // namespace

CAutoFocusGraph::CAutoFocusGraph(QWidget* parent) : CSmallGraph(parent) {}

// Each change repaints at once.
void CAutoFocusGraph::Clear() {
    points_.clear();
    fit_.reset();
    chosen_.reset();
    update();
}

void CAutoFocusGraph::AddPoint(const AutoFocusPoint& point) {
    points_.push_back(point);
    update();
}

void CAutoFocusGraph::SetFit(const FocusCurveFit& fit) {
    fit_ = fit;
    update();
}

void CAutoFocusGraph::SetChosen(std::optional<int> position) {
    chosen_ = position;
    update();
}

CSmallGraph::ValueAxis CAutoFocusGraph::Hfrs() const {
    double largest = 0;
    for (const AutoFocusPoint& p : points_) largest = std::max(largest, p.hfr);
    return HfrAxis(largest);
}

// The x range covers every point and the chosen position. With no points it is 0 to 1.
CAutoFocusGraph::Range CAutoFocusGraph::Positions() const {
    if (points_.empty()) return {0, 1};
    auto [low, high] = std::minmax_element(
        points_.begin(), points_.end(),
        [](const AutoFocusPoint& l, const AutoFocusPoint& r) { return l.position < r.position; });
    double from = low->position, to = high->position;
    if (chosen_) from = std::min<double>(from, *chosen_), to = std::max<double>(to, *chosen_);
    // Half a step of margin, so that the end points are not drawn on the frame.
    const double margin = std::max((to - from) / std::max<size_t>(points_.size(), 2), 1.0) / 2;
    return {from - margin, to + margin};
}

// Recomputes both axes on every call, walking all points each time.
QPointF CAutoFocusGraph::Map(double position, double hfr) const {
    const QRectF area = PlotArea();
    const Range x = Positions();
    return QPointF(area.left() + area.width() * (position - x.low) / (x.high - x.low),
                   ValueY(Hfrs(), hfr));
}

void CAutoFocusGraph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const ValueAxis y = Hfrs();
    PaintFrame(painter, y);
    const QRectF area = PlotArea();
    const QFontMetrics fm = fontMetrics();
    painter.setPen(palette().color(QPalette::Text));
    const QRectF below(area.left(), area.bottom() + 2, area.width(), fm.height());
    painter.drawText(below, Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("focuser position"));
    if (points_.empty()) {
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("No autofocus run yet"));
        return;
    }
    const Range x = Positions();
    painter.drawText(below, Qt::AlignLeft | Qt::AlignTop, QString::number(std::lround(x.low)));
    painter.drawText(below, Qt::AlignRight | Qt::AlignTop, QString::number(std::lround(x.high)));

    // The clip reaches 4 pixels past the plot area, so markers on its edge are not cut in half.
    painter.setClipRect(area.adjusted(-4, -4, 4, 4));
    if (fit_ && fit_->valid) {
        QPainterPath curve;
        // One curve sample per two pixels of width, and never fewer than 2.
        const int samples = std::max(2, static_cast<int>(area.width() / 2));
        for (int i = 0; i <= samples; ++i) {
            const double position = x.low + (x.high - x.low) * i / samples;
            // The curve is clamped between 0 and the axis top, so its steep ends stay in view.
            const QPointF at = Map(position, std::clamp(fit_->Evaluate(position), 0.0, y.high));
            if (i == 0)
                curve.moveTo(at);
            else
                curve.lineTo(at);
        }
        painter.setPen(QPen(kCurveColour, 1.5));
        painter.drawPath(curve);
    }
    for (size_t i = 0; i < points_.size(); ++i) {
        const AutoFocusPoint& p = points_[i];
        // A point counts as used when there is no valid fit or the fit's used list does not reach
        // it.
        const bool used = !fit_ || !fit_->valid || i >= fit_->used.size() || fit_->used[i];
        if (p.hfr <= 0) {
            // No stars: a cross on the axis, so the point is seen to have been taken.
            const QPointF at = Map(p.position, 0) - QPointF(0, 5);
            painter.setPen(QPen(kChosenColour, 1.5));
            painter.drawLine(at + QPointF(-4, -4), at + QPointF(4, 4));
            painter.drawLine(at + QPointF(-4, 4), at + QPointF(4, -4));
            continue;
        }
        // An outlier the fit left out is drawn hollow.
        painter.setPen(QPen(kPointColour, 1.5));
        painter.setBrush(used ? QBrush(kPointColour) : Qt::NoBrush);
        painter.drawEllipse(Map(p.position, p.hfr), 3.5, 3.5);
    }
    if (chosen_) {
        // A dashed vertical line marks the chosen position across the full plot height.
        const double at = Map(*chosen_, 0).x();
        painter.setPen(QPen(kChosenColour, 1.5, Qt::DashLine));
        painter.drawLine(QPointF(at, area.top()), QPointF(at, area.bottom()));
        painter.setPen(kChosenColour);
        const QString label = QString::number(*chosen_);
        const double w = fm.horizontalAdvance(label) + 6;
        // The label starts 3 pixels right of the line and is clamped so its whole width stays
        // inside the plot area.
        const double left = std::clamp(at + 3, area.left(), area.right() - w);
        painter.drawText(QRectF(left, area.top() + 2, w, fm.height()), Qt::AlignLeft, label);
    }
}
