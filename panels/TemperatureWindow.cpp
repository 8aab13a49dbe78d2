// SPDX-License-Identifier: GPL-3.0-or-later
#include "panels/TemperatureWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "base/OperatorHooks.h"
#include "base/WindowPosition.h"

namespace {

constexpr char kSection[] = "Temperature";
// Span choices in milliseconds, matched by index to the combo box entries: 10 minutes (600000),
// one hour (3600000), and 0. ComputeTemperaturePlotRange reads 0 as the whole history.
constexpr int64_t kSpans[] = {10 * 60 * 1000, 60 * 60 * 1000, 0};
const QColor kSensorColor(200, 40, 40);
const QColor kSetpointColor(40, 90, 200);
const QColor kDutyColor(40, 150, 60);

}  // namespace

TemperaturePlotRange ComputeTemperaturePlotRange(const TemperatureHistory& history, int64_t nowMs,
                                                 int64_t spanMs) {
    TemperaturePlotRange range;
    const size_t n = history.Size();
    // The right edge is now, or the last reading if its time lies ahead of now. With an empty
    // history it is now.
    range.endMs = n ? std::max(nowMs, history.At(n - 1).timeMs) : nowMs;
    // Example: span 600000 and end 1000000 give start 400000. With span 0 the start is the oldest
    // reading, or the end itself when there is none.
    range.startMs = spanMs > 0 ? range.endMs - spanMs : (n ? history.At(0).timeMs : range.endMs);
    range.first = history.FirstAtOrAfter(range.startMs);
    // Only readings from range.first on shape the degree axis, and non-finite values are skipped.
    // Duty is left out, since it has its own percent axis.
    double low = INFINITY, high = -INFINITY;
    for (size_t i = range.first; i < n; ++i) {
        const TemperatureSample& s = history.At(i);
        for (double v : {s.sensor, s.setpoint})
            if (std::isfinite(v)) {
                low = std::min(low, v);
                high = std::max(high, v);
            }
    }
    // With no finite value the axis centres on 20. Example: sensor -10.3 and set-point -10 give
    // floor(-11.3) = -12 and ceil(-9) = -9, a 3-degree axis.
    if (!std::isfinite(low)) low = high = 20.0;
    low = std::floor(low - 1.0);
    high = std::ceil(high + 1.0);
    if (high - low < 2.0) high = low + 2.0;
    range.lowC = low;
    range.highC = high;
    // An empty history leaves start equal to end. Moving start one minute back keeps the divisor
    // in the plot's x mapping non-zero.
    if (range.endMs <= range.startMs) range.startMs = range.endMs - 60 * 1000;
    return range;
}

CTemperaturePlot::CTemperaturePlot(const TemperatureHistory& history, QWidget* parent)
    : QWidget(parent), history_(history) {
    setMinimumSize(320, 180);
    // The paint event fills the whole widget itself, so Qt skips erasing the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CTemperaturePlot::SetSpan(int64_t spanMs) {
    spanMs_ = spanMs;
    update();
}

void CTemperaturePlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    p.setRenderHint(QPainter::Antialiasing, true);
    const QFontMetrics fm = p.fontMetrics();
    // The margins are sized to the widest expected labels: a degree value on the left and "100 %"
    // on the right. Two text rows, the legend above and the time labels below, come off the
    // height. If the remaining area is under 20 pixels either way, only the background is painted.
    const int left = fm.horizontalAdvance("-55.0 °C") + 10;
    const int right = fm.horizontalAdvance("100 %") + 10;
    const QRect area(left, fm.height() + 8, width() - left - right,
                     height() - 2 * fm.height() - 20);
    if (area.width() < 20 || area.height() < 20) return;

    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    const TemperaturePlotRange r = ComputeTemperaturePlotRange(history_, now, spanMs_);
    const double spanMs = static_cast<double>(r.endMs - r.startMs);
    // startMs maps to the area's left edge and endMs to its right edge. lowC maps to the bottom
    // and highC to the top, and duty 0 to 100 % spans the full height.
    auto xOf = [&](int64_t t) { return area.left() + area.width() * ((t - r.startMs) / spanMs); };
    auto yOfC = [&](double c) {
        return area.bottom() - area.height() * ((c - r.lowC) / (r.highC - r.lowC));
    };
    auto yOfDuty = [&](double d) { return area.bottom() - area.height() * (d / 100.0); };

    // Grid and axes: whole degrees at a readable step, duty every 25 %.
    const QColor grid = palette().mid().color();
    p.setPen(QPen(grid, 0, Qt::DotLine));
    const double degrees = r.highC - r.lowC;
    // Example: a 3-degree axis gets a line every degree, 12 degrees every 2, and more than 40
    // every 10. The loop starts at the first step multiple at or above lowC, and the 1e-9
    // tolerance keeps highC from being lost to rounding.
    const double step = degrees <= 6 ? 1 : degrees <= 15 ? 2 : degrees <= 40 ? 5 : 10;
    p.setPen(palette().text().color());
    for (double c = std::ceil(r.lowC / step) * step; c <= r.highC + 1e-9; c += step) {
        const int y = static_cast<int>(std::lround(yOfC(c)));
        p.setPen(QPen(grid, 0, Qt::DotLine));
        p.drawLine(area.left(), y, area.right(), y);
        p.setPen(palette().text().color());
        p.drawText(QRect(0, y - fm.height() / 2, left - 6, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QString::asprintf("%.0f °C", c));
    }
    for (int d = 0; d <= 100; d += 25) {
        const int y = static_cast<int>(std::lround(yOfDuty(d)));
        p.setPen(kDutyColor);
        p.drawText(QRect(area.right() + 6, y - fm.height() / 2, right - 6, fm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::asprintf("%d %%", d));
    }
    // Time labels at the two ends and the middle, local time.
    p.setPen(palette().text().color());
    for (int k = 0; k <= 2; ++k) {
        const int64_t t = r.startMs + (r.endMs - r.startMs) * k / 2;
        const QString label = QDateTime::fromMSecsSinceEpoch(t).toString("HH:mm:ss");
        const int w = fm.horizontalAdvance(label);
        // Each label is centred on its time and then pulled back inside the plot area, so the
        // first and last labels do not run past the frame.
        int x = static_cast<int>(xOf(t)) - w / 2;
        x = std::clamp(x, area.left(), area.right() - w);
        p.drawText(x, area.bottom() + fm.ascent() + 6, label);
    }
    p.setPen(palette().text().color());
    p.setBrush(Qt::NoBrush);
    p.drawRect(area);

    // The three series; a gap in a series (a missing value) breaks its line.
    auto drawSeries = [&](const QColor& color, auto value, auto yOf) {
        QPainterPath path;
        bool open = false;
        for (size_t i = r.first; i < history_.Size(); ++i) {
            const TemperatureSample& s = history_.At(i);
            const double v = value(s);
            if (!std::isfinite(v)) {
                open = false;
                continue;
            }
            const QPointF pt(xOf(s.timeMs), yOf(v));
            if (open)
                path.lineTo(pt);
            else
                path.moveTo(pt);
            open = true;
        }
        p.setPen(QPen(color, 1.6));
        p.drawPath(path);
    };
    p.save();
    // The clip is widened by two pixels up and down, so a line on the top or bottom edge keeps its
    // full pen width. Duty is drawn first, so the temperature lines lie over it, and restore()
    // lifts the clip before the legend.
    p.setClipRect(area.adjusted(0, -2, 1, 2));
    drawSeries(
        kDutyColor, [](const TemperatureSample& s) { return s.duty; }, yOfDuty);
    drawSeries(
        kSetpointColor, [](const TemperatureSample& s) { return s.setpoint; }, yOfC);
    drawSeries(
        kSensorColor, [](const TemperatureSample& s) { return s.sensor; }, yOfC);
    p.restore();

    // Legend, top left, with the latest reading.
    int x = area.left();
    const int y = fm.ascent() + 3;
    auto legend = [&](const QColor& color, const QString& text) {
        p.setPen(QPen(color, 2));
        p.drawLine(x, y - fm.ascent() / 3, x + 14, y - fm.ascent() / 3);
        p.setPen(palette().text().color());
        p.drawText(x + 18, y, text);
        // Each entry moves x past its sample line, its text and a 14-pixel gap.
        x += 18 + fm.horizontalAdvance(text) + 14;
    };
    QString sensorText = "Sensor", setText = "Set-point", dutyText = "Cooler";
    if (history_.Size()) {
        const TemperatureSample& s = history_.At(history_.Size() - 1);
        sensorText += QString::asprintf(" %.1f °C", s.sensor);
        if (std::isfinite(s.setpoint)) setText += QString::asprintf(" %.1f °C", s.setpoint);
        if (std::isfinite(s.duty)) dutyText += QString::asprintf(" %.0f %%", s.duty);
    }
    legend(kSensorColor, sensorText);
    legend(kSetpointColor, setText);
    legend(kDutyColor, dutyText);
}

CTemperatureWindow::CTemperatureWindow(const TemperatureHistory& history, QWidget* parent)
    : QWidget(parent, Qt::Tool), history_(history) {
    setWindowTitle("Temperature");
    plot_ = new CTemperaturePlot(history, this);
    span_ = new QComboBox(this);
    span_->addItems({"Last 10 minutes", "Last hour", "All"});
    // The span is set on the plot directly because the index-change connection is made only below,
    // so this initial setCurrentIndex(1) reaches no slot.
    span_->setCurrentIndex(1);
    plot_->SetSpan(kSpans[1]);
    save_ = new QPushButton("Save As CSV...", this);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel("Show:", this));
    controls->addWidget(span_);
    controls->addStretch(1);
    controls->addWidget(save_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(plot_, 1);
    layout->addLayout(controls);

    connect(span_, &QComboBox::currentIndexChanged, this,
            [this](int i) { plot_->SetSpan(kSpans[std::clamp(i, 0, 2)]); });
    connect(save_, &QPushButton::clicked, this, &CTemperatureWindow::SaveAsCsv);
}

void CTemperatureWindow::HistoryChanged() {
    // A hidden window skips the repaint. The plot reads the history afresh on each paint, so it is
    // current again when next shown.
    if (isVisible()) plot_->update();
}

bool CTemperatureWindow::SaveCsv(const QString& path) {
    // Written in full beside the target and then renamed over it, so a failure never leaves a
    // half-written file or destroys an earlier one.
    QSaveFile file(path);
    const std::string text = history_.CsvText();
    // A short write counts as a failure, just like a failed open or commit.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit()) {
        ShowMessage(FormatText("Could not write file %s.", path.toLocal8Bit().constData()));
        return false;
    }
    return true;
}

void CTemperatureWindow::SaveAsCsv() {
    const QString path = QFileDialog::getSaveFileName(this, "Save As CSV", "temperature.csv",
                                                      "CSV files (*.csv);;All Files (*.*)");
    // An empty path means the file dialog was cancelled.
    if (!path.isEmpty()) SaveCsv(path);
}

void CTemperatureWindow::showEvent(QShowEvent* event) {
    // The stored position is applied only on the first show, so later hides and shows keep where
    // the user put the window. The geometry is set only when RestoreWindowPosition returns true.
    // Without a primary screen, a 1920 x 1080 area at the origin is assumed.
    if (!placed_) {
        placed_ = true;
        WindowRect window{x(), y(), width(), height()};
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect d = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
        if (RestoreWindowPosition(kSection, {d.x(), d.y(), d.width(), d.height()}, window))
            setGeometry(window.x, window.y, window.width, window.height);
    }
    QWidget::showEvent(event);
}

void CTemperatureWindow::closeEvent(QCloseEvent* event) {
    const QRect g = geometry();
    SaveWindowPosition(kSection, {g.x(), g.y(), g.width(), g.height()});
    QWidget::closeEvent(event);
}
