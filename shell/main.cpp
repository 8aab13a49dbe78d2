// SPDX-License-Identifier: GPL-3.0-or-later
// Lumenta: the acquisition program.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "libvyr/libvyr.h"
#include "shell/CameraControl.h"
#include "shell/LumentaApp.h"
#include "shell/MainFrame.h"
#include "shell/Screenshots.h"

namespace {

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
    CLumentaApp::Options options;
    options.fillScreen = true;
    CLumentaApp app(options);
    if (!app.InitInstance(QApplication::arguments())) return 1;
    CMainFrame& frame = *app.MainFrame();
    CCameraControl::Dialogs dialogs;
    PrepareScreenshotDialogs(dialogs);
    auto camera = std::make_unique<CCameraControl>(
        frame, [&app](bool create) { return app.GrabWindow(create); }, std::move(dialogs));
    CCameraControl& control = *camera;
    frame.SetCameraCommands(std::move(camera));
    CloseOnTerminateSignal(&frame);
    ScheduleScreenshots(frame, control);
    return QApplication::exec();
}
