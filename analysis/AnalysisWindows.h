// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's statistics, histogram, focus and FITS header windows: each follows the image
// the main window announces, and opens or closes with its View menu command.
#pragma once

#include <QMetaObject>
#include <QWidget>

#include "analysis/ActiveImage.h"
#include "analysis/CalibrationLibraryWindow.h"
#include "analysis/FitsHeaderWindow.h"
#include "analysis/FocusWindow.h"
#include "analysis/HistogramDialog.h"
#include "analysis/IAnalysisWindows.h"
#include "analysis/ImageStatisticsDialog.h"

class CLumentaDoc;

// The document as the analysis windows see it; none for a null document.
ActiveImage ActiveImageOf(CLumentaDoc* document);

class CAnalysisWindows : public IAnalysisWindows {
  public:
    // The windows float over owner, which outlives this object.
    explicit CAnalysisWindows(QWidget* owner);
    ~CAnalysisWindows() override;

    void SetImage(CLumentaDoc* document, bool newFrame = false) override;
    void ToggleStatistics() override;
    void ToggleHistogram() override;
    bool StatisticsShown() const override { return statistics_.IsOpen(); }
    bool HistogramShown() const override { return histogram_.IsOpen(); }
    void ToggleFocus() override;
    bool FocusShown() const override { return focus_.IsOpen(); }
    void ToggleFitsHeader() override;
    bool FitsHeaderShown() const override { return header_.IsOpen(); }
    void ToggleCalibrationLibrary() override;
    bool CalibrationLibraryShown() const override { return library_.IsOpen(); }
    void SetFocuser(Focuser* focuser) override { focus_.SetFocuser(focuser); }
    void SetCalibrationCamera(ICalibrationCamera* camera) override { library_.SetCamera(camera); }
    void CameraStateChanged() override { library_.CameraStateChanged(); }
    void SetCameraSession(CameraSession* session) override { focus_.SetCameraSession(session); }
    void GrabStarted(int frameType, int width, int height) override {
        focus_.GrabStarted(frameType, width, height);
    }

    CImageStatisticsDialog& Statistics() { return statistics_; }
    CHistogramDialog& Histogram() { return histogram_; }
    CFocusWindow& Focus() { return focus_; }
    CFitsHeaderWindow& FitsHeader() { return header_; }
    CCalibrationLibraryWindow& CalibrationLibrary() { return library_; }

  private:
    QWidget* owner_;
    CImageStatisticsDialog statistics_;
    CHistogramDialog histogram_;
    CFocusWindow focus_;
    CFitsHeaderWindow header_;
    CCalibrationLibraryWindow library_;
    // The focus window follows the selection of the image it shows.
    QMetaObject::Connection selection_;
};
