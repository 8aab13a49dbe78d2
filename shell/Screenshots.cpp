// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/Screenshots.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <cmath>
#include <memory>
#include <string>

#include "analysis/AnalysisWindows.h"
#include "base/SettingsStore.h"
#include "calibration/CalibrationLibrary.h"
#include "calibration/FrameCalibration.h"
#include "calibration/LibraryPlanSettings.h"
#include "focus/AutoFocus.h"
#include "image/StatisticsItems.h"
#include "libvyr/VyrSim.h"
#include "panels/GrabControlDlg.h"
#include "panels/TemperatureWindow.h"
#include "shell/MainFrame.h"
#include "view/LumentaView.h"

namespace {

// The part of the screen that shows the windows, title bars included.
void SaveScreenArea(const QRect& shown, const QString& path) {
    if (QScreen* screen = QGuiApplication::primaryScreen())
        screen->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height())
            .save(path, "PNG");
}

// For the project's screenshot script: LUMENTA_SCREENSHOT names a PNG file that receives a
// picture of the main window shortly after start, after LUMENTA_SCREENSHOT_ZOOM zoom-in
// steps in the active image window (scrolled to the middle of the picture); then the program
// ends. LUMENTA_SCREENSHOT_DELAY_MS puts it off (default 1500 ms).
void ScheduleMainWindowScreenshot(CMainFrame* frame) {
    const QString path = qEnvironmentVariable("LUMENTA_SCREENSHOT");
    if (path.isEmpty()) return;
    const int zoomSteps = qEnvironmentVariableIntValue("LUMENTA_SCREENSHOT_ZOOM");
    frame->showNormal();
    frame->resize(1280, 960);
    const int delayMs = qEnvironmentVariableIsSet("LUMENTA_SCREENSHOT_DELAY_MS")
                            ? qEnvironmentVariableIntValue("LUMENTA_SCREENSHOT_DELAY_MS")
                            : 1500;
    QTimer::singleShot(delayMs, frame, [frame, path, zoomSteps] {
        if (CLumentaView* view = frame->ActiveView()) {
            if (QWidget* window = view->parentWidget()) window->setGeometry(10, 10, 1040, 760);
            for (int i = 0; i < zoomSteps; ++i) view->ZoomIn();
            for (QScrollBar* bar : {view->horizontalScrollBar(), view->verticalScrollBar()})
                bar->setValue(bar->maximum() / 2);
        }
        QTimer::singleShot(500, frame, [frame, path] {
            const bool saved = frame->grab().save(path, "PNG");
            QApplication::exit(saved ? 0 : 2);
        });
    });
}

// For the screenshot script: LUMENTA_SCREENSHOT_ANALYSIS names a PNG file that receives the
// screen with both windows open over the right of the main window, every statistic
// shown, shortly before the main window's own picture ends the program.
void ScheduleAnalysisScreenshot(CMainFrame* owner) {
    const QString path = qEnvironmentVariable("LUMENTA_SCREENSHOT_ANALYSIS");
    auto* windows = dynamic_cast<CAnalysisWindows*>(owner->AnalysisWindows());
    if (path.isEmpty() || !windows) return;
    CImageStatisticsDialog& statistics = windows->Statistics();
    CHistogramDialog& histogram = windows->Histogram();
    QTimer::singleShot(1000, owner, [owner, path, &statistics, &histogram] {
        histogram.Create(owner);
        statistics.Create(owner);
        for (int item = 2; item < kStatisticsItemCount; ++item)
            statistics.OnCommand(CImageStatisticsDialog::kCommandToggleFirst + item);
        const QRect frame = owner->frameGeometry();
        histogram.move(frame.right() - histogram.frameGeometry().width() - 20, frame.top() + 90);
        statistics.move(histogram.x(), histogram.frameGeometry().bottom() + 16);
        owner->activateWindow();
        QTimer::singleShot(800, owner, [owner, path, &statistics, &histogram] {
            const QRect shown = owner->frameGeometry()
                                    .united(histogram.frameGeometry())
                                    .united(statistics.frameGeometry());
            SaveScreenArea(shown, path);
        });
    });
}

// For the screenshot script: LUMENTA_SCREENSHOT_TEMPERATURE names a PNG file that receives the
// main window and the Temperature window during a real cool-down of the first camera to -10 C,
// read every 2 s, LUMENTA_SCREENSHOT_SECONDS (default 60) after start.
void ScheduleTemperatureScreenshot(CCameraControl& control, CMainFrame& frame) {
    const QString path = qEnvironmentVariable("LUMENTA_SCREENSHOT_TEMPERATURE");
    if (path.isEmpty()) return;
    int seconds = qEnvironmentVariableIntValue("LUMENTA_SCREENSHOT_SECONDS");
    if (seconds <= 0) seconds = 60;
    QTimer::singleShot(500, &frame, [&control, &frame] {
        if (control.Panel()) control.Panel()->hide();
        control.Session().ApplySetPoint(-10.0);
        control.StartTemperatureTimer(2);
        control.OnCameraCommand(CameraCommand::TemperatureWindow);
        if (CTemperatureWindow* window = control.TemperatureWindow()) {
            window->SpanBox()->setCurrentIndex(2);
            window->resize(620, 360);
            const QRect f = frame.frameGeometry();
            window->move(f.right() - window->frameGeometry().width() - 20, f.top() + 110);
        }
    });
    QTimer::singleShot(seconds * 1000, &frame, [&control, &frame, path] {
        QRect shown = frame.frameGeometry();
        if (control.TemperatureWindow())
            shown = shown.united(control.TemperatureWindow()->frameGeometry());
        SaveScreenArea(shown, path);
        QApplication::exit(0);
    });
}

// The focuser's path, in pixels of blur radius: through focus and back to it.
constexpr double kOffsets[] = {12, 9, 6, 3, 0, -3, -6, -9, -4, 0};
// Focuser steps per pixel of blur radius, and its position of best focus.
constexpr int kStepsPerPixel = 100;
constexpr int kBestFocus = 25000;

std::string FocusSetup() {
    return "cameras = vyrcam0\nvyrcam0.model = KX-1024\nvyrcam0.seeing = 1.4\ngps = absent\n"
           "vyrfoc0.steps_per_pixel = " +
           std::to_string(kStepsPerPixel) + "\nvyrfoc0.best = " + std::to_string(kBestFocus) +
           "\nvyrfoc0.position = " +
           std::to_string(kBestFocus + static_cast<int>(kOffsets[0] * kStepsPerPixel)) +
           "\nvyrfoc0.speed = 20000\nvyrfoc0.drift = 0\nvyrfoc0.temperature = 8.4\n";
}

// When LUMENTA_SCREENSHOT_FOCUS names a PNG file: opens the Focus window and runs a focus grab
// while the simulated focuser steps through focus, one step per frame, then saves the main window
// and the Focus window into the file and ends the program.
void ScheduleFocusScreenshot(CCameraControl& control, CMainFrame& frame) {
    const QString path = qEnvironmentVariable("LUMENTA_SCREENSHOT_FOCUS");
    if (path.isEmpty()) return;

    QTimer::singleShot(800, &frame, [&control, &frame, path] {
        auto* windows = dynamic_cast<CAnalysisWindows*>(frame.AnalysisWindows());
        CGrabControlDlg* panel = control.Panel();
        if (!windows || !panel) return;
        auto* type = panel->findChild<QComboBox*>("frameType");
        type->setCurrentIndex(type->findText("Focus"));
        panel->findChild<QComboBox*>("exposure")->setEditText("0.5");
        panel->findChild<QComboBox*>("delay")->setEditText("0.3");
        panel->hide();
        frame.Action(CMainFrame::Command::FocusWindow)->trigger();
        CFocusWindow& focus = windows->Focus();
        focus.SetPixelScale(0.62);
        // The main window on the left, the Focus window beside it, as on a laptop at the
        // telescope.
        frame.setGeometry(0, 0, 800, 700);
        focus.resize(440, 720);
        focus.move(frame.frameGeometry().right() + 12, 30);
        frame.Action(CMainFrame::Command::FocusGrab)->trigger();

        // Each frame measured moves the focuser for the one after it, with the window's own
        // step field and In/Out buttons.
        auto* step = new QTimer(&frame);
        auto done = std::make_shared<size_t>(0);
        QObject::connect(step, &QTimer::timeout, &frame, [&frame, &focus, step, done, path] {
            const size_t points = focus.History().Points().size();
            if (points == *done) return;
            *done = points;
            if (points < std::size(kOffsets)) {
                const double pixels = kOffsets[points] - kOffsets[points - 1];
                auto* size = focus.findChild<QSpinBox*>("focuserStep");
                if (size)
                    size->setValue(
                        static_cast<int>(std::lround(std::abs(pixels) * kStepsPerPixel)));
                const char* button = pixels < 0 ? "focuserIn" : "focuserOut";
                if (auto* move = focus.findChild<QPushButton*>(button)) move->click();
                return;
            }
            step->stop();
            if (QMdiSubWindow* grab = frame.MdiArea()->activeSubWindow()) grab->showMaximized();
            frame.Action(CMainFrame::Command::ZoomFit)->trigger();
            frame.activateWindow();
            QTimer::singleShot(600, &frame, [&frame, &focus, path] {
                const QRect shown = frame.frameGeometry().united(focus.frameGeometry());
                SaveScreenArea(shown, path);
                QApplication::exit(0);
            });
        });
        step->start(20);
    });
}

std::string AutoFocusSetup() {
    return "cameras = vyrcam0\nvyrcam0.model = KX-1024\nvyrcam0.seeing = 1.4\n"
           "vyrcam0.seeing_spread = 0.1\ngps = absent\nvyrfoc0.best = 25000\n"
           "vyrfoc0.position = 25450\nvyrfoc0.backlash = 50\nvyrfoc0.speed = 20000\n"
           "vyrfoc0.drift = 0\nvyrfoc0.temperature = 8.4\n";
}

// When LUMENTA_SCREENSHOT_AUTOFOCUS names a PNG file: presses Autofocus in the Focus window with
// the simulated focuser off focus, takes a frame where the run left the focuser, and saves the
// main window and the Focus window into the file.
void ScheduleAutoFocusScreenshot(CCameraControl& control, CMainFrame& frame) {
    const QString path = qEnvironmentVariable("LUMENTA_SCREENSHOT_AUTOFOCUS");
    if (path.isEmpty()) return;
    AutoFocusSettings settings;
    settings.stepSize = 150;
    settings.exposureSeconds = 0.5;
    settings.backlash = 100;
    SaveAutoFocusSettings(settings);

    QTimer::singleShot(800, &frame, [&control, &frame, path] {
        auto* windows = dynamic_cast<CAnalysisWindows*>(frame.AnalysisWindows());
        CGrabControlDlg* panel = control.Panel();
        if (!windows || !panel) return;
        panel->findChild<QComboBox*>("exposure")->setEditText("0.5");
        panel->hide();
        frame.Action(CMainFrame::Command::FocusWindow)->trigger();
        CFocusWindow& focus = windows->Focus();
        focus.SetPixelScale(0.62);
        frame.setGeometry(0, 0, 800, 700);
        focus.resize(440, 900);
        focus.move(frame.frameGeometry().right() + 12, 10);
        // Once the run has ended, a frame at the focus it found fills the Grab Window.
        QObject::connect(
            &focus, &CFocusWindow::autoFocusFinished, &frame,
            [&control, &frame, &focus, path](bool) {
                control.OnCameraCommand(CameraCommand::GrabFrame);
                auto* grabbed = new QTimer(&frame);
                QObject::connect(
                    grabbed, &QTimer::timeout, &frame, [&control, &frame, &focus, grabbed, path] {
                        if (control.Session().GrabRunning()) return;
                        grabbed->stop();
                        if (QMdiSubWindow* grab = frame.MdiArea()->activeSubWindow())
                            grab->showMaximized();
                        frame.Action(CMainFrame::Command::ZoomFit)->trigger();
                        focus.WaitForMeasurements();
                        QTimer::singleShot(800, &frame, [&frame, &focus, path] {
                            SaveScreenArea(frame.frameGeometry().united(focus.frameGeometry()),
                                           path);
                            QApplication::exit(0);
                        });
                    });
                grabbed->start(100);
            });
        // The button is pressed as the operator would, once the camera and focuser are there.
        auto* wait = new QTimer(&frame);
        QObject::connect(wait, &QTimer::timeout, &frame, [&focus, wait] {
            auto* button = focus.findChild<QPushButton*>("autofocus");
            if (!button || !button->isEnabled()) return;
            wait->stop();
            button->click();
        });
        wait->start(100);
    });
}

// For the screenshot script: LUMENTA_SCREENSHOT_CALIBRATION names a PNG file that receives the
// main window with the Calibration Library window over it, listing a library of the simulated
// camera's full frame filed into LUMENTA_SCREENSHOT_LIBRARY (flat masters, as only the headers
// are shown), while Take missing takes the 2x2 masters the plan adds; then the program ends.
void ScheduleCalibrationScreenshot(CCameraControl& control, CMainFrame& frame) {
    const QString path = qEnvironmentVariable("LUMENTA_SCREENSHOT_CALIBRATION");
    const QString folder = qEnvironmentVariable("LUMENTA_SCREENSHOT_LIBRARY");
    if (path.isEmpty() || folder.isEmpty()) return;
    QTimer::singleShot(800, &frame, [&control, &frame, path, folder] {
        QDir().mkpath(folder);
        CalibrationLibrary library(folder.toStdString());
        struct Planned {
            MasterKind kind;
            double exposure;
            int bin;
        };
        const Planned planned[] = {{MasterKind::Bias, 0, 1},
                                   {MasterKind::Dark, 60, 1},
                                   {MasterKind::Dark, 300, 1},
                                   {MasterKind::Flat, 2.5, 1}};
        const CameraCapabilities& camera = control.Session().Capabilities();
        for (const Planned& p : planned) {
            Master master;
            MasterInfo& m = master.info;
            m.kind = p.kind;
            m.exposure = p.exposure;
            m.setTemp = -10;
            m.ccdTemp = -9.9;
            m.binX = m.binY = p.bin;
            m.originX = camera.ImagingArea[0];
            m.originY = camera.ImagingArea[1];
            m.width = (camera.ImagingArea[2] - camera.ImagingArea[0]) / p.bin;
            m.height = (camera.ImagingArea[3] - camera.ImagingArea[1]) / p.bin;
            m.camera = camera.Model;
            m.count = 20;
            m.method =
                p.kind == MasterKind::Bias ? CombineMethod::Median : CombineMethod::ClippedMean;
            m.dateObs = "2026-12-16T01:02:03";
            master.pixels.assign(static_cast<size_t>(m.width) * m.height,
                                 p.kind == MasterKind::Flat ? 1.0f : 100.0f);
            std::string error;
            library.Store(master, error);
        }
        WriteSettingString(kCalibrationSection, "folder", folder.toStdString());
        LibraryPlan plan;
        plan.binnings = {1, 2};
        plan.darkExposures = {60, 300};
        plan.flatExposure = 2.5;
        plan.setTemp = -10;
        WriteLibraryPlan(plan);
        if (control.Panel()) control.Panel()->hide();
        frame.setGeometry(0, 0, 1160, 720);
        frame.Action(CMainFrame::Command::CalibrationLibrary)->trigger();
        auto* windows = dynamic_cast<CAnalysisWindows*>(frame.AnalysisWindows());
        if (!windows) return;
        CCalibrationLibraryWindow& window = windows->CalibrationLibrary();
        window.resize(1100, 600);
        window.move(frame.frameGeometry().left() + 30, frame.frameGeometry().top() + 90);
        for (QPushButton* button : window.findChildren<QPushButton*>())
            if (button->text() == "Take missing") button->click();
        // Once a few bias frames are in, with the time left measured.
        auto* bar = window.findChild<QProgressBar*>();
        auto* wait = new QTimer(&frame);
        QObject::connect(wait, &QTimer::timeout, &frame, [&frame, &window, bar, wait, path] {
            if (bar && bar->value() < 6 && window.Taking()) return;
            wait->stop();
            const QRect shown = frame.frameGeometry().united(window.frameGeometry());
            SaveScreenArea(shown, path);
            QApplication::exit(0);
        });
        wait->start(100);
    });
}

}  // namespace

void PrepareScreenshotDialogs(CCameraControl::Dialogs& dialogs) {
    const bool focus = qEnvironmentVariableIsSet("LUMENTA_SCREENSHOT_FOCUS");
    const bool autoFocus = qEnvironmentVariableIsSet("LUMENTA_SCREENSHOT_AUTOFOCUS");
    if (!focus && !autoFocus && !qEnvironmentVariableIsSet("LUMENTA_SCREENSHOT_TEMPERATURE") &&
        !qEnvironmentVariableIsSet("LUMENTA_SCREENSHOT_CALIBRATION"))
        return;
    if (focus) VYRSimConfigure(FocusSetup().c_str());
    // A cooler that settles at once, so that the picture shows frames being taken.
    if (qEnvironmentVariableIsSet("LUMENTA_SCREENSHOT_CALIBRATION"))
        VYRSimConfigure("cameras = vyrcam0\ncooler.rate = 1000\n");
    if (autoFocus) VYRSimConfigure(AutoFocusSetup().c_str());
    dialogs.askDevice = [] { return std::optional<DeviceChoice>({"vyrcam0", VYR_DEVICE_CAMERA}); };
}

void ScheduleScreenshots(CMainFrame& frame, CCameraControl& control) {
    ScheduleAnalysisScreenshot(&frame);
    ScheduleTemperatureScreenshot(control, frame);
    ScheduleFocusScreenshot(control, frame);
    ScheduleAutoFocusScreenshot(control, frame);
    ScheduleCalibrationScreenshot(control, frame);
    ScheduleMainWindowScreenshot(&frame);
}
