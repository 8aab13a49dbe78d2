// SPDX-License-Identifier: GPL-3.0-or-later
// The floating "Temperature" window: the cooler's history plotted over time, sensor and
// set-point in degrees on the left axis, cooler drive in percent on the right one.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>

#include "acquisition/TemperatureHistory.h"

class QComboBox;
class QPushButton;

// What the plot shows of the history: the index range and the two value axes.
struct TemperaturePlotRange {
    size_t first = 0;  // first reading shown
    int64_t startMs = 0;
    int64_t endMs = 0;
    double lowC = 0;
    double highC = 0;
};

// The range for the last spanMs milliseconds before nowMs (0: everything kept). The degree
// axis covers every sensor and set-point value shown, padded, at least 2 degrees tall, on
// whole degrees.
TemperaturePlotRange ComputeTemperaturePlotRange(const TemperatureHistory& history, int64_t nowMs,
                                                 int64_t spanMs);

class CTemperaturePlot : public QWidget {
    Q_OBJECT
  public:
    explicit CTemperaturePlot(const TemperatureHistory& history, QWidget* parent = nullptr);
    void SetSpan(int64_t spanMs);
    int64_t Span() const { return spanMs_; }
    QSize sizeHint() const override { return QSize(520, 260); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    const TemperatureHistory& history_;
    int64_t spanMs_ = 0;
};

class CTemperatureWindow : public QWidget {
    Q_OBJECT
  public:
    explicit CTemperatureWindow(const TemperatureHistory& history, QWidget* parent = nullptr);

    // Called after each new reading; the plot follows it.
    void HistoryChanged();
    // Writes the history as CSV; a failure shows "Could not write file %s." and returns false.
    bool SaveCsv(const QString& path);
    CTemperaturePlot* Plot() const { return plot_; }
    QComboBox* SpanBox() const { return span_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void SaveAsCsv();

    const TemperatureHistory& history_;
    CTemperaturePlot* plot_;
    QComboBox* span_;
    QPushButton* save_;
    bool placed_ = false;
};
