// SPDX-License-Identifier: GPL-3.0-or-later
// The modeless "Grab Control" panel: the one place where the operator sets up an exposure.
// It reads the camera's capabilities when a camera is opened, checks and hands on its values
// when a grab starts, and turns its buttons into commands to the main window.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "acquisition/GrabPanel.h"
#include "image/ImageRect.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class IGrabStatusReceiver;

inline constexpr char kGrabControlSection[] = "GrabControlDialog";

class CGrabControlDlg : public QDialog, public IGrabPanel {
    Q_OBJECT

  public:
    // owner receives the status codes of the mode, shutter, frame-type and flush controls.
    CGrabControlDlg(QWidget* parent, IGrabStatusReceiver* owner);
    ~CGrabControlDlg() override;

    void UpdateForCamera(CameraHandle handle, const CameraCapabilities& capabilities) override;
    void SetSequenceMode(bool on) override;
    void SetFilters(const std::vector<std::string>& names, int slot) override;
    void SetGrabState(bool grabbing) override;
    bool CollectValues() override;
    const GrabPanelValues& Values() const override { return values_; }

    void ResetSubframe();
    // r in absolute, unbinned sensor pixels, right and bottom exclusive.
    void SetRegionFromCursor(const ImageRect& r);
    // Shows the Calibrate Frames switch as the main window holds it; emits nothing.
    void SetCalibrateFrames(bool on);

    // Panel state beyond the values handed on; read by tests and the main window.
    double ExposureSeconds = 0.1;
    double DelaySeconds = 0.0;
    int RegionWidth = 0;
    int RegionHeight = 0;
    int ImagingArea[4] = {};  // left, top, right, bottom
    int FullAreaCorner[2] = {};
    bool CanEndExposure = false;
    bool CanTrigger = false;
    bool Grabbing = false;
    bool ShutterOpen = false;

    // The first showing in a run restores the stored position; tests reset it.
    static void ResetFirstShowing();

  signals:
    // The buttons' commands to the main window; connect them queued, as posted commands.
    void grabFrameRequested();
    void endExposureRequested();
    void abortFrameRequested();
    void triggerExposureRequested();
    // The operator clicked the Calibrate Frames box.
    void calibrateFramesToggled(bool on);
    // The operator chose the filter in this slot (from 1).
    void filterChosen(int slot);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void CreateControls();
    void LoadSettings();
    void EnableAll(bool enable);
    void SetControlsForGrab(bool enable);
    void OnXBinChanged();
    void OnYBinChanged();
    void OnSquareBinClicked(bool checked);
    void OnGrabClicked();
    void OnShutterClicked();
    void FillFrameTypes();
    void FillTriggers();
    // Disables what the connected camera does not have.
    void ApplyCapabilities();
    int XBinValue() const;
    int YBinValue() const;
    bool Fail(QWidget* field, const std::string& message);
    void StorePlacement();

    IGrabStatusReceiver* owner_;
    GrabPanelValues values_;

    QComboBox* exposure_ = nullptr;
    QComboBox* delay_ = nullptr;
    QComboBox* frameType_ = nullptr;
    QComboBox* cameraMode_ = nullptr;
    QComboBox* trigger_ = nullptr;
    QLabel* filterLabel_ = nullptr;
    QComboBox* filter_ = nullptr;  // shown only with a filter wheel
    QLineEdit* offsetX_ = nullptr;
    QLineEdit* offsetY_ = nullptr;
    QLineEdit* width_ = nullptr;
    QLineEdit* height_ = nullptr;
    QPushButton* reset_ = nullptr;
    QCheckBox* useCursor_ = nullptr;
    QCheckBox* entireSensor_ = nullptr;
    QLineEdit* xBin_ = nullptr;
    QLineEdit* yBin_ = nullptr;
    QSpinBox* xBinSpin_ = nullptr;
    QSpinBox* yBinSpin_ = nullptr;
    QCheckBox* squareBin_ = nullptr;
    QLineEdit* tdiRate_ = nullptr;
    QCheckBox* backgroundFlush_ = nullptr;
    QCheckBox* calibrateFrames_ = nullptr;
    QPushButton* grab_ = nullptr;
    QPushButton* abort_ = nullptr;
    QPushButton* triggerButton_ = nullptr;
    QPushButton* shutter_ = nullptr;
    QGroupBox* acquisition_ = nullptr;
    QLabel* sequenceNote_ = nullptr;
    CameraCapabilities capabilities_;
    bool cameraOpen_ = false;
};
