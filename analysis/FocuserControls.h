// SPDX-License-Identifier: GPL-3.0-or-later
// The focuser's part of the Focus window: its position (and temperature when it has a
// sensor), a step size and In/Out buttons. Shown only while a focuser is connected.
#pragma once

#include <QTimer>
#include <QWidget>

class Focuser;
class QLabel;
class QPushButton;
class QSpinBox;

class CFocuserControls : public QWidget {
    Q_OBJECT
  public:
    explicit CFocuserControls(QWidget* parent = nullptr);

    // The camera side's focuser; null when there is none (the controls hide).
    void SetFocuser(Focuser* focuser);
    // The window opened: connects the first focuser listed unless one is, and follows it.
    void Activate();
    // The window closed: stops following the focuser; it stays connected.
    void Deactivate();

    int StepSize() const;

  private:
    void Move(int direction);
    void Refresh();

    Focuser* focuser_ = nullptr;
    QLabel* position_ = nullptr;
    QLabel* temperatureCaption_ = nullptr;
    QLabel* temperature_ = nullptr;
    QSpinBox* step_ = nullptr;
    QPushButton* in_ = nullptr;
    QPushButton* out_ = nullptr;
    QTimer poll_;
};
