// SPDX-License-Identifier: GPL-3.0-or-later
// What the Focus window's two graphs share: their size, a plot area with room for the value
// labels on the left and one line of text below it, and a value axis of half-flux radius.
#pragma once

#include <QWidget>

class QPainter;

class CSmallGraph : public QWidget {
    Q_OBJECT
  public:
    explicit CSmallGraph(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The plot area's rectangle, for painting and tests.
    QRectF PlotArea() const;

  protected:
    struct ValueAxis {
        double low = 0, high = 5;
    };
    // From zero to a round value above the largest HFR (none: 0 to 5), so that a small change in
    // focus does not look like a large one.
    static ValueAxis HfrAxis(double largest);
    double ValueY(const ValueAxis& axis, double value) const;
    // The background, the value axis with its grid lines and labels, and the plot's border.
    void PaintFrame(QPainter& painter, const ValueAxis& axis) const;
};
