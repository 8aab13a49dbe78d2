// SPDX-License-Identifier: GPL-3.0-or-later
// The graph of an autofocus run: each point's median HFR against the focuser position, the
// fitted curve through them, and the position the run chose.
#pragma once

#include <optional>
#include <vector>

#include "analysis/SmallGraph.h"
#include "focus/AutoFocus.h"

class CAutoFocusGraph : public CSmallGraph {
    Q_OBJECT
  public:
    explicit CAutoFocusGraph(QWidget* parent = nullptr);

    // A new run: no points, no curve, no choice.
    void Clear();
    void AddPoint(const AutoFocusPoint& point);
    void SetFit(const FocusCurveFit& fit);
    void SetChosen(std::optional<int> position);

    const std::vector<AutoFocusPoint>& Points() const { return points_; }
    const std::optional<FocusCurveFit>& Fit() const { return fit_; }
    std::optional<int> Chosen() const { return chosen_; }
    // Where a position and HFR are drawn, for painting and tests.
    QPointF Map(double position, double hfr) const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    struct Range {
        double low = 0, high = 1;
    };
    Range Positions() const;
    ValueAxis Hfrs() const;

    std::vector<AutoFocusPoint> points_;
    std::optional<FocusCurveFit> fit_;
    std::optional<int> chosen_;
};
