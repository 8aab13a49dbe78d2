// SPDX-License-Identifier: GPL-3.0-or-later
// The camera side of the main window: the open camera, the cooler readout, the grab from its
// start to its end, the handling of the status codes and the direct camera commands.
//
// It runs on the user-interface thread and reaches the windows only through the host and the
// panel interfaces below, so the whole flow runs in tests without a main window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "acquisition/CameraCapabilities.h"
#include "acquisition/CoolerControl.h"
#include "acquisition/FilterWheel.h"
#include "acquisition/Focuser.h"
#include "acquisition/GrabPanel.h"
#include "acquisition/GrabParams.h"
#include "acquisition/GrabStatusQueue.h"
#include "acquisition/SequenceWriter.h"
#include "calibration/FrameCalibration.h"
#include "image/ImagePlane.h"
#include "libvyr/libvyr.h"

inline constexpr char kCameraOfflineMessage[] = "CCD camera is offline, please re-initialize.";
inline constexpr char kSequenceFrameTypeMessage[] =
    "Sequence can only be performed on Normal, Bias or Dark frame.";
inline constexpr char kNoGrabWindowMessage[] = "Could not open window for grab.";
inline constexpr char kSequenceFileExistsFormat[] =
    "File %s exists, not overwriting. Sequence aborted.";
inline constexpr char kGrabWindowSavingMessage[] =
    "The Grab Window is being saved. Grab again when the save has finished.";
inline constexpr char kFrameSkippedText[] =
    "A frame was skipped while the Grab Window was being saved.";
inline constexpr char kGrabFailedFormat[] = "The grab ended: the camera could not %s (%s).";

inline constexpr int kTemperatureTimer = 1;
inline constexpr int kTypedDeviceCode = 0x0102;

// What the session needs of the main window and its documents.
class ICameraSessionHost {
  public:
    virtual ~ICameraSessionHost() = default;
    // The "Grab Window" document's plane; with create, a missing window is made as File New
    // makes one. Null when there is none, or while the window is being saved.
    virtual CImagePlane* GrabWindowPlane(bool create) = 0;
    // A save is reading the grab window's plane: frames may not be written into it now.
    virtual bool GrabWindowSaving() { return false; }
    // The grab window's GrabInProgress mark, which keeps it from being closed.
    virtual void SetGrabWindowBusy(bool busy) = 0;
    // A new frame is in the plane: update the grab window's views and make it the active one.
    virtual void GrabFrameDelivered() = 0;
    // The reduction step (0: none) at which the grab window will show a frame of this size, so
    // that the worker makes the reduction with the frame's picture from the first frame on.
    virtual int GrabWindowReductionStep(int width, int height) {
        (void)width, (void)height;
        return 0;
    }
    // A grab has started with this frame type and frame size.
    virtual void GrabStarted(int frameType, int width, int height) {
        (void)frameType, (void)width, (void)height;
    }
    // What the commands may do has changed: a grab started or ended, the camera came or
    // went, sequence mode was switched. The menus and their shortcuts follow.
    virtual void CommandStatesChanged() {}
};

// Where a running sequence stands, for the progress shown beside the grab status.
struct SequenceProgressState {
    int framesDone = 0;
    int total = 0;  // 0: unlimited
    double elapsedSeconds = 0;
    double exposureSeconds = 0;
    double delaySeconds = 0;
    // Elapsed when the first and the latest frame were in; negative until then.
    double firstFrameSeconds = -1, lastFrameSeconds = -1;
};

// A run of the program's own that drives the camera without a grab (autofocus): while it runs
// no grab starts, and Abort Frame ends it.
struct OwnCameraRun {
    std::function<void()> abort;  // asks the run to end; returns at once
    std::function<void()> wait;   // blocks until it has ended
};

struct DeviceChoice {
    std::string name;
    int code = 0;
};

// The Setup Sequence dialog's values, as the sequence grab copies them.
struct SequenceSettings {
    std::string folder;
    std::string prefix;
    bool appendDate = false, appendTime = false, appendSeq = false, overwrite = true;
    int startNumber = 0;
    int count = 0;
    bool appendFilter = false;  // the filter in place, when a wheel is connected
};

class CameraSession {
  public:
    CameraSession(ICameraSessionHost& host, IGrabPanel& panel, GrabStatusQueue& queue);
    ~CameraSession();
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;

    // --- Connection
    void SetDevice(const DeviceChoice& device) { device_ = device; }
    const DeviceChoice& Device() const { return device_; }
    bool ConnectCamera();
    void DisconnectCamera();
    // Ends a running grab, disconnects, asks for a device and connects to it when one is given.
    void ChangePortSettings(const std::function<std::optional<DeviceChoice>()>& askDevice);
    CameraHandle Camera() const { return camera_; }
    bool EndExposureAvailable() const { return endExposureAvailable_; }
    const CameraCapabilities& Capabilities() const { return capabilities_; }

    // --- Cooler
    void OnTimer(int timerId);
    // After the Temperature Settings dialog closed with OK.
    void ApplySetPoint(double setPoint);
    CoolerControl& Cooler() { return cooler_; }

    // --- Focuser: each frame records where it stood when the frame came in
    Focuser& FocuserDevice() { return focuser_; }
    // --- Filter wheel: the first one listed comes and goes with the camera
    FilterWheel& Wheel() { return filterWheel_; }

    // --- Grab
    void StartGrab();
    // Starts a grab after asking for sequence settings; given settings switch sequence mode on.
    void SequenceGrab(const std::function<std::optional<SequenceSettings>()>& askSettings);
    void AbortFrame();
    // Aborts a running grab and serves its status calls until the worker has ended. Used before
    // the camera goes away or the window is destroyed.
    void AbortGrabAndWait();
    // Ends any grab and closes the camera; the main window calls it when it is destroyed.
    void Shutdown();
    bool GrabRunning() const { return grabRunning_; }
    // Set while the Calibration Library takes masters: nothing else may drive the camera.
    void SetCameraHeld(bool held) { cameraHeld_ = held; }
    bool CameraHeld() const { return cameraHeld_; }
    // Set while a run of the program's own drives the camera; an empty run clears it.
    void SetOwnRun(OwnCameraRun run);
    bool OwnRunActive() const { return static_cast<bool>(ownRun_.abort); }
    // Told of each sequence frame as it goes to its file, and whether more frames follow.
    void SetSequenceFrameHook(std::function<void(const CImagePlane&, bool more)> hook) {
        sequenceFrameHook_ = std::move(hook);
    }
    // Replaces the writer of sequence files (a slow disk in tests); before the first sequence.
    void SetSequenceFileWriter(SequenceWriter::WriteFile write) { writeFile_ = std::move(write); }
    // Holds a sequence before its next exposure, or lets it go on; its numbering is kept.
    void HoldGrab(bool hold) { block_.hold.store(hold ? 1 : 0); }
    // The grab waits at the hold: the camera is free for a run of the program's own.
    bool GrabHeld() const { return grabRunning_ && block_.holding.load() != 0; }
    bool SequenceMode() const { return sequenceMode_; }
    bool ShutterOpen() const { return shutterOpen_; }
    const SequenceSettings& Sequence() const { return sequence_; }
    const GrabParams& Block() const { return block_; }
    // Calibrate Frames, from the next grab on: the worker applies the library's matching masters
    // to every frame before it is shown; why a frame stayed raw goes to the message pane.
    void SetCalibrateFrames(bool on) { calibrateFrames_ = on; }
    bool CalibrateFrames() const { return calibrateFrames_; }
    // Set while a numbered sequence runs.
    std::optional<SequenceProgressState> SequenceProgress() const;

    // The receiving end of the status protocol, run by the queue on the user-interface thread.
    void ShowGrabStatusText(const std::string& text);
    std::intptr_t HandleGrabStatus(int code, std::intptr_t value);

    // --- Direct camera commands
    void EndExposure();
    void TriggerExposure();
    void ToggleBackgroundFlush();
    bool BackgroundFlush() const { return backgroundFlush_; }
    // Switches the library log off, or on into the file that askPath returns (nothing: stays off).
    void ToggleLibraryLog(const std::function<std::optional<std::string>()>& askPath);
    bool LibraryLog() const { return libraryLog_; }

  private:
    std::intptr_t DeliverFrame();
    std::intptr_t DeliverFrameToPlane();
    void PrepareFrame();
    bool ReadyForFrame();
    bool TakeFrame(CImagePlane& plane);
    void SaveSequenceFrame(std::unique_ptr<CImagePlane> frame);
    std::unique_ptr<CImagePlane> SequenceCopyOf(const CImagePlane& plane);
    void CollectWrites();
    std::intptr_t SaveFrameBesideBusyWindow();
    void ShowCalibrationNote();
    void ReportGrabFailure();
    void EndOfGrab();
    void FillBlock();
    void StampAccessories(CImagePlane& plane);

    ICameraSessionHost& host_;
    IGrabPanel& panel_;
    GrabStatusQueue& queue_;

    DeviceChoice device_;
    CameraHandle camera_ = VYR_NO_HANDLE;
    bool endExposureAvailable_ = false;
    bool shutterOpen_ = false;
    bool backgroundFlush_ = false;
    bool libraryLog_ = false;

    GrabPanelValues grab_;  // the panel's values copied for the current grab
    SequenceSettings sequence_;
    bool sequenceMode_ = false;
    // Set by the Setup Sequence dialog's Begin, cleared once its grab has started: a grab in
    // sequence mode without it continues an earlier sequence.
    bool sequenceFromDialog_ = false;
    CameraCapabilities capabilities_;
    bool grabRunning_ = false;
    bool cameraHeld_ = false;
    bool deliveringFrame_ = false;
    GrabParams block_;
    CoolerControl cooler_;
    double sequenceStart_ = 0;
    double firstFrameSeconds_ = -1, lastFrameSeconds_ = -1;
    int framesSaved_ = 0;
    // The frame the worker reads into, with the analysis and picture it prepares for it. The
    // worker uses it between its start and its frame's delivery, the user-interface thread only
    // while it delivers (the worker then waits for it) or while no worker runs.
    CImagePlane nextFrame_;
    bool nextFrameAnalysed_ = false;
    // A copy of the frame for the sequence writer, made by the worker with the rest.
    PixelBuffer<std::uint16_t> sequenceCopy_;
    SequenceWriter::WriteFile writeFile_;
    std::unique_ptr<SequenceWriter> writer_;  // from the first sequence frame on
    bool endPending_ = false;                 // the worker has ended, frames are still written
    bool calibrateFrames_ = false;
    bool calibrationNoteShown_ = false;
    FrameCalibrator calibrator_;  // kept between grabs with the masters it has prepared
    Focuser focuser_;
    FilterWheel filterWheel_;
    OwnCameraRun ownRun_;
    std::function<void(const CImagePlane&, bool)> sequenceFrameHook_;
};
