// SPDX-License-Identifier: GPL-3.0-or-later
// The Temperature window: what the plot covers, the CSV it saves and what it draws. And the
// cooler and the sequence progress as the operator meets them in the main window: the readout
// interval found in the settings file at start, the warm-up at exit and the time a sequence
// has left.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/SettingsStore.h"
#include "common/OperatorRecorder.h"
#include "common/ScopedSettings.h"
#include "common/ShellFixture.h"
#include "common/TempDir.h"
#include "libvyr/VyrSim.h"
#include "panels/TemperatureSettingsDialog.h"
#include "panels/TemperatureWindow.h"
#include "shell/CameraControl.h"
#include "shell/QtSettingsBackend.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A cool-down from 20 C to -10 C over 20 minutes, one reading every 5 s, ending at t0.
TemperatureHistory CoolDown(int64_t t0) {
    TemperatureHistory history;
    for (int i = 0; i <= 240; ++i) {
        // A slope of 1/8 degree keeps every reading exact, with or without fused multiply-add.
        const double sensor = std::max(-10.0, 20.0 - 0.125 * i);
        history.Add({t0 - (240 - i) * 5000LL, sensor, -10.0, 20.0 + 8.0 * (sensor > -10 ? 1 : 0.6),
                     sensor > -10 ? 100.0 : 60.0});
    }
    return history;
}

TEST(TemperaturePlotRange, CoversTheSpanAndTheValuesShown) {
    const int64_t t0 = 1765800000000;
    const TemperatureHistory history = CoolDown(t0);
    struct Case {
        int64_t span;
        size_t first;
        double low, high;
    } cases[] = {
        {10 * 60 * 1000, 120, -11, 6},  // the last 10 minutes: 5 C down to -10 C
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
    TemperaturePlotRange r = ComputeTemperaturePlotRange(empty, t0, 0);
    EXPECT_LT(r.startMs, r.endMs);
    EXPECT_GE(r.highC - r.lowC, 2.0);
    TemperatureHistory flat;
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
    ASSERT_TRUE(window.SaveCsv(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), history.CsvText());
    EXPECT_TRUE(recorder.Messages().empty());

    const std::string missing = (dir.Path() / "no such folder" / "cool.csv").string();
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

    window.SpanBox()->setCurrentIndex(0);
    EXPECT_EQ(window.Plot()->Span(), 10 * 60 * 1000);
    window.SpanBox()->setCurrentIndex(2);
    EXPECT_EQ(window.Plot()->Span(), 0);

    window.move(40, 50);
    window.close();
    EXPECT_EQ(ReadSettingInt("Temperature", "Pos_XW", -1), window.width());
    EXPECT_NE(ReadSettingInt("Temperature", "Pos_X", -1), -1);
}

// --- In the main window ---------------------------------------------------------------------

constexpr char kSimulatedCamera[] =
    "cameras = vyrcam0\nvyrcam0.model = KX-1024\nvyrcam0.size = 64x48\nvyrcam0.row_us = 0\n"
    "gps = absent\nambient = 20\ncooler.rate = 1000\n";

// The program started on the simulated camera, with the settings file it finds at start.
class CameraInTheMainWindow : public ShellTest {
  protected:
    void SetUp() override {}
    void Start(const std::string& settingsFile = "", const std::string& sim = kSimulatedCamera) {
        ASSERT_EQ(VYRSimConfigure(sim.c_str()), 0);
        const std::string path = dir_.File("Lumenta.conf");
        std::ofstream(path) << settingsFile;
        fileSettings_.emplace(std::make_unique<QtSettingsBackend>(path));
        ShellTest::SetUp();
        CCameraControl::Dialogs dialogs;
        dialogs.askDevice = [] { return DeviceChoice{"vyrcam0", VYR_DEVICE_CAMERA}; };
        dialogs.askSequence = [this] { return sequence_; };
        dialogs.askTemperature = [this] { return temperature_; };
        ASSERT_TRUE(control_ = StartCameraControl(dialogs));
    }
    void TearDown() override {
        ShellTest::TearDown();
        fileSettings_.reset();
        VYRSimConfigure(nullptr);
    }

    CameraSession& Session() { return control_->Session(); }
    double Temperature(int channel) {
        double value = 0;
        EXPECT_EQ(VYRMeasureTemperature(Session().Camera(), channel, &value), 0);
        return value;
    }

    std::optional<ScopedSettings> fileSettings_;
    CCameraControl* control_ = nullptr;
    std::optional<SequenceSettings> sequence_;
    std::optional<std::pair<double, int>> temperature_;
};

struct StoredInterval {
    const char* text;
    int seconds;
};
void PrintTo(const StoredInterval& stored, std::ostream* out) {
    *out << '"' << stored.text << "\" gives " << stored.seconds << " s";
}

class ReadIntervalAtStart : public CameraInTheMainWindow,
                            public ::testing::WithParamInterface<StoredInterval> {};

// A value outside the dialog's range gives the default; the readout timer neither spins nor
// stops, and the dialog shows the interval in force.
TEST_P(ReadIntervalAtStart, OutsideTheDialogsRangeTheDefaultIsUsed) {
    ASSERT_NO_FATAL_FAILURE(
        Start(std::string("[Grab]\nTemperatureReadInterval=") + GetParam().text + "\n"));
    EXPECT_EQ(control_->TimerIntervalMs(), GetParam().seconds * 1000);
    const size_t readings = Session().Cooler().History().Size();
    QElapsedTimer waited;
    waited.start();
    ProcessEventsUntil([&] { return waited.elapsed() >= 300; });
    EXPECT_EQ(Session().Cooler().History().Size(), readings) << "read before its interval";
    CTemperatureSettingsDialog dialog(Frame());
    EXPECT_EQ(dialog.findChild<QLineEdit*>("readInterval")->text().toInt(), GetParam().seconds);
}

INSTANTIATE_TEST_SUITE_P(StoredValues, ReadIntervalAtStart,
                         ::testing::Values(StoredInterval{"0", 5}, StoredInterval{"abc", 5},
                                           StoredInterval{"", 5}, StoredInterval{"-5", 5},
                                           StoredInterval{"2147484", 5}, StoredInterval{"1", 5},
                                           StoredInterval{"101", 5}, StoredInterval{"2", 2},
                                           StoredInterval{"100", 100}));

// The heat sink cools as the cooler's drive falls and the sensor cannot pass it: the dialog
// heads for where the heat sink is now, and its bar is full when the warm-up is done.
TEST_F(CameraInTheMainWindow, WarmUpAtExitHeadsForTheHeatSinkAndEndsFull) {
    ASSERT_NO_FATAL_FAILURE(Start("[Grab]\nWarmUpBeforeDisconnect=1\n"));
    temperature_ = std::pair{-10.0, 5};
    Frame()->Action(CMainFrame::Command::SetCoolerTemperature)->trigger();
    ASSERT_TRUE(ProcessEventsUntil([this] { return Temperature(0) < -9.9; }));
    // Warming then goes at 10 C a second.
    WriteSettingDouble("Grab", "CoolerRampRate", 600.0);

    // Each step of the bar with the target its dialog names then.
    std::vector<int> values;
    std::vector<double> targets;
    QPointer<QProgressDialog> seen;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QProgressDialog*>(w);
            if (!dialog || !dialog->isVisible() || seen == dialog) continue;
            seen = dialog;
            QObject::connect(dialog->findChild<QProgressBar*>(), &QProgressBar::valueChanged,
                             [&, dialog](int value) {
                                 const QRegularExpressionMatch m =
                                     QRegularExpression("(?:to|heading for) (-?[0-9.]+) ")
                                         .match(dialog->labelText());
                                 values.push_back(value);
                                 targets.push_back(m.hasMatch() ? m.captured(1).toDouble() : NAN);
                             });
        }
    });
    watch.start(20);
    EXPECT_TRUE(Frame()->close());
    watch.stop();

    ASSERT_FALSE(values.empty()) << "no warm-up dialog";
    EXPECT_EQ(values.back(), 1000);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_LT(targets.back(), targets.front() - 1.0) << "the target did not follow the heat sink";
    EXPECT_LE(targets.back(), 21.0) << "the sensor cannot pass the heat sink";
}

// A sequence's time left, read off the bar, against when the sequence really ended. The first
// frame comes late (the program was busy meanwhile, as with a slow disk), the others at the
// camera's pace: once two frames are in, the estimate follows the measured period.
TEST_F(CameraInTheMainWindow, SequenceTimeLeftFollowsTheMeasuredFramePeriod) {
    // 1 s exposures; 48 rows of 25 ms make a 1.2 s readout.
    ASSERT_NO_FATAL_FAILURE(Start("[GrabControlDialog]\nExposure=1000\nDelay=0\n",
                                  std::string(kSimulatedCamera) + "vyrcam0.row_us = 25000\n"));
    QProgressBar* bar = control_->SequenceProgressBar();
    sequence_ = SequenceSettings{dir_.Path().string(), "run", false, false, true, true, 0, 3};
    QElapsedTimer clock;
    clock.start();
    Frame()->Action(CMainFrame::Command::SequenceGrab)->trigger();
    QTimer::singleShot(500, [] { std::this_thread::sleep_for(std::chrono::seconds(3)); });
    // The first estimate shown with the last frame's number, and when.
    double shownAt = -1, left = -1;
    const QRegularExpression text("^Frame 3 of 3, (\\d\\d):(\\d\\d):(\\d\\d) left$");
    ASSERT_TRUE(ProcessEventsUntil([&] {
        const QRegularExpressionMatch m = text.match(bar->format());
        if (shownAt < 0 && bar->isVisible() && m.hasMatch()) {
            shownAt = clock.elapsed() / 1000.0;
            left =
                m.captured(1).toInt() * 3600.0 + m.captured(2).toInt() * 60 + m.captured(3).toInt();
        }
        return !Session().GrabRunning();
    }));
    ASSERT_GE(shownAt, 0) << "the last frame's estimate was never shown";
    EXPECT_NEAR(left, clock.elapsed() / 1000.0 - shownAt, 1.0);
}

}  // namespace
