// SPDX-License-Identifier: GPL-3.0-or-later
// Lumenta: the acquisition program.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "libvyr/libvyr.h"
#include "shell/CameraControl.h"
#include "shell/LumentaApp.h"
#include "shell/MainFrame.h"
#include "view/LumentaView.h"

namespace {

// For the project's screenshot script: LUMENTA_SCREENSHOT names a PNG file that receives a
// picture of the main window shortly after start, after LUMENTA_SCREENSHOT_ZOOM zoom-in
// steps in the active image window (scrolled to the middle of the picture); then the program
// ends. LUMENTA_SCREENSHOT_DELAY_MS puts it off (default 1500 ms).
void ScheduleScreenshot(CMainFrame* frame) {
    const QString path = qEnvironmentVariable("LUMENTA_SCREENSHOT");
    if (path.isEmpty()) return;
    const int zoomSteps = qEnvironmentVariableIntValue("LUMENTA_SCREENSHOT_ZOOM");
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

// SIGTERM and SIGINT close the main window as the operator would, so the window position is
// stored and the documents are asked first. The handler only writes to a socket; the event
// loop does the rest.
int signalSockets[2] = {-1, -1};

void OnTerminateSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(signalSockets[0], &byte, 1);
}

// Installed before start-up so that a signal during it is kept until the window can close.
void CatchTerminateSignals() {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, signalSockets) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnTerminateSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void CloseOnTerminateSignal(CMainFrame* frame) {
    if (signalSockets[1] < 0) return;
    auto* notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, frame);
    QObject::connect(notifier, &QSocketNotifier::activated, frame, [frame] {
        char byte;
        [[maybe_unused]] const ssize_t got = read(signalSockets[1], &byte, 1);
        frame->close();
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts, so they work without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("lumenta %s\n", LUMENTA_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf(
                "Usage: lumenta [FILE]\n"
                "       lumenta --help | --version\n"
                "Takes and examines images with cooled CCD cameras. FILE (FITS, IMG, raw or PNG)\n"
                "is opened at start. Qt's options, such as -platform offscreen, are accepted.\n");
            return 0;
        }
    }
    // Last of all, after the windows let their cameras go: server connections end here and
    // not in static destructors, which may run after the camera library's own tables are gone.
    struct CloseCameraLibrary {
        ~CloseCameraLibrary() { VYRCloseLibrary(); }
    } closeCameraLibrary;
    CatchTerminateSignals();
    QApplication qt(argc, argv);
    CLumentaApp app;
    if (!app.InitInstance(QApplication::arguments())) return 1;
    app.MainFrame()->SetCameraCommands(std::make_unique<CCameraControl>(*app.MainFrame()));
    CloseOnTerminateSignal(app.MainFrame());
    ScheduleScreenshot(app.MainFrame());
    return QApplication::exec();
}
