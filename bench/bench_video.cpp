// SPDX-License-Identifier: GPL-3.0-or-later
// A video run with exposure 0 on the simulated camera, delivered into the "Grab Window" of the
// real program (offscreen): every frame is handed over, analysed, rendered into the view's
// picture and painted. Reports frames per second, the share of the user-interface thread's
// time per phase, and the longest time the user-interface thread was busy at a stretch; with the
// Focus window open also how many frames it measured and how many newer ones replaced.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "acquisition/CameraSession.h"
#include "analysis/AnalysisWindows.h"
#include "base/OperatorHooks.h"
#include "base/SettingsStore.h"
#include "document/LumentaDoc.h"
#include "libvyr/VyrSim.h"
#include "panels/GrabControlDlg.h"
#include "shell/GrabStatusReceiver.h"
#include "shell/LumentaApp.h"
#include "shell/MainFrame.h"
#include "view/ChildFrame.h"
#include "view/LumentaView.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The program's grab window, with the phases of each delivery timed.
class TimedHost : public ICameraSessionHost {
  public:
    explicit TimedHost(CLumentaApp& app) : app_(app) {}
    CImagePlane* GrabWindowPlane(bool create) override {
        if (!create) deliveryStart = Clock::now();
        CLumentaDoc* document = app_.GrabWindow(create);
        return document ? document->Plane.get() : nullptr;
    }
    void SetGrabWindowBusy(bool busy) override { app_.GrabDocument()->GrabInProgress = busy; }
    void GrabStarted(int frameType, int width, int height) override {
        app_.MainFrame()->NotifyGrabStarted(frameType, width, height);
    }
    void GrabFrameDelivered() override {
        const auto analysed = Clock::now();
        CLumentaDoc* document = app_.GrabDocument();
        document->UpdateAllViews(nullptr, kHintNewFrame);
        const auto rendered = Clock::now();
        app_.MainFrame()->ActivateDocument(document);
        if (CLumentaView* view = app_.MainFrame()->ActiveView()) view->repaint();
        const auto painted = Clock::now();
        delivery += Ms(analysisStart - deliveryStart);
        analysis += Ms(analysed - analysisStart);
        rendering += Ms(rendered - analysed);
        painting += Ms(painted - rendered);
        // The first frame also sizes and shows the window; the steady state is what counts.
        if (frames > 0) longestFrame = std::max(longestFrame, Ms(painted - deliveryStart));
        ++frames;
    }

    Clock::time_point deliveryStart, analysisStart;
    double delivery = 0, analysis = 0, rendering = 0, painting = 0;
    double longestFrame = 0;
    int frames = 0;

  private:
    CLumentaApp& app_;
};

QApplication& App() {
    static int argc = 1;
    static char name[] = "bench_video";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication app(argc, argv);
    return app;
}

void BM_VideoIntoGrabWindow(benchmark::State& state) {
    App();
    const int size = static_cast<int>(state.range(0));
    const bool instantReadout = state.range(1) != 0;
    const bool focusWindow = state.range(2) != 0;
    const int frameCount = size > 2048 ? 8 : 60;
    std::string config =
        "cameras = vyrcam0\nvyrcam0.model = " + std::string(size > 2048 ? "KX-4096" : "KX-1024") +
        "\ngps = absent\n";
    if (instantReadout) config += "vyrcam0.row_us = 0\n";
    VYRSimConfigure(config.c_str());
    InstallSettingsBackend(std::make_unique<MemorySettingsBackend>());
    QApplication::setQuitOnLastWindowClosed(false);
    SetMessageHandler([](const std::string&, MessageIcon) {});

    for (auto _ : state) {
        CLumentaApp::Options options;
        options.installQtSettings = false;
        CLumentaApp app(options);
        if (!app.InitInstance({"bench_video"})) {
            state.SkipWithError("no main window");
            return;
        }
        TimedHost host(app);
        // The analysis announces its start on the debug output; that splits delivery from it.
        SetDebugOutputHandler([&host](const std::string& line) {
            if (line.find("[Analysis]: Begin") != std::string::npos)
                host.analysisStart = Clock::now();
        });
        CGrabStatusReceiver receiver;
        CGrabControlDlg panel(app.MainFrame(), &receiver);
        CameraSession session(host, panel, receiver);
        session.SetDevice({"vyrcam0", VYR_DEVICE_CAMERA});
        if (!session.ConnectCamera()) {
            state.SkipWithError("no camera");
            return;
        }
        auto* windows = dynamic_cast<CAnalysisWindows*>(app.MainFrame()->AnalysisWindows());
        if (focusWindow && windows) windows->ToggleFocus();
        auto* type = panel.findChild<QComboBox*>("frameType");
        type->setCurrentIndex(type->findText("Video"));
        panel.findChild<QComboBox*>("exposure")->setEditText("0");

        double longestBusy = 0;
        QElapsedTimer wall;
        wall.start();
        session.StartGrab();
        while (host.frames < frameCount) {
            const auto start = Clock::now();
            const bool warm = host.frames > 0;
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            if (warm) longestBusy = std::max(longestBusy, Ms(Clock::now() - start));
        }
        const double seconds = wall.nsecsElapsed() / 1e9;
        session.AbortGrabAndWait();
        SetDebugOutputHandler(nullptr);

        const double busy = host.delivery + host.analysis + host.rendering + host.painting;
        state.counters["fps"] = host.frames / seconds;
        state.counters["delivery_%"] = 100 * host.delivery / busy;
        state.counters["analysis_%"] = 100 * host.analysis / busy;
        state.counters["render_%"] = 100 * host.rendering / busy;
        state.counters["paint_%"] = 100 * host.painting / busy;
        state.counters["ui_busy_%"] = 100 * busy / (seconds * 1000);
        // Longest stretch of the event loop, and longest single frame, after the first frame.
        state.counters["max_block_ms"] = longestBusy;
        state.counters["max_frame_ms"] = host.longestFrame;
        if (focusWindow && windows) {
            windows->Focus().WaitForMeasurements();
            state.counters["focus_measured"] = windows->Focus().FramesMeasured();
            state.counters["focus_dropped"] = windows->Focus().FramesDropped();
            // Frames that came faster than the window handed them over: a newer one replaced them.
            state.counters["focus_skipped"] = host.frames - windows->Focus().FramesMeasured();
        }
    }
    VYRSimConfigure(nullptr);
}

}  // namespace

// Arguments: frame size, instant readout (1) or the camera's own readout time (0), and the
// Focus window closed (0) or open (1), measuring every frame it can.
BENCHMARK(BM_VideoIntoGrabWindow)
    ->Args({1024, 0, 0})
    ->Args({1024, 1, 0})
    ->Args({1024, 1, 1})
    ->Args({4096, 0, 0})
    ->Args({4096, 1, 0})
    ->Args({4096, 1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
