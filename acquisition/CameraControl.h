// The camera side of the main window: the grab control panel, the camera session, the status
// receiver and timer 1, behind the main window's camera commands.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "acquisition/CameraSession.h"
#include "acquisition/GrabStatusReceiver.h"
#include "panels/GrabControlDlg.h"
#include "shell/FrameHooks.h"

class CLumentaDoc;
class CMainFrame;

class CCameraControl : public QObject, public ICameraCommands, public ICameraSessionHost {
    Q_OBJECT

  public:
    // The modal questions, so that tests can answer them; each defaults to its dialog.
    struct Dialogs {
        std::function<std::optional<DeviceChoice>()> askDevice;
        std::function<std::optional<SequenceSettings>()> askSequence;
        std::function<std::optional<std::string>()> askLogPath;
        // After OK: the set-point and the read interval in seconds.
        std::function<std::optional<std::pair<double, int>>()> askTemperature;
    };

    // Creates and shows the panel without a camera, starts timer 1 and posts Change Port
    // Settings, as the main window does right after its creation.
    explicit CCameraControl(CMainFrame& frame, Dialogs dialogs = {});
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

    CameraSession& Session() { return *session_; }
    CGrabControlDlg* Panel() const { return panel_; }
    CGrabStatusReceiver& Receiver() { return receiver_; }
    int TimerIntervalMs() const { return timer1_.interval(); }

  private:
    CLumentaDoc* GrabDocument() const;
    void SetCoolerTemperature();
    void ExtractActiveFrame();

    CMainFrame& frame_;
    Dialogs dialogs_;
    CGrabStatusReceiver receiver_;
    QPointer<CGrabControlDlg> panel_;
    std::unique_ptr<CameraSession> session_;
    QTimer timer1_;
};
