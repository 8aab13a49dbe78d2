// SPDX-License-Identifier: GPL-3.0-or-later
#include "document/AnalysisDialog.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/DialogValidation.h"
#include "base/OperatorHooks.h"
#include "base/SettingsStore.h"

namespace {

// Settings section that all six keys of this dialog are read from and written to.
const char kSection[] = "Analysis";

// A refused field is reported and gets the focus with its text selected, so the dialog stays
// open on it.
bool FieldAccepted(QLineEdit* field, const std::optional<std::string>& refusal) {
    // An absent refusal means the check passed; only a refusal's text reaches the operator.
    if (!refusal) return true;
    ShowMessage(*refusal);
    field->setFocus();
    field->selectAll();
    return false;
}

// The default is passed as text, so a key that was never stored shows it, e.g. 0.05 for LCutoff.
QString StoredNumber(const char* key, const char* defaultText) {
    // Shown as the settings store converts it, in its shortest form (0.050000 shows 0.05).
    return QString::number(ReadSettingDouble(kSection, key, defaultText), 'g', 15);
}

}  // namespace

// Every field starts from its stored setting or default; Qt owns the widgets through the layouts,
// the last of which is installed on the dialog itself.
CAnalysisDialog::CAnalysisDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Analysis Settings");

    lowField_ = new QLineEdit(StoredNumber("LCutoff", "0.05"));
    highField_ = new QLineEdit(StoredNumber("UCutoff", "0.001"));
    powerField_ = new QLineEdit(StoredNumber("DisplayPower", "0.7"));
    auto* contrast = new QGroupBox("Automatic Contrast Adjustment Settings");
    auto* contrastForm = new QFormLayout(contrast);
    contrastForm->addRow("Dimmest Data Threshold", lowField_);
    contrastForm->addRow("Brightest Data Threshold", highField_);
    contrastForm->addRow("Contrast Curve Power", powerField_);

    discardBox_ = new QCheckBox("Discard data around edges\nof image during analysis");
    // Any nonzero stored value checks the box; with nothing stored, the default 1 checks it.
    discardBox_->setChecked(ReadSettingInt(kSection, "DataDiscard", 1) != 0);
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
    // With auto-default on, a focused Apply or Cancel would take Enter for itself; with it off,
    // Enter stays with Set Default wherever the focus is.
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

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(contrast);
    layout->addLayout(discardRow);
    layout->addLayout(offsetForm);
    layout->addLayout(buttons);
}

bool CAnalysisDialog::Validate() {
    // Both lambdas share the range check and the focus handling: numbers run from 0 to the given
    // high bound (0.99 for each threshold, 10 for the power), integers from 0 to 65535.
    const auto number = [](QLineEdit* field, double high, double& value) {
        return FieldAccepted(field, CheckNumberField(field->text().toStdString(), 0, high, value));
    };
    const auto integer = [](QLineEdit* field, int& value) {
        return FieldAccepted(field, CheckIntField(field->text().toStdString(), 0, 65535, value));
    };
    // Fields are checked in screen order and the first refusal stops the rest; members change only
    // after every field and the sum rule pass, so the getters keep the values of the last success.
    double low = 0, high = 0, power = 0;
    int pixels = 0, offset = 0;
    if (!number(lowField_, 0.99, low) || !number(highField_, 0.99, high) ||
        !number(powerField_, 10, power) || !integer(discardPixelsField_, pixels) ||
        !integer(offsetField_, offset))
        return false;
    // Each threshold may pass on its own but not together: 0.5 and 0.5 sum to 1.0 and are refused,
    // while the defaults 0.05 and 0.001 sum to 0.051 and pass.
    if (low + high >= 1.0) {
        ShowMessage(
            "The sum of Dimmest Data Threshold and\nBrightest Data Threshold must be less than "
            "1.0.");
        // Focus goes to the dimmest field, without selecting its text.
        lowField_->setFocus();
        return false;
    }
    lowCutoff_ = low;
    highCutoff_ = high;
    displayPower_ = power;
    discard_ = discardBox_->isChecked();
    discardPixels_ = pixels;
    subtractOffset_ = offset;
    return true;
}

void CAnalysisDialog::OnSetDefault() {
    // A refusal leaves the stored settings untouched; otherwise all six values are written, with
    // the check box stored as 1 or 0.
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

void CAnalysisDialog::OnApply() {
    // Only a successful validation accepts, so exec returns Accepted with the getters already
    // holding the new values.
    if (Validate()) accept();
}
