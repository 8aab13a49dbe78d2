// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/AnalysisDialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/OperatorHooks.h"
#include "base/SettingsStore.h"
#include "shell/DataValidation.h"

namespace {

// All six settings are read and written under this one section.
const char kSection[] = "Analysis";

// 'g' with 15 significant digits shows the stored double without trailing zeros.
QString StoredNumber(const char* key, const char* defaultText) {
    // Shown as the settings store converts it, in its shortest form (0.050000 shows 0.05).
    return QString::number(ReadSettingDouble(kSection, key, defaultText), 'g', 15);
}

}  // namespace

CAnalysisDialog::CAnalysisDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Analysis Settings");

    // Double defaults are passed as text, integer defaults as numbers.
    lowField_ = new QLineEdit(StoredNumber("LCutoff", "0.05"));
    highField_ = new QLineEdit(StoredNumber("UCutoff", "0.001"));
    powerField_ = new QLineEdit(StoredNumber("DisplayPower", "0.7"));
    auto* contrast = new QGroupBox("Automatic Contrast Adjustment Settings");
    auto* contrastForm = new QFormLayout(contrast);
    contrastForm->addRow("Dimmest Data Threshold", lowField_);
    contrastForm->addRow("Brightest Data Threshold", highField_);
    contrastForm->addRow("Contrast Curve Power", powerField_);

    discardBox_ = new QCheckBox("Discard data around edges\nof image during analysis");
    discardBox_->setChecked(ReadSettingInt(kSection, "DataDiscard", 1) != 0);
    // The pixel count field stays editable and is validated even when the discard box is
    // unchecked.
    discardPixelsField_ =
        new QLineEdit(QString::number(ReadSettingInt(kSection, "DiscardPixels", 10)));
    auto* discardRow = new QHBoxLayout;
    discardRow->addWidget(discardBox_);
    discardRow->addWidget(discardPixelsField_);
    discardRow->addWidget(new QLabel("Pixels"));

    offsetField_ = new QLineEdit(QString::number(ReadSettingInt(kSection, "SubtractOffset", 200)));
    auto* offsetForm = new QFormLayout;
    offsetForm->addRow("Subtract Offset", offsetField_);

    setDefaultButton_ = new QPushButton("Set Default");
    applyButton_ = new QPushButton("Apply");
    cancelButton_ = new QPushButton("Cancel");
    // Enter acts as "Set Default", Escape as "Cancel" (QDialog's reject).
    setDefaultButton_->setDefault(true);
    // Without autoDefault off, focusing Apply or Cancel would let Enter press that button instead
    // of "Set Default".
    applyButton_->setAutoDefault(false);
    cancelButton_->setAutoDefault(false);
    connect(setDefaultButton_, &QPushButton::clicked, this, &CAnalysisDialog::OnSetDefault);
    connect(applyButton_, &QPushButton::clicked, this, &CAnalysisDialog::OnApply);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(setDefaultButton_);
    buttons->addWidget(applyButton_);
    buttons->addWidget(cancelButton_);

    // Stacks the contrast group, the discard row, the offset row and the buttons.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(contrast);
    layout->addLayout(discardRow);
    layout->addLayout(offsetForm);
    layout->addLayout(buttons);
}

// Checks the fields in order and stops at the first bad one. The members change only when every
// check passes, so a failed attempt leaves their earlier values.
bool CAnalysisDialog::Validate() {
    const auto low = ValidateNumber(lowField_, 0, 0.99);
    if (!low) return false;
    const auto high = ValidateNumber(highField_, 0, 0.99);
    if (!high) return false;
    const auto power = ValidateNumber(powerField_, 0, 10);
    if (!power) return false;
    const auto pixels = ValidateInteger(discardPixelsField_, 0, 65535);
    if (!pixels) return false;
    const auto offset = ValidateInteger(offsetField_, 0, 65535);
    if (!offset) return false;
    // Each threshold may pass alone yet their sum may not: 0.6 and 0.5 give 1.1 and are refused,
    // while 0.05 and 0.001 pass.
    if (*low + *high >= 1.0) {
        ShowMessage(
            "The sum of Dimmest Data Threshold and\nBrightest Data Threshold must be less than "
            "1.0.");
        lowField_->setFocus();
        return false;
    }
    lowCutoff_ = *low;
    highCutoff_ = *high;
    displayPower_ = *power;
    discard_ = discardBox_->isChecked();
    discardPixels_ = *pixels;
    subtractOffset_ = *offset;
    return true;
}

// Stores all six validated values in the settings store.
void CAnalysisDialog::OnSetDefault() {
    if (!Validate()) return;
    WriteSettingDouble(kSection, "LCutoff", lowCutoff_);
    WriteSettingDouble(kSection, "UCutoff", highCutoff_);
    WriteSettingDouble(kSection, "DisplayPower", displayPower_);
    WriteSettingInt(kSection, "DataDiscard", discard_ ? 1 : 0);
    WriteSettingInt(kSection, "DiscardPixels", discardPixels_);
    WriteSettingInt(kSection, "SubtractOffset", subtractOffset_);
    // Closes as a cancel so that the caller leaves the current image alone.
    reject();
}

// Apply keeps the values only in the dialog's members for the caller; nothing is written to the
// settings store.
void CAnalysisDialog::OnApply() {
    if (Validate()) accept();
}
