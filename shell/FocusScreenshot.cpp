// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/FocusScreenshot.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QTimer>
#include <memory>
#include <string>

#include "analysis/AnalysisWindows.h"
#include "libvyr/VyrSim.h"
#include "panels/GrabControlDlg.h"
#include "shell/MainFrame.h"

namespace {

// The focuser's path, in pixels of blur radius: through focus and back to it.
constexpr double kOffsets[] = {12, 9, 6, 3, 0, -3, -6, -9, -4, 0};

// Builds the simulator's configuration text; std::to_string writes the offset with six decimals,
// so 3 becomes "3.000000".
std::string CameraAt(double offset) {
    return "cameras = vyrcam0\nvyrcam0.model = KX-1024\nvyrcam0.seeing = 1.4\ngps = absent\n"
           "vyrcam0.focus_offset = " +
           std::to_string(offset) + "\n";
}

}  // namespace

void ScheduleFocusScreenshot(CCameraControl& control, CMainFrame& frame,
                             CCameraControl::Dialogs& dialogs) {
    // With the variable unset or empty nothing is scheduled and the program runs normally.
    const QString path = qEnvironmentVariable("LUMENTA_SCREENSHOT_FOCUS");
    if (path.isEmpty()) return;
    // The simulator starts at the first offset, and the device question is answered with vyrcam0
    // without showing a dialog.
    VYRSimConfigure(CameraAt(kOffsets[0]).c_str());
    dialogs.askDevice = [] { return std::optional<DeviceChoice>({"vyrcam0", VYR_DEVICE_CAMERA}); };

    QTimer::singleShot(800, &frame, [&control, &frame, path] {
        auto* windows = dynamic_cast<CAnalysisWindows*>(frame.AnalysisWindows());
        CGrabControlDlg* panel = control.Panel();
        // Without analysis windows or panel no screenshot is taken and the program keeps running.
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
        focus.resize(440, 640);
        focus.move(frame.frameGeometry().right() + 12, 30);
        frame.Action(CMainFrame::Command::FocusGrab)->trigger();

        // Each frame measured moves the focuser for the one after it.
        auto* step = new QTimer(&frame);
        // Shared, so the count of handled points persists across the copies of the timer's lambda.
        auto done = std::make_shared<size_t>(0);
        QObject::connect(step, &QTimer::timeout, &frame, [&frame, &focus, step, done, path] {
            const size_t points = focus.History().Points().size();
            // Polled every 20 ms; nothing happens until the Focus window has recorded a new point.
            if (points == *done) return;
            *done = points;
            // After point n the focuser moves to kOffsets[n] for the next frame; the tenth point
            // ends the run.
            if (points < std::size(kOffsets)) {
                VYRSimConfigure(CameraAt(kOffsets[points]).c_str());
                return;
            }
            step->stop();
            if (QMdiSubWindow* grab = frame.MdiArea()->activeSubWindow()) grab->showMaximized();
            frame.Action(CMainFrame::Command::ZoomFit)->trigger();
            frame.activateWindow();
            // A 600 ms pause lets the maximized, fitted view paint before the screen area covering
            // both windows is captured.
            QTimer::singleShot(600, &frame, [&frame, &focus, path] {
                const QRect shown = frame.frameGeometry().united(focus.frameGeometry());
                if (QScreen* screen = QGuiApplication::primaryScreen())
                    screen->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height())
                        .save(path, "PNG");
                // Ends the event loop with status 0 after the file is written.
                QApplication::exit(0);
            });
        });
        step->start(20);
    });
}
