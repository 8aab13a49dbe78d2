// SPDX-License-Identifier: GPL-3.0-or-later
// The floating "Calibration Library" window: the masters in the library folder as their
// headers describe them, the folder and the set-point tolerance that matching uses, and a
// Rescan for files filed or copied in meanwhile. Below them the plan of what the library is to
// hold, the masters it lacks for the connected camera, and "Take missing", which takes them on
// a thread of its own while the camera side refuses grabs. The window's place is kept in the
// settings.
#pragma once

#include <QStringList>
#include <atomic>
#include <thread>
#include <vector>

#include "acquisition/CameraCapabilities.h"
#include "acquisition/MasterTaking.h"
#include "analysis/FloatingWindow.h"
#include "calibration/CalibrationLibrary.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

// What the window needs of the camera side, which implements it.
class ICalibrationCamera {
  public:
    virtual ~ICalibrationCamera() = default;
    virtual CameraHandle Camera() const = 0;  // VYR_NO_HANDLE when none is connected
    virtual const CameraCapabilities& Capabilities() const = 0;
    virtual bool GrabRunning() const = 0;
    // Sends the set-point as the Temperature Settings dialog does.
    virtual void ApplySetPoint(double setPoint) = 0;
    // While held, grabs and everything else that would drive the camera are refused.
    virtual void HoldCamera(bool held) = 0;
};

inline constexpr char kCameraHeldMessage[] =
    "The Calibration Library is taking masters. Grab again when it has finished, or abort it.";

class CCalibrationLibraryWindow : public CFloatingWindow {
    Q_OBJECT

  public:
    explicit CCalibrationLibraryWindow(QWidget* owner = nullptr);
    ~CCalibrationLibraryWindow() override;

    // Opens the window floating over owner and reads the folder; does nothing while it is open.
    void Create(QWidget* owner);
    // Closes it, saving its place; does nothing while it is closed.
    void Destroy() override;
    bool IsOpen() const { return open_; }

    // Reads the folder's index again.
    void Rescan();

    // The camera side, or null when it goes (a run is then aborted and waited for).
    void SetCamera(ICalibrationCamera* camera);
    // A grab started or ended, or the camera came or went: Take missing follows.
    void CameraStateChanged();
    bool Taking() const { return run_.joinable(); }

    // The rows as shown, cells joined by '|', and the line under the table; read by tests.
    QStringList RowTexts() const;
    QString SummaryText() const;
    // The missing masters as listed, one per line, and the run's step and time left.
    QString MissingText() const;
    QString StepText() const;
    QString TimeLeftText() const;

  private:
    void ChooseFolder();
    void ApplyTolerance();
    void ShowMasters(const std::vector<MasterInfo>& masters);
    QWidget* CreatePlanEditor();
    void ShowPlan(const LibraryPlan& plan);
    void ApplyPlan();
    // The masters the plan lacks for the connected camera; false when none is connected.
    bool Missing(std::vector<MasterInfo>& missing) const;
    void ShowMissing();
    void UpdateButtons();
    void TakeMissing();
    void ShowProgress(const MasterTakingProgress& progress);
    void RunEnded(bool done, const QString& error);
    void StopRun();

    ICalibrationCamera* camera_ = nullptr;
    std::thread run_;
    std::atomic<bool> abort_{false};
    MasterTakingRequest request_;  // read by the run while it goes

    bool open_ = false;
    QLineEdit* folder_;
    QPushButton* choose_;
    QLineEdit* tolerance_;
    QPushButton* rescan_;
    QTableWidget* table_;
    QLabel* summary_;
    QCheckBox* planBias_;
    QLineEdit* planDarks_;
    QLineEdit* planFlat_;
    QLineEdit* planBinnings_;
    QLineEdit* planCount_;
    QLineEdit* planSetTemp_;
    QLabel* missing_;
    bool anyMissing_ = false;
    QPushButton* take_;
    QPushButton* abortRun_;
    QProgressBar* progress_;
    QLabel* timeLeft_;
    QLabel* step_;
};
