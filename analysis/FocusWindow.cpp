// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/FocusWindow.h"

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "acquisition/AutoFocusDevices.h"
#include "acquisition/AutoFocusRunner.h"
#include "acquisition/CameraSession.h"
#include "analysis/AutoFocusGraph.h"
#include "analysis/DecimalSpinBox.h"
#include "analysis/AutoFocusSettingsDialog.h"
#include "analysis/FocuserControls.h"
#include "analysis/WindowPlacement.h"
#include "base/OperatorHooks.h"
#include "base/SettingsStore.h"
#include "image/ImagePlane.h"

namespace {

// The window's place and the pixel scale are both kept under this section.
constexpr const char* kSection = "Focus";
constexpr const char* kScaleKey = "PixelScale";
// Often enough that the Autofocus button follows a grab's start and end, and the focuser's
// connection, without the window being told of each.
constexpr int kAutoFocusPollMs = 250;

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// The largest HFR of the run's frames with stars; 0 without any.
double LargestHfr(const FocusRunHistory& history) {
    // The maximum starts at 0, so a run whose frames all lack stars gives the same axis as an
    // empty run.
    double high = 0;
    for (const FocusPoint& p : history.Points()) high = std::max(high, p.Hfr);
    return high;
}

// A region in a plane's pixels to sensor pixels and back, as the view maps the selection: a
// binning factor that is not recorded counts as 1.
ImageRect ToSensor(const ImageRect& r, const CImagePlane& plane) {
    // Example: with BinX 2 and OriginX 100, plane column 10 becomes sensor column 120.
    const int binX = plane.BinX != 0 ? plane.BinX : 1, binY = plane.BinY != 0 ? plane.BinY : 1;
    return {r.left * binX + plane.OriginX, r.top * binY + plane.OriginY,
            r.right * binX + plane.OriginX, r.bottom * binY + plane.OriginY};
}

ImageRect FromSensor(const ImageRect& r, const CImagePlane& plane) {
    // Integer division truncates: with BinX 2 and OriginX 100, sensor column 121 comes back as
    // plane column 10, so a region off the bin grid is rounded inward.
    const int binX = plane.BinX != 0 ? plane.BinX : 1, binY = plane.BinY != 0 ? plane.BinY : 1;
    return {(r.left - plane.OriginX) / binX, (r.top - plane.OriginY) / binY,
            (r.right - plane.OriginX) / binX, (r.bottom - plane.OriginY) / binY};
}

}  // namespace

// --- Graph -----------------------------------------------------------------------------------

CFocusGraph::CFocusGraph(const FocusRunHistory& history, QWidget* parent)
    : CSmallGraph(parent), history_(history) {}

// Frames map linearly from the first to the last frame number across the inset width; last is at
// least first + 1, so a one-point run divides by 1, not 0. Example: frames 3 to 7 over 200 px put
// frame 5 at 100 px. The index must name an existing point.
QPointF CFocusGraph::PointPosition(int index) const {
    const auto& points = history_.Points();
    // Inset, so that the best frame's ring at either end is not cut by the frame.
    const QRectF area = PlotArea().adjusted(8, 0, -8, 0);
    const ValueAxis axis = HfrAxis(LargestHfr(history_));
    // The front and back points are taken as the lowest and highest frame numbers.
    const int first = points.empty() ? 1 : points.front().Frame;
    const int last = points.empty() ? 1 : std::max(points.back().Frame, first + 1);
    const FocusPoint& p = points[static_cast<size_t>(index)];
    const double x = area.left() + area.width() * (p.Frame - first) / double(last - first);
    return QPointF(x, ValueY(axis, p.Hfr));
}

void CFocusGraph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The frame is painted with the same axis PointPosition uses, so its labels match the plotted
    // points.
    PaintFrame(painter, HfrAxis(LargestHfr(history_)));
    const QRectF area = PlotArea();
    const QFontMetrics fm = fontMetrics();

    const auto& points = history_.Points();
    const int first = points.empty() ? 1 : points.front().Frame;
    const int last = points.empty() ? 1 : points.back().Frame;
    painter.drawText(QRectF(area.left(), area.bottom() + 2, area.width(), fm.height()),
                     Qt::AlignLeft | Qt::AlignTop, QString::number(first));
    painter.drawText(QRectF(area.left(), area.bottom() + 2, area.width(), fm.height()),
                     Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("frame"));
    // A run of one frame shows its number only once, at the left.
    if (last != first)
        painter.drawText(QRectF(area.left(), area.bottom() + 2, area.width(), fm.height()),
                         Qt::AlignRight | Qt::AlignTop, QString::number(last));
    if (points.empty()) {
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("No focus or video run yet"));
        return;
    }

    // One line through the frames with stars; a frame without stars breaks it.
    painter.setClipRect(area.adjusted(-4, -4, 4, 4));
    const QColor line = QColor(40, 110, 200);
    QPainterPath path;
    bool open = false;
    // A long run has more frames than the plot has pixels: plot every n-th.
    const size_t stride = std::max<size_t>(1, points.size() / std::max(1, int(area.width())));
    for (size_t i = 0; i < points.size(); i += stride) {
        // An HFR of 0 or less marks a frame without stars.
        if (points[i].Hfr <= 0) {
            open = false;
            continue;
        }
        const QPointF at = PointPosition(static_cast<int>(i));
        if (open)
            path.lineTo(at);
        else
            path.moveTo(at);
        open = true;
    }
    painter.setPen(QPen(line, 1.5));
    painter.drawPath(path);
    // Up to 200 points get a dot each, taken from every point, not only the strided ones the line
    // passes through.
    if (points.size() <= 200) {
        painter.setBrush(line);
        for (size_t i = 0; i < points.size(); ++i)
            if (points[i].Hfr > 0) painter.drawEllipse(PointPosition(int(i)), 2.2, 2.2);
    }
    // A negative BestIndex means there is no best frame to ring; ShowRunSummary reads it as a run
    // without stars.
    const int best = history_.BestIndex();
    if (best >= 0) {
        const QPointF at = PointPosition(best);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(200, 40, 40), 2));
        painter.drawEllipse(at, 6, 6);
    }
}

// --- Autofocus -------------------------------------------------------------------------------

// Passes the run's progress from its thread to the window's. The runner ends before this goes,
// and Qt drops calls posted to a window that has gone.
class CFocusWindow::AutoFocusReport : public IAutoFocusReport {
  public:
    explicit AutoFocusReport(CFocusWindow& window) : window_(window) {}
    // This runs on the runner's thread. The point is captured by value so it outlives the call,
    // and the count shown is the graph's size after this point is added.
    void PointMeasured(const AutoFocusPoint& point) override {
        Post([this, point] {
            window_.autoFocusGraph_->AddPoint(point);
            window_.autoFocusResult_->setText(
                QStringLiteral("Autofocus: point %1 at %2, %3")
                    .arg(window_.autoFocusGraph_->Points().size())
                    .arg(point.position)
                    .arg(point.hfr > 0 ? QStringLiteral("HFR %1 px").arg(point.hfr, 0, 'f', 2)
                                       : QStringLiteral("too few stars")));
        });
    }
    void CurveFitted(const FocusCurveFit& fit) override {
        Post([this, fit] { window_.autoFocusGraph_->SetFit(fit); });
    }
    // The result is captured by value and handled on the window's thread by AutoFocusEnded.
    void Finished(const AutoFocusResult& result) override {
        Post([this, result] { window_.AutoFocusEnded(result); });
    }

  private:
    template <class F>
    void Post(F&& call) {
        // A queued call runs on the window's thread from its event loop, even when posted from
        // that thread, so widgets are touched only there.
        QMetaObject::invokeMethod(&window_, std::forward<F>(call), Qt::QueuedConnection);
    }
    CFocusWindow& window_;
};

// Leaving a session first aborts and waits for any run on it and drops its hook, so the old
// session no longer calls into this window.
void CFocusWindow::SetCameraSession(CameraSession* session) {
    if (session_ && session != session_) {
        if (autoFocusRunner_->Running()) {
            session_->AbortGrabAndWait();  // ends the run, which takes the focuser back
            session_->SetOwnRun({});
        }
        session_->SetSequenceFrameHook({});
    }
    session_ = session;
    // Each frame the session saves during a sequence is judged for a refocus.
    if (session_)
        session_->SetSequenceFrameHook(
            [this](const CImagePlane& plane, bool more) { SequenceFrameSaved(plane, more); });
    UpdateAutoFocusButton();
}

void CFocusWindow::SequenceFrameSaved(const CImagePlane& plane, bool more) {
    const RefocusSettings settings = LoadRefocusSettings();
    // With all three triggers off, no reference is kept, so the first frame after any trigger is
    // turned on becomes the reference.
    if (settings.everyFrames <= 0 && settings.temperatureDelta <= 0 && settings.hfrRisePercent <= 0)
        return;
    // The focuser's temperature moves the focus; the sensor's serves where it has none.
    const std::optional<double> temperature =
        std::isfinite(plane.FocuserTemperature) ? plane.FocuserTemperature : plane.CcdTemperature;
    double hfr = 0;
    StarMeasurement stars;
    // Stars are measured only for the HFR-rise trigger; otherwise 0 is passed as the HFR.
    if (settings.hfrRisePercent > 0 && MeasureStars(plane, ImageRect{}, {}, stars))
        hfr = stars.MedianHfr;
    if (!refocusTrigger_) {
        // The sequence's first frame is the reference until the first refocus.
        refocusTrigger_.emplace(settings);
        refocusTrigger_->Focused(temperature, hfr);
        return;
    }
    // FrameTaken gives the reason text only when a refocus is due.
    const std::optional<std::string> reason = refocusTrigger_->FrameTaken(temperature, hfr);
    // A refocus is started only when more frames follow, no refocus or run is underway and the
    // focuser is connected.
    if (!reason || !more || refocusing_ || AutoFocusRunning() || !session_ ||
        !session_->FocuserDevice().Connected())
        return;
    refocusing_ = true;
    // The grab is asked to hold; refocusWait_ then checks every 50 ms until it has, because the
    // run takes frames of its own.
    session_->HoldGrab(true);
    SetStatusText(PaneMessage, "Refocusing: " + *reason);
    refocusWait_->start();
}

void CFocusWindow::StartRefocusWhenHeld() {
    if (!session_ || !session_->GrabRunning()) {
        // The sequence ended (Abort Frame, its last frame) before it was held.
        refocusWait_->stop();
        refocusing_ = false;
        return;
    }
    if (!session_->GrabHeld()) return;
    refocusWait_->stop();
    // BeginAutoFocus is called rather than StartAutoFocus, because the held grab still counts as
    // running and StartAutoFocus refuses while a grab runs.
    if (BeginAutoFocus()) return;
    // If the run cannot begin, the hold is released so the sequence goes on.
    refocusing_ = false;
    session_->HoldGrab(false);
}

bool CFocusWindow::AutoFocusRunning() const {
    // OwnRunActive also covers a run the session still has registered after the runner's own state
    // has changed.
    return autoFocusRunner_->Running() || (session_ && session_->OwnRunActive());
}

QString CFocusWindow::AutoFocusResultText() const {
    return autoFocusResult_->text();
}

bool CFocusWindow::StartAutoFocus() {
    // refuse shows the reason in the result line, logs it and returns false; the checks come in
    // the same order as the button's reasons.
    if (AutoFocusRunning()) return false;
    const auto refuse = [this](const QString& why) {
        autoFocusResult_->setText(why);
        DebugOutput(why.toStdString());
        return false;
    };
    if (!session_ || session_->Camera() == VYR_NO_HANDLE)
        return refuse(QStringLiteral("Autofocus needs a connected camera."));
    if (!session_->FocuserDevice().Connected())
        return refuse(QStringLiteral("Autofocus needs a connected focuser."));
    if (session_->GrabRunning())
        return refuse(QStringLiteral("End the grab first: autofocus takes frames of its own."));
    if (session_->CameraHeld())
        return refuse(QStringLiteral("The Calibration Library is taking masters."));
    return BeginAutoFocus();
}

bool CFocusWindow::BeginAutoFocus() {
    const AutoFocusSettings settings = LoadAutoFocusSettings();
    AutoFocusSetup setup;
    setup.camera = session_->Camera();
    setup.focuser = session_->FocuserDevice().Handle();
    // The camera's saturation level is narrowed to 16 bits for the clip level.
    setup.clipLevel = static_cast<uint16_t>(session_->Capabilities().SaturationLevel);
    ImageRect region;
    bool dragged = false;
    if (const CImagePlane* plane = image_.CurrentPlane()) {
        // The selection, or the region dragged during a run, is given in sensor pixels; with no
        // image or no selection the region is passed empty.
        const ImageRect selected = MeasuredRegion(dragged);
        if (!selected.IsEmpty()) region = ToSensor(selected, *plane);
    }
    setup.area = AutoFocusArea(setup.camera, settings, region);
    if (setup.area.IsEmpty()) {
        const QString why = QStringLiteral("Autofocus failed: the camera gives no imaging area.");
        autoFocusResult_->setText(why);
        DebugOutput(why.toStdString());
        return false;
    }

    auto devices =
        std::make_unique<CameraAutoFocusDevices>(setup, settings, autoFocusRunner_->AbortFlag());
    // Status comes from the runner's thread and is posted to the window's thread before it reaches
    // the status pane.
    devices->SetStatus([this](const std::string& text) {
        QMetaObject::invokeMethod(
            this, [text] { SetStatusText(PaneGrabStatus, "Autofocus: " + text); },
            Qt::QueuedConnection);
    });
    autoFocusGraph_->Clear();
    autoFocusGraph_->show();
    autoFocusResult_->setText(QStringLiteral("Autofocus running\u2026"));
    // The graph and the result line need room; the window grows rather than squeeze the rest.
    resize(size().expandedTo(sizeHint()));
    // Only a run that has started is registered with the session, which gets calls to abort it and
    // wait for it.
    if (!autoFocusRunner_->Start(std::move(devices), settings, *autoFocusReport_)) return false;
    AutoFocusRunner* runner = autoFocusRunner_.get();
    session_->SetOwnRun({[runner] { runner->Abort(); }, [runner] { runner->Wait(); }});
    UpdateAutoFocusButton();
    return true;
}

void CFocusWindow::AutoFocusEnded(const AutoFocusResult& result) {
    // The run is unregistered first, so AutoFocusRunning is false by the time the button is
    // updated below.
    if (session_) session_->SetOwnRun({});
    if (refocusing_) {
        refocusing_ = false;
        if (refocusTrigger_) {
            // As the frames are judged: the focuser's temperature, else the sensor's at the
            // last frame.
            std::optional<double> temperature;
            if (session_) {
                const FocuserReading reading = session_->FocuserDevice().Read();
                temperature = std::isfinite(reading.temperature) ? reading.temperature
                                                                 : session_->Block().sensorTemp;
            }
            // A failed refocus gives an HFR of 0 for the new reference.
            refocusTrigger_->Focused(temperature, result.succeeded ? result.finalHfr : 0);
        }
        // Failed or not, the sequence goes on where it stopped.
        if (session_) session_->HoldGrab(false);
        SetStatusText(PaneMessage, result.succeeded ? "Refocused; the sequence goes on."
                                                    : "Refocus failed; the sequence goes on.");
    }
    const std::string line = FormatAutoFocusResult(result);
    autoFocusResult_->setText(Text(line));
    resize(size().expandedTo(sizeHint()));
    DebugOutput(line);
    SetStatusText(PaneGrabStatus, result.succeeded ? "Autofocus done." : "Autofocus failed.");
    // The chosen position is marked only on success; on failure any earlier mark is cleared.
    autoFocusGraph_->SetChosen(result.succeeded ? std::optional<int>(result.finalPosition)
                                                : std::nullopt);
    UpdateAutoFocusButton();
    emit autoFocusFinished(result.succeeded);
}

void CFocusWindow::UpdateAutoFocusButton() {
    QString why;
    // The first reason that applies wins; the button is enabled only when none does.
    if (!session_ || session_->Camera() == VYR_NO_HANDLE)
        why = QStringLiteral("Connect a camera to focus automatically");
    else if (!session_->FocuserDevice().Connected())
        why = QStringLiteral("Connect a focuser to focus automatically");
    else if (session_->GrabRunning())
        why = QStringLiteral("Ends a grab first: the run takes frames of its own");
    else if (session_->CameraHeld())
        why = QStringLiteral("The Calibration Library is taking masters");
    else if (AutoFocusRunning())
        why = QStringLiteral("Abort Frame ends the run and takes the focuser back to its start");
    autoFocus_->setEnabled(why.isEmpty());
    autoFocus_->setToolTip(why.isEmpty() ? QStringLiteral("Find focus with a sweep of frames "
                                                          "across it and a fitted curve")
                                         : why);
}

void CFocusWindow::OpenAutoFocusSettings() {
    CAutoFocusSettingsDialog dialog(this);
    dialog.exec();
}

// --- Window ----------------------------------------------------------------------------------

CFocusWindow::CFocusWindow(QWidget* owner) : CFloatingWindow(owner, QStringLiteral("Focus")) {
    auto* figures = new QGridLayout;
    figures->setHorizontalSpacing(12);
    figures->setVerticalSpacing(2);
    int row = 0;
    // Each call adds a caption in column 0 and a selectable value label in column 1 on the next
    // row, and returns the value label.
    auto addLine = [&](const char* caption) {
        figures->addWidget(new QLabel(QString::fromUtf8(caption), this), row, 0);
        auto* value = new QLabel(this);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        figures->addWidget(value, row, 1);
        ++row;
        return value;
    };
    imageLabel_ = addLine("Image:");
    starsLabel_ = addLine("Stars:");
    hfrLabel_ = addLine("Median HFR:");
    fwhmLabel_ = addLine("Median FWHM:");
    peakLabel_ = addLine("Brightest peak:");
    stateLabel_ = addLine("Measured in:");
    figures->setColumnStretch(1, 1);

    // Half-flux radius and FWHM in a larger type: read from a step away at the telescope.
    QFont large = font();
    large.setPointSizeF(large.pointSizeF() * 1.5);
    large.setBold(true);
    hfrLabel_->setFont(large);
    fwhmLabel_->setFont(large);

    runLabel_ = new QLabel(this);
    graph_ = new CFocusGraph(history_, this);

    auto* scaleRow = new QHBoxLayout;
    scaleRow->addWidget(new QLabel(QStringLiteral("Pixel scale:"), this));
    scale_ = new CDecimalSpinBox(this);
    scale_->setObjectName(QStringLiteral("pixelScale"));
    // 0 is shown as "not set" by the special value text, and ImageScale treats 0 as no scale.
    scale_->setRange(0, 100);
    scale_->setDecimals(3);
    scale_->setSingleStep(0.01);
    scale_->setSpecialValueText(QStringLiteral("not set"));
    scale_->setSuffix(QStringLiteral(" \"/px"));
    scale_->setToolTip(
        QStringLiteral("Arcseconds per unbinned sensor pixel; binned images count their bins."));
    // A saved value outside 0 to 100 is brought into range before it is shown.
    scale_->setValue(std::clamp(ReadSettingDouble(kSection, kScaleKey, "0"), 0.0, 100.0));
    scaleRow->addWidget(scale_);
    scaleRow->addStretch(1);
    // Each change is saved at once, and the figures are formatted again with the new scale.
    connect(scale_, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        WriteSettingDouble(kSection, kScaleKey, value);
        ShowFigures();
    });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(figures);
    layout->addSpacing(6);
    layout->addWidget(runLabel_);
    layout->addWidget(graph_, 1);
    layout->addLayout(scaleRow);
    focuser_ = new CFocuserControls(this);
    layout->addWidget(focuser_);

    auto* autoFocusRow = new QHBoxLayout;
    autoFocus_ = new QPushButton(QStringLiteral("Autofocus"), this);
    autoFocus_->setObjectName(QStringLiteral("autofocus"));
    autoFocusSettings_ = new QPushButton(QStringLiteral("Settings\u2026"), this);
    autoFocusSettings_->setObjectName(QStringLiteral("autofocusSettings"));
    autoFocusSettings_->setToolTip(QStringLiteral("Autofocus and refocus settings"));
    autoFocusRow->addWidget(autoFocus_);
    autoFocusRow->addWidget(autoFocusSettings_);
    autoFocusRow->addStretch(1);
    layout->addLayout(autoFocusRow);
    autoFocusResult_ = new QLabel(this);
    autoFocusResult_->setObjectName(QStringLiteral("autofocusResult"));
    autoFocusResult_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    autoFocusResult_->setWordWrap(true);
    layout->addWidget(autoFocusResult_);
    autoFocusGraph_ = new CAutoFocusGraph(this);
    autoFocusGraph_->setObjectName(QStringLiteral("autofocusGraph"));
    autoFocusGraph_->hide();  // until the first run
    layout->addWidget(autoFocusGraph_, 1);
    // The report holds a reference to this window and is made before the runner that reports
    // through it.
    autoFocusReport_ = std::make_unique<AutoFocusReport>(*this);
    autoFocusRunner_ = std::make_unique<AutoFocusRunner>();
    connect(autoFocus_, &QPushButton::clicked, this, [this] { StartAutoFocus(); });
    connect(autoFocusSettings_, &QPushButton::clicked, this, &CFocusWindow::OpenAutoFocusSettings);
    refocusWait_ = new QTimer(this);
    refocusWait_->setInterval(50);
    connect(refocusWait_, &QTimer::timeout, this, &CFocusWindow::StartRefocusWhenHeld);
    autoFocusPoll_ = new QTimer(this);
    // The poll runs only while the window is open: Create starts it and Destroy stops it.
    connect(autoFocusPoll_, &QTimer::timeout, this, &CFocusWindow::UpdateAutoFocusButton);
    UpdateAutoFocusButton();

    ShowFigures();
    ShowRunSummary();
    resize(sizeHint());
}

CFocusWindow::~CFocusWindow() {
    // The run ends (its focuser back at the start) before the window it reports to.
    if (session_ && AutoFocusRunning()) session_->SetOwnRun({});
    // The runner is dropped before Destroy and the measurer, so nothing of the run outlives the
    // window it reports to.
    autoFocusRunner_.reset();
    Destroy();
    measurer_.reset();
}

bool CFocusWindow::Create(QWidget* owner) {
    // A second Create returns true without reopening or moving the window.
    if (open_) return true;
    if (owner != parentWidget()) setParent(owner, windowFlags());
    open_ = true;
    RestoreFloatingWindow(*this, kSection);
    // Destroy drops the measurer, so each opening makes a new one.
    if (!measurer_) {
        // The measuring thread ends before this window does (see the destructor), so the
        // window is there whenever a result is posted; Qt drops posted calls of a window
        // that has gone.
        measurer_ = std::make_unique<FocusMeasurer>([this](FocusResult&& result) {
            QMetaObject::invokeMethod(
                this, [this, result = std::move(result)] { OnResult(result); },
                Qt::QueuedConnection);
        });
    }
    show();
    focuser_->Activate();
    autoFocusPoll_->start(kAutoFocusPollMs);
    UpdateAutoFocusButton();
    // The image current at opening is measured, because no frame is measured while the window is
    // closed.
    ScheduleMeasurement();
    return true;
}

void CFocusWindow::Destroy() {
    if (!open_) return;
    SaveFloatingWindow(*this, kSection);
    open_ = false;
    focuser_->Deactivate();
    autoFocusPoll_->stop();
    hide();
    // A closed window holds no frame copies; a result still on its way is ignored.
    measurer_.reset();
    // Every submitted serial counts as answered, because OnResult ignores results once the window
    // is closed and WaitForMeasurements must not wait for them.
    lastResult_ = serial_;
}

void CFocusWindow::SetFocuser(Focuser* focuser) {
    focuser_->SetFocuser(focuser);
    if (open_) focuser_->Activate();
}

void CFocusWindow::SetImage(ActiveImage image) {
    image_ = std::move(image);
    ScheduleMeasurement();
}

void CFocusWindow::SelectionChanged() {
    // A region dragged in the grab window during a run becomes the panel's sub-frame; each new
    // frame empties the selection, so it is kept here and measured until the run ends.
    const CImagePlane* plane = image_.CurrentPlane();
    const ImageRect region = image_.CurrentRegion();
    // A region is kept only during a focus or video run, on the run's own document, and only when
    // it is not empty.
    if (running_ && plane && image_.Document == runDocument_ && !region.IsEmpty())
        runRegion_ = ToSensor(region, *plane);
    ScheduleMeasurement();
}

void CFocusWindow::GrabStarted(int frameType, int width, int height) {
    // Each grab drops the refocus reference, so the next sequence's first frame becomes the new
    // one.
    refocusTrigger_.reset();
    running_ = frameType == kFocusFrameType || frameType == kVideoFrameType;
    // The pixel count is multiplied as size_t, so a large sensor does not overflow int.
    if (open_ && measurer_ && width > 0 && height > 0)
        measurer_->Reserve(static_cast<size_t>(width) * height);
    runDocument_ = nullptr;
    runRegion_ = ImageRect{};
    if (!running_) return;
    // Each run gets a new number, and results tagged with an earlier run never enter the history.
    ++run_;
    runFrames_ = 0;
    history_.Start(run_);
    ShowRunSummary();
}

void CFocusWindow::FrameDelivered(const void* document) {
    // Only frames of the image shown in this window count during a run.
    if (!running_ || document != image_.Document) return;
    runDocument_ = document;
    // Numbered as delivered, so that frames a newer one replaced leave their gap in the graph.
    ++runFrames_;
    // A closed window still numbers the frames it is not measuring.
    if (!open_) return;
    // If a newer frame is numbered before the posted submission runs, its number replaces this
    // one, and the replaced frame leaves a gap.
    runFramePending_ = runFrames_;
    ScheduleMeasurement();
}

double CFocusWindow::PixelScale() const {
    return scale_->value();
}

void CFocusWindow::SetPixelScale(double arcsecPerPixel) {
    scale_->setValue(arcsecPerPixel);
}

ImageRect CFocusWindow::MeasuredRegion(bool& dragged) const {
    const ImageRect selection = image_.CurrentRegion();
    const CImagePlane* plane = image_.CurrentPlane();
    dragged = false;
    // The operator's own selection is used unless a region dragged during the run applies to this
    // document.
    if (runRegion_.IsEmpty() || !plane || image_.Document != runDocument_) return selection;
    const ImageRect kept = FromSensor(runRegion_, *plane);
    // An empty selection, or one equal to the kept region, means the kept region applies; any
    // other selection the operator made wins.
    dragged =
        selection.IsEmpty() || (selection.left == kept.left && selection.top == kept.top &&
                                selection.right == kept.right && selection.bottom == kept.bottom);
    return dragged ? kept : selection;
}

// Several announcements of one frame (the rebuild, the activation, the delivery) come in one
// go; one measurement serves them all.
void CFocusWindow::ScheduleMeasurement() {
    if (!open_ || scheduled_) return;
    scheduled_ = true;
    // Posted, not a zero timer: it must come before the next frame's delivery, which is posted
    // too, or that frame would pass unmeasured.
    QMetaObject::invokeMethod(
        this, [this] { SubmitMeasurement(); }, Qt::QueuedConnection);
}

void CFocusWindow::SubmitMeasurement() {
    // This is reached both by the posted call and directly by WaitForMeasurements; whichever comes
    // second finds scheduled_ false and does nothing.
    if (!scheduled_) return;
    scheduled_ = false;
    const int runFrame = runFramePending_;
    runFramePending_ = 0;
    if (!open_ || !measurer_) return;
    const CImagePlane* plane = image_.CurrentPlane();
    // Without usable pixels the shown figures are cleared, not left over from the last image.
    if (!plane || !plane->Pixels || plane->Width <= 0 || plane->Height <= 0) {
        haveShown_ = false;
        shown_ = StarMeasurement{};
        ShowFigures();
        return;
    }
    FocusFrameTag tag;
    tag.Source = image_.Document;
    // Serials rise with each submission; OnResult drops results older than the one shown.
    tag.Serial = ++serial_;
    // Only a frame numbered by FrameDelivered is tagged with the run; other measurements, after a
    // selection change for instance, stay out of the history.
    if (runFrame > 0) {
        tag.Run = run_;
        tag.RunFrame = runFrame;
    }
    tag.ClipLevel = plane->SaturationLevel;
    // The row stride is the width, so the plane's rows are taken as packed.
    const PixelView view{plane->Pixels.get(), plane->Width, plane->Height,
                         static_cast<size_t>(plane->Width)};
    bool dragged = false;
    const ImageRect region = MeasuredRegion(dragged);
    // If the measurer refuses the frame, it counts as answered, so WaitForMeasurements does not
    // wait for it.
    if (!measurer_->Submit(view, region, tag)) {
        lastResult_ = serial_;
        return;
    }
    stateLabel_->setText(QStringLiteral("\u2026"));
}

void CFocusWindow::OnResult(const FocusResult& result) {
    if (!open_) return;
    // The maximum keeps lastResult_ from going back when results arrive out of order.
    lastResult_ = std::max(lastResult_, result.Tag.Serial);
    ++measured_;
    // A result from an earlier run is left out of the current history.
    if (result.Tag.RunFrame > 0 && result.Tag.Run == run_) {
        history_.Add(run_, FocusPoint{result.Tag.RunFrame, result.Measurement.MedianHfr,
                                      result.Measurement.StarCount});
        ShowRunSummary();
    }
    // A result for another document, or older than the one shown, adds to the history but does not
    // replace the figures.
    if (result.Tag.Source != image_.Document || result.Tag.Serial < shownSerial_) return;
    shownSerial_ = result.Tag.Serial;
    shown_ = result.Measurement;
    shownArea_ = result.Area;
    // Whether it is the dragged region's result: that region as the measurer cuts it.
    bool dragged = false;
    const ImageRect region = MeasuredRegion(dragged);
    const CImagePlane* plane = image_.CurrentPlane();
    // The compared region is clamped to the plane; for example, a region from -5 to 50 on a
    // 100-wide plane is matched against an area from 0 to 50.
    shownDragged_ = dragged && plane && result.Area.left == std::max(region.left, 0) &&
                    result.Area.top == std::max(region.top, 0) &&
                    result.Area.right == std::min(region.right, plane->Width) &&
                    result.Area.bottom == std::min(region.bottom, plane->Height);
    shownMeasured_ = result.Measured;
    shownSeconds_ = result.Seconds;
    haveShown_ = true;
    ShowFigures();
}

double CFocusWindow::ImageScale() const {
    const double scale = scale_ ? scale_->value() : 0;
    const CImagePlane* plane = image_.CurrentPlane();
    // A scale of 0 means none is set, and it stays 0 so the widths are formatted without it.
    if (scale <= 0 || !plane) return scale;
    // A binned pixel spans its bins; a factor that is not recorded counts as 1.
    const double binX = plane->BinX > 0 ? plane->BinX : 1;
    const double binY = plane->BinY > 0 ? plane->BinY : 1;
    // Example: 1.2"/px at 2×2 binning gives 2.4"/px; at 2×1, 1.2 × √2 ≈ 1.70"/px.
    return scale * std::sqrt(binX * binY);
}

void CFocusWindow::ShowFigures() {
    if (image_.IsNone()) {
        imageLabel_->setText(QStringLiteral("no image"));
    } else {
        QString title = Text(image_.CurrentTitle());
        const CImagePlane* plane = image_.CurrentPlane();
        // The region is named only when the measured area is smaller than the plane, for example
        // ", region 400×300".
        if (haveShown_ && plane &&
            (shownArea_.left > 0 || shownArea_.top > 0 || shownArea_.right < plane->Width ||
             shownArea_.bottom < plane->Height))
            title +=
                QStringLiteral(", region %1\u00d7%2%3")
                    .arg(shownArea_.right - shownArea_.left)
                    .arg(shownArea_.bottom - shownArea_.top)
                    .arg(shownDragged_ ? QStringLiteral(" dragged during the run") : QString());
        imageLabel_->setText(title);
    }
    const QString dash = QStringLiteral("\u2014");
    // Before any result, the state reads "not yet" for an image and a dash for none.
    if (!haveShown_) {
        for (QLabel* label : {starsLabel_, hfrLabel_, fwhmLabel_, peakLabel_}) label->setText(dash);
        stateLabel_->setText(image_.IsNone() ? dash : QStringLiteral("not yet"));
        return;
    }
    const double scale = ImageScale();
    starsLabel_->setText(shownMeasured_ ? QString::number(shown_.StarCount)
                                        : QStringLiteral("0 (area too small)"));
    hfrLabel_->setText(Text(FormatFocusWidth(shown_.MedianHfr, scale)));
    fwhmLabel_->setText(Text(FormatFocusWidth(shown_.MedianFwhm, scale)));
    // Clipping is what the operator most needs to see, star or no star.
    QStringList clipping;
    if (shown_.Rejected.Saturated > 0)
        clipping << QStringLiteral("%1 saturated").arg(shown_.Rejected.Saturated);
    if (shown_.ClippedPixels > 0)
        clipping << QStringLiteral("%1 px clipped").arg(shown_.ClippedPixels);
    // A peak of 0 shows a dash even when clipping was counted.
    if (shown_.BrightestPeak == 0)
        peakLabel_->setText(dash);
    else if (!clipping.isEmpty())
        peakLabel_->setText(QStringLiteral("%1 (%2)")
                                .arg(shown_.BrightestPeak)
                                .arg(clipping.join(QStringLiteral(", "))));
    else
        peakLabel_->setText(QString::number(shown_.BrightestPeak));
    // Seconds are shown in milliseconds to one decimal: 0.0123 s reads "12.3 ms".
    stateLabel_->setText(QStringLiteral("%1 ms").arg(shownSeconds_ * 1000, 0, 'f', 1));
}

void CFocusWindow::ShowRunSummary() {
    const auto& points = history_.Points();
    const int best = history_.BestIndex();
    if (points.empty()) {
        runLabel_->setText(QStringLiteral("Median HFR over the run"));
    } else if (best < 0) {
        runLabel_->setText(QStringLiteral("Median HFR over the run: %1 frames, no stars")
                               .arg(points.back().Frame));
    } else {
        const FocusPoint& p = points[static_cast<size_t>(best)];
        runLabel_->setText(QStringLiteral("Median HFR over the run: %1 frames, best frame %2 "
                                          "at %3 px")
                               .arg(points.back().Frame)
                               .arg(p.Frame)
                               .arg(p.Hfr, 0, 'f', 2));
    }
    graph_->update();
}

void CFocusWindow::WaitForMeasurements() {
    // A pending submission is sent first, so it is counted in serial_ before the wait.
    if (scheduled_) SubmitMeasurement();
    if (!measurer_) return;
    // After the measurer is idle, its results still have to arrive through posted calls, so events
    // are processed in steps of up to 10 ms until every serial is answered.
    measurer_->WaitIdle();
    while (lastResult_ < serial_) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QStringList CFocusWindow::FigureTexts() const {
    return {imageLabel_->text(), starsLabel_->text(), hfrLabel_->text(),
            fwhmLabel_->text(),  peakLabel_->text(),  stateLabel_->text()};
}
