// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/CameraControl.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QProgressBar>
#include <QProgressDialog>
#include <QScreen>
#include <QStatusBar>
#include <algorithm>
#include <cmath>

#include "acquisition/Cooler.h"
#include "acquisition/FrameDump.h"
#include "base/SettingsStore.h"
#include "calibration/FrameCalibration.h"
#include "document/FileDialogs.h"
#include "document/LumentaDoc.h"
#include "panels/GrabControlDlg.h"
#include "panels/PortSettingsDialog.h"
#include "panels/SetupSequenceDlg.h"
#include "panels/TemperatureSettingsDialog.h"
#include "panels/TemperatureWindow.h"
#include "shell/MainFrame.h"
#include "view/LumentaView.h"

namespace {
// Key under kCalibrationSection that holds the Calibrate Frames switch as 0 or 1; the constructor
// reads it and SetCalibrateFrames writes it on every change, so the choice outlives the program.
constexpr char kCalibrationApplyKey[] = "Apply";
}  // namespace

// Each empty member of Dialogs is filled with its real dialog here, so a caller that supplies an
// answer keeps it; the defaults capture this and use the main window as parent.
CCameraControl::CCameraControl(CMainFrame& frame, GrabWindowFunction grabWindow, Dialogs dialogs)
    : frame_(frame), grabWindow_(std::move(grabWindow)), dialogs_(std::move(dialogs)) {
    if (!dialogs_.askDevice)
        dialogs_.askDevice = [this] { return CPortSettingsDialog::Ask(&frame_); };
    if (!dialogs_.askSequence)
        dialogs_.askSequence = [this] { return CSetupSequenceDlg::Ask(&frame_); };
    if (!dialogs_.askLogPath) {
        dialogs_.askLogPath = [this]() -> std::optional<std::string> {
            FileDialogRequest request;
            request.kind = FileDialogRequest::Kind::Save;
            request.filter = "Log Files (*.log)|*.log|All Files (*.*)|*.*||";
            request.defaultExtension = "log";
            // The save dialog proposes the library log file inside the fixed file folder.
            request.initialName =
                QString::fromStdString((FixedFileFolder() / kLibraryLogFile).string());
            const QString path = ChooseFile(&frame_, request);
            // Cancel gives an empty path, which becomes no answer for ToggleLibraryLog.
            if (path.isEmpty()) return std::nullopt;
            return path.toStdString();
        };
    }
    if (!dialogs_.askTemperature) {
        dialogs_.askTemperature = [this]() -> std::optional<std::pair<double, int>> {
            CTemperatureSettingsDialog dialog(&frame_);
            // Anything but OK gives no answer, so SetCoolerTemperature leaves both the timer and
            // the set-point as they were.
            if (dialog.exec() != QDialog::Accepted) return std::nullopt;
            return std::pair{dialog.SetPoint(), dialog.ReadInterval()};
        };
    }

    if (!dialogs_.warmUp)
        dialogs_.warmUp = [this](CameraSession& session) { WarmUpWithProgress(session, &frame_); };

    // The panel must exist before the session, whose constructor takes references to it and to
    // receiver_.
    panel_ = new CGrabControlDlg(&frame_, &receiver_);
    session_ = std::make_unique<CameraSession>(*this, *panel_, receiver_);
    // Without analysis windows the focuser, calibration camera and session are simply not handed
    // out.
    if (IAnalysisWindows* windows = frame_.AnalysisWindows()) {
        windows->SetFocuser(&session_->FocuserDevice());
        windows->SetCalibrationCamera(this);
        windows->SetCameraSession(session_.get());
    }
    // Each cooler reading redraws the Temperature window; the QPointer is null while that window
    // was never made or has been deleted.
    session_->Cooler().onReading = [this] {
        if (temperatureWindow_) temperatureWindow_->HistoryChanged();
    };

    // The sequence's progress sits just before the grab status pane while a sequence runs.
    progress_ = new QProgressBar(&frame_);
    progress_->setTextVisible(true);
    progress_->setMinimumWidth(
        progress_->fontMetrics().horizontalAdvance("Frame 8888 of 8888, 88:88:88 left") + 24);
    // A range of 0 to 1000 gives tenths of a percent: a fraction of 0.375 shows as 375.
    progress_->setRange(0, 1000);
    // Inserted at the grab status pane's index, which puts the bar just in front of that pane.
    frame_.statusBar()->insertPermanentWidget(PaneGrabStatus, progress_);
    progress_->hide();
    // While a sequence runs, progressTimer_ refreshes the bar each second so the time left counts
    // down between frames.
    connect(&progressTimer_, &QTimer::timeout, this, &CCameraControl::UpdateSequenceProgress);
    // The panel's buttons act as the menu commands, posted.
    connect(
        panel_, &CGrabControlDlg::grabFrameRequested, this,
        [this] { OnCameraCommand(CameraCommand::GrabFrame); }, Qt::QueuedConnection);
    connect(
        panel_, &CGrabControlDlg::endExposureRequested, this,
        [this] { OnCameraCommand(CameraCommand::EndExposure); }, Qt::QueuedConnection);
    connect(
        panel_, &CGrabControlDlg::abortFrameRequested, this,
        [this] { OnCameraCommand(CameraCommand::AbortFrame); }, Qt::QueuedConnection);
    // The filter wheel moves directly, not through OnCameraCommand, so the held-camera check does
    // not apply to it.
    connect(panel_, &CGrabControlDlg::filterChosen, this,
            [this](int slot) { session_->Wheel().MoveTo(slot); });
    connect(
        panel_, &CGrabControlDlg::triggerExposureRequested, this,
        [this] { OnCameraCommand(CameraCommand::TriggerExposure); }, Qt::QueuedConnection);
    // The Grab menu shows the same switch checked, so the menus are refreshed after the panel
    // toggles it.
    connect(panel_, &CGrabControlDlg::calibrateFramesToggled, this, [this](bool on) {
        SetCalibrateFrames(on);
        frame_.UpdateMenus();
    });
    // Restores the stored switch; a missing entry reads as 0, off.
    SetCalibrateFrames(ReadSettingInt(kCalibrationSection, kCalibrationApplyKey, 0) != 0);
    panel_->show();
    // The panel starts in its no-camera state until a device is chosen.
    panel_->UpdateForCamera(VYR_NO_HANDLE, {});

    // Posted, so the port dialog opens only once the event loop runs, after the constructor and
    // the main window's creation are done.
    QMetaObject::invokeMethod(
        this, [this] { OnCameraCommand(CameraCommand::ChangePortSettings); }, Qt::QueuedConnection);
    connect(&timer1_, &QTimer::timeout, this, [this] { session_->OnTimer(kTemperatureTimer); });
    // The stored interval is in seconds and the timer in milliseconds: 5 s gives 5000.
    timer1_.start(StoredReadIntervalSeconds() * 1000);
}

CCameraControl::~CCameraControl() {
    if (IAnalysisWindows* windows = frame_.AnalysisWindows()) {
        windows->SetCameraSession(nullptr);  // ends an autofocus run
        windows->SetFocuser(nullptr);
        windows->SetCalibrationCamera(nullptr);  // ends a run of Take missing
    }
    session_.reset();  // ends a running grab before the panel and the receiver go
}

// --- Commands --------------------------------------------------------------------------------

void CCameraControl::OnCameraCommand(CameraCommand command) {
    // Commands that would start using the camera are refused while it is held; abort, end and
    // trigger still pass so a running exposure can be handled.
    if (session_->CameraHeld() &&
        (command == CameraCommand::GrabFrame || command == CameraCommand::FocusGrab ||
         command == CameraCommand::SequenceGrab || command == CameraCommand::ChangePortSettings ||
         command == CameraCommand::SetCoolerTemperature)) {
        ShowMessage(kCameraHeldMessage, MessageIcon::Warning);
        return;
    }
    switch (command) {
        case CameraCommand::GrabFrame:
        case CameraCommand::FocusGrab:
            session_->StartGrab();
            break;
        case CameraCommand::AbortFrame:
            session_->AbortFrame();
            break;
        case CameraCommand::EndExposure:
            session_->EndExposure();
            break;
        case CameraCommand::TriggerExposure:
            session_->TriggerExposure();
            break;
        case CameraCommand::SequenceGrab:
            session_->SequenceGrab(dialogs_.askSequence);
            break;
        case CameraCommand::CameraControl:
            if (panel_) panel_->setVisible(!panel_->isVisible());
            break;
        case CameraCommand::SetCoolerTemperature:
            SetCoolerTemperature();
            break;
        case CameraCommand::BackgroundFlush:
            session_->ToggleBackgroundFlush();
            break;
        case CameraCommand::CalibrateFrames:
            SetCalibrateFrames(!session_->CalibrateFrames());
            break;
        case CameraCommand::ChangePortSettings:
            session_->ChangePortSettings(dialogs_.askDevice);
            break;
        case CameraCommand::ExtractFrame:
            ExtractActiveFrame();
            break;
        case CameraCommand::EnableDebugging:
            session_->ToggleLibraryLog(dialogs_.askLogPath);
            break;
        case CameraCommand::TemperatureWindow:
            ToggleTemperatureWindow();
            break;
    }
    // After any command the progress bar and the menus re-read the session's state.
    UpdateSequenceProgress();
    frame_.UpdateMenus();
}

CommandState CCameraControl::QueryCameraCommand(CameraCommand command) {
    // Commands without a case below keep the defaults: enabled, unchecked, first text.
    CommandState state;
    switch (command) {
        case CameraCommand::GrabFrame:
        case CameraCommand::FocusGrab:
        case CameraCommand::SequenceGrab:
            // Also enabled without a camera: the grab start reconnects or says why it cannot.
            state.enabled =
                !session_->GrabRunning() && !session_->CameraHeld() && !session_->OwnRunActive();
            // Checked while sequence mode is on: a Grab Frame then continues the sequence.
            state.checked = command == CameraCommand::SequenceGrab && session_->SequenceMode();
            break;
        case CameraCommand::EndExposure:
            state.enabled = session_->EndExposureAvailable();
            break;
        case CameraCommand::CameraControl:
            state.alternateText = panel_ && panel_->isVisible();
            break;
        case CameraCommand::BackgroundFlush:
            // Without a camera the switch stays available so it can be set beforehand; with one
            // only when the camera can flush while idle.
            state.enabled =
                session_->Camera() == VYR_NO_HANDLE || session_->Capabilities().IdleFlushing;
            state.checked = session_->BackgroundFlush();
            break;
        case CameraCommand::CalibrateFrames:
            state.checked = session_->CalibrateFrames();
            break;
        case CameraCommand::EnableDebugging:
            state.alternateText = session_->LibraryLog();
            break;
        case CameraCommand::TemperatureWindow:
            state.checked = temperatureWindow_ && temperatureWindow_->isVisible();
            break;
        default:
            break;
    }
    return state;
}

void CCameraControl::HoldCamera(bool held) {
    // The menus are refreshed at once, since the grab items depend on the held state.
    session_->SetCameraHeld(held);
    frame_.UpdateMenus();
}

void CCameraControl::SetCalibrateFrames(bool on) {
    // The session, the panel's check box and the settings store are kept in step on every change.
    session_->SetCalibrateFrames(on);
    if (panel_) panel_->SetCalibrateFrames(on);
    WriteSettingInt(kCalibrationSection, kCalibrationApplyKey, on ? 1 : 0);
}

void CCameraControl::SetGrabRegion(const ImageRect& region) {
    if (panel_) panel_->SetRegionFromCursor(region);
}

void CCameraControl::OnMainFrameClosing() {
    // A question still open (the port dialog right after start, say) is answered with Cancel,
    // so that closing never waits on a dialog nobody sees.
    while (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        if (!dialog->isVisible()) break;
        dialog->reject();
    }
    // A running grab keeps the grab window from closing and uses the camera: end it first.
    session_->AbortGrabAndWait();
    // The warm-up only runs with a connected camera and when the cooler's setting asks for it.
    if (session_->Camera() != VYR_NO_HANDLE && session_->Cooler().WarmUpWanted())
        dialogs_.warmUp(*session_);
    if (panel_) panel_->close();
    if (temperatureWindow_) temperatureWindow_->close();
}

void CCameraControl::OnMainFrameDestroying() {
    // Timer 1 stops first, so no temperature readout fires into a session that is shutting down.
    timer1_.stop();
    session_->Shutdown();
}

void CCameraControl::SetCoolerTemperature() {
    const std::optional<std::pair<double, int>> chosen = dialogs_.askTemperature();
    if (!chosen) return;
    // The new read interval takes effect before the set-point is sent.
    timer1_.start(chosen->second * 1000);
    session_->ApplySetPoint(chosen->first);
}

void CCameraControl::StartTemperatureTimer(int seconds) {
    timer1_.start(seconds * 1000);
}

void CCameraControl::ToggleTemperatureWindow() {
    if (temperatureWindow_ && temperatureWindow_->isVisible()) {
        temperatureWindow_->close();
        return;
    }
    // The window is created on first use over the cooler's history and reused afterwards.
    if (!temperatureWindow_)
        temperatureWindow_ = new CTemperatureWindow(session_->Cooler().History(), &frame_);
    temperatureWindow_->show();
}

void CCameraControl::UpdateSequenceProgress() {
    // The bar is a child of the status bar, so the QPointer may already be null.
    if (!progress_) return;
    const std::optional<SequenceProgressState> state = session_->SequenceProgress();
    if (!state) {
        progressTimer_.stop();
        progress_->hide();
        return;
    }
    const QString text = QString::fromStdString(SequenceProgressText(
        state->framesDone, state->total, state->elapsedSeconds, state->exposureSeconds,
        state->delaySeconds, {state->firstFrameSeconds, state->lastFrameSeconds}));
    // A total of 0 means no known end; the bar then shows only the text over an empty track.
    if (state->total > 0) {
        progress_->setRange(0, 1000);
        progress_->setValue(static_cast<int>(
            std::lround(1000 * SequenceProgressFraction(state->framesDone, state->total))));
    } else {
        progress_->setRange(0, 1);  // no end known: an empty bar with the count
        progress_->setValue(0);
    }
    progress_->setFormat(text);
    progress_->show();
    // Started only when idle, since restarting a running timer would push its next tick back.
    if (!progressTimer_.isActive()) progressTimer_.start(1000);
}

void CCameraControl::WarmUpWithProgress(CameraSession& session, QWidget* parent) {
    CoolerControl& cooler = session.Cooler();
    // When the cooler declines to start a warm-up, no dialog is shown.
    if (!cooler.StartWarmUp(session.Camera())) return;
    QProgressDialog dialog(
        QString::asprintf("Warming up the camera to %.1f °C before disconnecting...",
                          cooler.WarmUpTarget()),
        "Cancel", 0, 1000, parent);
    dialog.setWindowTitle("Lumenta");
    dialog.setWindowModality(Qt::WindowModal);
    // A minimum duration of 0 shows the dialog at once instead of after the usual delay.
    dialog.setMinimumDuration(0);
    QTimer tick;
    // Each tick reads the sensor and moves the set-point on; the dialog's own loop keeps the
    // windows painted meanwhile. The target is read afresh, since it follows the heat sink.
    QObject::connect(&tick, &QTimer::timeout, &dialog, [&] {
        const CoolerControl::WarmUp state = cooler.WarmUpTick(session.Camera());
        dialog.setLabelText(QString::asprintf("Warming up the camera: %.1f °C, heading for %.1f °C",
                                              cooler.LastSensor(), cooler.WarmUpTarget()));
        // Reaching the maximum closes the dialog: the bar ends at 100 % when the warm-up is done.
        dialog.setValue(static_cast<int>(std::lround(1000 * cooler.WarmUpFraction())));
        // reset() closes the dialog, which ends exec(); Cancel also ends it, and the ticks then
        // stop.
        if (state != CoolerControl::WarmUp::Running) dialog.reset();
    });
    tick.start(1000);
    dialog.exec();
    // The timer stops before it and the captured dialog go out of scope.
    tick.stop();
}

void CCameraControl::ExtractActiveFrame() {
    CLumentaDoc* document = frame_.ActiveDocument();
    if (!document || !document->Plane) return;
    // ExtractFrame runs synchronously, so the wait cursor is restored right after it returns.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ExtractFrame(*document->Plane, FixedFileFolder());
    QApplication::restoreOverrideCursor();
}

// --- Grab window -----------------------------------------------------------------------------

CLumentaDoc* CCameraControl::GrabDocument() const {
    // Passes false, so this lookup never creates the grab window.
    return grabWindow_ ? grabWindow_(false) : nullptr;
}

bool CCameraControl::GrabWindowSaving() {
    CLumentaDoc* document = GrabDocument();
    return document && document->IsSaving();
}

void CCameraControl::CommandStatesChanged() {
    // Often called from inside a status call of the worker; one update after it is enough.
    if (menuUpdatePending_) return;
    // The flag coalesces many calls into one posted update until that update has run.
    menuUpdatePending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before updating, so a state change during UpdateMenus posts a fresh update.
            menuUpdatePending_ = false;
            frame_.UpdateMenus();
            if (IAnalysisWindows* windows = frame_.AnalysisWindows()) windows->CameraStateChanged();
        },
        Qt::QueuedConnection);
}

CImagePlane* CCameraControl::GrabWindowPlane(bool create) {
    // Unlike GrabDocument, this may create the grab window when create is set.
    CLumentaDoc* document = grabWindow_ ? grabWindow_(create) : nullptr;
    // A plane that a save is reading on its worker is not written into; the frame is dropped.
    if (document && document->IsSaving()) return nullptr;
    return document ? document->Plane.get() : nullptr;
}

void CCameraControl::SetGrabWindowBusy(bool busy) {
    // Marks the grab window busy or free; without a grab window only the progress is refreshed.
    if (CLumentaDoc* document = GrabDocument()) document->GrabInProgress = busy;
    UpdateSequenceProgress();
}

void CCameraControl::GrabFrameDelivered() {
    CLumentaDoc* document = GrabDocument();
    if (!document) return;
    // The views rebuild and announce the frame to the analysis windows, once.
    document->UpdateAllViews(nullptr, kHintNewFrame);
    // The grab window becomes active, so the new frame is shown in front.
    frame_.ActivateDocument(document);
    UpdateSequenceProgress();
}

int CCameraControl::GrabWindowReductionStep(int width, int height) {
    CLumentaDoc* document = GrabDocument();
    // Gives 0 when there is no grab window.
    return document ? CLumentaView::ReductionStepFor(*document, width, height) : 0;
}

void CCameraControl::GrabStarted(int frameType, int width, int height) {
    frame_.NotifyGrabStarted(frameType, width, height);
}
