// SPDX-License-Identifier: GPL-3.0-or-later
// The autofocus settings, reached from the Focus window: the sweep (step size, points,
// exposure, binning), the approach (backlash, direction), which frames are measured, and the
// triggers that make a sequence focus again. OK stores them in the section "Autofocus".
#pragma once

#include <QDialog>

#include "focus/AutoFocus.h"
#include "focus/RefocusTrigger.h"

class QComboBox;
class QDoubleSpinBox;
class QSpinBox;

class CAutoFocusSettingsDialog : public QDialog {
    Q_OBJECT
  public:
    explicit CAutoFocusSettingsDialog(QWidget* parent = nullptr);

    AutoFocusSettings Settings() const;
    RefocusSettings Refocus() const;

    void accept() override;

  private:
    AutoFocusSettings loaded_;  // keeps what the dialog does not show
    QSpinBox* step_ = nullptr;
    QSpinBox* points_ = nullptr;
    QDoubleSpinBox* exposure_ = nullptr;
    QSpinBox* binning_ = nullptr;
    QSpinBox* backlash_ = nullptr;
    QComboBox* approach_ = nullptr;
    QComboBox* frames_ = nullptr;
    QSpinBox* everyFrames_ = nullptr;
    QDoubleSpinBox* temperature_ = nullptr;
    QDoubleSpinBox* hfrRise_ = nullptr;
};
