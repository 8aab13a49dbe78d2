// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/AutoFocusSettingsDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QSpinBox>
#include <QVBoxLayout>

#include "analysis/DecimalSpinBox.h"

namespace {

// The range is set before the value because QSpinBox starts with a range of 0 to 99 and clamps
// setValue to the range in force. A stored step size of 500 set first would become 99.
QSpinBox* IntField(QWidget* parent, const char* name, int low, int high, int value,
                   const QString& suffix = {}) {
    auto* field = new QSpinBox(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setRange(low, high);
    field->setSuffix(suffix);
    field->setValue(value);
    return field;
}

// Decimals come first because QDoubleSpinBox rounds its range and value to the decimals in force,
// two by default. Set in the other order, the exposure minimum of 0.001 would round to 0. The box
// is created as a CDecimalSpinBox and returned as a QDoubleSpinBox.
QDoubleSpinBox* NumberField(QWidget* parent, const char* name, double low, double high,
                            int decimals, double value, const QString& suffix) {
    auto* field = new CDecimalSpinBox(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setDecimals(decimals);
    field->setRange(low, high);
    field->setSuffix(suffix);
    field->setValue(value);
    return field;
}

}  // namespace

// loaded_ is read once and kept whole. The refocus values are read only to fill the fields,
// because Refocus() builds its result from the fields alone.
CAutoFocusSettingsDialog::CAutoFocusSettingsDialog(QWidget* parent)
    : QDialog(parent), loaded_(LoadAutoFocusSettings()) {
    setWindowTitle(QStringLiteral("Autofocus Settings"));
    const RefocusSettings refocus = LoadRefocusSettings();

    auto* sweep = new QGroupBox(QStringLiteral("Run"), this);
    auto* form = new QFormLayout(sweep);
    step_ = IntField(this, "afStep", 1, 100000, loaded_.stepSize, QStringLiteral(" steps"));
    points_ = IntField(this, "afPoints", 5, 25, loaded_.points);
    exposure_ = NumberField(this, "afExposure", 0.001, 3600, 3, loaded_.exposureSeconds,
                            QStringLiteral(" s"));
    binning_ = IntField(this, "afBinning", 1, 8, loaded_.binning);
    backlash_ = IntField(this, "afBacklash", 0, 100000, loaded_.backlash, QStringLiteral(" steps"));
    approach_ = new QComboBox(this);
    approach_->setObjectName(QStringLiteral("afApproach"));
    // Each item carries its FocusApproach as an int, which Settings() casts back. The index set
    // below relies on Outward being item 0 and Inward item 1. Any approach other than Inward is
    // shown as Outward.
    approach_->addItem(QStringLiteral("Outward"), static_cast<int>(FocusApproach::Outward));
    approach_->addItem(QStringLiteral("Inward"), static_cast<int>(FocusApproach::Inward));
    approach_->setCurrentIndex(loaded_.approach == FocusApproach::Inward ? 1 : 0);
    frames_ = new QComboBox(this);
    frames_->setObjectName(QStringLiteral("afFrames"));
    // The item order carries the setting: index 0 stands for useRegion true, and Settings() reads
    // it back that way.
    frames_->addItem(QStringLiteral("Selected region, if any"));
    frames_->addItem(QStringLiteral("Whole frame"));
    frames_->setCurrentIndex(loaded_.useRegion ? 0 : 1);
    form->addRow(QStringLiteral("Step size:"), step_);
    form->addRow(QStringLiteral("Points:"), points_);
    form->addRow(QStringLiteral("Exposure:"), exposure_);
    form->addRow(QStringLiteral("Binning:"), binning_);
    form->addRow(QStringLiteral("Backlash:"), backlash_);
    form->addRow(QStringLiteral("Final approach:"), approach_);
    form->addRow(QStringLiteral("Measure:"), frames_);

    // 0 switches a trigger off, shown as "off".
    auto* again = new QGroupBox(QStringLiteral("Refocus during sequences"), this);
    auto* triggers = new QFormLayout(again);
    everyFrames_ =
        IntField(this, "afEveryFrames", 0, 100000, refocus.everyFrames, QStringLiteral(" frames"));
    temperature_ = NumberField(this, "afTemperature", 0, 50, 2, refocus.temperatureDelta,
                               QStringLiteral(" \u00b0C"));
    hfrRise_ =
        NumberField(this, "afHfrRise", 0, 1000, 1, refocus.hfrRisePercent, QStringLiteral(" %"));
    // A spin box shows its special-value text while it sits at its minimum, which is 0 for all
    // three of these fields.
    for (QAbstractSpinBox* field :
         {static_cast<QAbstractSpinBox*>(everyFrames_),
          static_cast<QAbstractSpinBox*>(temperature_), static_cast<QAbstractSpinBox*>(hfrRise_)})
        field->setSpecialValueText(QStringLiteral("off"));
    triggers->addRow(QStringLiteral("Every:"), everyFrames_);
    triggers->addRow(QStringLiteral("Temperature change over:"), temperature_);
    triggers->addRow(QStringLiteral("HFR rise over:"), hfrRise_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sweep);
    layout->addWidget(again);
    layout->addWidget(buttons);
}

AutoFocusSettings CAutoFocusSettingsDialog::Settings() const {
    // Starting from loaded_ keeps every stored field that the dialog has no control for.
    AutoFocusSettings s = loaded_;
    s.stepSize = step_->value();
    s.points = points_->value();
    s.exposureSeconds = exposure_->value();
    s.binning = binning_->value();
    s.backlash = backlash_->value();
    s.approach = static_cast<FocusApproach>(approach_->currentData().toInt());
    s.useRegion = frames_->currentIndex() == 0;
    return s;
}

RefocusSettings CAutoFocusSettingsDialog::Refocus() const {
    // The braces fill RefocusSettings in its declaration order, so these three values must stay in
    // the order of its fields.
    return {everyFrames_->value(), temperature_->value(), hfrRise_->value()};
}

void CAutoFocusSettingsDialog::accept() {
    // A value typed but not yet committed (no Enter, no focus change) counts as well.
    for (QAbstractSpinBox* field : findChildren<QAbstractSpinBox*>()) field->interpretText();
    // Both results are read only after the text has been interpreted. They are stored before
    // QDialog::accept closes the dialog, so a caller reacting to acceptance finds them already
    // saved.
    SaveAutoFocusSettings(Settings());
    SaveRefocusSettings(Refocus());
    QDialog::accept();
}
