// SPDX-License-Identifier: GPL-3.0-or-later
#include "panels/TemperatureSettingsDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "acquisition/Cooler.h"
#include "acquisition/CoolerControl.h"
#include "base/DialogValidation.h"
#include "base/OperatorHooks.h"
#include "base/SettingsStore.h"

// Example: a stored 0, or a value above kReadIntervalHigh, yields kDefaultReadIntervalSeconds. Any
// value within the inclusive bounds kReadIntervalLow to kReadIntervalHigh is returned unchanged.
int StoredReadIntervalSeconds() {
    const int seconds = ReadSettingInt(kGrabSection, kReadIntervalKey, kDefaultReadIntervalSeconds);
    return seconds >= kReadIntervalLow && seconds <= kReadIntervalHigh
               ? seconds
               : kDefaultReadIntervalSeconds;
}

CTemperatureSettingsDialog::CTemperatureSettingsDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Temperature Settings");
    // The stored set-point and ramp rate fall back to 25.0 and 0.0 when absent. The interval goes
    // through StoredReadIntervalSeconds, so an out-of-range stored value never reaches the field.
    setPoint_ = ReadSettingDouble(kGrabSection, kTemperatureKey, "25.0");
    readInterval_ = StoredReadIntervalSeconds();
    readDuringExposure_ = ReadSettingInt(kGrabSection, kReadDuringExposureKey, 0) != 0;
    rampRate_ = ReadSettingDouble(kGrabSection, kRampRateKey, "0.0");
    warmUp_ = ReadSettingInt(kGrabSection, kWarmUpKey, 0) != 0;

    auto* grid = new QGridLayout(this);
    // Fifteen significant digits show the stored double as it is. QString::number's default
    // precision of six would round, say, 12.3456789 to 12.3457, and the next OK would store the
    // rounded value.
    setPointEdit_ = new QLineEdit(QString::number(setPoint_, 'g', 15), this);
    setPointEdit_->setObjectName("setPoint");
    intervalEdit_ = new QLineEdit(QString::number(readInterval_), this);
    intervalEdit_->setObjectName("readInterval");
    duringExposure_ = new QCheckBox("Read temperature during exposure", this);
    duringExposure_->setChecked(readDuringExposure_);
    grid->addWidget(new QLabel("Setpoint", this), 0, 0);
    grid->addWidget(setPointEdit_, 0, 1);
    grid->addWidget(new QLabel("Deg. Celsius", this), 0, 2);
    grid->addWidget(new QLabel("Read Interval", this), 1, 0);
    grid->addWidget(intervalEdit_, 1, 1);
    grid->addWidget(new QLabel("Seconds", this), 1, 2);
    grid->addWidget(duringExposure_, 2, 0, 1, 3);
    // The optional slow approach: 0 sends a new set-point at once.
    rampEdit_ = new QLineEdit(QString::number(rampRate_, 'g', 15), this);
    rampEdit_->setObjectName("rampRate");
    rampEdit_->setToolTip("0 sends a new set-point at once");
    warmUpBox_ = new QCheckBox("Warm up before disconnecting", this);
    warmUpBox_->setChecked(warmUp_);
    grid->addWidget(new QLabel("Ramp Rate", this), 3, 0);
    grid->addWidget(rampEdit_, 3, 1);
    grid->addWidget(new QLabel("Deg. per Minute", this), 3, 2);
    grid->addWidget(warmUpBox_, 4, 0, 1, 3);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    grid->addWidget(buttons, 5, 0, 1, 3);
    connect(buttons, &QDialogButtonBox::accepted, this, &CTemperatureSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CTemperatureSettingsDialog::reject);
}

void CTemperatureSettingsDialog::accept() {
    // Whatever parses is taken and stored first, also when it then fails its range check.
    double setPoint = setPoint_;
    int interval = readInterval_;
    const auto setPointCheck = CheckNumberField(setPointEdit_->text().toStdString(), kSetPointLow,
                                                kSetPointHigh, setPoint);
    const auto intervalCheck = CheckIntField(intervalEdit_->text().toStdString(), kReadIntervalLow,
                                             kReadIntervalHigh, interval);
    double rampRate = rampRate_;
    const auto rampCheck =
        CheckNumberField(rampEdit_->text().toStdString(), kRampRateLow, kRampRateHigh, rampRate);
    // The members and the stored settings are updated before any message is shown. So even a
    // rejected OK changes what the getters return and what the next dialog shows.
    setPoint_ = setPoint;
    readInterval_ = interval;
    readDuringExposure_ = duringExposure_->isChecked();
    WriteSettingInt(kGrabSection, kReadIntervalKey, readInterval_);
    WriteSettingDouble(kGrabSection, kTemperatureKey, setPoint_);
    WriteSettingInt(kGrabSection, kReadDuringExposureKey, readDuringExposure_ ? 1 : 0);
    rampRate_ = rampRate;
    warmUp_ = warmUpBox_->isChecked();
    WriteSettingDouble(kGrabSection, kRampRateKey, rampRate_);
    WriteSettingInt(kGrabSection, kWarmUpKey, warmUp_ ? 1 : 0);

    // The checks are reported one at a time, in the order set-point, interval, ramp rate. Only the
    // first failing field gets its message and the focus, and the dialog closes only when all
    // three pass.
    if (setPointCheck) {
        ShowMessage(*setPointCheck, MessageIcon::Warning);
        setPointEdit_->setFocus();
        return;
    }
    if (intervalCheck) {
        ShowMessage(*intervalCheck, MessageIcon::Warning);
        intervalEdit_->setFocus();
        return;
    }
    if (rampCheck) {
        ShowMessage(*rampCheck, MessageIcon::Warning);
        rampEdit_->setFocus();
        return;
    }
    QDialog::accept();
}
