// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/FocuserControls.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <cmath>

#include "acquisition/Focuser.h"
#include "base/SettingsStore.h"

namespace {

constexpr const char* kSection = "Focus";
constexpr const char* kStepKey = "FocuserStep";
constexpr int kDefaultStep = 100;
constexpr int kMaxStep = 100000;
// Often enough to follow a move as it happens.
constexpr int kPollMs = 200;

}  // namespace

// Builds the controls hidden and with the poll timer stopped; nothing is shown or polled until
// Activate connects a focuser.
CFocuserControls::CFocuserControls(QWidget* parent) : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(2);
    grid->addWidget(new QLabel(QStringLiteral("Focuser position:"), this), 0, 0);
    position_ = new QLabel(this);
    position_->setObjectName(QStringLiteral("focuserPosition"));
    grid->addWidget(position_, 0, 1);
    temperatureCaption_ = new QLabel(QStringLiteral("Focuser temperature:"), this);
    grid->addWidget(temperatureCaption_, 1, 0);
    temperature_ = new QLabel(this);
    temperature_->setObjectName(QStringLiteral("focuserTemperature"));
    grid->addWidget(temperature_, 1, 1);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Step:"), this));
    step_ = new QSpinBox(this);
    step_->setObjectName(QStringLiteral("focuserStep"));
    step_->setRange(1, kMaxStep);
    step_->setSuffix(QStringLiteral(" steps"));
    // A stored step outside 1 to kMaxStep is clamped before it is shown, so a stored 0 shows 1 and
    // 250000 shows 100000.
    step_->setValue(std::clamp(ReadSettingInt(kSection, kStepKey, kDefaultStep), 1, kMaxStep));
    // Each accepted change is written at once, so the step survives closing the window.
    connect(step_, &QSpinBox::valueChanged, this,
            [](int value) { WriteSettingInt(kSection, kStepKey, value); });
    row->addWidget(step_);
    in_ = new QPushButton(QStringLiteral("In"), this);
    in_->setObjectName(QStringLiteral("focuserIn"));
    in_->setToolTip(QStringLiteral("Move the focuser inward by the step"));
    out_ = new QPushButton(QStringLiteral("Out"), this);
    out_->setObjectName(QStringLiteral("focuserOut"));
    out_->setToolTip(QStringLiteral("Move the focuser outward by the step"));
    row->addWidget(in_);
    row->addWidget(out_);
    row->addStretch(1);
    grid->addLayout(row, 2, 0, 1, 2);
    grid->setColumnStretch(1, 1);

    connect(in_, &QPushButton::clicked, this, [this] { Move(-1); });
    connect(out_, &QPushButton::clicked, this, [this] { Move(+1); });
    // While polling runs, the labels follow the focuser every kPollMs milliseconds.
    connect(&poll_, &QTimer::timeout, this, &CFocuserControls::Refresh);
    poll_.setInterval(kPollMs);
    hide();
}

void CFocuserControls::SetFocuser(Focuser* focuser) {
    // Whether the old focuser was being followed decides whether the new one is; a swap while the
    // window is closed leaves polling stopped.
    const bool following = poll_.isActive();
    Deactivate();
    focuser_ = focuser;
    if (following) Activate();
}

void CFocuserControls::Activate() {
    // Without a focuser, or when Connect fails, the controls stay hidden and polling does not
    // start.
    if (!focuser_ || !focuser_->Connect()) {
        hide();
        return;
    }
    // Refreshed before show, so the first visible text is a current reading.
    Refresh();
    show();
    poll_.start();
}

void CFocuserControls::Deactivate() {
    poll_.stop();
    // With a focuser the controls keep their visibility; only its absence hides them.
    if (!focuser_) hide();
}

int CFocuserControls::StepSize() const {
    return step_->value();
}

void CFocuserControls::Move(int direction) {
    if (!focuser_) return;
    // A step typed but not yet confirmed counts as it stands.
    step_->interpretText();
    // The sign comes from the button: a step of 100 and In gives MoveBy(-100).
    focuser_->MoveBy(direction * step_->value());
    // Read again at once rather than at the next poll, so the label reflects the move without
    // waiting up to kPollMs.
    Refresh();
}

void CFocuserControls::Refresh() {
    if (!focuser_) return;
    const FocuserReading reading = focuser_->Read();
    position_->setToolTip(QString::fromStdString(focuser_->Name()));
    if (!reading.known)
        position_->setText(QStringLiteral("unknown"));
    else
        position_->setText(QString::number(reading.position) +
                           (reading.moving ? QStringLiteral(" (moving)") : QString()));
    // A non-finite temperature marks a focuser without a sensor: caption and value both hide, and
    // the text is left unchanged.
    const bool hasTemperature = std::isfinite(reading.temperature);
    temperatureCaption_->setVisible(hasTemperature);
    temperature_->setVisible(hasTemperature);
    if (hasTemperature)
        temperature_->setText(QLocale().toString(reading.temperature, 'f', 1) +
                              QStringLiteral(" °C"));
}
