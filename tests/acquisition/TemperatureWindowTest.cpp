// The Temperature window: what the plot covers, the CSV it saves and what it draws.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <cmath>
#include <filesystem>

#include "acquisition/TemperatureWindow.h"
#include "base/SettingsStore.h"
#include "common/OperatorRecorder.h"
#include "common/ScopedSettings.h"
#include "common/TempDir.h"

namespace {

// NaN fills the readings that a single-point history leaves out.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A cool-down from 20 C to -10 C over 20 minutes, one reading every 5 s, ending at t0.
TemperatureHistory CoolDown(int64_t t0) {
    // The history has 241 readings, 5 s apart, with the last at t0. The sensor falls by 0.15 °C
    // per reading and reaches −10 °C at i = 200 (20 − 0.15 × 200). The last two fields change from
    // that reading on.
    TemperatureHistory history;
    for (int i = 0; i <= 240; ++i) {
        const double sensor = std::max(-10.0, 20.0 - 0.15 * i);
        history.Add({t0 - (240 - i) * 5000LL, sensor, -10.0, 20.0 + 8.0 * (sensor > -10 ? 1 : 0.6),
                     sensor > -10 ? 100.0 : 60.0});
    }
    return history;
}

// Case one traces as follows: 10 minutes is 120 readings back from t0, so the first index is 240 −
// 120 = 120, and the sensor there is 20 − 18 = 2 °C. The expected axis, −11 to 3, runs one degree
// beyond the values shown. A span of 0 means the whole history.
TEST(TemperaturePlotRange, CoversTheSpanAndTheValuesShown) {
    const int64_t t0 = 1765800000000;
    const TemperatureHistory history = CoolDown(t0);
    struct Case {
        int64_t span;
        size_t first;
        double low, high;
    } cases[] = {
        {10 * 60 * 1000, 120, -11, 3},  // the last 10 minutes: 2 C down to -10 C
        {60 * 60 * 1000, 0, -11, 21},   // longer than the history: everything
        {0, 0, -11, 21},                // all
    };
    for (const Case& c : cases) {
        const TemperaturePlotRange r = ComputeTemperaturePlotRange(history, t0, c.span);
        EXPECT_EQ(r.first, c.first) << c.span;
        EXPECT_EQ(r.lowC, c.low) << c.span;
        EXPECT_EQ(r.highC, c.high) << c.span;
        EXPECT_EQ(r.endMs, t0);
    }
    // Nothing kept yet, or a flat line: a sensible axis all the same.
    TemperatureHistory empty;
    // With no readings the range must still have an end after its start and cover at least 2 °C.
    TemperaturePlotRange r = ComputeTemperaturePlotRange(empty, t0, 0);
    EXPECT_LT(r.startMs, r.endMs);
    EXPECT_GE(r.highC - r.lowC, 2.0);
    TemperatureHistory flat;
    // A single reading at 5 °C must still get an axis that reaches at least 1 °C above and below
    // it.
    flat.Add({t0, 5.0, kNaN, kNaN, kNaN});
    r = ComputeTemperaturePlotRange(flat, t0, 0);
    EXPECT_LT(r.startMs, r.endMs);
    EXPECT_LE(r.lowC, 4.0);
    EXPECT_GE(r.highC, 6.0);
}

TEST(TemperatureWindow, SavesTheHistoryAsCsvAndReportsAFailure) {
    ScopedSettings settings;
    OperatorRecorder recorder;
    TempDir dir;
    const TemperatureHistory history = CoolDown(1765800000000);
    CTemperatureWindow window(history);
    const QString path = QString::fromStdString((dir.Path() / "cool.csv").string());
    // The saved file must be byte for byte the text of CsvText, and a successful save reports no
    // message to the operator.
    ASSERT_TRUE(window.SaveCsv(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), history.CsvText());
    EXPECT_TRUE(recorder.Messages().empty());

    const std::string missing = (dir.Path() / "no such folder" / "cool.csv").string();
    // Writing into a folder that does not exist must fail and show exactly one message. The folder
    // must not be created along the way.
    EXPECT_FALSE(window.SaveCsv(QString::fromStdString(missing)));
    EXPECT_EQ(recorder.MessageTexts(),
              std::vector<std::string>{"Could not write file " + missing + "."});
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "no such folder"));
}

TEST(TemperatureWindow, DrawsTheSeriesFollowsTheSpanAndKeepsItsPosition) {
    ScopedSettings settings;
    const TemperatureHistory history = CoolDown(QDateTime::currentMSecsSinceEpoch());
    CTemperatureWindow window(history);
    window.resize(600, 340);
    window.show();
    QImage image(window.Plot()->size(), QImage::Format_RGB32);
    window.Plot()->render(&image);
    // Only the low 24 RGB bits are compared, so alpha is ignored. More than 50 pixels of a series'
    // colour counts as that series having been drawn.
    auto count = [&](QRgb color) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((image.pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF)) ++n;
        return n;
    };
    EXPECT_GT(count(qRgb(200, 40, 40)), 50);  // sensor
    EXPECT_GT(count(qRgb(40, 90, 200)), 50);  // set-point
    EXPECT_GT(count(qRgb(40, 150, 60)), 50);  // duty

    // Index 0 of the span box is 10 minutes and index 2 is the whole history, which the plot holds
    // as a span of 0.
    window.SpanBox()->setCurrentIndex(0);
    EXPECT_EQ(window.Plot()->Span(), 10 * 60 * 1000);
    window.SpanBox()->setCurrentIndex(2);
    EXPECT_EQ(window.Plot()->Span(), 0);

    window.move(40, 50);
    // Closing the window stores its geometry under "Temperature": Pos_XW must equal the window
    // width, and Pos_X must have been written at all (not the −1 default).
    window.close();
    EXPECT_EQ(ReadSettingInt("Temperature", "Pos_XW", -1), window.width());
    EXPECT_NE(ReadSettingInt("Temperature", "Pos_X", -1), -1);
}

}  // namespace
