// SPDX-License-Identifier: GPL-3.0-or-later
// The floating "Focus" window: how sharp the stars of the active image are (star count, median
// half-flux radius and FWHM, in arcseconds too once a pixel scale is set, the brightest peak),
// and a graph of the median half-flux radius over the frames of the current focus or video run
// with its sharpest frame marked.
//
// Every measurement runs on the window's own measuring thread over a copy of the frame; a frame
// that arrives while one is measured replaces the one waiting, so the grab and the window never
// wait for it.
#pragma once

#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>

#include "analysis/ActiveImage.h"
#include "analysis/FloatingWindow.h"
#include "analysis/SmallGraph.h"
#include "focus/FocusMeasurer.h"
#include "focus/FocusRun.h"
#include "focus/RefocusTrigger.h"

class AutoFocusRunner;
class CameraSession;
class CAutoFocusGraph;
class CFocuserControls;
class Focuser;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
struct AutoFocusResult;

// The graph of one run: median HFR per frame, the best frame ringed.
class CFocusGraph : public CSmallGraph {
    Q_OBJECT
  public:
    explicit CFocusGraph(const FocusRunHistory& history, QWidget* parent = nullptr);
    // The position of a point in the plot area, for painting and tests.
    QPointF PointPosition(int index) const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    const FocusRunHistory& history_;
};

class CFocusWindow : public CFloatingWindow {
    Q_OBJECT
  public:
    static constexpr int kFocusFrameType = 2;
    static constexpr int kVideoFrameType = 6;

    explicit CFocusWindow(QWidget* owner = nullptr);
    ~CFocusWindow() override;

    // Opens the window floating over owner and measures the current image; does nothing while
    // it is open.
    bool Create(QWidget* owner);
    // Closes it and saves its place; does nothing while it is closed.
    void Destroy() override;
    bool IsOpen() const { return open_; }

    // The active image changed or was rebuilt (each delivered frame rebuilds the grab window).
    void SetImage(ActiveImage image);
    // The selection of the active image changed.
    void SelectionChanged();
    // A grab started with this frame type and frame size: focus and video grabs begin a new run.
    void GrabStarted(int frameType, int width = 0, int height = 0);
    // The grab delivered a frame into document: during a run it becomes a point of the graph.
    void FrameDelivered(const void* document);

    // The camera side's focuser, followed and moved while the window is open; null: none.
    void SetFocuser(Focuser* focuser);
    // The camera side, whose camera and focuser an autofocus run drives; null when it goes,
    // which ends a run first (the focuser back at its start).
    void SetCameraSession(CameraSession* session);

    // Starts an autofocus run with the stored settings on the camera and focuser of the camera
    // side, measuring the selected region when the settings say so. False when it cannot start
    // (the result line says why). The Autofocus button runs it when no grab runs.
    bool StartAutoFocus();
    bool AutoFocusRunning() const;
    // The result line of the last run, as the debug output got it.
    QString AutoFocusResultText() const;
    const CAutoFocusGraph& AutoFocusGraph() const { return *autoFocusGraph_; }

    // Arcseconds per unbinned sensor pixel; 0: not set.
    double PixelScale() const;
    void SetPixelScale(double arcsecPerPixel);

    // For tests and benchmarks: waits until every handed-over frame is measured and its
    // result shown.
    void WaitForMeasurements();
    const FocusRunHistory& History() const { return history_; }
    // The text of each figure line, in order: image, stars, HFR, FWHM, brightest peak, state.
    QStringList FigureTexts() const;
    const StarMeasurement& Shown() const { return shown_; }
    uint64_t FramesMeasured() const { return measured_; }
    uint64_t FramesDropped() const { return measurer_ ? measurer_->Dropped() : 0; }

  signals:
    // A run ended, on the user-interface thread, after the window showed its result.
    void autoFocusFinished(bool succeeded);

  private:
    class AutoFocusReport;

    // Starts a run on the camera side's devices, the checks of the caller done.
    bool BeginAutoFocus();
    // A sequence frame was saved: when a refocus trigger fires, the sequence is held before
    // its next exposure and a run starts once the worker waits.
    void SequenceFrameSaved(const CImagePlane& plane, bool more);
    void StartRefocusWhenHeld();
    void OpenAutoFocusSettings();
    void UpdateAutoFocusButton();
    void AutoFocusEnded(const AutoFocusResult& result);
    void ScheduleMeasurement();
    void SubmitMeasurement();
    void OnResult(const FocusResult& result);
    void ShowFigures();
    void ShowRunSummary();
    double ImageScale() const;
    // The region the measurement is asked for: the selection, or during a run of the grab
    // window the region last dragged in it, which became the panel's sub-frame.
    ImageRect MeasuredRegion(bool& dragged) const;

    ActiveImage image_;
    bool open_ = false;
    bool scheduled_ = false;
    int runFramePending_ = 0;  // number of the run frame waiting to be handed over
    bool running_ = false;     // a focus or video run is delivering
    int run_ = 0;
    int runFrames_ = 0;                  // frames the run delivered
    const void* runDocument_ = nullptr;  // the image the run delivers into
    // The region dragged in it during the run, in sensor pixels (as the selection is kept).
    ImageRect runRegion_;
    bool shownDragged_ = false;  // the shown area is runRegion_
    uint64_t serial_ = 0;
    uint64_t shownSerial_ = 0;
    uint64_t measured_ = 0;
    uint64_t lastResult_ = 0;  // serial of the newest result received
    StarMeasurement shown_;
    ImageRect shownArea_;
    bool shownMeasured_ = false;
    bool haveShown_ = false;
    double shownSeconds_ = 0;
    FocusRunHistory history_;
    std::unique_ptr<FocusMeasurer> measurer_;

    QLabel* imageLabel_ = nullptr;
    QLabel* starsLabel_ = nullptr;
    QLabel* hfrLabel_ = nullptr;
    QLabel* fwhmLabel_ = nullptr;
    QLabel* peakLabel_ = nullptr;
    QLabel* stateLabel_ = nullptr;
    QLabel* runLabel_ = nullptr;
    CFocusGraph* graph_ = nullptr;
    QDoubleSpinBox* scale_ = nullptr;
    CFocuserControls* focuser_ = nullptr;

    CameraSession* session_ = nullptr;
    std::unique_ptr<AutoFocusReport> autoFocusReport_;
    std::unique_ptr<AutoFocusRunner> autoFocusRunner_;  // after the report: it ends first
    QPushButton* autoFocus_ = nullptr;
    QPushButton* autoFocusSettings_ = nullptr;
    QLabel* autoFocusResult_ = nullptr;
    CAutoFocusGraph* autoFocusGraph_ = nullptr;
    QTimer* autoFocusPoll_ = nullptr;
    // The triggers of the running sequence, from its first saved frame on.
    std::optional<RefocusTrigger> refocusTrigger_;
    bool refocusing_ = false;  // the sequence is held for a run
    QTimer* refocusWait_ = nullptr;
};
