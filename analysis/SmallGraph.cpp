// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/SmallGraph.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// Steps of 1, 2 or 5 times a power of ten, about count of them over span.
double NiceStep(double span, int count) {
    // The raw step is span over count, with count taken as at least 1; for a span of 5.5 and count
    // 4, raw is 1.375, power is 1, and the loop returns 2.
    const double raw = span / std::max(count, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * power) return m * power;
    // Reached when raw lies above five times the power, for example 7, which gives 10.
    return 10 * power;
}

}  // namespace

CSmallGraph::CSmallGraph(QWidget* parent) : QWidget(parent) {
    // PaintFrame fills the whole rectangle, so Qt does not need to erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize CSmallGraph::sizeHint() const {
    // Sizes are counted in digit widths and line heights, so both graphs scale with the font.
    return QSize(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 46,
                 fontMetrics().height() * 11);
}

QSize CSmallGraph::minimumSizeHint() const {
    return QSize(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 30,
                 fontMetrics().height() * 7);
}

QRectF CSmallGraph::PlotArea() const {
    const QFontMetrics fm = fontMetrics();
    // The left margin fits a label like "00.0" plus 10 pixels; the plot keeps at least 10 pixels
    // in each direction.
    const double left = fm.horizontalAdvance(QStringLiteral("00.0")) + 10;
    const double top = fm.height() * 0.8;
    const double bottom = fm.height() * 1.6;
    return QRectF(left, top, std::max(10.0, width() - left - 12),
                  std::max(10.0, height() - top - bottom));
}

CSmallGraph::ValueAxis CSmallGraph::HfrAxis(double largest) {
    // Zero, a negative value or NaN gives the default axis from 0 to 5.
    if (!(largest > 0)) return {};
    // For a largest HFR of 2, the top is 2.2 and the step is 1, so the axis runs from 0 to 3. The
    // 0.5 floor keeps the step positive for a tiny HFR.
    const double step = NiceStep(std::max(largest * 1.1, 0.5), 4);
    return {0, std::ceil(largest * 1.1 / step) * step};
}

double CSmallGraph::ValueY(const ValueAxis& axis, double value) const {
    const QRectF area = PlotArea();
    return area.bottom() - area.height() * (value - axis.low) / (axis.high - axis.low);
}

void CSmallGraph::PaintFrame(QPainter& painter, const ValueAxis& axis) const {
    painter.fillRect(rect(), palette().base());
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = PlotArea();
    const QFontMetrics fm = fontMetrics();
    const QColor text = palette().color(QPalette::Text);
    QColor grid = text;
    grid.setAlpha(40);
    const double step = NiceStep(axis.high - axis.low, 4);
    // The limit is half a step above the top, so rounding in the repeated sums cannot drop the top
    // label.
    for (double v = axis.low; v <= axis.high + step / 2; v += step) {
        const double y = ValueY(axis, v);
        painter.setPen(grid);
        painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        painter.setPen(text);
        painter.drawText(QRectF(0, y - fm.height() / 2.0, area.left() - 5, fm.height()),
                         Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(v, 'f', step < 1 ? 1 : 0));
    }
    painter.setPen(text);
    painter.drawRect(area);
}
