// SPDX-License-Identifier: GPL-3.0-or-later
// The camera side of the main window: the grab control panel, the camera session, the status
// receiver and timer 1, behind the main window's camera commands.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "acquisition/CameraSession.h"
#include "analysis/CalibrationLibraryWindow.h"
#include "panels/GrabControlDlg.h"
#include "panels/TemperatureWindow.h"
#include "shell/FrameHooks.h"
#include "shell/GrabStatusReceiver.h"

class CLumentaDoc;
class CMainFrame;

class CCameraControl : public QObject,
                       public ICameraCommands,
                       public ICameraSessionHost,
                       public ICalibrationCamera {
    Q_OBJECT

  public:
    // The "Grab Window" document, made first when there is none and create is set.
    using GrabWindowFunction = std::function<CLumentaDoc*(bool create)>;

    // The modal questions, so that tests can answer them; each defaults to its dialog.
    struct Dialogs {
        std::function<std::optional<DeviceChoice>()> askDevice;
        std::function<std::optional<SequenceSettings>()> askSequence;
        std::function<std::optional<std::string>()> askLogPath;
        // After OK: the set-point and the read interval in seconds.
        std::function<std::optional<std::pair<double, int>>()> askTemperature;
        // Warms the camera up before it is let go at exit (when the setting asks for it);
        // the default shows a progress dialog with a Cancel button.
        std::function<void(CameraSession&)> warmUp;
    };

    // Creates and shows the panel without a camera, starts timer 1 and posts Change Port
    // Settings, as the main window does right after its creation.
    CCameraControl(CMainFrame& frame, GrabWindowFunction grabWindow, Dialogs dialogs = {});
    ~CCameraControl() override;

    // ICameraCommands
    void OnCameraCommand(CameraCommand command) override;
    CommandState QueryCameraCommand(CameraCommand command) override;
    void SetGrabRegion(const ImageRect& region) override;
    void OnMainFrameClosing() override;
    void OnMainFrameDestroying() override;

    // ICameraSessionHost
    CImagePlane* GrabWindowPlane(bool create) override;
    void SetGrabWindowBusy(bool busy) override;
    void GrabFrameDelivered() override;
    void GrabStarted(int frameType, int width, int height) override;
    int GrabWindowReductionStep(int width, int height) override;
    bool GrabWindowSaving() override;
    void CommandStatesChanged() override;

    // ICalibrationCamera
    CameraHandle Camera() const override { return session_->Camera(); }
    const CameraCapabilities& Capabilities() const override { return session_->Capabilities(); }
    // An autofocus run holds the camera as a grab does.
    bool GrabRunning() const override {
        return session_->GrabRunning() || session_->OwnRunActive();
    }
    void ApplySetPoint(double setPoint) override { session_->ApplySetPoint(setPoint); }
    void HoldCamera(bool held) override;

    CameraSession& Session() { return *session_; }
    CGrabControlDlg* Panel() const { return panel_; }
    CGrabStatusReceiver& Receiver() { return receiver_; }
    int TimerIntervalMs() const { return timer1_.interval(); }
    CTemperatureWindow* TemperatureWindow() const { return temperatureWindow_; }
    QProgressBar* SequenceProgressBar() const { return progress_; }
    // Shows where a running sequence stands, or hides the bar when none runs.
    void UpdateSequenceProgress();
    // Restarts timer 1 with a readout every `seconds`.
    void StartTemperatureTimer(int seconds);

  private:
    CLumentaDoc* GrabDocument() const;
    void SetCoolerTemperature();
    void ExtractActiveFrame();
    void ToggleTemperatureWindow();
    // One switch shown in two places (Grab menu, panel) and kept in the settings store.
    void SetCalibrateFrames(bool on);
    static void WarmUpWithProgress(CameraSession& session, QWidget* parent);

    CMainFrame& frame_;
    GrabWindowFunction grabWindow_;
    Dialogs dialogs_;
    CGrabStatusReceiver receiver_;
    QPointer<CGrabControlDlg> panel_;
    std::unique_ptr<CameraSession> session_;
    QTimer timer1_;
    QPointer<CTemperatureWindow> temperatureWindow_;
    QPointer<QProgressBar> progress_;
    QTimer progressTimer_;
    bool menuUpdatePending_ = false;
};
