// SPDX-License-Identifier: GPL-3.0-or-later
// What the main window asks of the analysis windows; plugged in after the window exists.
#pragma once

class CameraSession;
class CLumentaDoc;
class Focuser;
class ICalibrationCamera;

// The statistics, histogram, focus and FITS header windows.
class IAnalysisWindows {
  public:
    virtual ~IAnalysisWindows() = default;
    // The image whose window is current, or none; called on activation and after rebuilds,
    // newFrame when the rebuild was for a grabbed frame delivered into document.
    virtual void SetImage(CLumentaDoc* document, bool newFrame = false) = 0;
    // Close the window when it exists, else create it.
    virtual void ToggleStatistics() = 0;
    virtual void ToggleHistogram() = 0;
    virtual bool StatisticsShown() const = 0;
    virtual bool HistogramShown() const = 0;
    virtual void ToggleFocus() {}
    virtual bool FocusShown() const { return false; }
    virtual void ToggleFitsHeader() {}
    virtual bool FitsHeaderShown() const { return false; }
    // The masters of the calibration library, and its folder and tolerance.
    virtual void ToggleCalibrationLibrary() {}
    virtual bool CalibrationLibraryShown() const { return false; }
    // The camera side's focuser, for the Focus window; null when the camera side goes.
    virtual void SetFocuser(Focuser* focuser) { (void)focuser; }
    // The camera side, for taking the library's missing masters; null when it goes.
    virtual void SetCalibrationCamera(ICalibrationCamera* camera) { (void)camera; }
    // A grab started or ended, or the camera came or went.
    virtual void CameraStateChanged() {}
    // The camera side, for the Focus window's autofocus; null when it goes (a run ends first).
    virtual void SetCameraSession(CameraSession* session) { (void)session; }
    // A grab started with this frame type and frame size.
    virtual void GrabStarted(int frameType, int width, int height) {
        (void)frameType, (void)width, (void)height;
    }
};
