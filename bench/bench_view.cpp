// SPDX-License-Identifier: GPL-3.0-or-later
// The image view with a 4096 x 4096 camera-like frame: opening the file into a new window up
// to its first paint; one repaint of a 1200 x 900 view at zoom 1, 2, 1/4 and 1/16, beside a bare
// QPainter::drawImage of a ready 32-bit image (the visible part of the picture scaled by the
// zoom, and a whole window's worth unscaled); the block reductions that the zooms below 1 draw
// from, made once per picture and zoom. Last, the real program's peak resident memory with that
// image open, against the image's own size.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/SettingsStore.h"
#include "bench/CameraFrame.h"
#include "document/LumentaDoc.h"
#include "files/FitsFile.h"
#include "image/BitmapRows.h"
#include "shell/LumentaApp.h"
#include "shell/MainFrame.h"
#include "view/ChildFrame.h"
#include "view/LumentaView.h"

namespace {

constexpr int kViewWidth = 1200;
constexpr int kViewHeight = 900;

const std::string& FramePath() {
    static const std::string path = [] {
        const std::string file =
            (std::filesystem::temp_directory_path() / "lumenta-bench-view.fit").string();
        if (WriteFitsFile(file, CameraFrame()) != 0) std::abort();
        return file;
    }();
    return path;
}

// A shown view of the frame with a client area of exactly 1200 x 900.
struct ViewOfTheFrame {
    // A copy of the picture (already in the painter's own 32-bit form), for the references.
    QImage ready;

    CLumentaDoc document;
    std::unique_ptr<CLumentaView> view;

    ViewOfTheFrame() {
        document.Plane = std::make_unique<CImagePlane>();
        FillCameraFrame(*document.Plane);
        document.Plane->Analyze(ImageRect{});
        document.ApplyAutoLevels();
        view = std::make_unique<CLumentaView>(&document);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->resize(kViewWidth, kViewHeight);
        view->show();
        view->OnInitialUpdate();
        const DisplayBitmap& bitmap = view->Bitmap();
        ready = QImage(bitmap.bits.get(), bitmap.cachedWidth, bitmap.cachedHeight,
                       static_cast<qsizetype>(bitmap.Stride()), QImage::Format_RGB32)
                    .copy();
    }
};

// Made on first use and destroyed by main while the QApplication still exists.
std::unique_ptr<ViewOfTheFrame>& SharedViewSlot() {
    static std::unique_ptr<ViewOfTheFrame> shared;
    return shared;
}

ViewOfTheFrame& SharedView() {
    if (!SharedViewSlot()) SharedViewSlot() = std::make_unique<ViewOfTheFrame>();
    return *SharedViewSlot();
}

double ZoomOf(const benchmark::State& state) {
    return state.range(0) > 0 ? state.range(0) : 1.0 / -state.range(0);
}

void SetZoomAndScroll(CLumentaView& view, double zoom) {
    view.SetZoom(zoom);
    // Somewhere in the middle, so the visible part is a real window's worth.
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum() / 2);
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    QApplication::processEvents();
}

void BM_OpenToFirstPaint(benchmark::State& state) {
    const QString path = QString::fromStdString(FramePath());
    CLumentaApp::Options options;
    options.installQtSettings = false;
    CLumentaApp app(options);
    app.InitInstance({"bench"});
    app.MainFrame()->resize(1400, 1100);
    app.MainFrame()->show();
    for (auto _ : state) {
        CLumentaDoc* document = app.OpenDocumentFile(path);
        if (!document) {
            state.SkipWithError("open failed");
            break;
        }
        app.MainFrame()->ActiveView()->viewport()->repaint();
        state.PauseTiming();
        document->OnFileClose();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}

void BM_Repaint(benchmark::State& state) {
    const double zoom = ZoomOf(state);
    CLumentaView& view = *SharedView().view;
    SetZoomAndScroll(view, zoom);
    view.viewport()->repaint();  // below zoom 1 the first paint makes the reduced copy
    for (auto _ : state) view.viewport()->repaint();
    state.SetLabel("zoom " + std::to_string(zoom));
}

// The view's own drawing into an image of its size, without the window system's part.
void BM_PaintIntoImage(benchmark::State& state) {
    const double zoom = ZoomOf(state);
    CLumentaView& view = *SharedView().view;
    SetZoomAndScroll(view, zoom);
    QImage window(kViewWidth, kViewHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&window);
        view.PaintView(painter, window.rect());
        painter.end();
        benchmark::DoNotOptimize(window.constBits());
    }
    state.SetLabel("zoom " + std::to_string(zoom));
}

// The reference: the visible part of the ready 32-bit picture drawn scaled by the zoom into an
// image of the view's size, with no conversion on the way.
void BM_BareDrawImage(benchmark::State& state) {
    const double zoom = ZoomOf(state);
    ViewOfTheFrame& shared = SharedView();
    CLumentaView& view = *shared.view;
    SetZoomAndScroll(view, zoom);
    const QImage& picture = shared.ready;
    const QPoint scroll = view.ScrollPosition();
    const int x0 = static_cast<int>(scroll.x() / zoom);
    const int y0 = static_cast<int>(scroll.y() / zoom);
    const int sourceWidth = static_cast<int>(kViewWidth / zoom) + (zoom >= 1 ? 1 : 0);
    const int sourceHeight = static_cast<int>(kViewHeight / zoom) + (zoom >= 1 ? 1 : 0);
    const QRect source = QRect(x0, y0, sourceWidth, sourceHeight).intersected(picture.rect());
    const QRect target(0, 0, static_cast<int>(source.width() * zoom),
                       static_cast<int>(source.height() * zoom));
    QImage window(kViewWidth, kViewHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&window);
        painter.drawImage(target, picture, source);
        painter.end();
        benchmark::DoNotOptimize(window.constBits());
    }
    state.SetLabel("zoom " + std::to_string(zoom));
}

// The least a repaint can cost: a ready 32-bit image of the whole window drawn unscaled.
void BM_BareDrawWindow(benchmark::State& state) {
    const QImage& picture = SharedView().ready;
    const QImage part = picture.copy(0, 0, kViewWidth, kViewHeight);
    QImage window(kViewWidth, kViewHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&window);
        painter.drawImage(0, 0, part);
        painter.end();
        benchmark::DoNotOptimize(window.constBits());
    }
}

// Making the reduced copy (on a new frame or zoom): step 4, 8 and 16, mean and maximum.
void BM_ReduceBitmap(benchmark::State& state) {
    const int step = static_cast<int>(state.range(0));
    const auto how = state.range(1) ? BlockReduction::Maximum : BlockReduction::Average;
    const DisplayBitmap& bitmap = SharedView().view->Bitmap();
    QImage reduced((bitmap.cachedWidth + step - 1) / step, (bitmap.cachedHeight + step - 1) / step,
                   QImage::Format_RGB32);
    for (auto _ : state) {
        ReduceBitmap(bitmap, step, how, reinterpret_cast<uint32_t*>(reduced.bits()),
                     static_cast<size_t>(reduced.bytesPerLine() / 4));
        benchmark::DoNotOptimize(reduced.constBits());
    }
    state.SetLabel(std::string(state.range(1) ? "maximum" : "mean") + " of " +
                   std::to_string(step) + "x" + std::to_string(step) +
                   (ReductionForStep(step) == how ? " (the view's)" : ""));
}

// The same reductions made by the grab worker straight from the frame's 16-bit pixels through
// the grey table, on one thread, without the picture.
void BM_ReducePixels(benchmark::State& state) {
    const int step = static_cast<int>(state.range(0));
    const auto how = state.range(1) ? BlockReduction::Maximum : BlockReduction::Average;
    const CImagePlane& plane = *SharedView().document.Plane;
    static uint8_t lut[65536];
    BuildDisplayLut(plane.DisplayBlack, plane.DisplayWhite, lut);
    const int width = (plane.Width + step - 1) / step;
    std::vector<uint32_t> reduced(static_cast<size_t>(width) * ((plane.Height + step - 1) / step));
    for (auto _ : state) {
        ReducePixels(plane.Pixels.get(), plane.Width, plane.Height, plane.DisplayBlack,
                     plane.DisplayWhite, lut, step, how, reduced.data(),
                     static_cast<size_t>(width));
        benchmark::DoNotOptimize(reduced.data());
    }
    state.SetLabel(std::string(state.range(1) ? "maximum" : "mean") + " of " +
                   std::to_string(step) + "x" + std::to_string(step));
}

long ResidentPeakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Starts the program (with the file, or with only the "Grab Window"), lets it settle and
// returns its peak resident memory in KiB.
long ProgramPeakKiB(const std::string& file) {
    const std::string config =
        (std::filesystem::temp_directory_path() / "lumenta-bench-config").string();
    const pid_t child = fork();
    if (child == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        if (file.empty())
            execl(LUMENTA_PROGRAM, LUMENTA_PROGRAM, static_cast<char*>(nullptr));
        else
            execl(LUMENTA_PROGRAM, LUMENTA_PROGRAM, file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const long peak = ResidentPeakKiB(child);
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    return peak;
}

void BM_ProgramPeakMemory(benchmark::State& state) {
    long withImage = 0;
    long without = 0;
    for (auto _ : state) {
        without = ProgramPeakKiB("");
        withImage = ProgramPeakKiB(FramePath());
    }
    const double imageMiB = static_cast<double>(kFrameSide) * kFrameSide * 2 / (1 << 20);
    state.counters["peak_MiB"] = withImage / 1024.0;
    state.counters["empty_program_MiB"] = without / 1024.0;
    state.counters["image_MiB"] = imageMiB;
    state.counters["added_per_image_size"] = (withImage - without) / 1024.0 / imageMiB;
}

}  // namespace

BENCHMARK(BM_OpenToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(5);
// Zoom 1, 2, 1/4 and 1/16 (negative arguments are divisors).
// Qt spreads large drawing work over helper threads, so the CPU time of all threads counts.
BENCHMARK(BM_BareDrawWindow)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_BareDrawImage)
    ->Arg(1)
    ->Arg(2)
    ->Arg(-4)
    ->Arg(-16)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_Repaint)
    ->Arg(1)
    ->Arg(2)
    ->Arg(-4)
    ->Arg(-16)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_PaintIntoImage)
    ->Arg(1)
    ->Arg(2)
    ->Arg(-4)
    ->Arg(-16)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_ReduceBitmap)
    ->Args({4, 0})
    ->Args({4, 1})
    ->Args({8, 1})
    ->Args({16, 0})
    ->Args({16, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReducePixels)
    ->Args({4, 0})
    ->Args({8, 1})
    ->Args({16, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramPeakMemory)->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SharedViewSlot().reset();
    return 0;
}
