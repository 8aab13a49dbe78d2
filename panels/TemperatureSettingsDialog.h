// SPDX-License-Identifier: GPL-3.0-or-later
// "Temperature Settings": the cooler set-point, the readout interval and the read-during-
// exposure switch, kept in the "Grab" settings.
#pragma once

#include <QDialog>
#include <optional>

class QCheckBox;
class QLineEdit;

// The stored read interval in seconds. A value outside the dialog's range (a hand-edited or
// damaged settings file) gives the default, so that the readout timer neither spins nor
// overflows.
int StoredReadIntervalSeconds();

class CTemperatureSettingsDialog : public QDialog {
    Q_OBJECT

  public:
    explicit CTemperatureSettingsDialog(QWidget* parent = nullptr);

    double SetPoint() const { return setPoint_; }
    int ReadInterval() const { return readInterval_; }
    bool ReadDuringExposure() const { return readDuringExposure_; }
    double RampRate() const { return rampRate_; }
    bool WarmUpBeforeDisconnect() const { return warmUp_; }

  public slots:
    // Stores what was entered, then checks it; the dialog stays open after a failed check.
    void accept() override;

  private:
    QLineEdit* setPointEdit_ = nullptr;
    QLineEdit* intervalEdit_ = nullptr;
    QCheckBox* duringExposure_ = nullptr;
    QLineEdit* rampEdit_ = nullptr;
    QCheckBox* warmUpBox_ = nullptr;
    double setPoint_ = 25.0;
    int readInterval_ = 5;
    bool readDuringExposure_ = false;
    double rampRate_ = 0.0;
    bool warmUp_ = false;
};
