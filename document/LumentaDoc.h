// SPDX-License-Identifier: GPL-3.0-or-later
// The document of one image window: it owns the image plane, opens and saves it, and carries
// the Analysis menu's commands. One document is the camera's "Grab Window".
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "document/Document.h"
#include "image/ImagePlane.h"
#include "image/ImageRect.h"

class CLumentaDoc : public CDocument {
    Q_OBJECT
  public:
    CLumentaDoc();
    ~CLumentaDoc() override;

    // The "Grab Window": an empty plane with the stored analysis settings.
    bool OnNewDocument() override;
    bool OnOpenDocument(const QString& path) override;
    // False, with the reason shown, while a grab delivers into this document or it is saved.
    bool CanCloseFrame() override;

    // Opens a file into this document by its extension (FITS, IMG) and analyses it.
    bool OpenImage(const std::string& path);
    // Saves the plane by the extension (FITS, IMG, raw, PNG); the failure has been shown.
    bool SaveImage(const std::string& path);

    // Saves on a worker thread so the window keeps painting; done runs on the user-interface
    // thread with the result. False (nothing started) while another save of this document runs.
    bool BeginSave(const QString& path, std::function<void(bool saved)> done);
    bool IsSaving() const { return saving_; }
    // Waits for a running save (tests and shutdown).
    void WaitForSave();

    // Menu commands.
    void OnFileSave();
    void OnFileSaveAs();
    void OnFileClose();
    void AnalyzeFullFrame();
    void AnalyzeRegion();
    void SubtractDarkFrame();
    void EditAnalysisSettings();
    void UseDefaultSettings();

    // Dark subtraction from a file already chosen; the menu command asks for the name.
    void SubtractDarkFrameFile(const std::string& path);
    // The three contrast values of the settings dialog's "Apply", then a full analysis.
    void ApplyAnalysisValues(double lowCutoff, double highCutoff, double displayPower);

    void ApplyAutoLevels();
    // The selection in the plane's own pixels (sensor pixels less the origin, over the binning);
    // empty when there is none.
    ImageRect SelectionInPlane() const;
    // The view sets a new selection (or clears it).
    void SetSelection(const ImageRect& selection);
    bool HasPixels() const { return Plane && Plane->Pixels && Plane->PixelCount() > 0; }

    bool AnalyzeRegionPending = false;
    ImageRect Selection;  // sensor pixels; empty when none
    bool GrabInProgress = false;
    bool IsGrabWindow = false;
    std::unique_ptr<CImagePlane> Plane;

  signals:
    // A save started or ended: the frame's wait cursor and the menu follow it.
    void SavingChanged(bool saving);
    // The operator selected a region or cleared the selection.
    void SelectionChanged();
    // File > Close found nothing against closing: the window showing this document closes.
    void CloseRequested();
    // Saved under a name the operator chose for a document without a file.
    void SavedUnderName(const QString& path);

  private:
    bool CreatePlane();
    void FinishSave(bool saved);

    bool saving_ = false;
    std::thread saveThread_;
    std::function<void(bool)> saveDone_;
};

// The file type of a path as the document sees it: the last 3 characters, or the last 6 when
// they end in ".gz". Lower case.
std::string DocumentFileType(const std::string& path);
