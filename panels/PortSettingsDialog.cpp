// SPDX-License-Identifier: GPL-3.0-or-later
#include "panels/PortSettingsDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "libvyr/libvyr.h"

namespace {

struct DeviceEntry {
    std::string name;
    int code = 0;
    std::string description;
};

constexpr int kCodeRole = Qt::UserRole;
constexpr int kDescriptionRole = Qt::UserRole + 1;

}  // namespace

CPortSettingsDialog::CPortSettingsDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Camera Port Settings");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Device:", this));
    devices_ = new QComboBox(this);
    devices_->setObjectName("devices");
    devices_->setEditable(true);
    devices_->setInsertPolicy(QComboBox::NoInsert);
    // A typed name is taken as typed ("vyrcam" must not turn into "vyrcam0").
    devices_->setCompleter(nullptr);
    layout->addWidget(devices_);
    description_ = new QLabel(this);
    description_->setObjectName("description");
    layout->addWidget(description_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* rescan = buttons->addButton("Rescan", QDialogButtonBox::ActionRole);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CPortSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPortSettingsDialog::reject);
    connect(rescan, &QPushButton::clicked, this, &CPortSettingsDialog::Scan);
    connect(devices_, &QComboBox::currentIndexChanged, this, &CPortSettingsDialog::ShowDescription);

    Scan();
}

void CPortSettingsDialog::Scan() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    devices_->clear();
    std::vector<DeviceEntry> entries;
    VYRBeginDeviceScan(VYR_DEVICE_CAMERA);
    for (bool first = true;; first = false) {
        DeviceEntry entry;
        char name[VYR_DEVICE_NAME_SIZE] = {};
        char description[VYR_DEVICE_DESCRIPTION_SIZE] = {};
        const int result = first ? VYRFirstScannedDevice(&entry.code, name, description)
                                 : VYRNextScannedDevice(&entry.code, name, description);
        if (result != 0) break;
        name[VYR_DEVICE_NAME_SIZE - 1] = '\0';
        description[VYR_DEVICE_DESCRIPTION_SIZE - 1] = '\0';
        entry.name = name;
        entry.description = description;
        entries.push_back(std::move(entry));
    }
    VYREndDeviceScan();
    // The old consumer systems' parallel-port camera has no place on this host.

    std::stable_sort(entries.begin(), entries.end(),
                     [](const DeviceEntry& a, const DeviceEntry& b) { return a.name < b.name; });
    {
        const QSignalBlocker quiet(devices_);
        for (const DeviceEntry& entry : entries) {
            devices_->addItem(QString::fromStdString(entry.name));
            const int index = devices_->count() - 1;
            devices_->setItemData(index, entry.code, kCodeRole);
            devices_->setItemData(index, QString::fromStdString(entry.description),
                                  kDescriptionRole);
        }
    }
    if (devices_->count() == 0) {
        description_->setText(kNoDevicesText);
    } else {
        devices_->setCurrentIndex(0);
        ShowDescription(0);
    }
    QApplication::restoreOverrideCursor();
}

void CPortSettingsDialog::ShowDescription(int index) {
    if (index >= 0) description_->setText(devices_->itemData(index, kDescriptionRole).toString());
}

void CPortSettingsDialog::accept() {
    const QString text = devices_->currentText();
    const int index = devices_->currentIndex();
    name_ = text.toStdString();
    if (index >= 0 && devices_->itemText(index) == text) {
        code_ = devices_->itemData(index, kCodeRole).toInt();
        chosenDescription_ = devices_->itemData(index, kDescriptionRole).toString().toStdString();
    } else {
        code_ = kTypedDeviceCode;
        chosenDescription_.clear();
    }
    QDialog::accept();
}

void CPortSettingsDialog::reject() {
    name_.clear();
    code_ = 0;
    chosenDescription_.clear();
    QDialog::reject();
}

std::optional<DeviceChoice> CPortSettingsDialog::Ask(QWidget* parent) {
    CPortSettingsDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return DeviceChoice{dialog.ChosenName(), dialog.ChosenCode()};
}
