// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/AutoFocusGraph.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "analysis/GraphAxis.h"

namespace {

const QColor kPointColour(40, 110, 200);
const QColor kCurveColour(30, 150, 70);
const QColor kChosenColour(200, 40, 40);

}  // namespace

CAutoFocusGraph::CAutoFocusGraph(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize CAutoFocusGraph::sizeHint() const {
    return QSize(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 46,
                 fontMetrics().height() * 11);
}

QSize CAutoFocusGraph::minimumSizeHint() const {
    return QSize(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 30,
                 fontMetrics().height() * 7);
}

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

CAutoFocusGraph::Range CAutoFocusGraph::Hfrs() const {
    double high = 0;
    for (const AutoFocusPoint& p : points_) high = std::max(high, p.hfr);
    if (high <= 0) return {0, 5};
    // From zero, so that a small change in focus does not look like a large one.
    const double step = NiceAxisStep(std::max(high * 1.1, 0.5), 4);
    return {0, std::ceil(high * 1.1 / step) * step};
}

QRectF CAutoFocusGraph::PlotArea() const {
    const QFontMetrics fm = fontMetrics();
    const double left = fm.horizontalAdvance(QStringLiteral("00.0")) + 10;
    const double top = fm.height() * 0.8;
    const double bottom = fm.height() * 1.6;
    return QRectF(left, top, std::max(10.0, width() - left - 12),
                  std::max(10.0, height() - top - bottom));
}

QPointF CAutoFocusGraph::Map(double position, double hfr) const {
    const QRectF area = PlotArea();
    const Range x = Positions(), y = Hfrs();
    return QPointF(area.left() + area.width() * (position - x.low) / (x.high - x.low),
                   area.bottom() - area.height() * (hfr - y.low) / (y.high - y.low));
}

void CAutoFocusGraph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = PlotArea();
    const QFontMetrics fm = fontMetrics();
    const QColor text = palette().color(QPalette::Text);
    QColor grid = text;
    grid.setAlpha(40);

    const Range y = Hfrs();
    const double step = NiceAxisStep(y.high - y.low, 4);
    for (double v = y.low; v <= y.high + step / 2; v += step) {
        const double at = Map(0, v).y();
        painter.setPen(grid);
        painter.drawLine(QPointF(area.left(), at), QPointF(area.right(), at));
        painter.setPen(text);
        painter.drawText(QRectF(0, at - fm.height() / 2.0, area.left() - 5, fm.height()),
                         Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(v, 'f', step < 1 ? 1 : 0));
    }
    painter.setPen(text);
    painter.drawRect(area);
    const QRectF below(area.left(), area.bottom() + 2, area.width(), fm.height());
    painter.drawText(below, Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("focuser position"));
    if (points_.empty()) {
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("No autofocus run yet"));
        return;
    }
    const Range x = Positions();
    painter.drawText(below, Qt::AlignLeft | Qt::AlignTop, QString::number(std::lround(x.low)));
    painter.drawText(below, Qt::AlignRight | Qt::AlignTop, QString::number(std::lround(x.high)));

    painter.setClipRect(area.adjusted(-4, -4, 4, 4));
    if (fit_ && fit_->valid) {
        QPainterPath curve;
        const int samples = std::max(2, static_cast<int>(area.width() / 2));
        for (int i = 0; i <= samples; ++i) {
            const double position = x.low + (x.high - x.low) * i / samples;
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
        const double at = Map(*chosen_, 0).x();
        painter.setPen(QPen(kChosenColour, 1.5, Qt::DashLine));
        painter.drawLine(QPointF(at, area.top()), QPointF(at, area.bottom()));
        painter.setPen(kChosenColour);
        const QString label = QString::number(*chosen_);
        const double w = fm.horizontalAdvance(label) + 6;
        const double left = std::clamp(at + 3, area.left(), area.right() - w);
        painter.drawText(QRectF(left, area.top() + 2, w, fm.height()), Qt::AlignLeft, label);
    }
}
