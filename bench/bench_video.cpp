// SPDX-License-Identifier: GPL-3.0-or-later
// A video run of the simulated camera into the "Grab Window" of the real program, on the X
// window system (its own Xvfb, the xcb platform), with the histogram, statistics and Focus windows
// open: frames with stars, every one handed over, analysed, rendered into the view's picture and
// painted. The first frame (the camera's scene build, the window shown) is reported apart from
// the steady state. A timer on the user-interface thread measures how late the event loop serves
// it: those stalls, their percentiles and the longest, are what the operator feels. A sequence of
// light frames written to files takes the same road, with the writer's backlog reported.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/CameraSession.h"
#include "analysis/AnalysisWindows.h"
#include "base/OperatorHooks.h"
#include "base/SettingsStore.h"
#include "document/LumentaDoc.h"
#include "image/DisplayBitmap.h"
#include "image/ImagePlane.h"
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

// The program's grab window, with the phases of each delivery timed on the user-interface
// thread. The first frame's times are kept apart. The worker's analysis of each frame announces
// its start on the debug output: from then until the frame is painted it is on its way.
class TimedHost : public ICameraSessionHost {
  public:
    explicit TimedHost(CLumentaApp& app) : app_(app) {}

    CImagePlane* GrabWindowPlane(bool create) override {
        if (!create) deliveryStart = Clock::now();
        CLumentaDoc* document = app_.GrabWindow(create);
        return document ? document->Plane.get() : nullptr;
    }
    void SetGrabWindowBusy(bool busy) override { app_.GrabDocument()->GrabInProgress = busy; }
    int GrabWindowReductionStep(int width, int height) override {
        CLumentaDoc* document = app_.GrabDocument();
        return document ? CLumentaView::ReductionStepFor(*document, width, height) : 0;
    }
    void GrabStarted(int frameType, int width, int height) override {
        app_.MainFrame()->NotifyGrabStarted(frameType, width, height);
    }
    void GrabFrameDelivered() override {
        const auto taken = Clock::now();
        CLumentaDoc* document = app_.GrabDocument();
        // The view announces the new frame to the analysis windows itself.
        document->UpdateAllViews(nullptr, kHintNewFrame);
        const auto rendered = Clock::now();
        app_.MainFrame()->ActivateDocument(document);
        if (CLumentaView* view = app_.MainFrame()->ActiveView()) view->repaint();
        // "show": the windows told (status panes, histogram, statistics, Focus) and the view
        // painted.
        const auto painted = Clock::now();
        const Clock::time_point prepared{Clock::duration(preparedAt.load())};
        if (frames == 0) {
            firstShown = painted;
            firstFrameWork = Ms(painted - deliveryStart);
        } else {
            delivery += Ms(taken - deliveryStart);
            rendering += Ms(rendered - taken);
            painting += Ms(painted - rendered);
            preparing += Ms(deliveryStart - prepared);
            onTheWay += Ms(painted - prepared);
            longestFrameWork = std::max(longestFrameWork, Ms(painted - deliveryStart));
            lastShown = painted;
        }
        ++frames;
    }

    Clock::time_point deliveryStart, firstShown, lastShown;
    // Written by the worker as its analysis of a frame begins.
    std::atomic<Clock::rep> preparedAt{0};
    double firstFrameWork = 0;
    // Sums over the frames after the first.
    double delivery = 0, rendering = 0, painting = 0, preparing = 0, onTheWay = 0;
    double longestFrameWork = 0;
    int frames = 0;

  private:
    CLumentaApp& app_;
};

// The least the way of one frame can take: its analysis and its picture, one after the other on
// a quiet thread (the best of five).
double AnalyzeAndBuildMs(CImagePlane& plane) {
    double best = 1e9;
    DisplayBitmap bitmap;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        plane.Analyze(ImageRect{});
        plane.DisplayBlack = plane.AutoBlack;
        plane.DisplayWhite = plane.AutoWhite;
        BuildDisplayBitmap(bitmap, &plane);
        best = std::min(best, Ms(Clock::now() - start));
    }
    return best;
}

// How late a 2 ms timer on the user-interface thread fires: the time the event loop could not
// serve anything else. Stalls while the first frame is awaited count apart ("start"); the stretch
// that holds the first frame's own handling is reported by the host instead.
class StallProbe {
  public:
    static constexpr int kIntervalMs = 2;

    explicit StallProbe(const TimedHost& host) : host_(host) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kIntervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    }
    void Start() {
        last_ = Clock::now();
        timer_.start();
    }
    void Stop() { timer_.stop(); }

    std::vector<double> start, steady;

  private:
    void Tick() {
        const auto now = Clock::now();
        const double late = std::max(0.0, Ms(now - last_) - kIntervalMs);
        if (host_.frames == 0)
            start.push_back(late);
        else if (framesBefore_ > 0)
            steady.push_back(late);
        framesBefore_ = host_.frames;
        last_ = now;
    }

    const TimedHost& host_;
    QTimer timer_;
    Clock::time_point last_;
    int framesBefore_ = 0;
};

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t rank = static_cast<size_t>(std::ceil(fraction * values.size()));
    return values[std::min(values.size() - 1, rank > 0 ? rank - 1 : 0)];
}

struct RunCase {
    const char* model;
    // Time per row in microseconds: the camera's Fast Readout mode (40 MHz), or 0 for frames as
    // fast as the exposure allows.
    int rowUs;
    const char* exposureS;  // as typed into the panel
    int frames;             // counted after the first
    // A sequence of light frames written to files instead of video: the run ends when the last
    // file is written.
    bool sequence = false;
};

// Arguments: index into this table.
constexpr RunCase kCases[] = {
    // 1 MP at the camera's own rate (about 35 frames/s).
    {"KX-1024", 28, "0.02", 60},
    // 16 MP at the camera's own rate (about 2.3 frames/s).
    {"KX-4096", 105, "0.1", 10},
    // 16 MP faster than the program keeps up with: a frame every 100 ms.
    {"KX-4096", 0, "0.1", 20},
    // A 16 MP sequence at the camera's own rate (exposure, then readout row by row), every frame
    // written to a FITS file.
    {"KX-4096", 105, "0.1", 10, true},
};

// A folder of its own for a sequence's files, removed with them.
class ScratchFolder {
  public:
    ScratchFolder() {
        char pattern[] = "/tmp/bench_video.XXXXXX";
        if (mkdtemp(pattern)) path_ = pattern;
    }
    ~ScratchFolder() {
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

void BM_VideoIntoGrabWindow(benchmark::State& state) {
    const RunCase& run = kCases[state.range(0)];
    std::string config =
        "cameras = vyrcam0\nvyrcam0.model = " + std::string(run.model) +
        "\ngps = absent\ncooler.rate = 1000\nvyrcam0.row_us = " + std::to_string(run.rowUs) + "\n";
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
        app.MainFrame()->resize(1400, 1000);
        app.MainFrame()->show();
        TimedHost host(app);
        SetDebugOutputHandler([&host](const std::string& line) {
            if (line.find("[Analysis]: Begin") != std::string::npos)
                host.preparedAt.store(Clock::now().time_since_epoch().count());
        });
        CGrabStatusReceiver receiver;
        CGrabControlDlg panel(app.MainFrame(), &receiver);
        CameraSession session(host, panel, receiver);
        session.SetDevice({"vyrcam0", VYR_DEVICE_CAMERA});
        if (!session.ConnectCamera()) {
            state.SkipWithError("no camera");
            return;
        }
        if (auto* windows = dynamic_cast<CAnalysisWindows*>(app.MainFrame()->AnalysisWindows())) {
            windows->ToggleHistogram();
            windows->ToggleStatistics();
            windows->ToggleFocus();
        }
        auto* type = panel.findChild<QComboBox*>("frameType");
        type->setCurrentIndex(type->findText(run.sequence ? "Normal" : "Video"));
        // The frames the writer holds, as the user-interface thread sees them when it queues one.
        ScratchFolder folder;
        int queued = 0, mostHeld = 0;
        session.SetSequenceFrameHook([&](const CImagePlane&, bool) {
            ++queued;
            const auto progress = session.SequenceProgress();
            mostHeld = std::max(mostHeld, queued - (progress ? progress->framesDone : 0));
        });
        panel.findChild<QComboBox*>("exposure")->setEditText(run.exposureS);
        QApplication::processEvents();

        StallProbe probe(host);
        QEventLoop loop;
        QTimer until;
        QObject::connect(&until, &QTimer::timeout, [&] {
            if (run.sequence ? host.frames > 0 && !session.GrabRunning() : host.frames > run.frames)
                loop.quit();
        });
        until.start(10);
        // A run that cannot finish ends after a minute; the counters show how far it got.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        const auto started = Clock::now();
        probe.Start();
        if (run.sequence) {
            SequenceSettings settings;
            settings.folder = folder.Path() + "/";
            settings.prefix = "bench";
            settings.appendSeq = true;
            settings.count = run.frames + 1;
            session.SequenceGrab([&] { return settings; });
        } else {
            session.StartGrab();
        }
        loop.exec();
        const auto ended = Clock::now();
        probe.Stop();
        session.AbortGrabAndWait();
        SetDebugOutputHandler(nullptr);
        if (auto* windows = dynamic_cast<CAnalysisWindows*>(app.MainFrame()->AnalysisWindows()))
            windows->Focus().WaitForMeasurements();

        const int steadyFrames = std::max(1, host.frames - 1);
        state.counters["frames"] = host.frames;
        state.counters["first_frame_ms"] = Ms(host.firstShown - started);
        state.counters["first_frame_ui_ms"] = host.firstFrameWork;
        state.counters["start_stall_max_ms"] = Percentile(probe.start, 1.0);
        state.counters["fps"] =
            host.frames > 1 ? (host.frames - 1) / (Ms(host.lastShown - host.firstShown) / 1000)
                            : 0.0;
        state.counters["ui_ms_per_frame"] =
            (host.delivery + host.rendering + host.painting) / steadyFrames;
        // Hand-over, analysis and picture taken over, panes written.
        state.counters["delivery_ms"] = host.delivery / steadyFrames;
        state.counters["render_ms"] = host.rendering / steadyFrames;
        // The worker's analysis and picture, and the frame's way from its analysis to the screen.
        state.counters["prepare_ms"] = host.preparing / steadyFrames;
        state.counters["delivered_to_shown_ms"] = host.onTheWay / steadyFrames;
        if (CLumentaDoc* document = app.GrabDocument(); document && document->Plane) {
            const double reference = AnalyzeAndBuildMs(*document->Plane);
            state.counters["analyze_build_ms"] = reference;
            state.counters["shown_ratio"] = host.onTheWay / steadyFrames / reference;
        }
        state.counters["show_ms"] = host.painting / steadyFrames;
        state.counters["max_frame_ui_ms"] = host.longestFrameWork;
        state.counters["stall_p50_ms"] = Percentile(probe.steady, 0.50);
        state.counters["stall_p95_ms"] = Percentile(probe.steady, 0.95);
        state.counters["stall_p99_ms"] = Percentile(probe.steady, 0.99);
        state.counters["stall_max_ms"] = Percentile(probe.steady, 1.0);
        if (run.sequence) {
            // From the start to the last file written, and the most frames the writer held.
            state.counters["all_written_ms"] = Ms(ended - started);
            state.counters["writer_backlog_max"] = mostHeld;
        }
    }
    state.SetLabel(std::string(run.model) + ", row " + std::to_string(run.rowUs) +
                   " us, exposure " + run.exposureS + " s");
    VYRSimConfigure(nullptr);
}

BENCHMARK(BM_VideoIntoGrabWindow)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A private X server for the run, so the frames take the road they take on a desktop. Returns
// its process, or -1 when it did not come up; sets DISPLAY.
pid_t StartXvfb() {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t server = fork();
    if (server == 0) {
        setsid();
        dup2(ready[1], 3);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-noreset", "-screen", "0", "1600x1200x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    // The server writes its display number once it accepts clients.
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    char c;
    while (poll(&wait, 1, 30000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    if (number.empty()) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        return -1;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return server;
}

}  // namespace

int main(int argc, char** argv) {
    // Before the server starts: --help and a bad flag end the program here.
    benchmark::Initialize(&argc, argv);
    const pid_t server = StartXvfb();
    if (server < 0) {
        std::fprintf(stderr, "bench_video: Xvfb did not start\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int status = 0;
    {
        QApplication app(argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    // The application has let go of the display before its server ends.
    kill(server, SIGTERM);
    waitpid(server, &status, 0);
    return 0;
}
